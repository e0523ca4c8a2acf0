// A first run of the real application from an empty home, played in its management window:
// the panel offers the install and shows its progress while the package and the runtime come
// from a loopback server; a custom provider is added through the form (its key checked
// against the same server's OpenAI-style /v1/models); the status page shows the gateway that
// the program started from the installed files; and the settings page finds a signed update
// and installs it over the running program's own file (a copy made for the run).

import test from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';
import { execFileSync } from 'node:child_process';
import {
  chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, statSync, writeFileSync,
} from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { desktop, launch, requireTools, sleep, writeScenario } from './x11.mjs';

const E2E = process.env.TOLVA_SMOKE_E2E;
const SUPPORT = resolve(dirname(fileURLToPath(import.meta.url)), '../support');
const GATEWAY_PORT = 18789;
const GATEWAY_VERSION = '2026.1.29';
const NODE_VERSION = '24.0.2';
const APP_UPDATE = '0.2.0';
const API_KEY = 'sk-smoke-first-run-0123456789';
const MODEL = 'smoke-model';

requireTools('Xvfb', 'dbus-daemon', 'tar', 'lsof');

const md5 = (b) => createHash('md5').update(b).digest('base64');
const sha256 = (b) => createHash('sha256').update(b).digest('hex');

function tarGz(dir, entries, out) {
  execFileSync('tar', ['czf', out, '-C', dir, ...entries], { stdio: 'inherit' });
  return readFileSync(out);
}

function write(path, text, mode) {
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(path, text, mode ? { mode } : undefined);
}

// The gateway package as the installer unpacks it into ~/.tolva: its launcher and its entry
// script, which is the fake gateway of the test support (it answers --version too). The
// script leaves its process id behind so that the test can end the detached gateway.
function gatewayPackage(root, pidFile, logFile) {
  const dir = join(root, 'package');
  write(join(dir, 'bin', 'openclaw'), '#!/bin/sh\ndir=$(dirname "$0")\nexec "$dir/node" "$dir/../node_modules/openclaw/openclaw.mjs" "$@"\n', 0o755);
  const pkg = join(dir, 'node_modules', 'openclaw');
  write(join(pkg, 'package.json'), JSON.stringify({ name: 'openclaw', version: GATEWAY_VERSION, type: 'module' }));
  write(join(pkg, 'openclaw.mjs'), [
    "import fs from 'node:fs';",
    `if (process.argv[2] === 'gateway' && process.argv.includes('--port')) fs.writeFileSync(${JSON.stringify(pidFile)}, String(process.pid));`,
    `process.env.FAKE_GATEWAY_LOG ??= ${JSON.stringify(logFile)};`,
    `await import(${JSON.stringify(pathToFileURL(join(SUPPORT, 'fake_gateway.mjs')).href)});`,
    '',
  ].join('\n'));
  write(join(pkg, 'dist', 'index.js'), `// the gateway's entry point\n${'/'.repeat(240)}\n`);
  // Incompressible filler, so that the download lasts long enough to be watched.
  write(join(pkg, 'dist', 'assets.bin'), randomBytes(1200 * 1024));
  return tarGz(dir, ['bin', 'node_modules'], join(root, 'package.tar.gz'));
}

// The runtime archive: one top folder, as the official ones have, whose bin/node hands over
// to the Node.js that runs this test.
function runtimeArchive(root) {
  const top = `node-v${NODE_VERSION}-linux-x64`;
  write(join(root, 'runtime', top, 'bin', 'node'), `#!/bin/sh\nexec ${JSON.stringify(process.execPath)} "$@"\n`, 0o755);
  return tarGz(join(root, 'runtime'), [top], join(root, 'runtime.tar.gz'));
}

// A minisign key pair made for the run, in the formats the updater reads: the Base64 of the
// public-key file, and of a prehashed ("ED") signature file with its signed trusted comment.
function minisignPair() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = randomBytes(8);
  const idText = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  const pubFile = `untrusted comment: minisign public key ${idText}\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;
  const signFile = (data) => {
    const digest = createHash('blake2b512').update(data).digest();
    const sig = sign(null, digest, privateKey);
    const trusted = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:tolva-${APP_UPDATE}`;
    const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
    const text = `untrusted comment: signature from minisign secret key\n${Buffer.concat([Buffer.from('ED'), keyId, sig]).toString('base64')}\n`
      + `trusted comment: ${trusted}\n${global.toString('base64')}\n`;
    return Buffer.from(text).toString('base64');
  };
  return { publicKey: Buffer.from(pubFile).toString('base64'), signFile };
}

// The loopback server for every outside address the program reaches in this run. Large
// bodies go out a piece at a time, so that the pages can show their progress.
async function startServer(files) {
  const requests = [];
  const slow = (res, body, headers) => {
    res.writeHead(200, { 'Content-Length': body.length, ...headers });
    let at = 0;
    const next = () => {
      if (res.destroyed) return;
      if (at >= body.length) return res.end();
      res.write(body.subarray(at, at + 48 * 1024));
      at += 48 * 1024;
      setTimeout(next, 40);
    };
    next();
  };
  const server = createServer((req, res) => {
    const path = req.url.split('?')[0];
    requests.push({ method: req.method, path, authorization: req.headers.authorization ?? null });
    const head = req.method === 'HEAD';
    const send = (status, body, headers = {}) => {
      res.writeHead(status, { 'Content-Length': Buffer.byteLength(body), ...headers });
      res.end(head ? undefined : body);
    };
    const file = files[path];
    if (file && (req.method === 'GET' || head)) {
      const headers = { 'Content-Type': 'application/octet-stream', ...(file.headers ?? {}) };
      if (head) return send(200, file.body, headers);
      return slow(res, file.body, headers);
    }
    if (path === '/openclaw/latest.txt') return send(200, `${GATEWAY_VERSION}\n`);
    if (path === '/desktop/update.json') return send(200, JSON.stringify(files.updateDocument()), { 'Content-Type': 'application/json' });
    if (path === '/v1/models') {
      if (req.headers.authorization !== `Bearer ${API_KEY}`) return send(401, JSON.stringify({ error: { message: 'invalid api key' } }));
      return send(200, JSON.stringify({ object: 'list', data: [{ id: MODEL, object: 'model', name: 'Smoke Model' }] }), { 'Content-Type': 'application/json' });
    }
    send(404, `no route for ${req.method} ${path}`);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return { origin, requests, stop: () => { server.closeAllConnections(); server.close(); } };
}

// What the user does, played inside the management window.
const scenario = (p) => `async (s) => {
  const { origin, key, model, chip } = ${JSON.stringify(p)};
  const wizardStep = () => document.querySelector('[data-wizard]')?.dataset.step;

  await s.clickText('立即安装', 60000);
  // Everything the install card shows while it runs.
  const seen = { messages: [], bars: [] };
  await s.until(() => {
    const bar = document.querySelector('[data-progress-bar]');
    if (bar && !seen.bars.includes(bar.style.width)) seen.bars.push(bar.style.width);
    for (const el of document.querySelectorAll('[data-install-message]')) {
      const t = el.textContent.trim();
      if (t && !seen.messages.includes(t)) seen.messages.push(t);
    }
    const error = document.querySelector('[data-install-error]');
    if (error) throw new Error('the install failed: ' + error.textContent);
    return wizardStep() === '2';
  }, 90000, 'the install to reach the model step');
  await s.report('install', seen);

  // The catalogue is out of reach here: the built-in custom entry is what is offered.
  await s.fillKept('[data-field="endpoint"]', origin + '/v1', 20000);
  await s.fillKept('[data-field="api-key"]', key);
  const formState = () => JSON.stringify({
    endpoint: document.querySelector('[data-field="endpoint"]')?.value, key: (document.querySelector('[data-field="api-key"]')?.value ?? '').length,
    state: document.querySelector('[data-key-state]')?.dataset.keyState, message: document.querySelector('[data-key-message]')?.textContent,
  });
  const option = await s.waitSelector('[data-model-option="' + model + '"]', 20000)
    .catch((e) => { throw new Error(e.message + ' with the form at ' + formState()); });
  s.click(option.querySelector('input[type=checkbox]'));
  await s.until(() => document.querySelector('[data-next]') && !document.querySelector('[data-next]').disabled, 5000, 'the save button');
  s.click(document.querySelector('[data-next]'));
  await s.until(() => {
    const error = document.querySelector('[data-save-error]');
    if (error) throw new Error('saving failed: ' + error.textContent);
    return wizardStep() === '3';
  }, 60000, 'the channel step');
  await s.waitSelector('[data-channel-card="wechat"]');
  s.click(document.querySelector('[data-finish]'));

  await s.waitSelector('[data-gateway-card="running"]', 60000);
  await s.waitText('运行中', 10000);
  await s.report('status', document.querySelector('[data-gw-middle]')?.textContent ?? '');

  s.hash('/settings');
  await s.waitText(chip, 30000);
  await s.clickText('下载并安装');
  await s.waitText('下载中…', 5000);
  await s.until(() => {
    const error = document.querySelector('[data-variant="error"]');
    if (error) throw new Error('the update failed: ' + error.textContent);
    return document.querySelector('[data-app-check]') && !document.querySelector('[data-app-update]');
  }, 60000, 'the update to end');
  await s.report('update', { chipGone: !s.findText(chip) });
}`;

// The program installs the gateway for the fixed port; another listener there would pass
// for it and spoil every step that follows.
async function requireFreePort(port) {
  const probe = createServer();
  await new Promise((ok, fail) => {
    probe.once('error', () => fail(new Error(`port ${port} is in use by another program; this test needs it free`)));
    probe.listen(port, '127.0.0.1', ok);
  });
  await new Promise((r) => probe.close(r));
}

test('from an empty home: install, a custom provider, a running gateway and a signed self-update', { timeout: 200000 }, async (t) => {
  await requireFreePort(GATEWAY_PORT);
  const session = await desktop(t);
  const { box } = session;
  const pidFile = join(box.root, 'gateway.pid');
  // The gateway runs detached from the program: it is ended here, by its id, and so is
  // whatever of this run's files holds the port.
  session.cleanup(() => {
    const pids = new Set(existsSync(pidFile) ? [readFileSync(pidFile, 'utf8').trim()] : []);
    try {
      for (const p of execFileSync('lsof', ['-t', `-iTCP:${GATEWAY_PORT}`, '-sTCP:LISTEN'], { encoding: 'utf8' }).split('\n').filter(Boolean)) {
        if (readFileSync(`/proc/${p}/cmdline`, 'utf8').includes(box.root)) pids.add(p);
      }
    } catch {}
    for (const p of pids) { try { process.kill(Number(p), 'SIGTERM'); } catch {} }
  });

  const files = join(box.root, 'files');
  mkdirSync(files);
  const pkg = gatewayPackage(files, pidFile, join(box.root, 'gateway.jsonl'));
  const runtime = runtimeArchive(files);
  const keys = minisignPair();
  const newProgram = Buffer.concat([Buffer.from(`#!/bin/sh\necho tolva ${APP_UPDATE}\nexit 0\n`), randomBytes(600 * 1024)]);
  const server = await startServer({
    [`/openclaw/openclaw-${GATEWAY_VERSION}-linux-x64.tar.gz`]: { body: pkg, headers: { 'Content-MD5': md5(pkg) } },
    [`/node-runtime/node-${NODE_VERSION}-linux-x64.tar.gz`]: { body: runtime },
    [`/desktop/tolva-${APP_UPDATE}-linux-x86_64`]: { body: newProgram },
    updateDocument: () => ({
      version: APP_UPDATE, notes: 'smoke update', pub_date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: `${server.origin}/desktop/tolva-${APP_UPDATE}-linux-x86_64`, signature: keys.signFile(newProgram) } },
    }),
  });
  session.cleanup(() => server.stop());

  // The updater replaces the running program's own file: the run uses a copy of it.
  const program = join(box.root, 'app', 'tolva-smoke-e2e');
  mkdirSync(dirname(program));
  copyFileSync(E2E, program);
  chmodSync(program, 0o755);
  const oldSize = statSync(program).size;

  mkdirSync(join(box.root, 'tmp'));
  const o = server.origin;
  const env = session.env({
    TMPDIR: join(box.root, 'tmp'),
    TOLVA_DOWNLOAD_URL: o, TOLVA_GITHUB_API_URL: o, TOLVA_NODEJS_DIST_URL: o, TOLVA_NPM_REGISTRY_URL: o,
    TOLVA_RELEASES_URL: o, TOLVA_ANALYTICS_URL: o, TOLVA_CLAWHUB_URL: o, TOLVA_OPENROUTER_URL: o, TOLVA_MINIMAX_URL: o,
    TOLVA_NODE_RUNTIME_SHA256: sha256(runtime),
    TOLVA_SMOKE_UPDATER_PUBKEY: keys.publicKey,
    TOLVA_SMOKE_SCRIPT: writeScenario(box.root, scenario({ origin: o, key: API_KEY, model: MODEL, chip: `新版本 v${APP_UPDATE}` })),
  });
  const app = launch(program, env);
  session.cleanup(() => app.proc.kill('SIGKILL'));

  const end = await app.waitFor(/^smoke: .*"name":"(done|failed)"/, 180000);
  const failed = end.line.includes('"name":"failed"');
  const tail = () => app.lines.slice(-60).join('\n');
  assert.ok(!failed, `the scenario failed: ${JSON.parse(end.line.slice('smoke: '.length)).value}\n${tail()}`);

  // The install's progress as the page showed it: the download's figures and a bar that rose.
  const install = (await app.report('install')).value;
  t.diagnostic(`install seen: ${JSON.stringify(install)}`);
  assert.ok(install.messages.some((m) => /^下载中… [\d.]+ \/ 1\.\d MB/.test(m)), `download figures shown: ${JSON.stringify(install.messages)}`);
  const bars = install.bars.map((w) => parseFloat(w)).filter((n) => n > 0 && n < 100);
  assert.ok(new Set(bars).size >= 2, `the bar moved: ${JSON.stringify(install.bars)}`);
  // The files under the sandbox's home.
  const tolva = join(box.home, '.tolva');
  assert.equal(JSON.parse(readFileSync(join(tolva, 'node_modules', 'openclaw', 'package.json'), 'utf8')).version, GATEWAY_VERSION);
  assert.ok(statSync(join(tolva, 'node_modules', 'openclaw', 'dist', 'assets.bin')).size === 1200 * 1024);
  assert.equal(statSync(join(tolva, 'bin', 'node')).mode & 0o777, 0o755);
  assert.equal(statSync(join(tolva, 'bin', 'openclaw')).mode & 0o777, 0o755);
  assert.equal(readFileSync(join(tolva, '.openclaw-md5'), 'utf8'), md5(pkg));
  assert.equal(JSON.parse(readFileSync(join(tolva, 'tolva.json'), 'utf8')).gateway.version, GATEWAY_VERSION);

  // The provider, checked with the key and written to the gateway's configuration.
  assert.ok(server.requests.some((r) => r.path === '/v1/models' && r.authorization === `Bearer ${API_KEY}`), 'the key was checked at the endpoint');
  const config = JSON.parse(readFileSync(join(box.home, '.openclaw', 'openclaw.json'), 'utf8'));
  const providers = Object.entries(config.models?.providers ?? {});
  const added = providers.find(([, p]) => p.baseUrl === `${o}/v1`);
  assert.ok(added, `a provider for ${o}/v1 in openclaw.json: ${JSON.stringify(config.models)}`);
  assert.match(added[0], /^custom-/);
  assert.deepEqual(added[1].models.map((m) => m.id), [MODEL]);
  assert.equal(config.agents?.defaults?.model, `${added[0]}/${MODEL}`);

  // The gateway the status page shows running is the installed one, started by the program,
  // and the program is connected to it.
  assert.ok(existsSync(pidFile), 'the installed gateway was started');
  const pid = readFileSync(pidFile, 'utf8');
  const listener = execFileSync('lsof', ['-t', `-iTCP:${GATEWAY_PORT}`, '-sTCP:LISTEN'], { encoding: 'utf8' }).trim();
  assert.equal(listener, pid, 'the gateway the program started holds the port');
  const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
  assert.ok(cmdline.includes(join(tolva, 'node_modules', 'openclaw', 'openclaw.mjs')) && cmdline.includes('gateway'), cmdline.join(' '));
  assert.ok(app.count(/^trace: emit tolva:ws-connected null$/) >= 1, 'the program connected to the gateway');
  const status = (await app.report('status')).value;
  assert.match(status, new RegExp(`${GATEWAY_VERSION.replaceAll('.', '\\.')}版本号`), `the status card's figures: ${status}`);

  // The update: found, downloaded with its progress shown, verified, and put in place of the
  // program file the run was started from.
  assert.deepEqual((await app.report('update')).value, { chipGone: true });
  assert.ok(server.requests.some((r) => r.method === 'GET' && r.path === '/desktop/update.json'));
  const replaced = readFileSync(program);
  assert.ok(replaced.equals(newProgram), `the program file holds the update (${replaced.length} bytes, was ${oldSize})`);
  assert.equal(statSync(program).mode & 0o777, 0o755);

  app.proc.kill('SIGTERM');
  const exit = await Promise.race([app.exited, sleep(10000).then(() => null)]);
  assert.ok(exit, 'the program ended on SIGTERM');
});
