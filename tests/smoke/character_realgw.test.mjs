// The character window's chat against the real gateway, as a user meets it: from a home laid
// out as after an install the application starts the gateway by itself; a click on the figure
// opens the panel, a story typed there streams in, and the gateway dies as a crash kills it.
// The reply keeps what came, marked once as cut off, the figure is sad and the input is free.
// A message typed while the gateway is down says that it could not be sent; the gateway stays
// down (nothing restarts a crashed gateway by itself) until the user brings the management
// window back through the tray icon and starts it there; the next message typed in the panel
// is sent once and answered. A message the gateway takes and is killed under before its reply
// begins ends cut off too, and after the next start the panel takes and answers the next one.
//
// Clicks and keys reach the real windows through xdotool, and the tray's menu through a tray
// host on the session bus. Runs inside a network namespace of its own (realgw.sh).

import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  appWindows, launch, requireTools, until, windowInfo, writeScenario, x,
} from './x11.mjs';
import {
  echoReports, failureDiagnostics, crashGateway, followReports, killGateway, lastUserText, pageReports, realGatewayDesktop, scenarioEnd,
} from './realgw_home.mjs';

const BIN = process.env.TOLVA_SMOKE_E2E;
const TOOL = process.env.TOLVA_X11_TOOL;
const HOST = process.env.TOLVA_TRAY_HOST;
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';
// Only turns a hang into a report.
const PATIENCE = 120000;

requireTools('Xvfb', 'dbus-daemon', 'xdotool', 'xwininfo', 'import');

// Played inside the character window. Where a person clicks or types, the page asks the test
// to ("click-figure", "type") and waits for what that does.
const scenario = `async (s) => {
  const history = await import(new URL('/modules/history.js', location.href).href);
  const panel = await import(new URL('/modules/panel.js', location.href).href);
  const list = () => document.getElementById('history-list');
  const input = () => document.getElementById('panel-input');
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));

  // The session as the page hears of it.
  let up = false;
  let ends = 0;
  await tolva.event.listen('tolva:ws-connected', () => { up = true; });
  await tolva.event.listen('tolva:ws-disconnected', () => { up = false; ends += 1; });
  if ((await tolva.invoke('gateway_ws_status').catch(() => false)) === true) up = true;
  let mgntShown = (await tolva.invoke('is_mgnt_visible').catch(() => true)) === true;
  await tolva.event.listen('tolva:mgnt-visibility', (e) => { mgntShown = e?.payload === true; });

  // Every state the figure takes, as it takes it: sad lasts a second only.
  const figure = document.getElementById('character');
  const states = [];
  const note = () => {
    const state = figure.className.match(/state-(\\w+)/)?.[1];
    if (state && states[states.length - 1] !== state) states.push(state);
  };
  new MutationObserver(note).observe(figure, { attributes: true, attributeFilter: ['class'] });
  note();

  const messages = () => history.getMessages();
  const userTexts = () => messages().filter((m) => m.role === 'user').map((m) => m.text);
  const replyTo = (text) => {
    const all = messages();
    const at = all.findIndex((m) => m.role === 'user' && m.text === text);
    return at >= 0 ? all.slice(at + 1).find((m) => m.role === 'ai') ?? null : null;
  };
  const shown = (id) => list().querySelector('.msg[data-id="' + CSS.escape(id) + '"]');
  const marks = () => (list().textContent.match(/已中断/g) ?? []).length;
  const finished = (text) => {
    const r = replyTo(text);
    return r && r.meta.phase === 'final' && !r.meta.streaming && !r.meta.waiting && shown(r.id) ? r : null;
  };

  // A click on the figure's body (its column's point 120, 276) when the panel is closed.
  async function openPanel() {
    if (panel.isPanelOpen()) return;
    const column = document.getElementById('tolva-side').getBoundingClientRect();
    await s.report('click-figure', { x: Math.round(column.left + 120), y: Math.round(column.top + 276) });
    await s.until(() => panel.isPanelOpen() && document.getElementById('history-panel').classList.contains('visible'), 120000, 'the panel opened by the click');
  }
  // Real keys into the panel's input, then Enter: the message is the user's in the panel's
  // history and the input empty again (it is empty before the keys come, too).
  let typed = 0;
  const said = (text) => userTexts().filter((t) => t === text).length;
  async function say(text) {
    await openPanel();
    input().focus();
    typed += 1;
    const before = said(text);
    await s.report('type', { n: typed, text });
    await s.until(() => said(text) > before && !input().value, 120000, 'the typed "' + text + '" sent (the input holds "' + input().value + '")');
  }

  await s.until(() => up, 180000, 'the session up after the gateway started at launch');
  // The figure keeps still while the management window is shown: the user closes it.
  await s.report('hide-mgnt');
  await s.until(() => !mgntShown, 120000, 'the management window closed');
  await s.report('started');

  await say('slow story');
  const streaming = await s.until(() => {
    const r = replyTo('slow story');
    return r && shown(r.id)?.textContent.includes('山里有座庙') ? r : null;
  }, 90000, 'the slow reply streaming in the panel');
  const before = shown(streaming.id).textContent;
  const endsBefore = ends;
  const from = states.length;
  await s.report('kill', { shown: before });
  await s.until(() => ends > endsBefore, 120000, 'the session to end with the gateway');
  const cut = await s.until(() => { const r = replyTo('slow story'); return r?.meta.interrupted ? r : null; }, 120000, 'the reply marked as cut off');
  // Each failed attempt to connect again ends a session too: the mark stays one.
  await s.until(() => ends >= endsBefore + 3, 120000, 'two more attempts to connect failing');
  await frames();
  const el = shown(cut.id);
  const now = replyTo('slow story');
  await s.report('interrupted', {
    before,
    text: now.text,
    meta: now.meta,
    shown: el.textContent,
    metaLine: el.querySelector('.ai-meta-line')?.textContent ?? null,
    marks: marks(),
    waiting: !!list().querySelector('.msg-waiting, .waiting-line'),
    inputDisabled: input().disabled,
    states: states.slice(from),
  });

  // Typed while the gateway is down: not queued, it says that it could not be sent.
  await say('while down');
  const refused = await s.until(() => finished('while down'), 120000, 'the message typed while the gateway is down answered');
  await s.report('while-down', { reply: refused.text, up, marks: marks() });

  // The user brings the management window back and starts the gateway there.
  await s.report('open-mgnt');
  await s.until(() => up, 240000, 'the session up again after the gateway was started');
  await s.report('reconnected');

  await say('after restart');
  const answered = await s.until(() => finished('after restart'), 120000, 'the reply to the message typed after the restart');
  // The gateway's late copies of the turn have come by now.
  await s.sleep(3000);
  await frames();
  await s.report('after-restart', {
    reply: answered.text,
    users: userTexts(),
    marks: marks(),
    cut: replyTo('slow story')?.text ?? null,
    items: messages().map((m) => m.role + ':' + m.text + (m.meta.interrupted ? ' [cut]' : '')),
    waiting: !!list().querySelector('.msg-waiting, .waiting-line'),
  });

  // A message the gateway takes and whose reply has not begun when the gateway dies: the
  // waiting ends as cut off, and after the next start the panel takes the next message.
  await say('quiet story');
  const quietEnds = ends;
  await s.report('kill-quiet');
  await s.until(() => ends > quietEnds, 120000, 'the session to end under the waiting reply');
  const quiet = await s.until(() => { const r = replyTo('quiet story'); return r?.meta.interrupted ? r : null; }, 120000, 'the waiting reply marked as cut off');
  await frames();
  await s.report('quiet-cut', { text: quiet.text, meta: quiet.meta, waiting: !!list().querySelector('.msg-waiting, .waiting-line') });
  await tolva.invoke('relay_to_mgnt', { event: 'smoke:start-again', payload: null });
  await s.until(() => up, 240000, 'the session up again after the second start');
  await say('after quiet');
  const second = await s.until(() => finished('after quiet'), 120000, 'the reply to the message typed after the second start');
  await s.report('after-quiet', { reply: second.text, items: messages().map((m) => m.role + ':' + m.text + (m.meta.interrupted ? ' [cut]' : '')) });
}`;

// Played inside the management window: shown again after the user closed it, it goes to the
// status page and says where its start button is, for the test to click it.
const mgntProbe = `(label) => {
  if (label !== 'mgnt') return;
  const report = (name, value = null) => tolva.invoke('smoke_report', { name, value });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let hidden = false;
  const findStart = async () => {
    location.hash = '/status';
    for (let i = 0; i < 1200; i += 1) {
      const button = [...document.querySelectorAll('[data-gateway-card="stopped"] [data-gw-buttons] button')]
        .find((b) => b.textContent.trim() === '启动网关' && !b.disabled);
      if (button) {
        button.addEventListener('click', (e) => report('start-clicked', { trusted: e.isTrusted }), { once: true });
        const box = button.getBoundingClientRect();
        await report('start-button', { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) });
        return;
      }
      await sleep(100);
    }
    await report('mgnt-failed', 'no start button on the status page: ' + (document.querySelector('[data-gateway-card]')?.dataset.gatewayCard ?? 'no card'));
  };
  tolva.event.listen('tolva:mgnt-visibility', (e) => {
    if (e?.payload === false) hidden = true;
    else if (e?.payload === true && hidden) findStart().catch((err) => report('mgnt-failed', String(err)));
  });
  // The gateway killed once more while this window is shown: its start button again, and
  // what its own chat shows of the message the character window sent before the kill.
  tolva.event.listen('smoke:start-again', () => {
    const kinds = window.__chatStore.getState().items.map((i) => i.kind + ':' + (i.kind === 'assistant' ? i.segment.text : i.text));
    report('mgnt-quiet', { after: kinds.slice(kinds.lastIndexOf('user:quiet story')) }).then(() => findStart()).catch((err) => report('mgnt-failed', String(err)));
  });
}`;

test('the character window against the real gateway killed under a streaming reply', async (t) => {
  const real = await realGatewayDesktop(t, [{ listModels: true }]);
  if (!real) return;
  const { session, models: [model] } = real;
  const { box, display } = session;
  const env = session.env({ TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9' });

  // A desktop panel's tray host, there before the application registers its icon.
  const host = launch(HOST, env, ['watch']);
  session.cleanup(() => host.proc.kill('SIGKILL'));
  await host.waitFor(/^\{"watcher":"owned"\}$/, PATIENCE);

  const characterScript = readFileSync(writeScenario(box.root, scenario, 'main'), 'utf8');
  const script = join(box.root, 'both-windows.js');
  writeFileSync(script, `(function (label) {\n  (${mgntProbe})(label);\n  (${characterScript})(label);\n})`);
  const app = launch(BIN, { ...env, TOLVA_SMOKE_SCRIPT: script });
  session.cleanup(() => {
    app.proc.kill('SIGKILL');
    try { killGateway(display); } catch { /* gone */ }
  });
  await app.waitFor(/^trace: page main tolva:\/\/localhost\/index\.html$/, PATIENCE);
  const { line } = await host.waitFor(/^\{"registered":/, PATIENCE);
  const tray = JSON.parse(line);
  echoReports(app);

  const character = () => appWindows(display).find((w) => (w.width === 240 || w.width === 600) && w.height === 420);
  const mgnt = () => appWindows(display).find((w) => w.width >= 1000 && w.height >= 700);
  const click = (win, at) => x(display, 'xdotool', ['mousemove', String(win.x + at.x), String(win.y + at.y), 'click', '1']);
  mkdirSync(OUT, { recursive: true });
  const shot = join(OUT, 'character-realgw-interrupted.png');

  const follower = followReports(app, ['hide-mgnt', 'click-figure', 'type', 'kill', 'kill-quiet', 'interrupted', 'open-mgnt', 'start-button'], async (r) => {
    switch (r.name) {
      case 'hide-mgnt': {
        // As the window's close button would: the window only hides.
        const win = await until(() => mgnt(), PATIENCE, 'the management window');
        execFileSync(TOOL, ['close', win.id], { env });
        break;
      }
      case 'click-figure':
        click(await until(() => character(), PATIENCE, 'the character window'), r.value);
        break;
      case 'type': {
        const win = await until(() => character(), PATIENCE, 'the character window');
        x(display, 'xdotool', ['windowfocus', '--sync', win.id]);
        x(display, 'xdotool', ['type', '--delay', '30', r.value.text]);
        x(display, 'xdotool', ['key', 'Return']);
        break;
      }
      case 'kill':
        await crashGateway(display);
        break;
      // The model has the request (and answers nothing yet) when the gateway dies.
      case 'kill-quiet':
        await until(() => model.requests.some((q) => q.url.endsWith('/chat/completions') && lastUserText(q.json) === 'quiet story'),
          PATIENCE, 'the model asked for the quiet story');
        await crashGateway(display);
        break;
      case 'interrupted':
        x(display, 'import', ['-window', 'root', shot]);
        break;
      case 'open-mgnt': {
        const item = JSON.parse(execFileSync(HOST, ['item', tray.dest, tray.path], { env, encoding: 'utf8' }));
        const open = item.layout.children.find((c) => c.props.label === '打开主面板');
        execFileSync(HOST, ['click', tray.dest, item.menu, String(open.id)], { env });
        break;
      }
      case 'start-button': {
        const win = await until(() => {
          const w = mgnt();
          return w && windowInfo(display, w.id).mapState === 'IsViewable' ? w : null;
        }, PATIENCE, 'the management window shown again');
        click(win, r.value);
        break;
      }
      default:
    }
  });

  const ended = await scenarioEnd(app);
  await follower;
  const reports = pageReports(app);
  t.diagnostic(`page reports: ${JSON.stringify(reports)}`);
  t.diagnostic(`the panel after the interruption: ${shot}`);
  if (ended.name !== 'done') failureDiagnostics(t, app, box.home, model);
  assert.equal(ended.name === 'done' ? null : ended.value, null, 'the scenario failed');
  assert.equal(reports['mgnt-failed'] ?? null, null);

  // The reply keeps what came before the crash and nothing else, marked once as cut off; it
  // no longer streams, the input is free and the figure was sad.
  const cut = reports.interrupted;
  assert.ok(cut.text.startsWith(cut.before.replace(/已中断.*$/, '').trim()), JSON.stringify(cut));
  assert.match(cut.text, /^从前有座山，(山里有座庙，)+$/, JSON.stringify(cut));
  assert.equal(cut.marks, 1, JSON.stringify(cut));
  assert.match(cut.metaLine ?? '', /已中断/);
  assert.deepEqual([cut.meta.phase, cut.meta.streaming, cut.meta.waiting, cut.meta.interrupted], ['final', false, false, true]);
  assert.equal(cut.waiting, false);
  assert.equal(cut.inputDisabled, false);
  assert.ok(cut.states.includes('sad'), `the figure's states after the crash: ${cut.states}`);
  // Nothing queues a message while the gateway is down: the send fails and says so.
  assert.equal(reports['while-down'].reply, '发送失败: Gateway WebSocket not connected\n\n网关未运行，请在管理面板的运行状态页启动网关');
  assert.equal(reports['while-down'].up, false, 'the gateway came back by itself');
  assert.equal(reports['while-down'].marks, 1);
  // Started from the management window by a real click on its button.
  assert.deepEqual(reports['start-clicked'], { trusted: true });
  // After the restart: the new message once, with its reply; the cut reply as it was.
  const after = reports['after-restart'];
  assert.match(after.reply, /回复：after restart/);
  assert.deepEqual(after.users, ['slow story', 'while down', 'after restart'], JSON.stringify(after.items));
  assert.equal(after.marks, 1, JSON.stringify(after.items));
  assert.equal(after.cut, cut.text);
  assert.equal(after.waiting, false);
  const asked = model.requests.filter((r) => r.url.endsWith('/chat/completions')).map((r) => lastUserText(r.json));
  t.diagnostic(`the model was asked: ${JSON.stringify(asked)}`);
  assert.equal(asked.filter((a) => a === 'while down').length, 0, JSON.stringify(asked));
  assert.equal(asked.filter((a) => a === 'after restart').length, 1, JSON.stringify(asked));
  // Killed before its reply began: the waiting line became the mark alone, and the panel
  // took and answered the next message.
  const quiet = reports['quiet-cut'];
  assert.deepEqual([quiet.text, quiet.meta.waiting, quiet.meta.interrupted, quiet.waiting], ['', false, true, false], JSON.stringify(quiet));
  // Both windows end it alike: the management chat's copy is marked too, with no reply.
  assert.deepEqual(reports['mgnt-quiet']?.after, ['user:quiet story', 'system:已中断'], JSON.stringify(reports['mgnt-quiet']));
  assert.match(reports['after-quiet'].reply, /回复：after quiet/);
  assert.equal(asked.filter((a) => a === 'after quiet').length, 1, JSON.stringify(asked));

  app.proc.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});
