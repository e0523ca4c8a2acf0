// Walking: the window strolls along the screen and turns at its edges.
import { getMonitorBounds } from './physics.js';

const TICK_MS = 16;
const STEP_LOGICAL_PX = 2;

let timer = null;
let direction = 1;
let busy = false;

function sprite() {
  return typeof document === 'undefined' ? null : document.getElementById('tolva-svg');
}

// The window is wider than the figure from the moment the panel starts opening until it has
// shrunk back; the walk's bounds are the figure's, so it takes no step then.
function panelBeside() {
  const app = typeof document === 'undefined' ? null : document.getElementById('app');
  return Boolean(app && (app.classList.contains('panel-left') || app.classList.contains('panel-right')));
}

function mirror(on) {
  const el = sprite();
  if (el) el.style.transform = on ? 'scale(-3, 3)' : '';
}

async function tick() {
  if (busy) return;
  busy = true;
  try {
    const tolva = window.tolva;
    const win = tolva.window.getCurrent();
    const [pos, monitor] = await Promise.all([win.outerPosition(), tolva.window.currentMonitor()]);
    if (!monitor || timer === null || panelBeside()) return;
    const bounds = getMonitorBounds(monitor);
    let x = pos.x + direction * Math.round(STEP_LOGICAL_PX * monitor.scaleFactor);
    if (x >= bounds.maxX) {
      x = bounds.maxX;
      direction = -1;
      mirror(true);
    } else if (x <= bounds.minX) {
      x = bounds.minX;
      direction = 1;
      mirror(false);
    }
    await win.setPosition(new tolva.window.PhysicalPosition(x, pos.y));
  } catch {
    // A missed step is made up by the next tick.
  } finally {
    busy = false;
  }
}

export function startWalk() {
  if (timer !== null) return;
  if (direction < 0) mirror(true);
  timer = setInterval(tick, TICK_MS);
}

export function stopWalk() {
  if (timer !== null) clearInterval(timer);
  timer = null;
  mirror(false);
}

export function isWalking() {
  return timer !== null;
}
