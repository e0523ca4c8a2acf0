// The figure's endless idle animations, shown by a timer instead of run by the engine: left
// running, they repaint the transparent window at the display's rate, although the sprite
// changes only a few of its pixels a few times a second. The CSS keeps the key frames,
// durations and easing: each animation's values at its key frames and on a grid of STEP_MS
// in between are read from it once, the animation is taken off, and each step writes every
// part's values for that moment into its inline style. A key frame off the grid (the blink's
// closed eyes, a moment of a long cycle) is shown as well as the grid's frames, or the timer
// would step over it. Animations that end (a squish on a hit) and the window's own motion
// stay smooth, and an animation of the sprite's that comes back after one is stepped again.

export const STEP_MS = 250;
// A timer may fire a little before the moment it was set for by the page's clock.
const EARLY_MS = 1;
const TIMING_KEYS = new Set(['offset', 'computedOffset', 'easing', 'composite']);

let root = null;
let timer = null;
// element -> { cycle, origin: the first frame's time, names: the properties written,
//              samples: [{ at: ms into the cycle, values: [value of each name] }] }
let tracks = new Map();
// Animations left to the engine because a value of theirs cannot be written inline.
let refused = new WeakSet();

// The style property a key frame names (camelCase, or a custom property as written).
function cssName(key) {
  if (key.startsWith('--')) return key;
  if (key === 'cssFloat') return 'float';
  if (key === 'cssOffset') return 'offset';
  return key.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`);
}

// The animation's values at its key frames and on the grid, from the engine's own timing.
function trackOf(anim, target) {
  const cycle = anim.effect.getComputedTiming().duration;
  const keyframes = anim.effect.getKeyframes();
  const names = [...new Set(keyframes.flatMap((k) => Object.keys(k).filter((key) => !TIMING_KEYS.has(key))))].map(cssName);
  const times = new Set();
  for (let t = 0; t < cycle; t += STEP_MS) times.add(t);
  for (const k of keyframes) if (k.computedOffset < 1) times.add(k.computedOffset * cycle);
  const style = getComputedStyle(target);
  const samples = [];
  for (const at of [...times].sort((a, b) => a - b)) {
    anim.currentTime = at;
    const values = names.map((name) => style.getPropertyValue(name));
    // A moment that changes nothing needs no timer of its own.
    const last = samples.at(-1)?.values;
    if (!last || values.some((v, i) => v !== last[i])) samples.push({ at, values });
  }
  return { cycle, names, samples };
}

// A value the inline style does not take would leave the part still, or in its base style.
function unwritable(track) {
  return track.names.find((name, i) => track.samples.some(({ values }) => values[i] !== '' && !CSS.supports(name, values[i])));
}

function adopt(now) {
  for (const anim of root.getAnimations({ subtree: true })) {
    const target = anim.effect?.target;
    if (!target || refused.has(anim) || anim.effect.getComputedTiming().iterations !== Infinity) continue;
    // A cycle already under way goes on from where it was.
    const origin = tracks.get(target)?.origin ?? now - (anim.currentTime ?? 0);
    const at = anim.currentTime;
    anim.pause();
    const track = trackOf(anim, target);
    const bad = unwritable(track);
    if (bad) {
      refused.add(anim);
      anim.currentTime = at;
      anim.play();
      console.error(`pace: ${anim.animationName ?? 'an animation'} animates ${bad}, which cannot be stepped; it runs unpaced`);
      continue;
    }
    anim.cancel();
    tracks.set(target, { ...track, origin });
  }
}

function step() {
  timer = null;
  if (!root) return;
  // The clock of the page, not the timeline's, which moves only when a frame is drawn.
  const now = performance.now();
  adopt(now);
  let wait = STEP_MS;
  for (const [target, { cycle, names, samples, origin }] of tracks) {
    // From the cycle's start, so that each cycle shows the same frames, however late the
    // timer fires.
    const phase = (((now - origin + EARLY_MS) % cycle) + cycle) % cycle;
    let i = samples.length - 1;
    while (i > 0 && samples[i].at > phase) i--;
    names.forEach((name, k) => {
      const value = samples[i].values[k];
      if (target.style.getPropertyValue(name) !== value) target.style.setProperty(name, value);
    });
    const next = i + 1 < samples.length ? samples[i + 1].at : cycle;
    wait = Math.min(wait, next - phase);
  }
  timer = setTimeout(step, Math.max(0, wait));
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
  for (const [target, { names }] of tracks) for (const name of names) target.style.removeProperty(name);
  tracks = new Map();
  refused = new WeakSet();
}
