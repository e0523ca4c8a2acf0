// Long-day memory benchmark: the native process's anonymous memory (RssAnon of
// /proc/PID/status) over many visits of the status page and many gateway restarts and kills,
// the way a user who keeps the application open all day meets them. From a launch that starts
// the real gateway (the cache of tests/realgw, filled by the test `realgw.cache`):
//   1. VISITS visits of the status page, each until the page is whole, then back to the chat
//      and GAP seconds there; RssAnon is read after each;
//   2. RESTARTS faults, turn about a restart from the status page (重启网关) and a kill of the
//      gateway (as a crash would) followed by a start from the page (启动网关), each until
//      the gateway is connected and the page whole again, then GAP seconds in the chat.
// Reported per build: RssAnon at the connection, after the fifth visit, after the last visit,
// after the last fault, the growth from the fifth visit to the last (target at most 10 MB) and
// over the faults (target at most 10 MB), and the median time from a visit's start to its
// whole page (the status page must not get slower).
//   node run.mjs [VISITS] [RESTARTS] [GAP_S] [ROUNDS]    (defaults 45 20 10 1)
//   TOLVA_SMOKE_E2E names the application built with its page scripting; TOLVA_SMOKE_E2E_BEFORE,
//   optional, an earlier build measured in the same rounds, the order turned each round.
// The gateway listens on the product's fixed port 18789: run it where nothing else does
// (`unshare -n sh -c 'ip link set lo up && ...'`).

import { readFileSync } from 'node:fs';
import { appEnv, launch, writeScenario, sleep } from '../../tests/smoke/x11.mjs';
import { cachedGatewayVersion, crashGateway, killGateway } from '../../tests/smoke/realgw_home.mjs';
import { buildsOf, endRound, gatewayRound, inTurn, realGatewayBuilds, scenarioEnd } from '../rounds.mjs';

const VISITS = Number(process.argv[2] ?? 45);
const RESTARTS = Number(process.argv[3] ?? 20);
const GAP_S = Number(process.argv[4] ?? 10);
const ROUNDS = Number(process.argv[5] ?? 1);
const { after: AFTER, before: BEFORE, version } = realGatewayBuilds(cachedGatewayVersion);
const MB = 1024 * 1024;

// Played in the management window. Each step reports when it is over; the bench reads the
// process's memory then (the page waits GAP in the chat first, as a user reads a reply).
const scenario = `async (s) => {
  const one = (sel) => document.querySelector(sel);
  const signal = () => one('button[data-level]')?.getAttribute('aria-label') ?? '';
  const card = () => one('[data-gateway-card]')?.dataset.gatewayCard;
  const whole = () => !!s.findText('已连续运行') && !one('[data-view="status"] [data-loading]');
  const toastText = () => one('[role="status"] span')?.textContent ?? '';
  const visit = async (what) => {
    s.hash('/status');
    const t0 = performance.now();
    await s.until(whole, 600000, 'the status page whole (' + what + ')');
    return performance.now() - t0;
  };
  const away = async () => {
    s.hash('/');
    await s.until(() => !one('[data-view="status"]'), 600000, 'away from the status page');
    await s.sleep(${GAP_S * 1000});
  };
  await s.until(() => signal() === '网关已连接', 600000, 'the gateway started at launch and connected');
  await s.report('connected');
  for (let i = 1; i <= ${VISITS}; i++) {
    const ms = await visit('visit ' + i);
    await away();
    await s.report('visit', { i, ms });
  }
  for (let i = 1; i <= ${RESTARTS}; i++) {
    await visit('before fault ' + i);
    await s.until(() => card() === 'running' && signal() === '网关已连接', 600000, 'the gateway running before fault ' + i);
    if (i % 2) {
      await s.clickText('重启网关', 120000);
      await s.clickText('重启', 120000, one('[role="dialog"]') ?? document);
      await s.until(() => toastText() === '网关已重启', 600000, 'the toast of restart ' + i);
    } else {
      await s.report('kill', i);
      await s.until(() => card() === 'stopped', 600000, 'the killed gateway shown stopped (fault ' + i + ')');
      await s.clickText('启动网关', 120000);
      await s.until(() => toastText() === '网关已启动', 600000, 'the toast of the start after kill ' + i);
    }
    await s.until(() => signal() === '网关已连接', 600000, 'the gateway connected after fault ' + i);
    await visit('after fault ' + i);
    await away();
    await s.report('fault', { i, kind: i % 2 ? 'restart' : 'kill' });
  }
}`;

const rssAnon = (pid) => {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^RssAnon:\s+(\d+) kB/m);
  return m ? Number(m[1]) * 1024 : NaN;
};

async function once(bin) {
  const { xvfb, bus, box, model } = await gatewayRound(version);
  const script = writeScenario(box.root, scenario);
  // No trace lines: the application would format one per event for nobody.
  const app = launch(bin, appEnv(xvfb.display, bus, box, { TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9', TOLVA_SMOKE_SCRIPT: script, TOLVA_TRACE: '' }));
  const pid = app.proc.pid;
  const res = { connected: NaN, visits: [], faults: [], visitMs: [] };
  try {
    const ended = scenarioEnd(app, 24 * 3600000);
    const re = /^smoke: .*"name":"(connected|visit|fault|kill|done|failed)"/;
    for (let from = 0; ;) {
      const hit = await Promise.race([app.waitFor(re, 24 * 3600000, from), ended.then(() => null)]);
      if (!hit) break;
      from = hit.index + 1;
      const r = JSON.parse(hit.line.slice(7));
      if (r.name === 'done' || r.name === 'failed') break;
      if (r.name === 'kill') {
        await crashGateway(xvfb.display);
        continue;
      }
      const mem = rssAnon(pid);
      if (r.name === 'connected') res.connected = mem;
      if (r.name === 'visit') {
        res.visits.push(mem);
        res.visitMs.push(r.value.ms);
      }
      if (r.name === 'fault') res.faults.push(mem);
      process.stderr.write(`# ${bin}: ${r.name} ${JSON.stringify(r.value)} RssAnon ${(mem / MB).toFixed(1)} MB\n`);
    }
    const end = await ended;
    if (end.name !== 'done') throw new Error(`the scenario failed: ${end.value}`);
    return res;
  } finally {
    await endRound({ app, xvfb, bus, box, model, killGateway });
  }
}

const builds = buildsOf(AFTER, BEFORE);
const results = await inTurn(builds, ROUNDS, once);
const mb = (b) => (b / MB).toFixed(1);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fifth = Math.min(5, VISITS);
console.log(`rounds: ${ROUNDS}; ${VISITS} visits of the status page and ${RESTARTS} faults (restarts and kills, turn about), ${GAP_S} s in the chat after each; the real gateway ${version}`);
for (const [k, bin] of builds.slice().reverse()) {
  console.log(`== ${bin} (${k})`);
  for (const r of results[k]) {
    const v5 = r.visits[fifth - 1];
    const vEnd = r.visits.at(-1);
    const fEnd = r.faults.at(-1);
    const visitGrowth = vEnd - v5;
    const faultGrowth = RESTARTS ? fEnd - vEnd : 0;
    console.log(`  RssAnon: connected ${mb(r.connected)} MB; after visit ${fifth} ${mb(v5)}, visit ${VISITS} ${mb(vEnd)}${RESTARTS ? `, fault ${RESTARTS} ${mb(fEnd)}` : ''} MB`);
    console.log(`  growth visits ${fifth} -> ${VISITS}: ${mb(visitGrowth)} MB (target <= 10)${visitGrowth <= 10 * MB ? '' : '  FAILS'}`
      + (RESTARTS ? `; over ${RESTARTS} faults: ${mb(faultGrowth)} MB (target <= 10)${faultGrowth <= 10 * MB ? '' : '  FAILS'}` : ''));
    console.log(`  every 5th visit: ${r.visits.filter((_, i) => (i + 1) % 5 === 0).map(mb).join(' ')} MB; every 4th fault: ${r.faults.filter((_, i) => (i + 1) % 4 === 0).map(mb).join(' ')} MB`);
    console.log(`  status page whole: median ${median(r.visitMs).toFixed(0)} ms from a visit's start (first 5: ${median(r.visitMs.slice(0, 5)).toFixed(0)}, last 5: ${median(r.visitMs.slice(-5)).toFixed(0)})`);
  }
}
