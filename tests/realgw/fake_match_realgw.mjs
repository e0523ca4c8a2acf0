// The fake gateway (tests/support/fake_gateway.mjs) against the real one: the same requests,
// sent through tolva-driver to each in turn on the gateway's port, must get answers of the
// same shape — the same members with values of the same kinds, all the way down. The suites
// that run on the fake (the contract check of the native replies among them) are only as
// good as this match. Only Node's standard library.
//
//   tests/realgw/run.sh <tolva-driver> tests/realgw/fake_match_realgw.mjs
//
// Exits 77 (skip) without the cached package, 0 when every answer matches, 1 otherwise.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { requireRealGateway, gatewayHome, check, failures, sleep, waitPort, Driver, Gateway } from './realgw.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const driverBin = requireRealGateway();

// The members and kinds of a value; an array by its first element. A job's `state` holds
// what the scheduler has computed (the next run), which the doubles have no scheduler for.
function shape(v, key) {
  if (key === 'state') return 'object';
  if (Array.isArray(v)) return v.length ? [shape(v[0])] : [];
  if (v && typeof v === 'object') return Object.fromEntries(Object.keys(v).sort().map((k) => [k, shape(v[k], k)]));
  return v === null ? 'null' : typeof v;
}

// The requests, in order; `pick` takes the part of the answer that is compared.
const job = { name: 'match', schedule: { kind: 'cron', expr: '0 9 * * *' }, sessionTarget: 'isolated',
  payload: { kind: 'agentTurn', message: 'm' }, delivery: { mode: 'announce', channel: 'feishu', to: 'ou_1' } };
const steps = [
  { method: 'cron.add', params: () => job, keep: 'job' },
  { method: 'cron.list', params: () => ({ includeDisabled: true, limit: 200 }) },
  { method: 'cron.update', params: (s) => ({ jobId: s.job.id, patch: { enabled: false } }) },
  { method: 'cron.run', params: (s) => ({ jobId: s.job.id, mode: 'force' }) },
  { method: 'cron.remove', params: (s) => ({ jobId: s.job.id }) },
  { method: 'cron.update', params: () => ({ jobId: 'no-such-job', patch: { enabled: false } }) },
  { method: 'sessions.list', params: () => ({ limit: 200, activeMinutes: 10080 }) },
  // The real gateway lists its bundled skills too: the workspace skill is compared.
  { method: 'skills.status', params: () => ({}),
    pick: (v) => ({ ...v, skills: (v?.skills ?? []).filter((s) => s.name === 'match-skill') }) },
  { method: 'skills.update', params: () => ({}) },
  { method: 'chat.history', params: () => ({ sessionKey: 'match-none', limit: 5 }) },
  { method: 'chat.send', params: () => ({ sessionKey: 'match', message: 'hi', idempotencyKey: 'match-1' }) },
];

// An answer as compared: its shape when it succeeded, the fact that it failed otherwise.
async function answers(env) {
  const d = new Driver(driverBin, env, { stderr: 'ignore' });
  const out = [];
  try {
    let up = false;
    for (let i = 0; i < 40 && !up; i++) {
      await d.call('connect_gateway', {}, 20000);
      up = (await d.call('gateway_ws_status')).value === true;
      if (!up) await sleep(500);
    }
    check(up, 'a session with the gateway');
    const kept = {};
    for (const s of steps) {
      const r = await d.call('gateway_ws_call', { method: s.method, params: s.params(kept) });
      if (s.keep && r.ok) kept[s.keep] = r.value;
      out.push(r.ok ? shape(s.pick ? s.pick(r.value) : r.value) : 'refused');
    }
  } finally {
    d.end();
  }
  return out;
}

function withSkill(home) {
  const dir = path.join(home, '.openclaw', 'workspace', 'skills', 'match-skill');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'SKILL.md'), '---\nname: match-skill\ndescription: A skill both gateways list\n---\n');
}

let real = [];
let fake = [];
const realHome = gatewayHome('tolva-realgw-match-');
withSkill(realHome.home);
const gateway = new Gateway(realHome.env, realHome.home);
try {
  check(await waitPort(true, 90000), 'the real gateway listens');
  real = await answers(realHome.env);
} finally {
  gateway.signal('SIGKILL');
}
check(await waitPort(false, 20000), 'the real gateway is gone');

const fakeHome = gatewayHome('tolva-realgw-match-fake-');
withSkill(fakeHome.home);
const script = path.join(fakeHome.home, 'fake-script.json');
fs.writeFileSync(script, JSON.stringify({ token: fakeHome.token, cron: true, skills: true }));
const double = spawn(process.execPath, [path.join(here, '..', 'support', 'fake_gateway.mjs'), 'gateway', '--port', '18789'], {
  env: { ...fakeHome.env, FAKE_GATEWAY_SCRIPT: script }, stdio: ['ignore', 'ignore', 'inherit'],
});
try {
  check(await waitPort(true, 20000), 'the fake gateway listens');
  fake = await answers(fakeHome.env);
} finally {
  double.kill('SIGKILL');
}

steps.forEach((s, i) => {
  const [a, b] = [JSON.stringify(real[i]), JSON.stringify(fake[i])];
  check(a === b, `${s.method} (request ${i + 1}) answers alike`, a === b ? undefined : { real: real[i], fake: fake[i] });
});
for (const h of [realHome, fakeHome]) if (!failures()) fs.rmSync(h.home, { recursive: true, force: true });
if (failures()) console.log(`gateway log: ${path.join(realHome.home, 'gateway.log')}`);
process.exit(failures() ? 1 : 0);
