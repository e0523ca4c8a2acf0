// The speech bubble over the figure. The chat panel has taken its place; the page does not
// load this module, so the bubble stays hidden.

const DEFAULT_DURATION_MS = 3000;

let hideTimer = null;
let panelOpen = false;

const bubble = () => document.getElementById('bubble');

export function hideBubble() {
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = null;
  bubble()?.classList.add('hidden');
}

export function showBubble(text, duration = DEFAULT_DURATION_MS) {
  if (panelOpen) return;
  const el = bubble();
  if (!el) return;
  document.getElementById('bubble-text').textContent = String(text ?? '');
  el.classList.remove('hidden');
  if (hideTimer !== null) clearTimeout(hideTimer);
  hideTimer = setTimeout(hideBubble, duration);
}

window.addEventListener('tolva:panelopen', () => {
  panelOpen = true;
  hideBubble();
});
window.addEventListener('tolva:panelclose', () => {
  panelOpen = false;
});
