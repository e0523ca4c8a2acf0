// The status page of the real application against the real gateway while the user breaks the
// gateway's configuration file and mends it: for each way of breaking it (a stray brace, JSON
// cut short, a folder in its place, and the read bit taken away where that keeps the file from
// being read), 停止网关, then 启动网关, which is refused over the file, then the file is mended
// and 刷新数据 is pressed, and the page is left and come back to. While the file is broken the
// refusal's toast, the channel card and the task card each lead with a Chinese sentence, the
// gateway's own words below it, line breaks drawn as breaks; once it is mended the badge and the
// gateway card say what is true now, and the refused start is only a past event with its time.
//
// Runs inside a network namespace of its own (realgw.sh), so the gateway's fixed port and the
// loopback model are private to it. Only Node's standard library beside the smoke helpers.

import test from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, requireTools, writeScenario } from './x11.mjs';
import { echoReports, failureDiagnostics, followReports, pageReports, realGatewayPanel, scenarioEnd } from './realgw_home.mjs';

const BIN = process.env.TOLVA_SMOKE_E2E;
// Only turns a hang into a report: the gateway's tool takes seconds a run.
const PATIENCE = 300000;

requireTools('Xvfb', 'dbus-daemon', 'lsof');

// Root reads a file of mode 000, and so does a gateway run as root: nothing is refused then.
const FORMS = ['stray brace', 'cut JSON', 'folder', ...(process.getuid?.() === 0 ? [] : ['mode 000'])];

const scenario = (forms) => `async (s) => {
  const one = (sel) => document.querySelector(sel);
  const signal = () => one('button[data-level]')?.getAttribute('aria-label') ?? '';
  const badge = () => one('[data-overall-badge]')?.textContent ?? '';
  const card = () => one('[data-gateway-card]')?.dataset.gatewayCard ?? '';
  const drawn = (sel) => one(sel)?.innerText ?? null;
  // The test lays the file and mends it; the page learns it is done from what the native side
  // reads of the file.
  async function fileIs(broken, what) {
    for (const end = Date.now() + ${PATIENCE}; ; await s.sleep(200)) {
      const st = await window.tolva.invoke('check_gateway_status', {});
      if ((st.config_issue !== null) === broken) return;
      if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    }
  }
  // 刷新数据, pressed once the page is idle, and waited for to its end.
  async function refresh(what) {
    const button = await s.until(() => (one('[data-refresh]') && !one('[data-refresh]').disabled ? one('[data-refresh]') : null), ${PATIENCE}, 'the refresh button');
    s.click(button);
    await s.until(() => button.getAttribute('aria-busy') === 'true', ${PATIENCE}, 'the refresh to begin: ' + what);
    await s.until(() => button.getAttribute('aria-busy') === 'false', ${PATIENCE}, 'the refresh to end: ' + what);
  }
  const cards = () => ({
    badge: badge(),
    state: card(),
    reason: one('[data-gw-reason]')?.dataset.gwReason ?? null,
    middle: drawn('[data-gw-middle]'),
    channels: drawn('[data-card="channels"]'),
    channelsError: drawn('[data-channels-error]'),
    tasks: drawn('[data-card="tasks"]'),
    page: document.body.innerText,
  });

  await s.until(() => signal() === '网关已连接', ${PATIENCE}, 'the gateway started at launch and connected');
  s.hash('/status');
  await s.waitText('已连续运行', ${PATIENCE});
  for (const form of ${JSON.stringify(forms)}) {
    await s.report('break', { form });
    await fileIs(true, 'the file broken: ' + form);
    await s.clickText('停止网关', ${PATIENCE});
    await s.clickText('停止', ${PATIENCE}, one('[role="dialog"]') ?? document);
    await s.until(() => card() === 'stopped', ${PATIENCE}, 'the gateway stopped');
    await s.clickText('启动网关', ${PATIENCE});
    const refusal = await s.until(() => one('[role="status"][data-variant="error"] [data-toast-msg]'), ${PATIENCE}, 'the refusal toast');
    const toast = refusal.innerText;
    // It closes by itself after a few seconds; a person closes it at once.
    const close = one('[role="status"] button[aria-label="关闭"]');
    if (close) s.click(close);
    await s.until(() => card() === 'stopped' && one('[data-gw-reason]'), ${PATIENCE}, 'the card after the refusal');
    await refresh('broken');
    await s.until(() => one('[data-channels-error]') && one('[data-tasks-error]'), ${PATIENCE}, 'the channel and task cards to tell their failures');
    await s.report('broken', { form, toast, ...cards() });

    await s.report('mend', { form });
    await fileIs(false, 'the file mended: ' + form);
    await refresh('mended');
    await s.until(() => !one('[data-channels-error]'), ${PATIENCE}, 'the channel card to read the mended file');
    await s.report('mended', { form, ...cards() });

    // Come back to the page.
    s.hash('/settings');
    await s.waitSelector('[data-view="settings"]', ${PATIENCE});
    s.hash('/status');
    await s.until(() => card() === 'stopped' && badge() !== '检测中…', ${PATIENCE}, 'the page read again');
    await s.report('returned', { form, ...cards() });

    // Started again for the next form.
    await s.clickText('启动网关', ${PATIENCE});
    await s.until(() => signal() === '网关已连接' && card() === 'running', ${PATIENCE}, 'the gateway started on the mended file');
    await s.waitText('已连续运行', ${PATIENCE});
  }
}`;

test('the status page follows the mended configuration file, and tells failures in Chinese first', async (t) => {
  const real = await realGatewayPanel(t, [{ listModels: true }]);
  if (!real) return;
  const { session, models: [model] } = real;
  const { box } = session;
  const file = join(box.home, '.openclaw', 'openclaw.json');
  let sound = null;

  const dir = join(box.root, 'status-mend');
  mkdirSync(dir, { recursive: true });
  const app = launch(BIN, session.env({ TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9', TOLVA_SMOKE_SCRIPT: writeScenario(dir, scenario(FORMS)) }));
  session.cleanup(() => app.proc.kill('SIGKILL'));
  echoReports(app);
  const follower = followReports(app, ['break', 'mend'], async (r) => {
    if (r.name === 'break') {
      // The file as the launch's start left it.
      sound = readFileSync(file, 'utf8');
      const form = r.value.form;
      if (form === 'stray brace') writeFileSync(file, sound.trimEnd() + '\n}\n');
      else if (form === 'cut JSON') writeFileSync(file, sound.slice(0, Math.floor(sound.length / 2)));
      else if (form === 'folder') {
        rmSync(file);
        mkdirSync(join(file, 'inside'), { recursive: true });
      } else if (form === 'mode 000') chmodSync(file, 0);
      return;
    }
    rmSync(file, { recursive: true, force: true });
    writeFileSync(file, sound, { mode: 0o600 });
  });
  const ended = await scenarioEnd(app, 3600000);
  await follower;
  const reports = app.lines.filter((l) => l.startsWith('smoke: ')).map((l) => JSON.parse(l.slice('smoke: '.length)));
  const last = pageReports(app);
  t.diagnostic(`page reports: ${JSON.stringify(last).slice(0, 4000)}`);
  if (ended.name !== 'done') failureDiagnostics(t, app, box.home, model);
  assert.equal(ended.name === 'done' ? null : ended.value, null, 'the scenario failed');

  const of = (name, form) => reports.find((r) => r.name === name && r.value.form === form)?.value;
  // Lines of a card's error: its Chinese sentence first, the gateway's words below.
  const errorLines = (text, sentence) => {
    const lines = (text ?? '').split('\n').map((l) => l.trim()).filter(Boolean);
    const at = lines.findIndex((l) => l.startsWith(sentence));
    return { sentence: lines[at] ?? null, below: at < 0 ? [] : lines.slice(at + 1) };
  };
  for (const form of FORMS) {
    const broken = of('broken', form);
    assert.ok(broken, `${form}: the broken look`);
    // The refusal: Chinese, naming the file; no literal backslash-n in what Tolva says (the
    // gateway's words may quote a character so).
    assert.match(broken.toast, /网关配置文件/, form);
    assert.ok(broken.toast.includes(file), `${form}: ${broken.toast}`);
    assert.doesNotMatch(broken.toast + broken.middle, /\\n/, form);
    assert.equal(broken.badge, '存在异常', form);
    assert.equal(broken.reason, 'config', form);
    // The cards lead with a Chinese sentence that says the file is why; the gateway's words
    // come below it.
    const channels = errorLines(broken.channelsError, '通道列表未能读取：');
    assert.equal(channels.sentence, '通道列表未能读取：网关配置文件读不了，命令行工具因此无法工作', `${form}: ${broken.channelsError}`);
    assert.ok(channels.below.length > 0, `${form}: the gateway's words below: ${broken.channelsError}`);
    const tasks = errorLines(broken.tasks, '定时任务列表未能读取：');
    assert.equal(tasks.sentence, '定时任务列表未能读取：网关配置文件读不了，命令行工具因此无法工作', `${form}: ${broken.tasks}`);
    assert.ok(tasks.below.length > 0, `${form}: the gateway's words below: ${broken.tasks}`);
    assert.doesNotMatch(channels.sentence + tasks.sentence, /\\n/, form);

    // Mended: what is true now, the refused start told as past with its time.
    for (const name of ['mended', 'returned']) {
      const now = of(name, form);
      assert.ok(now, `${form}: the ${name} look`);
      assert.equal(now.state, 'stopped', `${form} ${name}`);
      assert.equal(now.badge, '存在警告', `${form} ${name}: ${now.middle}`);
      assert.equal(now.reason, 'past', `${form} ${name}: ${now.middle}`);
      assert.match(now.middle, /^上次启动失败（\d{2}:\d{2}:\d{2}）/, `${form} ${name}`);
      assert.equal(now.channelsError, null, `${form} ${name}`);
      assert.match(now.channels, /未配置/, `${form} ${name}`);
    }
  }
  t.diagnostic(`forms: ${FORMS.join(', ')}${FORMS.includes('mode 000') ? '' : ' (mode 000 left out: root reads it)'}`);

  app.proc.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});
