// The management window of the application binary with a gateway to talk to: it renders the
// panel (sidebar and chat, not the character page), its indicator turns connected, and a
// message typed into the panel's chat gets the gateway's streamed reply in the real web view.
// The gateway is the fake one on the gateway's fixed port, with an installed layout beside it
// so that the status check finds a working install.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  desktop, launch, appWindows, windowInfo, until, grab, requireTools, x, sleep,
} from './x11.mjs';
import { SUPPORT, installedGateway, readJsonLines, startHelper } from './fakes.mjs';

const BIN = process.env.TOLVA_BIN;
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';
const PORT = 18789;
const TOKEN = 'smoke-panel-token';
// The reply's lines arrive one by one, a moment apart: a tall bubble that is streamed, not
// shown at once.
const REPLY_LINES = Array.from({ length: 8 }, (_, i) => `- 第 ${i + 1} 行`);

requireTools('Xvfb', 'xwininfo', 'xdotool', 'import', 'convert', 'dbus-daemon');

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16));
const near = (a, b, tol = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tol);
function count(img, box, colour, tol) {
  let n = 0;
  for (let py = box.y; py < box.y + box.height; py++) for (let px = box.x; px < box.x + box.width; px++) if (near(img.at(px, py), colour, tol)) n++;
  return n;
}
// The dark scheme's colours.
const BRAND_TILE = hex('#040404');
const SURFACE_LOW = hex('#131317');
const MUTED = hex('#1f1f25');
const PRIMARY_DIM = hex('#8455ef');
const SUCCESS = hex('#67d9b0');

function installLayout(home) {
  writeFileSync(join(installedGateway(home, TOKEN), 'openclaw'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
}

function gatewayScript() {
  const ev = (stream, data, delayMs) => [
    ...(delayMs ? [{ delayMs }] : []),
    { event: 'agent', payload: { runId: '{{params.idempotencyKey}}', sessionKey: '{{params.sessionKey}}', stream, data } },
  ];
  return {
    token: TOKEN,
    methods: {
      'chat.send': {
        response: { ok: true, payload: { runId: '{{params.idempotencyKey}}', status: 'started' } },
        after: [
          ...ev('lifecycle', { phase: 'start' }, 600),
          ...ev('thinking', { text: 'Reasoning: 想一想' }, 100),
          ...ev('assistant', { delta: '收到：' }, 200),
          ...ev('assistant', { delta: '{{params.message}}' }, 100),
          ...REPLY_LINES.flatMap((line) => ev('assistant', { delta: `\n${line}` }, 150)),
          ...ev('lifecycle', { phase: 'end' }, 100),
        ],
      },
      'sessions.messages.subscribe': { response: { ok: true, payload: { ok: true } } },
    },
  };
}

async function startGateway(dir, home) {
  const scriptPath = join(dir, 'gateway-script.json');
  const logPath = join(dir, 'gateway.jsonl');
  writeFileSync(scriptPath, JSON.stringify(gatewayScript()));
  const gateway = await startHelper([join(SUPPORT, 'fake_gateway.mjs'), 'gateway', '--port', String(PORT), '--exit-on-stdin-close'],
    { HOME: home, FAKE_GATEWAY_SCRIPT: scriptPath, FAKE_GATEWAY_LOG: logPath }, `the fake gateway (is port ${PORT} free?)`);
  const frames = () => readJsonLines(logPath);
  return { frames, stop: gateway.stop };
}

test('the management window shows the panel and chats with the gateway', async (t) => {
  const session = await desktop(t, { showCharacter: false });
  const { box, display } = session;
  installLayout(box.home);
  const gateway = await startGateway(box.root, box.home);
  session.cleanup(() => gateway.stop());
  const env = session.env({ TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9' });

  const app = launch(BIN, env);
  session.cleanup(() => app.proc.kill('SIGKILL'));
  await app.waitFor(/^trace: page mgnt tolva:\/\/localhost\/mgnt\/index\.html$/);
  // Only the panel's script relays the theme to the character window at start.
  await app.waitFor(/^trace: emit theme-change <string>$/, 20000);
  await app.waitFor(/^trace: emit tolva:ws-connected null$/, 30000);

  const win = await until(() => {
    const w = appWindows(display).find((v) => v.width === 1280 && v.height === 870);
    return w && windowInfo(display, w.id).mapState === 'IsViewable' ? w : null;
  }, 15000, 'the panel window');
  const area = { x: win.x, y: win.y, width: 1280, height: 870 };
  mkdirSync(OUT, { recursive: true });
  const shot = join(OUT, 'panel.png');
  // The sidebar at 290 px with the brand tile at its top; the chat list on the main area's
  // surface; the indicator's three bars lit green in the top right corner.
  let seen = {};
  const rendered = await until(() => {
    const img = grab(display, area, shot);
    seen = {
      brandTile: count(img, { x: 0, y: 40, width: 120, height: 80 }, BRAND_TILE, 3),
      mainSurface: count(img, { x: 400, y: 200, width: 600, height: 300 }, SURFACE_LOW, 3),
      indicator: count(img, { x: 1280 - 40, y: 0, width: 40, height: 32 }, SUCCESS, 8),
    };
    return seen.brandTile > 1000 && seen.mainSurface > 150000 && seen.indicator >= 60 ? img : null;
  }, 20000, 'the panel').catch(() => null);
  assert.ok(rendered, `the panel with its sidebar, chat and a connected indicator expected, saw ${JSON.stringify(seen)}; see ${shot}`);
  t.diagnostic(`panel: ${JSON.stringify(seen)}`);

  // Type into the chat's input at the bottom of the main area and send with Enter.
  x(display, 'xdotool', ['mousemove', String(win.x + 800), String(win.y + 870 - 55), 'click', '1']);
  await sleep(200);
  const typedFrom = app.lines.length;
  x(display, 'xdotool', ['type', '--delay', '20', 'hello tolva']);
  x(display, 'xdotool', ['key', 'Return']);
  await app.waitFor(/^trace: emit tolva:user-message <object>$/, 10000, typedFrom);
  const send = await until(() => gateway.frames().find((f) => f.kind === 'in' && f.json?.method === 'chat.send'), 10000, 'chat.send at the gateway');
  assert.equal(send.json.params.message, 'hello tolva');
  assert.equal(send.json.params.sessionKey, 'desktop-chat');

  // The user's bubble on the right; then the reply grows on the left as its lines stream in.
  const list = { x: 300, y: 60, width: 960, height: 700 };
  const bubbles = (img) => ({
    user: count(img, { x: list.x + list.width / 2, y: list.y, width: list.width / 2, height: list.height }, PRIMARY_DIM, 4),
    reply: count(img, { x: list.x, y: list.y, width: list.width / 2, height: list.height }, MUTED, 2),
  });
  const replyShot = join(OUT, 'panel-reply.png');
  const sizes = [];
  const final = await until(() => {
    const b = bubbles(grab(display, area, replyShot));
    sizes.push(b.reply);
    return b.user > 2000 && b.reply > 20000 ? b : null;
  }, 20000, 'the streamed reply').catch(() => null);
  assert.ok(final, `a user bubble and a tall reply bubble expected, saw ${JSON.stringify(sizes.slice(-3))}; see ${replyShot}`);
  const growing = sizes.filter((n, i) => i > 0 && n > sizes[i - 1]).length;
  t.diagnostic(`reply bubble sizes while streaming: ${JSON.stringify(sizes)}`);
  assert.ok(growing >= 1, 'the reply grew while it streamed');
  assert.ok(app.count(/^trace: emit tolva:agent-event <object>$/) >= 4, 'the gateway events reached the pages');

  app.proc.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});
