// The inside of run.sh, in the network namespace: a download storage on loopback serving a
// thin gateway package (its script imports the cached real gateway) and a runtime (its
// node runs the cached Node.js), then install_openclaw, start_gateway and connect_gateway
// through tolva-driver from an empty home. Only Node's standard library is used.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Driver } from './realgw.mjs';
import { digest, installFixture } from './install_fixture.mjs';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const { driver, cache, version, support } = args;
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-realgw-'));
const home = path.join(work, 'home');
const files = path.join(work, 'files');
fs.mkdirSync(home);
fs.mkdirSync(files);
const started = Date.now();
const elapsed = () => `${((Date.now() - started) / 1000).toFixed(1)} s`;
function fail(text) {
  console.error(`FAIL: ${text}`);
  process.exitCode = 1;
  throw new Error(text);
}

const { packageOf, runtime, storage: storageOf, serve } = installFixture({ work, files, cache, support });
const pkg = packageOf(version, 'package');
const storage = (file) => storageOf(version, file);
const fixture = await serve('good', storage(pkg));
const origin = fixture.origin;
// The same package whose gzip trailer is wrong: it fails only once all of it is unpacked.
const broken = path.join(files, 'broken.tar.gz');
const bytes = fs.readFileSync(pkg);
bytes[bytes.length - 8] ^= 1;
fs.writeFileSync(broken, bytes);
const brokenStorage = await serve('broken', storage(broken));

const env = {
  ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, '.state'),
  TOLVA_DOWNLOAD_URL: origin, TOLVA_GITHUB_API_URL: origin, TOLVA_NODEJS_DIST_URL: origin,
  TOLVA_NODE_RUNTIME_SHA256: digest(runtime, 'sha256', 'hex'),
};
// The machine's own Node.js must not stand in for the installed runtime.
fs.mkdirSync(path.join(home, '.tolva'));
fs.writeFileSync(path.join(home, '.tolva/tolva.json'), JSON.stringify({ nodeMinVersion: 99 }));
let d = new Driver(driver, env, { window: 'mgnt', stderr: 'pipe' });
let driverErr = '';
d.child.stderr.on('data', (c) => { driverErr += c; });
const call = (cmd, cmdArgs = {}, timeoutMs = 120000) => d.call(cmd, cmdArgs, timeoutMs);
// The gateway started, answering the client, and stopped again.
async function runGateway(what) {
  const start = await call('start_gateway', {}, 240000);
  if (!start.ok) fail(`${what}: start_gateway: ${start.error}`);
  const connect = await call('connect_gateway');
  if (!connect.ok) fail(`${what}: connect_gateway: ${connect.error}`);
  const hello = await d.event('tolva:hello-ok', 90000);
  if (!hello) fail(`${what}: no hello-ok; events: ${d.events.map((e) => e.event).join(', ')}`);
  console.log(`${what}: hello-ok from the real gateway ${version} (${elapsed()})`);
  const stop = await call('stop_gateway', {}, 60000);
  if (!stop.ok) fail(`${what}: stop_gateway: ${stop.error}`);
}

try {
  const installed = await call('install_openclaw', { force: false }, 300000);
  if (!installed.ok) fail(`install_openclaw: ${installed.error}`);
  console.log(`installed (${elapsed()})`);
  const config = JSON.parse(fs.readFileSync(path.join(home, '.openclaw/openclaw.json'), 'utf8'));
  if (!/^[0-9a-f]{48}$/.test(config.gateway?.auth?.token ?? '')) fail('the configuration holds no fresh token');
  const status = await call('check_gateway_status');
  if (!status.ok || !status.value.installed || status.value.version !== version) fail(`status: ${JSON.stringify(status)}`);
  await runGateway('installed');

  // A forced upgrade from the broken package fails and leaves the working install: the
  // status in the same program says so, and the gateway still starts and answers.
  const ended = new Promise((resolve) => d.child.once('exit', resolve));
  d.end();
  await ended;
  d = new Driver(driver, { ...env, TOLVA_DOWNLOAD_URL: brokenStorage.origin }, { window: 'mgnt', stderr: 'pipe' });
  d.child.stderr.on('data', (c) => { driverErr += c; });
  const upgrade = await call('install_openclaw', { force: true }, 300000);
  if (upgrade.ok || !/incorrect data check/.test(upgrade.error)) fail(`the broken upgrade: ${JSON.stringify(upgrade)}`);
  const after = await call('check_gateway_status');
  if (!after.ok || !after.value.installed || after.value.version !== version || after.value.issue !== null)
    fail(`status after the broken upgrade: ${JSON.stringify(after)}`);
  await runGateway('after the broken upgrade');
  console.log('PASS');
} catch (e) {
  if (!process.exitCode) {
    console.error(`FAIL: ${e.message}`);
    process.exitCode = 1;
  }
  console.error(driverErr.split('\n').slice(-40).join('\n'));
} finally {
  d.end();
  const servers = Promise.all([fixture.stop(), brokenStorage.stop()]);
  try { execFileSync('sh', ['-c', 'lsof -ti:18789 -sTCP:LISTEN | xargs kill -9 2>/dev/null || true']); } catch {}
  await servers;
  fs.rmSync(work, { recursive: true, force: true });
  process.exit();
}
