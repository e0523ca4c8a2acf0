import { describe, expect, it } from 'vitest';
import { extractApprovalIds, findDecision, mergeDecision } from '@mgnt/stores/chat/approvals';
import { historyItems, isOwnSession, normalizeAgentEvent, normalizeSessionMessage } from '@mgnt/stores/chat/normalize';
import { cleanMessageText, readLiveContent, splitChannelThought } from '@mgnt/stores/chat/text';
import { extractUsage } from '@mgnt/stores/chat/usage';

describe('message cleaning', () => {
  it.each([
    ['hi\nOpenClaw runtime context (internal): secret stuff', 'hi'],
    ['answer\n[tool] An async command finished with output', 'answer'],
    ['System: [2024-01-01] note\nreal text', 'real text'],
    ['Sender (untrusted metadata):\n```json\n{"a":1}\n```\n[Mon 10:00] 你好', '你好'],
    ['[Tue 2024-01-02 10:00 GMT+8] hello', 'hello'],
    ['[[reply_to_current]] hello [[buttons: yes, no]]', 'hello'],
    ['<final>done</final>', 'done'],
    ['reply <final', 'reply'],
    ['[[unknown]] kept', '[[unknown]] kept'],
  ])('%j → %j', (raw, out) => {
    expect(cleanMessageText(raw)).toBe(out);
  });

  it.each([
    ['[{"type":"text","text":"from blocks"}]', { text: 'from blocks', thinking: '' }],
    ['[1, 2, 3]', { text: '[1, 2, 3]', thinking: '' }],
    ['["only", "strings"]', { text: '["only", "strings"]', thinking: '' }],
    ['[not json', { text: '[not json', thinking: '' }],
    [
      [
        { type: 'thinking', thinking: ' hmm ' },
        { type: 'output_text', text: 'a' },
        { type: 'input_text', text: 'b' },
      ],
      { text: 'a\nb', thinking: 'hmm' },
    ],
    [42, { text: '', thinking: '' }],
  ])('reads content %j', (content, out) => {
    expect(readLiveContent(content)).toEqual(out);
  });

  it('splits channel thoughts, closed and open', () => {
    expect(splitChannelThought('<|channel>thought\nplan<channel|>Answer<|channel> thought tail')).toEqual({
      text: 'Answer',
      thinking: 'plan\n\ntail',
    });
    expect(splitChannelThought('plain')).toEqual({ text: 'plain', thinking: '' });
  });
});

describe('approval ids', () => {
  it.each([
    ['run /approve abc12345 now, approval id: `abc12345`', ['abc12345']],
    ['Approval ID：plugin:tool-9 and /approve zzzz9999', ['zzzz9999', 'plugin:tool-9']],
    ['<think>/approve hidden1</think> approvalid: `vis-1234`', ['vis-1234']],
    ['/approve ab', []],
  ])('%j → %j', (text, ids) => {
    expect(extractApprovalIds(text)).toEqual(ids);
  });

  it('answers a shortened id from the full id of the same kind only', () => {
    const map = { 'abcdef12-3456-7890': { decision: 'allow-once' as const, ts: 1 } };
    expect(findDecision(map, 'abcdef12')?.decision).toBe('allow-once');
    expect(findDecision(map, 'plugin:abcdef12')).toBeUndefined();
    const merged = mergeDecision(
      { abcdef12: { decision: 'allow-once', ts: 1 }, 'plugin:abcdef12': { decision: 'deny', ts: 1 } },
      'abcdef12-9',
      { decision: 'deny', ts: 2 },
    );
    expect(Object.fromEntries(Object.entries(merged).map(([k, v]) => [k, v.decision]))).toEqual({
      abcdef12: 'deny',
      'abcdef12-9': 'deny',
      'plugin:abcdef12': 'deny',
    });
    const same = { x1234: { decision: 'deny' as const, ts: 1 } };
    expect(mergeDecision(same, 'x1234', { decision: 'deny', ts: 5 })).toBe(same);
  });
});

describe('events from the native side', () => {
  it.each([
    [
      { runId: 'r', stream: 'lifecycle', data: { phase: 'start' }, ts: 5 },
      { type: 'lifecycle.start', runId: 'r', ts: 5 },
    ],
    [
      { run_id: 'r', stream: 'lifecycle', data: { phase: 'error' }, ts: 5 },
      { type: 'lifecycle.error', runId: 'r', error: 'Lifecycle error', ts: 5 },
    ],
    [
      { runId: 'r', stream: 'assistant', data: { delta: 'x' }, ts: 5 },
      { type: 'assistant.delta', runId: 'r', delta: 'x', ts: 5 },
    ],
    [
      { runId: 'r', stream: 'thinking', data: { text: 'Reasoning:\n step' }, ts: 5 },
      { type: 'thinking.delta', runId: 'r', text: 'step', ts: 5 },
    ],
    [
      { runId: 'r', stream: 'tool', data: { toolCallId: 1, phase: 'result', result: { a: 1 } }, ts: 5 },
      { type: 'tool.result', runId: 'r', toolCallId: '1', result: '{"a":1}', ts: 5 },
    ],
    [
      { runId: 'r', stream: 'error', data: { reason: 'socket hang up' }, ts: 5 },
      { type: 'error', runId: 'r', error: 'LLM request failed: network connection was interrupted.', ts: 5 },
    ],
    [{ runId: 'r', stream: 'assistant', data: { delta: '' } }, null],
    [{ stream: 'assistant', data: { delta: 'x' } }, null],
  ])('agent event %j', (payload, out) => {
    expect(normalizeAgentEvent(payload, 5)).toEqual(out);
  });

  it('keeps to the desktop chat', () => {
    expect(
      [undefined, '', 'desktop-chat', 'agent:main:desktop-chat', 'main', 'agent:main:other'].map((k) => isOwnSession({ sessionKey: k })),
    ).toEqual([true, true, true, true, false, false]);
  });

  it('reads session messages and drops silent replies and internal user texts', () => {
    expect(normalizeSessionMessage({ runId: 'r', message: { role: 'assistant', content: 'NO_REPLY' } })).toBeNull();
    expect(normalizeSessionMessage({ message: { role: 'user', content: 'Read HEARTBEAT.md now' } })).toBeNull();
    expect(
      normalizeSessionMessage(
        {
          messageId: 'm',
          message: {
            role: 'assistant',
            content: [{ type: 'text', text: 'hi' }],
            usage: { input_tokens: 10, output_tokens: 2 },
            model: 'p/m',
          },
        },
        9,
      ),
    ).toMatchObject({
      type: 'session.message',
      messageId: 'm',
      text: 'hi',
      ts: 9,
      metadata: { inputTokens: 10, outputTokens: 2, totalTokens: 12, model: 'p/m' },
    });
  });

  it('extracts usage from the first shape that has it', () => {
    expect(
      extractUsage({
        message: { model: 'gateway-injected', usage: { promptTokens: 3 } },
        usage: { completion_tokens: 4, cache_read_input_tokens: 7 },
        runtimeMs: 1234.6,
      }),
    ).toEqual({ inputTokens: 3, outputTokens: 4, totalTokens: 7, cacheRead: 7, elapsedMs: 1234, estimated: false });
    expect(extractUsage({})).toEqual({ estimated: true });
  });

  it('builds history items: heartbeats out, aborted replies with a stop line, duplicates once', () => {
    const items = historyItems(
      [
        { role: 'user', content: 'Read HEARTBEAT.md please', timestamp: 1 },
        { role: 'assistant', content: 'HEARTBEAT_OK', timestamp: 2 },
        { role: 'user', content: 'q', timestamp: 3 },
        { role: 'user', content: 'q', timestamp: 3 },
        {
          role: 'assistant',
          content: [
            { type: 'thinking', thinking: 'hmm' },
            { type: 'text', text: 'a' },
          ],
          timestamp: 4,
          stopReason: 'aborted',
        },
        { role: 'assistant', content: '', stopReason: 'aborted', timestamp: 5 },
        { role: 'assistant', content: '', errorMessage: '502: Bad Gateway', timestamp: 6 },
        { role: 'assistant', content: ' NO_REPLY ', timestamp: 7 },
        { role: 'tool', content: 'x', timestamp: 8 },
      ],
      100,
    );
    expect(items.map((it) => (it.kind === 'assistant' ? ['A', it.segment.text, it.segment.thinking] : [it.kind, it.text]))).toEqual([
      ['user', 'q'],
      ['A', 'a', 'hmm'],
      ['system', '已停止'],
      ['system', '已停止'],
      ['system', 'HTTP 502: Bad Gateway'],
    ]);
    expect(items[2].kind === 'system' && items[2].id.endsWith('_abort')).toBe(true);
  });
});
