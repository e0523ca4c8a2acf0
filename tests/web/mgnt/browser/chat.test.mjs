// The chat view in Chromium: a streamed turn with reasoning and usage, approval cards,
// safe rendering of replies, the error hints, and the window over long conversations.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PANEL_ROOT, VIEWPORT, calls, clearCalls, emit, openPanel, route, sleep, startBrowser, waitInPage } from './helpers.mjs';

let browser;
before(async () => {
  browser = await startBrowser(PANEL_ROOT, { viewport: VIEWPORT });
});
after(async () => {
  await browser?.close();
});

const KEY = 'agent:main:desktop-chat';
const agent = (page, runId, stream, data) => emit(page, 'tolva:agent-event', { runId, sessionKey: KEY, stream, data, ts: Date.now() });
// The run of the message last sent, once the send's answer has brought it (it may come after
// the waiting line).
const runIdOf = (page) => waitInPage(page, () => window.__chatStore.getState().currentRunId);

async function openChat(stub = {}) {
  const page = await openPanel(browser, '/', stub);
  await waitInPage(page, () => document.querySelector('[data-chat-empty]') || document.querySelector('[data-item-kind]'));
  return page;
}

// A reply delivered whole, as a finished run.
async function reply(page, runId, text, extra = {}) {
  await agent(page, runId, 'lifecycle', { phase: 'start' });
  await agent(page, runId, 'assistant', { delta: text });
  await emit(page, 'tolva:session-message', {
    sessionKey: KEY,
    runId,
    messageId: `msg-${runId}`,
    message: { role: 'assistant', content: [{ type: 'text', text }], ...extra },
  });
  await agent(page, runId, 'lifecycle', { phase: 'end' });
}

test('a streamed turn: waiting, reasoning, the reply as Markdown and its usage line', async () => {
  const page = await openChat({ sessions: { sessions: [{ key: 'desktop-chat', contextTokens: 2000 }] } });
  assert.equal(await page.textContent('main header'), '与托托对话');
  assert.equal(await page.getAttribute('[data-chat-input]', 'placeholder'), '发消息 (Enter 发送，Shift+Enter 换行)');
  await page.fill('[data-chat-input]', '讲个 <b>笑话</b>');
  await page.press('[data-chat-input]', 'Enter');
  await waitInPage(page, () => document.querySelector('[data-waiting-label]'));
  assert.equal(await page.textContent('[data-user-text]'), '讲个 <b>笑话</b>');
  assert.deepEqual(await calls(page, 'send_message'), [{ text: '讲个 <b>笑话</b>', sessionKey: 'desktop-chat' }]);
  assert.equal(await page.getAttribute('[data-chat-input]', 'placeholder'), '输入消息将自动排队发送…');
  assert.equal(await page.inputValue('[data-chat-input]'), '');
  // The native side's echo of the message is not shown twice.
  await waitInPage(page, () => window.__tolvaStub.handledCount('tolva:user-message') === 1);
  assert.equal(await page.locator('[data-item-kind="user"]').count(), 1);
  assert.match(await page.textContent('[data-waiting-label]'), /^0\.\ds$/);

  const runId = await runIdOf(page);
  await agent(page, runId, 'lifecycle', { phase: 'start' });
  await agent(page, runId, 'thinking', { text: 'Reasoning:\n先想一个好笑的' });
  await waitInPage(page, () => document.querySelector('[data-thinking]')?.textContent.includes('思考中…'));
  await agent(page, runId, 'assistant', { delta: '从前有座' });
  await agent(page, runId, 'assistant', { delta: '**山**' });
  await waitInPage(page, () => document.querySelector('[data-segment-status="streaming"] [data-reply-body] strong'));
  assert.equal(await page.locator('[data-segment-status="streaming"] [data-cursor]').count(), 1);
  assert.match(await page.textContent('[data-thinking]'), /思考过程/);

  // Typing while it streams queues the message.
  await page.fill('[data-chat-input]', '再来一个');
  await page.press('[data-chat-input]', 'Enter');
  await waitInPage(page, () => document.querySelector('[data-queued]'));

  await emit(page, 'tolva:session-message', {
    sessionKey: KEY,
    runId,
    messageId: 'msg-1',
    message: {
      role: 'assistant',
      content: [
        { type: 'thinking', thinking: '先想一个好笑的' },
        { type: 'text', text: '从前有座**山**。\n\n- 老和尚\n- 小和尚' },
      ],
      usage: { input: 1500, output: 800, cacheRead: 1200 },
      model: 'vendor/model-x',
    },
  });
  await agent(page, runId, 'lifecycle', { phase: 'end' });
  await waitInPage(page, () => document.querySelector('[data-segment-id="msg-1"] [data-usage]'));
  const bubble = await page.evaluate(() => {
    const b = document.querySelector('[data-segment-id="msg-1"]');
    return {
      body: b.querySelector('[data-reply-body]').innerHTML,
      usage: [...b.querySelectorAll('[data-usage] span')].map((s) => s.textContent),
      thinkingOpen: Boolean(b.querySelector('[data-thinking-text]')),
    };
  });
  assert.equal(bubble.body, '<p>从前有座<strong>山</strong>。</p>\n<ul>\n<li>老和尚</li>\n<li>小和尚</li>\n</ul>\n');
  assert.equal(bubble.usage[0].endsWith('s'), true);
  assert.deepEqual(bubble.usage.slice(1), ['↑1.5k', '↓800', 'R1.2k', '75% ctx', 'model-x']);
  assert.equal(bubble.thinkingOpen, false, 'the reasoning closes when the reply is final');
  // 60 ms later the queued message goes out.
  await waitInPage(page, () => window.__tolvaStub.callsOf('send_message').length === 2);
  assert.equal((await calls(page, 'send_message'))[1].text, '再来一个');
  assert.equal(await page.locator('[data-queued]').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('approval cards: allowed once with the request label, denied, and a failure', async () => {
  const page = await openChat();
  await emit(page, 'tolva:approval-requested', {
    kind: 'exec',
    payload: { id: 'abc12345-6789', request: { command: 'rm -rf build', cwd: '/work' } },
  });
  await reply(page, 'r1', '需要批准：/approve abc12345 或者 approval id: `abc12345`');
  await waitInPage(page, () => document.querySelector('[data-approval-card="abc12345"]'));
  assert.equal(await page.locator('[data-approval-card]').count(), 1, 'one card for an id named twice');
  const card = page.locator('[data-approval-card="abc12345"]');
  assert.equal(await card.locator('[data-approval-label]').textContent(), 'rm -rf build');
  assert.match(await card.textContent(), /需要批准.*cwd: \/work.*允许一次永久允许拒绝/);
  await clearCalls(page);
  await card.getByText('允许一次').click();
  await waitInPage(page, () => document.querySelector('[data-approval-card="abc12345"] [data-approval-outcome]'));
  assert.equal(await card.locator('[data-approval-outcome]').textContent(), '✓ 已允许一次');
  assert.deepEqual(await calls(page, 'gateway_ws_call'), [
    { method: 'exec.approval.resolve', params: { id: 'abc12345', decision: 'allow-once' } },
  ]);
  const saved = await calls(page, 'approvals_decisions_save');
  assert.deepEqual(Object.keys(saved[0].records), ['abc12345']);

  await reply(page, 'r2', '插件请求 /approve plugin:tool-77 请确认');
  await waitInPage(page, () => document.querySelector('[data-approval-card="plugin:tool-77"]'));
  await page.locator('[data-approval-card="plugin:tool-77"]').getByText('拒绝').click();
  await waitInPage(page, () => document.querySelector('[data-approval-card="plugin:tool-77"] [data-approval-outcome]'));
  assert.equal(await page.textContent('[data-approval-card="plugin:tool-77"] [data-approval-outcome]'), '✗ 已拒绝');
  assert.equal((await calls(page, 'gateway_ws_call')).at(-1).method, 'plugin.approval.resolve');

  // A decision from elsewhere arrives as the gateway's resolved event; a failed one asks again.
  await reply(page, 'r3', '还有 /approve zzzz9999 和 /approve yyyy8888');
  await waitInPage(page, () => document.querySelector('[data-approval-card="yyyy8888"]'));
  await emit(page, 'tolva:approval-resolved', { kind: 'exec', payload: { id: 'zzzz9999', decision: 'allow-always' } });
  await waitInPage(
    page,
    () => document.querySelector('[data-approval-card="zzzz9999"] [data-approval-outcome]')?.textContent === '✓ 已永久允许',
  );
  await page.evaluate(() =>
    window.__tolvaStub.handle('gateway_ws_call', () => {
      throw 'request timeout (300s)';
    }),
  );
  await page.locator('[data-approval-card="yyyy8888"]').getByText('拒绝').click();
  await waitInPage(page, () =>
    [...document.querySelectorAll('[data-item-kind="system"]')].some((e) => e.textContent.startsWith('审批失败：request timeout (300s)')),
  );
  assert.equal(await page.locator('[data-approval-card="yyyy8888"] button:not([disabled])').count(), 3);
  await page.close();
});

test('replies render safely and links open only through the system browser', async () => {
  const page = await openChat();
  const fetched = [];
  page.on('request', (r) => {
    if (r.url().includes('198.51.100.7')) fetched.push(r.url());
  });
  await reply(
    page,
    'r1',
    [
      'raw <img src=x onerror="window.__pwned=1"> html',
      '[bad](javascript:alert(1)) [mail](mailto:a@b.c) [<b>web</b>](https://example.com/x)',
      '![pic](file:///etc/passwd) ![chart](http://198.51.100.7/c.png?d=secret)',
      '```js" onmouseover="x\nconst a = 1 < 2;\n```',
      '```\n{"k": 1,\n "v": 2}\n```',
    ].join('\n\n'),
  );
  await waitInPage(page, () => document.querySelector('[data-segment-id="msg-r1"] [data-reply-body]'));
  const body = await page.evaluate(() => document.querySelector('[data-segment-id="msg-r1"] [data-reply-body]'));
  void body;
  const facts = await page.evaluate(() => {
    const b = document.querySelector('[data-segment-id="msg-r1"] [data-reply-body]');
    return {
      pwned: window.__pwned ?? null,
      imgs: [...b.querySelectorAll('img')].map((i) => i.getAttribute('src')),
      links: [...b.querySelectorAll('a')].map((a) => [a.textContent, a.getAttribute('href')]),
      text: b.textContent,
      codeClass: b.querySelector('pre code')?.className,
      summary: b.querySelector('details summary')?.textContent,
    };
  });
  assert.equal(facts.pwned, null);
  assert.deepEqual(facts.imgs, [null]);
  assert.deepEqual(facts.links, [
    ['bad', null],
    ['mail', 'mailto:a@b.c'],
    ['<b>web</b>', 'https://example.com/x'],
    ['图片：chart', 'http://198.51.100.7/c.png?d=secret'],
  ]);
  assert.match(facts.text, /raw <img src=x onerror="window.__pwned=1"> html/);
  assert.equal(facts.codeClass, 'language-js"');
  assert.equal(facts.summary, 'JSON · 2 行');
  await clearCalls(page);
  await page.click('[data-segment-id="msg-r1"] a[href^="https"]');
  await page.click('[data-segment-id="msg-r1"] a[href^="mailto"]');
  await page.click('[data-segment-id="msg-r1"] a.md-remote-image');
  await sleep(200);
  assert.deepEqual(await calls(page, 'open_url'), [{ url: 'https://example.com/x' }, { url: 'http://198.51.100.7/c.png?d=secret' }]);
  assert.deepEqual(fetched, []);
  assert.equal(await route(page), '#/');
  await page.close();
});

test('the error hint restarts the gateway, locking the sidebar until it is up', async () => {
  const page = await openChat();
  await page.evaluate(() =>
    window.__tolvaStub.handle(
      'restart_gateway',
      () =>
        new Promise((resolve) => {
          window.__finishRestart = resolve;
        }),
    ),
  );
  await waitInPage(page, () => document.querySelector('button[data-level="3"]'));
  await reply(page, 'r1', 'Error: gateway token mismatch');
  await waitInPage(page, () => document.querySelector('[data-hint]'));
  assert.match(await page.textContent('[data-hint]'), /网关认证异常，尝试重启网关重新连接/);
  await page.click('[data-hint] button');
  await waitInPage(page, () => document.querySelector('[data-nav-item="技能管理"]').getAttribute('aria-disabled') === 'true');
  await page.click('[data-nav-item="技能管理"]', { force: true });
  assert.equal(await route(page), '#/');
  await page.click('[data-nav-item="亮色模式"]');
  await waitInPage(page, () => !document.documentElement.classList.contains('dark'));
  await page.evaluate(() => {
    window.__tolvaStub.emit('tolva:gateway-started', null);
    window.__finishRestart(null);
  });
  await waitInPage(page, () => !document.querySelector('[data-nav-item="技能管理"]').getAttribute('aria-disabled'));
  await page.click('[data-nav-item="技能管理"]');
  assert.equal(await route(page), '#/skills');
  await page.close();
});

test('a long conversation shows its last 20 items and the rest as the user scrolls up', async () => {
  const now = Date.now();
  const messages = [];
  for (let i = 0; i < 25; i += 1)
    messages.push({
      role: i % 2 ? 'assistant' : 'user',
      content: `消息 ${i}\n${'行\n'.repeat(i === 3 ? 20 : 1)}`,
      timestamp: now - (25 - i) * 60000,
    });
  const page = await openChat({ archive: { messages } });
  await waitInPage(page, () => document.querySelectorAll('[data-item-kind]').length === 20);
  assert.equal(await page.locator('[data-window-marker]').count(), 1);
  await page.evaluate(() => {
    document.querySelector('[data-chat-list]').scrollTop = 0;
  });
  await waitInPage(page, () => document.querySelectorAll('[data-item-kind]').length === 25);
  assert.equal(await page.locator('[data-window-marker]').count(), 0);
  // The long assistant message that is not the latest starts collapsed.
  assert.equal(await page.locator('[data-collapsed]').count(), 1);
  // ArrowUp in the empty field brings back the newest sent message; ArrowDown clears it.
  await page.focus('[data-chat-input]');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.inputValue('[data-chat-input]'), '消息 24\n行');
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.inputValue('[data-chat-input]'), '');
  await page.fill('[data-chat-input]', '/reset');
  await page.press('[data-chat-input]', 'Enter');
  await waitInPage(page, () => document.querySelectorAll('[data-item-kind]').length === 1);
  assert.equal(await page.textContent('[data-item-kind="system"]'), '会话已重置');
  await page.close();
});

test('coming back to a long chat shows its newest item at the bottom, older ones still windowed', async () => {
  const now = Date.now();
  const messages = [];
  for (let i = 0; i < 45; i += 1)
    messages.push({ role: i % 2 ? 'assistant' : 'user', content: `第 ${i} 条\n${'内容\n'.repeat(3)}`, timestamp: now - (45 - i) * 60000 });
  const page = await openChat({ archive: { messages } });
  const atEnd = () =>
    page.evaluate(() => {
      const list = document.querySelector('[data-chat-list]');
      const items = document.querySelectorAll('[data-item-kind]');
      return {
        distance: Math.round(list.scrollHeight - list.scrollTop - list.clientHeight),
        shown: items.length,
        last: items[items.length - 1]?.textContent.includes('第 44 条') ?? false,
        jump: !!document.querySelector('button[aria-label="滚动到底部"]'),
      };
    });
  await waitInPage(page, () => document.querySelectorAll('[data-item-kind]').length === 20);
  await sleep(500);
  assert.deepEqual(await atEnd(), { distance: 0, shown: 20, last: true, jump: false });
  for (let round = 0; round < 2; round += 1) {
    await page.evaluate(() => {
      window.location.hash = '#/status';
    });
    await waitInPage(page, () => !document.querySelector('[data-chat-view]'));
    await page.evaluate(() => {
      window.location.hash = '#/';
    });
    await waitInPage(page, () => document.querySelectorAll('[data-item-kind]').length >= 20);
    await sleep(600);
    assert.deepEqual(await atEnd(), { distance: 0, shown: 20, last: true, jump: false }, `return ${round + 1}`);
  }
  await page.close();
});

test('a session that ends while a reply streams: the reply stays, marked once, and the queue waits for the next session', async () => {
  const page = await openChat();
  await page.fill('[data-chat-input]', '讲个故事');
  await page.press('[data-chat-input]', 'Enter');
  await waitInPage(page, () => document.querySelector('[data-waiting-label]'));
  const runId = await runIdOf(page);
  await agent(page, runId, 'lifecycle', { phase: 'start' });
  await agent(page, runId, 'assistant', { delta: '从前有座山' });
  await waitInPage(page, () => document.querySelector('[data-cursor]'));
  await page.fill('[data-chat-input]', '然后呢');
  await page.press('[data-chat-input]', 'Enter');
  await waitInPage(page, () => document.querySelector('[data-queued]'));

  // A restart: the session ends, twice over while the gateway is away, and comes back.
  await emit(page, 'tolva:ws-disconnected', null);
  await emit(page, 'tolva:ws-disconnected', null);
  await waitInPage(page, () => !document.querySelector('[data-cursor]') && document.querySelector('[data-item-kind="system"]'));
  const texts = () =>
    page.$$eval('[data-item-kind]', (els) =>
      els.map((e) => `${e.dataset.itemKind}:${(e.querySelector('[data-reply-body]') ?? e).textContent.trim()}`),
    );
  // The queued message is still shown as waiting after the closed turn.
  assert.deepEqual(await texts(), ['user:讲个故事', 'assistant:从前有座山', 'system:已中断', 'user:然后呢']);
  assert.equal(await page.getAttribute('[data-chat-input]', 'placeholder'), '发消息 (Enter 发送，Shift+Enter 换行)');
  // Both ends are in, and the queue's next send, a timer of 60 ms set when the turn closed,
  // has had its turn: a timer set later with the same delay runs after it.
  await waitInPage(page, () => window.__tolvaStub.handledCount('tolva:ws-disconnected') === 2);
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 60)));
  assert.deepEqual(
    (await calls(page, 'send_message')).map((c) => c.text),
    ['讲个故事'],
    'nothing is sent without a session',
  );
  assert.equal(await page.locator('[data-queued]').count(), 1);

  await emit(page, 'tolva:ws-connected', null);
  await waitInPage(page, () => !document.querySelector('[data-queued]'));
  assert.deepEqual(
    (await calls(page, 'send_message')).map((c) => c.text),
    ['讲个故事', '然后呢'],
  );
  await waitInPage(page, () => document.querySelector('[data-waiting-label]'));
  const next = await runIdOf(page);
  await reply(page, next, '山里有座庙');
  await waitInPage(page, () =>
    [...document.querySelectorAll('[data-item-kind="assistant"]')].some((e) => e.textContent.includes('山里有座庙')),
  );
  const after = await texts();
  assert.deepEqual(after.slice(0, 4), ['user:讲个故事', 'assistant:从前有座山', 'system:已中断', 'user:然后呢']);
  assert.equal(after.filter((t) => t === 'system:已中断').length, 1);
  await page.close();
});

test('a message sent with the gateway stopped fails once, with a Chinese line and the way to start it', async () => {
  const page = await openChat();
  await page.evaluate(() => {
    window.__tolvaStub.state.sendFailure = 'Gateway WebSocket not connected';
  });
  await page.fill('[data-chat-input]', '你好');
  await page.press('[data-chat-input]', 'Enter');
  await waitInPage(page, () => document.querySelector('[data-system-hint]'));
  // The native side's event and the command's failure are one failure.
  await waitInPage(
    page,
    () => window.__tolvaStub.handledCount('tolva:ai-error') === 1 && window.__tolvaStub.settledCount('send_message') === 1,
  );
  const lines = await page.$$eval('[data-item-kind="system"]', (els) => els.map((e) => e.textContent));
  assert.deepEqual(lines, ['发送失败: Gateway WebSocket not connected网关未运行，请在运行状态页启动网关前往运行状态']);
  assert.equal(await page.locator('[data-waiting]').count(), 0);
  await page.locator('[data-system-hint]').getByText('前往运行状态').click();
  await waitInPage(page, () => window.location.hash === '#/status');
  await page.close();
});

test('approval cards keep their buttons until the gateway proves it no longer holds them', async () => {
  const old = Date.now() - 60000;
  const page = await openChat({
    // After a restart of this program, with the gateway left running: the stored reply
    // names two requests, of which the gateway still holds one.
    archive: {
      messages: [
        { role: 'user', content: '清理一下', timestamp: old },
        { role: 'assistant', content: '需要批准：/approve abc12345 和 /approve dead0000', timestamp: old + 1000 },
      ],
    },
    // As the gateway of today: it cannot list what it holds, and tells another connection
    // that waits on a request it holds that the request is gone.
    approvals: { exec: [{ id: 'abc12345-6789', request: { command: 'rm -rf build', cwd: '/work' } }], plugin: [] },
  });
  const card = (id) => page.locator(`[data-approval-card="${id}"]`);
  // The hello of the gateway that has run since before the reply.
  await emit(page, 'tolva:hello-ok', { snapshot: { uptimeMs: 3600000 } });
  await waitInPage(page, () => window.__chatStore.getState().gatewayStartedAt !== null);
  await waitInPage(page, () => window.__tolvaStub.calls.some((c) => c.args?.method === 'plugin.approval.list'));
  await waitInPage(page, () => document.querySelectorAll('[data-approval-card] button').length === 6);
  assert.equal(await card('dead0000').getAttribute('data-decided'), null);

  // A request shown while this gateway runs, pressed after the gateway forgot it (it
  // restarted and this session has not heard the new hello): the answer settles the card, once.
  await emit(page, 'tolva:approval-requested', { kind: 'exec', payload: { id: 'feed4444', request: { command: 'ls' } } });
  await reply(page, 'r1', '再来一个 /approve feed4444');
  await waitInPage(page, () => document.querySelector('[data-approval-card="feed4444"] button'));
  await card('feed4444').getByText('允许一次').click();
  await waitInPage(page, () => document.querySelector('[data-approval-card="feed4444"][data-decided="expired"]'));
  assert.equal(await card('feed4444').locator('button').count(), 0);
  const failures = await page.$$eval('[data-item-kind="system"]', (els) => els.map((e) => e.textContent));
  assert.deepEqual(failures, ['审批失败：unknown or expired approval id这条审批已过期：网关已不再保留这个请求，无需再处理']);
  assert.equal(await card('abc12345').locator('button').count(), 3);

  // The gateway restarts: its hello says it started after every card was shown.
  await emit(page, 'tolva:ws-disconnected', null);
  await emit(page, 'tolva:hello-ok', { snapshot: { uptimeMs: 800 } });
  await emit(page, 'tolva:ws-connected', null);
  await waitInPage(page, () => document.querySelectorAll('[data-approval-card][data-decided="expired"]').length === 3);
  assert.equal(await page.locator('[data-approval-card] button').count(), 0);
  assert.deepEqual(page.errors, ['[chat] resolveApproval failed: unknown or expired approval id']);
  await page.close();
});

// The other window's message, as the native side announces it, cut by the end of the session
// before anything of its run came: it ends marked here as it does there.
test('a message of the character window is marked interrupted when the session ends before its reply', async () => {
  const page = await openChat();
  await emit(page, 'tolva:user-message', { id: 'c1', text: '讲个故事', sessionKey: 'desktop-chat', ts: Date.now() });
  await waitInPage(page, () => document.querySelector('[data-item-kind="user"]'));
  await emit(page, 'tolva:ws-disconnected', null);
  await waitInPage(page, () => document.querySelector('[data-item-kind="system"]'));
  const texts = () => page.$$eval('[data-item-kind]', (els) => els.map((e) => `${e.dataset.itemKind}:${e.textContent.trim()}`));
  assert.deepEqual(await texts(), ['user:讲个故事', 'system:已中断']);
  await page.close();
});

test('a message the gateway took is interrupted with the session before its reply began, and the next one is answered', async () => {
  const page = await openChat();
  await page.fill('[data-chat-input]', '在吗');
  await page.press('[data-chat-input]', 'Enter');
  await waitInPage(page, () => document.querySelector('[data-waiting-label]'));
  await runIdOf(page);
  await emit(page, 'tolva:ws-disconnected', null);
  await waitInPage(page, () => !document.querySelector('[data-waiting]') && document.querySelector('[data-item-kind="system"]'));
  const texts = () =>
    page.$$eval('[data-item-kind]', (els) =>
      els.map((e) => `${e.dataset.itemKind}:${(e.querySelector('[data-reply-body]') ?? e).textContent.trim()}`),
    );
  assert.deepEqual(await texts(), ['user:在吗', 'system:已中断']);
  await emit(page, 'tolva:ws-connected', null);
  await page.fill('[data-chat-input]', '还在吗');
  await page.press('[data-chat-input]', 'Enter');
  await waitInPage(page, () => document.querySelector('[data-waiting-label]'));
  await reply(page, await runIdOf(page), '在的');
  await waitInPage(page, () => !window.__chatStore.getState().isStreaming);
  assert.deepEqual(await texts(), ['user:在吗', 'system:已中断', 'user:还在吗', 'assistant:在的']);
  assert.deepEqual(
    (await calls(page, 'send_message')).map((c) => c.text),
    ['在吗', '还在吗'],
  );
  await page.close();
});
