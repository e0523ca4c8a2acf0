// What the benches that play the application in its window share: rounds that take the builds
// in turn, so that the machine's load weighs on each alike, and the end of a round.
import { makeSandbox, sleep, startSessionBus, startXvfb } from '../tests/smoke/x11.mjs';
import { installedHome, modelServer } from '../tests/smoke/realgw_home.mjs';

// The builds named by the bench's environment: the one measured, and the earlier one when given.
export const buildsOf = (after, before) => [['after', after], ...(before ? [['before', before]] : [])];

// `rounds` rounds of `once(bin)` for each build, the first build turning each round; the results
// by build name, each round's also on standard error.
export async function inTurn(builds, rounds, once) {
  const results = Object.fromEntries(builds.map(([k]) => [k, []]));
  for (let r = 0; r < rounds; r++) {
    for (let i = 0; i < builds.length; i++) {
      const [k, bin] = builds[(i + r) % builds.length];
      const res = await once(bin);
      results[k].push(res);
      console.error(`# round ${r + 1} ${k}: ${JSON.stringify(res)}`);
    }
  }
  return results;
}

// Ends the application and what its round started, whatever the round came to: the gateway
// (`killGateway`, where the round started one), the model server, the sandbox, the bus, the display.
export async function endRound({ app, xvfb, bus, box, model, killGateway }) {
  app.proc.kill('SIGTERM');
  await Promise.race([app.exited, sleep(5000)]);
  app.proc.kill('SIGKILL');
  if (killGateway) {
    try {
      killGateway(xvfb.display);
    } catch {}
  }
  model?.server.close();
  // The web processes may still write their data folder for a moment.
  try {
    box.cleanup();
  } catch {}
  bus.stop();
  xvfb.stop();
}

// The builds of a bench that plays the application against the real gateway, from its
// environment (TOLVA_SMOKE_E2E, TOLVA_SMOKE_E2E_BEFORE), and the gateway's version in the cache;
// the bench ends at once, saying why, when either is missing.
export function realGatewayBuilds(cachedGatewayVersion) {
  const after = process.env.TOLVA_SMOKE_E2E;
  if (!after) {
    console.error('TOLVA_SMOKE_E2E must name the application');
    process.exit(2);
  }
  const version = cachedGatewayVersion();
  if (!version) {
    console.error('no gateway in the cache: fill it with tests/realgw/fill_cache.sh');
    process.exit(2);
  }
  return { after, before: process.env.TOLVA_SMOKE_E2E_BEFORE, version };
}

// What a round against the real gateway starts with: a display, a session bus, and a sandbox
// whose home has the cached gateway installed, its model a stand-in server.
export async function gatewayRound(version) {
  const xvfb = await startXvfb();
  const bus = startSessionBus();
  const box = makeSandbox({ showCharacter: true });
  const model = await modelServer({ listModels: true });
  installedHome(box.home, version, `http://127.0.0.1:${model.port}/v1`);
  return { xvfb, bus, box, model };
}

// The scenario's end: its "done" or "failed" report, or the application's end as a failure.
export function scenarioEnd(app, ms) {
  return Promise.race([
    app.waitFor(/^smoke: .*"name":"(done|failed)"/, ms).then(({ line }) => JSON.parse(line.slice(7))),
    app.exited.then((e) => ({ name: 'failed', value: `the application ended: ${JSON.stringify(e)}` })),
  ]);
}
