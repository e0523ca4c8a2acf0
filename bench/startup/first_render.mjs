// Where the management panel's first render spends its time, in the real window: the
// application with its page scripting (tolva-smoke-e2e) started fresh under an Xvfb of its
// own, a script at the panel's document start noting, on the page's clock, when its
// document arrived, its first paint, when React's live frame was in the root, and the two
// frames after it. Medians of ROUNDS rounds, the builds' order turned each round.
//   node first_render.mjs [ROUNDS]   (TOLVA_SMOKE_E2E names the application,
//                                     TOLVA_SMOKE_E2E_BEFORE an earlier build)

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb, startSessionBus, makeSandbox, appEnv, launch } from '../../tests/smoke/x11.mjs';
import { buildsOf, endRound, inTurn } from '../rounds.mjs';

const ROUNDS = Number(process.argv[2] ?? 7);
const AFTER = process.env.TOLVA_SMOKE_E2E;
const BEFORE = process.env.TOLVA_SMOKE_E2E_BEFORE;
if (!AFTER) {
  console.error('TOLVA_SMOKE_E2E must name the application');
  process.exit(2);
}

const probe = `(function (label) {
  if (label !== 'mgnt') return;
  const t = { docStart: performance.now() };
  const report = () => {
    const nav = performance.getEntriesByType('navigation')[0];
    const paint = performance.getEntriesByName('first-contentful-paint')[0];
    window.tolva.invoke('smoke_report', { name: 'first-render', value: { ...t, htmlEnd: nav ? nav.responseEnd : null, firstPaint: paint ? paint.startTime : null, origin: performance.timeOrigin } });
  };
  // The live frame is in place once the root holds React's frame: the first thing in it
  // (a build without a drawn copy of the frame) or what replaces the document's drawn copy.
  const watch = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (!root || !root.firstChild || root.querySelector('[data-prerendered]')) return;
    watch.disconnect();
    t.live = performance.now();
    requestAnimationFrame(() => {
      t.frame1 = performance.now();
      requestAnimationFrame(() => { t.frame2 = performance.now(); setTimeout(report, 0); });
    });
  });
  watch.observe(document, { childList: true, subtree: true });
})`;

async function once(bin) {
  const xvfb = await startXvfb();
  const bus = startSessionBus();
  const box = makeSandbox({ showCharacter: true });
  const script = join(box.root, 'probe.js');
  writeFileSync(script, probe);
  const spawnedAt = Date.now();
  const app = launch(bin, appEnv(xvfb.display, bus, box, { TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9', TOLVA_SMOKE_SCRIPT: script }));
  try {
    const { line } = await app.waitFor(/^smoke: .*"name":"first-render"/, 180000);
    const v = JSON.parse(line.slice(7)).value;
    return {
      toDocument: v.origin + v.docStart - spawnedAt,
      htmlEnd: v.htmlEnd,
      firstPaint: v.firstPaint ?? NaN,
      live: v.live,
      frame1: v.frame1,
      frame2: v.frame2,
    };
  } finally {
    await endRound({ app, xvfb, bus, box });
  }
}

const builds = buildsOf(AFTER, BEFORE);
const results = await inTurn(builds, ROUNDS, once);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`rounds: ${ROUNDS}; the panel's page clock (ms from its navigation), medians`);
for (const [k, bin] of builds.slice().reverse()) {
  const rs = results[k];
  const m = (f) => median(rs.map(f)).toFixed(0);
  console.log(`== ${bin} (${k})`);
  console.log(`  start -> the panel's document: ${m((r) => r.toDocument)} ms (the program's start and its web process)`);
  console.log(`  document received ${m((r) => r.htmlEnd)}; first paint ${m((r) => r.firstPaint)}`);
  console.log(`  the live frame in place ${m((r) => r.live)}; frames ${m((r) => r.frame1)}, ${m((r) => r.frame2)}`);
}
