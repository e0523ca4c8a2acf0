// Idle benchmark: the CPU the application takes while it only sits on the desktop, the
// character shown and idle and the gateway connected, over a quiet QUIET seconds (default 60),
// against the bare two-window WebKitGTK program over the same span. Each is started fresh
// under an Xvfb of its own, left SETTLE seconds to finish starting, then measured from the
// CPU ticks of its whole process tree (the web and network processes included; the gateway,
// which runs beside the application here, is not). ROUNDS rounds, the order turned each round.
// Reported per program: the share of one core (median and spread over the rounds), split into
// the program's own process and its helpers, and the target: at most 10 % for the application.
//   node run.mjs [ROUNDS] [QUIET] [SETTLE]
//   TOLVA_BIN, TOLVA_BARE_WEBKIT name the programs; TOLVA_BIN_BEFORE, optional, an earlier
//   build measured in the same rounds.
// The gateway listens on the product's fixed port 18789: run it where nothing else does
// (`unshare -n sh -c 'ip link set lo up && ...'`).

import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb, startSessionBus, makeSandbox, appEnv, launch, sleep } from '../../tests/smoke/x11.mjs';
import { SUPPORT, startHelper, installedGateway } from '../../tests/smoke/fakes.mjs';
import { descendants, processTable } from '../procs.mjs';

const ROUNDS = Number(process.argv[2] ?? 3);
const QUIET = Number(process.argv[3] ?? 60);
const SETTLE = Number(process.argv[4] ?? 15);
const TOLVA = process.env.TOLVA_BIN;
const BEFORE = process.env.TOLVA_BIN_BEFORE;
const BARE = process.env.TOLVA_BARE_WEBKIT;
const PORT = 18789;
const TOKEN = 'bench-token-0123456789abcdef';
const TICK = 100; // clock ticks per second on Linux
if (!TOLVA || !BARE) {
  console.error('TOLVA_BIN and TOLVA_BARE_WEBKIT must name the programs');
  process.exit(2);
}

// CPU ticks of `pid` and of all its descendants that are alive now, each by pid.
function treeTicks(pid) {
  const all = processTable();
  return new Map(descendants(all, pid).map((p) => [p, all.get(p).ticks]));
}

// Share of one core over the span, for the process itself and for its helpers; a helper
// started within the span counts from zero.
function cpuShare(pid, before, after, seconds) {
  let own = 0;
  let helpers = 0;
  for (const [p, t] of after) {
    const d = t - (before.get(p) ?? 0);
    if (p === pid) own += d;
    else helpers += d;
  }
  const pct = (ticks) => (100 * ticks) / TICK / seconds;
  return { own: pct(own), helpers: pct(helpers), total: pct(own + helpers) };
}

async function once(kind) {
  const xvfb = await startXvfb();
  const bus = startSessionBus();
  const box = makeSandbox({ showCharacter: true });
  let gateway = null;
  const app_ = kind !== 'bare';
  if (app_) {
    // The gateway runs beside the application and answers its health checks, so the
    // application connects instead of starting one.
    installedGateway(box.home, TOKEN);
    writeFileSync(join(box.bin, 'openclaw'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
    const script = join(box.root, 'gateway-script.json');
    writeFileSync(script, JSON.stringify({ token: TOKEN }));
    gateway = await startHelper([join(SUPPORT, 'fake_gateway.mjs'), 'gateway', '--port', String(PORT), '--exit-on-stdin-close'],
      { HOME: box.home, FAKE_GATEWAY_SCRIPT: script }, `the gateway (is port ${PORT} free?)`);
  }
  const env = appEnv(xvfb.display, bus, box, app_ ? {} : { TOLVA_TRACE: '' });
  const app = app_ ? launch(kind === 'before' ? BEFORE : TOLVA, env) : launch(BARE, env, ['2']);
  try {
    await app.waitFor(app_ ? /^trace: page main / : /^ready$/, 180000);
    if (app_) await app.waitFor(/^trace: page mgnt /, 180000);
    await sleep(SETTLE * 1000);
    const before = treeTicks(app.proc.pid);
    const t0 = process.hrtime.bigint();
    await sleep(QUIET * 1000);
    const after = treeTicks(app.proc.pid);
    const seconds = Number(process.hrtime.bigint() - t0) / 1e9;
    return { ...cpuShare(app.proc.pid, before, after, seconds), processes: after.size };
  } finally {
    app.proc.kill('SIGTERM');
    await Promise.race([app.exited, sleep(5000)]);
    app.proc.kill('SIGKILL');
    gateway?.stop();
    try { box.cleanup(); } catch { // a process that had not quite gone still wrote there
    }
    bus.stop();
    xvfb.stop();
  }
}

const spread = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return { min: v[0], median: v[Math.floor(v.length / 2)], max: v[v.length - 1] };
};
const show = (s) => `median ${s.median.toFixed(1)} % (min ${s.min.toFixed(1)} / max ${s.max.toFixed(1)})`;

const kinds = ['tolva', 'bare', ...(BEFORE ? ['before'] : [])];
const rounds = [];
for (let r = 0; r < ROUNDS; r++) {
  const round = {};
  for (const k of kinds.map((_, i) => kinds[(i + r) % kinds.length])) round[k] = await once(k);
  rounds.push(round);
}

console.log(`rounds: ${ROUNDS}, ${QUIET} s quiet each after ${SETTLE} s to settle; share of one core`);
const bare = spread(rounds.map((r) => r.bare.total));
console.log(`bare two-window WebKitGTK program: ${show(bare)}`);
for (const k of ['tolva', ...(BEFORE ? ['before'] : [])]) {
  const total = spread(rounds.map((r) => r[k].total));
  console.log(`== ${k === 'tolva' ? TOLVA : `${BEFORE} (before)`}, character shown and idle, gateway connected`);
  console.log(`  whole tree: ${show(total)} (target <= 10.0 %); ${(total.median / Math.max(bare.median, 0.1)).toFixed(0)} x the bare program`);
  console.log(`  the program: ${show(spread(rounds.map((r) => r[k].own)))}; its web and network processes: ${show(spread(rounds.map((r) => r[k].helpers)))}`);
}
