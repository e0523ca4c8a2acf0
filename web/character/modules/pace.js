// The figure's endless animations, stepped by a timer instead of run by the engine: left
// running, they repaint the transparent window at the display's rate (each frame costs the
// web process and the window some milliseconds of CPU), although the sprite changes only a
// few of its pixels a few times a second. The CSS keeps the key frames, durations and
// easing; each step shows every animation as it would be at that moment. Animations that
// end (a squish on a hit) and the window's own motion stay smooth.

export const STEP_MS = 250;

let root = null;
let timer = null;
// animation -> its start on the document's timeline
let origins = new Map();

function step() {
  timer = null;
  if (!root) return;
  // The clock of the page, not the timeline's, which moves only when a frame is drawn.
  const now = performance.now();
  const next = new Map();
  for (const anim of root.getAnimations({ subtree: true })) {
    let origin = origins.get(anim);
    if (origin === undefined) {
      if (anim.effect?.getComputedTiming().iterations !== Infinity) continue;
      origin = now - (anim.currentTime ?? 0);
      anim.pause();
    }
    next.set(anim, origin);
    // On a grid from the animation's own start, so that each cycle shows the same frames,
    // its key frames at 0 % and 50 % among them, however late the timer fires.
    const at = Math.floor((now - origin) / STEP_MS) * STEP_MS;
    if (anim.currentTime !== at) anim.currentTime = at;
  }
  origins = next;
  timer = setTimeout(step, STEP_MS - ((now - (origins.values().next().value ?? now)) % STEP_MS));
}

// Steps the endless animations under `element` until stopPacing.
export function paceAnimations(element) {
  stopPacing();
  if (typeof element?.getAnimations !== 'function') return;
  root = element;
  step();
}

// Forgets the stepped animations; the caller replaces them (a state change restarts the
// figure's animations from its classes).
export function stopPacing() {
  if (timer !== null) clearTimeout(timer);
  timer = null;
  root = null;
  origins = new Map();
}

export function pacedCount() {
  return origins.size;
}
