// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { markdownCacheSize, renderChatMarkdown } from '@mgnt/views/chat/markdown';
import { withCursor } from '@mgnt/views/chat/Bubbles';

describe('reply rendering', () => {
  it.each([
    ['', ''],
    ['a\nb', '<p>a<br>b</p>\n'],
    ['[x](javascript:alert(1))', '<p><a target="_blank" rel="noreferrer noopener">x</a></p>\n'],
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['![i](data:image/png;base64,AAAA)', '<p><img src="data:image/png;base64,AAAA" alt="i"></p>\n'],
    // Content images: the page's own origin and data: load; a remote one is a link to open.
    ['![own](logos/a.svg)', '<p><img src="logos/a.svg" alt="own"></p>\n'],
    [
      '![chart](https://e.com/p.png?d=secret)',
      '<p><a href="https://e.com/p.png?d=secret" title="https://e.com/p.png?d=secret" class="md-remote-image" target="_blank" rel="noreferrer noopener">图片：chart</a></p>\n',
    ],
    [
      '![](http://e.com/p.png)',
      '<p><a href="http://e.com/p.png" title="http://e.com/p.png" class="md-remote-image" target="_blank" rel="noreferrer noopener">图片：http://e.com/p.png</a></p>\n',
    ],
    ['![x](javascript:alert(1))', '<p><img alt="x"></p>\n'],
    ['![x](//e.com/p.png)', '<p><img alt="x"></p>\n'],
    [
      '```\n[1]\n```',
      '<div class="code-block"><details><summary>JSON</summary><div class="code-head"><span class="code-lang"></span><button type="button" class="code-copy" aria-label="复制代码">复制</button></div><pre><code>[1]</code></pre></details></div>',
    ],
  ])('%j', (text, html) => {
    expect(renderChatMarkdown(text)).toBe(html);
  });

  it('shows a very long text unparsed and keeps at most 200 rendered texts', () => {
    const long = `**${'x'.repeat(40001)}**`;
    expect(renderChatMarkdown(long)).toBe(`<pre class="plain">${long}</pre>`);
    for (let i = 0; i < 250; i += 1) renderChatMarkdown(`text ${i}`);
    expect(markdownCacheSize()).toBe(200);
  });

  it('puts the streaming cursor inside the last block when it is a paragraph', () => {
    expect(withCursor('<p>a</p>\n')).toBe('<p>a<span class="blink-cursor" data-cursor>▍</span></p>\n');
    expect(withCursor('<ul><li>a</li></ul>')).toBe('<ul><li>a</li></ul><span class="blink-cursor" data-cursor>▍</span>');
  });
});
