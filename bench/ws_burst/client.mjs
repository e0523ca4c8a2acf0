// The plain Node client of the burst benchmark: connects like Tolva does, parses every
// frame's JSON, and prints "done <count> <monotonic ns>" once the
// last agent frame is in.
//   node client.mjs PORT FRAMES TOKEN

import http from 'node:http';
import crypto from 'node:crypto';
import { frame, reader } from './ws.mjs';

const [port, frames, token] = [Number(process.argv[2]), Number(process.argv[3]), process.argv[4]];

const req = http.request({
  host: '127.0.0.1',
  port,
  path: '/',
  headers: {
    Host: `localhost:${port}`,
    Origin: `http://localhost:${port}`,
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': crypto.randomBytes(16).toString('base64'),
  },
});
req.on('upgrade', (res, socket, head) => {
  let count = 0;
  const send = (v) => socket.write(frame(JSON.stringify(v), { mask: true }));
  const feed = reader((op, payload) => {
    if (op !== 1) return;
    const m = JSON.parse(payload.toString('utf8'));
    if (m.event === 'connect.challenge') {
      send({ type: 'req', id: 'c1', method: 'connect', params: { auth: { token } } });
    } else if (m.event === 'agent') {
      if (++count === frames) {
        process.stdout.write(`done ${count} ${process.hrtime.bigint()}\n`);
        socket.destroy();
        process.exit(0);
      }
    }
  });
  socket.on('data', feed);
  if (head.length) feed(head);
});
req.end();
