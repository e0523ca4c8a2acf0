// The page tests' stub against the command table's manifest, and the validator it and the
// native-side check share.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const support = path.resolve(here, '../web/support');
const manifestFile = process.env.TOLVA_CONTRACT_MANIFEST ?? path.join(support, 'contract-manifest.json');
const manifest = JSON.parse(readFileSync(manifestFile, 'utf8'));
const { create } = createRequire(import.meta.url)(path.join(support, 'contract.js'));

test('every command the stub answers is one the command table has', () => {
  const sandbox = { console, setTimeout, setImmediate, structuredClone, TextEncoder, URL, EventTarget };
  sandbox.globalThis = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(readFileSync(path.join(support, 'contract.js'), 'utf8'), sandbox);
  sandbox.__TOLVA_CONTRACT_MANIFEST__ = manifest;
  vm.runInContext(readFileSync(path.join(support, 'page-api-stub.js'), 'utf8'), sandbox);
  const stub = sandbox.createTolvaPageApiStub(new EventTarget(), {});
  const contract = create(manifest);
  const extra = Array.from(stub.answers()).filter((name) => !contract.has(name));
  assert.deepEqual(extra, [], `the stub answers commands the command table lacks: ${extra.join(', ')}`);
});

test('the stub refuses to run without the manifest', () => {
  const sandbox = { console, setImmediate, EventTarget };
  sandbox.globalThis = sandbox;
  vm.createContext(sandbox);
  vm.runInContext(readFileSync(path.join(support, 'page-api-stub.js'), 'utf8'), sandbox);
  assert.throws(() => sandbox.createTolvaPageApiStub(new EventTarget(), {}), /contract-manifest/);
});

test('calls and replies are held to their declared shapes', () => {
  const c = create({
    commands: [
      { name: 'save', args: [{ key: 'theme', type: 'string', optional: false }, { key: 'n', type: 'u32', optional: true }], reply: 'null' },
      { name: 'list', args: [], reply: { array: { ref: 'Item' } } },
      { name: 'install', args: [{ key: 'onEvent', type: 'channel', optional: false }], reply: { map: { nullable: 'i64' } } },
    ],
    builtins: [],
    records: { Item: { fields: [{ key: 'id', type: 'string', optional: false }, { key: 'at', type: { nullable: 'u64' }, optional: false }, { key: 'note', type: 'string', optional: true }] } },
  });
  const calls = [
    ['save', { theme: 'x' }, null],
    ['save', { theme: 'x', n: null }, null],
    ['save', { theme: 'x', n: 3 }, null],
    ['save', {}, 'missing required argument `theme`'],
    ['save', { theme: 'x', colour: 1 }, 'unknown argument `colour`'],
    ['save', { theme: 5 }, 'argument theme: expected a string'],
    ['save', { theme: 'x', n: -1 }, 'argument n: expected u32'],
    ['save', { theme: 'x', n: 1.5 }, 'argument n: expected u32'],
    ['save', [], 'not an object'],
    ['nope', {}, 'no such command'],
    ['install', { onEvent: { __channel: 3 } }, null],
    ['install', { onEvent: null }, 'expected a channel'],
  ];
  for (const [name, args, problem] of calls) {
    const got = c.checkCall(name, args);
    if (problem === null) assert.equal(got, null, `${name} ${JSON.stringify(args)}`);
    else assert.ok(got?.includes(problem), `${name} ${JSON.stringify(args)}: ${got}`);
  }
  const replies = [
    ['save', null, null],
    ['save', undefined, 'expected null'],
    ['list', [{ id: 'a', at: null }, { id: 'b', at: 5, note: 'n' }], null],
    ['list', [{ id: 'a' }], 'reply[0].at: missing'],
    ['list', [{ id: 'a', at: 1, extra: true }], 'reply[0].extra: Item has no member extra'],
    ['list', [{ id: 'a', at: '1' }], 'reply[0].at: expected u64'],
    ['list', { id: 'a' }, 'expected an array'],
    ['install', { a: 1, b: null }, null],
    ['install', { a: 'x' }, 'reply["a"]: expected i64'],
  ];
  for (const [name, value, problem] of replies) {
    const got = c.checkReply(name, value);
    if (problem === null) assert.equal(got, null, `${name} ${JSON.stringify(value)}`);
    else assert.ok(got?.includes(problem), `${name} ${JSON.stringify(value)}: ${got}`);
  }
});
