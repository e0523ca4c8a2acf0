// The page's message store: the last messages of the desktop chat, in memory only. At start
// it is filled from the gateway's archived session files.
import {
  blockTexts,
  isInternalUserText,
  isSilentReply,
  readContent,
  SESSION_KEY,
  stripEnvelope,
  taskTurnOf,
} from '../../shared/gateway-messages.js';

export const MAX_MESSAGES = 50;
const STATUS_TRIES = 15;
const STATUS_WAIT_MS = 200;

let messages = [];
let idCounter = 0;
let initStarted = false;

const page = () => (typeof window === 'undefined' ? null : window);

function announce(name, detail) {
  const w = page();
  if (w && typeof w.dispatchEvent === 'function') w.dispatchEvent(new CustomEvent(name, { detail }));
}

const copy = (m) => ({ ...m, meta: { ...m.meta } });

export function makeMessageId() {
  idCounter += 1;
  return `m_${Date.now()}_${idCounter}`;
}

export function getMessages() {
  return messages.map(copy);
}

export function indexOfMessage(id) {
  return messages.findIndex((m) => m.id === id);
}

export function clearMessages() {
  messages = [];
}

export function pushMessage(role, text, meta = {}, options = {}) {
  if (options.id != null) {
    const existing = indexOfMessage(options.id);
    if (existing >= 0) return existing;
  }
  const message = {
    id: options.id != null ? String(options.id) : makeMessageId(),
    role,
    text: String(text ?? ''),
    meta: { ...meta },
    ts: typeof options.ts === 'number' && Number.isFinite(options.ts) ? options.ts : Date.now(),
  };
  messages.push(message);
  if (messages.length > MAX_MESSAGES) messages.splice(0, messages.length - MAX_MESSAGES);
  const index = messages.length - 1;
  announce('tolva:newmessage', { index, messageId: message.id, message: copy(message) });
  return index;
}

export function updateMessage(index, patch = {}) {
  if (!Number.isInteger(index) || index < 0 || index >= messages.length) return;
  const old = messages[index];
  const next = { ...old, ...patch, meta: { ...old.meta, ...(patch.meta ?? {}) }, ts: Date.now() };
  next.id = old.id;
  messages[index] = next;
  announce('tolva:messageupdated', { index, messageId: next.id, message: copy(next) });
}

// ---- Usage metadata of a reply (shared with the reply flow) ----

const INPUT_KEYS = ['inputTokens', 'input_tokens', 'input', 'promptTokens', 'prompt_tokens'];
const OUTPUT_KEYS = ['outputTokens', 'output_tokens', 'output', 'completionTokens', 'completion_tokens'];
const TOTAL_KEYS = ['totalTokens', 'total_tokens', 'tokens'];

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const positive = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;

function firstCount(source, keys) {
  for (const key of keys) {
    if (positive(source[key])) return Math.floor(source[key]);
  }
  return null;
}

function usableModel(v) {
  return typeof v === 'string' && v !== '' && v !== 'gateway-injected' ? v : null;
}

export function extractReplyMeta(payload) {
  const p = isObject(payload) ? payload : {};
  const message = isObject(p.message) ? p.message : {};
  const sources = [
    message.usage,
    message,
    p,
    p.usage,
    p.usageMetadata,
    isObject(p.metadata) ? p.metadata.usage : undefined,
    p.responseUsage,
    message.responseUsage,
  ].filter(isObject);
  let input = null;
  let output = null;
  let total = null;
  for (const source of sources) {
    if (input === null) input = firstCount(source, INPUT_KEYS);
    if (output === null) output = firstCount(source, OUTPUT_KEYS);
    if (total === null) total = firstCount(source, TOTAL_KEYS);
    if (input !== null && output !== null) break;
  }
  const found = input !== null || output !== null || total !== null;
  if (total === null && input !== null && output !== null) total = input + output;
  const runtime = positive(p.runtimeMs) ? p.runtimeMs : positive(message.runtimeMs) ? message.runtimeMs : null;
  return {
    inputTokens: input,
    outputTokens: output,
    totalTokens: total,
    tokenEstimated: !found,
    model: usableModel(message.model) ?? usableModel(p.model),
    runtimeMs: runtime === null ? null : Math.floor(runtime),
  };
}

// ---- Archived history ----

// The short list shows answers only: a stored turn loses the gateway's envelope, only a
// leading tag that is a time stamp goes, and reasoning goes with it.
const ARCHIVE_ENVELOPE = { leadingTag: 'stamp', dropReasoning: true, gap: 'spaces' };

export function cleanArchivedText(text) {
  return stripEnvelope(text, ARCHIVE_ENVELOPE);
}

export function archivedEntryText(content) {
  return readContent(content, {
    text: (text) => cleanArchivedText(text),
    blocks: (blocks) => cleanArchivedText(blockTexts(blocks).join('\n')),
  });
}

function randomSuffix() {
  return Math.random().toString(36).slice(2, 5).padEnd(3, '0');
}

// The archive's message objects become store messages: internal turns and the agent's silent
// answers are left out, as are entries the archive repeats.
export function archivedMessages(entries, now = Date.now()) {
  const out = [];
  let previous = null;
  for (const entry of Array.isArray(entries) ? entries : []) {
    if (!isObject(entry) || (entry.role !== 'user' && entry.role !== 'assistant')) continue;
    const repeated = previous !== null && entry.timestamp != null && previous.role === entry.role && previous.timestamp === entry.timestamp;
    previous = entry;
    if (repeated) continue;
    // A scheduled task's turn is the task's: its prompt, under its name.
    const task = entry.role === 'user' ? taskTurnOf(entry.content) : null;
    const text = task ? task.prompt : archivedEntryText(entry.content);
    if (!text.trim()) continue;
    if (entry.role === 'user' && isInternalUserText(text)) continue;
    if (entry.role === 'assistant' && isSilentReply(text)) continue;
    const ts = typeof entry.timestamp === 'number' && Number.isFinite(entry.timestamp) ? entry.timestamp : now;
    let meta = task ? { task: { id: task.id, name: task.name } } : {};
    if (entry.role === 'assistant') {
      const usage = extractReplyMeta({ message: entry });
      meta = {
        phase: 'final',
        streaming: false,
        waiting: false,
        elapsedMs: usage.runtimeMs,
        inputTokens: usage.inputTokens,
        outputTokens: usage.outputTokens,
        totalTokens: usage.totalTokens,
        tokenEstimated: usage.tokenEstimated,
        model: usage.model,
        autoCollapse: true,
      };
    }
    out.push({ id: `h_${ts}_${randomSuffix()}`, role: entry.role === 'assistant' ? 'ai' : 'user', text, meta, ts });
  }
  return out.slice(-MAX_MESSAGES);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function waitForGateway(api) {
  for (let i = 0; i < STATUS_TRIES; i += 1) {
    const up = await api.invoke('gateway_ws_status').then(
      (v) => v === true,
      () => false,
    );
    if (up) return;
    if (i < STATUS_TRIES - 1) await sleep(STATUS_WAIT_MS);
  }
}

export async function initHistoryStore() {
  const api = page()?.tolva;
  if (initStarted || !api) return;
  initStarted = true;
  try {
    await waitForGateway(api);
    const archive = await api.invoke('load_archived_history', { limit: 50 });
    const loaded = archivedMessages(Array.isArray(archive?.messages) ? archive.messages : []);
    // Messages that arrived while the archive was loading (a reply in progress, say) are
    // newer than anything in it; they stay, after the archive.
    const live = messages.filter((m) => !loaded.some((l) => l.id === m.id));
    messages = [...loaded, ...live].slice(-MAX_MESSAGES);
  } catch {
    return;
  }
  announce('tolva:historyloaded');
  api
    .invoke('gateway_ws_call', {
      method: 'sessions.messages.subscribe',
      params: { key: SESSION_KEY },
    })
    .catch(() => {});
}

initHistoryStore();
