// Hung-run benchmark: what one hung run of the gateway's command-line tool costs the other
// pages. The application starts the real gateway of the cache in tests/realgw with the
// stand-in tool of tests/support in place of its launcher: every command goes to the real
// tool except "channels list", which hangs. Once the session is up the scenario visits the
// status page, the settings page and the new-task form, each until its facts are shown,
// and reports the seconds from the visit to each:
//   gateway   the status page's gateway card with its uptime
//   models    the status page's model list loaded
//   channels  the status page's channel card answered (an earlier build shows "not set up"
//             from the start, which it could not know: that time is no answer)
//   version   the settings page's local version read
//   taskForm  the new-task form's delivery channels listed, so that it can be saved
// Reported per build, each fact's times over the rounds.
//   node run.mjs [ROUNDS]
//   TOLVA_SMOKE_E2E names the application built with its page scripting; TOLVA_SMOKE_E2E_BEFORE,
//   optional, an earlier build measured in the same rounds, the order turned each round.
// The gateway listens on the product's fixed port 18789: run it where nothing else does
// (`unshare -n sh -c 'ip link set lo up && ...'`).

import { copyFileSync, chmodSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { appEnv, launch, writeScenario } from '../../tests/smoke/x11.mjs';
import { cachedGatewayVersion, killGateway } from '../../tests/smoke/realgw_home.mjs';
import { buildsOf, endRound, gatewayRound, inTurn, realGatewayBuilds, scenarioEnd } from '../rounds.mjs';

const ROUNDS = Number(process.argv[2] ?? 1);
const { after: AFTER, before: BEFORE, version } = realGatewayBuilds(cachedGatewayVersion);
const STAND_IN = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'tests', 'support', 'openclaw_hung_channels.sh');
// Long enough for a build that waits out every limit of its runs.
const FACT_MS = 600000;

const scenario = `async (s) => {
  const signal = () => document.querySelector('button[data-level]')?.getAttribute('aria-label') ?? '';
  await s.until(() => signal() === '网关已连接', ${FACT_MS}, 'the gateway started at launch and connected');
  const card = (name) => document.querySelector('[data-card="' + name + '"]')?.textContent ?? '';
  const timed = async (facts) => {
    const t0 = Date.now();
    await Promise.all(Object.entries(facts).map(async ([name, shown]) => {
      await s.until(shown, ${FACT_MS}, name);
      await s.report(name, (Date.now() - t0) / 1000);
    }));
  };
  s.hash('/status');
  await timed({
    gateway: () => !!s.findText('已连续运行'),
    models: () => card('models') !== '' && !/正在加载模型/.test(card('models')),
    channels: () => {
      const states = [...document.querySelectorAll('[data-channel-state]')].map((e) => e.getAttribute('data-channel-state'));
      if (states.length) return states.every((st) => st !== 'loading');
      return /未配置|已连接/.test(card('channels'));
    },
  });
  s.hash('/settings');
  // The tool's answer, or its not answering in time; the installed record alone is neither.
  await timed({ version: () => !!s.findText(/^本地版本 /) && !s.findText(/正在检查/) });
  s.hash('/status/tasks/new');
  await timed({
    taskForm: () => {
      const select = document.querySelector('[data-task-channel] button[role="combobox"]');
      return !!select && !/正在加载通道/.test(select.textContent);
    },
  });
}`;

const FACTS = ['gateway', 'models', 'channels', 'version', 'taskForm'];

async function once(bin) {
  const { xvfb, bus, box, model } = await gatewayRound(version);
  // The launcher becomes the stand-in; the real tool is what it passes the rest on to.
  const launcher = join(box.home, '.tolva', 'bin', 'openclaw');
  const real = join(box.home, '.tolva', 'bin', 'openclaw-real');
  copyFileSync(launcher, real);
  copyFileSync(STAND_IN, launcher);
  chmodSync(launcher, 0o755);
  const script = writeScenario(box.root, scenario);
  const app = launch(bin, appEnv(xvfb.display, bus, box, {
    TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9', TOLVA_SMOKE_SCRIPT: script, TOLVA_REAL_OPENCLAW: real,
  }));
  const seconds = {};
  for (const f of FACTS) {
    app.waitFor(new RegExp(`^smoke: .*"name":"${f}","value":([0-9.]+)`), FACT_MS * 2).then(
      ({ line }) => { seconds[f] = Number(/"value":([0-9.]+)/.exec(line)[1]); }, () => {});
  }
  try {
    const end = await scenarioEnd(app, FACT_MS * 4);
    if (end.name !== 'done') throw new Error(`the scenario failed: ${end.value}`);
    return seconds;
  } finally {
    await endRound({ app, xvfb, bus, box, model, killGateway });
  }
}

const builds = buildsOf(AFTER, BEFORE);
const results = await inTurn(builds, ROUNDS, once);
console.log(`rounds: ${ROUNDS}; seconds from each visit to its facts with the tool's "channels list" hung, the real gateway ${version}`);
for (const [k, bin] of builds.slice().reverse()) {
  console.log(`== ${bin} (${k})`);
  for (const f of FACTS) console.log(`  ${f}: ${results[k].map((r) => r[f]?.toFixed(1) ?? '-').join(', ')}`);
}
