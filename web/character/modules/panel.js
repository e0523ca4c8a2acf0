// The chat panel beside the figure. Opening it grows the window towards the middle of the
// screen; the figure stays where it is on the screen.
import { isConnected, sendMessage } from './ai.js';
import { getMessages } from './history.js';
import { applyInputHistoryNavigation, pushInputHistory } from './input-history.js';
import { renderAiMessage, renderTaskTurn, waitingTimerText } from './reasoning.js';
import { formatTime, isDifferentDay, shouldShowTimestamp } from './time-format.js';
import { WINDOW_H } from './physics.js';
import { getState, setState } from './character.js';

export const PANEL_W = 360;
export const CHAR_W = 240;
export const WIN_H = WINDOW_H;
export const IDLE_MS = 60000;
const SIDE_KEY = 'tolva_panel_side';
const CLOSE_ANIMATION_MS = 320;
const STICK_NEW_PX = 20;
const STICK_UPDATE_PX = 64;
const SCROLL_BUTTON_PX = 60;

let open = false;
let side = 'right';
let hideTimer = null;
let pointerOver = false;
let inputFocused = false;
let composing = false;
let opening = null;
let openToken = 0; // a close while the window calls of an opening are under way cancels it
let closing = null;
let nearBottom = true;
let wired = false;

const $ = (id) => document.getElementById(id);
const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => resolve()));
const twoFrames = async () => {
  await nextFrame();
  await nextFrame();
};

function session(action) {
  try {
    return action(window.sessionStorage);
  } catch {
    return null;
  }
}

async function windowAndMonitor() {
  const tolva = window.tolva;
  return Promise.all([tolva.window.getCurrent().outerPosition(), tolva.window.currentMonitor()]);
}

// The window's position (null when unknown) and the scale factor, never failing: the
// callers must put the layout back to the figure alone whatever the query gives.
async function positionAndScale() {
  try {
    const [position, monitor] = await windowAndMonitor();
    return { position, sf: monitor?.scaleFactor ?? fallbackScale() };
  } catch {
    return { position: null, sf: fallbackScale() };
  }
}

function setWindowSize(width, height) {
  const tolva = window.tolva;
  return tolva.window
    .getCurrent()
    .setSize(new tolva.window.PhysicalSize(Math.round(width), Math.round(height)))
    .catch(() => {});
}

function setWindowFrame(x, y, width, height) {
  return window.tolva
    .invoke('set_window_frame', {
      x: Math.round(x),
      y: Math.round(y),
      width: Math.round(width),
      height: Math.round(height),
    })
    .catch(() => {});
}

// Without a monitor to ask, the page's own pixel ratio is the best guess of the scale.
const fallbackScale = () => (typeof window.devicePixelRatio === 'number' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

export function isPanelOpen() {
  return open;
}

// ---- Hide timer ----

function stopHideTimer() {
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = null;
}

function restartHideTimer() {
  stopHideTimer();
  if (!open) return;
  hideTimer = setTimeout(onHideTimer, IDLE_MS);
}

function onHideTimer() {
  hideTimer = null;
  if (!open) return;
  if (!isConnected() || inputFocused) {
    restartHideTimer();
    return;
  }
  if (pointerOver) return; // leaving the panel restarts the timer
  closePanel();
}

// ---- Opening and closing ----

export function openPanel() {
  if (open) {
    restartHideTimer();
    return Promise.resolve();
  }
  // The walk moves the window between bounds for the figure alone: a panel beside it would
  // be carried off the screen. The figure stands while the panel is open.
  if (getState() === 'walk') setState('idle');
  if (!opening) {
    opening = doOpen().finally(() => {
      opening = null;
    });
  }
  return opening;
}

async function doOpen() {
  if (closing) await closing;
  if (open) return;
  const token = openToken;
  let position;
  let monitor;
  try {
    [position, monitor] = await windowAndMonitor();
  } catch {
    return;
  }
  if (!monitor || !position || token !== openToken) return;
  const sf = monitor.scaleFactor;
  const app = $('app');
  const panel = $('history-panel');
  side = position.x + CHAR_W * sf > monitor.position.x + monitor.size.width / 2 ? 'left' : 'right';
  if (side === 'left') {
    app.classList.add('panel-left');
    panel.classList.remove('hidden');
    panel.style.opacity = '0';
    panel.style.animation = 'none';
    await twoFrames();
    await setWindowFrame(position.x - PANEL_W * sf, position.y, (PANEL_W + CHAR_W) * sf, WIN_H * sf);
    panel.style.opacity = '';
    panel.style.animation = '';
  } else {
    app.classList.add('panel-right');
    panel.classList.remove('hidden');
    await setWindowSize((PANEL_W + CHAR_W) * sf, WIN_H * sf);
  }
  panel.classList.add('visible');
  open = true;
  session((s) => s.setItem(SIDE_KEY, side));
  window.dispatchEvent(new CustomEvent('tolva:panelopen'));
  drawList();
  restartHideTimer();
  await twoFrames();
  scrollToBottom();
  $('panel-input').focus({ preventScroll: true });
}

async function shrinkWindow(closedSide) {
  const { position, sf } = await positionAndScale();
  if (position && closedSide === 'left') {
    await setWindowFrame(position.x + PANEL_W * sf, position.y, CHAR_W * sf, WIN_H * sf);
  } else if (closedSide === 'right') {
    await setWindowSize(CHAR_W * sf, WIN_H * sf);
  }
  if (!open) $('app').classList.remove('panel-left', 'panel-right');
  session((s) => s.removeItem(SIDE_KEY));
}

function beginClose() {
  stopHideTimer();
  open = false;
  const panel = $('history-panel');
  panel.classList.remove('visible');
  window.dispatchEvent(new CustomEvent('tolva:panelclose'));
  return panel;
}

export function closePanel() {
  openToken += 1;
  if (!open) return closing ?? Promise.resolve();
  const panel = beginClose();
  const closedSide = side;
  closing = (async () => {
    await new Promise((resolve) => setTimeout(resolve, CLOSE_ANIMATION_MS));
    panel.classList.add('hidden');
    await shrinkWindow(closedSide);
  })().finally(() => {
    closing = null;
  });
  return closing;
}

export function closePanelInstant() {
  openToken += 1;
  if (!open) return closing ?? Promise.resolve();
  const panel = beginClose();
  panel.classList.add('hidden');
  const closedSide = side;
  closing = shrinkWindow(closedSide).finally(() => {
    closing = null;
  });
  return closing;
}

// ---- The message list ----

function distanceFromBottom(list) {
  return list.scrollHeight - list.scrollTop - list.clientHeight;
}

function scrollToBottom() {
  const list = $('history-list');
  list.scrollTop = list.scrollHeight;
  nearBottom = true;
  updateScrollButton();
}

function updateScrollButton() {
  const list = $('history-list');
  $('panel-scroll-bottom').classList.toggle('visible', distanceFromBottom(list) > SCROLL_BUTTON_PX);
}

function timestampElement(ts) {
  const el = document.createElement('div');
  el.className = 'msg-timestamp';
  el.textContent = formatTime(ts);
  return el;
}

function timestampDue(previous, message) {
  if (!previous) return true;
  return isDifferentDay(previous.ts, message.ts) || (message.ts - previous.ts > 0 && shouldShowTimestamp(previous.ts, message.ts));
}

function fillMessage(el, message, index) {
  const waiting = message.role === 'ai' && (message.meta?.waiting || message.meta?.phase === 'waiting');
  const task = message.role === 'user' && message.meta?.task;
  el.className = `msg ${message.role === 'user' ? 'msg-user' : 'msg-ai'}${task ? ' msg-task' : ''}${waiting ? ' msg-waiting' : ''}`;
  el.dataset.index = String(index);
  el.dataset.id = message.id;
  // The waiting timer ticks ten times a second: only its text changes, and the pulsing dots
  // keep their nodes and their animation.
  const timer = waiting && el.querySelector(':scope > .waiting-line > .waiting-timer');
  if (timer) timer.textContent = waitingTimerText(message.text);
  else if (task) el.innerHTML = renderTaskTurn(message);
  else if (message.role === 'user') el.textContent = message.text;
  else el.innerHTML = renderAiMessage(message);
}

function messageElement(message, index) {
  const el = document.createElement('div');
  fillMessage(el, message, index);
  return el;
}

function drawList() {
  const list = $('history-list');
  list.classList.add('no-pop');
  list.replaceChildren();
  const messages = getMessages();
  messages.forEach((message, index) => {
    if (timestampDue(messages[index - 1], message)) list.append(timestampElement(message.ts));
    list.append(messageElement(message, index));
  });
  scrollToBottom();
  requestAnimationFrame(() => list.classList.remove('no-pop'));
}

function findShown(id, index) {
  const list = $('history-list');
  return list.querySelector(`.msg[data-id="${CSS.escape(id)}"]`) ?? list.querySelector(`.msg[data-index="${index}"]`);
}

function onNewMessage(event) {
  if (!open) return;
  const { index, messageId, message } = event.detail;
  const list = $('history-list');
  const store = getMessages();
  if (list.querySelector(`.msg[data-id="${CSS.escape(messageId)}"]`)) {
    drawList();
    restartHideTimer();
    return;
  }
  const stick = distanceFromBottom(list) <= STICK_NEW_PX;
  const dropped = dropUnstored(list, store);
  if (timestampDue(store[index - 1], message)) list.append(timestampElement(message.ts));
  list.append(messageElement(message, index));
  if (stick) scrollToBottom();
  else list.scrollTop -= dropped;
  restartHideTimer();
}

// Past the store's cap each new message pushes the oldest out: its element and the time
// stamp above it go, the rest stay as they are (redrawing them all at every turn left the
// web process a little bigger each time). The first message kept gets the time stamp that a
// full drawing would give it; indexes follow the store. Returns the height taken away.
function dropUnstored(list, store) {
  const first = list.querySelector('.msg');
  if (!first || store.some((m) => m.id === first.dataset.id)) return 0;
  const kept = new Set(store.map((m) => m.id));
  const before = list.scrollHeight;
  let node = list.firstElementChild;
  while (node && !(node.classList.contains('msg') && kept.has(node.dataset.id))) {
    const next = node.nextElementSibling;
    node.remove();
    node = next;
  }
  if (node && store.length) {
    if (node.dataset.id === store[0].id && !node.previousElementSibling) node.before(timestampElement(store[0].ts));
    for (const el of list.querySelectorAll('.msg')) {
      const at = store.findIndex((m) => m.id === el.dataset.id);
      if (at >= 0) el.dataset.index = String(at);
    }
  }
  return before - list.scrollHeight;
}

function onMessageUpdated(event) {
  if (!open) return;
  const { index, messageId, message } = event.detail;
  const el = findShown(messageId, index);
  if (!el) {
    drawList();
    return;
  }
  const list = $('history-list');
  const stick = distanceFromBottom(list) <= STICK_UPDATE_PX;
  fillMessage(el, message, index);
  const store = getMessages();
  const isLastReply = message.role === 'ai' && store[store.length - 1]?.id === messageId;
  if (stick || isLastReply) scrollToBottom();
}

// ---- Input ----

function send() {
  const input = $('panel-input');
  const text = input.value.trim();
  if (!text) return;
  // While a reply is pending nothing is sent; the text stays for the user to send later.
  if (!isConnected()) {
    sendMessage(text);
    return;
  }
  input.value = '';
  pushInputHistory(text);
  sendMessage(text);
  restartHideTimer();
}

function onInputKey(event) {
  const imeActive = event.isComposing || composing || event.keyCode === 229;
  if (event.key === 'Enter') {
    if (imeActive) return;
    event.preventDefault();
    send();
  } else if (event.key === 'ArrowUp' || event.key === 'ArrowDown') {
    if (imeActive) return;
    if (applyInputHistoryNavigation(event.currentTarget, event.key)) event.preventDefault();
  } else if (event.key === 'Escape') {
    closePanel();
  }
}

function wire() {
  if (wired) return;
  wired = true;
  const panel = $('history-panel');
  const input = $('panel-input');
  const list = $('history-list');
  panel.addEventListener('pointerdown', (e) => e.stopPropagation());
  panel.addEventListener('pointerenter', () => {
    pointerOver = true;
    stopHideTimer();
  });
  panel.addEventListener('pointerleave', () => {
    pointerOver = false;
    restartHideTimer();
  });
  input.addEventListener('focus', () => {
    inputFocused = true;
    stopHideTimer();
  });
  input.addEventListener('blur', () => {
    inputFocused = false;
    restartHideTimer();
  });
  input.addEventListener('compositionstart', () => {
    composing = true;
  });
  input.addEventListener('compositionend', () => {
    composing = false;
  });
  input.addEventListener('keydown', onInputKey);
  $('panel-send').addEventListener('click', send);
  $('panel-close').addEventListener('click', () => closePanel());
  $('panel-scroll-bottom').addEventListener('click', scrollToBottom);
  list.addEventListener('scroll', () => {
    nearBottom = distanceFromBottom(list) <= STICK_NEW_PX;
    updateScrollButton();
  });
  const onImage = (event) => {
    if (!(event.target instanceof HTMLImageElement)) return;
    if (event.type === 'error') event.target.style.display = 'none';
    // The image changed the list's height; keep following the bottom if the user was there.
    if (nearBottom) scrollToBottom();
  };
  list.addEventListener('load', onImage, true);
  list.addEventListener('error', onImage, true);
  window.addEventListener('tolva:newmessage', onNewMessage);
  window.addEventListener('tolva:messageupdated', onMessageUpdated);
  window.addEventListener('tolva:historyloaded', () => {
    if (open) drawList();
  });
}

// ---- Start-up ----

// The window is always as high as the page lays itself out (the panel's height), so the
// figure's feet are never cut off. A reload with the panel open also gives back the width.
export async function initPanel() {
  wire();
  const restoring = session((s) => s.getItem(SIDE_KEY));
  try {
    if (restoring !== null) session((s) => s.removeItem(SIDE_KEY));
    const { position, sf } = await positionAndScale();
    if (restoring === 'left' && position) {
      await setWindowFrame(position.x + PANEL_W * sf, position.y, CHAR_W * sf, WIN_H * sf);
    } else {
      await setWindowSize(CHAR_W * sf, WIN_H * sf);
    }
  } finally {
    document.documentElement.removeAttribute('data-restoring');
  }
}
