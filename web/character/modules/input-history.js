// Recall of earlier inputs with the Up and Down keys, shell style. The history holds what the
// user typed here and the user messages of the store (the archive, the management panel's).
import { getMessages } from './history.js';

export const MAX_INPUT_HISTORY = 100;

let entries = [];
let position = null;
let savedText = '';
let lookedAt = 0;
// Ids already taken from the store. The store is capped, so its length alone cannot tell
// which messages are new once it is full.
let seenIds = new Set();
let rebuildPending = false;

if (typeof window !== 'undefined' && typeof window.addEventListener === 'function') {
  window.addEventListener('tolva:historyloaded', () => {
    rebuildPending = true;
  });
}

function add(text) {
  const t = String(text ?? '').trim();
  if (!t || entries[entries.length - 1] === t) return;
  entries.push(t);
  if (entries.length > MAX_INPUT_HISTORY) entries.splice(0, entries.length - MAX_INPUT_HISTORY);
}

function syncFromStore() {
  const store = getMessages();
  if (rebuildPending || store.length < lookedAt) {
    rebuildPending = false;
    entries = [];
    seenIds = new Set();
  }
  for (const m of store) {
    if (!seenIds.has(m.id) && m.role === 'user') add(m.text);
  }
  seenIds = new Set(store.map((m) => m.id));
  lookedAt = store.length;
}

export function pushInputHistory(text) {
  syncFromStore();
  add(text);
  position = null;
  savedText = '';
}

function caretLine(field) {
  const value = field.value ?? '';
  const caret = field.selectionStart ?? value.length;
  return {
    first: !value.slice(0, caret).includes('\n'),
    last: !value.slice(caret).includes('\n'),
  };
}

function show(field, text) {
  field.value = text;
  const end = text.length;
  if (typeof field.setSelectionRange === 'function') field.setSelectionRange(end, end);
}

export function applyInputHistoryNavigation(field, key) {
  if (key !== 'ArrowUp' && key !== 'ArrowDown') return false;
  const tag = String(field?.tagName ?? '').toUpperCase();
  if (tag !== 'INPUT' && tag !== 'TEXTAREA') return false;
  if (field.selectionStart != null && field.selectionStart !== field.selectionEnd) return false;
  if (tag === 'TEXTAREA') {
    const lines = caretLine(field);
    if (key === 'ArrowUp' && !lines.first) return false;
    if (key === 'ArrowDown' && !lines.last) return false;
  }
  syncFromStore();
  if (!entries.length) return false;
  if (position === null) {
    savedText = field.value ?? '';
    position = entries.length;
  }
  if (key === 'ArrowUp') {
    if (position > 0) {
      position -= 1;
      show(field, entries[position]);
    }
    return true;
  }
  position += 1;
  if (position >= entries.length) {
    show(field, savedText);
    position = null;
    savedText = '';
  } else {
    show(field, entries[position]);
  }
  return true;
}
