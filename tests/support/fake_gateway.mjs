// A stand-in for the OpenClaw gateway, for tests. Only Node's standard library is used; the
// small WebSocket server part (RFC 6455) is written here by hand. It works under any file
// name, so tests install it as <package>/openclaw.mjs and let process control start it.
//
//   node fake_gateway.mjs gateway [--port N] [--exit-on-stdin-close]
//
// It listens on 127.0.0.1:N (default 18789; 0 picks a free port) and prints "PORT <n>" as
// its first line on stdout. It ends on SIGTERM / SIGINT, and, with --exit-on-stdin-close,
// when its stdin closes (so a test that crashes never leaves it behind).
//
// Other argument lists behave like a tiny command-line tool: "--version" prints the
// version, "gateway status" and "gateway install --force" succeed; the script's "cli"
// member can replace any of them (key: the arguments joined by single spaces, value:
// {"stdout", "stderr", "exit"}). Anything else fails with exit status 1.
//
// HTTP:
//   GET /health  -> 200 {"ok":true,"status":"live"}
//   GET /ready   -> 200 {"ready":true,"uptimeMs":<ms since start>}
//   POST /__fake/push   body: a JSON action list (see below), run on every open operator
//                       connection that finished its handshake; answers {"connections":n}
//   POST /__fake/close  body: optional {"code":n}; closes every WebSocket connection
//   anything else -> 404
// The script's "health" and "ready" members replace those answers: {"status", "body"
// (text, sent as is) or "json" (any value), "delayMs", "firstDelayMs" (the first answer
// only, as a gateway that has just started listening)}.
//
// WebSocket (any path): after the upgrade the server sends the challenge event
//   {"type":"event","event":"connect.challenge","payload":{"nonce":<uuid>,"ts":<ms>}}
// and expects {"type":"req","method":"connect",...}. The token is checked against the
// script's "token" when the script has that member (null: any token), else against
// gateway.auth.token of $HOME/.openclaw/openclaw.json when it exists, else not at all.
// A wrong token is answered with ok false and the connection is closed (1008).
// Then each request {"type":"req","id","method","params"} is answered from the script's
// "methods" table or the built-in defaults.
//
// Script (JSON file named by env FAKE_GATEWAY_SCRIPT; every member optional):
//   token            expected token (see above)
//   version          version text of "--version" and of hello-ok (default "2026.1.29")
//   upgrade          {"status": n} refuses the upgrade with that status; {"delayMs": n}
//                    stalls it (2147483647 or more: never answers)
//   preChallenge     actions run right after the upgrade, before the challenge
//   challenge        false: no challenge is sent; an object: sent as the challenge's payload
//   challengeDelayMs wait before the challenge
//   hello            how "connect" is answered: an object whose members are copied into the
//                    response frame (default {"ok":true,"payload":<a hello-ok payload>});
//                    the text "silent" sends no answer at all
//   helloBefore      actions run before the hello answer
//   helloDelayMs     wait before the hello answer
//   afterHello       actions run after a successful hello answer
//   tickIntervalMs   when > 0, a "tick" event is pushed this often after the hello
//   methods          method name -> entry, or a list of entries used in turn by repeated
//                    calls (the last one keeps answering). Entry members:
//                      delayMs   wait before anything else
//                      before    actions run before the response
//                      response  members copied into the response frame {"type":"res","id"}
//                                (so {"ok":true} has no payload, {} has no ok); null or
//                                absent with "noReply": true sends nothing
//                      raw       a text sent instead of the response frame
//                      after     actions run after the response
//   defaultMethod    the entry for methods neither in "methods" nor built in
//   cron             true: "cron.list", "cron.add", "cron.update", "cron.remove" and "cron.run"
//                    are built in, kept in the job store $HOME/.openclaw/cron/jobs.json
//                    (fake_cron_store.mjs) that the fake command-line tool also uses
//   skills           true: "skills.status" lists the skill folders that hold a SKILL.md in
//                    $HOME/.openclaw/workspace/skills (name and description from its front
//                    matter, as a workspace skill), so that a skill an installer puts there
//                    shows up as installed; "skills.update" answers ok when it names the skill
//                    (skillKey and source) and refuses other params, as the real gateway does
//   cli              see above
//   userCopyDelayMs  the pause between the two copies of a user's turn (default 650; see
//                    "sessions.messages.subscribe" below)
// "sessions.messages.subscribe" {key} is built in (unless the script's methods name it): as
// the real gateway does, a connection subscribed to a session gets two "session.message"
// copies of every user's turn that "chat.send" brings there, the text as sent without an id,
// then the stored form with an id and the sender's envelope.
// Actions are lists of objects, each one of:
//   {"event": name, "payload": v, "seq": n}   an event frame (without "event": set
//                                             "noEvent": true to leave the member out)
//   {"send": v}        a text frame: v itself when it is a string, else its JSON text
//   {"binary": b64}    a binary frame       {"ping": text}   a ping frame
//   {"delayMs": n}     a pause              {"close": code}  a close frame, then end
//   {"drop": true}     the TCP connection is cut without a close frame
//   {"silent": true}   from now on nothing is answered (no pong, no response), the TCP
//                      connection staying open: a gateway that hangs
// In responses and actions, a string "{{params.X}}" (the whole string) becomes the
// request's params.X value, and "{{id}}" / "{{method}}" are replaced inside any string.
//
// Log (JSON lines appended to the file named by env FAKE_GATEWAY_LOG), one line per
//   {"kind":"listening","port"}
//   {"kind":"http","method","path","headers","body"}
//   {"kind":"upgrade","conn","path","headers","rawHeaders"}
//   {"kind":"in","conn","opcode","text"?,"json"?,"code"?}   every frame received
//   {"kind":"out","conn","opcode","text"?}                   every frame sent
//   {"kind":"closed","conn"}
// Each line is written before the server acts on what it logs.

import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';

import * as cron from './fake_cron_store.mjs';

const NEVER = 2147483647;
const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const startedAt = Date.now();

const script = (() => {
  const file = process.env.FAKE_GATEWAY_SCRIPT;
  if (!file) return {};
  return JSON.parse(fs.readFileSync(file, 'utf8'));
})();
const logFile = process.env.FAKE_GATEWAY_LOG || null;
const version = script.version || '2026.1.29';

function log(entry) {
  if (logFile) fs.appendFileSync(logFile, JSON.stringify(entry) + '\n');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
async function pause(ms) {
  ms = Number(ms || 0);
  if (ms >= NEVER) await new Promise(() => {});
  if (ms > 0) await sleep(ms);
}

// ---------------------------------------------------------------------------------------
// Command-line tool mode

const argv = process.argv.slice(2);
const isServe = argv[0] === 'gateway' && (argv.length === 1 || argv[1].startsWith('--'));
if (!isServe) {
  const key = argv.join(' ');
  const cli = script.cli || {};
  let answer = cli[key];
  if (!answer) {
    if (key === '--version') answer = { stdout: `${version}\n` };
    else if (key === 'gateway status') answer = { stdout: 'Gateway service: running\n' };
    else if (key === 'gateway install --force') answer = { stdout: 'Gateway service installed\n' };
    else answer = { stderr: `fake gateway: unsupported command: ${key}\n`, exit: 1 };
  }
  if (answer.stdout) process.stdout.write(answer.stdout);
  if (answer.stderr) process.stderr.write(answer.stderr);
  process.exitCode = answer.exit ?? 0;
} else {
  serve();
}

// ---------------------------------------------------------------------------------------
// Server mode

function expectedToken() {
  if (Object.prototype.hasOwnProperty.call(script, 'token')) return script.token;
  try {
    const home = process.env.HOME || os.homedir();
    const cfg = JSON.parse(fs.readFileSync(path.join(home, '.openclaw', 'openclaw.json'), 'utf8'));
    const t = cfg?.gateway?.auth?.token;
    return typeof t === 'string' && t !== '' ? t : null;
  } catch {
    return null;
  }
}

function substitute(value, req) {
  if (typeof value === 'string') {
    const m = /^\{\{params\.([^}]+)\}\}$/.exec(value);
    if (m) return req?.params?.[m[1]] ?? null;
    return value.replaceAll('{{id}}', req?.id ?? '').replaceAll('{{method}}', req?.method ?? '');
  }
  if (Array.isArray(value)) return value.map((v) => substitute(v, req));
  if (value && typeof value === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = substitute(v, req);
    return out;
  }
  return value;
}

function helloPayload(connId) {
  return {
    type: 'hello-ok',
    protocol: 3,
    server: { version, connId },
    features: {
      methods: ['chat.send', 'chat.abort', 'chat.history', 'sessions.list', 'sessions.reset', 'agents.list'],
      events: ['agent', 'chat', 'cron', 'tick', 'presence', 'health', 'heartbeat'],
    },
    snapshot: { presence: [], health: {}, stateVersion: { presence: 0, health: 0 }, uptimeMs: Date.now() - startedAt },
    auth: { deviceToken: `fake-device-token-${connId}`, role: 'operator', scopes: ['operator.admin'] },
    policy: { maxPayload: 26214400, maxBufferedBytes: 52428800, tickIntervalMs: 30000 },
  };
}

// Built-in answers, shaped as the real gateway answers (tests/realgw/fake_match_realgw.mjs holds
// them to it): enough for a chat turn and the session views to work without a script.
function builtinEntry(method) {
  switch (method) {
    case 'chat.send':
      return {
        response: { ok: true, payload: { runId: '{{params.idempotencyKey}}', status: 'started' } },
        after: [
          { event: 'agent', payload: { runId: '{{params.idempotencyKey}}', stream: 'lifecycle', data: { phase: 'start' } } },
          { event: 'chat', payload: { runId: '{{params.idempotencyKey}}', sessionKey: '{{params.sessionKey}}', state: 'delta', message: { role: 'assistant', content: [{ type: 'text', text: 'echo: ' }] } } },
          { event: 'chat', payload: { runId: '{{params.idempotencyKey}}', sessionKey: '{{params.sessionKey}}', state: 'final', message: { role: 'assistant', content: [{ type: 'text', text: 'echo: {{message}}' }] } } },
          { event: 'agent', payload: { runId: '{{params.idempotencyKey}}', stream: 'lifecycle', data: { phase: 'end' } } },
        ],
      };
    case 'chat.abort':
      return { response: { ok: true, payload: { ok: true, aborted: true } } };
    case 'chat.history':
      return { response: { ok: true, payload: { sessionKey: '{{params.sessionKey}}', messages: [], thinkingLevel: 'adaptive' } } };
    case 'sessions.list':
      return {
        response: {
          ok: true,
          payload: {
            ts: Date.now(), path: '(multiple)', count: 0, sessions: [],
            defaults: { modelProvider: 'anthropic', model: 'claude-opus-4-6', contextTokens: 200000 },
          },
        },
      };
    case 'sessions.reset':
      return { response: { ok: true, payload: { ok: true, key: '{{params.key}}' } } };
    case 'agents.list':
      return { response: { ok: true, payload: { defaultId: 'main', agents: [{ id: 'main' }] } } };
    default:
      return null;
  }
}

function cronEntry(method, params) {
  const store = cron.defaultStorePath();
  const ok = (payload) => ({ response: { ok: true, payload } });
  const notFound = { response: { ok: false, error: { code: 'INVALID_REQUEST', message: `unknown cron job id: ${params?.jobId}` } } };
  switch (method) {
    case 'cron.list': {
      // One page holds every job: the doubles keep few.
      const jobs = cron.loadJobs(store);
      const limit = Number.isInteger(params?.limit) ? params.limit : jobs.length;
      return ok({ jobs, total: jobs.length, offset: 0, limit, hasMore: false, nextOffset: null });
    }
    case 'cron.add':
      return ok(cron.createJob(store, params || {}));
    case 'cron.update': {
      const job = cron.updateJob(store, params?.jobId, params?.patch);
      return job ? ok(job) : notFound;
    }
    case 'cron.remove':
      return ok({ ok: true, removed: cron.removeJob(store, params?.jobId) });
    case 'cron.run':
      return cron.runJob(store, params?.jobId) ? ok({ ok: true, enqueued: true, runId: crypto.randomUUID() }) : notFound;
    default:
      return null;
  }
}

function skillsEntry(method, params) {
  const ok = (payload) => ({ response: { ok: true, payload } });
  // The real gateway wants the skill named; the program's bare notice is refused.
  if (method === 'skills.update') {
    if (typeof params?.skillKey === 'string' && typeof params?.source === 'string') return ok({ ok: true });
    return {
      response: {
        ok: false,
        error: {
          code: 'INVALID_REQUEST',
          message: "invalid skills.update params: must have required property 'skillKey'; must have required property 'source'; must match a schema in anyOf",
        },
      },
    };
  }
  if (method !== 'skills.status') return null;
  const root = path.join(process.env.HOME || os.homedir(), '.openclaw', 'workspace', 'skills');
  let names = [];
  try { names = fs.readdirSync(root).sort(); } catch { /* no folder: no skills */ }
  const skills = [];
  for (const dir of names) {
    let text;
    try { text = fs.readFileSync(path.join(root, dir, 'SKILL.md'), 'utf8'); } catch { continue; }
    const front = /^---\n([\s\S]*?)\n---/.exec(text)?.[1] ?? '';
    const field = (key) => new RegExp(`^${key}:\\s*(.*)$`, 'm').exec(front)?.[1].trim() || null;
    const name = field('name') ?? dir;
    const none = () => ({ anyBins: [], bins: [], config: [], env: [], os: [] });
    skills.push({
      name, description: field('description'), filePath: path.join(root, dir, 'SKILL.md'), baseDir: path.join(root, dir),
      source: 'openclaw-workspace', bundled: false, skillKey: name, always: false, disabled: false,
      blockedByAllowlist: false, eligible: true, requirements: none(), missing: none(), configChecks: [], install: [],
    });
  }
  const home = process.env.HOME || os.homedir();
  return ok({ workspaceDir: path.dirname(root), managedSkillsDir: path.join(home, '.openclaw', 'skills'), skills });
}

const methodCalls = new Map();
function entryFor(method, params) {
  const table = script.methods || {};
  if (Object.prototype.hasOwnProperty.call(table, method)) {
    const e = table[method];
    if (!Array.isArray(e)) return e;
    const n = methodCalls.get(method) || 0;
    methodCalls.set(method, n + 1);
    return e[Math.min(n, e.length - 1)];
  }
  return (
    (script.cron ? cronEntry(method, params) : null) ||
    (script.skills ? skillsEntry(method, params) : null) ||
    builtinEntry(method) ||
    script.defaultMethod || { response: { ok: false, error: { code: 'INVALID_REQUEST', message: `unknown method: ${method}` } } }
  );
}

const connections = new Set();
let nextConn = 1;

class Connection {
  constructor(socket, id) {
    this.socket = socket;
    this.id = id;
    this.buffer = Buffer.alloc(0);
    this.fragments = null;  // {opcode, parts}
    this.closed = false;
    this.helloDone = false;
    this.tick = null;
    this.subscribed = new Set();
    socket.on('data', (chunk) => this.onData(chunk));
    socket.on('close', () => this.onClosed());
    socket.on('error', () => {});
  }

  sendFrame(opcode, payload) {
    if (this.closed || this.socket.destroyed) return;
    const data = Buffer.isBuffer(payload) ? payload : Buffer.from(payload ?? '', 'utf8');
    let head;
    if (data.length < 126) {
      head = Buffer.from([0x80 | opcode, data.length]);
    } else if (data.length < 65536) {
      head = Buffer.alloc(4);
      head[0] = 0x80 | opcode;
      head[1] = 126;
      head.writeUInt16BE(data.length, 2);
    } else {
      head = Buffer.alloc(10);
      head[0] = 0x80 | opcode;
      head[1] = 127;
      head.writeBigUInt64BE(BigInt(data.length), 2);
    }
    const entry = { kind: 'out', conn: this.id, opcode: opcodeName(opcode) };
    if (opcode === 1) entry.text = data.toString('utf8');
    log(entry);
    this.socket.write(Buffer.concat([head, data]));
  }

  sendText(text) {
    this.sendFrame(1, text);
  }

  sendJson(value) {
    this.sendText(JSON.stringify(value));
  }

  close(code = 1000) {
    if (this.closed) return;
    const body = Buffer.alloc(2);
    body.writeUInt16BE(code, 0);
    this.sendFrame(8, body);
    this.closed = true;
    // Give the peer a moment to answer the close, then end the TCP connection.
    setTimeout(() => this.socket.destroy(), 200).unref();
    this.socket.end();
  }

  drop() {
    this.closed = true;
    this.socket.destroy();
  }

  onClosed() {
    this.closed = true;
    if (this.tick) clearInterval(this.tick);
    connections.delete(this);
    log({ kind: 'closed', conn: this.id });
  }

  onData(chunk) {
    this.buffer = Buffer.concat([this.buffer, chunk]);
    for (;;) {
      const frame = this.parseFrame();
      if (!frame) return;
      this.onFrame(frame);
      if (this.socket.destroyed) return;
    }
  }

  parseFrame() {
    const b = this.buffer;
    if (b.length < 2) return null;
    const fin = (b[0] & 0x80) !== 0;
    const opcode = b[0] & 0x0f;
    const masked = (b[1] & 0x80) !== 0;
    let len = b[1] & 0x7f;
    let off = 2;
    if (len === 126) {
      if (b.length < 4) return null;
      len = b.readUInt16BE(2);
      off = 4;
    } else if (len === 127) {
      if (b.length < 10) return null;
      len = Number(b.readBigUInt64BE(2));
      off = 10;
    }
    if (masked) off += 4;
    if (b.length < off + len) return null;
    const payload = Buffer.from(b.subarray(off, off + len));
    if (masked) {
      const key = b.subarray(off - 4, off);
      for (let i = 0; i < payload.length; i++) payload[i] ^= key[i & 3];
    }
    this.buffer = b.subarray(off + len);
    return { fin, opcode, masked, payload };
  }

  onFrame({ fin, opcode, masked, payload }) {
    if (!masked) {
      // Clients must mask every frame (RFC 6455 5.1).
      log({ kind: 'in', conn: this.id, opcode: opcodeName(opcode), error: 'unmasked' });
      this.close(1002);
      return;
    }
    if (this.silent) {
      log({ kind: 'in', conn: this.id, opcode: opcodeName(opcode), ignored: true });
      return;
    }
    if (opcode >= 8) {
      if (opcode === 8) {
        const code = payload.length >= 2 ? payload.readUInt16BE(0) : null;
        log({ kind: 'in', conn: this.id, opcode: 'close', code });
        if (!this.closed) this.close(code ?? 1000);
      } else if (opcode === 9) {
        log({ kind: 'in', conn: this.id, opcode: 'ping' });
        this.sendFrame(10, payload);
      } else {
        log({ kind: 'in', conn: this.id, opcode: 'pong' });
      }
      return;
    }
    if (opcode === 0) {
      if (!this.fragments) return this.close(1002);
      this.fragments.parts.push(payload);
    } else {
      if (this.fragments) return this.close(1002);
      this.fragments = { opcode, parts: [payload] };
    }
    if (!fin) return;
    const { opcode: op, parts } = this.fragments;
    this.fragments = null;
    const data = Buffer.concat(parts);
    if (op === 2) {
      log({ kind: 'in', conn: this.id, opcode: 'binary', base64: data.toString('base64') });
      return;
    }
    let text;
    try {
      text = new TextDecoder('utf-8', { fatal: true }).decode(data);
    } catch {
      log({ kind: 'in', conn: this.id, opcode: 'text', error: 'invalid utf-8' });
      this.close(1007);
      return;
    }
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      json = undefined;
    }
    const entry = { kind: 'in', conn: this.id, opcode: 'text', text };
    if (json !== undefined) entry.json = json;
    log(entry);
    if (json && json.type === 'req' && typeof json.method === 'string') {
      this.onRequest(json).catch((err) => process.stderr.write(`fake gateway: ${err.stack || err}\n`));
    }
  }

  async runActions(actions, req) {
    for (const raw of actions || []) {
      if (this.closed) return;
      const a = substitute(raw, req);
      if (a.delayMs !== undefined && Object.keys(a).length === 1) await pause(a.delayMs);
      else if (a.event !== undefined || a.noEvent) {
        const frame = { type: 'event' };
        if (!a.noEvent) frame.event = a.event;
        if (a.payload !== undefined) frame.payload = a.payload;
        if (a.seq !== undefined) frame.seq = a.seq;
        this.sendJson(frame);
      } else if (a.send !== undefined) this.sendText(typeof a.send === 'string' ? a.send : JSON.stringify(a.send));
      else if (a.binary !== undefined) this.sendFrame(2, Buffer.from(a.binary, 'base64'));
      else if (a.ping !== undefined) this.sendFrame(9, String(a.ping));
      else if (a.close !== undefined) this.close(typeof a.close === 'number' ? a.close : 1000);
      else if (a.drop) this.drop();
      else if (a.silent) this.silent = true;
    }
  }

  // What the real gateway sends a connection subscribed to a session when a user's turn
  // arrives there: the text as sent, without a message id, then, when the run starts, the
  // stored form with its id and the envelope of the sender's metadata and the time.
  async copyUserTurn(req) {
    const sessionKey = sessionKeyOf(req.params?.sessionKey);
    const text = String(req.params?.message ?? '');
    const seq = this.userSeq = (this.userSeq ?? -2) + 2;
    const at = Date.now();
    const send = (extra, message) => this.sendJson({ type: 'event', event: 'session.message',
      payload: { sessionKey, messageSeq: seq, ...extra, message: { role: 'user', ...message } } });
    send({}, { content: text, timestamp: at, __openclaw: { seq } });
    await pause(script.userCopyDelayMs ?? 650);
    const id = crypto.randomBytes(4).toString('hex');
    const stamp = new Date().toISOString().replace(/^(\d+-\d+-\d+)T(\d+:\d+).*$/, '$1 $2 UTC');
    const envelope = 'Sender (untrusted metadata):\n```json\n' + JSON.stringify({ label: 'Tolva Desktop (openclaw-control-ui)',
      id: 'openclaw-control-ui', name: 'Tolva Desktop', username: 'Tolva Desktop' }, null, 2) + '\n```\n\n[Wed ' + stamp + '] ' + text;
    send({ messageId: id }, { content: [{ type: 'text', text: envelope }], timestamp: Date.now(), __openclaw: { id, seq } });
  }

  async start() {
    await this.runActions(script.preChallenge);
    await pause(script.challengeDelayMs);
    if (script.challenge === false || this.closed) return;
    const payload = typeof script.challenge === 'object' && script.challenge !== null
      ? script.challenge
      : { nonce: crypto.randomUUID(), ts: Date.now() };
    this.sendJson({ type: 'event', event: 'connect.challenge', payload });
  }

  async onRequest(req) {
    if (req.method === 'connect' && !this.helloDone) {
      await this.runActions(script.helloBefore, req);
      await pause(script.helloDelayMs);
      if (this.closed) return;
      const want = expectedToken();
      if (want !== null && want !== undefined && req.params?.auth?.token !== want) {
        this.sendJson({ type: 'res', id: req.id, ok: false, error: { code: 'UNAUTHORIZED', message: 'unauthorized: gateway token mismatch' } });
        this.close(1008);
        return;
      }
      if (script.hello === 'silent') return;
      const answer = script.hello ? substitute(script.hello, req) : { ok: true, payload: helloPayload(`conn-${this.id}`) };
      this.sendJson({ type: 'res', id: req.id, ...answer });
      if (answer.ok !== true) {
        this.close(1008);
        return;
      }
      this.helloDone = true;
      if (Number(script.tickIntervalMs) > 0) {
        this.tick = setInterval(() => this.sendJson({ type: 'event', event: 'tick', payload: { ts: Date.now() } }), Number(script.tickIntervalMs));
      }
      await this.runActions(script.afterHello, req);
      return;
    }
    if (!this.helloDone) {
      this.sendJson({ type: 'res', id: req.id, ok: false, error: { code: 'INVALID_REQUEST', message: 'first request must be connect' } });
      this.close(1008);
      return;
    }
    if (req.method === 'sessions.messages.subscribe' && !Object.prototype.hasOwnProperty.call(script.methods || {}, req.method)) {
      const key = sessionKeyOf(req.params?.key);
      this.subscribed.add(key);
      this.sendJson({ type: 'res', id: req.id, ok: true, payload: { key, subscribed: true } });
      return;
    }
    if (req.method === 'chat.send' && this.subscribed.has(sessionKeyOf(req.params?.sessionKey))) {
      this.copyUserTurn(req).catch(() => {});
    }
    const entry = substitute(entryFor(req.method, req.params), req);
    // "{{message}}" in the built-in chat replies stands for the text that was sent.
    const expanded = JSON.parse(JSON.stringify(entry).replaceAll('{{message}}', jsonInner(req.params?.message ?? '')));
    await pause(expanded.delayMs);
    await this.runActions(expanded.before, req);
    if (this.closed) return;
    if (expanded.raw !== undefined) this.sendText(String(expanded.raw));
    else if (expanded.response !== undefined && expanded.response !== null) this.sendJson({ type: 'res', id: req.id, ...expanded.response });
    await this.runActions(expanded.after, req);
  }
}

// A session key as the gateway names it: "desktop-chat" is the main agent's.
function sessionKeyOf(key) {
  const k = String(key ?? '');
  return k.includes(':') ? k : `agent:main:${k}`;
}

// The text as it appears between the quotes of a JSON string.
function jsonInner(text) {
  return JSON.stringify(String(text)).slice(1, -1);
}

function opcodeName(op) {
  return { 0: 'continuation', 1: 'text', 2: 'binary', 8: 'close', 9: 'ping', 10: 'pong' }[op] || `op${op}`;
}

function rawHeaderPairs(req) {
  const out = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) out.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  return out;
}

function sendHttp(res, status, body, type = 'application/json') {
  const data = Buffer.from(body, 'utf8');
  res.writeHead(status, { 'Content-Type': type, 'Content-Length': data.length });
  res.end(data);
}

async function answerScripted(res, override, fallback) {
  const r = override || {};
  if (r.firstDelayMs && !r.firstAnswered) {
    r.firstAnswered = true;
    await pause(r.firstDelayMs);
  }
  await pause(r.delayMs);
  const body = r.body !== undefined ? String(r.body) : JSON.stringify(r.json !== undefined ? r.json : fallback());
  sendHttp(res, r.status ?? 200, body);
}

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', () => resolve(''));
  });
}

function serve() {
  let port = 18789;
  for (let i = 0; i < argv.length; i++) if (argv[i] === '--port') port = Number(argv[++i]);

  const server = http.createServer(async (req, res) => {
    const body = await readBody(req);
    log({ kind: 'http', method: req.method, path: req.url, headers: req.headers, body });
    const route = req.url.split('?')[0];
    try {
      if (req.method === 'GET' && route === '/health') {
        await answerScripted(res, script.health, () => ({ ok: true, status: 'live' }));
      } else if (req.method === 'GET' && route === '/ready') {
        await answerScripted(res, script.ready, () => ({ ready: true, uptimeMs: Date.now() - startedAt }));
      } else if (req.method === 'POST' && route === '/__fake/push') {
        const actions = JSON.parse(body || '[]');
        const live = [...connections].filter((c) => c.helloDone && !c.closed);
        await Promise.all(live.map((c) => c.runActions(actions)));
        sendHttp(res, 200, JSON.stringify({ connections: live.length }));
      } else if (req.method === 'POST' && route === '/__fake/close') {
        const code = (body ? JSON.parse(body) : {}).code ?? 1000;
        const all = [...connections];
        for (const c of all) c.close(code);
        sendHttp(res, 200, JSON.stringify({ connections: all.length }));
      } else {
        sendHttp(res, 404, JSON.stringify({ error: 'not found' }));
      }
    } catch (err) {
      sendHttp(res, 500, JSON.stringify({ error: String(err) }));
    }
  });
  server.requestTimeout = 0;
  server.headersTimeout = 0;

  server.on('upgrade', async (req, socket) => {
    const id = nextConn++;
    socket.on('error', () => {});
    log({ kind: 'upgrade', conn: id, path: req.url, headers: req.headers, rawHeaders: rawHeaderPairs(req) });
    const up = script.upgrade || {};
    await pause(up.delayMs);
    const key = req.headers['sec-websocket-key'];
    const valid =
      String(req.headers.upgrade || '').toLowerCase() === 'websocket' &&
      req.headers['sec-websocket-version'] === '13' &&
      typeof key === 'string' && Buffer.from(key, 'base64').length === 16;
    const status = up.status ?? (valid ? 101 : 400);
    if (status !== 101) {
      socket.end(`HTTP/1.1 ${status} ${http.STATUS_CODES[status] || 'Refused'}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
      return;
    }
    const accept = crypto.createHash('sha1').update(key + WS_GUID).digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    socket.setNoDelay(true);
    const conn = new Connection(socket, id);
    connections.add(conn);
    conn.start().catch((err) => process.stderr.write(`fake gateway: ${err.stack || err}\n`));
  });

  server.listen(port, '127.0.0.1', () => {
    const actual = server.address().port;
    log({ kind: 'listening', port: actual });
    process.stdout.write(`PORT ${actual}\n`);
  });
  server.on('error', (err) => {
    process.stderr.write(`fake gateway: ${err.message}\n`);
    process.exit(1);
  });

  process.stdout.on('error', () => {});
  const quit = () => process.exit(0);
  process.on('SIGTERM', quit);
  process.on('SIGINT', quit);
  if (argv.includes('--exit-on-stdin-close')) {
    process.stdin.on('end', quit);
    process.stdin.on('close', quit);
    process.stdin.on('error', quit);
    process.stdin.resume();
  }
}
