// The character window's reading of what the real gateway sent, from the table shared with
// the panel's suite.
import './env.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ARCHIVE, CASES, recording } from '../../support/gateway-message-cases.mjs';

const { contentText } = await import('../../../../web/character/modules/ai.js');
const { archivedEntryText, archivedMessages } = await import('../../../../web/character/modules/history.js');

for (const c of CASES.filter((x) => x.character)) {
  test(`character: ${c.name}`, () => {
    const content = c.content();
    if (c.character.reply !== undefined) assert.equal(contentText(content), c.character.reply, 'live reply');
    if (c.character.archived !== undefined) assert.equal(archivedEntryText(content), c.character.archived, 'archived');
  });
}

test('character: the recorded archive lists each turn once, without envelope or reasoning', () => {
  const listed = archivedMessages(recording.history.messages).map((m) => [m.role, m.text]);
  assert.deepEqual(listed, ARCHIVE.character);
});
