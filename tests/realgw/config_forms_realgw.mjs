// The configuration forms the real gateway refuses are the ones Tolva names: for each form,
// the gateway's own run either listens or ends without listening, and Tolva's status (in a
// home where Tolva's install leads to the cached gateway) names the file exactly when the
// gateway ended; a start then stops at once with that text and the file stays as it was.
// The gateway runs as a black box from its npm package, cached outside the tree. Only
// Node's standard library.
//
//   unshare -n sh -c 'ip link set lo up && node config_forms_realgw.mjs'
//
// Environment: TOLVA_DRIVER (the driver binary), TOLVA_REALGW_DIR (the cache). Exits 77
// (skip) when the package is not there, 0 when every check holds, 1 otherwise.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { requireRealGateway, gatewayScript, node24, check, failures, sleep, Driver } from './realgw.mjs';

const driverBin = requireRealGateway();
const settings = JSON.stringify({ gateway: { mode: 'local', auth: { mode: 'token', token: 'realgw-forms-token' } } }, null, 2);
const json5 = "// the user's own notes\n{\n  gateway: {\n    mode: 'local', /* loopback only */\n    auth: { mode: 'token', token: 'realgw-forms-token', },\n  },\n}\n";
const file = (home) => path.join(home, '.openclaw', 'openclaw.json');
const write = (body) => (home) => fs.writeFileSync(file(home), body);
const forms = [
  { name: 'JSON5 with comments, unquoted names and trailing commas', lay: write(json5) },
  { name: 'a byte-order mark before the object', lay: write('\ufeff' + settings) },
  { name: 'an empty file', lay: write(''), reason: '第 1 行有错' },
  { name: 'a top-level array', lay: write(`[${settings}]`), reason: '不是一个 JSON 对象' },
  { name: 'binary bytes', lay: write(Buffer.from([0x7f, 0x45, 0x4c, 0x46, 2, 1, 1, 0, 0xff, 0xfe])), reason: '第 1 行有错' },
  { name: 'a missing comma on line 4', lay: write('{\n  "gateway": {\n    "mode": "local"\n    "port": 18789\n  }\n}\n'), reason: '第 4 行有错' },
  { name: 'a folder', lay: (home) => fs.mkdirSync(file(home)), reason: '这是一个文件夹' },
  { name: 'a link to itself', lay: (home) => fs.symlinkSync('openclaw.json', file(home)), reason: '形成了循环' },
];

// A home where Tolva's install is complete and leads to the cached gateway and runtime.
function installedHome(form) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-realgw-forms-'));
  const tolva = path.join(home, '.tolva');
  const put = (rel, body, mode = 0o644) => {
    fs.mkdirSync(path.dirname(path.join(tolva, rel)), { recursive: true });
    fs.writeFileSync(path.join(tolva, rel), body, { mode });
  };
  put('node_modules/openclaw/openclaw.mjs', `await import(${JSON.stringify('file://' + gatewayScript)});\n`);
  put('node_modules/openclaw/package.json', JSON.stringify({ name: 'openclaw', version: '0.0.0-forms', type: 'module' }));
  put('node_modules/openclaw/dist/index.js', '// the real entry point lives in the cache\n'.repeat(4));
  put('bin/openclaw', `#!/bin/sh\nexec ${JSON.stringify(node24)} ${JSON.stringify(gatewayScript)} "$@"\n`, 0o755);
  put('bin/node', `#!/bin/sh\nexec ${JSON.stringify(node24)} "$@"\n`, 0o755);
  fs.mkdirSync(path.join(home, '.openclaw'));
  form.lay(home);
  return home;
}

const snapshot = (p) => {
  const st = fs.lstatSync(p);
  return st.isSymbolicLink() ? `link ${fs.readlinkSync(p)}` : st.isDirectory() ? `folder ${fs.readdirSync(p)}` : fs.readFileSync(p).toString('hex');
};

const portOpen = (port) =>
  new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });

// The gateway's own verdict: it listens, or it ends first. The bound only reports a hang.
async function gatewayVerdict(home, port) {
  const child = spawn(node24, [gatewayScript, 'gateway', '--port', String(port)], {
    env: { ...process.env, HOME: home, OPENCLAW_NO_RESPAWN: '1' }, stdio: ['ignore', 'ignore', 'pipe'], detached: true,
  });
  let err = '';
  child.stderr.on('data', (d) => { err += d; });
  const ended = new Promise((r) => child.once('exit', (code) => r(code)));
  for (const until = Date.now() + 600000; Date.now() < until;) {
    const code = await Promise.race([ended, sleep(250).then(() => undefined)]);
    if (code !== undefined) return { listens: false, detail: `exit ${code}: ${err.trim().split('\n').slice(-3).join(' | ')}` };
    if (await portOpen(port)) {
      try { process.kill(-child.pid, 'SIGKILL'); } catch {}
      await ended;
      return { listens: true };
    }
  }
  try { process.kill(-child.pid, 'SIGKILL'); } catch {}
  return { listens: null, detail: 'neither listened nor ended' };
}

const homes = forms.map(installedHome);
try {
  // Tolva's side first, before the gateway's runs can touch the homes.
  for (const [i, form] of forms.entries()) {
    const home = homes[i];
    const before = snapshot(file(home));
    const driver = new Driver(driverBin, { ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, 'state'), PATH: process.env.PATH });
    try {
      const status = await driver.call('check_gateway_status');
      const issue = status.value?.config_issue ?? null;
      check(status.value?.issue === null, `${form.name}: no reinstall is asked for`, status.value?.issue);
      if (!form.reason) {
        check(status.ok && issue === null, `${form.name}: no issue`, status);
        continue;
      }
      check(typeof issue === 'string' && issue.includes(file(home)) && issue.includes(form.reason), `${form.name}: the status names the file and why`, issue);
      const start = await driver.call('start_gateway', {}, 60000);
      check(!start.ok && start.error === issue, `${form.name}: the start stops at once with the same text`, start);
      check(!(await portOpen(18789)), `${form.name}: nothing was started`);
      check(snapshot(file(home)) === before, `${form.name}: the file is as it was`);
    } finally {
      driver.end();
    }
  }
  // The gateway's side, a few at a time on ports of their own. A gateway that runs also
  // listens on ports just above its own, so the ports lie far apart: one form's gateway must
  // not answer for the next one's.
  const verdicts = [];
  for (let i = 0; i < forms.length; i += 3)
    verdicts.push(...(await Promise.all(forms.slice(i, i + 3).map((_, k) => gatewayVerdict(homes[i + k], 19300 + 100 * (i + k))))));
  for (const [i, form] of forms.entries())
    check(verdicts[i].listens === !form.reason, `${form.name}: the real gateway ${form.reason ? 'refuses it' : 'reads it'}`, verdicts[i].detail);
} finally {
  for (const home of homes) fs.rmSync(home, { recursive: true, force: true });
}
process.exit(failures() ? 1 : 0);
