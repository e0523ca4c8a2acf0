// A stand-in for the gateway's command-line tool `openclaw`, for tests. Only Node's standard
// library is used. Tests install it through a small sh launcher (gateway_layout.hpp) as
// ~/.tolva/bin/openclaw, where the installer puts the real one, or anywhere on a PATH.
//
//   FAKE_OPENCLAW_DIR=<dir> node fake_openclaw.mjs <arguments...>
//
// Call log: every run first appends one JSON line to <dir>/calls.jsonl:
//   {"argv": [...the arguments...], "stdin": "null" | "closed" | "other", "cwd", "pid"}
// ("null": standard input is /dev/null).
//
// Answers: <dir>/answers.json, an object keyed by argument lists joined with single spaces.
// The longest key that is a whole-argument prefix of the run's arguments answers it ("" is
// the default for every run). An answer:
//   {"exit": n (default 0), "stdout": text, "stderr": text, "sleepMs": n (wait first)}
// A run that no key matches prints nothing and exits with 0.

import fs from 'node:fs';
import path from 'node:path';

const dir = process.env.FAKE_OPENCLAW_DIR;
if (!dir) {
  process.stderr.write('fake openclaw: FAKE_OPENCLAW_DIR is not set\n');
  process.exit(70);
}
const argv = process.argv.slice(2);

function stdinKind() {
  try {
    const st = fs.fstatSync(0);
    const devNull = fs.statSync('/dev/null');
    return st.isCharacterDevice() && st.rdev === devNull.rdev ? 'null' : 'other';
  } catch {
    return 'closed';
  }
}

fs.appendFileSync(
  path.join(dir, 'calls.jsonl'),
  JSON.stringify({ argv, stdin: stdinKind(), cwd: process.cwd(), pid: process.pid }) + '\n',
);

let answers = {};
try {
  answers = JSON.parse(fs.readFileSync(path.join(dir, 'answers.json'), 'utf8'));
} catch (e) {
  if (e.code !== 'ENOENT') {
    process.stderr.write(`fake openclaw: bad answers.json: ${e.message}\n`);
    process.exit(70);
  }
}

let answer = null;
for (let n = argv.length; n >= 0 && !answer; n--) {
  const key = argv.slice(0, n).join(' ');
  if (Object.prototype.hasOwnProperty.call(answers, key)) answer = answers[key];
}
answer = answer || {};

function reply() {
  if (answer.stdout) process.stdout.write(answer.stdout);
  if (answer.stderr) process.stderr.write(answer.stderr);
  process.exitCode = answer.exit ?? 0;
}

if (answer.sleepMs) setTimeout(reply, Number(answer.sleepMs));
else reply();
