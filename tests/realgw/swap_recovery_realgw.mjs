// A forced upgrade killed for real (-9) in the middle of its package swap, with the old
// package and its launcher set aside, and then a journal that the next start cannot take
// at its word: a disk numbered anew by a reboot, a journal cut short, one taken for
// finished, one lost. The start that follows runs the real gateway from a whole package, or
// keeps the folder that holds the old one and says on the status where it is and what to
// do; doing that brings the gateway back. Run inside run.sh's network namespace; strace
// holds the swap's third move so that the kill comes between two moves.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Driver, sleep } from './realgw.mjs';
import { digest, installFixture } from './install_fixture.mjs';

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const { driver, cache, version, support } = args;
try {
  execFileSync('strace', ['-V'], { stdio: 'ignore' });
} catch {
  console.log('SKIP: strace is not installed');
  process.exit(77);
}
const next = '2099.1.1';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tolva-realgw-swap-'));
const files = path.join(work, 'files');
fs.mkdirSync(files);
const started = Date.now();
const elapsed = () => `${((Date.now() - started) / 1000).toFixed(1)} s`;
let failed = false;
function fail(text) {
  console.error(`FAIL: ${text}`);
  failed = true;
  throw new Error(text);
}

const fixture = installFixture({ work, files, cache, support });
const { packageOf, runtime } = fixture;
const serve = (name, v, file) => fixture.serve(name, fixture.storage(v, file));
const current = await serve('current', version, packageOf(version));
const upgrade = await serve('next', next, packageOf(next));

// The application under strace, which holds every package move from the third on (the
// two before set the old package and its launcher aside) for long enough to kill it there.
const held = path.join(work, 'held-driver.sh');
fs.writeFileSync(held, `#!/bin/sh\nexec strace -f -qq -o /dev/null -e trace=renameat2 ` +
  `-e inject=renameat2:delay_enter=20000000:when=3+ ${JSON.stringify(driver)} "$@"\n`, { mode: 0o755 });

let log = '';
function start(home, storage, { bin = driver, setup = false } = {}) {
  const env = {
    ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, '.state'),
    TOLVA_DOWNLOAD_URL: storage.origin, TOLVA_GITHUB_API_URL: storage.origin, TOLVA_NODEJS_DIST_URL: storage.origin,
    TOLVA_NODE_RUNTIME_SHA256: digest(runtime, 'sha256', 'hex'),
  };
  const d = new Driver(bin, env, { window: 'mgnt', stderr: 'pipe', setup });
  d.child.stderr.on('data', (c) => { log += c; });
  d.exited = new Promise((r) => d.child.once('exit', r));
  return d;
}
async function stop(d) {
  d.end();
  await d.exited;
}
const unpackFolders = (tolva) => fs.readdirSync(tolva).filter((n) => n.startsWith('.openclaw-unpack-')).map((n) => path.join(tolva, n));

// The gateway started by the launch, answering the client, then stopped.
async function gatewayRuns(d, what) {
  if (!(await d.event('tolva:gateway-started', 180000))) fail(`${what}: the launch did not start the gateway`);
  const c = await d.call('connect_gateway');
  if (!c.ok) fail(`${what}: connect_gateway: ${c.error}`);
  if (!(await d.event('tolva:hello-ok', 90000))) fail(`${what}: no hello-ok from the real gateway`);
  for (let i = 0; i < 240 && (await d.call('get_gateway_boot_state')).value !== 2; i++) await sleep(500);
  const s = await d.call('stop_gateway', {}, 60000);
  if (!s.ok) fail(`${what}: stop_gateway: ${s.error}`);
}

// One home: installed, then the forced upgrade killed with the old package set aside.
async function cutOff(name) {
  const home = path.join(work, name);
  fs.mkdirSync(path.join(home, '.tolva'), { recursive: true });
  // The machine's own Node.js must not stand in for the installed runtime.
  fs.writeFileSync(path.join(home, '.tolva/tolva.json'), JSON.stringify({ nodeMinVersion: 99 }));
  let d = start(home, current);
  const first = await d.call('install_openclaw', { force: false }, 300000);
  if (!first.ok) fail(`${name}: install_openclaw: ${first.error}`);
  await stop(d);
  const tolva = path.join(home, '.tolva');
  d = start(home, upgrade, { bin: held });
  void d.call('install_openclaw', { force: true }, 300000);
  let folder = null;
  for (const until = Date.now() + 120000; !folder && Date.now() < until; await sleep(50))
    folder = unpackFolders(tolva).find((f) => fs.existsSync(path.join(f, 'old/1')));
  if (!folder) fail(`${name}: the swap never set the old package aside`);
  await sleep(200);
  const tracee = fs.readFileSync(`/proc/${d.child.pid}/task/${d.child.pid}/children`, 'utf8').trim().split(/\s+/)[0];
  process.kill(Number(tracee), 'SIGKILL');
  d.child.kill('SIGKILL');  // strace itself, which would otherwise sit out its hold
  await d.exited;
  if (!fs.existsSync(path.join(folder, 'old/0/package.json'))) fail(`${name}: the old package is not set aside`);
  if (fs.existsSync(path.join(tolva, 'bin/openclaw'))) fail(`${name}: the launcher was not set aside`);
  console.log(`${name}: killed with the old package set aside (${elapsed()})`);
  return { home, tolva, folder, journal: path.join(folder, 'swap-journal') };
}
function cutAfter(file, lines) {
  const text = fs.readFileSync(file, 'utf8');
  fs.writeFileSync(file, text.split('\n').slice(0, lines).map((l) => l + '\n').join(''));
}

const cases = [
  {
    name: 'renumbered', end: 'new', change: (s) => {
      // As after a reboot that attached the disk to another loop device.
      const text = fs.readFileSync(s.journal, 'utf8');
      const dev = fs.statSync(s.journal).dev;
      fs.writeFileSync(s.journal, text.replaceAll(` ${dev} `, ` ${dev + 1} `));
    },
  },
  { name: 'done', end: 'old', change: (s) => fs.renameSync(s.journal, path.join(s.folder, 'swap-journal-done')) },
  { name: 'cut-after-both-moves', end: 'old', change: (s) => cutAfter(s.journal, 8) },
  { name: 'cut-after-one-move', end: 'kept', change: (s) => cutAfter(s.journal, 7) },
  { name: 'lost', end: 'kept', change: (s) => fs.rmSync(s.journal) },
];

try {
  for (const c of cases) {
    const s = await cutOff(c.name);
    c.change(s);
    const d = start(s.home, current, { setup: true });
    const status = await d.call('check_gateway_status', {}, 60000);
    if (!status.ok) fail(`${c.name}: check_gateway_status: ${status.error}`);
    const v = status.value;
    if (c.end === 'kept') {
      const want = `上次中断的 OpenClaw 升级未能收尾：原来的版本保存在 ${s.folder} 中`;
      if (typeof v.issue !== 'string' || !v.issue.startsWith(want) || !v.issue.includes('移出'))
        fail(`${c.name}: the status does not say where the old version is: ${JSON.stringify(v)}`);
      const pkgs = [path.join(s.folder, 'old/0/package.json'), path.join(s.tolva, 'node_modules/openclaw/package.json')];
      if (!pkgs.some((p) => fs.existsSync(p))) fail(`${c.name}: the old package is gone`);
      if (!fs.existsSync(path.join(s.folder, 'old/1'))) fail(`${c.name}: the old launcher is gone`);
      console.log(`${c.name}: kept, and the status says so (${elapsed()})`);
      // What the status says to do: the folder moved out, then an install.
      fs.renameSync(s.folder, path.join(s.home, 'kept-upgrade'));
      const again = await d.call('install_openclaw', { force: false }, 300000);
      if (!again.ok) fail(`${c.name}: the install after the folder was moved out: ${again.error}`);
      const s2 = await d.call('start_gateway', {}, 240000);
      if (!s2.ok) fail(`${c.name}: start_gateway after the install: ${s2.error}`);
      await d.call('connect_gateway');
      if (!(await d.event('tolva:hello-ok', 90000))) fail(`${c.name}: no hello-ok after the install`);
      await d.call('stop_gateway', {}, 60000);
    } else {
      const want = c.end === 'new' ? next : version;
      if (!v.installed || v.version !== want || v.issue !== null)
        fail(`${c.name}: status ${JSON.stringify(v)}, expected ${want} installed`);
      if (unpackFolders(s.tolva).length) fail(`${c.name}: the unpack folder is left`);
      await gatewayRuns(d, c.name);
      console.log(`${c.name}: the real gateway runs from the ${c.end} package ${want} (${elapsed()})`);
    }
    await stop(d);
  }
  console.log('PASS');
} catch (e) {
  if (!failed) console.error(`FAIL: ${e.message}`);
  process.exitCode = 1;
  console.error(log.split('\n').slice(-40).join('\n'));
} finally {
  await Promise.all([current.stop(), upgrade.stop()]);
  fs.rmSync(work, { recursive: true, force: true });
  process.exit();
}
