// What the native side pushes, turned into the reducer's events.
import { formatChatError } from './errors';
import { newHistoryId, newSessionMessageId } from './ids';
import { isInternalUserText, isSilentReply, readHistoryContent, readLiveContent, splitChannelThought, splitThinkBlocks } from './text';
import type { ChatEvent, ChatItem } from './types';
import { extractUsage } from './usage';
import { isOwnSession, SESSION_KEY, taskTurnOf } from '../../../../shared/gateway-messages.js';

export { isOwnSession, SESSION_KEY };

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

export function normalizeAgentEvent(payload: unknown, now = Date.now()): ChatEvent | null {
  if (!isObj(payload)) return null;
  const stream = payload.stream;
  const runIdVal = payload.runId ?? payload.run_id;
  const runId = typeof runIdVal === 'string' ? runIdVal : runIdVal != null ? String(runIdVal) : '';
  const ts = typeof payload.ts === 'number' ? payload.ts : now;
  const data = isObj(payload.data) ? payload.data : {};
  if (!runId || !stream) return null;
  switch (stream) {
    case 'lifecycle':
      if (data.phase === 'start') return { type: 'lifecycle.start', runId, ts };
      if (data.phase === 'end') return { type: 'lifecycle.end', runId, ts };
      if (data.phase === 'error') return { type: 'lifecycle.error', runId, error: formatChatError(data.error ?? 'lifecycle error'), ts };
      return null;
    case 'assistant':
      return typeof data.delta === 'string' && data.delta ? { type: 'assistant.delta', runId, delta: data.delta, ts } : null;
    case 'thinking': {
      if (typeof data.text !== 'string') return null;
      const text = data.text.replace(/^Reasoning:\s*/, '').trim();
      return text ? { type: 'thinking.delta', runId, text, ts } : null;
    }
    case 'tool': {
      if (data.toolCallId === undefined || data.toolCallId === null) return null;
      const toolCallId = String(data.toolCallId);
      const name = typeof data.name === 'string' ? data.name : 'tool';
      if (data.phase === 'start') return { type: 'tool.start', runId, toolCallId, name, args: data.args, ts };
      if (data.phase === 'result') {
        const r = data.result;
        const result = typeof r === 'string' ? r : r === undefined || r === null ? '' : JSON.stringify(r);
        return { type: 'tool.result', runId, toolCallId, result, ts };
      }
      return null;
    }
    case 'error':
      return { type: 'error', runId, error: formatChatError(data.reason ?? 'agent stream error'), ts };
    default:
      return null;
  }
}

export function normalizeSessionMessage(payload: unknown, now = Date.now()): ChatEvent | null {
  if (!isObj(payload) || !isObj(payload.message)) return null;
  const message = payload.message;
  const messageId =
    typeof payload.messageId === 'string' ? payload.messageId : typeof message.id === 'string' ? message.id : newSessionMessageId();
  const ts = typeof message.timestamp === 'number' ? message.timestamp : now;
  const { text, thinking } = readLiveContent(message.content, { reply: message.role === 'assistant' });
  if (message.role === 'user') {
    const task = taskTurnOf(message.content);
    if (task) {
      return {
        type: 'user.append',
        item: { kind: 'user', id: messageId, text: task.prompt, ts, task: { id: task.id, name: task.name } },
        source: 'session',
      };
    }
    if (!text || isInternalUserText(text)) return null;
    return { type: 'user.append', item: { kind: 'user', id: messageId, text, ts }, source: 'session' };
  }
  if (message.role === 'assistant') {
    if ((!text && !thinking) || isSilentReply(text)) return null;
    const runIdVal = payload.runId ?? message.runId;
    return {
      type: 'session.message',
      runId: typeof runIdVal === 'string' ? runIdVal : undefined,
      messageId,
      text,
      thinking,
      metadata: extractUsage(payload),
      ts,
    };
  }
  return null;
}

export function normalizeAiError(payload: unknown, now = Date.now()): ChatEvent {
  const error = isObj(payload) && typeof payload.error === 'string' ? payload.error : '生成出错';
  return { type: 'error', error: formatChatError(error), ts: now };
}

// The stored conversation as chat items.
export function historyItems(messages: unknown[], now = Date.now()): ChatItem[] {
  const msgs = messages.filter((m): m is Obj => isObj(m) && (m.role === 'user' || m.role === 'assistant'));
  const kept: Obj[] = [];
  for (let i = 0; i < msgs.length; i += 1) {
    const m = msgs[i];
    const text = readHistoryContent(m.content, { reply: m.role === 'assistant' });
    if (m.role === 'user') {
      if (/^Read HEARTBEAT\.md/i.test(text)) {
        if (msgs[i + 1]?.role === 'assistant') i += 1;
        continue;
      }
      if (isInternalUserText(text)) continue;
    } else if (/^\s*NO_REPLY\s*$/.test(text)) {
      continue;
    }
    kept.push(m);
  }
  const items: ChatItem[] = [];
  let prev: Obj | undefined;
  for (const m of kept) {
    if (prev && prev.role === m.role && prev.timestamp === m.timestamp) {
      prev = m;
      continue;
    }
    prev = m;
    const t = typeof m.timestamp === 'number' ? m.timestamp : now;
    const text = readHistoryContent(m.content, { reply: m.role === 'assistant' });
    if (m.role === 'user') {
      const task = taskTurnOf(m.content);
      if (task) {
        items.push({
          kind: 'user',
          id: newHistoryId(t),
          text: task.prompt,
          ts: t,
          echoed: { native: true, session: 2 },
          task: { id: task.id, name: task.name },
        });
        continue;
      }
      const shown = text || (typeof m.errorMessage === 'string' ? m.errorMessage : '');
      if (!shown.trim()) continue;
      items.push({ kind: 'user', id: newHistoryId(t), text: shown, ts: t, echoed: { native: true, session: 2 } });
      continue;
    }
    const errorMessage = typeof m.errorMessage === 'string' ? m.errorMessage : '';
    if (!text && errorMessage.trim()) {
      items.push({ kind: 'system', id: newHistoryId(t), text: formatChatError(errorMessage), ts: t });
      continue;
    }
    if (!text.trim()) {
      if (m.stopReason === 'aborted') items.push({ kind: 'system', id: newHistoryId(t), text: '已停止', ts: t });
      continue;
    }
    const blocks = splitThinkBlocks(text);
    const split = splitChannelThought(blocks.text);
    const id = newHistoryId(t);
    items.push({
      kind: 'assistant',
      segment: {
        id,
        status: 'final',
        thinking: [blocks.thinking, split.thinking].filter(Boolean).join('\n\n'),
        text: split.text.trim(),
        toolCalls: [],
        metadata: extractUsage(m),
        ts: t,
      },
    });
    if (m.stopReason === 'aborted') items.push({ kind: 'system', id: `${id}_abort`, text: '已停止', ts: t + 1 });
  }
  return items;
}
