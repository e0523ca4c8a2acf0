// The reply flow: the native side's chat events become one reply in the message store, and the
// figure reacts to it. main.js only routes the page-API events to the handlers at the bottom.
import { setState } from './character.js';
import { extractReplyMeta, getMessages, indexOfMessage, pushMessage, updateMessage } from './history.js';
import { stripChannelThought } from './reasoning.js';
import {
  isOwnSession,
  isSilentReply,
  readContent,
  SESSION_KEY,
  stripThinkBlocks,
  taskTurnOf,
  unwrapFinalBlocks,
  blockTexts,
} from '../../shared/gateway-messages.js';
import { errorHint } from '../../shared/error-hints.js';
import { WS_DISCONNECTED } from '../../shared/events.gen.js';

export { SESSION_KEY };
export const DELTA_FLUSH_MS = 150;
export const LIFECYCLE_END_WAIT_MS = 5000;
export const WAITING_ANIM_MS = 100;
export const STREAMING_TIMEOUT_MS = 180000;
export const STREAM_DELAY_MIN_MS = 110;
export const STREAM_DELAY_MAX_MS = 260;
export const STREAM_CHUNK_MAX_LEN = 30;
export const TALK_TO_IDLE_MIN_MS = 900;
export const TALK_TO_IDLE_MAX_MS = 2600;
const REASONING_PAUSE_MS = 220;
const DRAG_GRACE_MS = 1000;

const TEXT_TIMEOUT = '请求超时，请重试';
const TEXT_EMPTY_REPLY = '这次没有收到有效回复，请再试一次';
const TEXT_BAD_FRAME = '返回格式不正确';
const TEXT_RUN_ERROR = '生成出错';

// ---- Reply state ----

let pendingId = null; // the user message whose reply is awaited
let pendingReplyId = null; // that reply's placeholder, by id: indexes shift as the store rolls
let waitStart = 0;
let waitingTimer = null;
let timeoutTimer = null;
let idleTimer = null;
let mgntVisible = false;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const clamp = (v, lo, hi) => Math.min(Math.max(v, lo), hi);

if (typeof window !== 'undefined' && window.tolva) {
  window.tolva.invoke('is_mgnt_visible').then(
    (v) => {
      mgntVisible = v === true;
    },
    () => {},
  );
}

export function setMgntVisible(value) {
  mgntVisible = Boolean(value);
}

export function isConnected() {
  return pendingId === null;
}

export function secondsText(ms) {
  return `${(Math.max(ms, 0) / 1000).toFixed(1).padStart(4, '0')}s`;
}

function react(state, text) {
  if (!mgntVisible) setState(state, text);
}

// The chat panel sits above this module (it sends its messages here), so the page's entry
// hands its calls in at start-up instead of this module importing it back. A call before
// that is a wiring fault of the page and throws.
const PANEL_CALLS = ['isPanelOpen', 'openPanel'];
let panel = null;

export function connectPanel(calls) {
  const missing = PANEL_CALLS.filter((name) => typeof calls?.[name] !== 'function');
  if (missing.length) throw new TypeError(`ai.js: the chat panel handed in lacks ${missing.join(', ')}`);
  panel = { isPanelOpen: calls.isPanelOpen, openPanel: calls.openPanel };
}

function chatPanel() {
  if (panel === null) throw new Error('ai.js: the chat panel was never handed in (connectPanel at start-up)');
  return panel;
}

function showPanel() {
  const p = chatPanel();
  if (p.isPanelOpen()) return;
  Promise.resolve(p.openPanel()).catch((error) => console.error('ai.js: the chat panel did not open:', error));
}

function openPanelForReply() {
  if (mgntVisible || window.__tolvaDragging) return;
  const ended = window.__tolvaLastDragEnd;
  if (typeof ended === 'number' && Date.now() - ended < DRAG_GRACE_MS) return;
  showPanel();
}

function stopWaiting() {
  if (waitingTimer !== null) clearInterval(waitingTimer);
  waitingTimer = null;
}

function stopTimeout() {
  if (timeoutTimer !== null) clearTimeout(timeoutTimer);
  timeoutTimer = null;
}

function clearIdleTimer() {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
}

function endPending(replyId) {
  if (replyId === undefined || replyId === pendingReplyId) {
    pendingId = null;
    pendingReplyId = null;
  }
}

// The reply a step applies to: the pending one, else (after a reload, say) the last reply
// still waiting for its text.
function findReply() {
  if (pendingReplyId !== null) {
    const index = indexOfMessage(pendingReplyId);
    if (index >= 0) return { index, id: pendingReplyId };
  }
  const list = getMessages();
  for (let i = list.length - 1; i >= 0; i -= 1) {
    if (list[i].role === 'ai' && list[i].meta?.waiting) return { index: i, id: list[i].id };
  }
  return null;
}

function updateById(id, patch) {
  const index = indexOfMessage(id);
  if (index >= 0) updateMessage(index, patch);
}

export function mergeAnswer(answer, reasoning) {
  const a = String(answer ?? '').trim();
  const r = String(reasoning ?? '').trim();
  if (!r) return a;
  if (!a) return `<thinking>\n${r}\n</thinking>`;
  return `<thinking>\n${r}\n</thinking>\n\n<final>\n${a}\n</final>`;
}

export function splitSentences(text) {
  const t = String(text ?? '');
  if (!t.trim()) return [];
  const pieces = t.split(/(?<=[。！？!?\n])/).filter((p) => p !== '');
  return pieces.length ? pieces : [t];
}

export function typingPieces(steps) {
  const out = [];
  for (const step of steps) {
    for (const piece of String(step).split(/(?<=[，。！？!?,；;：:\n])/)) {
      for (let i = 0; i < piece.length; i += STREAM_CHUNK_MAX_LEN) {
        out.push(piece.slice(i, i + STREAM_CHUNK_MAX_LEN));
      }
    }
  }
  return out.filter((p) => p !== '');
}

async function typeOut(steps, show) {
  let text = '';
  for (const piece of typingPieces(steps)) {
    text += piece;
    show(text);
    await sleep(clamp(Math.round(piece.length * 7), STREAM_DELAY_MIN_MS, STREAM_DELAY_MAX_MS));
  }
  return text;
}

export function scheduleIdleAfterTalk(text) {
  clearIdleTimer();
  const delay = clamp(700 + 20 * String(text ?? '').trim().length, TALK_TO_IDLE_MIN_MS, TALK_TO_IDLE_MAX_MS);
  idleTimer = setTimeout(() => {
    idleTimer = null;
    if (isConnected()) react('idle');
  }, delay);
}

function rest(text) {
  if (!mgntVisible) scheduleIdleAfterTalk(text);
}

// ---- Sending ----

export function sendMessage(text) {
  const trimmed = String(text ?? '').trim();
  if (!trimmed) return false;
  if (!isConnected()) {
    showPanel();
    return false;
  }
  clearIdleTimer();
  window.tolva.invoke('send_message', { text: trimmed, sessionKey: SESSION_KEY }).catch(() => {});
  return true;
}

// ---- A user message starts the wait for its reply ----

function shownUserText(text) {
  const t = String(text ?? '');
  const m = t.trim().match(/^\/reason\s+(on|off|stream|status)$/i);
  if (!m) return t;
  const word = m[1].toLowerCase();
  return word === 'status' ? '/status' : `/reasoning ${word}`;
}

function onTimeout() {
  timeoutTimer = null;
  if (isConnected()) return;
  stopWaiting();
  const reply = findReply();
  const current = reply ? getMessages()[reply.index] : null;
  if (reply && current && current.text.trim() && !current.meta?.waiting) {
    updateMessage(reply.index, {
      text: current.text,
      meta: { phase: 'final', streaming: false, waiting: false, elapsedMs: Date.now() - waitStart, autoCollapse: true },
    });
    // The figure was talking while the text streamed in; it comes back to rest.
    rest(current.text);
  } else {
    if (reply) {
      updateMessage(reply.index, {
        text: TEXT_TIMEOUT,
        meta: { phase: 'final', streaming: false, waiting: false, autoCollapse: true },
      });
    }
    react('sad');
  }
  endPending();
}

export function onUserMessage(payload, meta = {}) {
  const { id, text, ts } = payload ?? {};
  const userId = id != null && id !== '' ? String(id) : undefined;
  pendingId = userId ?? `pending_${Date.now()}`;
  waitStart = Date.now();
  clearIdleTimer();
  pushMessage('user', meta.task ? String(text ?? '') : shownUserText(text), meta, { id: userId, ts });
  const index = pushMessage('ai', secondsText(0), { phase: 'waiting', streaming: true, waiting: true, autoCollapse: false });
  pendingReplyId = getMessages()[index].id;
  stopTimeout();
  stopWaiting();
  timeoutTimer = setTimeout(onTimeout, STREAMING_TIMEOUT_MS);
  const replyId = pendingReplyId;
  waitingTimer = setInterval(() => {
    if (isConnected() || pendingReplyId !== replyId) return;
    updateById(replyId, { text: secondsText(Date.now() - waitStart) });
  }, WAITING_ANIM_MS);
  react('think');
}

// ---- Text as it streams in ----

export function onAiDelta(text) {
  const reply = findReply();
  if (!reply || !text) return;
  stopWaiting();
  openPanelForReply();
  const { text: visible, thinking } = stripChannelThought(text);
  updateMessage(reply.index, {
    text: thinking ? mergeAnswer(visible, thinking) : text,
    meta: { phase: 'streaming', streaming: true, waiting: false, autoCollapse: false },
  });
  react('talk');
}

// ---- The finished reply ----

export async function onAiResponse(payload) {
  const p = payload ?? {};
  const frame = p.frame ?? {};
  stopWaiting();
  stopTimeout();
  const meta = extractReplyMeta(p.raw ?? p);
  const elapsedMs = meta.runtimeMs ?? (waitStart ? Date.now() - waitStart : 0);
  const reply = findReply();
  if (!reply) {
    endPending();
    return;
  }
  const replyId = reply.id;
  const finish = (text) => {
    updateById(replyId, { text, meta: { phase: 'final', streaming: false, waiting: false, autoCollapse: true } });
    react('sad');
    endPending(replyId);
  };
  if (frame.type !== 'response' && frame.type !== 'stream') {
    finish(TEXT_BAD_FRAME);
    return;
  }
  let answer = String(frame.content ?? '').trim();
  let reasoning = String(frame.reasoning ?? '').trim();
  const inline = stripChannelThought(answer);
  if (inline.thinking) {
    answer = inline.text.trim();
    reasoning = reasoning ? `${reasoning}\n\n${inline.thinking}` : inline.thinking;
  }
  if (reasoning) {
    const steps = Array.isArray(frame.reasoningChunks) && frame.reasoningChunks.length ? frame.reasoningChunks : splitSentences(reasoning);
    await typeOut(steps, (sofar) => {
      openPanelForReply();
      updateById(replyId, {
        text: `<thinking>\n${sofar}\n</thinking>`,
        meta: { phase: 'reasoning', streaming: true, waiting: false, autoCollapse: false },
      });
    });
    await sleep(REASONING_PAUSE_MS);
    updateById(replyId, {
      text: mergeAnswer('', reasoning),
      meta: { phase: 'final', streaming: true, waiting: false, autoCollapse: true },
    });
  }
  if (frame.type === 'stream' && Array.isArray(frame.chunks) && frame.chunks.length) {
    const typed = await typeOut(frame.chunks, (sofar) => {
      openPanelForReply();
      updateById(replyId, {
        text: mergeAnswer(sofar, reasoning),
        meta: { phase: 'final', streaming: true, waiting: false, autoCollapse: true },
      });
      react('talk');
    });
    if (typed.trim()) answer = typed.trim();
  } else if (answer) {
    openPanelForReply();
    updateById(replyId, {
      text: mergeAnswer(answer, reasoning),
      meta: { phase: 'final', streaming: false, waiting: false, autoCollapse: true },
    });
  }
  const merged = mergeAnswer(answer, reasoning);
  if (!merged.trim()) {
    finish(TEXT_EMPTY_REPLY);
    return;
  }
  updateById(replyId, {
    text: merged,
    meta: {
      phase: 'final',
      streaming: false,
      waiting: false,
      elapsedMs,
      inputTokens: meta.inputTokens,
      outputTokens: meta.outputTokens,
      totalTokens: meta.totalTokens,
      tokenEstimated: meta.tokenEstimated,
      model: meta.model,
      autoCollapse: true,
    },
  });
  const spoken = answer || merged;
  react('talk', spoken);
  rest(spoken);
  endPending(replyId);
}

// ---- Errors ----

const asText = (v) => (typeof v === 'string' ? v : JSON.stringify(v));

export function onAiError(payload) {
  stopWaiting();
  stopTimeout();
  const reply = findReply();
  if (reply) {
    const error = payload?.error;
    const raw = error == null || error === '' ? TEXT_RUN_ERROR : asText(error);
    // The text stays as it came; a known one gets the line that says what to do about it.
    const hint = errorHint(raw);
    const text = hint ? `${raw}\n\n${hint.away}` : raw;
    updateMessage(reply.index, {
      text,
      meta: { phase: 'final', streaming: false, waiting: false, autoCollapse: true },
    });
  }
  react('sad');
  endPending();
}

// ---- The desktop chat's events from the native side ----

export const belongsToChat = isOwnSession;

// The answer in a message's content: thinking blocks (and thinking items) left out, final
// blocks reduced to what they hold.
export function contentText(content) {
  return readContent(content, {
    text: (text) => unwrapFinalBlocks(stripThinkBlocks(text, { tags: 'loose' })).trim(),
    blocks: (blocks) => blockTexts(blocks).join('\n').trim(),
  });
}

let deltaBuffer = null;
let flushTimer = null;
let lifecycleEnded = false;
let endedRunId = null;
let endedPayload = null;
let endTimer = null;
let lastSessionMessage = null;

function flush() {
  flushTimer = null;
  const text = deltaBuffer;
  deltaBuffer = null;
  if (text) onAiDelta(text);
}

function scheduleFlush() {
  if (flushTimer === null) flushTimer = setTimeout(flush, DELTA_FLUSH_MS);
}

function cancelFlush() {
  if (flushTimer !== null) clearTimeout(flushTimer);
  flushTimer = null;
  deltaBuffer = null;
}

// The gateway sends the whole text so far with every delta; a shorter one is stale.
function offer(text) {
  if (!text || text.length < (deltaBuffer?.length ?? 0)) return;
  deltaBuffer = text;
  scheduleFlush();
}

function stopEndTimer() {
  if (endTimer !== null) clearTimeout(endTimer);
  endTimer = null;
}

function clearLifecycleEnd() {
  stopEndTimer();
  lifecycleEnded = false;
  endedRunId = null;
  endedPayload = null;
}

// The run ended before its text arrived. The answer may still come as a session message;
// if it does not, a reply that already shows streamed text is finished with that text
// rather than left streaming (and the chat blocked) until the time-out.
function onLifecycleEndWaitOver() {
  endTimer = null;
  const runId = endedRunId;
  const raw = lastSessionMessage ?? endedPayload ?? {};
  clearLifecycleEnd();
  if (isConnected()) return;
  const reply = findReply();
  const current = reply ? getMessages()[reply.index] : null;
  if (current && current.meta?.phase === 'streaming' && current.text.trim()) {
    onAiResponse({ id: runId ?? '', raw, frame: { type: 'response', content: current.text } });
  }
}

export function handleUserMessageEvent(payload) {
  if (!belongsToChat(payload)) return;
  clearLifecycleEnd();
  lastSessionMessage = null;
  onUserMessage(payload);
}

export function handleAiResponseEvent(payload) {
  if (!belongsToChat(payload)) return;
  onAiResponse(payload);
}

export function handleAiErrorEvent(payload) {
  onAiError(payload);
}

const nonEmpty = (v) => v !== undefined && v !== null && v !== '';

export function handleAgentEvent(payload) {
  if (!belongsToChat(payload)) return;
  const p = payload ?? {};
  const data = p.data ?? p;
  const runId = p.runId ?? '';
  if (p.stream === 'lifecycle') {
    if ((data.isError === true || p.isError === true) && nonEmpty(data.error)) {
      stopEndTimer();
      cancelFlush();
      onAiError({ id: runId, error: asText(data.error) });
      return;
    }
    if (data.phase !== 'end') return;
    stopEndTimer();
    if (isConnected()) return;
    const text = deltaBuffer;
    cancelFlush();
    if (text) {
      onAiResponse({ id: runId, raw: lastSessionMessage ?? p, frame: { type: 'response', content: text } });
      lastSessionMessage = null;
    } else {
      lifecycleEnded = true;
      endedRunId = runId;
      endedPayload = p;
      endTimer = setTimeout(onLifecycleEndWaitOver, LIFECYCLE_END_WAIT_MS);
    }
  } else if (p.stream === 'assistant') {
    if (typeof data.text === 'string') offer(data.text);
  } else if (p.stream === 'error') {
    stopEndTimer();
    cancelFlush();
    const error = [data.error, data.message, data.reason].find(nonEmpty) ?? TEXT_RUN_ERROR;
    onAiError({ id: runId, error: asText(error) });
  }
}

export function handleChatEvent(payload) {
  if (!belongsToChat(payload)) return;
  const p = payload ?? {};
  const message = p.message && typeof p.message === 'object' ? p.message : {};
  const runId = p.runId ?? '';
  const errorMessage = nonEmpty(p.errorMessage) ? p.errorMessage : message.errorMessage;
  if (p.state === 'error' || nonEmpty(errorMessage) || message.stopReason === 'error') {
    stopEndTimer();
    cancelFlush();
    onAiError({ id: runId, error: nonEmpty(errorMessage) ? asText(errorMessage) : TEXT_RUN_ERROR });
    return;
  }
  if (p.state === 'delta') {
    offer(contentText(message.content));
  } else if (p.state === 'final' || p.state === 'aborted') {
    stopEndTimer();
    const text = contentText(message.content) || deltaBuffer;
    cancelFlush();
    if (!text) return;
    onAiResponse({ id: runId, raw: p, frame: { type: 'response', content: text } });
  }
}

// ---- A scheduled task's run ----

// The gateway runs a task in the desktop chat by writing a turn for it: no user message of
// this window's own announces it, so the turn itself starts the wait for its reply, shown
// as the task's.
function handleTaskTurn(p) {
  if (!isConnected()) return;
  const task = taskTurnOf(p.message?.content);
  if (!task) return;
  const messageId = p.messageId ?? p.message?.__openclaw?.id;
  clearLifecycleEnd();
  lastSessionMessage = null;
  onUserMessage(
    { id: messageId != null && messageId !== '' ? `task_${messageId}` : undefined, text: task.prompt, ts: p.message?.timestamp },
    { task: { id: task.id, name: task.name } },
  );
}

// ---- The gateway session ends ----

// A run does not outlive the session it was started on: a restart aborts it on the gateway's
// side and none of its remaining events are sent. The reply waited for ends here, once, with
// what was streamed and the mark that it was cut off, and the input is free again.
export function handleSessionLost() {
  stopEndTimer();
  clearLifecycleEnd();
  lastSessionMessage = null;
  if (isConnected()) {
    cancelFlush();
    return;
  }
  // Text that arrived but was not shown yet is part of what was streamed.
  if (flushTimer !== null) {
    clearTimeout(flushTimer);
    flush();
  }
  stopWaiting();
  stopTimeout();
  const reply = findReply();
  const current = reply ? getMessages()[reply.index] : null;
  if (reply && current) {
    updateMessage(reply.index, {
      text: current.meta?.waiting ? '' : current.text,
      meta: { phase: 'final', streaming: false, waiting: false, interrupted: true, elapsedMs: Date.now() - waitStart, autoCollapse: true },
    });
  }
  react('sad');
  endPending();
}

if (typeof window !== 'undefined' && window.tolva?.event?.listen) {
  window.tolva.event.listen(WS_DISCONNECTED, () => handleSessionLost()).catch(() => {});
}

export function handleSessionMessage(payload) {
  if (!belongsToChat(payload)) return;
  const p = payload ?? {};
  if (p.message?.role === 'user') {
    handleTaskTurn(p);
    return;
  }
  if (p.message?.role !== 'assistant' || isConnected()) return;
  const text = contentText(p.message.content);
  if (!text || isSilentReply(text)) return;
  lastSessionMessage = p;
  deltaBuffer = text;
  if (lifecycleEnded) {
    const runId = endedRunId || p.runId || '';
    clearLifecycleEnd();
    cancelFlush();
    onAiResponse({ id: runId, raw: p, frame: { type: 'response', content: text } });
    lastSessionMessage = null;
  } else {
    scheduleFlush();
  }
}
