// Records what the real gateway sends the pages during desktop-chat turns, for the table of
// cases the pages' message reader is tested against: the gateway run as a black box in a
// network namespace of its own, a loopback server as the model answering each prompt with
// a scripted reply, tolva-driver in between. Writes the events that reached the page and
// the archived history of the session as JSON, with the temporary home's path replaced by
// "~" and no token or key in it. Only Node's standard library.
//
//   tests/realgw/run.sh <tolva-driver> tests/realgw/record_chat_payloads.mjs
//
// TOLVA_RECORD_OUT names the output file (default tests/web/support/gateway-payloads.json).
// Exits 77 (skip) without the cached package, 0 when every turn was recorded, 1 otherwise.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { requireRealGateway, gatewayHome, check, failures, sleep, waitPort, Driver, Gateway } from './realgw.mjs';
import { loopModel } from './loop_model.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = process.env.TOLVA_RECORD_OUT || path.join(here, '..', 'web', 'support', 'gateway-payloads.json');
const driverBin = requireRealGateway();

// Prompt → the model's reply: content text, and reasoning sent the way OpenAI-compatible
// reasoning models stream it (`reasoning_content`).
const REPLIES = {
  plain: { content: '**Hello** from the loopback model.\n\n- one\n- two' },
  think: { content: '<think>The user wants a number.</think>The answer is 42.' },
  reasoning: { reasoning: 'First I add two and two.', content: 'Two and two make four.' },
  json: { content: '[1, 2, 3]' },
  directive: { content: '[[reply_to_current]] Sure, done.' },
  channel: { content: '<|channel>thought\nChecking the clock.<channel|>It is noon.' },
  blocks: { content: '[{"type":"text","text":"written as JSON"}]' },
  task: { content: '早上好！今天也要加油。' },
};
// A scheduled task delivered to the desktop chat, run once by hand: its turn is the gateway's
// own, made from the task's name and prompt.
const TASK = { name: '桌面晨报', message: 'prompt:task 说一句早安' };

const model = await loopModel({ models: ['loop-model'], everyRoute: true, fallbackModel: 'loop-model', reply: (json) => {
  const messages = Array.isArray(json?.messages) ? json.messages : [];
  const last = [...messages].reverse().find((m) => m.role === 'user');
  const said = typeof last?.content === 'string' ? last.content
    : Array.isArray(last?.content) ? last.content.map((c) => c.text ?? '').join('\n') : '';
  const key = Object.keys(REPLIES).find((k) => new RegExp(`\\b${k}\\b`).test(said.split('\n').pop() ?? ''))
    ?? Object.keys(REPLIES).find((k) => said.includes(`prompt:${k}`));
  const reply = REPLIES[key] ?? { content: 'ok' };
  // Two pieces, so that the gateway streams deltas.
  const cut = Math.ceil(reply.content.length / 2);
  return { deltas: [reply.content.slice(0, cut), reply.content.slice(cut)], reasoning: reply.reasoning,
    usage: { prompt_tokens: 11, completion_tokens: 7, total_tokens: 18 } };
} });
const { base } = model;

const { home, token, env } = gatewayHome('tolva-realgw-record-');
const key = 'sk-realgw-' + Math.random().toString(16).slice(2);
const gateway = new Gateway(env, home);
const driver = new Driver(driverBin, env, { window: 'main' });
const turns = [];
let history = null;
let chatHistory = null;
try {
  check(await waitPort(true, 90000), 'the gateway listens');
  check((await driver.call('connect_gateway', {}, 30000)).ok, 'connect_gateway');
  const added = await driver.call('add_model_provider', { provider: 'custom', apiKey: key, models: ['loop-model'],
    customBaseUrl: base, customModelId: 'loop-model', customApiType: 'openai' });
  check(added.ok, 'add_model_provider', added.error);
  // The gateway restarts itself on a configuration change; started without respawning it
  // exits, and comes back here with the new provider.
  await gateway.endsWithin(5000);
  await gateway.restart(driver);
  // As the pages do after loading the history: the stored turns then arrive as session messages.
  const subscribed = await driver.call('gateway_ws_call', { method: 'sessions.messages.subscribe', params: { key: 'desktop-chat' } });
  check(subscribed.ok, 'sessions.messages.subscribe', subscribed.error);

  for (const name of Object.keys(REPLIES).filter((k) => k !== 'task')) {
    const from = driver.events.length;
    const sent = await driver.call('send_message', { text: `prompt:${name} ${name}`, sessionKey: 'desktop-chat' }, 60000);
    check(sent.ok, `send_message ${name}`, sent.error);
    const done = () => driver.events.slice(from).some((e) => e.event === 'tolva:chat-event'
      && (e.payload?.state === 'final' || e.payload?.state === 'error'));
    for (const until = Date.now() + 60000; !done() && Date.now() < until; ) await sleep(250);
    await sleep(1500); // the session message and the run's end follow the final
    check(done(), `the ${name} turn ends`);
    const events = driver.events.slice(from)
      .filter((e) => /^tolva:(user-message|agent-event|chat-event|session-message|ai-error)$/.test(e.event))
      .map((e) => ({ event: e.event, payload: e.payload }));
    // A session message also carries the whole session's record; the message is what counts.
    for (const e of events) if (e.event === 'tolva:session-message') delete e.payload.session;
    turns.push({ prompt: name, reply: REPLIES[name], events });
  }
  {
    const from = driver.events.length;
    const made = await driver.call('add_cron_task', { name: TASK.name, schedule: '0 9 * * *', message: TASK.message, channel: 'tolva' });
    check(made.ok, 'add_cron_task', made.error);
    const ran = await driver.call('run_cron_task_now', { id: made.value?.id }, 60000);
    check(ran.ok, 'run_cron_task_now', ran.error);
    const done = () => driver.events.slice(from).some((e) => e.event === 'tolva:cron-event' && e.payload?.action === 'finished');
    for (const until = Date.now() + 90000; !done() && Date.now() < until; ) await sleep(250);
    await sleep(1500);
    check(done(), 'the task run ends');
    const events = driver.events.slice(from)
      .filter((e) => /^tolva:(user-message|agent-event|chat-event|session-message|ai-error|cron-event)$/.test(e.event))
      .map((e) => ({ event: e.event, payload: e.payload }));
    for (const e of events) if (e.event === 'tolva:session-message') delete e.payload.session;
    turns.push({ prompt: 'task', task: { ...TASK, id: made.value?.id }, reply: REPLIES.task, events });
    await driver.call('remove_cron_task', { id: made.value?.id });
  }
  const loaded = await driver.call('load_archived_history', { limit: 50 });
  check(loaded.ok, 'load_archived_history', loaded.error);
  history = loaded.value ?? null;
  // The gateway's own view of the session, as the panel's chat.history callers see it.
  const asked = await driver.call('gateway_ws_call', { method: 'chat.history', params: { sessionKey: 'desktop-chat', limit: 50 } });
  check(asked.ok, 'chat.history', asked.error);
  chatHistory = asked.value ?? null;
} finally {
  driver.child.stdin.end();
  gateway.signal('SIGKILL');
  model.close();
}

const at = process.argv.indexOf('--version');
let text = JSON.stringify({ gateway: at > 0 ? process.argv[at + 1] : null, turns, history, chatHistory }, null, 1);
text = text.split(home).join('~').split(base).join('http://127.0.0.1:PORT/v1');
check(!text.includes(token) && !text.includes(key), 'the recording holds no token or key');
if (!failures()) {
  fs.writeFileSync(out, `${text}\n`);
  console.log(`wrote ${out}`);
  fs.rmSync(home, { recursive: true, force: true });
} else {
  console.log(`gateway log: ${path.join(home, 'gateway.log')}`);
}
process.exit(failures() ? 1 : 0);
