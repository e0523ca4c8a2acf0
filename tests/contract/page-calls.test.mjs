// The page-call scan reads the calls it can and reports the rest, against a small manifest.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { checkSource } from './page-calls.mjs';

const manifest = {
  commands: [
    { name: 'open_url', args: [{ key: 'url', type: 'string', optional: false }] },
    { name: 'send_message', args: [{ key: 'text', type: 'string', optional: false }, { key: 'sessionKey', type: 'string', optional: true }] },
    { name: 'start_drag', args: [] },
  ],
  builtins: [],
  records: {},
  events: [{ name: 'tolva:drag-end', sender: 'native', payload: 'null' }],
};

test('calls are checked against the manifest, and what cannot be read is reported', () => {
  const cases = [
    // [source, findings (substrings, in order)]
    ["tolva.invoke('open_url', { url });", []],
    ["api.invoke('send_message', { text: t.trim(), sessionKey: f({ a: 1 }, [2, 3]) }).catch(() => {});", []],
    ["window.tolva.invoke(\"start_drag\").then(() => {});", []],
    ["invoke('start_drag', {});", []],
    ["// invoke('nope')\nconst s = \"invoke('nope')\"; /* invoke('nope') */ const r = /invoke\\('nope'\\)/;", []],
    ["invoke('open_url', { url, });", []],
    ["invoke('nope');", ['nope is not a command']],
    ["invoke('open_url', { link: u });", ['has no argument `link`', 'needs the argument `url`']],
    ["invoke('send_message', { sessionKey: k });", ['needs the argument `text`']],
    ['invoke(name, {});', ['the command name is not a string literal']],
    ['invoke(`open_url`, { url });', ['the command name is not a string literal']],
    ["invoke('open_url', args);", ['the arguments are not an object literal']],
    ["invoke('open_url', { ...rest });", ['spread']],
    ["invoke('open_url', { [k]: v });", ['computed key']],
    ["invoke('open_url', { url }, extra);", ['more than two arguments']],
    ['function invoke(c, a) { return window.tolva.invoke(c, a); }', ['defines a function named invoke', 'not a string literal']],
    ["tolva.event.listen(DRAG_END, f); // 'tolva:drag-end'", []],
    ["const listeners = { 'tolva:drag-end': f };", ['the event tolva:drag-end is named by a bare string']],
    ["invoke('open_url', { url: \"tolva:drag-end\" });", ['the event tolva:drag-end is named by a bare string']],
  ];
  for (const [src, expected] of cases) {
    const findings = checkSource(src, manifest, 'page.js');
    assert.equal(findings.length, expected.length, `${src}\n${findings.join('\n')}`);
    expected.forEach((part, i) => assert.ok(findings[i].includes(part), `${src}: ${findings[i]} lacks ${part}`));
  }
});

test('findings name the file and line', () => {
  const findings = checkSource("\n\ninvoke('nope');", manifest, 'modules/a.js');
  assert.deepEqual(findings, ['modules/a.js:3: nope is not a command of the command table']);
});
