import './env.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FRICTION_PER_MS,
  RESTITUTION,
  advanceBounce,
  getMonitorBounds,
  releaseVelocity,
} from '../../../../web/character/modules/physics.js';

const monitor = { position: { x: 0, y: 0 }, size: { width: 2880, height: 1800 }, scaleFactor: 2 };

test('constants follow from the elasticity', () => {
  assert.ok(Math.abs(RESTITUTION - 0.7625) < 1e-12);
  assert.ok(Math.abs(FRICTION_PER_MS - 0.99835) < 1e-12);
});

test('bounds keep the whole 240 x 420 window on the monitor, below the top margin', () => {
  assert.deepEqual(getMonitorBounds(monitor), { minX: 0, minY: 60, maxX: 2400, maxY: 960 });
  assert.deepEqual(getMonitorBounds({ position: { x: -1440, y: 25 }, size: { width: 1440, height: 900 }, scaleFactor: 1 }), {
    minX: -1440,
    minY: 55,
    maxX: -240,
    maxY: 505,
  });
});

test('release velocity', async (t) => {
  const s = (x, t) => ({ x, y: 0, t });
  const cases = [
    ['fewer than two samples', [s(0, 0)], 0],
    ['steady 1 px/ms, boosted', [s(0, 0), s(16, 16), s(32, 32)], 1.6],
    ['the newer interval weighs four times the older', [s(0, 0), s(16, 16), s(48, 32)], ((1 * 1 + 4 * 2) / 5) * 1.6],
    ['a pause over 80 ms before letting go gives that pair no say', [s(0, 0), s(16, 16), s(20, 116)], 1.6],
    ['only stalled pairs give no velocity', [s(0, 0), s(0, 0), s(10, 100)], 0],
    ['only the last three samples count', [s(0, 0), s(1000, 16), s(1016, 32), s(1032, 48)], 1.6],
  ];
  for (const [name, samples, vx] of cases) {
    await t.test(name, () => assert.ok(Math.abs(releaseVelocity(samples).vx - vx) < 1e-9, `${releaseVelocity(samples).vx} vs ${vx}`));
  }
});

test('a fling right at 2 px/ms comes back off the right edge', () => {
  const bounds = getMonitorBounds(monitor);
  const state = { x: 2300, y: 500, vx: 2, vy: 0, lastHit: {} };
  let now = 0;
  const hits = [];
  let speedBeforeHit = 0;
  for (let i = 0; i < 10 && !hits.length; i += 1) {
    speedBeforeHit = state.vx;
    now += 16;
    hits.push(...advanceBounce(state, 16, bounds, now));
  }
  assert.equal(hits.length, 1);
  assert.equal(hits[0].dir, 'h');
  assert.ok(state.vx < 0, 'heading left after the hit');
  assert.ok(state.x <= bounds.maxX);
  assert.ok(Math.abs(hits[0].speed - speedBeforeHit * RESTITUTION) < 1e-9);
  assert.ok(Math.abs(-state.vx - speedBeforeHit * RESTITUTION * FRICTION_PER_MS ** 16) < 1e-9);
});

test('two hits on one axis within 80 ms squish once', () => {
  const bounds = { minX: 0, minY: 0, maxX: 100, maxY: 1000 };
  const state = { x: 95, y: 500, vx: 1, vy: 0, lastHit: {} };
  const first = advanceBounce(state, 16, bounds, 1000);
  state.x = 5;
  state.vx = -1;
  const second = advanceBounce(state, 16, bounds, 1040);
  state.x = 95;
  state.vx = 1;
  const third = advanceBounce(state, 16, bounds, 1200);
  assert.deepEqual([first.length, second.length, third.length], [1, 0, 1]);
});

test('a fling never takes the window above the top margin', () => {
  const bounds = getMonitorBounds(monitor);
  const state = { x: 1000, y: 200, vx: 0.3, vy: -6, lastHit: {} };
  let now = 0;
  for (let i = 0; i < 400; i += 1) {
    now += 32;
    advanceBounce(state, 100, bounds, now); // long frames count as 32 ms
    assert.ok(state.y >= bounds.minY, `y ${state.y} above ${bounds.minY}`);
    assert.ok(state.y <= bounds.maxY && state.x >= bounds.minX && state.x <= bounds.maxX);
  }
});
