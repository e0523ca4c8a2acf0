// The reply flow driven by event sequences as the native side delivers them, on fake timers.
import { recordPageEvents, settle, stub } from './env.mjs';
import { test, mock, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import * as ai from '../../../../web/character/modules/ai.js';
import { clearMessages, getMessages, pushMessage } from '../../../../web/character/modules/history.js';
import { getState, setState } from '../../../../web/character/modules/character.js';
import * as panel from '../../../../web/character/modules/panel.js';

mock.timers.enable({ apis: ['setTimeout', 'setInterval', 'Date'], now: 1_750_000_000_000 });
// As the page's entry does; with no monitor the panel stays closed.
ai.connectPanel(panel);
await settle();

const events = recordPageEvents(['tolva:messageupdated']);
const KEY = 'agent:main:desktop-chat';
let runs = 0;

async function advance(ms, step = 10) {
  for (let t = 0; t < ms; t += step) {
    mock.timers.tick(Math.min(step, ms - t));
    await settle(2);
  }
}

const reply = () =>
  getMessages()
    .filter((m) => m.role === 'ai')
    .at(-1);
const content = (text) => [{ type: 'text', text }];

function userMessage(text = 'hi', sessionKey = 'desktop-chat') {
  runs += 1;
  ai.handleUserMessageEvent({ id: `m_${Date.now()}_${runs}`, text, ts: Date.now(), sessionKey });
  return `run-${runs}`;
}
const chat = (runId, state, message = {}, extra = {}) => ai.handleChatEvent({ runId, sessionKey: KEY, state, message, ...extra });
const agent = (runId, stream, data) => ai.handleAgentEvent({ runId, sessionKey: KEY, stream, data });
const session = (runId, text, role = 'assistant') => ai.handleSessionMessage({ runId, sessionKey: KEY, message: { role, content: text } });

// Runs until nothing is pending and the figure is back at rest.
async function finishAndRest() {
  await advance(3000, 50);
  assert.equal(ai.isConnected(), true);
}

beforeEach(async () => {
  await advance(200000, 1000); // any leftover timers of the previous case run out
  clearMessages();
  events.length = 0;
  ai.setMgntVisible(false);
  setState('idle');
  stub.clearCalls();
});

test('which events belong to the desktop chat', () => {
  const table = [
    [undefined, true],
    ['', true],
    ['desktop-chat', true],
    [KEY, true],
    ['agent:main:other', false],
    ['my-desktop-chat', false],
    ['agent:main:desktop-chat-2', false],
    [42, false],
  ];
  for (const [sessionKey, belongs] of table) assert.equal(ai.belongsToChat({ sessionKey }), belongs, String(sessionKey));
  userMessage('hi', 'agent:main:other');
  assert.equal(getMessages().length, 0, 'a user message of another session is not shown');
});

test('a full turn: waiting counter, one update for two quick deltas, final with metadata, rest', async () => {
  const run = userMessage('你好');
  assert.deepEqual(
    getMessages().map((m) => [m.role, m.text]),
    [
      ['user', '你好'],
      ['ai', '00.0s'],
    ],
  );
  assert.equal(reply().meta.waiting, true);
  assert.equal(getState(), 'think');
  assert.equal(ai.isConnected(), false);
  await advance(3400);
  assert.equal(reply().text, '03.4s');

  events.length = 0;
  chat(run, 'delta', { content: content('Hel') });
  await advance(50);
  chat(run, 'delta', { content: content('Hello') });
  chat(run, 'delta', { content: content('Hel') }); // stale: shorter than the buffer
  await advance(200);
  const streamed = events.filter((e) => e.detail.message.meta.phase === 'streaming');
  assert.deepEqual(
    streamed.map((e) => e.detail.message.text),
    ['Hello'],
  );
  assert.equal(getState(), 'talk');

  chat(
    run,
    'final',
    {
      role: 'assistant',
      content: content('Hello **world**'),
      model: 'vendor/abcdefghijklmnopqrstuvwxyz0123',
      usage: { input: 1500, output: 800 },
    },
    { runtimeMs: 12345 },
  );
  await settle();
  assert.equal(reply().text, 'Hello **world**');
  assert.deepEqual(reply().meta, {
    phase: 'final',
    streaming: false,
    waiting: false,
    elapsedMs: 12345,
    inputTokens: 1500,
    outputTokens: 800,
    totalTokens: 2300,
    tokenEstimated: false,
    model: 'vendor/abcdefghijklmnopqrstuvwxyz0123',
    autoCollapse: true,
  });
  assert.equal(ai.isConnected(), true);
  assert.equal(getState(), 'talk');
  await advance(2000, 50); // 700 + 20 × 15 characters = 1000 ms of talking
  assert.equal(getState(), 'idle');
});

test('a final without text finishes with the delta that was not shown yet', async () => {
  const run = userMessage();
  chat(run, 'delta', { content: 'Hello' });
  await advance(50);
  chat(run, 'final', { content: [] });
  await settle();
  assert.equal(reply().text, 'Hello');
  assert.equal(reply().meta.phase, 'final');
  assert.equal(ai.isConnected(), true);
});

test('after the text was shown an empty final changes nothing; a session message after the run ended finishes it', async () => {
  const run = userMessage();
  agent(run, 'assistant', { text: 'Hello' });
  await advance(200);
  assert.equal(reply().meta.phase, 'streaming');
  chat(run, 'final', { content: '' });
  await settle();
  assert.equal(reply().meta.phase, 'streaming');
  assert.equal(ai.isConnected(), false);
  agent(run, 'lifecycle', { phase: 'end' });
  await advance(1000);
  session(run, 'HEARTBEAT_OK');
  session(run, 'Hello there', 'user');
  await advance(100);
  assert.equal(reply().meta.phase, 'streaming', 'silent and user session messages are ignored');
  session(run, 'Hello there, friend');
  await settle();
  assert.equal(reply().text, 'Hello there, friend');
  assert.equal(reply().meta.phase, 'final');
  await finishAndRest();
});

test('a run that ends before any text takes the next assistant session message', async () => {
  const run = userMessage();
  agent(run, 'lifecycle', { phase: 'start' });
  agent(run, 'lifecycle', { phase: 'end' });
  await advance(2000);
  session(run, ' NO_REPLY ');
  await advance(100);
  assert.equal(reply().meta.waiting, true);
  session(
    run,
    JSON.stringify([
      { type: 'thinking', thinking: 'x' },
      { type: 'text', text: '<final>答案</final>' },
    ]),
  );
  await settle();
  // A list's text items are taken as they are; the final tags go when the reply is drawn.
  assert.equal(reply().text, '<final>答案</final>');
  assert.equal(ai.isConnected(), true);
});

test('streamed text is finished when the run ends and no session message follows', async () => {
  const run = userMessage();
  agent(run, 'assistant', { text: 'Partial answer' });
  await advance(200);
  chat(run, 'final', {});
  agent(run, 'lifecycle', { phase: 'end' });
  await advance(4900);
  assert.equal(ai.isConnected(), false, 'still waiting for a session message');
  await advance(200);
  assert.equal(reply().text, 'Partial answer');
  assert.equal(reply().meta.phase, 'final');
  assert.equal(ai.isConnected(), true);
  await advance(3000, 50);
  assert.equal(getState(), 'idle');
});

test('time-out', async (t) => {
  await t.test('without any text', async () => {
    userMessage();
    await advance(179990, 1000);
    assert.equal(ai.isConnected(), false);
    await advance(20);
    assert.equal(reply().text, '请求超时，请重试');
    assert.equal(getState(), 'sad');
    assert.equal(ai.isConnected(), true);
    await advance(1100, 50);
    assert.equal(getState(), 'idle');
  });
  await t.test('after streaming, the text stays and the figure comes back to rest', async () => {
    await advance(5000, 1000);
    clearMessages();
    const run = userMessage();
    agent(run, 'assistant', { text: 'Long answer so far' });
    await advance(200);
    assert.equal(getState(), 'talk');
    await advance(180000, 1000);
    assert.equal(reply().text, 'Long answer so far');
    assert.equal(reply().meta.phase, 'final');
    const { elapsedMs } = reply().meta;
    assert.ok(elapsedMs >= 180000 && elapsedMs <= 181000, String(elapsedMs));
    await advance(3000, 50);
    assert.equal(getState(), 'idle');
  });
});

test('errors end the reply with their text and a sad figure', async (t) => {
  const cases = [
    ['chat error state', (run) => chat(run, 'error', {}, { errorMessage: 'rate limited' }), 'rate limited'],
    ['message error text', (run) => chat(run, 'final', { errorMessage: 'bad key', content: 'x' }), 'bad key'],
    ['stop reason error', (run) => chat(run, 'final', { stopReason: 'error', content: 'x' }), '生成出错'],
    ['error stream without text', (run) => agent(run, 'error', {}), '生成出错'],
    ['error stream with an object', (run) => agent(run, 'error', { error: { code: 5 } }), '{"code":5}'],
    ['lifecycle error', (run) => agent(run, 'lifecycle', { isError: true, error: 'boom' }), 'boom'],
    [
      'send failure from any session',
      () => ai.handleAiErrorEvent({ id: 'x', error: '发送失败: offline', sessionKey: 'other' }),
      '发送失败: offline',
    ],
  ];
  for (const [name, fire, text] of cases) {
    await t.test(name, async () => {
      await advance(2000, 100);
      const run = userMessage();
      fire(run);
      await settle();
      assert.equal(reply().text, text);
      assert.equal(reply().meta.phase, 'final');
      assert.equal(getState(), 'sad');
      assert.equal(ai.isConnected(), true);
    });
  }
});

test('sending', async () => {
  assert.equal(ai.sendMessage('   '), false);
  assert.equal(ai.sendMessage('  hello  '), true);
  await settle();
  assert.deepEqual(
    stub.callsOf('send_message').map((c) => c.args),
    [{ text: 'hello', sessionKey: 'desktop-chat' }],
  );
  userMessage('hello');
  stub.clearCalls();
  assert.equal(ai.sendMessage('while pending'), false);
  await settle();
  assert.equal(stub.callsOf('send_message').length, 0, 'nothing is sent while a reply is pending');
  ai.onAiError({ error: 'stop' });
});

test('reasoning commands are shown in their long form', () => {
  for (const [typed, shown] of [
    ['/REASON ON', '/reasoning on'],
    [' /reason  Stream ', '/reasoning stream'],
    ['/reason status', '/status'],
    ['/reason maybe', '/reason maybe'],
  ]) {
    userMessage(typed);
    assert.equal(
      getMessages()
        .filter((m) => m.role === 'user')
        .at(-1).text,
      shown,
    );
    ai.onAiError({ error: 'x' });
  }
});

test('the pending reply is found by id after the store rolls over', async () => {
  for (let i = 0; i < 48; i += 1) pushMessage('user', `old ${i}`);
  const run = userMessage();
  const placeholderId = reply().id;
  pushMessage('user', 'newest'); // the store drops its oldest; every index shifts
  chat(run, 'delta', { content: 'the answer' });
  await advance(200);
  const list = getMessages();
  assert.equal(list.find((m) => m.id === placeholderId).text, 'the answer');
  assert.equal(list.at(-1).text, 'newest');
  chat(run, 'final', { content: 'the answer' });
  await settle();
});

test('frames with reasoning and chunks are typed step by step', async (t) => {
  await t.test('reasoning, then the answer', async () => {
    userMessage();
    const seen = [];
    const off = (e) => seen.push(`${e.detail.message.meta.phase}:${e.detail.message.text}`);
    window.addEventListener('tolva:messageupdated', off);
    const done = ai.onAiResponse({ frame: { type: 'response', content: 'Answer', reasoning: '先想。再说！' } });
    await advance(2000);
    await done;
    window.removeEventListener('tolva:messageupdated', off);
    assert.deepEqual(seen, [
      'reasoning:<thinking>\n先想。\n</thinking>',
      'reasoning:<thinking>\n先想。再说！\n</thinking>',
      'final:<thinking>\n先想。再说！\n</thinking>',
      'final:<thinking>\n先想。再说！\n</thinking>\n\n<final>\nAnswer\n</final>',
      'final:<thinking>\n先想。再说！\n</thinking>\n\n<final>\nAnswer\n</final>',
    ]);
    assert.equal(ai.isConnected(), true);
  });
  await t.test('chunks', async () => {
    userMessage();
    const done = ai.onAiResponse({ frame: { type: 'stream', content: 'ignored', chunks: ['Hel', 'lo, world'] } });
    await advance(1000);
    await done;
    assert.equal(reply().text, 'Hello, world');
  });
  await t.test('pieces and pauses', () => {
    assert.deepEqual(ai.typingPieces(['a，b。c', 'x'.repeat(65)]), ['a，', 'b。', 'c', 'x'.repeat(30), 'x'.repeat(30), 'xxxxx']);
    assert.deepEqual(ai.splitSentences('一。二！\nthree?'), ['一。', '二！', '\n', 'three?']);
    assert.deepEqual(ai.splitSentences('  '), []);
  });
  await t.test('a frame of another type and an empty answer', async () => {
    userMessage();
    await ai.onAiResponse({ frame: { type: 'delta', content: 'x' } });
    assert.equal(reply().text, '返回格式不正确');
    userMessage();
    await ai.onAiResponse({ frame: { type: 'response', content: '  ' } });
    assert.equal(reply().text, '这次没有收到有效回复，请再试一次');
    assert.equal(getState(), 'sad');
  });
});

test('the figure keeps still while the management panel is shown', async () => {
  ai.setMgntVisible(true);
  const run = userMessage();
  chat(run, 'delta', { content: 'x' });
  await advance(200);
  chat(run, 'final', { content: 'x' });
  await settle();
  assert.equal(getState(), 'idle');
  assert.equal(reply().text, 'x');
});

test('the end of the gateway session ends the reply it carried', async (t) => {
  const { renderAiMessage } = await import('../../../../web/character/modules/reasoning.js');
  const lost = async () => {
    await stub.emit('tolva:ws-disconnected', null);
    await settle();
  };
  await t.test('after streaming: the text stays, marked once, and the next message is sent', async () => {
    const run = userMessage('讲个故事');
    agent(run, 'assistant', { text: '从前有座山' });
    await advance(200);
    agent(run, 'assistant', { text: '从前有座山，山里' });
    // The second piece has not been shown yet when the session ends: it is part of the reply.
    await lost();
    await lost();
    assert.equal(ai.isConnected(), true);
    assert.equal(reply().text, '从前有座山，山里');
    assert.equal(reply().meta.phase, 'final');
    assert.equal(reply().meta.interrupted, true);
    assert.equal(renderAiMessage(reply()).match(/已中断/g)?.length, 1);
    assert.equal(getState(), 'sad');
    // Nothing of the old run changes the reply afterwards, and the input is free.
    await advance(200000, 1000);
    assert.equal(reply().text, '从前有座山，山里');
    stub.clearCalls();
    assert.equal(ai.sendMessage('然后呢'), true);
    await settle();
    assert.deepEqual(
      stub.callsOf('send_message').map((c) => c.args.text),
      ['然后呢'],
    );
  });
  await t.test('before any text: the waiting line becomes the mark alone, and the next message is answered', async () => {
    clearMessages();
    userMessage('在吗');
    await advance(500);
    await lost();
    assert.equal(ai.isConnected(), true);
    assert.equal(reply().meta.waiting, false);
    assert.equal(reply().text, '');
    assert.match(renderAiMessage(reply()), /已中断/);
    // A send while the gateway is down fails and frees the input again; after the restart
    // the next message is sent and its reply shown.
    stub.clearCalls();
    assert.equal(ai.sendMessage('还在吗'), true);
    userMessage('还在吗');
    ai.handleAiErrorEvent({ id: 'm_x', error: '发送失败: Gateway WebSocket not connected', sessionKey: 'desktop-chat' });
    assert.equal(ai.isConnected(), true);
    assert.match(reply().text, /^发送失败: Gateway WebSocket not connected\n\n网关未运行/);
    assert.equal(ai.sendMessage('你好'), true);
    const run = userMessage('你好');
    chat(run, 'final', { content: '你好呀' });
    await finishAndRest();
    assert.equal(reply().text, '你好呀');
    assert.deepEqual(
      stub.callsOf('send_message').map((c) => c.args.text),
      ['还在吗', '你好'],
    );
  });
  await t.test('nothing pending: nothing changes', async () => {
    clearMessages();
    await lost();
    assert.equal(getMessages().length, 0);
  });
});

test("a scheduled task's run shows live as the task's turn with its reply", async () => {
  const { recording } = await import('../../support/gateway-message-cases.mjs');
  const run = recording.turns.find((x) => x.prompt === 'task');
  // The recorded run as it reached the page, in order.
  for (const e of run.events) {
    if (e.event === 'tolva:agent-event') ai.handleAgentEvent(e.payload);
    else if (e.event === 'tolva:chat-event') ai.handleChatEvent(e.payload);
    else if (e.event === 'tolva:session-message') ai.handleSessionMessage(e.payload);
    await advance(20);
  }
  await finishAndRest();
  const shown = getMessages().map((m) => [m.role, m.text, m.meta.task?.name ?? null]);
  assert.deepEqual(shown, [
    ['user', 'prompt:task 说一句早安', '桌面晨报'],
    ['ai', '早上好！今天也要加油。', null],
  ]);
  // Its own words never include the gateway's prefix or time line.
  assert.doesNotMatch(JSON.stringify(getMessages()), /\[cron:|Current time/);
});
