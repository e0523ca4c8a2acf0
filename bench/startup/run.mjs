// Start-up benchmark: the application and a bare WebKitGTK program, each started fresh
// under Xvfb several times. Reported: the time from exec to the first page script
// running (the page bridge's first message; for the bare program, its user script's), and
// the resident memory of the whole process tree (WebKit's web and network processes
// included) one second after that. The targets: Tolva within 1.3× the time of one bare
// window, and within 1.2× the memory of two bare windows. Beside them: the time from exec to
// the panel's first render in the real management window (its start-up effects relay the
// theme, the first thing only the panel does) against the bare two-window program's first
// page script in the same run, target at most 1.5×; the panel bundle's size; and the chat
// view's time to show a 200-message conversation in Chromium.
//   node run.mjs [RUNS]   (TOLVA_BIN and TOLVA_BARE_WEBKIT name the two programs,
//                          TOLVA_MGNT_DIST the built panel)

import { readFileSync, readdirSync } from 'node:fs';
import { startXvfb, startSessionBus, makeSandbox, appEnv, launch, sleep } from '../../tests/smoke/x11.mjs';
import { bundleSizes, chatRender } from './panel_render.mjs';

const runs = Number(process.argv[2] ?? 5);
const TOLVA = process.env.TOLVA_BIN;
const BARE = process.env.TOLVA_BARE_WEBKIT;
const MGNT_DIST = process.env.TOLVA_MGNT_DIST;

function children() {
  const map = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(name));
    } catch {}
  }
  return map;
}

function treeRssKiB(pid) {
  const kids = children();
  let total = 0;
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const m = readFileSync(`/proc/${p}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
      if (m) total += Number(m[1]);
    } catch {}
    stack.push(...(kids.get(p) ?? []));
  }
  return total;
}

async function once(bin, args, env, ready, later) {
  const t0 = process.hrtime.bigint();
  const app = launch(bin, env, args);
  await app.waitFor(ready, 30000);
  const ms = Number(process.hrtime.bigint() - t0) / 1e6;
  let laterMs = null;
  if (later) {
    await app.waitFor(later, 30000);
    laterMs = Number(process.hrtime.bigint() - t0) / 1e6;
  }
  await sleep(1000);
  const rss = treeRssKiB(app.proc.pid);
  app.proc.kill('SIGTERM');
  await Promise.race([app.exited, sleep(5000)]);
  app.proc.kill('SIGKILL');
  return { ms, rss, laterMs };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const xvfb = await startXvfb();
const bus = startSessionBus();
try {
  const results = { tolva: [], bare1: [], bare2: [] };
  for (let i = 0; i < runs; i++) {
    const box = makeSandbox({ showCharacter: true });
    const env = appEnv(xvfb.display, bus, box);
    results.tolva.push(await once(TOLVA, [], env, /^trace: page /, /^trace: emit theme-change /));
    results.bare1.push(await once(BARE, ['1'], { ...env, TOLVA_TRACE: '' }, /^ready$/));
    results.bare2.push(await once(BARE, ['2'], { ...env, TOLVA_TRACE: '' }, /^ready$/));
    box.cleanup();
  }
  const t = median(results.tolva.map((r) => r.ms));
  const b1 = median(results.bare1.map((r) => r.ms));
  const m = median(results.tolva.map((r) => r.rss));
  const m2 = median(results.bare2.map((r) => r.rss));
  const m1 = median(results.bare1.map((r) => r.rss));
  console.log(`runs: ${runs} (medians)`);
  console.log(`first page script: tolva ${t.toFixed(0)} ms, bare window ${b1.toFixed(0)} ms -> ${(t / b1).toFixed(2)}x (target <= 1.30x)`);
  const p = median(results.tolva.map((r) => r.laterMs));
  const b2 = median(results.bare2.map((r) => r.ms));
  console.log(`panel first render: tolva ${p.toFixed(0)} ms, bare two windows' first script ${b2.toFixed(0)} ms -> ${(p / b2).toFixed(2)}x (target <= 1.50x)`);
  console.log(`memory after 1 s:  tolva ${(m / 1024).toFixed(1)} MiB, one bare window ${(m1 / 1024).toFixed(1)} MiB, two bare windows ${(m2 / 1024).toFixed(1)} MiB -> ${(m / m2).toFixed(2)}x (target <= 1.20x)`);
} finally {
  bus.stop();
  xvfb.stop();
}

if (MGNT_DIST) {
  for (const b of bundleSizes(MGNT_DIST)) {
    console.log(`panel ${b.file}: ${(b.raw / 1024).toFixed(1)} KiB raw, ${(b.stored / 1024).toFixed(1)} KiB in the page store`);
  }
  const r = await chatRender(MGNT_DIST);
  console.log(`chat view, 200 messages (Chromium, medians of 3): first 20 drawn ${r.firstWindowMs.toFixed(0)} ms after the history's answer `
    + `(${r.loadAndFirstWindowMs.toFixed(0)} ms with the load), all 200 drawn by scrolling up in ${r.allItemsMs.toFixed(0)} ms`);
}
