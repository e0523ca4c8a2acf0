// The character window's entry: start-up, dragging the window, links, and the page-API events.
import { applyTheme } from './modules/theme.js';
import { connectPanel as connectFigureToPanel, setState } from './modules/character.js';
import { startTracking, stopAndBounce, stopBounce } from './modules/physics.js';
import {
  handleAgentEvent,
  handleAiErrorEvent,
  handleAiResponseEvent,
  handleChatEvent,
  handleSessionMessage,
  handleUserMessageEvent,
  connectPanel as connectRepliesToPanel,
  setMgntVisible,
} from './modules/ai.js';
import { closePanel, closePanelInstant, initPanel, isPanelOpen, openPanel } from './modules/panel.js';
import { initUnreadHandlers, onMgntReadState } from './modules/unread.js';
import {
  AGENT_EVENT,
  AI_ERROR,
  AI_RESPONSE,
  CHAT_EVENT,
  DRAG_END,
  MGNT_READ_STATE,
  MGNT_VISIBILITY,
  SESSION_MESSAGE,
  THEME_CHANGE,
  USER_MESSAGE,
} from '../shared/events.gen.js';

const DRAG_THRESHOLD = 5;
// start_drag answers once the system drag is over and emits the drag end just before; if
// that event is lost, the answer itself ends the drag after this long.
const DRAG_END_FALLBACK_MS = 500;

const tolva = window.tolva;

// The figure and the reply flow open and close the panel that is built on them: they get its
// calls here, before anything can click or reply.
connectFigureToPanel({ isPanelOpen, openPanel, closePanel, closePanelInstant });
connectRepliesToPanel({ isPanelOpen, openPanel });
initPanel();
applyTheme('purple');
setState('idle');
initUnreadHandlers();

// ---- Dragging the window ----

let armed = false;
let started = false;
let pressX = 0;
let pressY = 0;
let dragEndFallback = null;

const NO_DRAG = '#history-panel, #input-overlay, input, textarea, button, a, [contenteditable=""], [contenteditable="true"]';

function clearDraggingSoon() {
  // The click that follows the release must still see the drag.
  setTimeout(() => {
    window.__tolvaDragging = false;
  }, 0);
}

function stopFallback() {
  if (dragEndFallback !== null) clearTimeout(dragEndFallback);
  dragEndFallback = null;
}

function endDrag() {
  stopFallback();
  if (!started) return;
  armed = false;
  started = false;
  clearDraggingSoon();
  window.__tolvaLastDragEnd = Date.now();
  stopAndBounce();
}

document.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(NO_DRAG)) {
    armed = false;
    return;
  }
  // A drag whose end never reached the page must not hold the next one hostage.
  stopFallback();
  window.__tolvaDragging = false;
  armed = true;
  started = false;
  pressX = event.screenX;
  pressY = event.screenY;
  stopBounce();
  startTracking();
});

document.addEventListener('pointermove', (event) => {
  if (!armed || started || (event.buttons & 1) === 0) return;
  if (Math.abs(event.screenX - pressX) < DRAG_THRESHOLD && Math.abs(event.screenY - pressY) < DRAG_THRESHOLD) return;
  started = true;
  window.__tolvaDragging = true;
  closePanelInstant();
  tolva.invoke('start_drag').then(
    () => {
      if (started) dragEndFallback = setTimeout(endDrag, DRAG_END_FALLBACK_MS);
    },
    () => endDrag(),
  );
});

document.addEventListener('pointerup', (event) => {
  if (event.button !== 0 || !armed) return;
  armed = false;
  clearDraggingSoon();
  if (started) {
    started = false;
    stopFallback();
    window.__tolvaLastDragEnd = Date.now();
  }
  stopAndBounce();
});

// ---- Links open in the system browser ----

document.addEventListener('click', (event) => {
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link) return;
  const url = (link.getAttribute('href') ?? '').trim();
  if (!url.startsWith('http')) return;
  event.preventDefault();
  tolva.invoke('open_url', { url }).catch(() => {});
});

// ---- Events from the native side and the management window ----

const listeners = {
  [DRAG_END]: () => endDrag(),
  [THEME_CHANGE]: (payload) => applyTheme(payload),
  [MGNT_VISIBILITY]: (payload) => setMgntVisible(payload),
  [USER_MESSAGE]: handleUserMessageEvent,
  [AI_RESPONSE]: handleAiResponseEvent,
  [AGENT_EVENT]: handleAgentEvent,
  [CHAT_EVENT]: handleChatEvent,
  [SESSION_MESSAGE]: handleSessionMessage,
  [AI_ERROR]: handleAiErrorEvent,
  [MGNT_READ_STATE]: onMgntReadState,
};

for (const [name, handler] of Object.entries(listeners)) {
  tolva.event.listen(name, (event) => handler(event?.payload)).catch(() => {});
}
