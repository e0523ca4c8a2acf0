// Fling and bounce: after a drag the window keeps its speed and bounces off the screen edges
// like a marble. Positions are physical pixels, time is milliseconds, speeds px/ms.

export const elasticity = 0.75; // 0 = no bounce, 1 = super ball
export const RESTITUTION = 0.2 + 0.75 * elasticity;
export const FRICTION_PER_MS = 0.994 + 0.0058 * elasticity;
export const VELOCITY_BOOST = 1.6;
export const MIN_SPEED = 0.04;
export const SCREEN_TOP_MARGIN = 30;
// The window's box on the screen, in logical pixels. The page always keeps its window this
// high (the chat panel's height too), so the whole figure stays on screen at the bottom edge.
export const WINDOW_W = 240;
export const WINDOW_H = 420;
const SAMPLE_MS = 16;
const MAX_SAMPLES = 10;
const VELOCITY_SAMPLES = 3;
const MAX_SAMPLE_GAP_MS = 80;
const MAX_STEP_MS = 32;
export const BOUNCE_EVENT_SPACING_MS = 80;

export function getMonitorBounds(monitor) {
  const sf = monitor.scaleFactor;
  const { x, y } = monitor.position;
  const { width, height } = monitor.size;
  return {
    minX: x,
    minY: y + Math.round(SCREEN_TOP_MARGIN * sf),
    maxX: x + width - Math.round(WINDOW_W * sf),
    maxY: y + height - Math.round(WINDOW_H * sf),
  };
}

// Release velocity from position samples {x, y, t}: the last two intervals, the newer one
// weighted four times the older; a pause (or a stalled sample) gives that interval no say.
export function releaseVelocity(samples) {
  if (samples.length < 2) return { vx: 0, vy: 0 };
  const recent = samples.slice(-VELOCITY_SAMPLES);
  let sx = 0;
  let sy = 0;
  let weights = 0;
  for (let i = 1; i < recent.length; i += 1) {
    const dt = recent[i].t - recent[i - 1].t;
    if (!(dt > 0 && dt <= MAX_SAMPLE_GAP_MS)) continue;
    const w = i * i;
    sx += w * ((recent[i].x - recent[i - 1].x) / dt);
    sy += w * ((recent[i].y - recent[i - 1].y) / dt);
    weights += w;
  }
  if (!weights) return { vx: 0, vy: 0 };
  return { vx: (sx / weights) * VELOCITY_BOOST, vy: (sy / weights) * VELOCITY_BOOST };
}

export const speedOf = (s) => Math.hypot(s.vx, s.vy);

export function clampToBounds(x, y, b) {
  return {
    x: Math.min(Math.max(x, b.minX), Math.max(b.minX, b.maxX)),
    y: Math.min(Math.max(y, b.minY), Math.max(b.minY, b.maxY)),
  };
}

// One frame of the bounce. `state` is {x, y, vx, vy, lastHit: {h, v}} and is advanced in
// place; the hits that should squish the figure are returned.
export function advanceBounce(state, elapsedMs, bounds, now) {
  const dt = Math.min(Math.max(elapsedMs, 0), MAX_STEP_MS);
  const hits = [];
  state.x += state.vx * dt;
  state.y += state.vy * dt;
  const hit = (dir, speed) => {
    if (now - (state.lastHit[dir] ?? -Infinity) >= BOUNCE_EVENT_SPACING_MS) hits.push({ dir, speed });
    state.lastHit[dir] = now;
  };
  if (state.x < bounds.minX) {
    state.x = 2 * bounds.minX - state.x;
    state.vx = Math.abs(state.vx) * RESTITUTION;
    hit('h', Math.abs(state.vx));
  } else if (state.x > bounds.maxX) {
    state.x = 2 * bounds.maxX - state.x;
    state.vx = -Math.abs(state.vx) * RESTITUTION;
    hit('h', Math.abs(state.vx));
  }
  if (state.y < bounds.minY) {
    state.y = 2 * bounds.minY - state.y;
    state.vy = Math.abs(state.vy) * RESTITUTION;
    hit('v', Math.abs(state.vy));
  } else if (state.y > bounds.maxY) {
    state.y = 2 * bounds.maxY - state.y;
    state.vy = -Math.abs(state.vy) * RESTITUTION;
    hit('v', Math.abs(state.vy));
  }
  // A step longer than the box is wide would mirror the window past the other edge.
  const inside = clampToBounds(state.x, state.y, bounds);
  state.x = inside.x;
  state.y = inside.y;
  const friction = FRICTION_PER_MS ** dt;
  state.vx *= friction;
  state.vy *= friction;
  return hits;
}

// ---- The window side ----

let samples = [];
let sampleTimer = null;
let sampling = false;
let frame = null;
let generation = 0;

const api = () => window.tolva;
const currentWindow = () => api().window.getCurrent();

function moveWindow(x, y) {
  const { PhysicalPosition } = api().window;
  return currentWindow()
    .setPosition(new PhysicalPosition(Math.round(x), Math.round(y)))
    .catch(() => {});
}

function stopSampling() {
  if (sampleTimer !== null) clearInterval(sampleTimer);
  sampleTimer = null;
}

export function startTracking() {
  stopBounce();
  samples = [];
  sampleTimer = setInterval(() => {
    if (sampling) return;
    sampling = true;
    currentWindow()
      .outerPosition()
      .then(
        (p) => {
          samples.push({ x: p.x, y: p.y, t: performance.now() });
          if (samples.length > MAX_SAMPLES) samples.shift();
        },
        () => {},
      )
      .finally(() => {
        sampling = false;
      });
  }, SAMPLE_MS);
}

export function stopBounce() {
  generation += 1;
  if (frame !== null) cancelAnimationFrame(frame);
  frame = null;
  stopSampling();
}

export async function stopAndBounce() {
  stopSampling();
  if (frame !== null) cancelAnimationFrame(frame);
  frame = null;
  const run = ++generation;
  const velocity = releaseVelocity(samples);
  let position;
  let monitor;
  try {
    [position, monitor] = await Promise.all([currentWindow().outerPosition(), api().window.currentMonitor()]);
  } catch {
    return;
  }
  if (run !== generation || !monitor || !position) return;
  const bounds = getMonitorBounds(monitor);
  if (speedOf(velocity) < 3 * MIN_SPEED) {
    const inside = clampToBounds(position.x, position.y, bounds);
    if (inside.x !== position.x || inside.y !== position.y) await moveWindow(inside.x, inside.y);
    return;
  }
  const state = { x: position.x, y: position.y, ...velocity, lastHit: {} };
  let last = performance.now();
  const step = (now) => {
    if (run !== generation) return;
    const hits = advanceBounce(state, now - last, bounds, now);
    last = now;
    for (const h of hits) window.dispatchEvent(new CustomEvent('tolva:bounce', { detail: h }));
    moveWindow(state.x, state.y);
    frame = speedOf(state) > MIN_SPEED ? requestAnimationFrame(step) : null;
  };
  frame = requestAnimationFrame(step);
}
