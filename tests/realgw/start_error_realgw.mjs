// A configuration Tolva reads but the real gateway refuses by its content (a key it does not
// know): the launch's automatic start fails, and the status keeps that start's reason, with
// the gateway's own words about the key, through later looks and after the file is mended,
// until a start succeeds; the configuration itself is no issue of the status, as Tolva can
// tell nothing wrong with it. The gateway runs as a black box from its npm package, cached
// outside the tree. Only Node's standard library.
//
//   unshare -n sh -c 'ip link set lo up && node start_error_realgw.mjs'
//
// Environment: TOLVA_DRIVER (the driver binary), TOLVA_REALGW_DIR (the cache). Exits 77
// (skip) when the package is not there, 0 when every check holds, 1 otherwise.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { requireRealGateway, gatewayScript, node24, check, failures, sleep, waitPort, Driver } from './realgw.mjs';

const driverBin = requireRealGateway();

// A home where Tolva's install is complete, recorded, and leads to the cached gateway.
const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-realgw-starterr-'));
const tolva = path.join(home, '.tolva');
const put = (rel, body, mode = 0o644) => {
  fs.mkdirSync(path.dirname(path.join(tolva, rel)), { recursive: true });
  fs.writeFileSync(path.join(tolva, rel), body, { mode });
};
put('node_modules/openclaw/openclaw.mjs', `await import(${JSON.stringify('file://' + gatewayScript)});\n`);
put('node_modules/openclaw/package.json', JSON.stringify({ name: 'openclaw', version: '0.0.0-starterr', type: 'module' }));
put('node_modules/openclaw/dist/index.js', '// the real entry point lives in the cache\n'.repeat(4));
put('bin/openclaw', `#!/bin/sh\nexec ${JSON.stringify(node24)} ${JSON.stringify(gatewayScript)} "$@"\n`, 0o755);
put('bin/node', `#!/bin/sh\nexec ${JSON.stringify(node24)} "$@"\n`, 0o755);
put('tolva.json', JSON.stringify({ gateway: { version: '0.0.0-starterr', openclawBin: path.join(tolva, 'bin', 'openclaw'),
  initializedAt: '2026-01-01T00:00:00Z' } }, null, 2));
const configFile = path.join(home, '.openclaw', 'openclaw.json');
fs.mkdirSync(path.dirname(configFile));
const good = { gateway: { mode: 'local', port: 18789, bind: 'loopback', auth: { mode: 'token', token: 'realgw-starterr' } } };
const refused = "// mine\n{ gateway: { mode: 'local', port: 18789, bind: 'loopback', auth: { mode: 'token', token: 'realgw-starterr' } },\n" +
  '  tolvaUnknownKey: 1, }\n';
fs.writeFileSync(configFile, refused);

const env = { ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, 'state'), PATH: `${path.dirname(node24)}:${process.env.PATH}` };
const driver = new Driver(driverBin, env, { setup: true, stderr: 'ignore' });
try {
  // The launch's own start: its state ends at 3 (failed).
  let boot = 0;
  for (const until = Date.now() + 600000; Date.now() < until && boot !== 3 && boot !== 2; await sleep(250))
    boot = (await driver.call('get_gateway_boot_state')).value;
  check(boot === 3, 'the automatic start fails on the refused key', boot);
  const first = (await driver.call('check_gateway_status')).value;
  check(first?.running === false && first?.issue === null && first?.config_issue === null, 'no install or file issue', first);
  check(typeof first?.start_error === 'string' && first.start_error.includes('tolvaUnknownKey'),
    "the status keeps the start's reason in the gateway's words", first?.start_error);

  // Mended: the reason stays until a start succeeds.
  fs.writeFileSync(configFile, JSON.stringify(good, null, 2));
  const mended = (await driver.call('check_gateway_status')).value;
  check(mended?.start_error === first?.start_error && mended?.config_issue === null, 'the reason stays after the file is mended', mended);
  const started = await driver.call('start_gateway', {}, 300000);
  check(started.ok, 'start_gateway on the mended file', started.error);
  const after = (await driver.call('check_gateway_status')).value;
  check(after?.running === true && after?.start_error === null, 'a start that succeeds clears the reason', after);
  const stopped = await driver.call('stop_gateway', {}, 60000);
  check(stopped.ok && (await waitPort(false, 20000)), 'the gateway stops', stopped.error);
} finally {
  driver.end();
}
if (failures()) console.log(`home kept: ${home}`);
else fs.rmSync(home, { recursive: true, force: true });
process.exit(failures() ? 1 : 0);
