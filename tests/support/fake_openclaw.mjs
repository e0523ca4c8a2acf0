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
//
// "config file": without an answer of its own, the run prints the configuration path as the
// real tool does: $OPENCLAW_CONFIG_PATH, else "~/.openclaw/openclaw.json". Whatever answers
// it, when the configuration at the printed path has a stale plug-in entry (a member of
// plugins.entries that is neither in plugins.installs nor a folder under
// ~/.openclaw/extensions), a successful run first prints the real tool's "Config warnings"
// box on standard output and its warning lines on standard error.
//
// Scheduled jobs: with FAKE_OPENCLAW_CRON_STORE=<job store file> set, the runs "cron list
// --json", "cron add ...", "cron edit <id> ...", "cron rm|enable|disable|run <id>" that no
// key other than "" answers work on that store (fake_cron_store.mjs), as the real tool
// works on the gateway's.

import fs from 'node:fs';
import path from 'node:path';

import * as cron from './fake_cron_store.mjs';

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
let matched = null;
for (let n = argv.length; n >= 0 && !answer; n--) {
  const key = argv.slice(0, n).join(' ');
  if (Object.prototype.hasOwnProperty.call(answers, key)) {
    answer = answers[key];
    matched = key;
  }
}
if ((matched === null || matched === '') && process.env.FAKE_OPENCLAW_CRON_STORE && argv[0] === 'cron') {
  answer = cronAnswer(process.env.FAKE_OPENCLAW_CRON_STORE, argv.slice(1)) || answer;
}
answer = answer || {};
if (argv[0] === 'config' && argv[1] === 'file') answer = configFileAnswer(answer, matched);

function configFileAnswer(given, key) {
  const own = key !== null && key !== '';
  const out = own ? { ...given } : { ...given, stdout: (process.env.OPENCLAW_CONFIG_PATH || '~/.openclaw/openclaw.json') + '\n' };
  if ((out.exit ?? 0) !== 0) return out;
  const home = process.env.HOME || '';
  const printed = String(out.stdout || '').trim().split('\n').pop().trim();
  const file = printed.startsWith('~/') ? path.join(home, printed.slice(2)) : printed;
  let config = null;
  try {
    config = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch {
    return out;
  }
  const plugins = config && typeof config === 'object' ? config.plugins : null;
  const entries = plugins && typeof plugins.entries === 'object' && plugins.entries ? Object.keys(plugins.entries) : [];
  const installs = plugins && typeof plugins.installs === 'object' && plugins.installs ? plugins.installs : {};
  const stale = entries.filter((id) => !Object.prototype.hasOwnProperty.call(installs, id) &&
    !fs.existsSync(path.join(home, '.openclaw', 'extensions', id)));
  if (stale.length === 0) return out;
  const lines = [];
  for (const id of stale) {
    lines.push(`- plugins.entries.${id}: plugin not found: ${id}`);
    lines.push('  (stale config entry ignored; remove it from plugins config)');
  }
  const inner = Math.max(...lines.map((l) => l.length)) + 4;
  const row = (text) => '│  ' + text.padEnd(inner - 2) + '│\n';
  const title = '◇  Config warnings ';
  const box = '│\n' + title + '─'.repeat(inner + 1 - title.length) + '╮\n' + row('') + lines.map(row).join('') + row('') +
    '├' + '─'.repeat(inner) + '╯\n';
  const warning = 'Config warnings:\\n' + stale.map((id) =>
    `- plugins.entries.${id}: plugin not found: ${id} (stale config entry ignored; remove it from plugins config)`).join('\\n') + '\n';
  out.stdout = box + String(out.stdout || '');
  out.stderr = warning + String(out.stderr || '');
  return out;
}

function cronAnswer(store, args) {
  const opts = {};
  const positional = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--json') opts.json = true;
    else if (args[i].startsWith('--')) opts[args[i].slice(2)] = args[++i];
    else positional.push(args[i]);
  }
  const [verb, id] = positional;
  const document = () => {
    const doc = {};
    if (opts.name !== undefined) doc.name = opts.name;
    if (opts.at !== undefined) doc.schedule = { kind: 'at', at: opts.at };
    else if (opts.cron !== undefined) doc.schedule = { kind: 'cron', expr: opts.cron };
    if (opts.message !== undefined) doc.payload = { kind: 'agentTurn', message: opts.message };
    const delivery = { mode: 'announce' };
    if (opts.channel !== undefined) delivery.channel = opts.channel;
    if (opts.to !== undefined) delivery.to = opts.to;
    if (opts.account !== undefined) delivery.accountId = opts.account;
    doc.delivery = delivery;
    return doc;
  };
  const missing = { stderr: `Error: cron job not found: ${id}\n`, exit: 1 };
  switch (verb) {
    case 'list':
      return { stdout: JSON.stringify({ jobs: cron.loadJobs(store) }, null, 2) + '\n' };
    case 'add': {
      const job = cron.createJob(store, { sessionTarget: 'isolated', ...document() });
      return { stdout: opts.json ? JSON.stringify(job, null, 2) + '\n' : `Added ${job.id}\n` };
    }
    case 'edit':
      return cron.updateJob(store, id, document()) ? { stdout: `Updated ${id}\n` } : missing;
    case 'rm':
      return cron.removeJob(store, id) ? { stdout: `Removed ${id}\n` } : missing;
    case 'enable':
    case 'disable':
      return cron.updateJob(store, id, { enabled: verb === 'enable' }) ? { stdout: `${verb}d ${id}\n` } : missing;
    case 'run':
      return cron.runJob(store, id) ? { stdout: JSON.stringify({ ok: true, ran: true }) + '\n' } : missing;
    default:
      return null;
  }
}

function reply() {
  if (answer.stdout) process.stdout.write(answer.stdout);
  if (answer.stderr) process.stderr.write(answer.stderr);
  process.exitCode = answer.exit ?? 0;
}

if (answer.sleepMs) setTimeout(reply, Number(answer.sleepMs));
else reply();
