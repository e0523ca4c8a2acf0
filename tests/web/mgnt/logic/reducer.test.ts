import { describe, expect, it } from 'vitest';
import { chatReducer } from '@mgnt/stores/chat/reducer';
import type { ChatEvent, ChatItem, ChatState } from '@mgnt/stores/chat/types';

const R = 'run-1';
const run = (events: ChatEvent[], start: ChatState = { items: [], currentTurn: null }) => events.reduce(chatReducer, start);
const user = (id: string, text: string, ts: number): ChatItem => ({ kind: 'user', id, text, ts });
const meta = { estimated: true };
const session = (messageId: string, text: string, ts: number, runId: string | undefined = R): ChatEvent => ({
  type: 'session.message',
  runId,
  messageId,
  text,
  thinking: '',
  metadata: { ...meta },
  ts,
});
const texts = (s: ChatState) =>
  s.items.map((it) => (it.kind === 'assistant' ? `A:${it.segment.text}` : `${it.kind[0].toUpperCase()}:${it.text}`));

describe('chat reducer', () => {
  it('joins deltas of one run into one streaming segment and splits at a tool start', () => {
    const s = run([
      { type: 'lifecycle.start', runId: R, ts: 1000 },
      { type: 'assistant.delta', runId: R, delta: 'Hel', ts: 1010 },
      { type: 'assistant.delta', runId: R, delta: 'lo', ts: 1020 },
    ]);
    expect(s.currentTurn?.segments.map((x) => [x.id, x.text, x.status])).toEqual([[`draft_${R}_0`, 'Hello', 'streaming']]);
    const t = run(
      [
        { type: 'tool.start', runId: R, toolCallId: 't1', name: 'exec', args: { cmd: 'ls' }, ts: 1030 },
        { type: 'assistant.delta', runId: R, delta: 'Done', ts: 1040 },
        { type: 'tool.result', runId: R, toolCallId: 't1', result: 'ok', ts: 1050 },
      ],
      s,
    );
    expect(t.currentTurn?.segments.map((x) => [x.id, x.text])).toEqual([
      [`draft_${R}_0`, 'Hello'],
      [`draft_${R}_1`, 'Done'],
    ]);
    expect(t.currentTurn?.segments[0].toolCalls[0]).toMatchObject({ toolCallId: 't1', phase: 'result', result: 'ok' });
  });

  it('lets a session message with the streamed text replace that segment in place', () => {
    const s = run([
      { type: 'lifecycle.start', runId: R, ts: 1000 },
      { type: 'assistant.delta', runId: R, delta: 'Hello  world', ts: 1100 },
      session('msg-1', 'Hello world!', 1600),
    ]);
    expect(s.currentTurn?.segments).toHaveLength(1);
    expect(s.currentTurn?.segments[0]).toMatchObject({ id: 'msg-1', text: 'Hello world!', status: 'final' });
    expect(s.currentTurn?.segments[0].metadata.elapsedMs).toBe(500);
    expect(s.currentTurn?.draftSegmentId).toBeNull();
  });

  it('closes a turn at lifecycle.end with the run time on every segment', () => {
    const s = run([
      { type: 'lifecycle.start', runId: R, ts: 1000 },
      { type: 'assistant.delta', runId: R, delta: 'a', ts: 1100 },
      { type: 'tool.start', runId: R, toolCallId: 't', name: 'x', ts: 1200 },
      { type: 'assistant.delta', runId: R, delta: 'b', ts: 1300 },
      { type: 'lifecycle.end', runId: R, ts: 4000 },
    ]);
    expect(s.currentTurn).toBeNull();
    expect(s.items.map((it) => it.kind === 'assistant' && [it.segment.text, it.segment.status, it.segment.metadata.elapsedMs])).toEqual([
      ['a', 'final', 3000],
      ['b', 'final', 3000],
    ]);
  });

  it.each([
    ['an error containing the streamed text keeps one system line', 'Hello', 'Error: Hello there', ['S:Error: Hello there']],
    ['streamed text containing the error keeps the longer text', 'The whole reply', 'whole', ['S:The whole reply']],
    ['an unrelated error closes the turn and follows its reply', 'Partial', 'boom', ['A:Partial', 'S:boom']],
  ])('%s', (_name, streamed, error, expected) => {
    const s = run([
      { type: 'lifecycle.start', runId: R, ts: 1 },
      { type: 'assistant.delta', runId: R, delta: streamed, ts: 2 },
      { type: 'error', runId: R, error, ts: 3 },
    ]);
    expect(s.currentTurn).toBeNull();
    expect(texts(s)).toEqual(expected);
  });

  it('adds an error of another run as a line without touching the open turn', () => {
    const s = run([
      { type: 'assistant.delta', runId: R, delta: 'x', ts: 1 },
      { type: 'error', runId: 'other', error: 'late', ts: 2 },
      { type: 'error', runId: 'other', error: '   ', ts: 3 },
    ]);
    expect(texts(s)).toEqual(['S:late']);
    expect(s.currentTurn?.runId).toBe(R);
  });

  it('aborts the open turn with one stop line; an abort of another run does nothing', () => {
    const base = run([{ type: 'assistant.delta', runId: R, delta: 'half', ts: 5 }]);
    expect(run([{ type: 'abort', runId: 'zzz', ts: 6 }], base)).toBe(base);
    const s = run([{ type: 'abort', ts: 7 }], base);
    expect(texts(s)).toEqual(['A:half', 'S:已停止']);
    expect(s.items[1]).toMatchObject({ id: 'abort_7' });
  });

  it('restarts a run on a second lifecycle.start, keeping only segments with tool calls', () => {
    const s = run([
      { type: 'assistant.delta', runId: R, delta: 'first', ts: 1 },
      { type: 'tool.start', runId: R, toolCallId: 't', name: 'x', ts: 2 },
      { type: 'assistant.delta', runId: R, delta: 'second', ts: 3 },
      { type: 'lifecycle.start', runId: R, ts: 10 },
    ]);
    expect(s.currentTurn?.segments.map((x) => [x.text, x.status])).toEqual([['first', 'final']]);
    expect(s.currentTurn?.status).toBe('starting');
  });

  it('drops an open turn of another run when a delta of a new run arrives', () => {
    const s = run([
      { type: 'assistant.delta', runId: 'a', delta: 'old', ts: 1 },
      { type: 'assistant.delta', runId: 'b', delta: 'new', ts: 2 },
    ]);
    expect(s.items).toEqual([]);
    expect(s.currentTurn?.segments.map((x) => x.text)).toEqual(['new']);
  });

  it('adds a session message outside a run once, and not when it repeats a shown reply', () => {
    const s = run([
      session('m1', 'Final answer', 10, undefined),
      session('m1', 'Final answer', 11, undefined),
      session('m2', 'Final answer', 12, undefined),
    ]);
    expect(texts(s)).toEqual(['A:Final answer']);
  });

  it('removes reply directives from streamed text', () => {
    const s = run([{ type: 'assistant.delta', runId: R, delta: '[[reply_to_current]] hi [[buttons: a]]', ts: 1 }]);
    expect(s.currentTurn?.segments[0].text).toBe(' hi ');
  });

  it('takes every gateway copy of a message close in time as that message, a later repeat as a new one', () => {
    const s = run([
      { type: 'user.append', item: user('m_1', 'ok', 1000) as never, source: 'local' },
      { type: 'user.append', item: user('s_1', 'ok', 1005) as never, source: 'session' },
      { type: 'user.append', item: user('s_2', 'ok', 1700) as never, source: 'session' },
      { type: 'user.append', item: user('s_3', 'ok', 1800) as never, source: 'session' },
      { type: 'user.append', item: user('m_1', 'ok', 1900) as never, source: 'local' },
    ]);
    expect(texts(s)).toEqual(['U:ok']);
    // The enveloped copy comes when the run starts, which may be well after the window.
    const late = run(
      [
        { type: 'user.append', item: user('s_4', 'ok', 4000) as never, source: 'session' },
        { type: 'user.append', item: user('m_2', 'ok', 9000) as never, source: 'local' },
        { type: 'user.append', item: user('s_5', 'ok', 9004) as never, source: 'session' },
        { type: 'user.append', item: user('s_6', 'ok', 12500) as never, source: 'session' },
        { type: 'user.append', item: user('s_7', 'ok', 30000) as never, source: 'session' },
      ],
      { items: [user('m_9', 'ok', 3000)], currentTurn: null },
    );
    expect(texts(late)).toEqual(['U:ok', 'U:ok', 'U:ok']);
  });
});
