import './env.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderMarkdown } from '../../../../web/character/modules/markdown.js';

test('block rules', async (t) => {
  const cases = [
    ['paragraph keeps its line breaks', 'one\ntwo', '<p>one<br>two</p>'],
    ['blank lines split paragraphs', 'a\n\nb', '<p>a</p><p>b</p>'],
    ['CRLF line ends', 'a\r\n\r\nb', '<p>a</p><p>b</p>'],
    ['heading with the rest of its block', '## Title\nbody', '<h2>Title</h2><p>body</p>'],
    ['heading glued to a paragraph gets its own block', 'intro\n# Head\nmore', '<p>intro</p><h1>Head</h1><p>more</p>'],
    ['thematic break', 'a\n---\nb', '<p>a</p><hr><p>b</p>'],
    ['spaced thematic break', '* * *', '<hr>'],
    ['bullet list', '- a\n* b', '<ul><li>a</li><li>b</li></ul>'],
    ['numbered list is numbered afresh', '3. a\n7. b', '<ol><li>a</li><li>b</li></ol>'],
    ['a colon running into a list is split', '步骤：- 一\n- 二', '<p>步骤：</p><ul><li>一</li><li>二</li></ul>'],
    ['mixed lines: paragraph then list', 'Intro\n- x\n- y', '<p>Intro</p><ul><li>x</li><li>y</li></ul>'],
    ['blockquote keeps line breaks', '> a\n> b', '<blockquote>a<br>b</blockquote>'],
    ['fenced code with language', '```js\nlet a = 1 < 2;\n```', '<pre><code class="lang-js">let a = 1 &lt; 2;</code></pre>'],
    [
      'fenced code is left as written',
      'see:\n```sh\n# install\nkey: - value\n```',
      '<p>see:</p><pre><code class="lang-sh"># install\nkey: - value</code></pre>',
    ],
    ['box drawing becomes structured text', '┌─┐\n└─┘', '<pre class="md-structured"><code>┌─┐\n└─┘</code></pre>'],
    [
      'three indented lines become structured text',
      'tree\n  a\n  b\n  c',
      '<pre class="md-structured"><code>tree\n  a\n  b\n  c</code></pre>',
    ],
    [
      'arrow lines become a numbered list',
      'start -> load\nload → run\nthen stop',
      '<ol><li>start -&gt; load</li><li>load → run</li><li>then stop</li></ol>',
    ],
    ['one arrow in three lines is a paragraph', 'a -> b\nc\nd', '<p>a -&gt; b<br>c<br>d</p>'],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.equal(renderMarkdown(input), expected));
  }
});

test('tables', async (t) => {
  await t.test('three hyphens make a table; short rows are padded, long rows cut', () => {
    const html = renderMarkdown('| a | b | c |\n|:---|---:|:---:|\n| 1 |\n| 1 | 2 | 3 | 4 |');
    assert.equal(
      html,
      '<table><thead><tr><th style="text-align:left">a</th><th style="text-align:right">b</th>' +
        '<th style="text-align:center">c</th></tr></thead><tbody>' +
        '<tr><td style="text-align:left">1</td><td style="text-align:right"></td><td style="text-align:center"></td></tr>' +
        '<tr><td style="text-align:left">1</td><td style="text-align:right">2</td><td style="text-align:center">3</td></tr>' +
        '</tbody></table>',
    );
  });
  await t.test('two hyphens make no table', () => {
    const html = renderMarkdown('| a | b |\n|--|--|\n| 1 | 2 |');
    assert.doesNotMatch(html, /<table/);
    assert.match(html, /^<p>\| a \| b \|<br>/);
  });
});

test('inline rules', async (t) => {
  const cases = [
    [
      'emphasis, strong, strike, code',
      '**b** *i* __s__ _e_ ~~d~~ `c`',
      '<p><strong>b</strong> <em>i</em> <strong>s</strong> <em>e</em> <del>d</del> <code>c</code></p>',
    ],
    ['underscores inside a word still emphasise', 'a_b_c', '<p>a<em>b</em>c</p>'],
    ['code spans are left alone by emphasis', '`a_b_c` and `**x**`', '<p><code>a_b_c</code> and <code>**x**</code></p>'],
    [
      'http link',
      '[site](https://example.com/a?x=1&y=2)',
      '<p><a href="https://example.com/a?x=1&amp;y=2" title="https://example.com/a?x=1&amp;y=2" target="_blank" rel="noreferrer">site</a></p>',
    ],
    [
      'an address with underscores stays whole',
      '[x](https://e.com/a_b_c_d)',
      '<p><a href="https://e.com/a_b_c_d" title="https://e.com/a_b_c_d" target="_blank" rel="noreferrer">x</a></p>',
    ],
    [
      'a remote image is a link, never fetched',
      '![cat](http://e.com/c.png)',
      '<p><a class="md-img-link" href="http://e.com/c.png" title="http://e.com/c.png" target="_blank" rel="noreferrer">图片：cat</a></p>',
    ],
    [
      'a remote image without alt text is named by its address',
      '![](https://e.com/x?d=secret)',
      '<p><a class="md-img-link" href="https://e.com/x?d=secret" title="https://e.com/x?d=secret" target="_blank" rel="noreferrer">图片：https://e.com/x?d=secret</a></p>',
    ],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.equal(renderMarkdown(input), expected));
  }
});

test('agent text cannot become markup', async (t) => {
  const cases = [
    ['raw image tag', '<img src=x onerror=alert(1)>'],
    ['raw script', '<script>alert(1)</script>'],
    ['javascript link', '[x](javascript:alert(1))'],
    ['data image', '![x](data:image/svg+xml;base64,PHN2Zz4=)'],
    ['quote breaking out of an address', '[x](https://e.com/"onmouseover="alert(1))'],
    ['raw html in a table cell', '| a |\n|---|\n| <b onclick=x>1</b> |'],
    ['raw html in a heading and a list', '# <i>h</i>\n- <u>x</u>'],
    ['raw html in structured text', '┌ <svg onload=x>\n└'],
    ['forged code-block placeholder', '\u0000TOLVA_CODE_BLOCK_0\u0000\n\n```\n<b>x</b>\n```'],
  ];
  for (const [name, input] of cases) {
    await t.test(name, () => {
      const html = renderMarkdown(input);
      // Parse the output the way a page would: any element or attribute outside the
      // renderer's own vocabulary means agent text became markup.
      const tags = [...html.matchAll(/<([a-z0-9]+)([^>]*)>/g)];
      for (const [, tag, attrs] of tags) {
        assert.ok(
          ['p', 'br', 'h1', 'ul', 'li', 'pre', 'code', 'table', 'thead', 'tbody', 'tr', 'th', 'td', 'a', 'em'].includes(tag),
          `unexpected <${tag}> in ${html}`,
        );
        assert.doesNotMatch(attrs, /\son\w+=/i, `event handler attribute in ${html}`);
      }
      assert.doesNotMatch(html, /href="(?!https?:)/);
      assert.doesNotMatch(html, /src="(?!https?:)/);
      // eslint-disable-next-line no-control-regex -- the renderer's placeholder mark must not leak
      assert.doesNotMatch(html, /\u0000/);
    });
  }
  await t.test('a forged placeholder shows nothing of the real code block in its place', () => {
    const html = renderMarkdown('\u0000TOLVA_CODE_BLOCK_0\u0000\n\n```\n<b>x</b>\n```');
    // (the in-word underscore rule still applies to the text that is left)
    assert.equal(html, '<p>TOLVA<em>CODE</em>BLOCK_0</p><pre><code>&lt;b&gt;x&lt;/b&gt;</code></pre>');
  });
});
