// Chat panel memory benchmark: typed into the character's chat panel of the application, one
// turn every PERIOD seconds against a loopback gateway that thinks for a second and a half
// and then answers, the web process's memory per turn once the panel's message cap (50
// messages, 25 turns) is reached, over TURNS turns past it (default 50). Before those turns,
// its growth per turn while the panel is still filling, for comparison. Each figure is the
// slope fitted through every turn's reading. Target: at most 0.1 MiB per turn past the cap.
// WebKit takes no outside request for a garbage collection: each reading is taken at rest,
// after the turn's reply, from the process's resident and proportional set sizes. Over the
// first fifty turns or so past the cap, JavaScriptCore's JIT compiles more of the page's hot
// code (about 10 MiB, then it stops); JSC_useJIT=false in the environment takes that out of
// the figures and leaves what the page keeps.
//   node run.mjs [TURNS] [PERIOD]
//   TOLVA_BIN names the application; TOLVA_BIN_BEFORE, optional, an earlier build measured
//   after it.
// The gateway listens on the product's fixed port 18789: run it where nothing else does
// (`unshare -n sh -c 'ip link set lo up && ...'`).

import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startXvfb, startSessionBus, makeSandbox, appEnv, launch, sleep, until, appWindows, x } from '../../tests/smoke/x11.mjs';
import { SUPPORT, startHelper, installedGateway, readJsonLines } from '../../tests/smoke/fakes.mjs';
import { descendants, processTable } from '../procs.mjs';

const TURNS = Number(process.argv[2] ?? 50);
const PERIOD = Number(process.argv[3] ?? 3);
const CAP_TURNS = 25;
const PORT = 18789;
const TOKEN = 'bench-token-0123456789abcdef';
const PATIENCE = 120000;
const programs = [process.env.TOLVA_BIN, process.env.TOLVA_BIN_BEFORE].filter(Boolean);
if (!programs.length) {
  console.error('TOLVA_BIN must name the application');
  process.exit(2);
}

function gatewayScript() {
  const agent = (stream, data, delayMs) => [
    { delayMs },
    { event: 'agent', payload: { runId: '{{params.idempotencyKey}}', sessionKey: '{{params.sessionKey}}', stream, data } },
  ];
  const reply = '收到。\n\n- 一行**要点**\n- 另一行 `代码`';
  return {
    token: TOKEN,
    methods: {
      'chat.send': {
        response: { ok: true, payload: { runId: '{{params.idempotencyKey}}', status: 'started' } },
        after: [
          ...agent('lifecycle', { phase: 'start' }, 1500),
          ...agent('assistant', { delta: '收到：' }, 100),
          ...agent('assistant', { delta: reply.slice(3) }, 100),
          { delayMs: 50 },
          {
            event: 'chat',
            payload: {
              runId: '{{params.idempotencyKey}}', sessionKey: '{{params.sessionKey}}', state: 'final',
              message: { role: 'assistant', content: [{ type: 'text', text: reply }] },
            },
          },
          ...agent('lifecycle', { phase: 'end' }, 50),
        ],
      },
    },
  };
}

function webProcess(root) {
  const table = processTable();
  return descendants(table, root).find((p) => /^WebKitWebProces/.test(table.get(p).comm)) ?? null;
}

function memory(pid) {
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kib = (k) => Number(rollup.match(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
  return { rss: kib('Rss') / 1024, pss: kib('Pss') / 1024 };
}

async function run(bin) {
  const xvfb = await startXvfb();
  const bus = startSessionBus();
  const box = makeSandbox({ showCharacter: true });
  installedGateway(box.home, TOKEN);
  writeFileSync(join(box.bin, 'openclaw'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
  const scriptPath = join(box.root, 'gateway-script.json');
  const log = join(box.root, 'gateway.jsonl');
  writeFileSync(scriptPath, JSON.stringify(gatewayScript()));
  const gateway = await startHelper([join(SUPPORT, 'fake_gateway.mjs'), 'gateway', '--port', String(PORT), '--exit-on-stdin-close'],
    { HOME: box.home, FAKE_GATEWAY_SCRIPT: scriptPath, FAKE_GATEWAY_LOG: log }, `the gateway (is port ${PORT} free?)`);
  const display = xvfb.display;
  const app = launch(bin, appEnv(display, bus, box, { TOLVA_TRACE: '' }));
  const ends = () => readJsonLines(log).filter((f) => f.kind === 'out' && /"phase":"end"/.test(f.text ?? '')).length;
  const sends = () => readJsonLines(log).filter((f) => f.kind === 'in' && f.json?.method === 'chat.send').length;
  try {
    await until(() => appWindows(display).find((w) => w.width === 240 && w.height === 420), PATIENCE, 'the character window');
    await sleep(3000);
    const closed = appWindows(display).find((w) => w.width === 240 && w.height === 420);
    x(display, 'xdotool', ['mousemove', String(closed.x + 120), String(closed.y + 276), 'click', '1']);
    const win = await until(() => appWindows(display).find((w) => w.width === 600 && w.height === 420), PATIENCE, 'the chat panel');
    await sleep(1000);
    const web = webProcess(app.proc.pid);
    const readings = [];
    for (let turn = 1; turn <= CAP_TURNS + 5 + TURNS; turn++) {
      const started = Date.now();
      x(display, 'xdotool', ['windowfocus', '--sync', win.id]);
      x(display, 'xdotool', ['type', '--delay', '20', `第${turn}句`]);
      x(display, 'xdotool', ['key', 'Return']);
      // A text sent while the last reply is still being taken in stays in the field: Enter
      // again sends it.
      let pressed = Date.now();
      await until(() => {
        if (sends() >= turn) return true;
        if (Date.now() - pressed > 5000) {
          x(display, 'xdotool', ['key', 'Return']);
          pressed = Date.now();
        }
        return false;
      }, PATIENCE, `turn ${turn} to reach the gateway`);
      await until(() => ends() >= turn, PATIENCE, `the reply of turn ${turn}`);
      await sleep(Math.max(500, PERIOD * 1000 - (Date.now() - started)));
      readings[turn] = memory(web);
    }
    return readings;
  } finally {
    app.proc.kill('SIGTERM');
    await Promise.race([app.exited, sleep(5000)]);
    app.proc.kill('SIGKILL');
    gateway.stop();
    try { box.cleanup(); } catch { // a process that had not quite gone still wrote there
    }
    bus.stop();
    xvfb.stop();
  }
}

// The least-squares slope over every reading from `from` to `to`: one reading taken just
// before or after a garbage collection moves it far less than it moves the two ends.
const perTurn = (r, from, to, k) => {
  const turns = [];
  for (let t = from; t <= to; t++) turns.push(t);
  const mt = turns.reduce((a, t) => a + t, 0) / turns.length;
  const mv = turns.reduce((a, t) => a + r[t][k], 0) / turns.length;
  const num = turns.reduce((a, t) => a + (t - mt) * (r[t][k] - mv), 0);
  const den = turns.reduce((a, t) => a + (t - mt) ** 2, 0);
  return num / den;
};
for (const bin of programs) {
  const r = await run(bin);
  const last = CAP_TURNS + 5 + TURNS;
  console.log(`== ${bin}${bin === process.env.TOLVA_BIN_BEFORE ? ' (before)' : ''}: web process, ${PERIOD} s a turn`);
  console.log(`  filling the panel (turns 5 -> ${CAP_TURNS}): RSS ${perTurn(r, 5, CAP_TURNS, 'rss').toFixed(3)} MiB / PSS ${perTurn(r, 5, CAP_TURNS, 'pss').toFixed(3)} MiB a turn`);
  console.log(`  past the cap (turns ${CAP_TURNS + 5} -> ${last}): RSS ${perTurn(r, CAP_TURNS + 5, last, 'rss').toFixed(3)} MiB / PSS ${perTurn(r, CAP_TURNS + 5, last, 'pss').toFixed(3)} MiB a turn (target <= 0.100)`);
  console.log(`  RSS at turns ${CAP_TURNS + 5} / ${last}: ${r[CAP_TURNS + 5].rss.toFixed(1)} / ${r[last].rss.toFixed(1)} MiB`);
}
