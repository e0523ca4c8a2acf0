// A gateway configuration written by hand in JSON5 (comments, unquoted names, trailing
// commas), which the real gateway reads: Tolva must read it too. The gateway starts on it,
// Tolva's connection finds the token in it, a chat turn reaches the loopback model and its
// reply the page, the model card lists the configured model, and setting a model rewrites
// the file as JSON with the hand-written text kept beside it. The gateway runs as a black
// box from its npm package, cached outside the tree. Only Node's standard library.
//
//   unshare -n sh -c 'ip link set lo up && node json5_config_realgw.mjs'
//
// Environment: TOLVA_DRIVER (the driver binary), TOLVA_REALGW_DIR (the cache). Exits 77
// (skip) when the package is not there, 0 when every check holds, 1 otherwise.

import fs from 'node:fs';
import path from 'node:path';
import { requireRealGateway, gatewayHome, check, failures, sleep, waitPort, Driver, Gateway } from './realgw.mjs';
import { loopModel } from './loop_model.mjs';

const driverBin = requireRealGateway();

const REPLY = 'pong from a json5 home';
const model = await loopModel({ models: ['loop-model'], everyRoute: true, fallbackModel: 'loop-model',
  reply: () => ({ deltas: [REPLY], usage: { prompt_tokens: 3, completion_tokens: 5, total_tokens: 8 } }) });

const { home, env } = gatewayHome('tolva-realgw-json5-');
const configFile = path.join(home, '.openclaw', 'openclaw.json');
let driver = new Driver(driverBin, env, { window: 'mgnt' });
let gateway = null;
try {
  // The provider as the page adds it, before any gateway runs; then the same settings by hand.
  const added = await driver.call('add_model_provider', { provider: 'custom', apiKey: 'sk-json5', models: ['loop-model'],
    customBaseUrl: model.base, customModelId: 'loop-model', customApiType: 'openai' });
  check(added.ok, 'add_model_provider', added.error);
  const settings = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  const primary = settings.agents?.defaults?.model;
  const json5 = '// my gateway, written by hand\n' +
    JSON.stringify(settings, null, 2)
      .replace(/"([A-Za-z_$][\w$]*)":/g, '$1:')
      .replace(/([^\s{[,])\n(\s*[}\]])/g, '$1,\n$2')
      .replace(/^\{\n/, "{\n  /* the gateway's own settings */\n");
  fs.writeFileSync(configFile, json5);
  driver.end();

  gateway = new Gateway(env, home);
  check(await waitPort(true, 90000), 'the gateway listens on its JSON5 configuration');
  driver = new Driver(driverBin, env, { window: 'mgnt' });
  const connected = await driver.call('connect_gateway', {}, 30000);
  check(connected.ok, 'connect_gateway', connected.error);
  let up = false;
  for (let i = 0; i < 120 && !up; i++) {
    up = (await driver.call('gateway_ws_status')).value === true;
    if (!up) await sleep(500);
  }
  check(up, 'a session with the token read from the JSON5 file');

  const sent = await driver.call('send_message', { text: 'ping', sessionKey: 'realgw-json5' }, 60000);
  check(sent.ok, 'send_message', sent.error);
  const replySeen = () => driver.events.some((e) => e.event === 'tolva:chat-event' && JSON.stringify(e.payload).includes(REPLY));
  for (const until = Date.now() + 90000; !replySeen() && Date.now() < until; ) await driver.event('never', 1000);
  check(replySeen(), "the model's reply reaches the page");

  const status = await driver.call('get_models_status');
  const entry = status.value?.models?.find((m) => m.key === primary);
  check(status.ok && entry?.is_default === true && entry?.available === true && status.value.resolved_model === primary,
    'the model card lists the configured model with its key', status.value);

  const set = await driver.call('set_primary_model', { model: primary });
  check(set.ok, 'set_primary_model', set.error);
  const after = JSON.parse(fs.readFileSync(configFile, 'utf8'));
  check(after.agents?.defaults?.model === primary && after.gateway?.auth?.token === settings.gateway.auth.token &&
    JSON.stringify(after.models) === JSON.stringify(settings.models), 'the file is JSON with every setting', after);
  check(fs.readFileSync(configFile + '.json5.bak', 'utf8') === json5, 'the hand-written text is kept beside it');
} finally {
  driver.end();
  gateway?.signal('SIGKILL');
  model.close();
  if (failures()) console.log(`gateway log: ${path.join(home, 'gateway.log')}`);
  else fs.rmSync(home, { recursive: true, force: true });
}
process.exit(failures() ? 1 : 0);
