// The manifest against the real native side: the headless driver (the real dispatcher) runs a
// representative set of commands in a private HOME, and every call must be one the manifest
// accepts and every reply must fit the declared shape — checked with the validator the page
// tests' stub uses.
//
// Environment: TOLVA_DRIVER (the tolva-driver binary), TOLVA_CONTRACT_MANIFEST (the build's
// manifest).
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

const here = path.dirname(fileURLToPath(import.meta.url));
const { create } = createRequire(import.meta.url)(path.resolve(here, '../web/support/contract.js'));
const driverBin = process.env.TOLVA_DRIVER;
const manifestFile = process.env.TOLVA_CONTRACT_MANIFEST;
if (!driverBin || !manifestFile) throw new Error('set TOLVA_DRIVER and TOLVA_CONTRACT_MANIFEST');
const contract = create(JSON.parse(readFileSync(manifestFile, 'utf8')));

const home = mkdtempSync(path.join(tmpdir(), 'tolva-contract-home-'));
after(() => rmSync(home, { recursive: true, force: true }));

function writeJson(rel, value) {
  const file = path.join(home, rel);
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, JSON.stringify(value, null, 2));
}

// One driver for the file: a reply per id, in whatever order they come.
function startDriver() {
  const child = spawn(driverBin, ['--no-setup'], {
    env: { ...process.env, HOME: home, XDG_STATE_HOME: path.join(home, '.local/state') },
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
  if (out.ok) assert.equal(contract.checkReply(cmd, out.value), null, `${cmd} answered ${JSON.stringify(out.value)}`);
  return out;
}

test('the native replies fit the shapes the manifest declares', async () => {
  // The gateway's documents as after an install with two models and a stored key.
  writeJson('.openclaw/openclaw.json', {
    agents: { defaults: { model: { primary: 'openrouter/a', fallbacks: ['openrouter/b'] } } },
    models: { providers: { openrouter: { baseUrl: 'https://openrouter.example/api/v1', api: 'openai-completions' } } },
  });
  writeJson('.openclaw/agents/main/agent/auth-profiles.json', {
    profiles: { 'openrouter:default': { provider: 'openrouter', type: 'api_key', key: 'sk-or-contract-0123456789' } },
  });

  const driver = startDriver();
  try {
    // Each must succeed: a failure would leave its reply unchecked.
    const succeed = [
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
    ];
    for (const [cmd, args] of succeed) {
      const out = await checked(driver, cmd, args);
      assert.equal(out.ok, true, `${cmd}: ${out.error}`);
    }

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
