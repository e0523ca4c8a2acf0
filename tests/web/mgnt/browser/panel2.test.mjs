// The status page, the install wizard, the model form and the settings page in Chromium
// over the stub page API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PANEL_ROOT, VIEWPORT, calls, emit, openPanel, route, sleep, startBrowser, stubState, waitInPage } from './helpers.mjs';

let browser;
// The maker's API, answered for every page of the suite before any of them loads.
let catalogReply = null;
before(async () => {
  browser = await startBrowser(PANEL_ROOT, { viewport: VIEWPORT });
  await browser.context.route('**/api/v1/banners/active*', (r) => r.fulfill({ json: { banners: [{ title: '新功能', linkUrl: 'javascript:alert(1)' }] } }));
  await browser.context.route('**/api/v1/models/catalog', (r) => (catalogReply ? r.fulfill({ json: catalogReply }) : r.abort()));
});
after(async () => { await browser?.close(); });

const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const waitText = (page, sel, want) => waitInPage(page, ([s, w]) => (document.querySelector(s)?.textContent ?? '').includes(w), [sel, want]);
const toast = (page, want) => waitInPage(page, (w) => document.body.textContent.includes(w), want);

// null: the catalogue cannot be reached.
async function withMakerApi(_page, catalog = null) {
  catalogReply = catalog;
}

test('the status page per gateway state', async () => {
  const cases = [
    [{ installed: false, running: false }, 'not-installed', '安装网关后', '立即安装', '存在异常', true],
    [{ installed: true, running: false, issue: '缺少运行时' }, 'broken', '缺少运行时', '重新安装', '存在异常', true],
    [{ installed: true, running: true }, 'running', '已连续运行', '停止网关', '运行正常', false],
    [{ installed: true, running: false }, 'stopped', '今日消息数', '启动网关', '存在警告', false],
  ];
  for (const [gateway, state, middle, button, badge, inert] of cases) {
    const extra = state === 'stopped' ? { manualStop: true } : state === 'broken' ? { bootState: 0 } : {};
    const page = await openPanel(browser, '/', {
      gateway, ...extra,
      panel: { models: [1, 2, 3, 4].map((i) => ({ key: `p/m${i}`, available: true, is_default: i === 1, is_current: false })) },
    });
    await withMakerApi(page);
    await page.evaluate(() => { window.location.hash = '#/status'; });
    await waitInPage(page, (s) => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === s, state);
    // The card's middle follows the status once its first refresh has answered.
    await waitInPage(page, ([m]) => new RegExp(m).test(document.querySelector('[data-gw-middle]')?.textContent ?? ''), [middle])
      .catch(() => {});
    assert.match(await text(page, '[data-gw-middle]'), new RegExp(middle), state);
    assert.match(await text(page, '[data-gw-buttons]'), new RegExp(button), state);
    assert.equal(await text(page, '[data-overall-badge]'), badge, state);
    assert.equal(await page.evaluate(() => document.querySelector('[data-status-body]').dataset.inert), String(inert));
    if (state === 'running') {
      assert.equal(await page.locator('[data-model-row]').count(), 3);
      await page.click('text=显示更多（1）');
      assert.equal(await page.locator('[data-model-row]').count(), 4);
      await page.click('text=收起');
      // Switching the primary model goes to the native side and reports back.
      await page.locator('[data-model-row="p/m2"] button', { hasText: '切换' }).click();
      await toast(page, '模型已切换');
      assert.deepEqual(await calls(page, 'set_primary_model'), [{ model: 'p/m2' }]);
      // A banner's javascript: link is never opened by the fall-back.
      await page.evaluate(() => window.__tolvaStub.handle('open_url', () => { throw '只允许 http/https 链接'; }));
      const opened = [];
      page.on('popup', (p) => opened.push(p.url()));
      await page.click('text=了解详情');
      await page.waitForTimeout(200);
      assert.deepEqual(opened, []);
      // The stop asks first.
      await page.click('text=停止网关');
      await page.click('role=dialog >> button:text-is("停止")');
      await toast(page, '网关已停止');
    }
    assert.deepEqual(page.errors, [], state);
    await page.close();
  }
});

test('a failed upgrade shows its error', async () => {
  const page = await openPanel(browser, '/status', { panel: { latestVersion: '2026.2.1' } });
  await waitInPage(page, () => document.querySelector('[data-upgrade]'));
  await page.evaluate(() => window.__tolvaStub.handle('install_openclaw', () => { throw '下载失败: 502'; }));
  await page.click('[data-upgrade]');
  await toast(page, '下载失败: 502');
  assert.deepEqual(await calls(page, 'install_openclaw'), [{ force: true }]);
  await page.close();
});

const INSTALL_OK = [
  { stage: 'resolving', percent: 1, message: '获取最新版本信息…' },
  { stage: 'downloading', percent: 5, message: '准备下载…' },
  { stage: 'downloading', percent: 40, message: '下载中… 50.0 / 150.0 MB', delayMs: 200 },
  { stage: 'extracting', percent: 75, message: '解压安装中…', delayMs: 200 },
  { stage: 'verifying', percent: 95, message: '验证安装…', delayMs: 200 },
  { stage: 'done', percent: 100, message: 'OpenClaw 安装完成 ✓' },
];

test('the wizard runs the install to step 2, then adds a custom provider and finishes', async () => {
  const page = await openPanel(browser, '/status', {
    gateway: { installed: false, running: false },
    panel: {
      installScript: INSTALL_OK, validKeys: [],
      customEndpoints: { 'http://llm.local:8000/v1': { models: { data: [{ id: 'qwen3' }, { id: 'llama' }] } } },
    },
  });
  await withMakerApi(page, null);
  await page.click('text=立即安装');
  await waitInPage(page, () => document.querySelector('[data-progress-bar]')?.style.width === '40%');
  assert.match(await text(page, '[data-install-step="2"] [data-install-message]'), /50.0 \/ 150.0 MB/);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-install-step]')].map((e) => e.dataset.state)), ['done', 'running', 'pending']);
  await waitInPage(page, () => document.querySelector('[data-wizard]')?.dataset.step === '2', undefined, 8000);
  assert.deepEqual(await calls(page, 'install_openclaw'), [{}]);
  // No model yet: no skipping.
  assert.equal(await page.locator('[data-skip]').count(), 0);
  // The catalogue is unreachable: its failure with a retry above the form, and the built-in
  // custom entry still works.
  await waitInPage(page, () => (document.querySelector('[data-catalog-error]')?.textContent ?? '').includes('模型目录加载失败'));
  assert.equal(await page.locator('[data-catalog-error] button:text-is("重试")').count(), 1);
  await page.fill('[data-field="endpoint"]', 'http://llm.local:8000/v1/');
  await waitInPage(page, () => document.querySelector('[data-model-option="qwen3"]'), undefined, 4000);
  await page.click('[data-model-option="llama"]');
  assert.match(await text(page, '[data-selection-summary]'), /已选 1 个，首选模型: llama/);
  await page.click('[data-next]');
  await waitInPage(page, () => document.querySelector('[data-wizard]')?.dataset.step === '3', undefined, 4000);
  const saved = await calls(page, 'add_model_provider');
  assert.deepEqual(saved, [{ provider: 'custom', apiKey: '', models: ['llama'], customBaseUrl: 'http://llm.local:8000/v1', customModelId: null, customApiType: 'openai' }]);
  // Step 3: the channel chooser inside; a chosen channel's setup starts at once and takes the
  // whole step, the wizard's own texts and footer gone until the user is back on the chooser.
  const stepShown = () => page.evaluate(() => ({
    heading: [...document.querySelectorAll('[data-channel-step] h3')].some((h) => h.textContent === '配置通道'),
    footer: document.querySelectorAll('[data-finish], [data-channel-step] [data-skip]').length,
  }));
  assert.deepEqual(await stepShown(), { heading: true, footer: 2 });
  await page.click('[data-channel-card="wechat"] button:text-is("安装")');
  await waitInPage(page, () => document.querySelector('[data-install-state]')?.dataset.installState === 'done', undefined, 4000);
  assert.deepEqual((await calls(page, 'install_channel')).map((c) => c.channel), ['wechat'], 'started without 开始安装');
  assert.deepEqual(await stepShown(), { heading: false, footer: 0 });
  await page.click('button:text-is("← 重新选择")');
  await waitInPage(page, () => document.querySelector('[data-finish]'));
  assert.deepEqual(await stepShown(), { heading: true, footer: 2 });
  // Binding the channel is the chooser's completion, and that finishes the wizard.
  await page.click('[data-channel-card="feishu"] button:text-is("安装")');
  await waitInPage(page, () => document.querySelector('[data-install-state]')?.dataset.installState === 'done', undefined, 4000);
  assert.deepEqual((await calls(page, 'install_channel')).map((c) => c.channel), ['wechat', 'feishu']);
  await page.evaluate(() => { window.__tolvaStub.state.boundChannels.push('feishu'); });
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'running', undefined, 8000);
  assert.equal(await page.locator('[data-wizard]').count(), 0);
  await toast(page, '网关已启动');
  await page.close();
});

test('the wizard\'s last step can be finished without a channel', async () => {
  const page = await openPanel(browser, '/status', {
    gateway: { installed: false, running: false },
    panel: { installScript: INSTALL_OK, models: [{ key: 'p/m1', available: true, is_default: true, is_current: false }] },
  });
  await withMakerApi(page, null);
  await page.click('text=立即安装');
  await waitInPage(page, () => document.querySelector('[data-wizard]')?.dataset.step === '2', undefined, 8000);
  await page.click('[data-skip]');
  await waitInPage(page, () => document.querySelector('[data-wizard]')?.dataset.step === '3');
  await page.click('[data-finish]');
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'running', undefined, 6000);
  assert.deepEqual(await calls(page, 'install_channel'), []);
  await page.close();
});

test('the install card shows each failure with a retry; a broken install reinstalls with force', async () => {
  for (const [failAfter, states] of [[1, ['error', 'pending', 'pending']], [3, ['done', 'error', 'pending']], [5, ['done', 'done', 'error']]]) {
    const script = [...INSTALL_OK.slice(0, failAfter), { fail: '磁盘空间不足：安装 OpenClaw 需要约 500 MB 可用空间，请清理后重试' }];
    const page = await openPanel(browser, '/status', { gateway: { installed: true, running: false, issue: '坏了' }, bootState: 0, panel: { installScript: script } });
    await withMakerApi(page);
    await page.click('text=重新安装');
    await waitText(page, '[data-install-error]', '磁盘空间不足');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-install-step]')].map((e) => e.dataset.state)), states);
    assert.deepEqual(await calls(page, 'install_openclaw'), [{ force: true }]);
    await page.evaluate((s) => { window.__tolvaStub.state.panel.installScript = s; }, INSTALL_OK);
    await page.click('button:text-is("重试")');
    await waitInPage(page, () => document.querySelector('[data-wizard]')?.dataset.step === '2', undefined, 8000)
      .catch(async (e) => { throw new Error(`${failAfter}: ${await page.evaluate(() => document.querySelector('[data-wizard]')?.outerHTML.slice(0, 1500))}`); });
    await page.close();
  }
});

const KIMI_CATALOG = {
    version: '7',
    providers: [{
      id: 'kimi', name: 'Kimi', tagline: 't', icon: { type: 'abbr', text: 'K', color: '#000' }, api: 'openai-completions',
      auth: { type: 'api_key', envVars: [], placeholder: 'sk-', tip: 'tip', url: '' },
      endpoints: [{ id: 'cn', label: '国内', region: 'cn', baseUrl: 'https://kimi.cn/v1' }, { id: 'g', label: 'Global', region: 'global', baseUrl: 'https://kimi.ai/v1' }],
      models: [{ id: 'kimi/k2', name: 'K2', reasoning: true, input: ['text'], contextWindow: 131072, maxTokens: 0, recommended: true }],
    }],
};

test('a catalogue that could not be fetched is fetched again by 重试', async () => {
  const page = await openPanel(browser, '/', { panel: { models: [] } });
  await withMakerApi(page, null);
  await page.evaluate(() => { window.location.hash = '#/status/add-model'; });
  await waitInPage(page, () => document.querySelector('[data-catalog-error]'), undefined, 5000);
  assert.equal(await page.locator('[data-group="kimi"]').count(), 0);
  await withMakerApi(page, KIMI_CATALOG);
  await page.click('[data-catalog-error] button:text-is("重试")');
  await waitInPage(page, () => document.querySelector('[data-group="kimi"]') && !document.querySelector('[data-catalog-error]'), undefined, 5000);
  await page.close();
});

test('a stored key fills the form but cannot be shown; saving failures keep the form', async () => {
  const catalog = KIMI_CATALOG;
  const page = await openPanel(browser, '/', {
    panel: { models: [{ key: 'kimi/k1', available: true, is_default: true, is_current: false }], providerKeys: { kimi: 'sk-stored-secret-0001' }, validKeys: ['sk-stored-secret-0001'], saveFailure: '写入配置失败' },
  });
  await withMakerApi(page, catalog);
  await page.evaluate(() => { window.location.hash = '#/status/add-model'; });
  await waitInPage(page, () => document.querySelector('[data-model-option="kimi/k2"]'), undefined, 5000);
  assert.equal(await page.getAttribute('[data-field="api-key"]', 'type'), 'password');
  assert.equal(await page.locator('[data-model-form] button', { hasText: '显示' }).count(), 0);
  assert.deepEqual((await calls(page, 'validate_api_key')).at(-1), { apiType: 'openai', baseUrl: 'https://kimi.cn/v1', apiKey: 'sk-stored-secret-0001', model: 'k2' });
  assert.ok(await page.evaluate(() => localStorage.getItem('tolva:model-catalog-version') === '7'));
  await page.click('[data-save]');
  await waitText(page, '[data-save-error]', '写入配置失败');
  assert.ok(await page.isChecked('[data-model-option="kimi/k2"] input'));
  // Typing over the stored key replaces it rather than editing it.
  await page.focus('[data-field="api-key"]');
  await page.keyboard.type('x');
  assert.equal(await page.inputValue('[data-field="api-key"]'), 'x');
  await page.close();
});

test('settings reach the native side and the updater installs a found update', async () => {
  const page = await openPanel(browser, '/settings', { panel: { openclawVersion: '1.2', latestVersion: '1.10', update: { version: '0.2.0', currentVersion: '0.1.0', date: null, body: '' } } });
  await waitText(page, '[data-row="Tolva Desktop"]', '新版本 v0.2.0');
  await waitText(page, '[data-row="OpenClaw"]', '新版本 1.10');
  // The keys the shell binds on this desktop.
  assert.equal((await text(page, '[data-shortcut]')).replace(/\s+/g, ''), 'Super+Shift+D');
  await page.click('[data-scheme-switch] >> text=浅色');
  await page.click('[data-theme-swatch="green"]');
  await page.click('[data-character-switch]');
  const st = await stubState(page);
  assert.equal(st.settings.theme, 'green');
  assert.equal(st.appHidden, true);
  assert.deepEqual((await calls(page, 'save_tolva_config')).at(-1), { theme: 'green', showCharacter: false, colorScheme: 'light' });
  assert.deepEqual((await calls(page, 'set_character_visible')).at(-1), { visible: false });
  await page.click('[data-app-update]');
  await waitInPage(page, () => window.__tolvaStub.state.panel.updateInstalled === true);
  await page.click('[data-gw-check]');
  await toast(page, 'OpenClaw 有新版本 v1.10');
  assert.deepEqual(page.errors, []);
  await page.close();

  const failing = await openPanel(browser, '/settings', { panel: { updateFailure: 'Could not fetch a valid release JSON from the remote: 404' } });
  await waitInPage(failing, () => document.querySelector('[data-app-check]') && !document.querySelector('[data-app-check]').disabled);
  await failing.click('[data-app-check]');
  await toast(failing, '检查更新失败：Could not fetch a valid release JSON from the remote: 404');
  await failing.close();

  // A download that fails verification says so; the row alone would look as after a good one.
  const refused = await openPanel(browser, '/settings', {
    panel: { update: { version: '0.2.0', currentVersion: '0.1.0', date: null, body: '' }, installUpdateFailure: "the update's signature does not match the downloaded file" },
  });
  await waitText(refused, '[data-row="Tolva Desktop"]', '新版本 v0.2.0');
  await refused.click('[data-app-update]');
  await toast(refused, "the update's signature does not match the downloaded file");
  assert.equal(await refused.evaluate(() => window.__tolvaStub.state.panel.updateInstalled ?? false), false);
  await refused.close();
});

test('typing into the endpoint field at a person\'s speed keeps every key, also when stored values arrive late', async () => {
  const page = await openPanel(browser, '/status/add-model', {
    hold: ['read_gateway_config'],
    panel: {
      models: [{ key: 'custom-127/loop-model', available: true, is_default: true, is_current: true }],
      gatewayConfig: { models: { providers: { 'custom-127': { baseUrl: 'http://127.0.0.1:1/v1', api: 'openai-completions' } } } },
      customEndpoints: { 'http://127.0.0.1:18800/v1': { models: { data: [{ id: 'm1' }] } } },
    },
  });
  await withMakerApi(page, null);
  const field = '[data-field="endpoint"]';
  await waitInPage(page, () => document.querySelector('[data-field="endpoint"]'), undefined, 8000);
  await page.click(field);
  await page.keyboard.type('http://127.0.0.1:18800/v1', { delay: 30 });
  // The stored endpoint of the provider comes back only now, as a slow configuration read does.
  await page.evaluate(() => window.__tolvaStub.release('read_gateway_config'));
  await waitInPage(page, () => document.querySelector('[data-model-option="m1"]'), undefined, 4000);
  assert.equal(await page.inputValue(field), 'http://127.0.0.1:18800/v1');
  assert.deepEqual((await calls(page, 'fetch_custom_models')).map((c) => c.baseUrl), ['http://127.0.0.1:18800/v1']);
  await page.close();
});

test('a provider the user picked stays picked when the model list changes under the form', async () => {
  const page = await openPanel(browser, '/status/add-model', {
    panel: { models: [{ key: 'custom-127/loop-model', available: true, is_default: true, is_current: true }] },
  });
  await withMakerApi(page, null);
  await waitInPage(page, () => document.querySelector('[data-group="custom"]'), undefined, 8000);
  await page.click('[data-group="custom"]');
  await page.click('[data-field="endpoint"]');
  await page.keyboard.type('http://localhost:9/v1', { delay: 30 });
  // The gateway comes up again (a restart, a first start after the model step) and the
  // models are read anew, now with one more.
  await page.evaluate(() => {
    window.__tolvaStub.state.panel.models.push({ key: 'custom-localhost/other', available: true, is_default: false, is_current: false });
    window.__tolvaStub.emit('tolva:gateway-started', null);
  });
  await waitInPage(page, () => document.querySelector('[data-group="custom-localhost"]'));
  await sleep(300);
  assert.equal(await page.getAttribute('[data-group="custom"]', 'aria-pressed'), 'true');
  assert.equal(await page.inputValue('[data-field="endpoint"]'), 'http://localhost:9/v1');
  await page.close();
});

test('the light or dark choice is stored and the panel starts in it again', async () => {
  const isDark = (page) => page.evaluate(() => document.documentElement.classList.contains('dark'));
  const page = await openPanel(browser, '/settings');
  await waitInPage(page, () => document.querySelector('[data-scheme-switch] button[aria-pressed="true"]'));
  assert.equal(await isDark(page), true, 'a panel with no stored choice starts dark');
  await page.click('[data-scheme-switch] button:nth-child(2)');
  await waitInPage(page, () => window.__tolvaStub.state.settings.colorScheme === 'light');
  assert.equal(await isDark(page), false);
  assert.equal((await calls(page, 'save_tolva_config')).at(-1).colorScheme, 'light');
  const { settings } = await stubState(page);
  await page.close();

  // The next start reads back what the native side stored.
  const again = await openPanel(browser, '/settings', { settings });
  await waitInPage(again, () => !document.documentElement.classList.contains('dark')
    && document.querySelector('[data-scheme-switch] button:nth-child(2)')?.getAttribute('aria-pressed') === 'true');
  assert.deepEqual(again.errors, []);
  await again.close();
});
