// The gateway's real command-line tool as Tolva asks it for the configuration path: with a
// stale plug-in entry in the configuration the tool prints its "Config warnings" box before
// the path, and read_gateway_config and reset_channel_install must still find the document
// (the reset exists to clean exactly that state). The tool runs as a black box from its npm
// package, cached outside the tree; no gateway is started. Only Node's standard library.
//
//   unshare -n sh -c 'ip link set lo up && node config_path_realgw.mjs'
//
// Environment: TOLVA_DRIVER (the driver binary), TOLVA_REALGW_DIR (the cache). Exits 77
// (skip) when the package is not there, 0 when every check holds, 1 otherwise.

import fs from 'node:fs';
import path from 'node:path';
import { requireRealGateway, gatewayHome, gatewayScript, node24, check, failures, Driver } from './realgw.mjs';

const driverBin = requireRealGateway();
const { home, env } = gatewayHome('tolva-realgw-path-');
const configFile = path.join(home, '.openclaw', 'openclaw.json');
const config = JSON.parse(fs.readFileSync(configFile, 'utf8'));
config.channels = { feishu: { appId: 'cli_realgw' } };
config.plugins = { entries: { 'openclaw-lark': { enabled: true } } };  // not installed: stale
fs.writeFileSync(configFile, JSON.stringify(config, null, 2));

// The tool where the installer puts its launcher.
const launcher = path.join(home, '.tolva', 'bin', 'openclaw');
fs.mkdirSync(path.dirname(launcher), { recursive: true });
fs.writeFileSync(launcher, `#!/bin/sh\nexec '${node24}' '${gatewayScript}' "$@"\n`, { mode: 0o755 });

const driver = new Driver(driverBin, env);
try {
  const timed = async (cmd, args) => {
    const t0 = Date.now();
    const r = await driver.call(cmd, args, 120000);
    console.log(`     ${cmd}: ${Date.now() - t0} ms`);
    return r;
  };
  const first = await timed('read_gateway_config', {});
  check(first.ok && first.value?.channels?.feishu?.appId === 'cli_realgw', 'read_gateway_config finds the document behind the warnings', first.error);
  const second = await timed('read_gateway_config', {});
  check(second.ok && JSON.stringify(second.value) === JSON.stringify(first.value), 'a second read gives the same document', second.error);

  const reset = await timed('reset_channel_install', { channel: 'feishu' });
  check(reset.ok, 'reset_channel_install cleans the stale entry', reset.error);
  const after = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  check(!after.channels?.feishu && !after.plugins?.entries?.['openclaw-lark'], 'the channel and its plug-in entry are gone', after);
  check(after.gateway?.auth?.token === config.gateway.auth.token, 'the rest of the document stays');
} finally {
  driver.end();
}
fs.rmSync(home, { recursive: true, force: true });
process.exit(failures() ? 1 : 0);
