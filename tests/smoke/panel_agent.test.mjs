// The agent pages of the management window in the real application: a scheduled task made
// from the form turns up in the status page's list, a persona file edited in the rich editor
// is saved, its backup is listed and brought back, a channel installer's lines stream into
// the terminal, and a skill from the marketplace is installed from a loopback skill hub.
// Around the application: the fake gateway on the gateway's fixed port (with its job store
// and its skill listing), the fake command-line tool, the fake npx as every installer, and
// one loopback server playing the maker's web API and the skill hub. What the page shows is
// checked in the page; what it did is checked here, in the files and the fakes' records.

import test from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { desktop, launch, requireTools, writeScenario } from './x11.mjs';
import { SUPPORT, installedGateway, readJsonLines, startHelper } from './fakes.mjs';

const BIN = process.env.TOLVA_SMOKE_E2E;
const PORT = 18789;
const TOKEN = 'smoke-agent-token';
const SOUL = '# 灵魂\n\n旧的内容\n';
const SKILL_MD = '---\nname: weather\ndescription: 查询天气（来自回环技能库）\n---\n# Weather\n\n用 wttr 查天气。\n';
const WECHAT = ['-y', '@tencent-weixin/openclaw-weixin-cli@latest', 'install'];

requireTools('Xvfb', 'dbus-daemon');


// An installed gateway beside the application, the fake tool and the fake npx where the
// installer would have put the real ones, and one persona file with content of its own.
function installLayout(home, dirs) {
  const bin = installedGateway(home, TOKEN);
  const sh = (file, envLine, script) => writeFileSync(join(bin, file),
    `#!/bin/sh\n${envLine} exec '${process.execPath}' '${join(SUPPORT, script)}' "$@"\n`, { mode: 0o755 });
  sh('openclaw', `FAKE_OPENCLAW_DIR='${dirs.openclaw}'`, 'fake_openclaw.mjs');
  sh('npx', `FAKE_NPX_DIR='${dirs.npx}'`, 'fake_npx.mjs');
  writeFileSync(join(dirs.openclaw, 'answers.json'), JSON.stringify({ '--version': { stdout: '2026.1.29\n' } }));
  mkdirSync(join(home, '.openclaw', 'workspace'), { recursive: true });
  writeFileSync(join(home, '.openclaw', 'workspace', 'SOUL.md'), SOUL);
}

// The installers as npx runs them: the WeChat one prints colour, a QR block, a link, a
// lone "y" and HTML, a moment apart; the skill hub's client downloads the skill's file
// from the loopback hub into the workspace, where the gateway finds it.
function npxScript(hub, home) {
  return {
    [WECHAT.join(' ')]: {
      steps: [
        { out: '\u001b[1;32m◇ 微信通道安装程序\u001b[0m\n' },
        { sleepMs: 300 },
        { out: '█▀▀▀▀▀█ ▄▀▄ █▀▀▀▀▀█\n█ ███ █ ▀█▀ █ ███ █\n' },
        { sleepMs: 200 },
        { err: '<b>warn</b>: 使用默认配置\n' },
        { sleepMs: 200 },
        { out: 'y\n' },
        { out: '请用微信扫码，或打开 https://login.weixin.example/qr?id=7 授权\n' },
        { sleepMs: 1500 },
        { out: '✔ 微信已接入\n' },
      ],
    },
    'clawhub@latest install': {
      steps: [
        { out: '- Resolving weather\n' },
        { fetch: `${hub}/hub/skills/weather/SKILL.md`, saveTo: join(home, '.openclaw', 'workspace', 'skills', 'weather', 'SKILL.md') },
        { sleepMs: 300 },
        { out: '✔ OK. Installed weather -> ./skills/weather\n' },
      ],
    },
  };
}

const HUB_ROUTES = [
  { method: 'GET', path: '/api/v1/skills/categories', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ categories: [{ id: 'life', name: '生活', sort: 3 }] }) },
  {
    method: 'GET', path: '/api/v1/skills*', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ skills: [{ skillId: 'weather', name: '天气', author: 'smoke', version: '1.2.0', descriptionZh: '查询天气', installCount: 4321 }], total: 1 }),
  },
  { method: 'GET', path: '/api/v1/banners/active', headers: { 'Content-Type': 'application/json' }, body: '{"banners":[]}' },
  { method: 'GET', path: '/hub/skills/weather/SKILL.md', headers: { 'Content-Type': 'text/markdown; charset=utf-8' }, body: SKILL_MD },
];

// Played inside the management window. The panel's build names the maker's API on the
// internet; its requests go to the loopback server instead, as the browser suite routes them.
const scenario = (hubOrigin) => `async (s) => {
  const HUB = ${JSON.stringify(hubOrigin)};
  const realFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = new URL(typeof input === 'string' ? input : input.url, location.href);
    if (!/^https?:$/.test(url.protocol) || !url.pathname.startsWith('/api/v1/')) return realFetch(input, init);
    const r = await tolva.invoke('smoke_http_get', { url: HUB + url.pathname + url.search });
    return new Response(r.body, { status: r.status, headers: { 'Content-Type': r.contentType || 'application/json' } });
  };
  const toastText = () => document.querySelector('[role="status"] span')?.textContent ?? '';
  const waitToast = (text, ms = 10000) => s.until(() => toastText() === text, ms, 'the toast "' + text + '"');
  const one = (sel) => document.querySelector(sel);

  // A scheduled task from the form, then in the status page's list.
  s.hash('/status/tasks/new');
  s.fill(await s.waitSelector('[data-task-name]'), '晨报');
  s.fill(await s.waitSelector('[data-task-message]'), '汇总今天的日程');
  s.click(await s.waitSelector('[data-kind="custom"]'));
  s.fill(await s.waitSelector('[data-custom-expr]'), '15 8 * * 1-5');
  await s.until(() => one('[data-task-channel]')?.textContent.includes('Tolva'), 15000, 'the first delivery channel chosen');
  const save = await s.waitSelector('[data-task-save]');
  await s.until(() => !save.disabled, 10000, 'a form that can be saved');
  s.click(save);
  await waitToast('定时任务已创建', 20000);
  await s.until(() => location.hash === '#/status', 10000, 'the status page');
  const row = await s.until(() => [...document.querySelectorAll('[data-task]')].find((e) => e.textContent.includes('晨报')), 20000, 'the task in the list');
  await s.report('task', { id: row.dataset.task, text: row.textContent });

  // A persona file: typed into the rich editor, saved, its backup listed and loaded back.
  s.hash('/soul');
  // The rich editor is the default; choosing it again would rebuild it under the typing.
  const rich = await s.waitSelector('[data-mode="rich"]');
  if (rich.getAttribute('aria-pressed') !== 'true') throw new Error('the rich editor is not the default mode');
  const para = await s.until(() => [...document.querySelectorAll('.tolva-md-editor p')].find((p) => p.textContent === '旧的内容'), 15000, 'SOUL.md in the editor');
  s.typeText(para, '，还有新的一句');
  await s.until(() => one('[data-dirty-count]')?.textContent === '1 个未保存', 5000, 'the file marked unsaved');
  s.click(one('[data-soul-save]'));
  await waitToast('已保存');
  s.click(await s.waitSelector('[data-soul-history-toggle]'));
  const backup = await s.until(() => document.querySelectorAll('[data-soul-backup]').length === 1 && one('[data-soul-backup]'), 10000, 'the backup listed');
  const saved = { backup: backup.dataset.soulBackup, row: backup.textContent, toggle: one('[data-soul-history-toggle]').textContent };
  s.click(backup.querySelector('[data-soul-backup-load]'));
  await waitToast('已载入备份，保存后生效');
  await s.until(() => [...document.querySelectorAll('.tolva-md-editor p')].some((p) => p.textContent === '旧的内容'), 5000, 'the backup in the editor');
  await s.until(() => one('[data-dirty-count]')?.textContent === '1 个未保存', 5000, 'the loaded backup unsaved');
  s.click(one('[data-soul-save]'));
  await waitToast('已保存');
  await s.until(() => document.querySelectorAll('[data-soul-backup]').length === 2, 10000, 'two backups listed');
  await s.report('persona', { saved, backups: [...document.querySelectorAll('[data-soul-backup]')].map((e) => e.dataset.soulBackup) });

  // A channel installer: its lines arrive while it runs, as text.
  s.hash('/status/add-channel?channelId=wechat');
  await s.waitSelector('[data-install-panel="wechat"]');
  s.click(await s.waitSelector('[data-install-start]'));
  const lines = () => s.texts('[data-terminal] > div');
  const state = () => one('[data-install-panel]')?.dataset.installState;
  await s.until(() => lines().some((l) => l.includes('login.weixin.example')), 20000, 'the link line');
  const midway = { state: state(), lines: lines() };
  await s.until(() => state() === 'done', 20000, 'the installer to finish');
  const link = one('[data-terminal] a');
  s.click(link);
  await s.report('channel', {
    midway, lines: lines(), qr: s.texts('[data-terminal] [data-qr-line]'), link: link.textContent,
    markup: document.querySelectorAll('[data-terminal] b').length, done: one('[data-install-done]')?.textContent ?? null,
  });

  // A skill from the marketplace, installed with its log, then listed as installed.
  s.hash('/skills');
  s.click(await s.waitSelector('[data-tab="marketplace"]'));
  const card = await s.waitSelector('[data-market-skill="weather"]', 20000);
  s.click(card.querySelector('[data-install]'));
  await s.waitSelector('[data-skill-install="weather"]');
  await s.until(() => one('[data-skill-install]')?.dataset.status !== 'running', 30000, 'the skill install to end');
  const status = one('[data-skill-install]').dataset.status;
  const log = s.texts('[data-skill-log] > div');
  await waitToast('技能安装成功');
  await s.until(() => one('[data-market-skill="weather"] button')?.textContent === '已安装', 15000, 'the card marked installed');
  s.click(one('[data-tab="installed"]'));
  const installed = await s.waitSelector('[data-installed-skill="weather"]', 15000);
  await s.report('skill', { status, log, installed: installed.textContent });
}`;

test('tasks, persona, a channel install and a skill install from the management window', async (t) => {
  const session = await desktop(t, { showCharacter: false });
  const { box } = session;
  const dirs = { openclaw: join(box.root, 'openclaw-calls'), npx: join(box.root, 'npx-calls') };
  for (const d of Object.values(dirs)) mkdirSync(d);
  installLayout(box.home, dirs);

  const hubLog = join(box.root, 'hub.jsonl');
  writeFileSync(join(box.root, 'hub-routes.json'), JSON.stringify(HUB_ROUTES));
  const hub = await startHelper([join(SUPPORT, 'http_fixture.mjs'), join(box.root, 'hub-routes.json'), '--log', hubLog], {}, 'the loopback hub');
  session.cleanup(() => hub.stop());
  const hubOrigin = `http://127.0.0.1:${hub.port}`;
  writeFileSync(join(dirs.npx, 'script.json'), JSON.stringify(npxScript(hubOrigin, box.home)));

  const gatewayLog = join(box.root, 'gateway.jsonl');
  const gatewayScript = join(box.root, 'gateway-script.json');
  writeFileSync(gatewayScript, JSON.stringify({
    token: TOKEN, cron: true, skills: true,
    methods: { 'sessions.messages.subscribe': { response: { ok: true, payload: { ok: true } } } },
  }));
  const gateway = await startHelper([join(SUPPORT, 'fake_gateway.mjs'), 'gateway', '--port', String(PORT), '--exit-on-stdin-close'],
    { HOME: box.home, FAKE_GATEWAY_SCRIPT: gatewayScript, FAKE_GATEWAY_LOG: gatewayLog }, `the fake gateway (is port ${PORT} free?)`);
  session.cleanup(() => gateway.stop());
  const requests = () => readJsonLines(gatewayLog).filter((f) => f.kind === 'in' && f.json?.type === 'req').map((f) => f.json);

  const env = session.env({
    TOLVA_ANALYTICS_URL: 'http://127.0.0.1:9',
    TOLVA_NPM_REGISTRY_URL: `${hubOrigin}/npm/`,
    TOLVA_SMOKE_SCRIPT: writeScenario(box.root, scenario(hubOrigin)),
  });
  const app = launch(BIN, env);
  session.cleanup(() => app.proc.kill('SIGKILL'));
  await app.waitFor(/^trace: page mgnt tolva:\/\/localhost\/mgnt\/index\.html$/);
  const ended = await Promise.race([
    app.waitFor(/^smoke: .*"name":"(done|failed)"/, 120000).then(({ line }) => JSON.parse(line.slice('smoke: '.length))),
    app.exited.then((e) => ({ name: 'failed', value: `the application ended early: ${JSON.stringify(e)}` })),
  ]);
  const outcome = ended.name === 'done' ? null : ended.value;
  const reports = Object.fromEntries(app.lines.filter((l) => l.startsWith('smoke: '))
    .map((l) => JSON.parse(l.slice('smoke: '.length))).map((r) => [r.name, r.value]));
  t.diagnostic(`page reports: ${JSON.stringify(reports)}`);
  assert.equal(outcome, null, `the scenario failed: ${outcome}`);

  // The task: sent to the gateway as one cron.add, kept in its job store, listed by name.
  const adds = requests().filter((r) => r.method === 'cron.add');
  assert.equal(adds.length, 1);
  assert.equal(adds[0].params.name, '晨报');
  assert.match(JSON.stringify(adds[0].params), /"15 8 \* \* 1-5"/);
  assert.match(JSON.stringify(adds[0].params), /汇总今天的日程/);
  const jobs = JSON.parse(readFileSync(join(box.home, '.openclaw', 'cron', 'jobs.json'), 'utf8')).jobs;
  assert.equal(jobs.length, 1);
  assert.equal(jobs[0].name, '晨报');
  assert.equal(reports.task.id, jobs[0].id);
  assert.match(reports.task.text, /晨报/);

  // The persona file: saved with the typed sentence, then the backup loaded and saved again,
  // so the file holds its first content and the history both versions, newest first.
  const history = join(box.home, '.tolva', 'soul-history');
  const backups = readdirSync(history).filter((f) => f.startsWith('SOUL.md.')).sort((a, b) => b.split('.')[2] - a.split('.')[2]);
  assert.deepEqual(backups.map((f) => readFileSync(join(history, f), 'utf8')), ['# 灵魂\n\n旧的内容，还有新的一句\n', SOUL]);
  assert.equal(readFileSync(join(box.home, '.openclaw', 'workspace', 'SOUL.md'), 'utf8'), SOUL);
  assert.equal(`SOUL.md.${reports.persona.saved.backup}.bak`, backups[1]);
  assert.match(reports.persona.saved.row, new RegExp(`${Buffer.byteLength(SOUL)} B`));
  assert.equal(reports.persona.saved.toggle, '历史 1');
  assert.deepEqual(reports.persona.backups.map((ts) => `SOUL.md.${ts}.bak`), backups);

  // The channel: streamed while the installer ran, escape sequences gone, the lone "y"
  // dropped, markup shown as text, the QR block kept as it is, the link opened outside.
  const { channel } = reports;
  assert.equal(channel.midway.state, 'running');
  assert.ok(!channel.midway.lines.some((l) => l.includes('微信已接入')), 'the last line was not there yet');
  const stdoutLines = ['$ npx ' + WECHAT.join(' '), '◇ 微信通道安装程序', '█▀▀▀▀▀█ ▄▀▄ █▀▀▀▀▀█', '█ ███ █ ▀█▀ █ ███ █',
    '请用微信扫码，或打开 https://login.weixin.example/qr?id=7 授权', '✔ 微信已接入'];
  assert.deepEqual(channel.lines.filter((l) => !l.includes('warn')), stdoutLines);
  assert.ok(channel.lines.includes('<b>warn</b>: 使用默认配置'), 'standard error is shown too, as text');
  assert.equal(channel.markup, 0);
  assert.deepEqual(channel.qr, stdoutLines.slice(2, 4));
  assert.equal(channel.link, 'https://login.weixin.example/qr?id=7');
  assert.ok(channel.done);
  const opened = () => (existsSync(box.opened) ? readFileSync(box.opened, 'utf8') : '');
  const deadline = Date.now() + 5000;
  while (!opened().includes('https://login.weixin.example/qr?id=7') && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  assert.equal(opened().trim(), 'https://login.weixin.example/qr?id=7');

  const npxCalls = readJsonLines(join(dirs.npx, 'calls.jsonl'));
  assert.deepEqual(npxCalls.map((c) => c.argv), [WECHAT, ['clawhub@latest', 'install', 'weather']]);
  for (const c of npxCalls) {
    assert.equal(c.stdin, 'y\ny\ny\ny\ny\n');
    assert.equal(c.env.npm_config_registry, `${hubOrigin}/npm/`);
    assert.equal(c.env.FORCE_COLOR, '0');
    assert.equal(c.env.NO_COLOR, '1');
    assert.equal(c.env.TERM, 'dumb');
  }
  assert.equal(npxCalls[0].env.OPENCLAW_TRUSTED_PLUGINS, 'openclaw-weixin,openclaw-lark');

  // The skill: its log streamed to the end, its file fetched from the loopback hub into the
  // workspace, and the gateway asked again for the installed skills, which now list it.
  const { skill } = reports;
  assert.equal(skill.status, 'success');
  assert.deepEqual(skill.log, [
    '⚠ 未配置 ClawHub Token，匿名安装可能因频率限制失败', '$ npx clawhub@latest install weather', '- Resolving weather',
    '✔ OK. Installed weather -> ./skills/weather', '✓ 安装完成',
  ]);
  assert.equal(readFileSync(join(box.home, '.openclaw', 'workspace', 'skills', 'weather', 'SKILL.md'), 'utf8'), SKILL_MD);
  assert.match(skill.installed, /weather.*工作空间.*查询天气（来自回环技能库）/);
  const hubPaths = readJsonLines(hubLog).map((r) => r.path);
  assert.ok(hubPaths.includes('/hub/skills/weather/SKILL.md'));
  assert.ok(hubPaths.some((p) => p.startsWith('/api/v1/skills?') && p.includes('sort=popular')), `the marketplace was asked: ${hubPaths}`);
  const methods = requests().map((r) => r.method);
  const installedAt = methods.lastIndexOf('skills.status');
  assert.ok(methods.filter((m) => m === 'skills.status').length >= 2 && installedAt > methods.indexOf('cron.add'), `skills listed again: ${methods}`);

  app.proc.kill('SIGTERM');
  assert.equal((await app.exited).code, 0);
});
