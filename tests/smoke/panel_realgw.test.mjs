// The management window of the real application against the real gateway, as a user meets
// it: from a home laid out as after an install (the cached gateway package and its Node.js),
// the application starts the gateway by itself; the status page restarts it; two messages
// typed into the chat show once each with their replies; an approval left pending across a
// restart of the gateway settles as expired; a long chat, left and opened again,
// shows its newest item at the bottom; a reply streaming when the gateway restarts ends marked,
// and what was queued behind it is answered after the restart; a task delivered to Tolva is
// edited and run, its row follows the run and its turn shows as the task's in both windows,
// live and after a reload; a custom endpoint without /models is added through the model form
// by typing into it; the gateway killed under the open status page shows stopped; with it down
// the task card says it cannot read the tasks and a message sent fails once, with the Chinese
// line and the way to the status page; and a message taken just before a kill ends
// interrupted, the next one answered after the start.
//
// Keys are typed into the real window with xdotool at a person's speed. Runs inside a network
// namespace of its own (realgw.sh), so the gateway's fixed port and the loopback model servers
// are private to it. Only Node's standard library beside the smoke helpers.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  appWindows, launch, requireTools, until, writeScenario, x,
} from './x11.mjs';
import {
  echoReports, failureDiagnostics, crashGateway, followReports, killGateway, lastUserText, pageReports, realGatewayDesktop, scenarioEnd,
} from './realgw_home.mjs';

const BIN = process.env.TOLVA_SMOKE_E2E;
const SECOND_MODEL = 'plain-model';
// Screenshots of the moments a person would look at, for a person to look at.
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';
const SHOTS = ['approval', 'killed', 'send-down'];

requireTools('Xvfb', 'dbus-daemon', 'xdotool');

// Played inside the management window. Where a person types, the page asks the test to type
// into the focused field with real key presses ("type" reports) and waits for the field.
const scenario = (secondBase) => `async (s) => {
  const one = (sel) => document.querySelector(sel);
  const all = (sel) => [...document.querySelectorAll(sel)];
  const signal = () => one('button[data-level]')?.getAttribute('aria-label') ?? '';
  const toastText = () => one('[role="status"] span')?.textContent ?? '';
  const waitToast = (text, ms = 120000) => s.until(() => toastText() === text, ms, 'the toast "' + text + '"');
  let typed = 0;
  // How often the chat holds a text as the user's: shown, or queued behind a reply.
  const taken = (text) => {
    const chat = window.__chatStore.getState();
    return chat.items.filter((i) => i.kind === 'user' && i.text === text).length + chat.chatQueue.filter((q) => q.text === text).length;
  };
  // Real keys into the field: the test types, the page waits until the field shows it all
  // (with Return, until the chat took the message: the field is empty before the keys come).
  async function typeInto(el, text, { enter = false, ms = 120000 } = {}) {
    el.focus();
    el.scrollIntoView({ block: 'center' });
    typed += 1;
    const before = enter ? taken(text) : 0;
    await s.report('type', { n: typed, text, enter });
    if (enter) {
      await s.until(() => taken(text) > before && !el.value, ms, 'the typed message "' + text + '" taken by the chat');
      return;
    }
    await s.until(() => el.value === text, ms, 'the field to hold "' + text + '" (it holds "' + el.value + '")');
    // Nothing may take a key back once it is in.
    await s.sleep(1500);
    if (el.value !== text) throw new Error('the field went back to "' + el.value + '" after holding "' + text + '"');
  }
  const userTexts = () => all('[data-item-kind="user"]').map((e) => e.textContent.trim());
  const replyTexts = () => all('[data-item-kind="assistant"]').map((e) => e.textContent);

  // The application starts the installed gateway by itself.
  await s.until(() => signal() === '网关已连接', 180000, 'the gateway started at launch and connected');
  await s.report('started');

  // 重启网关 on the status page, then connected again.
  s.hash('/status');
  // The page has read the gateway's state (a press while it still scans is not a restart).
  await s.waitText('已连续运行', 120000);
  await s.until(() => signal() === '网关已连接', 120000, 'the status page settled');
  await s.clickText('重启网关', 120000);
  await s.clickText('重启', 120000, one('[role="dialog"]') ?? document);
  await waitToast('网关已重启', 180000);
  await s.until(() => signal() === '网关已连接', 180000, 'the gateway connected again after the restart');
  await s.report('restarted');

  // Two messages typed into the chat: each shows once, with its reply.
  s.click(await s.waitSelector('[data-nav-item="对话"]'));
  const input = await s.waitSelector('[data-chat-input]');
  for (const text of ['hello one', 'hello two']) {
    await typeInto(input, text, { enter: true });
    await s.until(() => replyTexts().some((r) => r.includes('回复：' + text)), 120000, 'the reply to "' + text + '"');
    await s.until(() => !window.__chatStore.getState().isStreaming, 120000, 'the turn to end');
  }
  // The gateway's late copies have arrived by now.
  await s.sleep(4000);
  await s.report('chat', { users: userTexts(), replies: replyTexts().filter((r) => r.includes('回复：')) });

  // An approval left pending across a restart of the gateway: the new gateway does not hold
  // it, and its card settles, in Chinese, without buttons.
  await typeInto(input, 'run ls', { enter: true });
  const card = await s.until(() => one('[data-approval-card]')?.querySelector('button') ? one('[data-approval-card]') : null, 120000,
    'the approval card with its buttons');
  const cardId = card.dataset.approvalCard;
  await s.until(() => !window.__chatStore.getState().isStreaming, 120000, 'the turn that asks for the approval to end');
  const pendingCard = card.textContent;
  s.click(await s.waitSelector('[data-nav-item="运行状态"]'));
  await s.waitText('已连续运行', 120000);
  await s.clickText('重启网关', 120000);
  await s.clickText('重启', 120000, one('[role="dialog"]') ?? document);
  await waitToast('网关已重启', 180000);
  await s.until(() => signal() === '网关已连接', 180000, 'the gateway connected after the restart under a pending approval');
  s.click(await s.waitSelector('[data-nav-item="对话"]'));
  const expiredCard = await s.until(() => (one('[data-approval-card="' + cardId + '"]')?.dataset.decided === 'expired' ? one('[data-approval-card="' + cardId + '"]') : null),
    120000, 'the card settled after the restart (it shows "' + (one('[data-approval-card="' + cardId + '"]')?.textContent ?? '') + '")');
  await s.report('approval', { pending: pendingCard, settled: expiredCard.textContent, buttons: expiredCard.querySelectorAll('button').length,
    failures: all('[data-item-kind="system"]').map((e) => e.textContent).filter((t) => t.includes('审批')) });

  // A reply still streaming when the gateway restarts, with a message queued behind it: the
  // reply stays as far as it came, marked once; the queued message goes out once the gateway
  // is back and gets its reply, and so does the next one typed.
  const kinds = () => all('[data-item-kind]').map((e) => e.dataset.itemKind + ':' + (e.querySelector('[data-reply-body]') ?? e).textContent.trim());
  // The chat was left and opened again above: its input is a new one.
  const storyInput = await s.waitSelector('[data-chat-input]');
  await typeInto(storyInput, 'slow story', { enter: true });
  await s.until(() => (window.__chatStore.getState().currentTurn?.segments ?? []).some((g) => g.text.includes('山里有座庙')), 120000, 'the slow reply streaming');
  await typeInto(storyInput, 'after restart', { enter: true });
  await s.until(() => window.__chatStore.getState().chatQueue.length === 1, 120000, 'the message queued behind the reply');
  s.click(await s.waitSelector('[data-nav-item="运行状态"]'));
  await s.waitText('已连续运行', 120000);
  await s.clickText('重启网关', 120000);
  await s.clickText('重启', 120000, one('[role="dialog"]') ?? document);
  await waitToast('网关已重启', 180000);
  await s.until(() => signal() === '网关已连接', 180000, 'the gateway connected after the restart under a streaming reply');
  s.click(await s.waitSelector('[data-nav-item="对话"]'));
  await s.until(() => replyTexts().some((r) => r.includes('回复：after restart')), 120000, 'the queued message answered after the restart');
  await s.until(() => !window.__chatStore.getState().isStreaming, 120000, 'the turn after the restart to end');
  const chatInput = await s.waitSelector('[data-chat-input]');
  await typeInto(chatInput, 'hello three', { enter: true });
  await s.until(() => replyTexts().some((r) => r.includes('回复：hello three')), 120000, 'the reply to a message typed after the restart');
  await s.until(() => !window.__chatStore.getState().isStreaming, 120000, 'that turn to end');
  await s.sleep(3000);
  const shownNow = kinds();
  const from = shownNow.indexOf('user:slow story');
  await s.report('restart-stream', {
    around: shownNow.slice(from),
    cursor: !!one('[data-cursor]'),
    queued: window.__chatStore.getState().chatQueue.length,
  });

  // More than 20 items, then away to the status page and back.
  for (let i = 1; i <= 9; i += 1) {
    const text = 'filler ' + i;
    await window.__chatStore.getState().sendMessage(text);
    await s.until(() => replyTexts().some((r) => r.includes('回复：' + text)), 120000, 'the reply to "' + text + '"');
    await s.until(() => !window.__chatStore.getState().isStreaming, 120000, 'the turn to end');
  }
  const count = window.__chatStore.getState().items.length;
  s.click(await s.waitSelector('[data-nav-item="运行状态"]'));
  await s.waitSelector('[data-view="status"]');
  await s.sleep(1000);
  s.click(await s.waitSelector('[data-nav-item="对话"]'));
  await s.waitSelector('[data-chat-list]');
  await s.sleep(2500);
  const list = one('[data-chat-list]');
  const shown = all('[data-item-kind]');
  await s.report('return', {
    items: count, shown: shown.length, distance: Math.round(list.scrollHeight - list.scrollTop - list.clientHeight),
    last: shown[shown.length - 1]?.textContent ?? '', jump: !!one('button[aria-label="滚动到底部"]'),
    users: userTexts(),
  });

  // A task delivered to Tolva: made, then edited in the form (only its time), then run.
  const made = await tolva.invoke('add_cron_task', { name: '桌面晨报', schedule: '0 9 * * *', at: null, channel: 'tolva', to: null,
    accountId: null, account_id: null, message: '说一句早安' });
  s.hash('/status');
  const row = await s.until(() => one('[data-task="' + made.id + '"]'), 120000, 'the task in the list');
  s.click([...row.querySelectorAll('button')].find((b) => b.textContent === '编辑'));
  await s.waitSelector('[data-task-form="edit"]');
  await s.until(() => one('[data-task-channel]')?.textContent.includes('Tolva'), 120000, 'the task\\'s own channel in the form');
  const hour = one('[data-time-picker] button[role="combobox"]');
  await s.until(() => hour.textContent.includes('09'), 120000, 'the task\\'s time in the form');
  s.click(hour);
  await s.clickText('10 时', 120000, document, '[role="option"], [role="option"] *');
  await s.until(() => one('[data-schedule-preview]')?.textContent.includes('0 10 * * *'), 120000, 'the new time in the preview');
  const save = one('[data-task-save]');
  await s.until(() => !save.disabled, 120000, 'a form that can be saved');
  s.click(save);
  await waitToast('定时任务已更新');
  const edited = await s.until(() => one('[data-task="' + made.id + '"]'), 120000, 'the edited task in the list');
  const rowBefore = edited.textContent;
  s.click(edited.querySelector('button[title="立即执行任务"]'));
  await s.until(() => ['任务已触发执行'].includes(toastText()) || /失败|required|Error/i.test(toastText()), 60000, 'the run to be answered');
  const ranToast = toastText();
  // The row follows the run to its end by itself: its last run is no longer "未运行".
  await s.until(() => !/未运行/.test(one('[data-task="' + made.id + '"]')?.textContent ?? '未运行'), 120000,
    'the task row to show its run (it shows "' + (one('[data-task="' + made.id + '"]')?.textContent ?? '') + '")');
  const rowAfter = one('[data-task="' + made.id + '"]').textContent;
  // The run's turn in the chat is the task's, and its reply follows it.
  s.click(await s.waitSelector('[data-nav-item="对话"]'));
  const taskTurn = await s.until(() => all('[data-item-kind="task"]').find((e) => e.textContent.includes('桌面晨报')), 120000, 'the task\\'s turn in the chat');
  await s.until(() => replyTexts().some((r) => r.includes('回复：说一句早安')), 120000, 'the reply to the task\\'s turn');
  const liveTurn = taskTurn.textContent;
  // As the stored conversation gives it back.
  await window.__chatStore.getState().loadHistory();
  await s.sleep(500);
  await s.report('task-turn', {
    live: liveTurn,
    stored: all('[data-item-kind="task"]').map((e) => e.textContent),
    users: userTexts(),
    rowBefore,
    rowAfter,
  });
  s.hash('/status');
  const jobs = await tolva.invoke('gateway_ws_call', { method: 'cron.list', params: { includeDisabled: true, limit: 200 } });
  const job = jobs.jobs.find((j) => j.id === made.id);
  await s.report('task', { toast: ranToast, delivery: job?.delivery ?? null, sessionTarget: job?.sessionTarget ?? null, schedule: job?.schedule ?? null });

  // A custom endpoint without /models, through the model form, typed.
  s.hash('/status/add-model');
  s.click(await s.waitSelector('[data-group="custom"]', 20000));
  const endpoint = await s.waitSelector('[data-field="endpoint"]');
  const picked = () => all('[data-group]').filter((g) => g.getAttribute('aria-pressed') === 'true').map((g) => g.dataset.group).join(',');
  await s.until(() => picked() === 'custom', 5000, 'the custom entry chosen (chosen: ' + picked() + ')');
  // It stays chosen while the form's lists settle.
  await s.sleep(3000);
  if (picked() !== 'custom') throw new Error('the form went back to ' + picked() + ' after the custom entry was chosen');
  await typeInto(endpoint, ${JSON.stringify(secondBase)});
  // Without /models the endpoint is probed with a key.
  await typeInto(await s.waitSelector('[data-field="api-key"]'), 'sk-smoke-second-0123456789');
  // Each key re-runs the probe, which hides the field while it runs: the last probe's answer.
  const settled = () => one('[data-key-state]')?.dataset.keyState === 'ok' && one('[data-field="manual-ids"]');
  await s.until(settled, 60000, 'the field for model ids (the form says "' + (one('[data-key-message]')?.textContent ?? '') + '")');
  await s.sleep(3000);
  const ids = await s.until(settled, 30000, 'the field for model ids after the last probe');
  const detected = one('[data-manual]')?.textContent ?? '';
  await typeInto(ids, ${JSON.stringify(SECOND_MODEL)});
  const typedEndpoint = endpoint.value;
  const saveModel = one('[data-save]');
  await s.until(() => !saveModel.disabled, 20000, 'a model form that can be saved');
  s.click(saveModel);
  await s.until(() => /模型添加成功/.test(toastText()) || one('[data-save-error]'), 180000, 'the model saved');
  await s.report('model', { toast: toastText(), error: one('[data-save-error]')?.textContent ?? null, detected, endpoint: typedEndpoint });

  // The gateway killed while the status page is open: the page shows it stopped, with its
  // start button, by itself.
  s.hash('/status');
  await s.until(() => signal() === '网关已连接', 180000, 'the gateway connected before it is killed');
  await s.until(() => one('[data-gateway-card]')?.dataset.gatewayCard === 'running', 60000, 'the card showing the gateway running');
  await s.report('kill');
  await s.until(() => one('[data-gateway-card]')?.dataset.gatewayCard === 'stopped', 60000,
    'the card to show the killed gateway stopped (it shows ' + one('[data-gateway-card]')?.dataset.gatewayCard + ')');
  await s.report('killed', { badge: one('[data-overall-badge]')?.textContent ?? null, buttons: one('[data-gw-buttons]')?.textContent ?? null });

  // The status page opened again with the gateway down: the task made above is in the job
  // store, and the card says it could not read it rather than that there is none.
  s.click(await s.waitSelector('[data-nav-item="对话"]'));
  await s.waitSelector('[data-chat-list]');
  s.click(await s.waitSelector('[data-nav-item="运行状态"]'));
  await s.until(() => one('[data-gateway-card]')?.dataset.gatewayCard === 'stopped', 60000, 'the status page showing the gateway stopped');
  const taskCard = await s.until(() => (one('[data-card="tasks"] [data-tasks-unread], [data-card="tasks"] [data-task]') ? one('[data-card="tasks"]') : null),
    60000, 'the task card settled (it shows "' + (one('[data-card="tasks"]')?.textContent ?? '') + '")');
  await s.report('tasks-down', { card: taskCard.textContent });

  // A message typed into the chat with the gateway stopped: one line, with the Chinese one
  // beside it and the way to the status page.
  s.click(await s.waitSelector('[data-nav-item="对话"]'));
  const downInput = await s.waitSelector('[data-chat-input]');
  const systemsBefore = all('[data-item-kind="system"]').length;
  await typeInto(downInput, 'while stopped', { enter: true });
  await s.until(() => all('[data-item-kind="system"]').length > systemsBefore && !window.__chatStore.getState().isStreaming, 60000, 'the failed send answered');
  // The command's own failure and the native side's event have both come by now.
  await s.sleep(3000);
  const failed = all('[data-item-kind="system"]').slice(systemsBefore);
  const hint = failed[0]?.querySelector('[data-system-hint]');
  await s.report('send-down', { lines: failed.map((e) => e.textContent), hint: hint?.textContent ?? null });
  s.click([...hint.querySelectorAll('button')].find((b) => b.textContent === '前往运行状态'));
  await s.until(() => location.hash === '#/status', 20000, 'the way to the status page');

  // Started again; a message the gateway takes and whose reply has not begun when the gateway
  // dies ends interrupted, and the next one is answered.
  await s.clickText('启动网关', 120000);
  await s.until(() => signal() === '网关已连接', 240000, 'the gateway connected after the start');
  s.click(await s.waitSelector('[data-nav-item="对话"]'));
  const quietInput = await s.waitSelector('[data-chat-input]');
  await typeInto(quietInput, 'quiet story', { enter: true });
  await s.until(() => window.__chatStore.getState().items.some((i) => i.kind === 'user' && i.text === 'quiet story' && i.accepted), 120000, 'the gateway to take the message');
  await s.report('kill-quiet');
  await s.until(() => signal() !== '网关已连接' && !window.__chatStore.getState().isStreaming, 120000, 'the session to end with the waiting turn');
  const quietFrom = kinds().lastIndexOf('user:quiet story');
  await s.report('quiet-cut', { after: kinds().slice(quietFrom), waiting: !!one('[data-waiting]') });
  s.click(await s.waitSelector('[data-nav-item="运行状态"]'));
  await s.until(() => one('[data-gateway-card]')?.dataset.gatewayCard === 'stopped', 120000, 'the killed gateway shown stopped');
  await s.clickText('启动网关', 120000);
  await s.until(() => signal() === '网关已连接', 240000, 'the gateway connected after the second start');
  s.click(await s.waitSelector('[data-nav-item="对话"]'));
  await typeInto(await s.waitSelector('[data-chat-input]'), 'after quiet', { enter: true });
  await s.until(() => replyTexts().some((r) => r.includes('回复：after quiet')), 120000, 'the reply to the message after the second kill');
  await s.until(() => !window.__chatStore.getState().isStreaming, 120000, 'that turn to end');
  await s.report('after-quiet', { after: kinds().slice(kinds().lastIndexOf('user:quiet story')) });
}`;

// Played inside the character window: it watches its own message store for the task's run,
// reports what it showed live, reloads once, and reports what the reloaded panel shows.
const characterProbe = `(label) => {
  if (label !== 'main') return;
  const report = (name, value = null) => tolva.invoke('smoke_report', { name, value });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const start = async () => {
    // A page script has no base of its own: the modules are named in full, as the page's
    // own imports resolve them, so that these are the page's instances.
    const history = await import(new URL('/modules/history.js', location.href).href);
    // The window's name outlives the reload (this scheme may keep no storage).
    const reloaded = window.name === 'tolva-smoke-reloaded';
    for (;;) {
      const list = history.getMessages();
      const at = list.findIndex((m) => m.meta?.task);
      const answer = at >= 0 ? list.slice(at + 1).find((m) => m.role === 'ai') : null;
      if (answer && answer.meta?.phase === 'final' && answer.text.includes('回复')) {
        const seen = { task: list[at].meta.task.name, prompt: list[at].text, reply: answer.text,
          raw: list.some((m) => /\\[cron:|Current time/.test(m.text)) };
        if (!reloaded) {
          await report('character-live', seen);
          window.name = 'tolva-smoke-reloaded';
          location.reload();
          return;
        }
        const panel = await import(new URL('/modules/panel.js', location.href).href);
        await panel.openPanel();
        for (let i = 0; i < 100 && !document.querySelector('.msg-task'); i += 1) await sleep(100);
        await report('character-reloaded', { ...seen, shown: document.querySelector('.msg-task')?.textContent ?? null,
          listRaw: /\\[cron:|Current time/.test(document.getElementById('history-list')?.textContent ?? '') });
        return;
      }
      await sleep(250);
    }
  };
  const guarded = () => start().catch((e) => report('character-failed', String(e && e.stack ? e.message + '\\n' + e.stack : e)));
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', guarded, { once: true });
  else guarded();
}`;

test('the panel against the real gateway: restart, chat, a restart under a reply, a long chat, a Tolva task in both windows, a typed endpoint and a killed gateway', async (t) => {
  const real = await realGatewayDesktop(t, [{ listModels: true }, { listModels: false }]);
  if (!real) return;
  const { session, models: [first, second] } = real;
  const { box, display } = session;
  // "localhost" names the second endpoint's provider apart from the first one's.
  const secondBase = `http://localhost:${second.port}/v1`;

  const panelScript = readFileSync(writeScenario(box.root, scenario(secondBase)), 'utf8');
  const bothScript = join(box.root, 'both-windows.js');
  writeFileSync(bothScript, `(function (label) {\n  (${characterProbe})(label);\n  (${panelScript})(label);\n})`);
  const env = session.env({
    TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9',
    TOLVA_SMOKE_SCRIPT: bothScript,
  });
  const app = launch(BIN, env);
  session.cleanup(() => {
    app.proc.kill('SIGKILL');
    try { killGateway(display); } catch { /* gone */ }
  });
  await app.waitFor(/^trace: page mgnt tolva:\/\/localhost\/mgnt\/index\.html$/, 60000);
  echoReports(app);

  // When the page says so, the gateway dies as a crash would kill it; and what the page asks
  // for is typed into the management window, a key every 30 ms.
  let killed = false;
  mkdirSync(OUT, { recursive: true });
  const follower = followReports(app, ['kill', 'kill-quiet', 'type', ...SHOTS], async (r) => {
    if (SHOTS.includes(r.name)) {
      x(display, 'import', ['-window', 'root', join(OUT, `panel-realgw-${r.name}.png`)]);
      return;
    }
    if (r.name === 'kill') {
      await crashGateway(display);
      killed = true;
      return;
    }
    // The model has the request (and answers nothing yet) when the gateway dies; the model
    // added through the form may be the one asked by now.
    if (r.name === 'kill-quiet') {
      const asked = (m) => m.requests.some((q) => q.url.endsWith('/chat/completions') && lastUserText(q.json) === 'quiet story');
      await until(() => asked(first) || asked(second), 120000, 'the model asked for the quiet story');
      await crashGateway(display);
      return;
    }
    const win = appWindows(display).find((w) => w.width >= 1000 && w.height >= 700);
    if (win) x(display, 'xdotool', ['windowfocus', '--sync', String(win.id)]);
    x(display, 'xdotool', ['type', '--delay', '30', r.value.text]);
    if (r.value.enter) x(display, 'xdotool', ['key', 'Return']);
  });

  const ended = await scenarioEnd(app);
  await follower;
  // The character window's own account of the task's run, live and after its reload.
  if (ended.name === 'done') await app.waitFor(/^smoke: .*"name":"character-(reloaded|failed)"/, 120000).catch(() => null);
  const reports = pageReports(app);
  t.diagnostic(`page reports: ${JSON.stringify(reports)}`);
  if (ended.name !== 'done') failureDiagnostics(t, app, box.home, first);
  assert.equal(ended.name === 'done' ? null : ended.value, null, 'the scenario failed');

  // Each typed message once, each with its reply, whatever copies the gateway sent.
  assert.deepEqual(reports.chat.users, ['hello one', 'hello two']);
  // The approval asked before the restart: buttons then, settled as expired after, no line
  // of a failed decision.
  assert.match(reports.approval.pending, /需要批准.*允许一次永久允许拒绝/);
  assert.match(reports.approval.settled, /^已过期/);
  assert.equal(reports.approval.buttons, 0);
  assert.deepEqual(reports.approval.failures, []);
  assert.deepEqual(reports.chat.replies.map((r) => r.match(/回复：hello \w+/)?.[0]), ['回复：hello one', '回复：hello two']);
  // Back to the long chat: the newest at the bottom, 20 shown, no jump button.
  assert.ok(reports.return.items > 20, `more than 20 items: ${reports.return.items}`);
  assert.equal(reports.return.shown, 20);
  assert.ok(reports.return.distance <= 1, `at the bottom: ${reports.return.distance} px above it`);
  assert.match(reports.return.last, /回复：filler 9/);
  assert.equal(reports.return.jump, false);
  assert.equal(new Set(reports.return.users).size, reports.return.users.length, `no user message twice: ${reports.return.users}`);
  // A restart under a streaming reply: the reply stays as it came, marked once, no cursor;
  // the queued message went out after the restart and got its reply, as did the next one.
  const around = reports['restart-stream'].around;
  assert.match(around[1] ?? '', /^assistant:从前有座山，/, JSON.stringify(around));
  assert.equal(around[2], 'system:已中断', JSON.stringify(around));
  assert.equal(around.filter((k) => k === 'system:已中断').length, 1, JSON.stringify(around));
  assert.equal(around[3], 'user:after restart', JSON.stringify(around));
  assert.ok(around.some((k) => k.startsWith('assistant:') && k.includes('回复：after restart')), JSON.stringify(around));
  assert.ok(around.indexOf('user:hello three') > 3, JSON.stringify(around));
  assert.ok(around.some((k) => k.startsWith('assistant:') && k.includes('回复：hello three')), JSON.stringify(around));
  assert.equal(reports['restart-stream'].cursor, false);
  assert.equal(reports['restart-stream'].queued, 0);
  // The task keeps its delivery to Tolva through the edit and runs.
  assert.equal(reports.task.toast, '任务已触发执行');
  // Its run shows as the task's turn in both windows, live and after a reload, without the
  // gateway's prefix or time line; nobody's own words.
  const turn = reports['task-turn'];
  assert.match(turn.live, /定时任务 · 桌面晨报/);
  assert.match(turn.live, /说一句早安/);
  assert.doesNotMatch(turn.live, /\[cron:|Current time/);
  assert.equal(turn.stored.length, 1, JSON.stringify(turn.stored));
  assert.equal(turn.stored[0], turn.live);
  assert.ok(!turn.users.some((u) => /说一句早安|Current time|\[cron:/.test(u)), JSON.stringify(turn.users));
  assert.match(turn.rowBefore, /未运行/);
  assert.doesNotMatch(turn.rowAfter, /未运行/);
  assert.equal(reports['character-failed'] ?? null, null, 'the character window\'s probe failed');
  for (const name of ['character-live', 'character-reloaded']) {
    const seen = reports[name];
    assert.ok(seen, `the character window's ${name} report`);
    assert.deepEqual([seen.task, seen.prompt, seen.raw], ['桌面晨报', '说一句早安', false], name);
    assert.match(seen.reply, /回复：说一句早安/, name);
  }
  assert.match(reports['character-reloaded'].shown ?? '', /定时任务 · 桌面晨报.*说一句早安/);
  assert.equal(reports['character-reloaded'].listRaw, false);
  // The killed gateway shows stopped with its start button.
  assert.equal(killed, true);
  assert.match(reports.killed.buttons ?? '', /启动网关/);
  assert.notEqual(reports.killed.badge, '运行正常');
  // Down, the task card says it could not read the task the store holds.
  assert.match(reports['tasks-down'].card, /网关未连接，无法读取定时任务/);
  assert.doesNotMatch(reports['tasks-down'].card, /暂无定时任务/);
  // A send with the gateway stopped: one line, the Chinese one beside it with its way.
  assert.deepEqual(reports['send-down'].lines, ['发送失败: Gateway WebSocket not connected网关未运行，请在运行状态页启动网关前往运行状态']);
  // A message taken and killed before its reply began: the turn ends interrupted, once, no
  // reply and nothing waiting; the next message after the restart is answered.
  assert.deepEqual(reports['quiet-cut'].after, ['user:quiet story', 'system:已中断'], JSON.stringify(reports['quiet-cut']));
  assert.equal(reports['quiet-cut'].waiting, false);
  const afterQuiet = reports['after-quiet'].after;
  assert.deepEqual(afterQuiet.slice(0, 3), ['user:quiet story', 'system:已中断', 'user:after quiet'], JSON.stringify(afterQuiet));
  assert.ok(afterQuiet.some((k) => k.startsWith('assistant:') && k.includes('回复：after quiet')), JSON.stringify(afterQuiet));
  assert.deepEqual(reports.task.delivery, { mode: 'none' });
  assert.equal(reports.task.sessionTarget, 'session:desktop-chat');
  assert.equal(reports.task.schedule?.expr, '0 10 * * *');
  // The typed endpoint is saved as typed, as an OpenAI-compatible provider.
  assert.equal(reports.model.error, null);
  assert.equal(reports.model.endpoint, secondBase);
  const doc = JSON.parse(readFileSync(join(box.home, '.openclaw', 'openclaw.json'), 'utf8'));
  const added = Object.values(doc.models?.providers ?? {}).find((p) => p.baseUrl === secondBase);
  assert.equal(added?.baseUrl, secondBase, JSON.stringify(doc.models?.providers));
  assert.deepEqual(added?.models?.map((m) => m.id), [SECOND_MODEL]);
  t.diagnostic(`the second endpoint: api ${added?.api}, detected "${reports.model.detected}"`);
  // Its messages route answers 404, so it is no Anthropic endpoint.
  assert.equal(added?.api, 'openai-completions', `detected "${reports.model.detected}"`);
  assert.ok(first.requests.some((r) => r.url.endsWith('/chat/completions')), 'the gateway asked the first model');

  app.proc.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});
