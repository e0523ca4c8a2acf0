// A small Markdown renderer for the agent's replies. Every piece of text is escaped before any
// markup is added, so nothing the agent writes can become HTML of its own.
/* eslint-disable no-control-regex -- NUL marks the placeholders, and is stripped from the input first */

const ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

const CODE_MARK = 'TOLVA_CODE_BLOCK_';
const PLACEHOLDER_LINE = /^\u0000TOLVA_CODE_BLOCK_(\d+)\u0000$/;
const FENCE = /```([A-Za-z0-9_-]*)\n([\s\S]*?)\n```/g;
const HEADING = /^(#{1,6}) (.*)$/;
const RULE = /^ {0,3}([-*_])(?:[ \t]*\1){2,}[ \t]*$/;
const BULLET = /^\s*[-*] /;
const NUMBERED = /^\s*\d+\. /;
const BOX_DRAWING = /[├┤┬┴┼│┌┐└┘─]/;
const SAFE_URL = /^https?:\/\//;

function codeHtml(lang, code) {
  const cls = lang ? ` class="lang-${escapeHtml(lang)}"` : '';
  return `<pre><code${cls}>${escapeHtml(code)}</code></pre>`;
}

// Inline rules. Code spans, images and links are set aside as opaque tokens before the
// emphasis rules run, so that an underscore or asterisk in a code span or an address cannot
// turn into markup inside it. NUL never survives the input, so the tokens cannot be forged.
export function renderInline(text) {
  const tokens = [];
  const keep = (html) => {
    tokens.push(html);
    return `\u0000${tokens.length - 1}\u0000`;
  };
  let s = escapeHtml(String(text).replace(/\u0000/g, ''));
  s = s.replace(/`([^`\n]+)`/g, (_, code) => keep(`<code>${code}</code>`));
  // A remote image is never fetched on its own: an address chosen by the reply could carry
  // data out without a click. It shows as a link the user may open.
  s = s.replace(/!\[([^\]\n]*)\]\(([^)\s]+)\)/g, (m, alt, url) =>
    SAFE_URL.test(url)
      ? keep(`<a class="md-img-link" href="${url}" title="${url}" target="_blank" rel="noreferrer">图片：${alt.trim() || url}</a>`)
      : m,
  );
  s = s.replace(/\[([^\]\n]+)\]\(([^)\s]+)\)/g, (m, label, url) =>
    SAFE_URL.test(url) ? keep(`<a href="${url}" title="${url}" target="_blank" rel="noreferrer">${emphasis(label)}</a>`) : m,
  );
  s = emphasis(s);
  while (/\u0000(\d+)\u0000/.test(s)) {
    s = s.replace(/\u0000(\d+)\u0000/g, (_, n) => tokens[Number(n)]);
  }
  return s;
}

function emphasis(s) {
  return s
    .replace(/~~(.+?)~~/g, '<del>$1</del>')
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/__(.+?)__/g, '<strong>$1</strong>')
    .replace(/\*([^*\n]+?)\*/g, '<em>$1</em>')
    .replace(/_([^_\n]+?)_/g, '<em>$1</em>');
}

function stripMarker(line) {
  return line.replace(BULLET, '').replace(NUMBERED, '').trim();
}

function listHtml(tag, lines) {
  return `<${tag}>${lines.map((l) => `<li>${renderInline(stripMarker(l))}</li>`).join('')}</${tag}>`;
}

function paragraphHtml(lines) {
  return `<p>${renderInline(lines.map((l) => l.trim()).join('\n')).replace(/\n/g, '<br>')}</p>`;
}

function tableCells(line) {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

function tableHtml(lines) {
  if (lines.length < 2 || !lines[0].includes('|') || !lines[1].includes('|')) return null;
  const separators = tableCells(lines[1]);
  if (!separators.every((c) => /^:?-{3,}:?$/.test(c))) return null;
  const align = separators.map((c) => {
    const left = c.startsWith(':');
    const right = c.endsWith(':');
    if (left && right) return 'center';
    if (right) return 'right';
    if (left) return 'left';
    return '';
  });
  const header = tableCells(lines[0]);
  const style = (i) => (align[i] ? ` style="text-align:${align[i]}"` : '');
  const head = header.map((c, i) => `<th${style(i)}>${renderInline(c)}</th>`).join('');
  const body = lines
    .slice(2)
    .map((line) => {
      const cells = tableCells(line);
      const row = header.map((_, i) => `<td${style(i)}>${renderInline(cells[i] ?? '')}</td>`).join('');
      return `<tr>${row}</tr>`;
    })
    .join('');
  return `<table><thead><tr>${head}</tr></thead><tbody>${body}</tbody></table>`;
}

function isStructured(lines) {
  if (lines.length < 2) return false;
  if (lines.some((l) => BOX_DRAWING.test(l))) return true;
  return lines.filter((l) => /^\s{2,}\S/.test(l)).length >= 3;
}

function isArrowRun(run) {
  if (run.length < 3) return false;
  const withArrow = run.filter((l) => l.includes('→') || l.includes('->')).length;
  return withArrow >= Math.ceil(run.length / 2);
}

function linesHtml(lines) {
  const out = [];
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    if (!line.trim()) {
      i += 1;
      continue;
    }
    const kind = BULLET.test(line) ? 'ul' : NUMBERED.test(line) ? 'ol' : 'p';
    const run = [];
    while (i < lines.length && lines[i].trim()) {
      const l = lines[i];
      const k = BULLET.test(l) ? 'ul' : NUMBERED.test(l) ? 'ol' : 'p';
      if (k !== kind) break;
      run.push(l);
      i += 1;
    }
    if (kind !== 'p') {
      out.push(listHtml(kind, run));
    } else if (isArrowRun(run) && !run.some((l) => HEADING.test(l) || RULE.test(l) || l.trim().startsWith('```'))) {
      out.push(`<ol>${run.map((l) => `<li>${renderInline(l.trim())}</li>`).join('')}</ol>`);
    } else {
      out.push(paragraphHtml(run));
    }
  }
  return out.join('');
}

function blockHtml(block, codeBlocks) {
  const lines = block.split('\n');
  const placeholder = block.trim().match(PLACEHOLDER_LINE);
  if (placeholder) return codeBlocks[Number(placeholder[1])] ?? '';
  if (isStructured(lines)) return `<pre class="md-structured"><code>${escapeHtml(block)}</code></pre>`;
  const fenced = block.trim().match(/^```([A-Za-z0-9_-]*)\n?([\s\S]*?)\n?```$/);
  if (fenced) return codeHtml(fenced[1], fenced[2]);
  if (lines.length === 1 && RULE.test(lines[0])) return '<hr>';
  const heading = lines[0].match(HEADING);
  if (heading) {
    const level = heading[1].length;
    const rest = lines.slice(1).join('\n');
    return `<h${level}>${renderInline(heading[2].trim())}</h${level}>${rest.trim() ? blockHtml(rest, codeBlocks) : ''}`;
  }
  const table = tableHtml(lines);
  if (table) return table;
  if (lines.every((l) => BULLET.test(l))) return listHtml('ul', lines);
  if (lines.every((l) => NUMBERED.test(l))) return listHtml('ol', lines);
  if (lines.every((l) => l.startsWith('>'))) {
    const text = lines.map((l) => l.replace(/^> ?/, '')).join('\n');
    return `<blockquote>${renderInline(text).replace(/\n/g, '<br>')}</blockquote>`;
  }
  return linesHtml(lines);
}

export function renderMarkdown(text) {
  let s = String(text ?? '')
    .replace(/\u0000/g, '')
    .replace(/\r\n?/g, '\n');
  // Code comes out before the line rules below, which would otherwise split a code line
  // such as "# install" or "key: - value" into blocks of its own.
  const codeBlocks = [];
  s = s.replace(FENCE, (_, lang, code) => {
    codeBlocks.push(codeHtml(lang, code));
    return `\n\n\u0000${CODE_MARK}${codeBlocks.length - 1}\u0000\n\n`;
  });
  s = s.replace(/([:：])[ \t]*(?=(?:[-*]|\d+\.) )/g, '$1\n');
  s = s
    .split('\n')
    .map((line) => (HEADING.test(line) || RULE.test(line) ? `\n${line}\n` : line))
    .join('\n');
  return s
    .split(/\n[ \t]*\n/)
    .map((b) => b.replace(/^\n+|\n+$/g, ''))
    .filter((b) => b.trim())
    .map((b) => blockHtml(b, codeBlocks))
    .filter((html) => html)
    .join('');
}
