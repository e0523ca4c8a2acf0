// The manifest against the real native side: the headless driver (the real dispatcher) runs
// the commands in a private HOME, and every call must be one the manifest accepts and every
// reply must fit the declared shape — checked with the validator the page tests' stub uses.
// The local commands run against the gateway's documents alone; the gateway-backed ones run
// against the fake gateway installed as the gateway package, started by the program's own
// process control on the gateway's port. Every command whose reply shape is declared is
// either called by one of the two or named below with the reason it cannot be.
//
// The gateway's port is fixed: run it in a network namespace of its own (private-port.sh).
//
// Environment: TOLVA_DRIVER (the tolva-driver binary), TOLVA_CONTRACT_MANIFEST (the build's
// manifest).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync, chmodSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = path.dirname(fileURLToPath(import.meta.url));
const support = path.resolve(here, '../support');
const { create } = createRequire(import.meta.url)(path.resolve(here, '../web/support/contract.js'));
const driverBin = process.env.TOLVA_DRIVER;
const manifestFile = process.env.TOLVA_CONTRACT_MANIFEST;
if (!driverBin || !manifestFile) throw new Error('set TOLVA_DRIVER and TOLVA_CONTRACT_MANIFEST');
const manifest = JSON.parse(readFileSync(manifestFile, 'utf8'));
const contract = create(manifest);

// Commands with a declared reply that neither test calls, and why.
const NOT_CALLED = {
  set_window_frame: 'moves a real window; the headless shell has none to move',
  start_drag: 'starts a pointer drag of a real window',
  open_url: 'hands the address to the desktop\'s browser',
  open_mgnt_window_cmd: 'opens a real window',
  set_tray_unread: 'marks the tray icon, which the headless driver does not make',
  start_analytics: 'sends to the analytics service outside',
  track_event: 'sends to the analytics service outside',
  set_analytics_uid: 'sends to the analytics service outside',
  install_openclaw: 'downloads the gateway from the npm registry',
  check_latest_version: 'asks the npm registry',
  validate_api_key: 'asks a model provider\'s own service, not the gateway',
  get_provider_credits: 'asks the model providers\' own services, not the gateway',
  install_channel: 'installs a channel plug-in from the npm registry',
  install_clawhub_skill: 'downloads the skill from ClawHub',
  search_clawhub_skills: 'asks ClawHub',
};

// Every command of a checked call whose reply fitted.
const reached = new Set();
const homes = [];
after(() => { for (const h of homes) rmSync(h, { recursive: true, force: true }); });

function newHome(prefix) {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  homes.push(home);
  return home;
}

function writeJson(home, rel, value) {
  const file = path.join(home, rel);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify(value, null, 2));
}

// One driver for a test: a reply per id, in whatever order they come.
function startDriver(home, env = {}) {
  const child = spawn(driverBin, ['--no-setup'], {
    env: { ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, '.local/state'), ...env },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    if (msg.id !== undefined && waiting.has(msg.id)) {
      waiting.get(msg.id)(msg);
      waiting.delete(msg.id);
    }
  });
  let next = 1;
  return {
    call(cmd, args = {}) {
      const id = next++;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`${cmd}: no reply in 20 s\n${stderr}`)), 20000);
        waiting.set(id, (m) => { clearTimeout(timer); resolve(m); });
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    async close() {
      child.stdin.end();
      await new Promise((resolve) => child.on('close', resolve));
    },
  };
}

// Calls `cmd` (the call itself must be one the manifest accepts); a success's value must fit
// the reply shape. Gives the driver's reply.
async function checked(driver, cmd, args = {}) {
  assert.equal(contract.checkCall(cmd, args), null);
  const out = await driver.call(cmd, args);
  if (out.ok) {
    assert.equal(contract.checkReply(cmd, out.value), null, `${cmd} answered ${JSON.stringify(out.value)}`);
    reached.add(cmd);
  }
  return out;
}

// Each must succeed: a failure would leave its reply unchecked.
async function succeedAll(driver, calls) {
  for (const [cmd, args] of calls) {
    const out = await checked(driver, cmd, args);
    assert.equal(out.ok, true, `${cmd}: ${out.error}`);
  }
}

test('the native replies fit the shapes the manifest declares', async () => {
  // The gateway's documents as after an install with two models and a stored key.
  const home = newHome('tolva-contract-home-');
  writeJson(home, '.openclaw/openclaw.json', {
    agents: { defaults: { model: { primary: 'openrouter/a', fallbacks: ['openrouter/b'] } } },
    models: { providers: { openrouter: { baseUrl: 'https://openrouter.example/api/v1', api: 'openai-completions' } } },
  });
  writeJson(home, '.openclaw/agents/main/agent/auth-profiles.json', {
    profiles: { 'openrouter:default': { provider: 'openrouter', type: 'api_key', key: 'sk-or-contract-0123456789' } },
  });

  const driver = startDriver(home);
  try {
    await succeedAll(driver, [
      ['ensure_runtime_config'],
      ['save_tolva_config', { theme: 'green', showCharacter: true, colorScheme: 'light' }],
      ['read_tolva_config'],
      ['save_runtime_history', { history: [{ role: 'user', text: 'hi', ts: 1700000000000 }, { role: 'assistant', text: 'yo', meta: { a: 1 }, ts: 1700000000001 }] }],
      ['load_runtime_history'],
      ['is_app_hidden'],
      ['is_mgnt_visible'],
      ['get_manual_stop'],
      ['get_gateway_boot_state'],
      ['check_gateway_status'],
      ['get_openclaw_version'],
      ['get_models_status'],
      ['get_provider_api_key', { provider: 'openrouter' }],
      ['get_provider_api_key', { provider: 'none-such' }],
      ['write_workspace_md', { name: 'SOUL.md', content: 'one' }],
      ['write_workspace_md', { name: 'SOUL.md', content: 'two' }],
      ['list_workspace_md_files'],
      ['read_workspace_md', { name: 'SOUL.md' }],
      ['list_workspace_md_history', { name: 'SOUL.md' }],
      ['set_clawhub_token', { token: 'clh_contract' }],
      ['get_clawhub_token'],
      ['approvals_decisions_save', { records: { a1: { decision: 'allow-once', ts: 1700000000000 }, a2: { decision: 'deny', ts: 1, resolved_by: 'tolva' } } }],
      ['approvals_decisions_load'],
      ['list_heartbeat_logs', { limit: 5 }],
      ['get_gateway_stats'],
      ['gateway_ws_status'],
      ['relay_to_mgnt', { event: 'theme-change', payload: 'green' }],
      ['set_character_visible', { visible: true }],
      ['relay_to_main', { event: 'theme-change', payload: 'green' }],
    ]);

    // The replies that carry records are what the records say.
    const prefs = await checked(driver, 'read_tolva_config');
    assert.deepEqual(prefs.value, { theme: 'green', show_character: true, colorScheme: 'light' });
    const models = await checked(driver, 'get_models_status');
    assert.deepEqual(models.value.models.map((m) => m.key), ['openrouter/a', 'openrouter/b']);
    const history = await checked(driver, 'list_workspace_md_history', { name: 'SOUL.md' });
    assert.equal(history.value.length, 1);
    const backup = await checked(driver, 'read_workspace_md_backup', { name: 'SOUL.md', timestamp: history.value[0].timestamp });
    assert.equal(backup.ok, true, backup.error);
    assert.equal(backup.value.content, 'one');
    await succeedAll(driver, [['delete_workspace_md', { name: 'SOUL.md' }]]);
    // A JSON5 document rewritten by an edit leaves one notice, taken once.
    const config = path.join(home, '.openclaw', 'openclaw.json');
    writeFileSync(config, "// by hand\n{agents: {defaults: {model: 'openrouter/a', models: {'openrouter/a': {}, 'openrouter/b': {},},},},}\n");
    await succeedAll(driver, [['remove_model', { model: 'openrouter/b' }]]);
    const notices = await checked(driver, 'take_json5_copy_notices');
    assert.deepEqual(notices.value, [{ file: config, copy: `${config}.json5.bak` }]);
    assert.deepEqual((await checked(driver, 'take_json5_copy_notices')).value, []);

    // The native side refuses what the manifest refuses.
    for (const [cmd, args] of [
      ['save_tolva_config', { theme: 'green' }],
      ['set_tray_unread', { count: -1 }],
      ['read_workspace_md', {}],
    ]) {
      assert.notEqual(contract.checkCall(cmd, args), null, `${cmd} ${JSON.stringify(args)}`);
      const out = await driver.call(cmd, args);
      assert.equal(out.ok, false, `${cmd} ${JSON.stringify(args)} was accepted by the native side`);
    }
  } finally {
    await driver.close();
  }
});

// The gateway's install layout with the test doubles (as tests/support/gateway_layout.hpp
// builds it for the native suites): the package's openclaw.mjs becomes the fake gateway,
// ~/.tolva/bin/openclaw the fake command-line tool, and npx one that finds no registry.
function fakeGatewayHome(token) {
  const home = newHome('tolva-contract-gw-');
  const dir = path.join(home, '.fake-gateway');
  const tolva = path.join(home, '.tolva');
  const pkg = path.join(tolva, 'node_modules', 'openclaw');
  mkdirSync(dir, { recursive: true });
  mkdirSync(path.join(pkg, 'dist'), { recursive: true });
  mkdirSync(path.join(tolva, 'bin'), { recursive: true });
  writeFileSync(path.join(dir, 'answers.json'), '{}');
  writeFileSync(path.join(dir, 'gateway-script.json'), JSON.stringify({ token, cron: true, skills: true }));
  writeFileSync(path.join(pkg, 'package.json'), JSON.stringify({ name: 'openclaw', version: '2026.1.29', type: 'module' }));
  writeFileSync(path.join(pkg, 'dist', 'index.js'), `// fake gateway entry point\n${'/'.repeat(230)}\n`);
  writeFileSync(path.join(pkg, 'openclaw.mjs'), [
    "import fs from 'node:fs';",
    "import { pathToFileURL } from 'node:url';",
    `fs.appendFileSync(${JSON.stringify(path.join(dir, 'pids'))}, process.pid + '\\n');`,
    `process.env.FAKE_GATEWAY_SCRIPT = ${JSON.stringify(path.join(dir, 'gateway-script.json'))};`,
    `process.env.FAKE_GATEWAY_LOG = ${JSON.stringify(path.join(dir, 'gateway.jsonl'))};`,
    `await import(pathToFileURL(${JSON.stringify(path.join(support, 'fake_gateway.mjs'))}).href);`,
    '',
  ].join('\n'));
  symlinkSync(process.execPath, path.join(tolva, 'bin', 'node'));
  const sh = (file, text) => { writeFileSync(file, text); chmodSync(file, 0o755); };
  sh(path.join(tolva, 'bin', 'openclaw'), `#!/bin/sh\nFAKE_OPENCLAW_DIR='${dir}' exec '${process.execPath}' '${path.join(support, 'fake_openclaw.mjs')}' "$@"\n`);
  sh(path.join(tolva, 'bin', 'npx'), '#!/bin/sh\necho "npm error network: no registry here" >&2\nexit 1\n');
  // Whatever started a gateway here, none outlives the test.
  after(() => {
    const file = path.join(dir, 'pids');
    if (!existsSync(file)) return;
    for (const pid of readFileSync(file, 'utf8').split('\n').filter(Boolean)) {
      try { process.kill(Number(pid), 'SIGKILL'); } catch { /* already gone */ }
    }
  });
  return { home, dir };
}

function portOpen(port) {
  return new Promise((resolve) => {
    const s = net.connect(port, '127.0.0.1');
    s.once('connect', () => { s.destroy(); resolve(true); });
    s.once('error', () => resolve(false));
  });
}

async function until(what, probe, ms = 15000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 200))) {
    if (await probe()) return;
  }
  assert.fail(`${what} within ${ms} ms`);
}

test('the gateway-backed replies fit the shapes the manifest declares', async () => {
  // Process control clears the port before it starts the gateway: never another program's.
  assert.equal(await portOpen(18789), false, 'port 18789 is in use by another program');
  const token = 'contract-gateway-token';
  const { home } = fakeGatewayHome(token);
  writeJson(home, '.openclaw/openclaw.json', {
    gateway: { port: 18789, auth: { token } },
    channels: { feishu: { appId: 'cli_a', allowFrom: ['ou_1'] } },
    agents: { defaults: { model: { primary: 'openrouter/a' } } },
    models: { providers: { openrouter: { baseUrl: 'https://openrouter.example/api/v1', api: 'openai-completions' } } },
  });
  const skill = path.join(home, '.openclaw', 'workspace', 'skills', 'contract-skill');
  mkdirSync(skill, { recursive: true });
  writeFileSync(path.join(skill, 'SKILL.md'), '---\nname: contract-skill\ndescription: A skill of the contract check\n---\n');

  const driver = startDriver(home, { FAKE_OPENCLAW_CRON_STORE: path.join(home, '.openclaw', 'cron', 'jobs.json') });
  try {
    // The program's own supervision starts the gateway package; then the session.
    await succeedAll(driver, [['start_gateway']]);
    const status = await checked(driver, 'check_gateway_status');
    assert.equal(status.value?.running, true, JSON.stringify(status));
    assert.equal((await checked(driver, 'connect_gateway')).ok, true);
    await until('the session is up', async () => (await checked(driver, 'gateway_ws_status')).value === true);

    await succeedAll(driver, [
      ['send_message', { text: 'hello', sessionKey: 'contract' }],
      ['get_gateway_stats'],
      ['list_available_delivery_channels'],
      ['list_delivery_targets', { channel: 'feishu' }],
      ['get_channels_status'],
      ['check_channel_bound', { channel: 'feishu' }],
      ['reset_channel_install', { channel: 'wechat' }],
      ['reset_feishu_install'],
      ['list_installed_skills'],
      ['uninstall_skill', { slug: 'contract-skill' }],
      ['add_model_fallback', { model: 'openrouter/b' }],
      ['set_primary_model', { model: 'openrouter/b' }],
      ['remove_model', { model: 'openrouter/a' }],
      ['add_model_provider', { provider: 'deepseek', apiKey: 'sk-contract-0123456789', models: ['deepseek-chat'] }],
      ['configure_model', { config: { provider: 'deepseek', api_key: 'sk-contract-0123456789', model: 'deepseek/deepseek-chat' } }],
    ]);
    const skills = await checked(driver, 'list_installed_skills');
    assert.deepEqual(skills.value, [], 'the uninstalled skill is gone');

    // A task through its whole life; each answer is the record the gateway now keeps.
    const added = await checked(driver, 'add_cron_task', { name: 'Daily', schedule: '0 9 * * *', message: 'hi', channel: 'feishu', to: 'ou_1' });
    assert.equal(added.ok, true, added.error);
    const id = added.value.id;
    await succeedAll(driver, [
      ['list_cron_tasks'],
      ['edit_cron_task', { id, name: 'Once', schedule: '', message: 'bye', at: '2030-01-01T00:00:00Z', channel: 'tolva' }],
      ['set_cron_task_enabled', { id, enabled: false }],
      ['run_cron_task_now', { id }],
      ['remove_cron_task', { id }],
    ]);
    assert.deepEqual((await checked(driver, 'list_cron_tasks')).value, []);

    // The untyped answers: only the call is held to the manifest.
    for (const [cmd, args] of [
      ['gateway_ws_call', { method: 'sessions.list', params: {} }],
      ['list_sessions'],
      ['list_agents'],
      ['load_chat_history', { sessionKey: 'contract', limit: 5 }],
      ['abort_chat', { sessionKey: 'contract', runId: 'r1' }],
      ['reset_session', { sessionKey: 'contract' }],
      ['read_gateway_config'],
    ]) assert.equal((await checked(driver, cmd, args)).ok, true, cmd);

    await succeedAll(driver, [['restart_gateway']]);
    assert.equal((await checked(driver, 'check_gateway_status')).value?.running, true);
    await succeedAll(driver, [['stop_gateway']]);
    assert.equal((await checked(driver, 'check_gateway_status')).value?.running, false);
  } finally {
    await driver.close();
  }
});

test('every command with a declared reply is called or named with its reason', () => {
  const declared = manifest.commands.filter((c) => c.reply !== 'unknown').map((c) => c.name);
  const missing = declared.filter((name) => !reached.has(name) && !(name in NOT_CALLED));
  assert.deepEqual(missing, [], 'neither called nor named in NOT_CALLED');
  const stale = Object.keys(NOT_CALLED).filter((name) => reached.has(name) || !declared.includes(name));
  assert.deepEqual(stale, [], 'named in NOT_CALLED, yet called or not a command with a declared reply');
});
