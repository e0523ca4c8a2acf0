import { settle } from './env.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { clearMessages, pushMessage } from '../../../../web/character/modules/history.js';
import { applyInputHistoryNavigation as nav, pushInputHistory } from '../../../../web/character/modules/input-history.js';

// Just enough of an <input> / <textarea> for the navigation.
function field(value = '', tagName = 'INPUT') {
  return {
    tagName,
    value,
    selectionStart: value.length,
    selectionEnd: value.length,
    setSelectionRange(a, b) {
      this.selectionStart = a;
      this.selectionEnd = b;
    },
  };
}

await settle(); // the store's own archive load (empty here) is out of the way

test('nothing to recall yet', () => {
  assert.equal(nav(field('x'), 'ArrowUp'), false);
});

test('a, a, b: Up twice shows b then a; Down twice shows b then the saved text', () => {
  pushInputHistory('a');
  pushInputHistory('a');
  pushInputHistory('  b ');
  const f = field('draft');
  const seen = [];
  for (const key of ['ArrowUp', 'ArrowUp', 'ArrowUp', 'ArrowDown', 'ArrowDown']) {
    assert.equal(nav(f, key), true);
    seen.push(f.value);
  }
  assert.deepEqual(seen, ['b', 'a', 'a', 'b', 'draft']);
  assert.equal(f.selectionStart, 5, 'caret at the end');
  // The navigation ended: the next Up starts from the newest entry again.
  nav(f, 'ArrowUp');
  assert.equal(f.value, 'b');
  pushInputHistory('c');
});

test('keys and fields the navigation leaves alone', () => {
  assert.equal(nav(field('x'), 'Enter'), false);
  assert.equal(nav({ ...field('x'), tagName: 'DIV' }, 'ArrowUp'), false);
  const selected = field('hello');
  selected.selectionStart = 0;
  assert.equal(nav(selected, 'ArrowUp'), false);
  const area = field('line one\nline two', 'TEXTAREA');
  assert.equal(nav(area, 'ArrowUp'), false, 'caret on the last line of a text area');
  assert.equal(nav(area, 'ArrowDown'), true);
  area.setSelectionRange(2, 2);
  area.value = 'line one\nline two';
  assert.equal(nav(area, 'ArrowDown'), false, 'caret on the first line, not the last');
});

test('user messages of the store are recalled, also once the store is full', () => {
  pushInputHistory('typed here');
  clearMessages();
  for (let i = 0; i < 60; i += 1) pushMessage(i % 2 ? 'ai' : 'user', `msg ${i}`);
  const f = field('');
  nav(f, 'ArrowUp');
  assert.equal(f.value, 'msg 58');
  nav(f, 'ArrowDown');
  // The store is at its cap, so its length no longer grows with a new message.
  pushMessage('user', 'from the management panel');
  nav(f, 'ArrowUp');
  assert.equal(f.value, 'from the management panel');
  nav(f, 'ArrowUp');
  assert.equal(f.value, 'msg 58');
  nav(f, 'ArrowDown');
  nav(f, 'ArrowDown');
  assert.equal(f.value, '');
});

test('the history holds the last 100 texts', () => {
  for (let i = 0; i < 120; i += 1) pushInputHistory(`t${i}`);
  const f = field('');
  for (let i = 0; i < 150; i += 1) nav(f, 'ArrowUp');
  assert.equal(f.value, 't20');
});
