// The panel's reading of what the real gateway sent, from the table shared with the
// character window's suite.
import { describe, expect, it } from 'vitest';
import { historyItems, normalizeSessionMessage } from '@mgnt/stores/chat/normalize';
import { readHistoryContent, readLiveContent, splitChannelThought } from '@mgnt/stores/chat/text';
import { ARCHIVE, CASES, recording } from '../../support/gateway-message-cases.mjs';

describe('gateway messages as the panel reads them', () => {
  it.each(CASES.filter((c) => c.panel).map((c) => [c.name, c] as const))('%s', (_name, c) => {
    const content = c.content();
    const reading = { reply: c.role !== 'user' };
    if (c.panel.live) expect(readLiveContent(content, reading)).toEqual(c.panel.live);
    if (c.panel.history !== undefined) expect(readHistoryContent(content, reading)).toBe(c.panel.history);
    if (c.panel.inline) expect(splitChannelThought(readLiveContent(content, reading).text)).toEqual(c.panel.inline);
    if (c.panel.task !== undefined) {
      // Live and after a reload alike.
      const live = normalizeSessionMessage({ sessionKey: 'agent:main:desktop-chat', message: { role: 'user', content, timestamp: 1 } });
      const [stored] = historyItems([{ role: 'user', content, timestamp: 1 }]);
      const want = c.panel.task;
      for (const item of [live?.type === 'user.append' ? live.item : null, stored]) {
        expect(item && item.kind === 'user' ? [item.text, item.task ?? null] : item).toEqual(
          want ? [want.prompt, { id: want.id, name: want.name }] : [readLiveContent(content, reading).text, null],
        );
      }
    }
  });

  it("lists the recorded archive with each reply's thinking beside its text", () => {
    const items = historyItems(recording.history.messages).map((item) =>
      item.kind === 'assistant'
        ? ['assistant', item.segment.text, item.segment.thinking]
        : [item.kind === 'user' && item.task ? `task:${item.task.name}` : item.kind, item.text, ''],
    );
    expect(items).toEqual(ARCHIVE.panel);
  });
});
