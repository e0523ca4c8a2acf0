import './env.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatTokenCount, metaLineHtml, renderAiMessage, stripChannelThought } from '../../../../web/character/modules/reasoning.js';

const finalMeta = (extra = {}) => ({ phase: 'final', streaming: false, waiting: false, ...extra });
const render = (text, meta = { phase: 'streaming' }) => renderAiMessage({ role: 'ai', text, meta });

test('only the conclusion of a reply is shown', async (t) => {
  const cases = [
    ['thinking block and answer', '<thinking>\nweigh it\n</thinking>\n\nAnswer', '<p>Answer</p>'],
    ['think tag in capitals with spaces', '< THINK >x</ think >Answer', '<p>Answer</p>'],
    ['final block wins', '<think>x</think>\n<final>\nThe end\n</final>', '<p>The end</p>'],
    ['titled sections', '结论：去睡觉\n依据：太晚了', '<p>去睡觉</p>'],
    ['English sections with a heading mark', '## Conclusion: ship it\nmore\n### Steps:\n1. test', '<p>ship it<br>more</p>'],
    ['a conclusion without reasoning or steps is not a section', '结论：好', '<p>结论：好</p>'],
    ['inline channel reasoning is hidden', '<|channel>thought\nhmm<channel|>Hi', '<p>Hi</p>'],
    ['a reply that is all thinking shows no body', '<thinking>\nonly this\n</thinking>', ''],
    ['untagged text', 'plain **md**', '<p>plain <strong>md</strong></p>'],
  ];
  for (const [name, text, expected] of cases) {
    await t.test(name, () => assert.equal(render(text), expected));
  }
});

test('waiting reply shows the label, dots and timer', () => {
  const html = renderAiMessage({ role: 'ai', text: '03.4s', meta: { phase: 'waiting', waiting: true } });
  assert.equal(
    html,
    '<p class="waiting-line"><span class="waiting-label">思考中</span>' +
      '<span class="waiting-dots"><span></span><span></span><span></span></span>' +
      '<span class="waiting-timer">03.4s</span></p>',
  );
  assert.match(renderAiMessage({ role: 'ai', text: ' <b> ', meta: { waiting: true } }), /waiting-timer">&lt;b&gt;</);
});

test('metadata line', async (t) => {
  const items = (meta) => [...metaLineHtml(meta).matchAll(/ai-meta-item">([^<]*)</g)].map((m) => m[1]);
  const model30 = `vendor/${'abcdefghijklmnopqrstuvwxyz0123'}`;
  const cases = [
    [
      'the example reply',
      finalMeta({ elapsedMs: 12345, inputTokens: 1500, outputTokens: 800, model: model30 }),
      ['12s', '↑1.5k', '↓800', `…${'abcdefghijklmnopqrstuvwxyz0123'.slice(-18)}`],
    ],
    ['one decimal below ten seconds', finalMeta({ elapsedMs: 9400 }), ['9.4s']],
    ['estimated tokens show the total', finalMeta({ tokenEstimated: true, totalTokens: 2000, inputTokens: 5 }), ['~2k']],
    ['a short model name stays whole', finalMeta({ model: 'openai/gpt-4o' }), ['gpt-4o']],
    ['negative and non-numeric counts are left out', finalMeta({ inputTokens: -1, outputTokens: 'x' }), []],
    ['no line before the reply is final', { phase: 'streaming', elapsedMs: 100 }, []],
  ];
  for (const [name, meta, expected] of cases) {
    await t.test(name, () => assert.deepEqual(items(meta), expected));
  }
  await t.test('no items, no line', () => assert.equal(metaLineHtml(finalMeta()), ''));
  await t.test('the line follows the rendered answer', () => {
    assert.equal(
      render('Hi', finalMeta({ elapsedMs: 1000 })),
      '<p>Hi</p><div class="ai-meta-line"><span class="ai-meta-item">1.0s</span></div>',
    );
  });
});

test('token counts', () => {
  const table = [
    [950, '950'],
    [1000, '1k'],
    [1200, '1.2k'],
    [12000, '12k'],
    [12345, '12.3k'],
    [3000000, '3M'],
    [2500000, '2.5M'],
  ];
  for (const [n, text] of table) assert.equal(formatTokenCount(n), text, String(n));
});

test('inline channel reasoning is separated', async (t) => {
  const cases = [
    ['no marker', 'plain', { text: 'plain', thinking: '' }],
    ['closed blocks', 'a<|channel>thought\n one <channel|>b<|channel> thought two<channel|>c', { text: 'abc', thinking: 'one\n\ntwo' }],
    ['an unclosed block runs to the end', 'Hi <|channel>thought\nstill going', { text: 'Hi ', thinking: 'still going' }],
    ['a marker without the word thought stays', 'x<|channel>other', { text: 'x<|channel>other', thinking: '' }],
  ];
  for (const [name, input, expected] of cases) {
    await t.test(name, () => assert.deepEqual(stripChannelThought(input), expected));
  }
});
