// The chat's state machine: items plus the one run being streamed.
import { newErrorId } from './ids';
import { removeReplyDirectives, similarText, splitChannelThought } from './text';
import type { ChatEvent, ChatItem, ChatState, Segment, Turn, UserItem } from './types';

export const DUPLICATE_WINDOW_MS = 2000;
// The line that closes a reply cut off by the end of the gateway session.
export const INTERRUPTED_TEXT = '已中断';
const GATEWAY_COPIES = 2;

const finalize = (s: Segment): Segment => (s.status === 'streaming' ? { ...s, status: 'final' } : s);

function closeTurn(items: ChatItem[], turn: Turn): ChatItem[] {
  if (!turn.segments.length) return items;
  return [...items, ...turn.segments.map((s) => ({ kind: 'assistant' as const, segment: finalize(s) }))];
}

function latestUsers(items: ChatItem[], n = 3): UserItem[] {
  const out: UserItem[] = [];
  for (let i = items.length - 1; i >= 0 && out.length < n; i -= 1) {
    const it = items[i];
    if (it.kind === 'user') out.push(it);
  }
  return out;
}

// The turn a delta extends, and its open segment (made when there is none).
function deltaTarget(state: ChatState, runId: string, ts: number): { turn: Turn; index: number } {
  let turn: Turn =
    state.currentTurn && state.currentTurn.runId === runId
      ? { ...state.currentTurn, segments: [...state.currentTurn.segments] }
      : { runId, status: 'starting', startedAt: ts, segments: [], draftSegmentId: null };
  let index = turn.segments.findIndex((s) => s.id === turn.draftSegmentId);
  if (index < 0) {
    const seg: Segment = {
      id: `draft_${runId}_${turn.segments.length}`,
      status: 'streaming',
      thinking: '',
      text: '',
      toolCalls: [],
      metadata: { estimated: true },
      ts,
    };
    turn = { ...turn, segments: [...turn.segments, seg], draftSegmentId: seg.id };
    index = turn.segments.length - 1;
  }
  return { turn, index };
}

function visible(text: string): string {
  return splitChannelThought(text).text.trim();
}

function systemLine(text: string, ts: number): ChatItem {
  return { kind: 'system', id: newErrorId(ts), text, ts };
}

export function chatReducer(state: ChatState, event: ChatEvent): ChatState {
  const { items, currentTurn: turn } = state;
  switch (event.type) {
    case 'user.append': {
      const recent = latestUsers(items);
      if (recent.some((u) => u.id === event.item.id)) return state;
      if (event.source === 'session') {
        // The gateway's copies of a message already shown: it sends two of each turn (the
        // text without an id, then with its envelope when the run starts, which can be later
        // than the duplicate window), so the same text close in time, or either copy of the
        // newest such item not yet copied twice, is the same message.
        const { text, ts } = event.item;
        const copies = (u: UserItem) => u.echoed?.session ?? 0;
        const same = recent.filter((u) => u.text === text && u.task?.id === event.item.task?.id);
        const echo =
          same.find((u) => Math.abs(ts - u.ts) < DUPLICATE_WINDOW_MS) ??
          (same[0] && copies(same[0]) < GATEWAY_COPIES ? same[0] : undefined);
        if (echo) {
          return {
            ...state,
            items: items.map((it) => (it === echo ? { ...echo, echoed: { ...echo.echoed, session: copies(echo) + 1 } } : it)),
          };
        }
        return { ...state, items: [...items, { ...event.item, echoed: { ...event.item.echoed, session: 1 } }] };
      }
      return { ...state, items: [...items, event.item] };
    }
    case 'system.append':
      return { ...state, items: [...items, event.item] };
    case 'history.replace':
      return { items: event.items, currentTurn: null };
    case 'history.clear':
      return { items: [], currentTurn: null };
    case 'lifecycle.start': {
      if (turn && turn.runId === event.runId) {
        return {
          items,
          currentTurn: {
            ...turn,
            status: 'starting',
            startedAt: event.ts,
            errorMessage: undefined,
            draftSegmentId: null,
            segments: turn.segments.filter((s) => s.toolCalls.length > 0).map((s) => ({ ...s, status: 'final' })),
          },
        };
      }
      return {
        items: turn ? closeTurn(items, turn) : items,
        currentTurn: { runId: event.runId, status: 'starting', startedAt: event.ts, segments: [], draftSegmentId: null },
      };
    }
    case 'assistant.delta': {
      const { turn: t, index } = deltaTarget(state, event.runId, event.ts);
      const seg = t.segments[index];
      t.segments[index] = { ...seg, text: removeReplyDirectives(seg.text + event.delta), status: 'streaming' };
      return { items, currentTurn: { ...t, status: 'streaming' } };
    }
    case 'thinking.delta': {
      const { turn: t, index } = deltaTarget(state, event.runId, event.ts);
      t.segments[index] = { ...t.segments[index], thinking: event.text, status: 'streaming' };
      return { items, currentTurn: { ...t, status: t.status === 'starting' ? 'streaming' : t.status } };
    }
    case 'tool.start': {
      if (!turn || turn.runId !== event.runId || !turn.segments.length) return state;
      const call = { toolCallId: event.toolCallId, name: event.name, phase: 'start' as const, args: event.args, ts: event.ts };
      let index = turn.segments.findIndex((s) => s.id === turn.draftSegmentId);
      if (index < 0) index = turn.segments.length - 1;
      const segments = turn.segments.map((s, i) => (i === index ? { ...s, toolCalls: [...s.toolCalls, call] } : s));
      return { items, currentTurn: { ...turn, segments, draftSegmentId: null } };
    }
    case 'tool.result': {
      if (!turn || turn.runId !== event.runId) return state;
      for (let i = turn.segments.length - 1; i >= 0; i -= 1) {
        const calls = turn.segments[i].toolCalls;
        const j = calls.findIndex((c) => c.toolCallId === event.toolCallId);
        if (j < 0) continue;
        const toolCalls = calls.map((c, k) => (k === j ? { ...c, phase: 'result' as const, result: event.result } : c));
        const segments = turn.segments.map((s, k) => (k === i ? { ...s, toolCalls } : s));
        return { items, currentTurn: { ...turn, segments } };
      }
      return state;
    }
    case 'session.message':
      return sessionMessage(state, event);
    case 'lifecycle.end': {
      if (!turn || turn.runId !== event.runId) return state;
      const elapsed = Math.max(0, event.ts - turn.startedAt);
      const segments = turn.segments.map((s) => ({ ...s, status: 'final' as const, metadata: { ...s.metadata, elapsedMs: elapsed } }));
      return { items: closeTurn(items, { ...turn, segments }), currentTurn: null };
    }
    case 'lifecycle.error':
    case 'error': {
      const error = event.error.trim();
      if (!turn || (event.runId && event.runId !== turn.runId)) {
        return error ? { ...state, items: [...items, systemLine(error, event.ts)] } : state;
      }
      const streamed = turn.segments
        .map((s) => s.text.trim())
        .filter(Boolean)
        .join('\n\n');
      if (streamed && error) {
        const a = streamed.toLowerCase();
        const b = error.toLowerCase();
        if (a.includes(b) || b.includes(a)) {
          const longer = error.length >= streamed.length ? error : streamed;
          return { items: [...items, systemLine(longer, event.ts)], currentTurn: null };
        }
      }
      const closed: Turn = {
        ...turn,
        status: 'error',
        endedAt: event.ts,
        errorMessage: error,
        draftSegmentId: null,
        segments: turn.segments.map(finalize),
      };
      const after = closeTurn(items, closed);
      return { items: error ? [...after, systemLine(error, event.ts)] : after, currentTurn: null };
    }
    case 'abort': {
      if (!turn || (event.runId && event.runId !== turn.runId)) return state;
      const closed: Turn = { ...turn, status: 'aborted', endedAt: event.ts, draftSegmentId: null, segments: turn.segments.map(finalize) };
      return {
        items: [...closeTurn(items, closed), { kind: 'system', id: `abort_${event.ts}`, text: '已停止', ts: event.ts }],
        currentTurn: null,
      };
    }
    case 'interrupt': {
      // The session that carried the run is gone, and with it every event of the run: what
      // was streamed stays as it stands, and the line says it is not the whole reply.
      const after = turn
        ? closeTurn(items, { ...turn, status: 'aborted', endedAt: event.ts, draftSegmentId: null, segments: turn.segments.map(finalize) })
        : items;
      return { items: [...after, systemLine(INTERRUPTED_TEXT, event.ts)], currentTurn: null };
    }
    default:
      return state;
  }
}

function sessionMessage(state: ChatState, event: Extract<ChatEvent, { type: 'session.message' }>): ChatState {
  const { items, currentTurn: turn } = state;
  const split = splitChannelThought(event.text);
  const vis = split.text.trim();
  const text = vis || event.text;
  if (!turn || (event.runId && event.runId !== turn.runId)) {
    const exists = items.some(
      (it) => it.kind === 'assistant' && (it.segment.id === event.messageId || (vis !== '' && similarText(vis, visible(it.segment.text)))),
    );
    if (exists) return state;
    const segment: Segment = {
      id: event.messageId,
      status: 'final',
      thinking: event.thinking || split.thinking,
      text,
      toolCalls: [],
      metadata: event.metadata,
      ts: event.ts,
    };
    return { ...state, items: [...items, { kind: 'assistant', segment }] };
  }
  if (turn.segments.some((s) => s.id === event.messageId)) return state;
  const probe = vis || event.text;
  const target = turn.segments.findIndex((s) => s.status === 'streaming' && s.text !== '' && similarText(visible(s.text), probe));
  if (target < 0) {
    if (turn.segments.some((s) => s.status === 'final' && s.text !== '' && similarText(visible(s.text), probe))) return state;
    const segment: Segment = {
      id: event.messageId,
      status: 'final',
      thinking: event.thinking || split.thinking,
      text,
      toolCalls: [],
      metadata: { ...event.metadata, elapsedMs: Math.max(0, event.ts - turn.startedAt) },
      ts: event.ts,
    };
    return { items, currentTurn: { ...turn, segments: [...turn.segments, segment] } };
  }
  const old = turn.segments[target];
  const replaced: Segment = {
    ...old,
    id: event.messageId,
    text,
    thinking: event.thinking || split.thinking || old.thinking || splitChannelThought(old.text).thinking,
    metadata: { ...event.metadata, elapsedMs: Math.max(0, event.ts - old.ts) },
    status: 'final',
    ts: event.ts,
  };
  const segments = turn.segments.map((s, i) => (i === target ? replaced : s));
  return {
    items,
    currentTurn: { ...turn, segments, draftSegmentId: turn.draftSegmentId === old.id ? null : turn.draftSegmentId },
  };
}
