// The new-task form in the real management window against the real gateway, while the
// gateway's tool does not answer "channels list" (a channel plug-in waiting on its network):
// the form offers Tolva at once, and a task typed at a person's speed and saved with a real
// click goes to the gateway delivered to Tolva while the configured channels are still being
// read. Then the application starts again with the real tool: the form lists what the real
// tool answers once it has answered, and the saved task is in the gateway's list.
//
// Keys and clicks reach the real window through xdotool. Runs inside a network namespace of
// its own (realgw.sh), so the gateway's fixed port and the loopback model are private to it.

import test from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { requireTools } from './x11.mjs';
import { panelRun, realGatewayPanel } from './realgw_home.mjs';

const BIN = process.env.TOLVA_SMOKE_E2E;
// Only turns a hang into a report.
const PATIENCE = 180000;
const NAME = 'night brief';
const MESSAGE = 'sum up the night';

requireTools('Xvfb', 'dbus-daemon', 'xdotool', 'lsof');

// What both runs share: the form opened once the gateway is connected, its channel select's
// shown value and options, and real keys and clicks asked of the test.
const common = `
  const one = (sel) => document.querySelector(sel);
  const signal = () => one('button[data-level]')?.getAttribute('aria-label') ?? '';
  const channelSelect = () => one('[data-task-channel] button[role="combobox"]');
  let typed = 0;
  async function typeInto(el, text) {
    el.focus();
    typed += 1;
    await s.report('type', { n: typed, text });
    await s.until(() => el.value === text, ${PATIENCE}, 'the field to hold "' + text + '" (it holds "' + el.value + '")');
  }
  async function press(el) {
    el.scrollIntoView({ block: 'center' });
    const box = el.getBoundingClientRect();
    await s.report('press', { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) });
  }
  async function options() {
    await press(channelSelect());
    await s.until(() => document.querySelector('[role="option"]'), ${PATIENCE}, 'the channel options open');
    const shown = [...document.querySelectorAll('[role="option"]')].map((o) => o.textContent.trim());
    await s.report('key', 'Escape');
    await s.until(() => !document.querySelector('[role="option"]'), ${PATIENCE}, 'the channel options closed');
    // The closed select gives the focus back to its button a moment later; a field focused
    // before that would lose it again, and its keys would go to the select.
    await s.until(() => document.activeElement === channelSelect(), ${PATIENCE}, 'the focus back on the channel select');
    return shown;
  }
  await s.until(() => signal() === '网关已连接', ${PATIENCE}, 'the gateway started at launch and connected');
  s.hash('/status/tasks/new');
  await s.until(() => channelSelect(), ${PATIENCE}, 'the task form');
`;

// The tool's channel list hangs: the form is saved to Tolva while it is read.
const hung = `async (s) => {
  ${common}
  const reading = () => !!one('[data-task-channels-loading]');
  await s.until(() => reading(), ${PATIENCE}, 'the form reading the configured channels');
  const at = { channel: channelSelect().textContent.trim(), options: await options() };
  await typeInto(one('[data-task-name]'), ${JSON.stringify(NAME)});
  await typeInto(one('[data-task-message]'), ${JSON.stringify(MESSAGE)});
  const save = one('[data-task-save]');
  await s.until(() => !save.disabled, ${PATIENCE}, 'the save button enabled');
  at.readingAtSave = reading();
  let trusted = null;
  save.addEventListener('click', (e) => { trusted = e.isTrusted; }, { once: true });
  await press(save);
  await s.until(() => one('[role="status"] span')?.textContent === '定时任务已创建', ${PATIENCE}, 'the toast of the created task (it shows "' + (one('[role="status"] span')?.textContent ?? '') + '")');
  at.trusted = trusted;
  const jobs = await tolva.invoke('list_cron_tasks');
  const job = jobs.find((j) => j.name === ${JSON.stringify(NAME)});
  await s.report('hung', { ...at, job: job ? { channel: job.deliveryChannel ?? null, message: job.message, schedule: job.schedule } : null });
}`;

// The real tool: the channels come, and the form lists them.
const answered = `async (s) => {
  ${common}
  await s.until(() => !one('[data-task-channels-loading]'), ${PATIENCE}, 'the configured channels read');
  const listed = await tolva.invoke('list_available_delivery_channels');
  const jobs = await tolva.invoke('list_cron_tasks');
  await s.report('answered', {
    channel: channelSelect().textContent.trim(),
    options: await options(),
    listed: listed.map((c) => c.name),
    error: one('[data-task-channels-error]')?.textContent ?? null,
    tasks: jobs.map((j) => j.name),
  });
}`;

test('the task form saves a Tolva task while the channels are read, and lists the real ones once they come', async (t) => {
  const real = await realGatewayPanel(t, [{ listModels: true }]);
  if (!real) return;
  const { session } = real;
  const { box } = session;
  // The launcher as an install leaves it, and a stand-in that hangs on "channels list" and
  // passes every other command on to it.
  // Each hung run leaves its number, so that none outlives the test.
  const launcher = join(box.home, '.tolva', 'bin', 'openclaw');
  const realTool = join(box.home, '.tolva', 'bin', 'openclaw-real');
  const hungRuns = join(box.root, 'hung-runs');
  copyFileSync(launcher, realTool);
  session.cleanup(() => {
    const pids = existsSync(hungRuns) ? readFileSync(hungRuns, 'utf8').split('\n').filter(Boolean) : [];
    for (const pid of pids) {
      try { process.kill(Number(pid), 'SIGKILL'); } catch { /* gone */ }
    }
  });
  const useTool = (hangs) => {
    if (hangs) {
      writeFileSync(launcher, `#!/bin/sh\nif [ "$1" = channels ] && [ "$2" = list ]; then echo $$ >> ${JSON.stringify(hungRuns)}; exec sleep 100000; fi\nexec ${JSON.stringify(realTool)} "$@"\n`);
    } else {
      copyFileSync(realTool, launcher);
    }
    chmodSync(launcher, 0o755);
  };

  // A person's pace: a key every 150 ms.
  const run = async (name, scenario) => (await panelRun(t, real, BIN, name, scenario, { patience: PATIENCE })).reports;

  useTool(true);
  const { hung: h } = await run('hung', hung);
  assert.equal(h.channel, 'Tolva');
  assert.deepEqual(h.options, ['Tolva']);
  assert.equal(h.readingAtSave, true, 'saved while the channels were still being read');
  assert.equal(h.trusted, true, 'the save was a real click');
  assert.deepEqual(h.job, { channel: 'tolva', message: MESSAGE, schedule: '0 9 * * *' });

  useTool(false);
  const { answered: a } = await run('answered', answered);
  assert.equal(a.error, null);
  assert.equal(a.channel, 'Tolva');
  assert.deepEqual(a.options, a.listed, 'the form lists what the real tool answered');
  assert.equal(a.listed[0], 'Tolva');
  assert.ok(a.tasks.includes(NAME), JSON.stringify(a.tasks));
});
