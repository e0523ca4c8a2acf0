// The figure's endless idle animations, shown by a timer instead of run by the engine: left
// running, they repaint the transparent window at the display's rate, although the sprite
// changes only a few of its pixels a few times a second. The CSS keeps the key frames,
// durations and easing: each animation's frames on a grid of STEP_MS are read from it once,
// the animation is taken off, and each step writes every part's frame for that moment as its
// inline transform. Animations that end (a squish on a hit) and the window's own motion stay
// smooth, and an animation of the sprite's that comes back after one is stepped again.

export const STEP_MS = 250;

let root = null;
let timer = null;
// element -> { frames: transforms on the grid, origin: the first frame's time }
let tracks = new Map();

// The animation's transform at each step of one cycle, from the engine's own timing.
function framesOf(anim, target) {
  const cycle = anim.effect.getComputedTiming().duration;
  const count = Math.max(1, Math.round(cycle / STEP_MS));
  anim.pause();
  const frames = [];
  for (let i = 0; i < count; i++) {
    anim.currentTime = i * STEP_MS;
    frames.push(getComputedStyle(target).transform);
  }
  return frames;
}

function adopt(now) {
  for (const anim of root.getAnimations({ subtree: true })) {
    const target = anim.effect?.target;
    if (!target || anim.effect.getComputedTiming().iterations !== Infinity) continue;
    // A cycle already under way goes on from where it was.
    const origin = tracks.get(target)?.origin ?? now - (anim.currentTime ?? 0);
    const frames = framesOf(anim, target);
    anim.cancel();
    tracks.set(target, { frames, origin });
  }
}

function step() {
  timer = null;
  if (!root) return;
  // The clock of the page, not the timeline's, which moves only when a frame is drawn.
  const now = performance.now();
  adopt(now);
  let first = null;
  for (const [target, { frames, origin }] of tracks) {
    // On a grid from the cycle's start, so that each cycle shows the same frames, its key
    // frames at 0 % and 50 % among them, however late the timer fires.
    const i = Math.floor((now - origin) / STEP_MS) % frames.length;
    if (target.style.transform !== frames[i]) target.style.transform = frames[i];
    first ??= origin;
  }
  timer = setTimeout(step, STEP_MS - ((now - (first ?? now)) % STEP_MS));
}

// Steps the endless animations under `element` until stopPacing.
export function paceAnimations(element) {
  stopPacing();
  if (typeof element?.getAnimations !== 'function') return;
  root = element;
  step();
}

// Gives the parts back to their classes' animations; the caller replaces them (a state
// change restarts the figure's animations from its classes).
export function stopPacing() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  root = null;
  for (const target of tracks.keys()) target.style.transform = '';
  tracks = new Map();
}

export function pacedCount() {
  return tracks.size;
}
