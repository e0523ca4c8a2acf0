// The one module that talks to the native side. Every call of the panel goes through here,
// so "is there a shell at all" (the page opened in an ordinary browser) is decided once.

import type { EventName } from '../../../shared/events.gen.js';
import type { AppUpdate, Commands } from './commands.gen';

export interface PageChannel {
  onmessage: (message: unknown) => void;
}

export interface PageApi {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  Channel: new (onmessage?: (message: unknown) => void) => PageChannel;
  event: {
    listen(name: string, handler: (event: { event?: string; payload: unknown }) => void): Promise<() => void>;
    emit(name: string, payload?: unknown): Promise<unknown>;
  };
  app?: { getVersion(): Promise<string> };
}

export const NOT_READY = 'Tolva 运行环境未就绪';

function api(): PageApi | undefined {
  return typeof window !== 'undefined' ? window.tolva : undefined;
}

// Whether the page runs inside the application (false in preview mode).
export function hasShell(): boolean {
  return Boolean(api()?.invoke);
}

// The names, arguments and replies come from the command table (commands.gen.ts), so a
// call the native side would refuse does not type-check.
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandReply<C extends CommandName> = Commands[C]['reply'];
// A command whose arguments are all optional may be called without any. `{}` is meant: the
// test is whether the empty object satisfies the arguments.
// eslint-disable-next-line @typescript-eslint/no-empty-object-type
type ArgsParam<C extends CommandName> = {} extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// Rejects with the command's error text; without the shell with the not-ready text.
export async function invoke<C extends CommandName>(command: C, ...[args]: ArgsParam<C>): Promise<CommandReply<C>> {
  const a = api();
  if (!a?.invoke) throw NOT_READY;
  return (await a.invoke(command, args ?? {})) as CommandReply<C>;
}

// Like invoke, but any failure (or no shell) gives `fallback`.
export async function invokeQuiet<C extends CommandName, F>(command: C, args: CommandArgs<C>, fallback: F): Promise<CommandReply<C> | F> {
  try {
    return await invoke(command, ...([args] as ArgsParam<C>));
  } catch {
    return fallback;
  }
}

// Only an event of the catalog (web/shared/events.gen.js) can be listened to: a misspelt
// name is a type error, not a handler that never runs.
export async function listen<T = unknown>(name: EventName, handler: (payload: T) => void): Promise<() => void> {
  const a = api();
  if (!a?.event?.listen) return () => {};
  return a.event.listen(name, (e) => handler(e?.payload as T));
}

export function makeChannel(onmessage: (message: unknown) => void): PageChannel | null {
  const a = api();
  return a?.Channel ? new a.Channel(onmessage) : null;
}

export function appVersion(): Promise<string> {
  return invoke('plugin:app|version');
}

export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// --- the application's own updates (the shell's updater) ---
export type { AppUpdate };

export type UpdateEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

export function checkAppUpdate(): Promise<AppUpdate | null> {
  return invoke('plugin:updater|check');
}

export function downloadAndInstallAppUpdate(onEvent: (e: UpdateEvent) => void): Promise<void> {
  const channel = makeChannel((m) => onEvent(m as UpdateEvent));
  return invoke('plugin:updater|download_and_install', channel ? { onEvent: channel } : {}).then(() => {});
}

// Only web links leave the panel for the browser.
export function isWebLink(url: string): boolean {
  return /^https?:\/\//i.test(url.trim());
}
