// The panel's conversation with the agent in the desktop chat: items, the run being
// streamed, sending with its queue, waiting label and time-out, slash commands, history and
// approvals.
import { create } from 'zustand';
import { errorText, hasShell, invoke, NOT_READY } from '../api/tolva';
import { trackEvent } from '../api/maker';
import { isExpiredApprovalError } from '../../../shared/error-hints.js';
import { DECISION_WORD, DECISIONS, mergeDecision, pendingRequests, type Decision, type Decisions } from './chat/approvals';
import { formatChatError } from './chat/errors';
import { newMessageId } from './chat/ids';
import { historyItems, isOwnSession, normalizeAgentEvent, normalizeAiError, normalizeSessionMessage, SESSION_KEY } from './chat/normalize';
import { chatReducer, DUPLICATE_WINDOW_MS, INTERRUPTED_TEXT } from './chat/reducer';
import { similarText } from './chat/text';
import type { ChatEvent, ChatItem, SystemItem, Turn, UserItem } from './chat/types';

export const ITEM_CAP = 500;
export const REPLY_TIMEOUT_MS = 180000;
export const ERROR_HOLD_MS = 3000;
export const LABEL_TICK_MS = 250;
export const QUEUE_DELAY_MS = 60;

export interface QueuedMessage {
  id: string;
  text: string;
  createdAt: number;
}
export interface ApprovalContext {
  kind: 'exec' | 'plugin';
  label: string;
  detail?: string;
}
// The requests the gateway listed as waiting, per kind (a kind whose list could not be read
// is absent), and when the listing was asked for: a card older than that whose id is not
// listed is one the gateway no longer holds.
export interface PendingApprovals {
  at: number;
  exec?: string[];
  plugin?: string[];
}

export const HELP_TEXT = [
  '可用命令：',
  '/think [off|minimal|low|medium|high] — 设置推理级别',
  '/approve <id> [allow-once|allow-always|deny] — 批准 / 拒绝 exec 命令',
  '/stop — 停止当前生成',
  '/reset — 重置当前会话',
  '/new — 新建会话（同 /reset）',
  '/help — 显示此帮助信息',
  '',
  '未识别的 /命令 会直接发送给 AI。',
].join('\n');

interface ChatStoreState {
  items: ChatItem[];
  currentTurn: Turn | null;
  chatQueue: QueuedMessage[];
  resolvedSessionKey: string;
  contextTokens: number | null;
  isStreaming: boolean;
  waitingLabel: string;
  currentRunId: string | null;
  resolvedApprovals: Decisions;
  approvalContextById: Record<string, ApprovalContext>;
  // Approvals the gateway said it no longer knows (id → when): their cards are settled.
  expiredApprovals: Record<string, number>;
  pendingApprovals: PendingApprovals | null;
  // When the gateway of the current session started, as its hello tells: a request asked
  // before then was held by an earlier gateway, which took it along when it ended.
  gatewayStartedAt: number | null;

  loadHistory(sessionKey?: string): Promise<void>;
  sendMessage(text: string, sessionKey?: string): Promise<void>;
  abortChat(): Promise<void>;
  ingestAgentEvent(payload: unknown): void;
  ingestSessionMessage(payload: unknown): void;
  ingestAiError(payload: unknown): void;
  ingestUserMessage(payload: unknown): void;
  clearMessages(): void;
  clearQueue(): void;
  removeQueueItem(id: string): void;
  resolveApproval(id: string, decision: Decision): Promise<void>;
  loadResolvedApprovals(): Promise<void>;
  onApprovalResolved(event: unknown): void;
  onApprovalRequested(event: unknown): void;
  listPendingApprovals(): Promise<void>;
  onSessionLost(): void;
  onSessionUp(): void;
  onHello(payload: unknown): void;
}

// What the user typed in this panel and the lines that answered it (its errors) are kept
// over a reload unless the stored conversation holds the message: a message that never
// reached the gateway is in no history, and a reload must not make it vanish.
// The gateway stamps a stored message when its turn starts, which can be long after the send
// (behind a slow turn, on a busy machine): a message the gateway took is its stored copy
// whenever that was stamped, oldest first. One whose answer never came is matched only
// close to its send.
const STORED_WITHIN_MS = 10000;
export function withSessionItems(history: ChatItem[], current: ChatItem[]): ChatItem[] {
  const used = new Set<ChatItem>();
  const stored = (u: UserItem) =>
    history.find(
      (h) =>
        !used.has(h) &&
        h.kind === 'user' &&
        h.text === u.text &&
        h.ts >= u.ts - DUPLICATE_WINDOW_MS &&
        (u.accepted || h.ts <= u.ts + STORED_WITHIN_MS),
    );
  const kept: ChatItem[] = [];
  for (let i = 0; i < current.length; i += 1) {
    const it = current[i];
    if (it.kind !== 'user' || !it.id.startsWith('m_')) continue;
    const match = stored(it);
    if (match) {
      used.add(match);
      continue;
    }
    kept.push(it);
    for (let j = i + 1; j < current.length && current[j].kind === 'system'; j += 1) kept.push(current[j]);
  }
  // A reply cut off by the end of the session is in no history when the gateway died under
  // it: what came of it and the line that says so stay too, unless the history holds it.
  for (let i = 0; i < current.length; i += 1) {
    const line = current[i];
    if (line.kind !== 'system' || line.text !== INTERRUPTED_TEXT) continue;
    let mark: SystemItem = line;
    const cut: ChatItem[] = [];
    for (let j = i - 1; j >= 0 && current[j].kind === 'assistant'; j -= 1) cut.unshift(current[j]);
    const inHistory = (a: ChatItem) =>
      a.kind === 'assistant' && history.some((h) => h.kind === 'assistant' && similarText(h.segment.text, a.segment.text));
    if (cut.length && cut.every(inHistory)) continue;
    // Cut before its reply began: the message the other window sent stays with its line
    // when the gateway died before storing it (a stored copy of its text from its send on
    // is that message, however late its turn was stamped).
    const asked = current[i - 1];
    if (!cut.length && asked?.kind === 'user' && !asked.id.startsWith('m_')) {
      const match = history.find(
        (h): h is UserItem => !used.has(h) && h.kind === 'user' && h.text === asked.text && h.ts >= asked.ts - DUPLICATE_WINDOW_MS,
      );
      if (!match) {
        if (!kept.includes(asked)) cut.push(asked);
      } else {
        used.add(match);
        // The line follows the stored copy, wherever the gateway stamped it.
        if (match.ts >= line.ts) mark = { ...line, ts: match.ts + 1 };
      }
    }
    for (const it of [...cut, mark]) if (!kept.includes(it)) kept.push(it);
  }
  if (!kept.length) return history;
  const at = (it: ChatItem) => (it.kind === 'assistant' ? it.segment.ts : it.ts);
  // A stable merge by time: at equal times the stored items come first.
  const merged = [...history, ...kept].map((it, k) => ({ it, k }));
  merged.sort((a, b) => at(a.it) - at(b.it) || a.k - b.k);
  return merged.map((m) => m.it);
}

// The gateway forgets a subscription with the connection it was made on: the history load
// makes one, and every new session makes it again, so that what the chat receives does not
// depend on whether the gateway was up when the chat was opened or has restarted since.
export function subscribeSession(key = SESSION_KEY): Promise<void> {
  if (!hasShell()) return Promise.resolve();
  return invoke('gateway_ws_call', { method: 'sessions.messages.subscribe', params: { key } }).then(
    () => {},
    (e) => console.warn('[chat] sessions.messages.subscribe failed:', e),
  );
}

export function elapsedLabel(ms: number): string {
  const s = ms / 1000;
  return s < 10 ? `${s.toFixed(1)}s` : `${Math.floor(s)}s`;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

export const useChatStore = create<ChatStoreState>()((set, get) => {
  // One timer of each kind.
  let labelTimer: ReturnType<typeof setInterval> | null = null;
  let replyTimer: ReturnType<typeof setTimeout> | null = null;
  let holdTimer: ReturnType<typeof setTimeout> | null = null;
  let held: ChatEvent | null = null;
  let sending = false;
  // A message the other window sent, announced here, whose reply has not begun: the chat
  // takes no part in that send, but a session that ends under it cuts it all the same.
  let othersWaiting = false;
  // Between the end of a gateway session and the next one the queue waits: a message sent
  // then would only fail.
  let sessionDown = false;

  const stopLabel = () => {
    if (labelTimer) clearInterval(labelTimer);
    labelTimer = null;
  };
  const stopReplyTimer = () => {
    if (replyTimer) clearTimeout(replyTimer);
    replyTimer = null;
  };
  const stopWaiting = () => {
    stopLabel();
    stopReplyTimer();
  };
  const startLabel = () => {
    stopLabel();
    const started = Date.now();
    set({ waitingLabel: '0.0s' });
    labelTimer = setInterval(() => set({ waitingLabel: elapsedLabel(Date.now() - started) }), LABEL_TICK_MS);
  };
  // The time-out counts from the last sign of life: a long run that keeps streaming is not
  // cut off, a run that falls silent is.
  const armReplyTimer = () => {
    stopReplyTimer();
    replyTimer = setTimeout(() => {
      replyTimer = null;
      stopLabel();
      dispatch({ type: 'error', runId: get().currentTurn?.runId, error: '请求超时，请重试', ts: Date.now() });
      set({ isStreaming: false });
    }, REPLY_TIMEOUT_MS);
  };

  const systemItem = (text: string): SystemItem => ({ kind: 'system', id: newMessageId(), text, ts: Date.now() });

  // A failed send is told twice, by the native side's error event and by the command's own
  // failure, in either order: the line already shown for it since the last user message, or
  // null. The longer text (the event's, which names the send) is the one kept.
  const sendFailureLine = (error: string): SystemItem | null => {
    const e = error.trim();
    if (!e) return null;
    const items = get().items;
    for (let i = items.length - 1; i >= 0; i -= 1) {
      const it = items[i];
      if (it.kind === 'user') break;
      if (it.kind === 'system' && (it.text.includes(e) || e.includes(it.text))) return it;
    }
    return null;
  };
  const showSendFailure = (error: string) => {
    const shown = sendFailureLine(error);
    if (!shown) {
      dispatch({ type: 'error', error, ts: Date.now() });
      return;
    }
    if (error.trim().length > shown.text.length) {
      set({ items: get().items.map((it) => (it === shown ? { ...shown, text: error.trim() } : it)) });
    }
    if (!get().currentTurn) set({ isStreaming: false, waitingLabel: '' });
  };

  function apply(event: ChatEvent): void {
    const before = get();
    const hadTurn = before.currentTurn !== null;
    const next = chatReducer({ items: before.items, currentTurn: before.currentTurn }, event);
    const items = next.items.length > ITEM_CAP ? next.items.slice(-ITEM_CAP) : next.items;
    const turn = next.currentTurn;
    const closed = hadTurn && !turn;
    if (closed) stopWaiting();
    else if (replyTimer && turn && event.type !== 'user.append' && event.type !== 'system.append') armReplyTimer();
    let isStreaming = before.isStreaming;
    if (turn) isStreaming = true;
    else if (closed || ['abort', 'interrupt', 'error', 'history.clear', 'history.replace'].includes(event.type)) isStreaming = false;
    set({
      items,
      currentTurn: turn,
      isStreaming,
      currentRunId: turn ? turn.runId : null,
      waitingLabel: isStreaming ? get().waitingLabel : '',
    });
    if (turn || !['user.append', 'system.append', 'history.replace'].includes(event.type)) othersWaiting = false;
    if (!turn && get().chatQueue.length) setTimeout(() => void sendNext(), QUEUE_DELAY_MS);
  }

  function releaseHeld(): void {
    if (holdTimer) clearTimeout(holdTimer);
    holdTimer = null;
    const e = held;
    held = null;
    if (e) apply(e);
  }

  function dispatch(event: ChatEvent): void {
    if ((event.type === 'error' || event.type === 'lifecycle.error') && event.runId) {
      if (holdTimer) clearTimeout(holdTimer);
      held = event;
      holdTimer = setTimeout(releaseHeld, ERROR_HOLD_MS);
      return;
    }
    if (held && event.type === 'lifecycle.start') {
      if (holdTimer) clearTimeout(holdTimer);
      holdTimer = null;
      const e = held;
      held = null;
      if ((e as { runId?: string }).runId !== event.runId) apply(e);
    } else if (held && ['user.append', 'system.append', 'history.replace', 'history.clear', 'abort'].includes(event.type)) {
      releaseHeld();
    }
    apply(event);
  }

  // `itemId` names the user item the message is shown as.
  async function send(text: string, sessionKey: string, itemId: string): Promise<void> {
    if (!hasShell()) throw NOT_READY;
    startLabel();
    armReplyTimer();
    set({ isStreaming: true });
    sending = true;
    try {
      const runId = await invoke('send_message', { text, sessionKey });
      set({ items: get().items.map((it) => (it.kind === 'user' && it.id === itemId ? { ...it, accepted: true } : it)) });
      if (typeof runId === 'string' && runId && get().currentRunId === null) set({ currentRunId: runId });
      trackEvent('chat.send', { sessionKey });
    } catch (error) {
      stopWaiting();
      const text = formatChatError(errorText(error));
      const runId = get().currentTurn?.runId;
      if (runId) dispatch({ type: 'error', runId, error: text, ts: Date.now() });
      else showSendFailure(text);
      set({ isStreaming: false });
    } finally {
      sending = false;
    }
  }

  async function sendNext(): Promise<void> {
    const { isStreaming, chatQueue } = get();
    if (sessionDown || isStreaming || sending || !chatQueue.length) return;
    const [first, ...rest] = chatQueue;
    set({ chatQueue: rest });
    dispatch({ type: 'user.append', item: { kind: 'user', id: first.id, text: first.text, ts: Date.now() }, source: 'local' });
    await send(first.text, SESSION_KEY, first.id).catch(() => {});
  }

  // The gateway no longer holds the request (it restarted, or the request timed out): asking
  // again can only fail the same way, so its card settles.
  function noteExpired(id: string, error: unknown): void {
    if (!isExpiredApprovalError(errorText(error)) || get().expiredApprovals[id]) return;
    set({ expiredApprovals: { ...get().expiredApprovals, [id]: Date.now() } });
  }

  function saveDecisions(records: Decisions): void {
    invoke('approvals_decisions_save', { records }).catch((e) => console.warn('[chat] approvals_decisions_save failed:', e));
  }

  async function slashApprove(args: string[], decision: Decision): Promise<void> {
    const id = args[0];
    if (!id) {
      dispatch({ type: 'system.append', item: systemItem('用法：/approve <id> [allow-once|allow-always|deny]') });
      return;
    }
    if (!hasShell()) {
      dispatch({ type: 'system.append', item: systemItem(NOT_READY) });
      return;
    }
    const method = id.startsWith('plugin:') ? 'plugin.approval.resolve' : 'exec.approval.resolve';
    try {
      await invoke('gateway_ws_call', { method, params: { id, decision } });
      dispatch({ type: 'system.append', item: systemItem(`✓ 已${DECISION_WORD[decision]} approval ${id}`) });
    } catch (error) {
      noteExpired(id, error);
      dispatch({ type: 'system.append', item: systemItem(`审批失败：${errorText(error)}`) });
    }
  }

  function resetLocal(): void {
    stopWaiting();
    dispatch({ type: 'history.clear' });
    set({ chatQueue: [], isStreaming: false, currentRunId: null, waitingLabel: '' });
  }

  return {
    items: [],
    currentTurn: null,
    chatQueue: [],
    resolvedSessionKey: SESSION_KEY,
    contextTokens: null,
    isStreaming: false,
    waitingLabel: '',
    currentRunId: null,
    resolvedApprovals: {},
    approvalContextById: {},
    expiredApprovals: {},
    pendingApprovals: null,
    gatewayStartedAt: null,

    async sendMessage(raw, sessionKey) {
      const text = raw.trim();
      if (!text) return;
      const key = sessionKey ?? SESSION_KEY;
      if (text.startsWith('/')) {
        const space = text.indexOf(' ');
        const command = (space < 0 ? text.slice(1) : text.slice(1, space)).toLowerCase();
        const rest = space < 0 ? '' : text.slice(space + 1).trim();
        const words = rest ? rest.split(/\s+/) : [];
        switch (command) {
          case 'help':
            dispatch({ type: 'system.append', item: systemItem(HELP_TEXT) });
            return;
          case 'stop':
            await get().abortChat();
            dispatch({ type: 'system.append', item: systemItem('已停止') });
            return;
          case 'reset':
          case 'new':
            if (hasShell()) await invoke('reset_session', { sessionKey: key }).catch(() => {});
            resetLocal();
            dispatch({ type: 'system.append', item: systemItem('会话已重置') });
            return;
          case 'approve': {
            const w = (words[1] ?? '').toLowerCase();
            const decision: Decision = w === 'allow-always' || w === 'always' ? 'allow-always' : w === 'deny' ? 'deny' : 'allow-once';
            await slashApprove(words, decision);
            return;
          }
          case 'deny':
            await slashApprove(words, 'deny');
            return;
          default:
            break;
        }
      }
      if (get().isStreaming) {
        set({ chatQueue: [...get().chatQueue, { id: newMessageId(), text, createdAt: Date.now() }] });
        return;
      }
      const id = newMessageId();
      dispatch({ type: 'user.append', item: { kind: 'user', id, text, ts: Date.now() }, source: 'local' });
      await send(text, key, id);
    },

    async abortChat() {
      stopWaiting();
      const runId = get().currentRunId;
      if (runId && hasShell()) await invoke('abort_chat', { sessionKey: SESSION_KEY, runId }).catch(() => {});
      dispatch({ type: 'abort', runId: runId ?? undefined, ts: Date.now() });
    },

    async loadHistory(sessionKey) {
      if (get().isStreaming || !hasShell()) return;
      for (let i = 0; i < 15; i += 1) {
        const up = await invoke('gateway_ws_status').catch(() => false);
        if (up === true) break;
        if (i < 14) await new Promise((r) => setTimeout(r, 200));
      }
      const key = sessionKey ?? SESSION_KEY;
      try {
        const result = await invoke('load_archived_history', { limit: ITEM_CAP });
        const messages = isObj(result) && Array.isArray(result.messages) ? result.messages : [];
        // A reply that began while the history was read keeps the items it has.
        if (get().isStreaming) return;
        dispatch({ type: 'history.replace', items: withSessionItems(historyItems(messages), get().items).slice(-ITEM_CAP) });
        // The cards of the stored replies are known now: whether the gateway still holds them.
        void get().listPendingApprovals();
      } catch {
        return;
      }
      try {
        const sessions = await invoke('list_sessions');
        const list = Array.isArray(sessions) ? sessions : isObj(sessions) && Array.isArray(sessions.sessions) ? sessions.sessions : [];
        const session = list.find((s: unknown) => isObj(s) && (s.key === key || s.sessionKey === key)) as Obj | undefined;
        const defaults = isObj(sessions) && isObj(sessions.defaults) ? sessions.defaults : undefined;
        const tokens = session?.contextTokens ?? defaults?.contextTokens;
        if (typeof tokens === 'number' && tokens > 0) set({ contextTokens: tokens });
      } catch {
        // The usage line simply goes without the context share.
      }
      await subscribeSession(key);
    },

    ingestAgentEvent(payload) {
      if (!isOwnSession(payload)) return;
      const e = normalizeAgentEvent(payload);
      if (e) dispatch(e);
    },
    ingestSessionMessage(payload) {
      if (!isOwnSession(payload)) return;
      const e = normalizeSessionMessage(payload);
      if (e) dispatch(e);
    },
    ingestAiError(payload) {
      if (!isOwnSession(payload)) return;
      const event = normalizeAiError(payload);
      othersWaiting = false;
      if (event.type === 'error' && !get().currentTurn) showSendFailure(event.error);
      else dispatch(event);
    },
    // A message sent from either window, as the native side announces it. The panel's own
    // messages come back this way and are recognised by their text, once each.
    ingestUserMessage(payload) {
      if (!isOwnSession(payload) || !isObj(payload)) return;
      const text = payload.text == null ? '' : String(payload.text).trim();
      if (!text) return;
      const items = get().items;
      let seen = 0;
      for (let i = items.length - 1; i >= 0 && seen < 3; i -= 1) {
        const it = items[i];
        if (it.kind !== 'user' || it.task) continue;
        seen += 1;
        if (it.text === text && !it.echoed?.native) {
          const marked: UserItem = { ...it, echoed: { ...it.echoed, native: true } };
          set({ items: items.map((x, k) => (k === i ? marked : x)) });
          return;
        }
      }
      const id = payload.id != null ? String(payload.id) : `u_${Date.now()}`;
      const ts = typeof payload.ts === 'number' ? payload.ts : Date.now();
      set({ items: [...items, { kind: 'user', id, text, ts, echoed: { native: true } }] });
      if (!sessionDown) othersWaiting = true;
    },

    // A run does not outlive the session it was started on (a restart aborts it on the
    // gateway's side, and its remaining events are never sent): the reply being waited for
    // ends here, once, and the queue waits for the next session.
    onSessionLost() {
      sessionDown = true;
      const cut = othersWaiting;
      othersWaiting = false;
      if (!get().isStreaming && !get().currentTurn && !cut) return;
      stopWaiting();
      if (held) releaseHeld();
      dispatch({ type: 'interrupt', ts: Date.now() });
    },
    onSessionUp() {
      sessionDown = false;
      if (get().chatQueue.length) setTimeout(() => void sendNext(), QUEUE_DELAY_MS);
      // A new session may be a new gateway, which knows none of the old one's requests.
      void get().listPendingApprovals();
    },
    onHello(payload) {
      const snapshot = isObj(payload) && isObj(payload.snapshot) ? payload.snapshot : {};
      const uptime = snapshot.uptimeMs;
      set({ gatewayStartedAt: typeof uptime === 'number' && Number.isFinite(uptime) && uptime >= 0 ? Date.now() - uptime : null });
    },

    clearMessages() {
      resetLocal();
    },
    clearQueue: () => set({ chatQueue: [] }),
    removeQueueItem: (id) => set({ chatQueue: get().chatQueue.filter((q) => q.id !== id) }),

    async resolveApproval(id, decision) {
      if (!hasShell()) return;
      const method = id.startsWith('plugin:') ? 'plugin.approval.resolve' : 'exec.approval.resolve';
      try {
        await invoke('gateway_ws_call', { method, params: { id, decision } });
      } catch (error) {
        console.error('[chat] resolveApproval failed:', error);
        noteExpired(id, error);
        dispatch({ type: 'system.append', item: systemItem(`审批失败：${errorText(error)}`) });
        return;
      }
      const records = mergeDecision(get().resolvedApprovals, id, { decision, ts: Date.now() });
      set({ resolvedApprovals: records });
      saveDecisions(records);
    },

    async loadResolvedApprovals() {
      if (!hasShell()) return;
      try {
        const result = await invoke('approvals_decisions_load');
        if (isObj(result)) set({ resolvedApprovals: result as Decisions });
      } catch (error) {
        console.warn('[chat] loadResolvedApprovals failed:', error);
      }
      await get().listPendingApprovals();
    },

    async listPendingApprovals() {
      if (!hasShell()) return;
      const at = Date.now();
      const kinds = ['exec', 'plugin'] as const;
      const answers = await Promise.all(
        kinds.map((kind) => invoke('gateway_ws_call', { method: `${kind}.approval.list`, params: {} }).then(pendingRequests, () => null)),
      );
      // Neither list read (no session, or a gateway without the methods): nothing is known.
      if (answers.every((a) => a === null)) return;
      const listed: PendingApprovals = { at };
      answers.forEach((entries, i) => {
        if (!entries) return;
        listed[kinds[i]] = entries.map((e) => e.id);
        // What a request asks is known again after a restart of this program.
        for (const e of entries) get().onApprovalRequested({ kind: kinds[i], payload: e });
      });
      set({ pendingApprovals: listed });
    },

    onApprovalResolved(event) {
      const payload = isObj(event) && isObj(event.payload) ? event.payload : {};
      const id = payload.id;
      const decision = payload.decision as Decision;
      // A request that timed out on the gateway can no longer be decided: no record, but its
      // card settles.
      if (typeof id === 'string' && id && payload.decision === 'expired' && !get().expiredApprovals[id]) {
        set({ expiredApprovals: { ...get().expiredApprovals, [id]: Date.now() } });
        return;
      }
      if (typeof id !== 'string' || !id || !DECISIONS.includes(decision)) return;
      const ts = typeof payload.ts === 'number' ? payload.ts : Date.now();
      const before = get().resolvedApprovals;
      const records = mergeDecision(before, id, { decision, ts });
      if (records === before) return;
      set({ resolvedApprovals: records });
      saveDecisions(records);
    },

    onApprovalRequested(event) {
      if (!isObj(event)) return;
      const kind = event.kind === 'plugin' ? 'plugin' : 'exec';
      const payload = isObj(event.payload) ? event.payload : {};
      if (typeof payload.id !== 'string') return;
      const request = isObj(payload.request) ? payload.request : {};
      const str = (v: unknown) => (typeof v === 'string' ? v : '');
      let label: string;
      let detail: string | undefined;
      if (kind === 'exec') {
        label = str(request.command);
        if (str(request.cwd)) detail = `cwd: ${str(request.cwd)}`;
      } else {
        label = str(request.title) || '插件批准';
        if (str(request.description)) detail = str(request.description);
      }
      if (!label) return;
      set({ approvalContextById: { ...get().approvalContextById, [payload.id]: { kind, label, detail } } });
    },
  };
});

if (typeof window !== 'undefined') window.__chatStore = useChatStore;
