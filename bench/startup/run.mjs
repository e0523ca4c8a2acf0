// Start-up benchmark: the application and a bare WebKitGTK program with one and with two
// windows, each started fresh under an Xvfb of its own, ROUNDS rounds with the three programs' order
// turned one step each round, so that load from elsewhere on the machine hits all alike.
// Per round, as ratios of the application's figure to the bare programs':
//   - start → first page script: the page bridge's first message (the bare program: its
//     user script's); target at most 1.3× one bare window;
//   - start → the panel on screen: the management window's brand tile read from the screen's
//     pixels (tolva-x11-tool watch), against the bare two-window program's first script;
//     target at most 1.5×;
//   - memory of the whole process tree (WebKit's web and network processes included) 2 s
//     after the panel was on screen (the bare programs: 2 s after their first script), RSS and
//     PSS; target RSS at most 1.0× two bare windows.
// Each prints min / median / max of its per-round ratios. Beside them: the panel bundle's
// files and sizes, and the chat view's time for a long conversation in Chromium.
//   node run.mjs [ROUNDS]   (TOLVA_BIN, TOLVA_BARE_WEBKIT and TOLVA_X11_TOOL name the
//                            programs, TOLVA_MGNT_DIST the built panel; TOLVA_BIN_BEFORE,
//                            optional, an earlier build measured in the same rounds)

import { readFileSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { SCREEN, startXvfb, startSessionBus, makeSandbox, appEnv, launch, sleep, eachLine } from '../../tests/smoke/x11.mjs';
import { bundleSizes, chatRender } from './panel_render.mjs';
import { childrenOf, processTable } from '../procs.mjs';

const ROUNDS = Number(process.argv[2] ?? 9);
const TOLVA = process.env.TOLVA_BIN;
const BEFORE = process.env.TOLVA_BIN_BEFORE;
const BARE = process.env.TOLVA_BARE_WEBKIT;
const TOOL = process.env.TOLVA_X11_TOOL;
const MGNT_DIST = process.env.TOLVA_MGNT_DIST;

// The management window is centred; its sidebar's brand tile (#040404) is the panel's frame.
const TILE = `${(SCREEN.width - 1280) / 2 + 25},${(SCREEN.height - 870) / 2 + 82}`;

// RSS and PSS (KiB) summed over the process and all its descendants.
function treeMemory(pid) {
  const kids = childrenOf(processTable());
  const total = { rss: 0, pss: 0, processes: 0 };
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const rollup = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8');
      total.rss += Number(rollup.match(/^Rss:\s+(\d+) kB/m)?.[1] ?? 0);
      total.pss += Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0);
      total.processes += 1;
    } catch {}
    stack.push(...(kids.get(p) ?? []));
  }
  return total;
}

// The screen at `point`, from before the program starts: resolves with the monotonic time
// (ns, as process.hrtime) at which it first shows `colour`.
function pixelWatch(display, point, colour, ms) {
  const proc = spawn(TOOL, ['watch', String(ms), point], { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'inherit'] });
  const started = new Promise((resolve) => proc.stdout.once('data', resolve));
  const seen = new Promise((resolve, reject) => {
    eachLine(proc.stdout, (line) => {
      const [ns, , c] = line.split(' ');
      if (c === colour) resolve(BigInt(ns));
    });
    proc.on('exit', () => reject(new Error(`the screen never showed #${colour} at ${point}`)));
  });
  seen.catch(() => {});
  return { started, seen, stop: () => { proc.stdin.end(); proc.kill('SIGTERM'); } };
}

// Each start on a display and session bus of its own: a display lost under a loaded machine
// takes one run with it, not the rest.
async function once(kind) {
  const xvfb = await startXvfb();
  const bus = startSessionBus();
  const display = xvfb.display;
  const box = makeSandbox({ showCharacter: true });
  const app_ = kind === 'tolva' || kind === 'before';
  const env = appEnv(display, bus, box, app_ ? {} : { TOLVA_TRACE: '' });
  const watch = app_ ? pixelWatch(display, TILE, '040404', 240000) : null;
  if (watch) await watch.started;
  const t0 = process.hrtime.bigint();
  const app = app_ ? launch(kind === 'before' ? BEFORE : TOLVA, env) : launch(BARE, env, [kind === 'bare1' ? '1' : '2']);
  try {
    await app.waitFor(app_ ? /^trace: page / : /^ready$/, 180000);
    const scriptMs = Number(process.hrtime.bigint() - t0) / 1e6;
    let paintMs = null;
    if (watch) paintMs = Number((await watch.seen) - t0) / 1e6;
    await sleep(2000);
    return { scriptMs, paintMs, ...treeMemory(app.proc.pid) };
  } finally {
    watch?.stop();
    app.proc.kill('SIGTERM');
    await Promise.race([app.exited, sleep(5000)]);
    app.proc.kill('SIGKILL');
    box.cleanup();
    bus.stop();
    xvfb.stop();
  }
}

const spread = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return { min: v[0], median: v[Math.floor(v.length / 2)], max: v[v.length - 1] };
};
const show = (s, digits = 2) => `min ${s.min.toFixed(digits)} / median ${s.median.toFixed(digits)} / max ${s.max.toFixed(digits)}`;

const rounds = [];
const kinds = ['tolva', 'bare1', 'bare2', ...(BEFORE ? ['before'] : [])];
for (let r = 0; r < ROUNDS; r++) {
  const order = kinds.map((_, i) => kinds[(i + r) % kinds.length]);
  const round = {};
  for (const k of order) {
    // A start that never got going (its display lost under a loaded machine, say) is run
    // again once, and said so.
    round[k] = await once(k).catch((e) => {
      console.log(`round ${r + 1}: ${k} failed (${String(e.message).split('\n')[0]}); run again`);
      return once(k);
    });
  }
  rounds.push(round);
}

const med = (f) => spread(rounds.map(f)).median;
const ratios = (f) => spread(rounds.map(f));
const mib = (kib) => (kib / 1024).toFixed(1);
console.log(`rounds: ${ROUNDS}, order turned each round; ratios per round`);
console.log(`bare programs' first script: one window ${med((r) => r.bare1.scriptMs).toFixed(0)} ms, two ${med((r) => r.bare2.scriptMs).toFixed(0)} ms; `
  + `memory: one ${mib(med((r) => r.bare1.rss))} MiB RSS / ${mib(med((r) => r.bare1.pss))} MiB PSS, two ${mib(med((r) => r.bare2.rss))} / ${mib(med((r) => r.bare2.pss))} (medians)`);
for (const k of ['tolva', ...(BEFORE ? ['before'] : [])]) {
  console.log(`== ${k === 'tolva' ? TOLVA : `${BEFORE} (before)`}`);
  console.log(`start -> first page script: ${med((r) => r[k].scriptMs).toFixed(0)} ms (median)`);
  console.log(`  vs one bare window:  ${show(ratios((r) => r[k].scriptMs / r.bare1.scriptMs))} x (target <= 1.30)`);
  console.log(`  vs two bare windows: ${show(ratios((r) => r[k].scriptMs / r.bare2.scriptMs))} x`);
  console.log(`start -> the panel on screen (its pixels): ${med((r) => r[k].paintMs).toFixed(0)} ms (median)`);
  console.log(`  vs two bare windows' first script: ${show(ratios((r) => r[k].paintMs / r.bare2.scriptMs))} x (target <= 1.50)`);
  console.log(`  vs one bare window's first script: ${show(ratios((r) => r[k].paintMs / r.bare1.scriptMs))} x`);
  console.log(`memory 2 s after painting, whole tree: RSS ${mib(med((r) => r[k].rss))} MiB / PSS ${mib(med((r) => r[k].pss))} MiB (${rounds[0][k].processes} processes)`);
  console.log(`  RSS vs two bare windows: ${show(ratios((r) => r[k].rss / r.bare2.rss))} x (target <= 1.00)`);
  console.log(`  PSS vs two bare windows: ${show(ratios((r) => r[k].pss / r.bare2.pss))} x`);
  console.log(`  RSS vs one bare window:  ${show(ratios((r) => r[k].rss / r.bare1.rss))} x`);
}

if (MGNT_DIST) {
  // What the page loads before its first view: the files its document names.
  const html = readFileSync(`${MGNT_DIST}/index.html`, 'utf8');
  const first = new Set([...html.matchAll(/(?:src|href)="\.\/(assets\/[^"]+)"/g)].map((m) => m[1]));
  const sizes = bundleSizes(MGNT_DIST).sort((a, b) => b.raw - a.raw);
  const kib = (n) => (n / 1024).toFixed(1);
  for (const b of sizes) {
    console.log(`panel ${b.file}: ${kib(b.raw)} KiB raw, ${kib(b.stored)} KiB in the page store${first.has(b.file) ? ' (loaded first)' : ''}`);
  }
  const firstLoad = sizes.filter((b) => first.has(b.file));
  console.log(`panel's first load: ${kib(firstLoad.reduce((n, b) => n + b.raw, 0))} KiB raw of ${kib(sizes.reduce((n, b) => n + b.raw, 0))} KiB in ${sizes.length} files`);
  const r = await chatRender(MGNT_DIST);
  console.log(`chat view, 200 messages (Chromium, medians of 3): first 20 drawn ${r.firstWindowMs.toFixed(0)} ms after the history's answer `
    + `(${r.loadAndFirstWindowMs.toFixed(0)} ms with the load), all 200 drawn by scrolling up in ${r.allItemsMs.toFixed(0)} ms`);
}
