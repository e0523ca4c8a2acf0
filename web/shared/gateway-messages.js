// @ts-check
// Reading the gateway's chat messages, for both pages: which session an event belongs to,
// the envelope the gateway wraps around stored user turns, reasoning written inline by the
// model, and content that arrives as JSON text. The character page loads this file as it
// stands (the page store mounts this folder at /shared); the panel's build bundles it.
//
// The two pages do not read a message the same way everywhere: the character window shows
// only an answer and cleans archived turns for a short list, the panel keeps the reasoning
// to show it apart and cleans live and stored turns alike. Where they differ, the function
// takes an option named for the rule, and each page passes its own.

/** The gateway session both windows chat in. */
export const SESSION_KEY = 'desktop-chat';

/**
 * Whether an event belongs to the desktop chat: no key at all, the short key, or the
 * gateway's full key ("agent:main:desktop-chat").
 * @param {unknown} payload
 */
export function isOwnSession(payload) {
  const key = payload !== null && typeof payload === 'object' ? /** @type {{sessionKey?: unknown}} */ (payload).sessionKey : undefined;
  if (key === undefined || key === null || key === '') return true;
  return typeof key === 'string' && (key === SESSION_KEY || key.endsWith(`:${SESSION_KEY}`));
}

// ---- Reasoning ----

/**
 * How much room the inline-reasoning mark leaves before the word "thought": "spaces" allows
 * spaces and tabs only (the character window), "whitespace" any white space, line breaks
 * included (the panel).
 * @typedef {'spaces' | 'whitespace'} ThoughtGap
 */

const CHANNEL_OPEN = '<|channel>';
const CHANNEL_RE = {
  spaces: { closed: /<\|channel>[ \t]*thought\n?([\s\S]*?)<channel\|>/g, open: /<\|channel>[ \t]*thought\n?/ },
  whitespace: { closed: /<\|channel>\s*thought\n?([\s\S]*?)<channel\|>/g, open: /<\|channel>\s*thought\n?/ },
};

/**
 * Some models write their reasoning inline as "<|channel>thought … <channel|>". The blocks
 * leave the text (which is not trimmed) and their bodies, trimmed, are the thinking; a last
 * block still being streamed has no closing mark and runs to the end.
 * @param {string} text
 * @param {{gap?: ThoughtGap}} [options]
 * @returns {{text: string, thinking: string}}
 */
export function splitChannelThought(text, { gap = 'whitespace' } = {}) {
  const source = String(text ?? '');
  if (!source.includes(CHANNEL_OPEN)) return { text: source, thinking: '' };
  const re = CHANNEL_RE[gap];
  /** @type {string[]} */
  const bodies = [];
  let rest = source.replace(re.closed, (_m, /** @type {string} */ body) => {
    bodies.push(body.trim());
    return '';
  });
  const open = rest.match(re.open);
  if (open && open.index !== undefined) {
    bodies.push(rest.slice(open.index + open[0].length).trim());
    rest = rest.slice(0, open.index);
  }
  return { text: rest, thinking: bodies.filter(Boolean).join('\n\n') };
}

/**
 * Which thinking tags count: "exact" only <think> and <thinking> as written (the panel's
 * stored replies, where the panel wrote the tags itself); "loose" any case, spaces inside
 * the tags, the closing name matching the opening one (the character window, reading what
 * the model wrote).
 * @typedef {'exact' | 'loose'} ThinkTags
 */

const EXACT_THINK = /<think(?:ing)?>([\s\S]*?)<\/think(?:ing)?>/g;
const LOOSE_THINK = /<\s*(think|thinking)\s*>([\s\S]*?)<\s*\/\s*\1\s*>/gi;

/**
 * The thinking blocks of a text, their bodies trimmed and joined by blank lines, and the
 * text without them (trimmed).
 * @param {string} text
 * @param {{tags?: ThinkTags}} [options]
 * @returns {{text: string, thinking: string}}
 */
export function splitThinkBlocks(text, { tags = 'exact' } = {}) {
  /** @type {string[]} */
  const found = [];
  const collect = (/** @type {string} */ inner) => {
    if (inner.trim()) found.push(inner.trim());
    return '';
  };
  const rest =
    tags === 'loose'
      ? String(text).replace(LOOSE_THINK, (_m, _name, /** @type {string} */ inner) => collect(inner))
      : String(text).replace(EXACT_THINK, (_m, /** @type {string} */ inner) => collect(inner));
  return { text: rest.trim(), thinking: found.join('\n\n') };
}

/**
 * The text without its thinking blocks, not trimmed.
 * @param {string} text
 * @param {{tags?: ThinkTags}} [options]
 */
export function stripThinkBlocks(text, { tags = 'exact' } = {}) {
  return String(text).replace(tags === 'loose' ? LOOSE_THINK : EXACT_THINK, '');
}

/** Whether the text holds a thinking block with something in it (loose tags). */
export function hasThinking(/** @type {string} */ text) {
  return (String(text).match(LOOSE_THINK) || []).some((block) => block.replace(/<[^>]*>/g, '').trim() !== '');
}

const FINAL_BLOCK = /<\s*final\s*>([\s\S]*?)<\s*\/\s*final\s*>/gi;

/** The contents of the final blocks, joined by line breaks and trimmed. */
export function finalBlocks(/** @type {string} */ text) {
  /** @type {string[]} */
  const finals = [];
  String(text).replace(FINAL_BLOCK, (_m, /** @type {string} */ body) => {
    finals.push(body);
    return '';
  });
  return finals.join('\n').trim();
}

/** Final blocks replaced by their content. */
export function unwrapFinalBlocks(/** @type {string} */ text) {
  return String(text).replace(FINAL_BLOCK, '$1');
}

/** Every final tag removed, content kept; also a "<final" or "</final" cut off by the stream. */
export function removeFinalTags(/** @type {string} */ text) {
  if (!/final/i.test(text)) return text;
  return text.replace(/<\s*\/?\s*final\b[^<>]*>/gi, '').replace(/<\s*\/?\s*final(?![\w<>])/gi, '');
}

// ---- The envelope ----

const DIRECTIVES = [
  'reply_to_current',
  'reply_to',
  'audio_as_voice',
  'quick_replies',
  'location',
  'confirm',
  'buttons',
  'media_player',
  'event',
  'agenda',
  'device',
  'appletv_remote',
];
const DIRECTIVE_RE = new RegExp(`\\[\\[\\s*(?:${DIRECTIVES.join('|')})\\s*(?::[\\s\\S]*?)?\\]\\]`, 'gi');

/** The reply directives in double square brackets that the gateway acts on, removed. */
export function removeReplyDirectives(/** @type {string} */ text) {
  return text.includes('[[') ? text.replace(DIRECTIVE_RE, '') : text;
}

const RUNTIME_CONTEXT = /OpenClaw\s+runtime\s+context\s*\(internal\)/i;
const RUNTIME_CONTEXT_TAIL = /OpenClaw\s+runtime\s+context\s*\(internal\)\s*:/i;
const ASYNC_COMMAND_TAIL = /(?:^|\n)\s*(?:\[.*?\]\s*)?An async command [\s\S]*$/i;
const SYSTEM_LINE = /^System:\s*\[/i;
const SENDER_BLOCK = /^Sender\s*\(untrusted metadata\):[\s\S]*?```\s*\n\s*\[.*?\]\s*([\s\S]*)$/i;
// A time stamp such as "[Mon 2025-01-06 10:00 GMT+8]".
const LEADING_STAMP = /^\[[^\]\n]*(?:\d{1,2}:\d{2}|\d{4}-\d{2}-\d{2})[^\]\n]*\]\s*/;
const LEADING_TAG = /^\[[^\]\n]*\]\s*/;

/**
 * Which bracketed tag at the start of a turn goes: "stamp" only one that looks like a time
 * stamp (the character window), "any" any one unless the text starts with "[[" (the
 * panel), "none" none (text that looked like JSON and is shown as written).
 * @typedef {'stamp' | 'any' | 'none'} LeadingTag
 */

/**
 * @typedef {object} EnvelopeOptions
 * @property {LeadingTag} [leadingTag]
 * @property {boolean} [dropReasoning] thinking blocks and inline reasoning leave the text
 *   (the character window shows none of it); otherwise they stay for the reader to split
 * @property {ThoughtGap} [gap] see splitChannelThought
 */

/**
 * What the gateway adds around a turn, removed: its internal runtime context, the notice of
 * an async command, its "System: [...]" lines, the sender block with the time stamp after
 * it, a leading tag, reply directives and final tags. The result is trimmed.
 * @param {string} raw
 * @param {EnvelopeOptions} [options]
 */
export function stripEnvelope(raw, { leadingTag = 'any', dropReasoning = false, gap = 'whitespace' } = {}) {
  let t = String(raw ?? '');
  const internal = t.search(RUNTIME_CONTEXT_TAIL);
  if (internal >= 0) t = t.slice(0, internal);
  t = t.trim().replace(ASYNC_COMMAND_TAIL, '').trim();
  t = t
    .split('\n')
    .filter((line) => !SYSTEM_LINE.test(line))
    .join('\n')
    .trim();
  const sender = t.match(SENDER_BLOCK);
  if (sender) t = sender[1].trim();
  if (leadingTag === 'stamp') t = t.replace(LEADING_STAMP, '').trim();
  else if (leadingTag === 'any' && !t.startsWith('[[')) t = t.replace(LEADING_TAG, '').trim();
  if (dropReasoning) {
    t = stripThinkBlocks(t, { tags: 'loose' });
    t = splitChannelThought(t, { gap }).text;
  }
  t = removeFinalTags(removeReplyDirectives(t));
  return t.trim();
}

/**
 * A user turn the gateway wrote for itself: its runtime context, the heartbeat prompt, or
 * the prompt asking a background task for its summary.
 * @param {string} text
 */
export function isInternalUserText(text) {
  if (RUNTIME_CONTEXT.test(text) || /^Read HEARTBEAT\.md/i.test(text)) return true;
  const summary = text.indexOf('Return your summary as plain text');
  return summary >= 0 && text.indexOf('delivered automatically', summary) >= 0;
}

// ---- Scheduled tasks ----

// A task's run is a turn the gateway writes itself into the session the task delivers to:
// "[cron:<job id> <task name>] <the task's prompt>", followed by a line with the time.
const TASK_PREFIX = /^\[cron:([^\s\]]+)(?:[ \t]+([^\]\n]*))?\][ \t]*/;
const TASK_TIME_LINE = /\n+[ \t]*Current time:[^\n]*\s*$/;

/**
 * @typedef {object} TaskTurn
 * @property {string} id the task's id at the gateway
 * @property {string} name the task's name, as the gateway wrote it
 * @property {string} prompt the task's prompt without the gateway's added lines
 */

/**
 * The task a user turn's text was written for, or null when someone typed it.
 * @param {string} raw the turn's whole text, as the gateway sent it
 * @returns {TaskTurn | null}
 */
export function readTaskTurn(raw) {
  const text = String(raw ?? '').trimStart();
  const m = text.match(TASK_PREFIX);
  if (!m) return null;
  const prompt = text.slice(m[0].length).replace(TASK_TIME_LINE, '').trim();
  return { id: m[1], name: (m[2] ?? '').trim(), prompt };
}

/**
 * The task a user message's content belongs to (see readTaskTurn), whatever form the
 * content takes.
 * @param {unknown} content
 * @returns {TaskTurn | null}
 */
export function taskTurnOf(content) {
  return readContent(content, {
    text: (text) => readTaskTurn(text),
    blocks: (blocks) => readTaskTurn(blockTexts(blocks).join('\n')),
  });
}

/** The agent's answers that mean "nothing to say". */
export function isSilentReply(/** @type {string} */ text) {
  return /^\s*(?:NO_REPLY|HEARTBEAT_OK)\s*$/.test(text);
}

// ---- Content ----

/** @typedef {{type?: unknown, text?: unknown, thinking?: unknown}} Block */

const TEXT_TYPES = new Set(['text', 'output_text', 'input_text']);

/**
 * Reads a message's content, which is a text, an array of blocks, or a text holding the
 * blocks in JSON. A text that starts with "[" counts as blocks only when it parses into at
 * least one typed block; otherwise it is what someone wrote ("[1, 2]", "[注] …") and is read
 * as text, with `literal` set. Anything else reads as no blocks.
 * @template T
 * @param {unknown} content
 * @param {{blocks: (blocks: Block[]) => T, text: (text: string, literal: boolean) => T}} read
 * @returns {T}
 */
export function readContent(content, read) {
  if (typeof content === 'string') {
    if (!content.startsWith('[')) return read.text(content, false);
    /** @type {unknown} */
    let parsed;
    try {
      parsed = JSON.parse(content);
    } catch {
      return read.text(content, false);
    }
    const blocks = Array.isArray(parsed) ? typedBlocks(parsed) : [];
    return blocks.length ? read.blocks(blocks) : read.text(content, true);
  }
  return read.blocks(Array.isArray(content) ? typedBlocks(content) : []);
}

/** @param {unknown[]} list */
function typedBlocks(list) {
  return /** @type {Block[]} */ (list.filter((b) => b !== null && typeof b === 'object' && 'type' in b));
}

/** The `text` of the text blocks, in order. */
export function blockTexts(/** @type {Block[]} */ blocks) {
  return blocks
    .filter((b) => TEXT_TYPES.has(/** @type {string} */ (b.type)) && typeof b.text === 'string')
    .map((b) => /** @type {string} */ (b.text));
}

/** The non-blank `thinking` of the thinking blocks, each trimmed. */
export function blockThinking(/** @type {Block[]} */ blocks) {
  return blocks
    .filter((b) => b.type === 'thinking' && typeof b.thinking === 'string' && b.thinking.trim())
    .map((b) => /** @type {string} */ (b.thinking).trim());
}
