// An approval left pending across a restart of the application, with the real gateway left
// running: the management window asks for it ("run ls" makes the agent call the exec tool, which
// asks the operator first), the application ends by SIGTERM, the gateway stays up, and the
// application starts again. The card the stored reply shows still has its buttons, and a real
// click on 允许一次 is taken by the gateway and recorded; nothing of the approval is lost.
//
// Keys and the click reach the real window through xdotool. Runs inside a network namespace of
// its own (realgw.sh), so the gateway's fixed port and the loopback model are private to it.

import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireTools, x } from './x11.mjs';
import { lastUserText, panelRun, realGatewayPanel } from './realgw_home.mjs';

const BIN = process.env.TOLVA_SMOKE_E2E;
// Only turns a hang into a report.
const PATIENCE = 180000;

requireTools('Xvfb', 'dbus-daemon', 'xdotool', 'lsof');

// What both runs of the management window share: the connection signal, the chat, and real
// keys typed into its input.
const common = `
  const one = (sel) => document.querySelector(sel);
  const all = (sel) => [...document.querySelectorAll(sel)];
  const signal = () => one('button[data-level]')?.getAttribute('aria-label') ?? '';
  const chat = () => window.__chatStore.getState();
  const taken = (text) => chat().items.filter((i) => i.kind === 'user' && i.text === text).length;
  let typed = 0;
  async function say(text) {
    const input = await s.waitSelector('[data-chat-input]', ${PATIENCE});
    input.focus();
    typed += 1;
    const before = taken(text);
    await s.report('type', { n: typed, text });
    await s.until(() => taken(text) > before && !input.value, ${PATIENCE}, 'the typed message "' + text + '" taken by the chat');
  }
  const replied = (text) => all('[data-item-kind="assistant"]').some((e) => e.textContent.includes('回复：' + text));
  const failures = () => all('[data-item-kind="system"]').map((e) => e.textContent).filter((t) => t.includes('审批'));
  await s.until(() => signal() === '网关已连接', ${PATIENCE}, 'the gateway connected');
  s.click(await s.waitSelector('[data-nav-item="对话"]', ${PATIENCE}));
`;

// The first run: the request is asked and left pending.
const asking = `async (s) => {
  ${common}
  await say('run ls');
  const card = await s.until(() => (one('[data-approval-card] button') ? one('[data-approval-card]') : null), ${PATIENCE}, 'the approval card with its buttons');
  await s.until(() => !chat().isStreaming, ${PATIENCE}, 'the turn that asks for the approval to end');
  // The gateway started with this run: its hello came while the page listened.
  const startedAt = chat().gatewayStartedAt;
  await s.report('pending', { id: card.dataset.approvalCard, text: card.textContent, gatewayAge: startedAt === null ? null : Date.now() - startedAt });
}`;

// The second run, against the gateway that kept running: the card from the stored reply.
const answering = (id) => `async (s) => {
  ${common}
  const card = () => one('[data-approval-card="${id}"]');
  await s.until(() => card(), ${PATIENCE}, 'the card of the stored reply');
  // A turn of its own first: whatever the chat asked the gateway when it loaded has been
  // answered by the time a whole reply has come.
  await say('hello again');
  await s.until(() => replied('hello again') && !chat().isStreaming, ${PATIENCE}, 'the reply to "hello again"');
  const shown = {
    text: card().textContent,
    decided: card().dataset.decided ?? null,
    buttons: card().querySelectorAll('button').length,
    // When the gateway started by its hello, against now: for the reader.
    gatewayAge: chat().gatewayStartedAt === null ? null : Date.now() - chat().gatewayStartedAt,
  };
  if (!shown.buttons) {
    await s.report('after-restart', { ...shown, failures: failures() });
    return;
  }
  card().scrollIntoView({ block: 'center' });
  const allow = [...card().querySelectorAll('button')].find((b) => b.textContent.trim() === '允许一次');
  const box = allow.getBoundingClientRect();
  allow.addEventListener('click', (e) => s.report('pressed', { trusted: e.isTrusted }), { once: true });
  await s.report('press', { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) });
  await s.until(() => card().dataset.decided === 'allow-once', ${PATIENCE}, 'the card decided (it shows "' + (card()?.textContent ?? '') + '")');
  await s.report('after-restart', { ...shown, settled: card().textContent, failures: failures() });
}`;

const listening = (display) => x(display, 'sh', ['-c', 'lsof -ti:18789 -sTCP:LISTEN || true']).trim();

test('an approval left pending across a restart of the application keeps its buttons and is taken by the real gateway', async (t) => {
  const real = await realGatewayPanel(t, [{ listModels: true }]);
  if (!real) return;
  const { session: { box, display }, models: [model] } = real;

  // One run of the application with the scenario of its management window; the keys it asks
  // for are typed, a key every 30 ms, and its press is a click at the point it names. It ends as
  // the system ends it; the gateway it started is left running.
  async function run(name, scenario) {
    const { reports, exit } = await panelRun(t, real, BIN, name, scenario, { patience: PATIENCE, keyDelay: 30, enter: true });
    assert.equal(exit.code, 0, `${name}: the exit code`);
    return reports;
  }

  const first = await run('asking', asking);
  assert.match(first.pending.text, /需要批准.*允许一次永久允许拒绝/);
  const id = first.pending.id;
  // The real gateway's hello tells its age, by which a card asked of an earlier gateway settles.
  assert.equal(typeof first.pending.gatewayAge, 'number', JSON.stringify(first.pending));
  const gateway = listening(display);
  assert.notEqual(gateway, '', 'the gateway left running when the application ended');

  const second = await run('answering', answering(id));
  const after = second['after-restart'];
  assert.equal(listening(display), gateway, 'the same gateway all along');
  assert.equal(after.decided, null, `the card after the restart: ${after.text}`);
  assert.equal(after.buttons, 3, `the card after the restart: ${after.text}`);
  assert.deepEqual(second.pressed, { trusted: true });
  assert.match(after.settled, /^✓ 已允许一次/);
  assert.deepEqual(after.failures, []);
  // The decision is kept for the next start.
  const stored = JSON.parse(readFileSync(join(box.home, '.tolva', 'approvals-decisions.json'), 'utf8'));
  const key = Object.keys(stored).find((k) => k.startsWith(id) || id.startsWith(k));
  assert.equal(stored[key]?.decision, 'allow-once', JSON.stringify(stored));
  const asked = model.requests.filter((r) => r.url.endsWith('/chat/completions')).map((r) => lastUserText(r.json));
  t.diagnostic(`the model was asked: ${JSON.stringify(asked)}`);
});
