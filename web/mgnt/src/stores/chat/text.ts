// Reading the gateway's message content into the text the chat shows.

const DIRECTIVES = [
  'reply_to_current', 'reply_to', 'audio_as_voice', 'quick_replies', 'location', 'confirm', 'buttons',
  'media_player', 'event', 'agenda', 'device', 'appletv_remote',
];
const DIRECTIVE_RE = new RegExp(`\\[\\[\\s*(?:${DIRECTIVES.join('|')})\\s*(?::[\\s\\S]*?)?\\]\\]`, 'gi');

export function removeReplyDirectives(text: string): string {
  return text.includes('[[') ? text.replace(DIRECTIVE_RE, '') : text;
}

export function cleanMessageText(raw: string, { keepLeadingTag = false } = {}): string {
  let t = raw;
  const internal = t.search(/OpenClaw\s+runtime\s+context\s*\(internal\):/i);
  if (internal >= 0) t = t.slice(0, internal);
  t = t.trim();
  t = t.replace(/(?:^|\n)\s*(?:\[.*?\]\s*)?An async command [\s\S]*$/i, '').trim();
  t = t.split('\n').filter((line) => !/^System:\s*\[/i.test(line)).join('\n').trim();
  const sender = t.match(/^Sender\s*\(untrusted metadata\):[\s\S]*?```\s*\n\s*\[.*?\]\s*([\s\S]*)$/i);
  if (sender) t = sender[1].trim();
  if (!keepLeadingTag && !t.startsWith('[[')) t = t.replace(/^\[[^\]\n]*\]\s*/, '').trim();
  t = removeReplyDirectives(t);
  if (/final/i.test(t)) {
    t = t.replace(/<\s*\/?\s*final\b[^<>]*>/gi, '').replace(/<\s*\/?\s*final(?![\w<>])/gi, '');
  }
  return t.trim();
}

export function isInternalUserText(text: string): boolean {
  return /OpenClaw\s+runtime\s+context\s*\(internal\)/i.test(text)
    || /^Read HEARTBEAT\.md/i.test(text)
    || /Return your summary as plain text.*delivered automatically/i.test(text);
}

export function isSilentReply(text: string): boolean {
  return /^\s*(?:NO_REPLY|HEARTBEAT_OK)\s*$/.test(text);
}

export function splitChannelThought(text: string): { text: string; thinking: string } {
  if (!text.includes('<|channel>')) return { text, thinking: '' };
  const thoughts: string[] = [];
  let t = text.replace(/<\|channel>\s*thought\n?([\s\S]*?)<channel\|>/g, (_m, inner: string) => {
    thoughts.push(inner.trim());
    return '';
  });
  const open = t.match(/<\|channel>\s*thought\n?/);
  if (open && open.index !== undefined) {
    thoughts.push(t.slice(open.index + open[0].length).trim());
    t = t.slice(0, open.index);
  }
  return { text: t, thinking: thoughts.filter(Boolean).join('\n\n') };
}

const TEXT_TYPES = new Set(['text', 'output_text', 'input_text']);

type Block = { type?: unknown; text?: unknown; thinking?: unknown };

// A text that starts with "[" may be the blocks themselves in JSON. Only a parse that yields
// something to show counts; otherwise the text is what the user wrote ("[1, 2]", "[注] …").
function parsedBlocks(text: string): unknown {
  if (!text.startsWith('[')) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readLiveContent(content: unknown): { text: string; thinking: string } {
  if (typeof content === 'string') {
    const parsed = parsedBlocks(content);
    if (parsed !== undefined) {
      const inner = readLiveContent(parsed);
      if (inner.text || inner.thinking) return inner;
      return { text: cleanMessageText(content, { keepLeadingTag: true }), thinking: '' };
    }
    return { text: cleanMessageText(content), thinking: '' };
  }
  if (Array.isArray(content)) {
    const texts: string[] = [];
    const thinking: string[] = [];
    for (const b of content as Block[]) {
      if (!b || typeof b !== 'object') continue;
      if (TEXT_TYPES.has(b.type as string) && typeof b.text === 'string') texts.push(b.text);
      else if (b.type === 'thinking' && typeof b.thinking === 'string' && b.thinking.trim()) thinking.push(b.thinking.trim());
    }
    return { text: cleanMessageText(texts.join('\n')), thinking: thinking.join('\n\n') };
  }
  return { text: '', thinking: '' };
}

export function readHistoryContent(content: unknown): string {
  if (typeof content === 'string') {
    const parsed = parsedBlocks(content);
    if (parsed !== undefined) {
      const inner = readHistoryContent(parsed);
      if (inner) return inner;
      return cleanMessageText(content, { keepLeadingTag: true });
    }
    return cleanMessageText(content);
  }
  if (Array.isArray(content)) {
    const parts: string[] = [];
    for (const b of content as Block[]) {
      if (!b || typeof b !== 'object') continue;
      if (b.type === 'thinking' && typeof b.thinking === 'string' && b.thinking.trim()) parts.push(`<thinking>${b.thinking}</thinking>`);
      else if (TEXT_TYPES.has(b.type as string)) parts.push(typeof b.text === 'string' ? b.text : '');
    }
    return cleanMessageText(parts.join('\n'));
  }
  return '';
}

const THINK_BLOCK = /<think(?:ing)?>([\s\S]*?)<\/think(?:ing)?>/g;

// The thinking blocks of a stored reply and the text without them.
export function splitThinkBlocks(text: string): { text: string; thinking: string } {
  const found: string[] = [];
  const rest = text.replace(THINK_BLOCK, (_m, inner: string) => {
    if (inner.trim()) found.push(inner.trim());
    return '';
  });
  return { text: rest.trim(), thinking: found.join('\n\n') };
}

export function stripThinkBlocks(text: string): string {
  return text.replace(THINK_BLOCK, '');
}

// Whether two texts are the same reply, one possibly still growing.
export function similarText(a: string, b: string): boolean {
  const x = a.trim().replace(/\s+/g, ' ');
  const y = b.trim().replace(/\s+/g, ' ');
  if (!x || !y) return false;
  return x === y || x.startsWith(y) || y.startsWith(x);
}
