// The quick-input overlay under the figure. The chat panel's input has taken its place; the
// page does not load this module, so the overlay stays hidden.
import { applyInputHistoryNavigation, pushInputHistory } from './input-history.js';

let onSubmit = null;
let composing = false;

const overlay = () => document.getElementById('input-overlay');
const field = () => document.getElementById('chat-input');

function hideInput() {
  overlay()?.classList.add('hidden');
}

export function showInput(callback) {
  onSubmit = typeof callback === 'function' ? callback : null;
  overlay()?.classList.remove('hidden');
  requestAnimationFrame(() => field()?.focus());
}

function submit() {
  const input = field();
  const text = input.value.trim();
  hideInput();
  input.value = '';
  if (!text) return;
  pushInputHistory(text);
  onSubmit?.(text);
}

const el = overlay();
const input = field();
if (el && input) {
  el.addEventListener('pointerdown', (e) => e.stopPropagation());
  input.addEventListener('compositionstart', () => {
    composing = true;
  });
  input.addEventListener('compositionend', () => {
    composing = false;
  });
  input.addEventListener('keydown', (event) => {
    const imeActive = event.isComposing || composing || event.keyCode === 229;
    if (event.key === 'Enter' && !imeActive) {
      event.preventDefault();
      submit();
    } else if ((event.key === 'ArrowUp' || event.key === 'ArrowDown') && !imeActive) {
      if (applyInputHistoryNavigation(input, event.key)) event.preventDefault();
    } else if (event.key === 'Escape') {
      hideInput();
    }
  });
  document.getElementById('chat-send')?.addEventListener('click', submit);
}
