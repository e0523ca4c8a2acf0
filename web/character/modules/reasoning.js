// Turns one stored reply into the HTML the chat panel shows. Only the conclusion of a reply is
// shown here; reasoning and steps belong to the management panel's fuller view.
import { escapeHtml, renderMarkdown } from './markdown.js';

// From /modules/ the path leads to /shared/ in the page store (a URL never climbs above its
// root) and to web/shared/ in the source tree, where the logic tests load it.
import { finalBlocks, hasThinking, removeFinalTags, splitChannelThought, stripThinkBlocks } from '../../shared/gateway-messages.js';

// Some models write their reasoning inline as <|channel>thought … <channel|>; this window
// takes only spaces and tabs between the mark and the word.
export function stripChannelThought(text) {
  return splitChannelThought(text, { gap: 'spaces' });
}

const SECTION_TITLE = /^\s*#{0,3}\s*(结论|依据|步骤|conclusion|reasoning|reasons|steps)\s*[:：]\s*(.*)$/i;
const SECTION_KIND = {
  结论: 'conclusion',
  conclusion: 'conclusion',
  依据: 'reasoning',
  reasoning: 'reasoning',
  reasons: 'reasoning',
  步骤: 'steps',
  steps: 'steps',
};

function conclusionByTags(text) {
  const finalText = finalBlocks(text);
  if (!finalText && !hasThinking(text)) return null;
  if (finalText) return finalText;
  return removeFinalTags(stripThinkBlocks(text, { tags: 'loose' })).trim();
}

function conclusionBySections(text) {
  const sections = { conclusion: [], reasoning: [], steps: [] };
  const seen = new Set();
  let current = null;
  for (const line of text.split(/\r?\n/)) {
    const title = line.match(SECTION_TITLE);
    if (title) {
      current = SECTION_KIND[title[1].toLowerCase()];
      seen.add(current);
      if (title[2].trim()) sections[current].push(title[2]);
    } else if (current) {
      sections[current].push(line);
    }
  }
  const conclusion = sections.conclusion.join('\n').trim();
  return conclusion && (seen.has('reasoning') || seen.has('steps')) ? conclusion : null;
}

export function formatTokenCount(n) {
  if (n < 1000) return String(n);
  const [value, suffix] = n >= 1000000 ? [n / 1000000, 'M'] : [n / 1000, 'k'];
  return `${value.toFixed(1).replace(/\.0$/, '')}${suffix}`;
}

const isCount = (n) => typeof n === 'number' && Number.isFinite(n) && n >= 0;

// The mark of a reply cut off by the end of the gateway session.
export const INTERRUPTED_TEXT = '已中断';

export function metaLineHtml(meta) {
  if (!meta || meta.phase !== 'final') return '';
  const items = [];
  const elapsed = meta.elapsedMs;
  if (typeof elapsed === 'number' && Number.isFinite(elapsed) && elapsed >= 0) {
    items.push(`${(elapsed / 1000).toFixed(elapsed < 10000 ? 1 : 0)}s`);
  }
  if (meta.tokenEstimated) {
    if (isCount(meta.totalTokens)) items.push(`~${formatTokenCount(meta.totalTokens)}`);
  } else {
    if (isCount(meta.inputTokens)) items.push(`↑${formatTokenCount(meta.inputTokens)}`);
    if (isCount(meta.outputTokens)) items.push(`↓${formatTokenCount(meta.outputTokens)}`);
  }
  if (typeof meta.model === 'string' && meta.model) {
    let name = meta.model.slice(meta.model.lastIndexOf('/') + 1);
    if (name.length > 20) name = `…${name.slice(-18)}`;
    if (name) items.push(name);
  }
  if (meta.interrupted) items.push(INTERRUPTED_TEXT);
  if (!items.length) return '';
  return `<div class="ai-meta-line">${items.map((i) => `<span class="ai-meta-item">${escapeHtml(i)}</span>`).join('')}</div>`;
}

export function waitingTimerText(text) {
  const value = String(text ?? '');
  return /^\d+\.\ds$/.test(value) ? value : value.trim();
}

export function renderAiMessage(message) {
  const meta = message?.meta ?? {};
  const text = String(message?.text ?? '');
  if (meta.waiting || meta.phase === 'waiting') {
    const timer = waitingTimerText(text);
    return (
      '<p class="waiting-line"><span class="waiting-label">思考中</span>' +
      '<span class="waiting-dots"><span></span><span></span><span></span></span>' +
      `<span class="waiting-timer">${escapeHtml(timer)}</span></p>`
    );
  }
  // When the reply is tagged, the tags decide: a reply that is all thinking shows no body
  // rather than its reasoning spelled out with the tags.
  const tagged = conclusionByTags(text);
  let body;
  if (tagged !== null) {
    body = tagged;
  } else {
    const visible = stripChannelThought(text).text;
    body = conclusionBySections(visible) ?? visible;
  }
  return renderMarkdown(body) + metaLineHtml(meta);
}

// A scheduled task's turn, shown as the task's: its name over its prompt.
export function renderTaskTurn(message) {
  const name = String(message?.meta?.task?.name ?? '');
  return (
    `<div class="msg-task-name">${escapeHtml(name ? `定时任务 · ${name}` : '定时任务')}</div>` +
    `<div class="msg-task-prompt">${escapeHtml(String(message?.text ?? ''))}</div>`
  );
}
