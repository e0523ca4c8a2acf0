// A static scan of a plain-JS page's command calls: every `invoke('name', {...})` must name a
// command of the manifest and pass only keys it has, with every required key present. A call
// the scan cannot read (a name that is not a string literal, arguments that are not an
// object literal, a spread or a computed key) is reported, never passed over. Events are
// named by the catalog's constants (shared/events.gen.js), whose import fails when a name
// is misspelt; an event's name written as a bare string is reported.
//
// Usage: node tests/contract/page-calls.mjs MANIFEST DIR...   (exits 1 on any finding)
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const IDENT = /[A-Za-z0-9_$]/;

// The source with comments, and the insides of strings, template literals and regular
// expressions, blanked (kept as spaces, line breaks kept), so that a search for `invoke(`
// finds only code. String literals keep their quotes and contents in `strings`, by offset.
function blank(src) {
  const out = src.split('');
  const strings = new Map();
  let i = 0;
  let lastSignificant = '';
  const wipe = (from, to) => { for (let k = from; k < to; k += 1) if (out[k] !== '\n') out[k] = ' '; };
  while (i < src.length) {
    const c = src[i];
    const next = src[i + 1];
    if (c === '/' && next === '/') {
      const end = src.indexOf('\n', i);
      const stop = end === -1 ? src.length : end;
      wipe(i, stop);
      i = stop;
    } else if (c === '/' && next === '*') {
      const end = src.indexOf('*/', i + 2);
      const stop = end === -1 ? src.length : end + 2;
      wipe(i, stop);
      i = stop;
    } else if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      while (j < src.length && src[j] !== c) j += src[j] === '\\' ? 2 : 1;
      if (c !== '`') strings.set(i, src.slice(i + 1, j));
      wipe(i + 1, j);
      i = j + 1;
      lastSignificant = c;
    } else if (c === '/' && (lastSignificant === '' || '(,=:[!&|?{};+-*%<>~^'.includes(lastSignificant))) {
      // A regular expression literal.
      let j = i + 1;
      let inClass = false;
      while (j < src.length && (inClass || src[j] !== '/') && src[j] !== '\n') {
        if (src[j] === '\\') j += 1;
        else if (src[j] === '[') inClass = true;
        else if (src[j] === ']') inClass = false;
        j += 1;
      }
      wipe(i + 1, j);
      i = j + 1;
      lastSignificant = '/';
    } else {
      if (!/\s/.test(c)) lastSignificant = IDENT.test(c) ? 'a' : c;
      if (c === ')' || c === ']') lastSignificant = 'a';
      i += 1;
    }
  }
  return { code: out.join(''), strings };
}

const lineOf = (src, offset) => src.slice(0, offset).split('\n').length;

// Skips white space in the blanked code.
function skipWs(code, i) {
  while (i < code.length && /\s/.test(code[i])) i += 1;
  return i;
}

// The end (exclusive) of one argument or member value starting at i: up to the first `,`,
// `)` or `}` outside brackets.
function skipExpression(code, i) {
  let depth = 0;
  while (i < code.length) {
    const c = code[i];
    if (c === '(' || c === '[' || c === '{') depth += 1;
    else if (c === ')' || c === ']' || c === '}') {
      if (depth === 0) return i;
      depth -= 1;
    } else if (c === ',' && depth === 0) return i;
    i += 1;
  }
  return i;
}

// Every `invoke(` call of one source: {line, name, keys} or {line, problem}.
export function scanSource(src) {
  const { code, strings } = blank(src);
  const found = [];
  const re = /(?<![A-Za-z0-9_$])invoke\s*\(/g;
  let m;
  while ((m = re.exec(code))) {
    const line = lineOf(src, m.index);
    // `function invoke(` and `invoke(command, args) {` define a forwarder; that is not a call.
    const before = code.slice(Math.max(0, m.index - 12), m.index);
    if (/function\s*$/.test(before) || /async\s*$/.test(before)) {
      found.push({ line, problem: 'defines a function named invoke; the scan cannot follow calls through it' });
      continue;
    }
    let i = skipWs(code, m.index + m[0].length);
    const quote = code[i];
    if (!(quote === "'" || quote === '"') || !strings.has(i)) {
      found.push({ line, problem: 'the command name is not a string literal' });
      continue;
    }
    const name = strings.get(i);
    i = skipWs(code, code.indexOf(quote, i + 1) + 1);
    if (code[i] === ')') {
      found.push({ line, name, keys: [] });
      continue;
    }
    if (code[i] !== ',') {
      found.push({ line, name, problem: 'the command name is not a plain string literal' });
      continue;
    }
    i = skipWs(code, i + 1);
    if (code[i] === ')') {
      found.push({ line, name, keys: [] });
      continue;
    }
    if (code[i] !== '{') {
      found.push({ line, name, problem: 'the arguments are not an object literal' });
      continue;
    }
    i += 1;
    const keys = [];
    let problem = null;
    for (;;) {
      i = skipWs(code, i);
      if (code[i] === '}') { i += 1; break; }
      let key;
      if (code.startsWith('...', i)) { problem = 'the arguments spread another object'; break; }
      if (code[i] === '[') { problem = 'the arguments have a computed key'; break; }
      if ((code[i] === "'" || code[i] === '"') && strings.has(i)) {
        key = strings.get(i);
        i = code.indexOf(code[i], i + 1) + 1;
      } else {
        const id = /^[A-Za-z_$][A-Za-z0-9_$]*/.exec(code.slice(i));
        if (!id) { problem = 'the arguments object has a member the scan cannot read'; break; }
        key = id[0];
        i += key.length;
      }
      keys.push(key);
      i = skipWs(code, i);
      if (code[i] === ':') i = skipExpression(code, i + 1);
      else if (code[i] === '(') { problem = 'the arguments object has a method'; break; }
      i = skipWs(code, i);
      if (code[i] === ',') { i += 1; continue; }
      if (code[i] === '}') { i += 1; break; }
      problem = 'the arguments object has a member the scan cannot read';
      break;
    }
    if (!problem) {
      i = skipWs(code, i);
      if (code[i] !== ')' && !(code[i] === ',' && code[skipWs(code, i + 1)] === ')')) problem = 'invoke is given more than two arguments';
    }
    found.push(problem ? { line, name, problem } : { line, name, keys });
  }
  return found;
}

// The findings for one source against the manifest: texts, empty when every call is sound.
export function checkSource(src, manifest, file = '<source>') {
  const entries = new Map([...manifest.commands, ...manifest.builtins].map((c) => [c.name, c]));
  const findings = [];
  const events = new Set((manifest.events ?? []).map((e) => e.name));
  for (const [offset, text] of blank(src).strings) {
    if (events.has(text)) findings.push(`${file}:${lineOf(src, offset)}: the event ${text} is named by a bare string; import its constant from shared/events.gen.js`);
  }
  for (const call of scanSource(src)) {
    const at = `${file}:${call.line}`;
    if (call.problem) { findings.push(`${at}: ${call.problem}${call.name ? ` (${call.name})` : ''}`); continue; }
    const entry = entries.get(call.name);
    if (!entry) { findings.push(`${at}: ${call.name} is not a command of the command table`); continue; }
    const declared = new Set(entry.args.map((a) => a.key));
    for (const k of call.keys) if (!declared.has(k)) findings.push(`${at}: ${call.name} has no argument \`${k}\``);
    for (const a of entry.args) {
      if (!a.optional && !call.keys.includes(a.key)) findings.push(`${at}: ${call.name} needs the argument \`${a.key}\``);
    }
  }
  return findings;
}

function jsFiles(dir) {
  const out = [];
  for (const name of readdirSync(dir).sort()) {
    const p = path.join(dir, name);
    if (statSync(p).isDirectory()) out.push(...jsFiles(p));
    else if (/\.m?js$/.test(name)) out.push(p);
  }
  return out;
}

function main(argv) {
  const [manifestFile, ...dirs] = argv;
  if (!manifestFile || dirs.length === 0) {
    console.error('usage: page-calls.mjs MANIFEST DIR...');
    return 2;
  }
  const manifest = JSON.parse(readFileSync(manifestFile, 'utf8'));
  const findings = [];
  let calls = 0;
  for (const dir of dirs) {
    for (const file of jsFiles(dir)) {
      // The catalog itself is where the names are written.
      if (path.basename(file) === 'events.gen.js') continue;
      const src = readFileSync(file, 'utf8');
      calls += scanSource(src).length;
      findings.push(...checkSource(src, manifest, path.relative(process.cwd(), file)));
    }
  }
  for (const f of findings) console.error(f);
  if (findings.length > 0) {
    console.error(`page-calls: ${findings.length} call(s) the command table would refuse or the scan cannot read`);
    return 1;
  }
  console.log(`page-calls: ${calls} call(s) checked`);
  return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
