// Burst benchmark: a loopback gateway pushes FRAMES small agent event frames (about 200
// bytes each) right after the handshake. Reported over ROUNDS paired rounds (the two
// clients back to back, in alternating order): frames/s through tolva-driver (its event
// lines on standard output counted), frames/s of a plain Node client that parses every
// frame, min / median / max of the per-round ratio (target at least 0.5), the
// driver's CPU and how many of its threads ran during the burst; and, when the page app is
// given and Xvfb is there, the events per second that reach a page in a real window.
//   node run.mjs [FRAMES] [ROUNDS]
//   TOLVA_DRIVER       tolva-driver
//   TOLVA_BENCH_PAGE   the application with the counting page (optional)
// The gateway's port is the product's fixed 18789: nothing else may listen there.

import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, rmSync, openSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as x11 from '../../tests/smoke/x11.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const FRAMES = Number(process.argv[2] ?? 200000);
const ROUNDS = Number(process.argv[3] ?? 7);
const PORT = 18789;
const TOKEN = 'bench-token-0123456789abcdef';
const DRIVER = process.env.TOLVA_DRIVER;
const PAGE_APP = process.env.TOLVA_BENCH_PAGE;
if (!DRIVER) {
  console.error('TOLVA_DRIVER must name tolva-driver');
  process.exit(2);
}

const root = mkdtempSync(join(tmpdir(), 'tolva-ws-burst-'));
const home = join(root, 'home');
mkdirSync(join(home, '.openclaw'), { recursive: true });
writeFileSync(join(home, '.openclaw', 'openclaw.json'), JSON.stringify({ gateway: { auth: { token: TOKEN }, port: PORT } }));

// The server's "hello" lines: connection number → monotonic time of its hello-ok.
const hellos = [];
const helloWaiters = [];
const server = spawn(process.execPath, [join(here, 'server.mjs'), String(PORT), String(FRAMES), TOKEN], {
  stdio: ['ignore', 'pipe', 'inherit'],
});
await new Promise((resolve, reject) => {
  server.on('exit', (code) => reject(new Error(`the bench server ended (${code}); is port ${PORT} in use?`)));
  x11.eachLine(server.stdout, (l) => {
    if (l === 'listening') resolve();
    const m = l.match(/^hello (\d+) (\d+)$/);
    if (m) {
      hellos[Number(m[1])] = BigInt(m[2]);
      for (const w of helloWaiters.splice(0)) w();
    }
  });
});
const nextHello = (conn) =>
  new Promise((resolve) => {
    const check = () => (hellos[conn] !== undefined ? resolve(hellos[conn]) : helloWaiters.push(check));
    check();
  });
let conns = 0;

function cpuTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);
}
function threadTicks(pid) {
  const out = new Map();
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      out.set(t, cpuTicks(`${pid}/task/${t}`));
    } catch {}
  }
  return out;
}
const TICK = 100; // clock ticks per second on Linux

async function nodeRound() {
  const conn = ++conns;
  const c = spawn(process.execPath, [join(here, 'client.mjs'), String(PORT), String(FRAMES), TOKEN], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let done;
  x11.eachLine(c.stdout, (l) => {
    const m = l.match(/^done (\d+) (\d+)$/);
    if (m) done = BigInt(m[2]);
  });
  await new Promise((r) => c.on('exit', r));
  const t0 = await nextHello(conn);
  return FRAMES / (Number(done - t0) / 1e9);
}

async function driverRound() {
  const conn = ++conns;
  const errFile = join(root, `driver-${conn}.stderr`);
  const d = spawn(DRIVER, ['--no-setup'], {
    env: { ...process.env, HOME: home, XDG_STATE_HOME: join(root, 'state') },
    stdio: ['pipe', 'pipe', openSync(errFile, 'w')],
  });
  let events = 0;
  let first = null;
  let t0 = null;
  let cpu0 = 0;
  let threads0 = null;
  let result;
  const finished = new Promise((resolve) => {
    let tail = '';
    d.stdout.on('data', (chunk) => {
      const s = tail + chunk.toString('latin1');
      const cut = s.lastIndexOf('\n') + 1;
      tail = s.slice(cut);
      let i = 0;
      const whole = s.slice(0, cut);
      while ((i = whole.indexOf('"event":"tolva:agent-event"', i)) >= 0) {
        events++;
        i += 20;
      }
      if (events > 0 && first === null) first = process.hrtime.bigint();
      if (events >= FRAMES && !result) {
        const t1 = process.hrtime.bigint();
        const cpu = (cpuTicks(d.pid) - cpu0) / TICK;
        const threads1 = threadTicks(d.pid);
        let ran = 0;
        for (const [t, ticks] of threads1) if (ticks > (threads0.get(t) ?? 0)) ran++;
        const wall = Number(t1 - t0) / 1e9;
        result = { fps: FRAMES / wall, cpu: (100 * cpu) / wall, threads: ran, wall };
        resolve();
      }
    });
  });
  const t0p = nextHello(conn).then((t) => {
    t0 = t;
    cpu0 = cpuTicks(d.pid);
    threads0 = threadTicks(d.pid);
  });
  d.stdin.write('{"id":1,"cmd":"connect_gateway","args":{}}\n');
  await t0p;
  await finished;
  d.stdin.end();
  await new Promise((r) => d.on('exit', r));
  const traces = readFileSync(errFile, 'utf8').split('\n').filter((l) => l.includes('[ws] event: agent')).length;
  result.traces = traces;
  return result;
}

// The real window: the counting page connects, hears every event and reports.
async function pageRound() {
  const xvfb = await x11.startXvfb();
  const bus = x11.startSessionBus();
  const box = x11.makeSandbox({});
  mkdirSync(join(box.home, '.openclaw'), { recursive: true });
  writeFileSync(join(box.home, '.openclaw', 'openclaw.json'), JSON.stringify({ gateway: { auth: { token: TOKEN }, port: PORT } }));
  const conn = ++conns;
  const app = x11.launch(PAGE_APP, x11.appEnv(xvfb.display, bus, box, { TOLVA_TRACE: '0' }));
  try {
    await nextHello(conn);
    const { value } = await app.report('burst', 300000);
    return { count: value.count, pageFps: value.count / (value.ms / 1000), ms: value.ms, first: value.first };
  } finally {
    app.proc.kill('SIGKILL');
    await app.exited;
    bus.stop();
    xvfb.stop();
    box.cleanup();
  }
}

const spread = (xs) => {
  const v = [...xs].sort((a, b) => a - b);
  return { min: v[0], median: v[Math.floor(v.length / 2)], max: v[v.length - 1] };
};

try {
  // Paired rounds: the Node client and the driver back to back, the order turned round every
  // other round, so that load from elsewhere on the machine hits both alike; the figure is
  // each round's ratio.
  const rounds = [];
  for (let r = 0; r < ROUNDS; r++) {
    let node;
    let d;
    if (r % 2 === 0) {
      node = await nodeRound();
      d = await driverRound();
    } else {
      d = await driverRound();
      node = await nodeRound();
    }
    rounds.push({ node, d, ratio: d.fps / node });
  }
  const ratios = spread(rounds.map((r) => r.ratio));
  const mid = rounds.find((r) => r.ratio === ratios.median);
  console.log(`frames per burst:             ${FRAMES}, ${ROUNDS} paired rounds`);
  console.log(`node client (parses each):    ${Math.round(spread(rounds.map((r) => r.node)).median)} frames/s (median)`);
  console.log(`tolva-driver (output counted): ${Math.round(spread(rounds.map((r) => r.d.fps)).median)} frames/s (median); ` +
    `median round ${mid.d.wall.toFixed(3)} s, CPU ${mid.d.cpu.toFixed(0)} %, ${mid.d.threads} threads ran, ${mid.d.traces} event traces`);
  console.log(`ratio driver / node per round: min ${ratios.min.toFixed(2)} / median ${ratios.median.toFixed(2)} / ` +
    `max ${ratios.max.toFixed(2)}  (target >= 0.5)`);
  if (PAGE_APP && existsSync(PAGE_APP)) {
    try {
      const p = await pageRound();
      console.log(`page in a real window:        ${Math.round(p.pageFps)} events/s  (${p.count} events in ${p.ms.toFixed(0)} ms, ` +
        `first event ${p.first.toFixed(0)} ms after the page connected)`);
    } catch (e) {
      console.log(`page in a real window:        no report (${String(e.message).split('\n')[0]})`);
    }
  }
} finally {
  server.kill('SIGTERM');
  rmSync(root, { recursive: true, force: true });
}
