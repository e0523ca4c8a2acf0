// The sidebar's width rules.
export const SIDEBAR_MIN = 220;
export const SIDEBAR_MAX = 320;
export const SIDEBAR_DEFAULT = 290;
export const MAIN_MIN = 480;
export const SIDEBAR_KEY = 'tolva:sidebar-w';

const clamp = (v: number) => Math.max(SIDEBAR_MIN, Math.min(SIDEBAR_MAX, v));

export function initialSidebarWidth(stored: string | null): number {
  if (stored === null || stored.trim() === '') return SIDEBAR_DEFAULT;
  const n = Number(stored);
  return Number.isFinite(n) ? clamp(n) : SIDEBAR_DEFAULT;
}

// The width the user left the sidebar at (private storage off: the default).
export function storedSidebarWidth(): number {
  try {
    return initialSidebarWidth(localStorage.getItem(SIDEBAR_KEY));
  } catch {
    return SIDEBAR_DEFAULT;
  }
}

// The frame's custom property for the sidebar's width, never wider than leaves the main area
// its least.
export const SIDEBAR_VAR = '--sidebar-w';
export const sidebarWidthValue = (width: number) => `min(${width}px, calc(100vw - ${MAIN_MIN}px))`;

// A window that got narrower takes the room from the sidebar; it never grows back by itself.
export function widthAfterResize(width: number, innerWidth: number): number {
  const room = innerWidth - MAIN_MIN;
  return room < width ? Math.max(SIDEBAR_MIN, room) : width;
}

export function widthWhileDragging(startWidth: number, startX: number, x: number, innerWidth: number): number {
  return Math.max(SIDEBAR_MIN, Math.min(SIDEBAR_MAX, innerWidth - MAIN_MIN, startWidth + (x - startX)));
}
