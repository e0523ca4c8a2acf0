// A gateway configuration written by hand in JSON5, with comments, in the real window against
// the real gateway. First it lacks gateway.controlUi: the application's repair at its start
// rewrites the file as JSON before anyone has done anything, and the management window says so
// once, in Chinese, naming the copy that keeps the hand-written text. Then, at the next start, a
// JSON5 file the repair leaves alone: nothing is said until a model is switched with a real
// click, which rewrites it and says so once, naming the new copy; switching back says nothing.
//
// Clicks reach the real window through xdotool. Runs inside a network namespace of its own
// (realgw.sh), so the gateway's fixed port and the loopback model are private to it.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { grab, requireTools } from './x11.mjs';
import { MODEL, panelRun, realGatewayPanel } from './realgw_home.mjs';

const BIN = process.env.TOLVA_SMOKE_E2E;
// The window with the notice, for a person to look at.
const OUT = process.env.TOLVA_SMOKE_OUT ?? '.';
const SECOND = 'plain-model';
// Only turns a hang into a report.
const PATIENCE = 180000;

requireTools('Xvfb', 'dbus-daemon', 'xdotool');

// The settings as JSON5: comments, unquoted names, trailing commas.
const asJson5 = (settings, note) =>
  `// ${note}\n` +
  JSON.stringify(settings, null, 2)
    .replace(/"([A-Za-z_$][\w$]*)":/g, '$1:')
    .replace(/([^\s{[,])\n(\s*[}\]])/g, '$1,\n$2')
    .replace(/^\{\n/, '{\n  /* written by hand */\n');

const common = `
  const one = (sel) => document.querySelector(sel);
  const all = (sel) => [...document.querySelectorAll(sel)];
  const signal = () => one('button[data-level]')?.getAttribute('aria-label') ?? '';
  const notices = () => all('[data-json5-notice]').map((e) => e.textContent);
  // A real click at the middle of the element, by the test.
  async function press(el, what) {
    el.scrollIntoView({ block: 'center' });
    const box = el.getBoundingClientRect();
    const pressed = new Promise((resolve) => el.addEventListener('click', (e) => resolve(e.isTrusted), { once: true }));
    await s.report('press', { what, x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) });
    if (!(await pressed)) throw new Error('the click on ' + what + ' was not a real one');
  }
  const button = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  await s.until(() => signal() === '网关已连接', ${PATIENCE}, 'the gateway started at launch and connected');
  s.hash('/status');
  await s.waitText('已连续运行', ${PATIENCE});
`;

// The first start: the repair rewrites the file before the page has loaded.
const atStart = `async (s) => {
  ${common}
  await s.until(() => notices().length > 0, ${PATIENCE}, 'the notice of the rewritten file');
  const shown = notices();
  await press(button(one('[data-json5-notice]'), '知道了'), '知道了');
  await s.until(() => notices().length === 0, ${PATIENCE}, 'the notice closed');
  await s.report('told', { shown, after: notices() });
}`;

// The second start: a JSON5 file that needs no repair, until a model is switched.
const atSwitch = `async (s) => {
  ${common}
  const row = (key) => one('[data-model-row="' + key + '"]');
  await s.until(() => row('custom-127/${SECOND}'), ${PATIENCE}, 'the second model listed');
  const before = notices();
  await press(button(row('custom-127/${SECOND}'), '切换'), '切换 ${SECOND}');
  await s.until(() => row('custom-127/${SECOND}')?.textContent.includes('当前'), ${PATIENCE}, 'the second model current');
  await s.until(() => notices().length > 0, ${PATIENCE}, 'the notice of the rewritten file');
  const shown = notices();
  await press(button(row('custom-127/${MODEL}'), '切换'), '切换 ${MODEL}');
  await s.until(() => row('custom-127/${MODEL}')?.textContent.includes('当前'), ${PATIENCE}, 'the first model current again');
  await s.report('switched', { before, shown, after: notices() });
}`;

test('a JSON5 configuration rewritten at start or by a model switch is told once in the window, naming its kept copy', async (t) => {
  const real = await realGatewayPanel(t, [{ listModels: true }]);
  if (!real) return;
  const { box, display } = real.session;
  const file = join(box.home, '.openclaw', 'openclaw.json');
  const settings = JSON.parse(readFileSync(file, 'utf8'));
  // A second model of the same loopback provider to switch to.
  settings.agents.defaults.models[`custom-127/${SECOND}`] = {};
  const provider = settings.models.providers['custom-127'];
  provider.models.push({ ...provider.models[0], id: SECOND, name: SECOND });

  // The notice is pictured as it stands before its button is pressed.
  async function run(name, scenario) {
    const beforePress = (r, win) => {
      if (r.value.what !== '知道了') return;
      mkdirSync(OUT, { recursive: true });
      grab(display, win, join(OUT, 'json5-notice.png'));
    };
    const { reports, exit } = await panelRun(t, real, BIN, name, scenario, { patience: PATIENCE, beforePress });
    assert.equal(exit.code, 0, `${name}: the exit code`);
    return { reports };
  }

  // Without controlUi: the start's repair rewrites it.
  const missing = structuredClone(settings);
  delete missing.gateway.controlUi;
  const first = asJson5(missing, 'my gateway, without controlUi');
  writeFileSync(file, first, { mode: 0o600 });
  const start = await run('at-start', atStart);
  const told = start.reports.told;
  assert.equal(told.shown.length, 1, JSON.stringify(told));
  assert.match(told.shown[0], /配置文件已改写为标准 JSON/);
  assert.ok(told.shown[0].includes(`原来的内容已完整保存在 ${file}.json5.bak`), told.shown[0]);
  assert.deepEqual(told.after, []);
  assert.equal(readFileSync(`${file}.json5.bak`, 'utf8'), first);
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).gateway.controlUi.allowInsecureAuth, true);

  // With controlUi: left alone at start; the switch rewrites it, its text in the next name.
  const second = asJson5(settings, 'my gateway, as it should be');
  writeFileSync(file, second, { mode: 0o600 });
  const switched = (await run('at-switch', atSwitch)).reports.switched;
  assert.deepEqual(switched.before, [], 'nothing said at the start of a file the repair leaves alone');
  assert.equal(switched.shown.length, 1, JSON.stringify(switched));
  assert.ok(switched.shown[0].includes(`原来的内容已完整保存在 ${file}.json5.1.bak`), switched.shown[0]);
  assert.equal(switched.after.length, 1, 'the second switch adds nothing');
  assert.equal(readFileSync(`${file}.json5.1.bak`, 'utf8'), second);
  assert.equal(readFileSync(`${file}.json5.bak`, 'utf8'), first);
  assert.equal(JSON.parse(readFileSync(file, 'utf8')).agents.defaults.model, `custom-127/${MODEL}`);
});
