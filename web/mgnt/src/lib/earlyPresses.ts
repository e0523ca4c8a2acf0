// Presses on the frame the document carries, which the window draws before the panel's code
// has come (prerender.tsx) and which has no handlers. Its places to go are links and move by
// the fragment by themselves; a press on one of its buttons is kept here and handed to the
// live button of the same name once the live frame has taken the drawn one's place. So is a
// press that began on the drawn frame and ends on the live one, which the browser would drop:
// the element it began on is gone.
const DRAWN = '[data-prerendered]';
const ITEM = '[data-nav-item]';

let watching = false;
let taken = false;
const pressed: string[] = [];
let begun: string | null = null;
// The press begun on the drawn frame ended before the live frame's code ran, without a click
// (the frame was swapped under it): on the item of the same name, or elsewhere (null).
let ended: { over: string | null } | null = null;

function drawnItem(target: EventTarget | null): HTMLElement | null {
  if (!(target instanceof Element)) return null;
  const item = target.closest<HTMLElement>(ITEM);
  return item?.closest(DRAWN) && item.getAttribute('aria-disabled') !== 'true' ? item : null;
}

function itemName(target: EventTarget | null): string | null {
  return target instanceof Element ? (target.closest<HTMLElement>(ITEM)?.dataset.navItem ?? null) : null;
}

function liveItem(name: string): HTMLElement | null {
  for (const el of document.querySelectorAll<HTMLElement>(ITEM)) if (el.dataset.navItem === name && !el.closest(DRAWN)) return el;
  return null;
}

// Run as the panel's first script, before its code is fetched.
export function watchEarlyPresses(): void {
  if (watching) return;
  watching = true;
  document.addEventListener(
    'pointerdown',
    (e) => {
      if (taken || e.button !== 0) return;
      begun = drawnItem(e.target)?.dataset.navItem ?? null;
      ended = null;
    },
    true,
  );
  document.addEventListener(
    'pointerup',
    (e) => {
      if (taken || begun === null) return;
      ended = { over: itemName(e.target) };
    },
    true,
  );
  document.addEventListener(
    'click',
    (e) => {
      if (taken) return;
      begun = null;
      ended = null;
      const item = drawnItem(e.target);
      // A link has moved by itself; only a button's press waits for the live frame.
      if (item && item.tagName === 'BUTTON' && item.dataset.navItem) pressed.push(item.dataset.navItem);
    },
    true,
  );
}

// Run once the live frame is in the document.
export function replayEarlyPresses(): void {
  if (taken) return;
  taken = true;
  for (const name of pressed.splice(0)) liveItem(name)?.click();
  const name = begun;
  const end = ended;
  begun = null;
  ended = null;
  if (name === null) return;
  // Let go already, on the live item that took the drawn one's place: the browser dropped the
  // click, as the element the press began on had gone.
  if (end) {
    if (end.over === name) liveItem(name)?.click();
    return;
  }
  // The press is still down: it acts when it ends, unless the browser delivers its click to
  // the live item after all.
  const over = (e: Event) => e.target instanceof Element && e.target.closest<HTMLElement>(ITEM)?.dataset.navItem === name;
  document.addEventListener(
    'pointerup',
    (up) => {
      // Let go elsewhere: the press is withdrawn, as on any button.
      if (!over(up)) return;
      let clicked = false;
      const seen = (e: Event) => {
        if (over(e)) clicked = true;
      };
      document.addEventListener('click', seen, true);
      setTimeout(() => {
        document.removeEventListener('click', seen, true);
        if (!clicked) liveItem(name)?.click();
      }, 0);
    },
    { capture: true, once: true },
  );
}
