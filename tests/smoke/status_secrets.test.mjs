// The status page's channel card in the real application when the gateway's tool fails to
// list the channels with a message that quotes the API key of an agent's profile and the
// gateway token, in colour and with control bytes, as a plug-in's error can: the card
// shows the failure without either secret and without the bytes, and so does what the
// program writes on standard error.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { desktop, launch, requireTools, writeScenario } from './x11.mjs';
import { SUPPORT, installedGateway } from './fakes.mjs';

const BIN = process.env.TOLVA_SMOKE_E2E;
const TOKEN = 'smoke-secret-gateway-token-7d2e';
const KEY = 'sk-proj-SmokeCard4Key8Never2Shown6';

requireTools('Xvfb', 'dbus-daemon');

const scenario = `async (s) => {
  s.hash('/status');
  const error = await s.until(() => {
    const el = document.querySelector('[data-channels-error]');
    return el && el.textContent.includes('provider rejected') && el;
  }, 30000, 'the channel card to say the list could not be read');
  await s.report('card', { text: error.textContent, card: document.querySelector('[data-card="channels"]').textContent });
}`;

test('the channel card shows a failed list without the key and the token', async (t) => {
  const session = await desktop(t, { showCharacter: false });
  const { box } = session;
  const calls = join(box.root, 'openclaw-calls');
  mkdirSync(calls);
  const bin = installedGateway(box.home, TOKEN);
  writeFileSync(join(bin, 'openclaw'),
    `#!/bin/sh\nFAKE_OPENCLAW_DIR='${calls}' exec '${process.execPath}' '${join(SUPPORT, 'fake_openclaw.mjs')}' "$@"\n`, { mode: 0o755 });
  const said = `\u001b[31mError:\u001b[0m provider rejected key ${KEY} (gateway token ${TOKEN})\u009b\u0000 x-api-key: ${KEY}\n`;
  writeFileSync(join(calls, 'answers.json'), JSON.stringify({
    '--version': { stdout: '2026.1.29\n' },
    'config file': { exit: 1 },
    'channels list': { exit: 1, stderr: said },
  }));
  const agent = join(box.home, '.openclaw', 'agents', 'main', 'agent');
  mkdirSync(agent, { recursive: true });
  writeFileSync(join(agent, 'auth-profiles.json'),
    JSON.stringify({ profiles: { 'openai:default': { type: 'api_key', provider: 'openai', key: KEY } } }), { mode: 0o600 });

  const env = session.env({ TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9', TOLVA_SMOKE_SCRIPT: writeScenario(box.root, scenario) });
  const app = launch(BIN, env);
  session.cleanup(() => app.proc.kill('SIGKILL'));
  await app.waitFor(/^trace: page mgnt tolva:\/\/localhost\/mgnt\/index\.html$/);
  const ended = await Promise.race([
    app.waitFor(/^smoke: .*"name":"(done|failed)"/, 120000).then(({ line }) => JSON.parse(line.slice('smoke: '.length))),
    app.exited.then((e) => ({ name: 'failed', value: `the application ended early: ${JSON.stringify(e)}` })),
  ]);
  const reports = Object.fromEntries(app.lines.filter((l) => l.startsWith('smoke: '))
    .map((l) => JSON.parse(l.slice('smoke: '.length))).map((r) => [r.name, r.value]));
  t.diagnostic(`page reports: ${JSON.stringify(reports)}`);
  assert.equal(ended.name, 'done', `the scenario failed: ${ended.value}`);

  const { text, card } = reports.card;
  assert.match(text, /provider rejected key \[redacted\] \(gateway token \[redacted\]\) x-api-key: \[redacted\]/);
  for (const shown of [text, card, app.lines.join('\n')]) {
    for (const secret of [KEY, TOKEN]) {
      for (let at = 0; at + 8 <= secret.length; at += 4) assert.ok(!shown.includes(secret.slice(at, at + 8)), `${secret.slice(at, at + 8)} in ${shown}`);
    }
    assert.ok(!/[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/.test(shown), 'no control bytes');
  }
});
