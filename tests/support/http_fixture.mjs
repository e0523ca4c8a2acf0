// Loopback HTTP server for tests, scripted by a JSON routes file. Only Node's standard
// library is used.
//
//   node http_fixture.mjs <routes.json> [--log <requests.jsonl>] [--port <n>]
//
// It listens on 127.0.0.1 (port 0, i.e. any free port, unless --port is given) and prints
// "PORT <n>" as its first line on stdout, then nothing else. It ends when its stdin
// closes (so a test that crashes never leaves it behind) and on SIGTERM / SIGINT.
//
// Request log: every request is appended, once its body has arrived and before it is
// answered, as one JSON line to the file named by --log or else by the environment
// variable FIXTURE_LOG:
//   {"method", "path" (as sent, with the query), "headers" (Node's lower-cased object),
//    "rawHeaders" ([[name, value], ...] in order and spelling as sent), "body" (UTF-8
//    text), "bodyBase64" (the exact bytes)}
//
// Routes file: a JSON array; the first route that matches a request answers it.
//   method      "GET", "POST", ... ; "*" or absent matches any; a GET route also answers HEAD
//   path        exact match of the path; when it contains "?" the query is compared too;
//               a path ending in "*" is a prefix ("/files/*")
//   status      default 200 (302 when only redirect is given)
//   headers     object of header name -> text, or a list of texts for a repeated header.
//               Texts are written as Latin-1: "\u00e9" goes out as the single byte 0xE9.
//   body        text (UTF-8) | bodyFile: path (relative to the routes file) | bodyBase64
//   redirect    value of the Location header
//   delayMs     wait before answering; 2147483647 or more: never answer
//   bodyDelayMs send the head at once, the body after this wait (a stalled body)
//   chunked     true: no Content-Length, the body goes out in chunks of chunkSize bytes
//               (default 65536), chunkDelayMs apart (default 0)
//   stallAfterBytes  send the head and this many bytes of the body, then nothing more (the
//               connection stays open; the stated length is the whole body's)
//   endless     true: no Content-Length, the body (or 64 KiB of "x" when it is empty) is
//               sent again and again until the client goes away, chunkDelayMs apart
//   drop        true: after the head and body the connection is cut (with a stated
//               Content-Length larger than the body this gives a truncated reply)
//   reset       true: as drop, but the connection is reset (TCP RST) instead of closed
//   sequence    a list of responses (each with the fields above) used in turn by repeated
//               requests to the route; the last one keeps answering. Fields of the route
//               itself are defaults for each entry.
// Without a Content-Length header of its own a non-chunked reply states the body's length.
// "{{PORT}}" and "{{ORIGIN}}" in body, header values and redirect are replaced with the
// server's port and "http://127.0.0.1:<port>".
// A request that no route matches gets 404 with the body "no route for METHOD PATH".

import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const NEVER = 2147483647;

function parseArgs(argv) {
  const out = { routes: null, log: process.env.FIXTURE_LOG || null, port: 0 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--log') out.log = argv[++i];
    else if (a === '--port') out.port = Number(argv[++i]);
    else if (out.routes === null) out.routes = a;
    else throw new Error(`unexpected argument ${a}`);
  }
  if (!out.routes) throw new Error('usage: node http_fixture.mjs <routes.json> [--log file] [--port n]');
  return out;
}

const args = parseArgs(process.argv.slice(2));
const routesDir = path.dirname(path.resolve(args.routes));
const routes = JSON.parse(fs.readFileSync(args.routes, 'utf8'));
if (!Array.isArray(routes)) throw new Error('routes file must hold a JSON array');
const hits = new Map();  // route index -> requests answered so far
let port = 0;

function substitute(text) {
  if (typeof text !== 'string') return text;
  return text.replaceAll('{{PORT}}', String(port)).replaceAll('{{ORIGIN}}', `http://127.0.0.1:${port}`);
}

function matches(route, req) {
  const m = (route.method || '*').toUpperCase();
  if (m !== '*' && m !== req.method && !(m === 'GET' && req.method === 'HEAD')) return false;
  const want = route.path || '*';
  const got = want.includes('?') ? req.url : req.url.split('?')[0];
  if (want.endsWith('*')) return got.startsWith(want.slice(0, -1));
  return got === want;
}

function responseFor(index) {
  const route = routes[index];
  const n = hits.get(index) || 0;
  hits.set(index, n + 1);
  if (!Array.isArray(route.sequence) || route.sequence.length === 0) return route;
  const { sequence, ...defaults } = route;
  return { ...defaults, ...sequence[Math.min(n, sequence.length - 1)] };
}

function bodyOf(r) {
  if (r.bodyFile !== undefined) return fs.readFileSync(path.resolve(routesDir, r.bodyFile));
  if (r.bodyBase64 !== undefined) return Buffer.from(r.bodyBase64, 'base64');
  if (r.body !== undefined) return Buffer.from(substitute(String(r.body)), 'utf8');
  return Buffer.alloc(0);
}

function logRequest(req, body) {
  if (!args.log) return;
  const rawHeaders = [];
  for (let i = 0; i < req.rawHeaders.length; i += 2) rawHeaders.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
  const entry = {
    method: req.method,
    path: req.url,
    headers: req.headers,
    rawHeaders,
    body: body.toString('utf8'),
    bodyBase64: body.toString('base64'),
  };
  // Written before the reply so that a test which got its answer finds the line.
  fs.appendFileSync(args.log, JSON.stringify(entry) + '\n');
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function answer(req, res, r) {
  const delay = Number(r.delayMs || 0);
  if (delay >= NEVER) return;  // never answers; setTimeout would wrap such a value to 1 ms
  if (delay > 0) await sleep(delay);

  const body = bodyOf(r);
  const headers = {};
  let hasLength = false;
  for (const [name, value] of Object.entries(r.headers || {})) {
    headers[name] = Array.isArray(value) ? value.map(substitute) : substitute(String(value));
    if (name.toLowerCase() === 'content-length') hasLength = true;
  }
  if (r.redirect !== undefined) headers['Location'] = substitute(r.redirect);
  const status = r.status ?? (r.redirect !== undefined ? 302 : 200);
  if (!r.chunked && !r.endless && !hasLength) headers['Content-Length'] = String(body.length);
  for (const [name, value] of Object.entries(headers)) res.setHeader(name, value);
  res.statusCode = status;

  const finish = () => {
    if (r.reset) {
      res.socket?.resetAndDestroy();
    } else if (r.drop) {
      res.socket?.end();
      res.socket?.destroy();
    }
  };
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  const bodyDelay = Number(r.bodyDelayMs || 0);
  if (bodyDelay > 0) {
    res.flushHeaders();
    if (bodyDelay >= NEVER) return;
    await sleep(bodyDelay);
  }
  if (r.stallAfterBytes !== undefined) {
    res.write(body.subarray(0, Number(r.stallAfterBytes)));
    return;
  }
  if (r.endless) {
    const piece = body.length ? body : Buffer.alloc(65536, 'x');
    const gap = Number(r.chunkDelayMs || 0);
    let closed = false;
    res.on('close', () => { closed = true; });
    while (!closed) {
      if (gap > 0) await sleep(gap);
      if (!res.write(piece)) {
        await new Promise((resolve) => {
          const done = () => {
            res.off('drain', done);
            res.off('close', done);
            resolve();
          };
          res.on('drain', done);
          res.on('close', done);
        });
      }
    }
    return;
  }
  if (r.chunked) {
    const size = Math.max(1, Number(r.chunkSize || 65536));
    const gap = Number(r.chunkDelayMs || 0);
    for (let off = 0; off < body.length; off += size) {
      if (!res.write(body.subarray(off, off + size))) await new Promise((resolve) => res.once('drain', resolve));
      if (gap > 0) await sleep(gap);
    }
    if (r.drop || r.reset) {
      finish();
      return;
    }
    res.end();
    return;
  }
  if (r.drop || r.reset) {
    res.write(body, finish);
    return;
  }
  res.end(body);
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    logRequest(req, body);
    const index = routes.findIndex((route) => matches(route, req));
    if (index < 0) {
      const text = `no route for ${req.method} ${req.url}`;
      res.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(text) });
      res.end(text);
      return;
    }
    answer(req, res, responseFor(index)).catch((err) => {
      process.stderr.write(`http_fixture: ${err.stack || err}\n`);
      res.destroy();
    });
  });
});
// Never-answering routes must hold their connection for as long as the test wants.
server.requestTimeout = 0;
server.headersTimeout = 0;
server.keepAliveTimeout = 5000;

server.listen(args.port, '127.0.0.1', () => {
  port = server.address().port;
  process.stdout.write(`PORT ${port}\n`);
});

const quit = () => process.exit(0);
process.on('SIGTERM', quit);
process.on('SIGINT', quit);
process.stdin.on('end', quit);
process.stdin.on('close', quit);
process.stdin.on('error', quit);
process.stdin.resume();
