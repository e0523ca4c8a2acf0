import { recordPageEvents, settle, stub } from './env.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';

// The store loads the archive as soon as it is imported; hold that load until the test says.
let gatewayChecks = 0;
stub.handle('gateway_ws_status', () => {
  gatewayChecks += 1;
  return gatewayChecks >= 3;
});
let releaseArchive;
const archiveAsked = new Promise((resolve) => {
  stub.handle(
    'load_archived_history',
    (args) =>
      new Promise((answer) => {
        releaseArchive = answer;
        resolve(args);
      }),
  );
});
const events = recordPageEvents(['tolva:newmessage', 'tolva:messageupdated', 'tolva:historyloaded']);
const history = await import('../../../../web/character/modules/history.js');

const T0 = 1736128800000;
const ARCHIVE = [
  { role: 'user', content: 'Read HEARTBEAT.md if it exists', timestamp: T0 },
  { role: 'assistant', content: [{ type: 'text', text: 'HEARTBEAT_OK' }], timestamp: T0 + 1 },
  { role: 'user', content: '[Mon 2025-01-06 10:00 GMT+8] 你好', timestamp: T0 + 2 },
  { role: 'user', content: '[Mon 2025-01-06 10:00 GMT+8] 你好', timestamp: T0 + 2 },
  { role: 'toolResult', content: 'ls output', timestamp: T0 + 3 },
  {
    role: 'assistant',
    timestamp: T0 + 4,
    model: 'vendor/model-x',
    usage: { input: 10, output: 20 },
    content: [
      { type: 'thinking', thinking: 'hmm' },
      { type: 'text', text: '[[reply_to_current]] <final>你好呀</final>' },
    ],
  },
  { role: 'assistant', content: ' NO_REPLY ', timestamp: T0 + 5 },
  {
    role: 'user',
    timestamp: T0 + 6,
    content: 'Sender (untrusted metadata):\n```json\n{"label":"me"}\n```\n\n[Mon 2025-01-06 10:05 GMT+8] 讲个笑话',
  },
  { role: 'user', content: 'System: [2025-01-06 10:06] exec done\n[link](https://e.com) 看看', timestamp: T0 + 7 },
  { role: 'user', content: 'hello\nOpenClaw  Runtime Context (internal): secrets here', timestamp: T0 + 8 },
  { role: 'user', content: 'Summarise. Return your summary as plain text; it will be delivered automatically.', timestamp: T0 + 9 },
  { role: 'assistant', content: '[{"type":"output_text","text":"from json"}]', timestamp: T0 + 10 },
  { role: 'assistant', content: 'done\nAn async command you ran finished\nwith output', timestamp: T0 + 11 },
  { role: 'assistant', content: '<|channel>thought\nsecret plan<channel|>看 [[ audio_as_voice ]]', timestamp: T0 + 12 },
];
const EXPECTED = [
  ['user', '你好'],
  ['ai', '你好呀'],
  ['user', '讲个笑话'],
  ['user', '[link](https://e.com) 看看'],
  ['user', 'hello'],
  ['ai', 'from json'],
  ['ai', 'done'],
  ['ai', '看'],
];

test('archived messages are cleaned and filtered', () => {
  const loaded = history.archivedMessages(ARCHIVE, T0);
  assert.deepEqual(
    loaded.map((m) => [m.role, m.text]),
    EXPECTED,
  );
  const reply = loaded[1];
  assert.match(reply.id, /^h_1736128800004_[0-9a-z]{3}$/);
  assert.equal(reply.ts, T0 + 4);
  assert.deepEqual(reply.meta, {
    phase: 'final',
    streaming: false,
    waiting: false,
    elapsedMs: null,
    inputTokens: 10,
    outputTokens: 20,
    totalTokens: 30,
    tokenEstimated: false,
    model: 'vendor/model-x',
    autoCollapse: true,
  });
  assert.deepEqual(loaded[0].meta, {});
});

test('a repeated entry is dropped even when the one it repeats was dropped', () => {
  const loaded = history.archivedMessages(
    [
      { role: 'user', content: 'Read HEARTBEAT.md', timestamp: 5 },
      { role: 'user', content: 'real text', timestamp: 5 },
      { role: 'user', content: 'no time', timestamp: undefined },
      { role: 'user', content: 'no time either' },
    ],
    777,
  );
  assert.deepEqual(
    loaded.map((m) => [m.text, m.ts]),
    [
      ['no time', 777],
      ['no time either', 777],
    ],
  );
});

test('the archive keeps its last 50 messages', () => {
  const many = Array.from({ length: 60 }, (_, i) => ({ role: 'user', content: `m${i}`, timestamp: i + 1 }));
  const loaded = history.archivedMessages(many);
  assert.equal(loaded.length, 50);
  assert.equal(loaded[0].text, 'm10');
});

test('usage metadata is read from the first source that has it', async (t) => {
  const cases = [
    [
      'message usage, snake case',
      { message: { usage: { input_tokens: 7.9, output_tokens: 3 } } },
      { inputTokens: 7, outputTokens: 3, totalTokens: 10, tokenEstimated: false },
    ],
    [
      'payload usage after an empty message',
      { message: { usage: { input: 0 } }, usage: { promptTokens: 4, completionTokens: 6, total_tokens: 99 } },
      { inputTokens: 4, outputTokens: 6, totalTokens: 99, tokenEstimated: false },
    ],
    ['nothing found', { message: {} }, { inputTokens: null, outputTokens: null, totalTokens: null, tokenEstimated: true }],
  ];
  for (const [name, payload, expected] of cases) {
    await t.test(name, () => {
      const meta = history.extractReplyMeta(payload);
      for (const [key, value] of Object.entries(expected)) assert.equal(meta[key], value, key);
    });
  }
  await t.test('model and run time', () => {
    assert.equal(history.extractReplyMeta({ message: { model: 'gateway-injected' }, model: 'm2' }).model, 'm2');
    assert.equal(history.extractReplyMeta({ message: { runtimeMs: 12.7 }, runtimeMs: 0 }).runtimeMs, 12);
  });
});

test('loading waits for the gateway, keeps messages that arrived meanwhile, then subscribes', async () => {
  const args = await archiveAsked;
  assert.deepEqual(args, { limit: 50 });
  assert.equal(gatewayChecks, 3, 'asked until the gateway was up');
  // A reply in progress while the archive is still on its way.
  history.pushMessage('user', 'live question', {}, { id: 'm_live_1', ts: T0 + 100 });
  history.pushMessage('ai', '00.0s', { waiting: true }, { id: 'm_live_2' });
  releaseArchive({ messages: ARCHIVE, archived: true });
  await settle();
  const texts = history.getMessages().map((m) => m.text);
  assert.deepEqual(texts, [...EXPECTED.map(([, text]) => text), 'live question', '00.0s']);
  assert.equal(history.indexOfMessage('m_live_2'), EXPECTED.length + 1);
  assert.equal(events.filter((e) => e.name === 'tolva:historyloaded').length, 1);
  await settle();
  assert.deepEqual(
    stub.callsOf('gateway_ws_call').map((c) => c.args),
    [{ method: 'sessions.messages.subscribe', params: { key: 'desktop-chat' } }],
  );
});

test('store operations', async (t) => {
  history.clearMessages();
  events.length = 0;
  await t.test('a known id is not added twice', () => {
    const a = history.pushMessage('user', 'x', {}, { id: 'same' });
    const b = history.pushMessage('user', 'y', {}, { id: 'same' });
    assert.equal(a, b);
    assert.equal(history.getMessages().length, 1);
    assert.equal(events.filter((e) => e.name === 'tolva:newmessage').length, 1);
  });
  await t.test('made ids and the 50-message cap', () => {
    for (let i = 0; i < 55; i += 1) history.pushMessage('ai', `r${i}`);
    const list = history.getMessages();
    assert.equal(list.length, 50);
    assert.equal(list[0].text, 'r5');
    assert.match(list[49].id, /^m_\d+_\d+$/);
    const last = events[events.length - 1];
    assert.deepEqual([last.name, last.detail.index, last.detail.message.text], ['tolva:newmessage', 49, 'r54']);
  });
  await t.test('update merges meta, refreshes the time and ignores bad indexes', () => {
    history.updateMessage(0, { meta: { phase: 'waiting', waiting: true } });
    history.updateMessage(0, { text: 'changed', meta: { waiting: false } });
    history.updateMessage(99, { text: 'nowhere' });
    history.updateMessage(-1, { text: 'nowhere' });
    const first = history.getMessages()[0];
    assert.equal(first.text, 'changed');
    assert.deepEqual(first.meta, { phase: 'waiting', waiting: false });
    const updates = events.filter((e) => e.name === 'tolva:messageupdated');
    assert.equal(updates.length, 2);
    assert.equal(updates[1].detail.messageId, first.id);
  });
  await t.test('copies do not reach into the store', () => {
    history.getMessages()[0].meta.phase = 'tampered';
    assert.equal(history.getMessages()[0].meta.phase, 'waiting');
  });
});
