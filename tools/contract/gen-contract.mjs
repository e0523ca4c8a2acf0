#!/usr/bin/env node
// Generates, from the manifest the build writes (build/<name>/contract/manifest.json), the
// committed files that carry the contract to the pages:
//   web/mgnt/src/api/commands.gen.ts        the panel's command map and record types
//   web/shared/events.gen.js                 the event catalog both pages name events by
//   web/shared/events.gen.d.ts               its types for the panel: names and payloads
//   tests/web/support/contract-manifest.json the manifest the page tests' stub checks against
//
// Usage: node tools/contract/gen-contract.mjs [--check] MANIFEST
// With --check nothing is written: it exits 1, naming each file that differs from what the
// manifest generates.
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const TS_FILE = 'web/mgnt/src/api/commands.gen.ts';
export const MANIFEST_COPY = 'tests/web/support/contract-manifest.json';
export const EVENTS_JS = 'web/shared/events.gen.js';
export const EVENTS_DTS = 'web/shared/events.gen.d.ts';

function tsType(shape) {
  if (typeof shape === 'string') {
    switch (shape) {
      case 'string': return 'string';
      case 'boolean': return 'boolean';
      case 'number': case 'u8': case 'i32': case 'u32': case 'i64': case 'u64': return 'number';
      case 'null': return 'null';
      case 'unknown': return 'unknown';
      case 'channel': return 'PageChannel';
      default: throw new Error(`unknown shape ${JSON.stringify(shape)}`);
    }
  }
  if ('array' in shape) return `Array<${tsType(shape.array)}>`;
  if ('nullable' in shape) return `${tsType(shape.nullable)} | null`;
  if ('map' in shape) return `Record<string, ${tsType(shape.map)}>`;
  if ('ref' in shape) return shape.ref;
  throw new Error(`unknown shape ${JSON.stringify(shape)}`);
}

const key = (k) => (/^[A-Za-z_$][A-Za-z0-9_$]*$/.test(k) ? k : `'${k}'`);

// Arguments: an optional one may also be null (the native side reads null as missing).
function argsType(args) {
  if (args.length === 0) return 'Record<string, never>';
  return `{ ${args.map((a) => `${key(a.key)}${a.optional ? '?' : ''}: ${tsType(a.type)}${a.optional ? ' | null' : ''}`).join('; ')} }`;
}

export function generateTs(manifest) {
  const out = [
    '// Generated from the command table by tools/contract/gen-contract.mjs; do not edit.',
    '// Regenerate after changing a command or a record: ninja -C build/test contract-gen',
    '',
    "import type { PageChannel } from './tolva';",
    '',
  ];
  for (const [name, record] of Object.entries(manifest.records).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    out.push(`export interface ${name} {`);
    for (const f of record.fields) out.push(`  ${key(f.key)}${f.optional ? '?' : ''}: ${tsType(f.type)};`);
    out.push('}', '');
  }
  out.push('// Every operation a page may invoke: its arguments and what it resolves with.');
  out.push('export interface Commands {');
  for (const c of [...manifest.commands, ...manifest.builtins]) {
    out.push(`  ${key(c.name)}: { args: ${argsType(c.args)}; reply: ${tsType(c.reply)} };`);
  }
  out.push('}', '');
  return out.join('\n');
}

// "tolva:agent-event" -> AGENT_EVENT, "theme-change" -> THEME_CHANGE.
export function eventConstant(name) {
  return name.replace(/^tolva:/, '').replace(/[^A-Za-z0-9]+/g, '_').toUpperCase();
}

function eventConstants(manifest) {
  const seen = new Map();
  return manifest.events.map((e) => {
    const constant = eventConstant(e.name);
    if (seen.has(constant)) throw new Error(`events ${seen.get(constant)} and ${e.name} both make ${constant}`);
    seen.set(constant, e.name);
    return { ...e, constant };
  });
}

const SENT_BY = { native: 'the native side', pages: 'a page, through the relay commands' };

export function generateEventsJs(manifest) {
  const out = [
    '// Generated from the native event table by tools/contract/gen-contract.mjs; do not edit.',
    '// Regenerate after changing an event: ninja -C build/test contract-gen',
    '// Every event the pages hear, by name. The character page loads this file as it stands',
    '// (the page store mounts this folder at /shared); the panel bundles it, with its types',
    '// from events.gen.d.ts.',
    '',
  ];
  let sender = null;
  for (const e of eventConstants(manifest)) {
    if (e.sender !== sender) {
      if (sender !== null) out.push('');
      out.push(`// Sent by ${SENT_BY[e.sender]}.`);
      sender = e.sender;
    }
    out.push(`export const ${e.constant} = ${JSON.stringify(e.name).replace(/"/g, "'")};`);
  }
  out.push('');
  return out.join('\n');
}

export function generateEventsDts(manifest) {
  const out = [
    '// Generated from the native event table by tools/contract/gen-contract.mjs; do not edit.',
    '// Regenerate after changing an event: ninja -C build/test contract-gen',
    '',
  ];
  const records = manifest.eventRecords ?? {};
  for (const [name, record] of Object.entries(records).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    out.push(`export interface ${name} {`);
    for (const f of record.fields) out.push(`  ${key(f.key)}${f.optional ? '?' : ''}: ${tsType(f.type)};`);
    out.push('}', '');
  }
  const events = eventConstants(manifest);
  for (const e of events) out.push(`export declare const ${e.constant}: '${e.name}';`);
  out.push('', '// Each event\'s payload, by name.');
  out.push('export interface EventPayloads {');
  for (const e of events) out.push(`  '${e.name}': ${tsType(e.payload)};`);
  out.push('}', '', 'export type EventName = keyof EventPayloads;', '');
  return out.join('\n');
}

export function generateManifestCopy(manifest) {
  return `${JSON.stringify(manifest, null, 2)}\n`;
}

function main(argv) {
  const check = argv[0] === '--check';
  const file = check ? argv[1] : argv[0];
  if (!file) {
    console.error('usage: gen-contract.mjs [--check] MANIFEST');
    return 2;
  }
  const manifest = JSON.parse(readFileSync(file, 'utf8'));
  const outputs = [
    [TS_FILE, generateTs(manifest)],
    [EVENTS_JS, generateEventsJs(manifest)],
    [EVENTS_DTS, generateEventsDts(manifest)],
    [MANIFEST_COPY, generateManifestCopy(manifest)],
  ];
  let stale = 0;
  for (const [rel, text] of outputs) {
    const target = path.join(repo, rel);
    let current = null;
    try { current = readFileSync(target, 'utf8'); } catch { /* missing counts as stale */ }
    if (current === text) continue;
    if (check) {
      console.error(`${rel} is not what the contract manifest generates.`);
      stale += 1;
    } else {
      writeFileSync(target, text);
      console.log(`wrote ${rel}`);
    }
  }
  if (stale > 0) {
    console.error('Regenerate it with `ninja -C build/test contract-gen` (or: node tools/contract/gen-contract.mjs '
      + `${file}) and commit the result.`);
    return 1;
  }
  return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
