// A stand-in for `npx`, for tests of the installers run through it. Only Node's standard
// library is used. Tests install it through a small sh launcher (fake_npx.hpp) as an
// executable named npx wherever the code looks for one.
//
//   FAKE_NPX_DIR=<dir> node fake_npx.mjs <arguments...>
//
// Call log: every run appends one JSON line to <dir>/calls.jsonl once its standard input
// has been read to the end (standard input that is a terminal or /dev/null reads as ""):
//   {"argv": [...], "env": {...the whole environment...}, "stdin": text, "pid": n,
//    "grandchild": pid or null}
//
// Script: <dir>/script.json, an object keyed by argument lists joined with single spaces;
// the longest key that is a whole-argument prefix of the run's arguments answers it (""
// answers every run). An answer, every member optional:
//   steps       a list run in order: {"out": text} / {"err": text} (written as given, no
//               line feed added), {"outBase64": b64} / {"errBase64": b64} (exact bytes),
//               {"sleepMs": n}, {"fetch": url, "saveTo": path} (an HTTP GET whose body is
//               written to path, folders made; a failed GET ends the run with status 1 and
//               the reason on stderr, as an installer that cannot download)
//   grandchild  seconds: first start a `sleep` of that length in a process group of its
//               own that holds our stdout and stderr open
//   exit        exit status (default 0)
//   signal      a signal name: the run ends by sending it to itself instead of exiting
// A run that no key matches prints nothing and exits with 0.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const dir = process.env.FAKE_NPX_DIR;
if (!dir) {
  process.stderr.write('fake npx: FAKE_NPX_DIR is not set\n');
  process.exit(70);
}
const argv = process.argv.slice(2);

function readStdin() {
  try {
    if (fs.fstatSync(0).isCharacterDevice()) return '';
    return fs.readFileSync(0, 'utf8');
  } catch {
    return '';
  }
}

let script = {};
try {
  script = JSON.parse(fs.readFileSync(path.join(dir, 'script.json'), 'utf8'));
} catch (e) {
  if (e.code !== 'ENOENT') {
    process.stderr.write(`fake npx: bad script.json: ${e.message}\n`);
    process.exit(70);
  }
}
let answer = null;
let best = -1;
for (const [key, value] of Object.entries(script)) {
  const words = key === '' ? [] : key.split(' ');
  if (words.length > argv.length || words.length <= best) continue;
  if (words.every((w, i) => argv[i] === w)) {
    answer = value;
    best = words.length;
  }
}
answer = answer || {};

let grandchild = null;
if (answer.grandchild) {
  const child = spawn('sleep', [String(answer.grandchild)], { stdio: ['ignore', 'inherit', 'inherit'], detached: true });
  child.unref();
  grandchild = child.pid;
}

const stdin = readStdin();
fs.appendFileSync(
  path.join(dir, 'calls.jsonl'),
  JSON.stringify({ argv, env: process.env, stdin, pid: process.pid, grandchild }) + '\n',
);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const write = (stream, data) => new Promise((r) => stream.write(data, r));

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => (res.statusCode === 200 ? resolve(Buffer.concat(chunks)) : reject(new Error(`HTTP ${res.statusCode} for ${url}`))));
    }).on('error', reject);
  });
}

for (const step of answer.steps || []) {
  if ('out' in step) await write(process.stdout, step.out);
  if ('err' in step) await write(process.stderr, step.err);
  if ('outBase64' in step) await write(process.stdout, Buffer.from(step.outBase64, 'base64'));
  if ('errBase64' in step) await write(process.stderr, Buffer.from(step.errBase64, 'base64'));
  if ('sleepMs' in step) await sleep(step.sleepMs);
  if ('fetch' in step) {
    try {
      const body = await get(step.fetch);
      fs.mkdirSync(path.dirname(step.saveTo), { recursive: true });
      fs.writeFileSync(step.saveTo, body);
    } catch (e) {
      await write(process.stderr, `fake npx: ${e.message}\n`);
      process.exit(1);
    }
  }
}
if (answer.signal) process.kill(process.pid, answer.signal);
else process.exit(answer.exit || 0);
