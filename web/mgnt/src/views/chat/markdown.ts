// Replies as HTML: GitHub-flavoured Markdown, raw HTML shown as text, and the output
// sanitised so that only http(s) and mailto links survive; images only as contentImages
// allows, a remote one turned into a link.
import DOMPurify from 'dompurify';
import { Marked, type Tokens } from 'marked';
import { REMOTE_ADDRESS, isLocalImage, remoteImageLabel } from '../../lib/contentImages';

export const MARKDOWN_CACHE_SIZE = 200;
export const MARKDOWN_MAX_CHARS = 40000;

export function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

const SAFE_LINK = /^(?:https?:|mailto:)/i;

function remoteImageLink(href: string, alt: string): string {
  const label = remoteImageLabel(href, alt);
  return `<a href="${escapeHtml(href)}" title="${escapeHtml(href)}" class="md-remote-image" target="_blank" rel="noreferrer noopener">${escapeHtml(label)}</a>`;
}

function looksLikeJson(code: string): boolean {
  const t = code.trim();
  return (t.startsWith('{') && t.endsWith('}')) || (t.startsWith('[') && t.endsWith(']'));
}

const marked = new Marked({
  gfm: true,
  breaks: true,
  renderer: {
    html({ text }: Tokens.HTML | Tokens.Tag) {
      return escapeHtml(text);
    },
    image({ href, text, title }: Tokens.Image) {
      const src = (href ?? '').trim();
      if (isLocalImage(src)) {
        const t = title ? ` title="${escapeHtml(title)}"` : '';
        return `<img src="${escapeHtml(src)}" alt="${escapeHtml(text)}"${t}>`;
      }
      if (REMOTE_ADDRESS.test(src)) return remoteImageLink(src, text);
      return `<img alt="${escapeHtml(text)}">`;
    },
    link({ href, text }: Tokens.Link) {
      return `<a href="${escapeHtml(href)}" target="_blank" rel="noreferrer noopener">${escapeHtml(text)}</a>`;
    },
    code({ text, lang }: Tokens.Code) {
      const language = (lang ?? '').trim().split(/\s+/)[0].toLowerCase();
      const head =
        `<div class="code-head"><span class="code-lang">${escapeHtml(language)}</span>` +
        '<button type="button" class="code-copy" aria-label="复制代码">复制</button></div>';
      const cls = language ? ` class="language-${escapeHtml(language)}"` : '';
      const body = `<pre><code${cls}>${escapeHtml(text)}</code></pre>`;
      if (language === 'json' || (!language && looksLikeJson(text))) {
        const lines = text.split('\n').length;
        const summary = lines > 1 ? `JSON &middot; ${lines} 行` : 'JSON';
        return `<div class="code-block"><details><summary>${summary}</summary>${head}${body}</details></div>`;
      }
      return `<div class="code-block">${head}${body}</div>`;
    },
  },
});

let purifier: ReturnType<typeof DOMPurify> | null = null;
function purify(html: string): string {
  if (!purifier) {
    purifier = DOMPurify(window);
    purifier.addHook('afterSanitizeAttributes', (node) => {
      const el = node as Element;
      if (el.tagName === 'A') {
        const href = el.getAttribute('href') ?? '';
        if (!SAFE_LINK.test(href.trim())) el.removeAttribute('href');
        el.setAttribute('target', '_blank');
        el.setAttribute('rel', 'noreferrer noopener');
      } else if (el.tagName === 'IMG') {
        const src = el.getAttribute('src') ?? '';
        if (!isLocalImage(src)) el.removeAttribute('src');
      }
    });
  }
  return purifier.sanitize(html, { ADD_ATTR: ['target'], FORBID_TAGS: ['style', 'form', 'input', 'iframe'] }) as string;
}

const cache = new Map<string, string>();

function render(text: string): string {
  if (text.length > MARKDOWN_MAX_CHARS) return `<pre class="plain">${escapeHtml(text)}</pre>`;
  try {
    return purify(marked.parse(text, { async: false }) as string);
  } catch {
    return `<pre class="plain">${escapeHtml(text)}</pre>`;
  }
}

export function renderChatMarkdown(text: string): string {
  if (!text) return '';
  const hit = cache.get(text);
  if (hit !== undefined) {
    cache.delete(text);
    cache.set(text, hit);
    return hit;
  }
  const html = render(text);
  if (cache.size >= MARKDOWN_CACHE_SIZE) cache.delete(cache.keys().next().value as string);
  cache.set(text, html);
  return html;
}

export function markdownCacheSize(): number {
  return cache.size;
}
