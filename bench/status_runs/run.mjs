// Status page benchmark: the gateway's command-line runs and the memory of the application's
// process tree from a launch (the application starts the real gateway of the cache in
// tests/realgw) through two visits to the status page, each until the page shows all it shows.
// The tree is sampled every SAMPLE ms: a run is a process of the tool's script that is not
// the gateway server and whose parent is not one; the tree's memory is the sum of the resident
// sets of the application and its descendants, the gateway server and its own children left
// out. Reported per build: runs at most at once and in all, the tree's peak, the time to the
// second visit's full page, against the target (at most 2 at once, a peak of at most 1.2 GB).
// With KILLS, the gateway is then killed that many times from the status page, each time once
// its card shows the uptime, and started again there with its button, as a user would, and the
// new-task form then kept open a while; with TOLVA_BENCH_HUNG_CHANNELS=1 a stand-in tool whose
// "channels list" hangs holding a real run's memory (openclaw_hung_heavy.sh) takes the
// launcher's place, every other command going on to the real tool.
//   node run.mjs [ROUNDS] [SAMPLE] [KILLS]
//   TOLVA_SMOKE_E2E names the application built with its page scripting; TOLVA_SMOKE_E2E_BEFORE,
//   optional, an earlier build measured in the same rounds, the order turned each round.
// The gateway listens on the product's fixed port 18789: run it where nothing else does
// (`unshare -n sh -c 'ip link set lo up && ...'`).

import { chmodSync, copyFileSync, readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { appEnv, launch, writeScenario, sleep } from '../../tests/smoke/x11.mjs';
import { REAL_NODE, cachedGatewayVersion, crashGateway, followReports, killGateway } from '../../tests/smoke/realgw_home.mjs';
import { childrenOf, processTable } from '../procs.mjs';
import { buildsOf, endRound, gatewayRound, inTurn, realGatewayBuilds, scenarioEnd } from '../rounds.mjs';

const ROUNDS = Number(process.argv[2] ?? 1);
const SAMPLE = Number(process.argv[3] ?? 100);
const KILLS = Number(process.argv[4] ?? 0);
const HUNG = process.env.TOLVA_BENCH_HUNG_CHANNELS === '1';
// How long the new-task form stays open after each kill: past a plug-in run's overdue mark.
const FORM_MS = 35000;
const STAND_IN = join(dirname(fileURLToPath(import.meta.url)), 'openclaw_hung_heavy.sh');
const { after: AFTER, before: BEFORE, version } = realGatewayBuilds(cachedGatewayVersion);
const QUIET_MS = 3000;
const GATEWAY_PORT = 18789;

// The page is whole when the gateway card shows its uptime and no card still says it loads.
const scenario = `async (s) => {
  const signal = () => document.querySelector('button[data-level]')?.getAttribute('aria-label') ?? '';
  const whole = () => !!s.findText('已连续运行') && !document.querySelector('[data-view="status"] [data-loading]');
  await s.until(() => signal() === '网关已连接', 600000, 'the gateway started at launch and connected');
  await s.report('connected');
  for (const visit of [1, 2]) {
    s.hash('/status');
    await s.until(whole, 600000, 'the status page whole');
    await s.report('visit', visit);
    s.hash('/');
    await s.until(() => !document.querySelector('[data-view="status"]'), 600000, 'away from the status page');
  }
  for (let kill = 1; kill <= ${KILLS}; kill++) {
    s.hash('/status');
    await s.until(() => !!s.findText('已连续运行'), 600000, 'the gateway card before the kill');
    await s.report('kill', kill);
    await s.until(() => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'stopped', 600000, 'the killed gateway shown stopped');
    await s.clickText('启动网关', 600000);
    await s.until(() => signal() === '网关已连接', 600000, 'the gateway connected again');
    await s.until(() => !!s.findText('已连续运行'), 600000, 'the gateway card after the kill');
    // The new-task form asks for the delivery channels: with the list hung, the run stays
    // past its mark while the next kill's runs want places.
    s.hash('/status/tasks/new');
    await s.until(() => !!document.querySelector('[data-task-channel]'), 600000, 'the new-task form');
    await new Promise((r) => setTimeout(r, ${FORM_MS}));
    s.hash('/');
    await s.until(() => !document.querySelector('[data-view="status"]'), 600000, 'away from the status page');
  }
}`;

// The tool names its processes after what they do ("openclaw-gateway"), over their command
// lines: a process is the tool's when it runs the cache's Node.js.
const NODE = realpathSync(REAL_NODE);
const isTool = (p) => p.exe === NODE;
// What a run was asked to do, where its command line still says it.
const words = (pid) => {
  try {
    const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
    const i = argv.findIndex((a) => a.endsWith('openclaw.mjs'));
    return i < 0 ? '' : argv.slice(i + 1).join(' ');
  } catch {
    return '';
  }
};

// The sockets listening on the gateway's port, by inode.
function listeners() {
  const out = new Set();
  for (const file of ['/proc/net/tcp', '/proc/net/tcp6']) {
    try {
      for (const line of readFileSync(file, 'utf8').split('\n').slice(1)) {
        const f = line.trim().split(/\s+/);
        if (f.length > 9 && f[3] === '0A' && f[1].endsWith(`:${GATEWAY_PORT.toString(16).toUpperCase().padStart(4, '0')}`)) out.add(f[9]);
      }
    } catch {}
  }
  return out;
}
const holds = (pid, inodes) => {
  try { return readdirSync(`/proc/${pid}/fd`).some((fd) => { try { return inodes.has(readlinkSync(`/proc/${pid}/fd/${fd}`).slice(8, -1)); } catch { return false; } }); } catch { return false; }
};

// One look at the tree under `root`: the memory of the processes that are not the tool's,
// and each of the tool's top processes (those whose parent is not the tool's) with the
// memory of its subtree and whether that subtree listens on the gateway's port.
function look(root) {
  const all = processTable({ exe: true });
  const kids = childrenOf(all);
  const inodes = listeners();
  const tops = [];
  let rss = 0;
  const subtree = (top) => {
    const t = { pid: top, rss: 0, listens: false, what: words(top) };
    const stack = [top];
    while (stack.length) {
      const pid = stack.pop();
      const p = all.get(pid);
      if (!p) continue;
      t.rss += p.rss;
      if (!t.listens && inodes.size && holds(pid, inodes)) t.listens = true;
      stack.push(...(kids.get(pid) ?? []));
    }
    return t;
  };
  const stack = [root];
  while (stack.length) {
    const pid = stack.pop();
    const p = all.get(pid);
    if (!p) continue;
    if (isTool(p)) {
      tops.push(subtree(pid));
      continue;
    }
    rss += p.rss;
    stack.push(...(kids.get(pid) ?? []));
  }
  return { rss, tops };
}

async function once(bin) {
  const { xvfb, bus, box, model } = await gatewayRound(version);
  const script = writeScenario(box.root, scenario);
  const extra = {};
  if (HUNG) {
    const launcher = join(box.home, '.tolva', 'bin', 'openclaw');
    const real = join(box.home, '.tolva', 'bin', 'openclaw-real');
    copyFileSync(launcher, real);
    copyFileSync(STAND_IN, launcher);
    chmodSync(launcher, 0o755);
    extra.TOLVA_REAL_OPENCLAW = real;
    extra.TOLVA_REAL_NODE = REAL_NODE;
  }
  const app = launch(bin, appEnv(xvfb.display, bus, box, { TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9', TOLVA_SMOKE_SCRIPT: script, ...extra }));
  const kills = followReports(app, ['kill'], () => crashGateway(xvfb.display), 1800000);
  const t0 = Date.now();
  const samples = [];
  const servers = new Set();
  const marks = {};
  const mark = (name, re) => app.waitFor(re, 1800000).then(() => { marks[name] = (Date.now() - t0) / 1000; }, () => {});
  mark('connected', /^smoke: .*"name":"connected"/);
  mark('visit1', /^smoke: .*"name":"visit","value":1/);
  mark('visit2', /^smoke: .*"name":"visit","value":2/);
  try {
    const ended = scenarioEnd(app, 1800000);
    let end = null;
    ended.then((e) => { end = e; });
    // Sampled to the scenario's end and on until the runs it left have ended: a queued run
    // starts a moment after the one before it ends, so the tree must have had none for a
    // while.
    let runSeen = Date.now();
    for (;;) {
      const sample = { at: Date.now(), ...look(app.proc.pid) };
      for (const t of sample.tops) if (t.listens) servers.add(t.pid);
      samples.push(sample);
      if (!sample.tops.every((t) => servers.has(t.pid))) runSeen = sample.at;
      if (end && sample.at - runSeen >= QUIET_MS) break;
      await sleep(SAMPLE);
    }
    if (end.name !== 'done') throw new Error(`the scenario failed: ${end.value}`);
    await kills;
    // The server is known only once it listens: it is left out of every sample, earlier
    // ones included.
    const what = new Map();
    let most = 0;
    let peak = 0;
    let between = Infinity;
    let split = { app: 0, runs: 0 };
    const v1 = t0 + (marks.visit1 ?? 0) * 1000;
    const v2 = t0 + (marks.visit2 ?? 0) * 1000;
    const spans = new Map();
    for (const s of samples) {
      const runs = s.tops.filter((t) => !servers.has(t.pid));
      for (const r of runs) {
        if (!what.has(r.pid) || !what.get(r.pid)) what.set(r.pid, r.what);
        const span = spans.get(r.pid) ?? { from: (s.at - t0) / 1000, rss: 0 };
        span.to = (s.at - t0) / 1000;
        span.rss = Math.max(span.rss, r.rss);
        spans.set(r.pid, span);
      }
      most = Math.max(most, runs.length);
      const inRuns = runs.reduce((n, r) => n + r.rss, 0);
      const rss = s.rss + inRuns;
      if (rss > peak) {
        peak = rss;
        split = { app: s.rss, runs: inRuns };
      }
      if (s.at >= v1 && s.at < v2) between = Math.min(between, rss);
    }
    const kinds = {};
    for (const w of what.values()) kinds[w || '?'] = (kinds[w || '?'] ?? 0) + 1;
    // Each run as seconds from the launch and its largest memory, for the reader who wants to
    // see which runs overlapped.
    const timeline = [...spans].map(([pid, sp]) => `${what.get(pid) || '?'} ${sp.from.toFixed(1)}-${sp.to.toFixed(1)} s ${(sp.rss / 1e6).toFixed(0)} MB`);
    // The page's facts that come from a run are all in once the last run has ended; the
    // page counts as whole earlier, as a channel not yet read shows as not set up.
    const lastRun = Math.max(0, ...[...spans.values()].map((sp) => sp.to));
    return { most, all: what.size, peak, split, between, marks, lastRun, what: kinds, timeline };
  } finally {
    await endRound({ app, xvfb, bus, box, model, killGateway });
  }
}

const builds = buildsOf(AFTER, BEFORE);
const results = await inTurn(builds, ROUNDS, once);
const gb = (b) => (b / 1e9).toFixed(2);
console.log(`rounds: ${ROUNDS}; from the launch through two visits to the status page${KILLS ? ` and ${KILLS} gateway kills` : ''}${HUNG ? ', "channels list" hung' : ''}, the real gateway ${version}`);
for (const [k, bin] of builds.slice().reverse()) {
  const rs = results[k];
  const most = Math.max(...rs.map((r) => r.most));
  const peak = Math.max(...rs.map((r) => r.peak));
  console.log(`== ${bin} (${k})`);
  console.log(`  runs at once: at most ${most} (target <= 2)${most <= 2 ? '' : '  FAILS'}; in all: ${rs.map((r) => r.all).join(', ')}`);
  console.log(`  tree peak without the gateway server: ${gb(peak)} GB (target <= 1.20)${peak <= 1.2e9 ? '' : '  FAILS'}; each round ${rs.map((r) => gb(r.peak)).join(', ')} GB, of it the runs ${rs.map((r) => gb(r.split.runs)).join(', ')}; low between the visits: ${rs.map((r) => gb(r.between)).join(', ')} GB`);
  console.log(`  the runs: ${rs.map((r) => JSON.stringify(r.what)).join('; ')}`);
  console.log(`  seconds from the launch: connected ${rs.map((r) => r.marks.connected?.toFixed(1)).join(', ')}; first visit whole ${rs.map((r) => r.marks.visit1?.toFixed(1)).join(', ')}; second ${rs.map((r) => r.marks.visit2?.toFixed(1)).join(', ')}; the last run ended ${rs.map((r) => r.lastRun.toFixed(1)).join(', ')}`);
}
