// The page-API stub on a stand-in window, for the panel's stores under Node.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

import { afterEach, expect } from 'vitest';

const here = path.dirname(new URL(import.meta.url).pathname);
const support = (name: string) => path.resolve(here, '../../support', name);
vm.runInThisContext(readFileSync(support('contract.js'), 'utf8'));
(globalThis as any).__TOLVA_CONTRACT_MANIFEST__ = JSON.parse(readFileSync(support('contract-manifest.json'), 'utf8'));
vm.runInThisContext(readFileSync(support('page-api-stub.js'), 'utf8'));

export interface Stub {
  state: Record<string, any>;
  calls: { cmd: string; args: any }[];
  contractViolations: string[];
  emitted: { event: string; payload: any }[];
  callsOf(cmd: string): { cmd: string; args: any }[];
  clearCalls(): void;
  emit(name: string, payload: unknown): void;
  handle(cmd: string, fn: (args: any) => unknown): void;
}

const target = new EventTarget() as EventTarget & { tolva?: unknown };
(globalThis as any).window = target;
export const stub: Stub = (globalThis as any).createTolvaPageApiStub(target, { label: 'mgnt', monitor: null });

// A call or reply that breaks the command table's contract fails the test it happened in.
afterEach(() => {
  const broken = stub.contractViolations.splice(0);
  expect(broken, 'page API contract violations').toEqual([]);
});

// Lets the stub's deliveries (on setImmediate, which the faked clock leaves alone) and the
// promise chains behind them run.
export async function settle(rounds = 8): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}
