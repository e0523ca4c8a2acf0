// The figure's states and what a click or a double click on it does.
import { startWalk, stopWalk } from './walk.js';
import { paceAnimations, stopPacing } from './pace.js';

export const STATES = Object.freeze({
  idle: { loop: true },
  walk: { loop: true },
  listen: { loop: true },
  think: { loop: true },
  talk: { loop: true },
  happy: { loop: false, duration: 800 },
  sad: { loop: false, duration: 1000 },
  sleep: { loop: true },
});

// The states the figure holds for long with only its own small motion.
const PACED = new Set(['idle']);
const CLICK_DELAY_MS = 250;
const WALK_RESUME_MS = 400;
const DRAG_CLICK_GRACE_MS = 500;
const SQUISH_MIN_SPEED = 0.1;
const SQUISH_MS = 280;

let current = 'idle';
let returnTimer = null;
let clickTimer = null;
let resumeTimer = null;
let visible = true;

const hasDocument = typeof document !== 'undefined';
const byId = (id) => (hasDocument ? document.getElementById(id) : null);

// The chat panel sits above this module (it sets the figure's state), so the page's entry
// hands its calls in at start-up instead of this module importing it back. A call before
// that is a wiring fault of the page and throws.
const PANEL_CALLS = ['isPanelOpen', 'openPanel', 'closePanel', 'closePanelInstant'];
let panel = null;

export function connectPanel(calls) {
  const missing = PANEL_CALLS.filter((name) => typeof calls?.[name] !== 'function');
  if (missing.length) throw new TypeError(`character.js: the chat panel handed in lacks ${missing.join(', ')}`);
  panel = Object.fromEntries(PANEL_CALLS.map((name) => [name, calls[name]]));
}

function onPanel(action, what) {
  if (panel === null) throw new Error('character.js: the chat panel was never handed in (connectPanel at start-up)');
  Promise.resolve(action(panel)).catch((error) => console.error(`character.js: the chat panel did not ${what}:`, error));
}

export function setState(name, _text) {
  if (!Object.hasOwn(STATES, name)) return;
  if (returnTimer !== null) clearTimeout(returnTimer);
  returnTimer = null;
  if (current === 'walk') stopWalk();
  stopPacing();
  const wrapper = byId('character');
  if (wrapper) {
    wrapper.className = '';
    void wrapper.offsetWidth; // restarts an animation of the same name
  }
  current = name;
  if (wrapper) wrapper.classList.add(`state-${name}`);
  if (wrapper && PACED.has(name)) paceAnimations(wrapper);
  if (name === 'walk') {
    onPanel((p) => p.closePanelInstant(), 'close');
    startWalk();
  }
  const def = STATES[name];
  if (!def.loop)
    returnTimer = setTimeout(() => {
      returnTimer = null;
      setState('idle');
    }, def.duration);
}

export function getState() {
  return current;
}

export function setCharacterVisible(value) {
  visible = Boolean(value);
  byId('tolva-side')?.classList.toggle('tolva-hidden', !visible);
}

export function isCharacterVisible() {
  return visible;
}

function inDrag() {
  if (window.__tolvaDragging) return true;
  const ended = window.__tolvaLastDragEnd;
  return typeof ended === 'number' && Date.now() - ended < DRAG_CLICK_GRACE_MS;
}

function clickIgnored() {
  return inDrag() || current === 'think' || current === 'talk';
}

// The walk pauses under a press so a click can land; a press that became a drag holds the
// window until it is let go, or the figure would walk out from under a pointer held still.
function resumeWalk() {
  resumeTimer = null;
  if (current !== 'walk') return;
  if (window.__tolvaDragging) resumeTimer = setTimeout(resumeWalk, WALK_RESUME_MS);
  else startWalk();
}

function onPress(event) {
  if (event.button !== 0 || current !== 'walk') return;
  stopWalk();
  if (resumeTimer !== null) clearTimeout(resumeTimer);
  resumeTimer = setTimeout(resumeWalk, WALK_RESUME_MS);
}

function onClick() {
  if (clickIgnored()) return;
  if (clickTimer !== null) clearTimeout(clickTimer);
  clickTimer = setTimeout(() => {
    clickTimer = null;
    onPanel((p) => (p.isPanelOpen() ? p.closePanel() : p.openPanel()), 'open or close');
  }, CLICK_DELAY_MS);
}

// Two drags in quick succession reach the view as two clicks in one spot (the window moved
// with the pointer), which it counts as a double click: a drag must not change the state.
function onDoubleClick() {
  if (inDrag()) return;
  if (clickTimer !== null) clearTimeout(clickTimer);
  if (resumeTimer !== null) clearTimeout(resumeTimer);
  clickTimer = null;
  resumeTimer = null;
  const names = Object.keys(STATES);
  setState(names[(names.indexOf(current) + 1) % names.length]);
}

function onBounce(event) {
  const { dir, speed } = event.detail ?? {};
  const wrapper = byId('character');
  if (!wrapper || !(speed >= SQUISH_MIN_SPEED)) return;
  wrapper.classList.remove('squish-h', 'squish-v');
  void wrapper.offsetWidth;
  const cls = dir === 'h' ? 'squish-h' : 'squish-v';
  wrapper.classList.add(cls);
  setTimeout(() => wrapper.classList.remove(cls), SQUISH_MS);
}

if (hasDocument) {
  const wrapper = byId('character');
  if (wrapper) {
    wrapper.addEventListener('pointerdown', onPress);
    wrapper.addEventListener('click', onClick);
    wrapper.addEventListener('dblclick', onDoubleClick);
  }
  window.addEventListener('tolva:bounce', onBounce);
}
