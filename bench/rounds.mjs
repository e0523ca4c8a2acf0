// What the benches that play the application in its window share: rounds that take the builds
// in turn, so that the machine's load weighs on each alike, and the end of a round.
import { sleep } from '../tests/smoke/x11.mjs';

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
