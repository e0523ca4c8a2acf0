// The burst benchmark's gateway: speaks the handshake (challenge, connect, hello-ok) on
// 127.0.0.1:PORT and then pushes FRAMES small agent event frames in one write. Prints
// "listening", and "hello <conn> <monotonic ns>" each time it has answered a connect.
//   node server.mjs PORT FRAMES TOKEN

import http from 'node:http';
import crypto from 'node:crypto';
import { frame, reader, acceptKey } from './ws.mjs';

const [port, frames, token] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4]];

// About 200 bytes each, shaped like a streamed assistant delta.
function burst(runId) {
  const parts = [];
  const t0 = Date.now();
  for (let i = 1; i <= frames; i++) {
    const last = i === frames;
    const payload = {
      runId,
      seq: i,
      stream: 'assistant',
      ts: t0 + i,
      data: { text: 'The gateway streams a reply one delta at a time ' + (i % 1000), delta: ' delta ' + i, last },
      sessionKey: 'agent:main:desktop-chat',
    };
    parts.push(frame(JSON.stringify({ type: 'event', event: 'agent', payload, seq: i })));
  }
  return Buffer.concat(parts);
}

let conn = 0;
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ ok: true, uptimeMs: 1 }));
});
server.on('upgrade', (req, socket) => {
  const id = ++conn;
  socket.on('error', () => {});
  socket.write(
    'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${acceptKey(req.headers['sec-websocket-key'])}\r\n\r\n`,
  );
  socket.setNoDelay(true);
  const send = (v) => socket.write(frame(JSON.stringify(v)));
  send({ type: 'event', event: 'connect.challenge', payload: { nonce: crypto.randomUUID(), ts: Date.now() } });
  let hello = false;
  socket.on(
    'data',
    reader((op, payload) => {
      if (op === 8) return socket.end(frame(Buffer.alloc(0), { opcode: 8 }));
      if (op === 9) return socket.write(frame(payload, { opcode: 10 }));
      if (op !== 1) return;
      let m;
      try {
        m = JSON.parse(payload.toString('utf8'));
      } catch {
        return;
      }
      if (m.type !== 'req') return;
      if (m.method === 'connect' && !hello) {
        if (m.params?.auth?.token !== token) {
          send({ type: 'res', id: m.id, ok: false, error: { message: 'unauthorized' } });
          return socket.end();
        }
        hello = true;
        const data = burst(`run-${id}`);
        send({ type: 'res', id: m.id, ok: true, payload: { type: 'hello-ok', protocol: 3, server: { version: 'bench' } } });
        process.stdout.write(`hello ${id} ${process.hrtime.bigint()}\n`);
        socket.write(data);
        return;
      }
      send({ type: 'res', id: m.id, ok: true, payload: {} });
    }),
  );
});
server.listen(port, '127.0.0.1', () => process.stdout.write('listening\n'));
process.on('SIGTERM', () => process.exit(0));
