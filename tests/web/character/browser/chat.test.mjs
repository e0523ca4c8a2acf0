// A chat turn as the native side delivers it, and the unread counter.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  PAGE_ROOT,
  calls,
  clearCalls,
  clickFigureAndOpen,
  emit,
  openCharacter,
  panelOpen,
  sleep,
  startBrowser,
  waitInPage,
  waitPanel,
} from './helpers.mjs';

let browser;
before(async () => {
  browser = await startBrowser(PAGE_ROOT);
});
after(async () => {
  await browser?.close();
});

const KEY = 'agent:main:desktop-chat';
const MODEL = 'vendor/abcdefghijklmnopqrstuvwxyz0123';
const agentEvent = (page, stream, data) => emit(page, 'tolva:agent-event', { runId: 'r1', sessionKey: KEY, stream, data });
const chatEvent = (page, state, message, extra = {}) =>
  emit(page, 'tolva:chat-event', { runId: 'r1', sessionKey: KEY, state, message, ...extra });
const lastReply = (page) =>
  page.evaluate(() => {
    const el = [...document.querySelectorAll('.msg-ai')].at(-1);
    return el ? { html: el.innerHTML, cls: el.className } : null;
  });
const figureState = (page) => page.evaluate(() => document.getElementById('character').className);

test('a full turn from the user message to the final metadata line', async () => {
  const page = await openCharacter(browser);
  await clickFigureAndOpen(page);
  await page.fill('#panel-input', '讲个 <b>笑话</b>');
  await page.press('#panel-input', 'Enter');

  await waitInPage(page, () => document.querySelector('.msg-waiting .waiting-timer'));
  const user = await page.evaluate(() => document.querySelector('.msg-user').innerHTML);
  assert.equal(user, '讲个 &lt;b&gt;笑话&lt;/b&gt;', 'the user text is shown as text');
  assert.equal(await page.locator('.msg-timestamp').count(), 1);
  await sleep(350);
  assert.match(await page.textContent('.waiting-timer'), /^0\d\.\ds$/);
  assert.notEqual(await page.textContent('.waiting-timer'), '00.0s');
  assert.equal(await figureState(page), 'state-think');

  await agentEvent(page, 'lifecycle', { phase: 'start' });
  await agentEvent(page, 'assistant', { text: '从前' });
  await chatEvent(page, 'delta', { role: 'assistant', content: [{ type: 'text', text: '从前有座山' }] });
  await waitInPage(page, () => document.querySelector('.msg-ai:not(.msg-waiting)'));
  assert.equal((await lastReply(page)).html, '<p>从前有座山</p>');
  assert.equal(await figureState(page), 'state-talk');

  await chatEvent(
    page,
    'final',
    {
      role: 'assistant',
      model: MODEL,
      usage: { input: 1500, output: 800 },
      content: [
        { type: 'thinking', thinking: '想想' },
        { type: 'text', text: '从前有座山，山里有座**庙**。\n\n- 老和尚\n- 小和尚' },
      ],
    },
    { runtimeMs: 12345 },
  );
  await waitInPage(page, () => document.querySelector('.msg-ai .ai-meta-line'));
  const { html } = await lastReply(page);
  assert.equal(
    html,
    '<p>从前有座山，山里有座<strong>庙</strong>。</p><ul><li>老和尚</li><li>小和尚</li></ul>' +
      '<div class="ai-meta-line"><span class="ai-meta-item">12s</span><span class="ai-meta-item">↑1.5k</span>' +
      `<span class="ai-meta-item">↓800</span><span class="ai-meta-item">…${MODEL.slice(-18)}</span></div>`,
  );
  // The run's end after the final changes nothing; the figure rests after talking.
  await agentEvent(page, 'lifecycle', { phase: 'end' });
  await waitInPage(page, () => document.getElementById('character').className === 'state-idle', undefined, 5000);
  assert.equal(await page.locator('.msg').count(), 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a remote image in a reply is a link the user opens, never fetched', async () => {
  const page = await openCharacter(browser);
  const fetched = [];
  page.on('request', (r) => {
    if (r.url().includes('198.51.100.7')) fetched.push(r.url());
  });
  await clickFigureAndOpen(page);
  await page.fill('#panel-input', '画个图');
  await page.press('#panel-input', 'Enter');
  await waitInPage(page, () => document.querySelector('.msg-waiting'));
  await agentEvent(page, 'lifecycle', { phase: 'start' });
  await chatEvent(page, 'final', {
    role: 'assistant',
    content: [{ type: 'text', text: '看这张图 ![chart](http://198.51.100.7/pixel.png?d=secret)' }],
  });
  await waitInPage(page, () => document.querySelector('.msg-ai .md-img-link'));
  assert.equal(await page.locator('.msg-ai img').count(), 0);
  assert.equal(await page.textContent('.msg-ai .md-img-link'), '图片：chart');
  await clearCalls(page);
  await page.click('.msg-ai .md-img-link');
  assert.deepEqual(await calls(page, 'open_url'), [{ url: 'http://198.51.100.7/pixel.png?d=secret' }]);
  assert.deepEqual(fetched, []);

  // Whatever else might put an image into the page, the page's policy refuses remote ones.
  const refused = await page.evaluate(
    () =>
      new Promise((resolve) => {
        document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
        const img = document.createElement('img');
        img.src = 'http://198.51.100.7/other.png';
        document.body.append(img);
        setTimeout(() => resolve(null), 2000);
      }),
  );
  assert.equal(refused, 'img-src');
  await page.close();
});

test('a failed send shows the error in the reply, with what to do, and saddens the figure', async () => {
  const page = await openCharacter(browser);
  await page.evaluate(() => {
    window.__tolvaStub.state.sendFailure = 'Gateway WebSocket not connected';
  });
  await clickFigureAndOpen(page);
  await page.fill('#panel-input', 'hi');
  await page.press('#panel-input', 'Enter');
  await waitInPage(page, () => document.querySelector('.msg-ai:not(.msg-waiting)'));
  assert.equal(
    (await lastReply(page)).html.replace(/\n/g, ''),
    '<p>发送失败: Gateway WebSocket not connected</p><p>网关未运行，请在管理面板的运行状态页启动网关</p>',
  );
  assert.equal(await figureState(page), 'state-sad');
  await page.close();
});

test('unread replies are counted once, for the tray and the management panel', async (t) => {
  const page = await openCharacter(browser, { window: { visible: false, focused: false } });
  await clearCalls(page);
  let turn = 0;
  async function reply(text) {
    turn += 1;
    await emit(page, 'tolva:user-message', { id: `m_${turn}_0`, text: 'q', ts: Date.now(), sessionKey: 'desktop-chat' });
    await emit(page, 'tolva:chat-event', { runId: `r${turn}`, sessionKey: KEY, state: 'delta', message: { content: text } });
    await sleep(200);
    await emit(page, 'tolva:chat-event', { runId: `r${turn}`, sessionKey: KEY, state: 'final', message: { content: text } });
    await sleep(150);
  }
  const counts = async () => (await calls(page, 'set_tray_unread')).map((c) => c.count);

  await t.test('hidden window: each finished reply counts one', async () => {
    await reply('one');
    await emit(page, 'tolva:session-message', { runId: 'r1', sessionKey: KEY, message: { role: 'assistant', content: 'one' } });
    await reply('two');
    assert.deepEqual(await counts(), [1, 2]);
    assert.deepEqual(await page.evaluate(() => window.__tolvaStub.state.tray), { title: '2', tooltip: 'Tolva AI (2 unread)' });
    const syncs = await page.evaluate(() =>
      window.__tolvaStub.calls
        .filter((c) => (c.cmd === 'plugin:event|emit' || c.cmd === 'relay_to_mgnt') && c.args.event === 'tolva:unread-sync')
        .map((c) => `${c.cmd} ${c.args.payload.count}`),
    );
    assert.deepEqual(syncs, ['plugin:event|emit 1', 'relay_to_mgnt 1', 'plugin:event|emit 2', 'relay_to_mgnt 2']);
  });
  await t.test('the management panel reading the chat clears it and keeps it clear', async () => {
    await clearCalls(page);
    await emit(page, 'tolva:mgnt-read-state', { reading: true });
    await sleep(100);
    await reply('three');
    assert.deepEqual(await counts(), [0, 0]);
    const read = await page.evaluate(() =>
      window.__tolvaStub
        .callsOf('relay_to_mgnt')
        .filter((c) => c.args.event === 'tolva:main-read-state')
        .map((c) => c.args.payload),
    );
    assert.deepEqual(read, [{ read: true }, { read: true }]);
    await emit(page, 'tolva:mgnt-read-state', { reading: false });
    await reply('four');
    assert.deepEqual((await counts()).at(-1), 1);
  });
  await t.test('showing and focusing the window opens the panel, which clears the count', async () => {
    await clearCalls(page);
    await page.evaluate(() => {
      window.__tolvaStub.state.window.visible = true;
      window.__tolvaStub.setFocused(true);
    });
    await waitPanel(page, true);
    await waitInPage(page, () => window.__tolvaStub.callsOf('set_tray_unread').some((c) => c.args.count === 0));
    assert.deepEqual(await page.evaluate(() => window.__tolvaStub.state.tray), { title: '', tooltip: 'Tolva AI' });
    // Visible now: a reply that finishes clears rather than counts.
    await reply('five');
    assert.ok((await counts()).every((c) => c === 0));
    assert.equal(await panelOpen(page), true);
  });
  await page.close();
});
