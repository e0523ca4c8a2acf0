// Shows the hint and the input box, and on the first press replaces the hint with a
// message and takes the input box away, reporting each state once it has been painted.
const report = (name, value) => tolva.invoke('smoke_report', { name, value });
const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const rect = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.x), y: Math.round(r.y), width: Math.round(r.width), height: Math.round(r.height) };
};

const list = document.getElementById('list');
const input = document.getElementById('input');
await Promise.all(document.getAnimations().map((a) => a.finished));
await painted();
await report('shown', { list: rect(list), input: rect(input) });

addEventListener('pointerdown', async () => {
  const msg = document.createElement('div');
  msg.className = 'msg';
  list.append(msg);
  input.remove();
  await painted();
  await report('removed', { empty: list.matches(':empty'), message: rect(msg) });
}, { once: true });
