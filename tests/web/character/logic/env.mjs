// A window for the page's modules under Node: an EventTarget with the page-API stub on it.
// Import this first; the modules read `window` while they load. The stub reports no monitor,
// so nothing here tries to lay out a panel.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';
import assert from 'node:assert/strict';
import { afterEach } from 'node:test';

const here = path.dirname(fileURLToPath(import.meta.url));
export const pageDir = path.resolve(here, '../../../../web/character');

const support = (name) => path.resolve(here, '../../support', name);
vm.runInThisContext(readFileSync(support('contract.js'), 'utf8'));
globalThis.__TOLVA_CONTRACT_MANIFEST__ = JSON.parse(readFileSync(support('contract-manifest.json'), 'utf8'));
vm.runInThisContext(readFileSync(support('page-api-stub.js'), 'utf8'));

const target = new EventTarget();
globalThis.window = target;
export const stub = globalThis.createTolvaPageApiStub(target, { monitor: null });

// A call or reply that breaks the command table's contract fails the test it happened in.
afterEach(() => {
  const broken = stub.contractViolations.splice(0);
  assert.deepEqual(broken, [], 'page API contract violations');
});

export const modulePath = (name) => path.join(pageDir, 'modules', name);

// Lets the stub's deliveries (set on setImmediate, which fake timers leave alone) and the
// promise chains behind them run.
export async function settle(rounds = 5) {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

// Records the page events of `names` dispatched on the fake window.
export function recordPageEvents(names) {
  const seen = [];
  for (const name of names) target.addEventListener(name, (e) => seen.push({ name, detail: e.detail }));
  return seen;
}
