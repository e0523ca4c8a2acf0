// The few pieces of the WebSocket framing the burst benchmark needs, on Node's standard
// library only: unmasked frames from the server, masked frames from a client, and a reader
// that cuts a byte stream into messages.

import crypto from 'node:crypto';

export const WS_GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

export function frame(text, { mask = false, opcode = 1 } = {}) {
  const body = Buffer.isBuffer(text) ? text : Buffer.from(text);
  const n = body.length;
  const head = [0x80 | opcode];
  const maskBit = mask ? 0x80 : 0;
  if (n < 126) head.push(maskBit | n);
  else if (n < 65536) head.push(maskBit | 126, n >> 8, n & 255);
  else {
    head.push(maskBit | 127, 0, 0, 0, 0);
    head.push((n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255);
  }
  if (!mask) return Buffer.concat([Buffer.from(head), body]);
  const key = crypto.randomBytes(4);
  const out = Buffer.alloc(n);
  for (let i = 0; i < n; i++) out[i] = body[i] ^ key[i & 3];
  return Buffer.concat([Buffer.from(head), key, out]);
}

// Calls onMessage(opcode, payloadBuffer) for every complete frame fed to it.
export function reader(onMessage) {
  let buf = Buffer.alloc(0);
  return (chunk) => {
    buf = buf.length ? Buffer.concat([buf, chunk]) : chunk;
    let off = 0;
    for (;;) {
      if (buf.length - off < 2) break;
      const b0 = buf[off];
      const b1 = buf[off + 1];
      let len = b1 & 127;
      let p = off + 2;
      if (len === 126) {
        if (buf.length - p < 2) break;
        len = buf.readUInt16BE(p);
        p += 2;
      } else if (len === 127) {
        if (buf.length - p < 8) break;
        len = Number(buf.readBigUInt64BE(p));
        p += 8;
      }
      const masked = (b1 & 128) !== 0;
      const need = p + (masked ? 4 : 0) + len;
      if (buf.length < need) break;
      let payload;
      if (masked) {
        const key = buf.subarray(p, p + 4);
        payload = Buffer.alloc(len);
        for (let i = 0; i < len; i++) payload[i] = buf[p + 4 + i] ^ key[i & 3];
      } else {
        payload = buf.subarray(p, p + len);
      }
      off = need;
      onMessage(b0 & 15, payload);
    }
    buf = off === buf.length ? Buffer.alloc(0) : buf.subarray(off);
  };
}

export function acceptKey(key) {
  return crypto.createHash('sha1').update(key + WS_GUID).digest('base64');
}
