// The unread counter shared with the tray and the management panel's badge.
import { isPanelOpen, openPanel } from './panel.js';
import { MAIN_READ_STATE, UNREAD_SYNC } from '../../shared/events.gen.js';

const DRAG_FOCUS_GRACE_MS = 800;

let count = 0;
let mgntReading = false;
let started = false;
// Replies already counted (or seen while finished): a reply counts once, when it first
// becomes final, however often it is updated afterwards.
const settled = new Set();

const tolva = () => window.tolva;

function broadcast(event, payload) {
  tolva()
    .event.emit(event, payload)
    .catch(() => {});
  tolva()
    .invoke('relay_to_mgnt', { event, payload })
    .catch(() => {});
}

async function sendCount() {
  try {
    await tolva().invoke('set_tray_unread', { count });
  } catch {
    return;
  }
  broadcast(UNREAD_SYNC, { count });
}

async function clearCount() {
  count = 0;
  await sendCount();
  broadcast(MAIN_READ_STATE, { read: true });
}

const appHidden = () =>
  tolva()
    .invoke('is_app_hidden')
    .then(
      (v) => v === true,
      () => false,
    );
const windowVisible = () =>
  tolva()
    .window.getCurrent()
    .isVisible()
    .then(
      (v) => v === true,
      () => false,
    );
const windowFocused = () =>
  tolva()
    .window.getCurrent()
    .isFocused()
    .then(
      (v) => v === true,
      () => false,
    );

async function isActive() {
  const [hidden, visible, focused] = await Promise.all([appHidden(), windowVisible(), windowFocused()]);
  return !hidden && visible && focused;
}

async function onAttention() {
  const ended = window.__tolvaLastDragEnd;
  if (typeof ended === 'number' && Date.now() - ended < DRAG_FOCUS_GRACE_MS) return;
  if (!(await isActive())) return;
  if (count > 0 && !isPanelOpen()) {
    openPanel().catch(() => {});
  } else {
    await clearCount();
  }
}

function focusedPayload(payload) {
  if (payload === true) return true;
  return payload !== null && typeof payload === 'object' && (payload.focused === true || payload.isFocused === true);
}

async function onReplySettled() {
  const [hidden, visible] = await Promise.all([appHidden(), windowVisible()]);
  if (hidden || !visible) {
    if (mgntReading) {
      await clearCount();
    } else {
      count += 1;
      await sendCount();
    }
  } else {
    await clearCount();
  }
}

function onStoreChange(event) {
  const message = event.detail?.message;
  if (!message || message.role !== 'ai') return;
  const final = message.meta?.phase === 'final' && !message.meta?.waiting;
  if (!final || settled.has(message.id)) return;
  settled.add(message.id);
  if (settled.size > 200) settled.delete(settled.values().next().value);
  onReplySettled();
}

export function onMgntReadState(payload) {
  mgntReading = payload !== null && typeof payload === 'object' && payload.reading === true;
  if (mgntReading) clearCount();
}

export function getUnreadCount() {
  return count;
}

export function initUnreadHandlers() {
  if (started) return;
  started = true;
  const win = tolva().window.getCurrent();
  win
    .onFocusChanged((event) => {
      if (focusedPayload(event?.payload)) onAttention();
    })
    .catch(() => {});
  window.addEventListener('focus', () => {
    onAttention();
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') onAttention();
  });
  window.addEventListener('tolva:panelopen', async () => {
    if (await isActive()) clearCount();
  });
  window.addEventListener('tolva:newmessage', onStoreChange);
  window.addEventListener('tolva:messageupdated', onStoreChange);
  clearCount();
}
