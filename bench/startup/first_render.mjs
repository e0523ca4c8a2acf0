// Where the management panel's first render spends its time, in the real window: the
// application with its page scripting (tolva-smoke-e2e) started fresh under an Xvfb of its
// own, a script at the panel's document start noting, on the page's clock, when its
// document arrived, when its first script had run, when React first filled the root, and the
// two frames after it. Medians of ROUNDS rounds, the builds' order turned each round.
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
  const t = { docStart: performance.now(), scripts: {} };
  document.addEventListener('load', (e) => {
    if (e.target.tagName === 'SCRIPT') t.scripts[e.target.src.split('/').pop()] = performance.now();
  }, true);
  document.addEventListener('DOMContentLoaded', () => { t.dcl = performance.now(); });
  const report = () => {
    const nav = performance.getEntriesByType('navigation')[0];
    window.tolva.invoke('smoke_report', { name: 'first-render', value: { ...t, htmlEnd: nav ? nav.responseEnd : null, origin: performance.timeOrigin } });
  };
  const watch = new MutationObserver(() => {
    const root = document.getElementById('root');
    if (!root || !root.firstChild) return;
    watch.disconnect();
    t.rootFilled = performance.now();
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
    const index = Object.keys(v.scripts).find((f) => f.startsWith('index-'));
    return {
      toDocument: v.origin + v.docStart - spawnedAt,
      htmlEnd: v.htmlEnd,
      indexRun: v.scripts[index] ?? NaN,
      rootFilled: v.rootFilled,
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
  console.log(`  document received ${m((r) => r.htmlEnd)}; the first script (fetched from the app scheme, parsed and run) had run ${m((r) => r.indexRun)}`);
  console.log(`  root first filled ${m((r) => r.rootFilled)} (${m((r) => r.rootFilled - r.indexRun)} after the script ran); frames ${m((r) => r.frame1)} (${m((r) => r.frame1 - r.rootFilled)} after it), ${m((r) => r.frame2)}`);
  console.log(`  first script run to the second frame: ${m((r) => r.frame2 - r.indexRun)} ms; document start to it: ${m((r) => r.frame2)} ms`);
}
