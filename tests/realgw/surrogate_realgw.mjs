// Half of an emoji from the real gateway: a loopback model streams a reply whose pieces cut an
// emoji between its two UTF-16 halves and whose end is a half alone. The gateway forwards each
// piece as an agent event and keeps the reply in the session's history, writing a half as the
// escape "\ud83d" alone (valid JSON). Tolva must forward those events, answer chat.history of
// that session at once and rebuild the archived history, each half as U+FFFD. Only Node's
// standard library.
//
//   tests/realgw/run.sh <tolva-driver> tests/realgw/surrogate_realgw.mjs
//
// Exits 77 (skip) without the cached package, 0 when every check passes, 1 otherwise.

import fs from 'node:fs';
import path from 'node:path';
import { requireRealGateway, gatewayHome, check, failures, sleep, waitPort, Driver, Gateway } from './realgw.mjs';
import { loopModel } from './loop_model.mjs';

const driverBin = requireRealGateway();

// The reply's pieces: the emoji split across the first two, a lone high half at the end.
const PIECES = ['Smile \ud83d', '\ude00 and a cut \ud83d'];
const HALF = '\ufffd';

// JSON.stringify writes each lone half as its own escape, as any model service would.
const model = await loopModel({ models: ['loop-model'], everyRoute: true, fallbackModel: 'loop-model',
  reply: () => ({ deltas: PIECES, usage: { prompt_tokens: 11, completion_tokens: 7, total_tokens: 18 } }) });
const { base } = model;

// Every text inside a value, joined.
const texts = (v) => (typeof v === 'string' ? v : v && typeof v === 'object' ? Object.values(v).map(texts).join('|') : '');

const { home, env } = gatewayHome('tolva-realgw-half-');
const gateway = new Gateway(env, home);
const driver = new Driver(driverBin, env, { window: 'main' });
try {
  check(await waitPort(true, 90000), 'the gateway listens');
  check((await driver.call('connect_gateway', {}, 30000)).ok, 'connect_gateway');
  const added = await driver.call('add_model_provider', { provider: 'custom', apiKey: 'sk-realgw-half', models: ['loop-model'],
    customBaseUrl: base, customModelId: 'loop-model', customApiType: 'openai' });
  check(added.ok, 'add_model_provider', added.error);
  await gateway.endsWithin(5000);
  await gateway.restart(driver);

  const from = driver.events.length;
  const sent = await driver.call('send_message', { text: 'say it', sessionKey: 'desktop-chat' }, 60000);
  check(sent.ok, 'send_message', sent.error);
  const ended = () => driver.events.slice(from).some((e) => e.event === 'tolva:chat-event'
    && (e.payload?.state === 'final' || e.payload?.state === 'error'));
  for (const until = Date.now() + 60000; !ended() && Date.now() < until; ) await sleep(250);
  check(ended(), 'the turn ends');
  const agent = driver.events.slice(from).filter((e) => e.event === 'tolva:agent-event');
  const halves = agent.filter((e) => texts(e.payload).includes(HALF));
  check(halves.length > 0, 'agent events that carry a half reach the page', agent.map((e) => texts(e.payload)).slice(0, 8));

  // A wait of its own far below the request's 300 s: an answer left unread shows as none.
  const history = await driver.call('load_chat_history', { sessionKey: 'desktop-chat', limit: 50 }, 60000);
  check(history.ok, 'load_chat_history of the session that holds a half', history.error);
  const stored = (history.value?.messages ?? []).filter((m) => m.role === 'assistant').map(texts).join('\n');
  check(stored.includes(`cut ${HALF}`), 'the stored reply reads with U+FFFD for its half', stored);

  const archived = await driver.call('load_archived_history', { limit: 50 });
  check(archived.ok, 'load_archived_history', archived.error);
  const kept = (archived.value?.messages ?? []).map(texts).join('\n');
  check(kept.includes(`cut ${HALF}`), 'the archived history keeps the turn with the half', kept);
} finally {
  driver.end();
  gateway.signal('SIGKILL');
  model.close();
}
if (!failures()) fs.rmSync(home, { recursive: true, force: true });
else console.log(`gateway log: ${path.join(home, 'gateway.log')}`);
process.exit(failures() ? 1 : 0);
