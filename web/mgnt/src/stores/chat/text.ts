// Reading the gateway's message content into the text the panel's chat shows. The rules the
// character window shares live in the pages' shared module; this file holds the panel's way
// of applying them.
import {
  blockTexts,
  blockThinking,
  readContent,
  splitChannelThought as splitThought,
  stripEnvelope,
} from '../../../../shared/gateway-messages.js';

export {
  isInternalUserText,
  isSilentReply,
  removeReplyDirectives,
  splitThinkBlocks,
  stripThinkBlocks,
} from '../../../../shared/gateway-messages.js';

// Any leading tag goes, except in a text that looked like JSON and is shown as written.
export function cleanMessageText(raw: string, { keepLeadingTag = false } = {}): string {
  return stripEnvelope(raw, { leadingTag: keepLeadingTag ? 'none' : 'any' });
}

// The gateway tags the turns it passes on, never the agent's replies: a reply that begins
// with "[1, 2, 3]" or a Markdown link keeps its opening bracket.
type Reading = { reply?: boolean };
const keepsTag = (literal: boolean, { reply = false }: Reading) => literal || reply;

// Reasoning split off inline: the panel takes any white space between the mark and the word.
export function splitChannelThought(text: string): { text: string; thinking: string } {
  return splitThought(text, { gap: 'whitespace' });
}

export function readLiveContent(content: unknown, reading: Reading = {}): { text: string; thinking: string } {
  return readContent(content, {
    text: (text, literal) => ({ text: cleanMessageText(text, { keepLeadingTag: keepsTag(literal, reading) }), thinking: '' }),
    blocks: (blocks) => ({
      text: cleanMessageText(blockTexts(blocks).join('\n'), { keepLeadingTag: keepsTag(false, reading) }),
      thinking: blockThinking(blocks).join('\n\n'),
    }),
  });
}

const TEXT_TYPES = new Set(['text', 'output_text', 'input_text']);

// A stored turn as one text: thinking blocks come back as tags, which the history splits
// off again, so that they keep their place among the texts.
export function readHistoryContent(content: unknown, reading: Reading = {}): string {
  return readContent(content, {
    text: (text, literal) => cleanMessageText(text, { keepLeadingTag: keepsTag(literal, reading) }),
    blocks: (blocks) => {
      const parts: string[] = [];
      for (const b of blocks) {
        if (b.type === 'thinking' && typeof b.thinking === 'string' && b.thinking.trim()) parts.push(`<thinking>${b.thinking}</thinking>`);
        else if (TEXT_TYPES.has(b.type as string)) parts.push(typeof b.text === 'string' ? b.text : '');
      }
      return cleanMessageText(parts.join('\n'), { keepLeadingTag: keepsTag(false, reading) });
    },
  });
}

// Whether two texts are the same reply, one possibly still growing.
export function similarText(a: string, b: string): boolean {
  const x = a.trim().replace(/\s+/g, ' ');
  const y = b.trim().replace(/\s+/g, ' ');
  if (!x || !y) return false;
  return x === y || x.startsWith(y) || y.startsWith(x);
}
