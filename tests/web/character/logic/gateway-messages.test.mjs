// The character window's reading of what the real gateway sent, from the table shared with
// the panel's suite.
import './env.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ARCHIVE, CASES, recording } from '../../support/gateway-message-cases.mjs';

const { contentText } = await import('../../../../web/character/modules/ai.js');
const { archivedEntryText, archivedMessages } = await import('../../../../web/character/modules/history.js');
const { stripChannelThought } = await import('../../../../web/character/modules/reasoning.js');

for (const c of CASES.filter((x) => x.character)) {
  test(`character: ${c.name}`, () => {
    const content = c.content();
    if (c.character.reply !== undefined) assert.equal(contentText(content), c.character.reply, 'live reply');
    if (c.character.archived !== undefined) assert.equal(archivedEntryText(content), c.character.archived, 'archived');
    if (c.character.inline) assert.deepEqual(stripChannelThought(contentText(content)), c.character.inline, 'inline reasoning');
    if (c.character.task !== undefined) {
      const [entry] = archivedMessages([{ role: 'user', content, timestamp: 1 }]);
      const want = c.character.task;
      assert.deepEqual(
        [entry.role, entry.text, entry.meta.task ?? null],
        want ? ['user', want.prompt, { id: want.id, name: want.name }] : ['user', archivedEntryText(content), null],
        'stored turn',
      );
    }
  });
}

test('character: the recorded archive lists each turn once, without envelope or reasoning', () => {
  const listed = archivedMessages(recording.history.messages).map((m) => [m.meta.task ? `task:${m.meta.task.name}` : m.role, m.text]);
  assert.deepEqual(listed, ARCHIVE.character);
});

// Where the two pages' rules differ, the shared reader takes the rule as an option; each
// pair below is the character window's reading, then the panel's.
const shared = await import('../../../../web/shared/gateway-messages.js');

test('the named options of the shared reader', () => {
  const channel = '<|channel>\nthought body<channel|>text';
  assert.deepEqual(shared.splitChannelThought(channel, { gap: 'spaces' }), { text: channel, thinking: '' });
  assert.deepEqual(shared.splitChannelThought(channel, { gap: 'whitespace' }), { text: 'text', thinking: 'body' });

  const tagged = '[注] 先看这里';
  assert.equal(shared.stripEnvelope(tagged, { leadingTag: 'stamp' }), tagged);
  assert.equal(shared.stripEnvelope(tagged, { leadingTag: 'any' }), '先看这里');
  assert.equal(shared.stripEnvelope('[Wed 2026-12-16 11:03 UTC] hi', { leadingTag: 'stamp' }), 'hi');
  assert.equal(shared.stripEnvelope('[[reply_to_current]] hi', { leadingTag: 'any' }), 'hi');

  const think = '< THINK >plan</ think >answer';
  assert.deepEqual(shared.splitThinkBlocks(think, { tags: 'loose' }), { text: 'answer', thinking: 'plan' });
  assert.deepEqual(shared.splitThinkBlocks(think, { tags: 'exact' }), { text: think, thinking: '' });

  const reasoning = '<think>plan</think>answer <|channel>thought more';
  assert.equal(shared.stripEnvelope(reasoning, { dropReasoning: true, gap: 'spaces' }), 'answer');
  assert.equal(shared.stripEnvelope(reasoning), reasoning);
});

test('one session key and one rule for what belongs to it', () => {
  for (const [key, own] of [
    [undefined, true],
    ['', true],
    ['desktop-chat', true],
    ['agent:main:desktop-chat', true],
    ['agent:main:other', false],
    ['desktop-chat-2', false],
    [7, false],
  ]) {
    assert.equal(shared.isOwnSession({ sessionKey: key }), own, String(key));
  }
});
