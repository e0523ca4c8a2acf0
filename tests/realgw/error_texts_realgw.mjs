// What the user reads when the real gateway fails the way a broken configuration makes it
// fail: Node.js prints each error with its stack, the same one many times over. A start
// whose gateway ends so, and a task listing whose command-line run ends so, give the
// Chinese summary first and the gateway's message lines below it, never its
// stack frames; the whole output is in the supervision log. Only Node's standard library.
//
//   unshare -n sh -c 'ip link set lo up && node error_texts_realgw.mjs'
//
// Environment: TOLVA_DRIVER (the driver binary), TOLVA_REALGW_DIR (the cache). Exits 77
// (skip) when the package is not there, 0 when every check holds, 1 otherwise.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requireRealGateway, gatewayScript, node24, check, failures, Driver } from './realgw.mjs';

const driverBin = requireRealGateway();

// A home where Tolva's install is complete and leads to the cached gateway and runtime.
function installedHome(config) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-realgw-errtext-'));
  const tolva = path.join(home, '.tolva');
  const put = (rel, body, mode = 0o644) => {
    fs.mkdirSync(path.dirname(path.join(tolva, rel)), { recursive: true });
    fs.writeFileSync(path.join(tolva, rel), body, { mode });
  };
  put('node_modules/openclaw/openclaw.mjs', `await import(${JSON.stringify('file://' + gatewayScript)});\n`);
  put('node_modules/openclaw/package.json', JSON.stringify({ name: 'openclaw', version: '0.0.0-errtext', type: 'module' }));
  put('bin/openclaw', `#!/bin/sh\nexec ${JSON.stringify(node24)} ${JSON.stringify(gatewayScript)} "$@"\n`, 0o755);
  put('bin/node', `#!/bin/sh\nexec ${JSON.stringify(node24)} "$@"\n`, 0o755);
  fs.mkdirSync(path.join(home, '.openclaw'));
  fs.writeFileSync(path.join(home, '.openclaw', 'openclaw.json'), config);
  return home;
}

const frames = (text) => text.split('\n').filter((l) => /^\s+at /.test(l));
function findLog(dir) {
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) {
      const found = findLog(p);
      if (found) return found;
    } else if (e.name === 'tolva-gateway.log') return p;
  }
  return null;
}

async function withDriver(home, body) {
  const driver = new Driver(driverBin, { ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, 'state'), PATH: process.env.PATH });
  try {
    await body(driver, home);
  } finally {
    driver.end();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const short = (what, text, message) => {
  check(frames(text).length === 0, `${what}: no stack frame`, text);
  check(text.includes(message), `${what}: the gateway's own message`, text);
  check(text.split('\n').length <= 7, `${what}: a few lines`, text.split('\n').length);
};
const logged = (what, home, want) => {
  const file = findLog(home);
  const log = file ? fs.readFileSync(file, 'utf8') : '';
  check(frames(log).length > 0 && log.includes(want), `${what}: the whole output is in the supervision log`, file);
};

// A configuration the gateway cannot finish reading: it names an include that is missing.
// Tolva's own reading finds a sound JSON object, so the gateway is started, and ends.
await withDriver(
  installedHome(JSON.stringify({ $include: './missing.json5', gateway: { mode: 'local', auth: { mode: 'token', token: 'errtext-token-51f3' } } })),
  async (driver, home) => {
    const start = await driver.call('start_gateway', {}, 240000);
    const text = start.error ?? '';
    check(!start.ok && text.startsWith('启动失败：网关进程在就绪前退出（退出码 1）\n'), 'start: the Chinese summary first', text);
    short('start', text, 'missing.json5');
    logged('start', home, 'Config invalid');
  },
);

// A file cut short: the gateway is not running, so the task listing falls back to the
// command-line tool, which prints the parse error with its stack for every read.
await withDriver(installedHome('{\n  "gateway": {\n    "mode": "local",\n'), async (driver, home) => {
  const list = await driver.call('list_cron_tasks', {}, 240000);
  const text = list.error ?? '';
  // The file the tool fails on is the one Tolva's own reading cannot read either: the sentence says so.
  check(!list.ok && text.startsWith('定时任务列表未能读取：网关配置文件读不了，命令行工具因此无法工作\n'), 'listing: a Chinese sentence first', list);
  check(!text.split('\n')[0].includes('openclaw'), "listing: the tool's words only below it", text);
  short('listing', text, 'JSON5: invalid end of input');
  logged('listing', home, 'JSON5: invalid end of input');
});

process.exit(failures() ? 1 : 0);
