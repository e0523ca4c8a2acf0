// The page-API stub on a stand-in window, for the panel's stores under Node.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const here = path.dirname(new URL(import.meta.url).pathname);
vm.runInThisContext(readFileSync(path.resolve(here, '../../support/page-api-stub.js'), 'utf8'));

export interface Stub {
  state: Record<string, any>;
  calls: { cmd: string; args: any }[];
  emitted: { event: string; payload: any }[];
  callsOf(cmd: string): { cmd: string; args: any }[];
  clearCalls(): void;
  emit(name: string, payload: unknown): void;
  handle(cmd: string, fn: (args: any) => unknown): void;
}

const target = new EventTarget() as EventTarget & { tolva?: unknown };
(globalThis as any).window = target;
export const stub: Stub = (globalThis as any).createTolvaPageApiStub(target, { label: 'mgnt', monitor: null });

// Lets the stub's deliveries (on setImmediate, which the faked clock leaves alone) and the
// promise chains behind them run.
export async function settle(rounds = 8): Promise<void> {
  for (let i = 0; i < rounds; i += 1) await new Promise((resolve) => setImmediate(resolve));
}
