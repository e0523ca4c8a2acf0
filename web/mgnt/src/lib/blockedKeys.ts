// Reload, developer tools and the context menu are not for the panel's user.
export function isBlockedKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey'>): boolean {
  const mod = e.ctrlKey || e.metaKey;
  const k = e.key.toLowerCase();
  if (e.key === 'F5' || e.key === 'F12') return true;
  if (mod && k === 'r') return true;
  return mod && e.shiftKey && (k === 'i' || k === 'j' || k === 'c');
}

export function installBlockedKeys(target: Window = window): void {
  target.addEventListener('contextmenu', (e) => e.preventDefault());
  target.addEventListener('keydown', (e) => {
    if (isBlockedKey(e)) e.preventDefault();
  });
}
