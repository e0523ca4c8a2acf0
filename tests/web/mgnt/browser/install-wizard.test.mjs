// The install wizard in Chromium over the stub page API: the install card, its failures and
// the wizard's steps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openPanel, startPanelWithMakerApi, text, waitInPage, waitText, withMakerApi } from './helpers.mjs';

let browser;
before(async () => {
  browser = await startPanelWithMakerApi();
});
after(async () => {
  await browser?.close();
});

const toast = (page, want) => waitInPage(page, (w) => document.body.textContent.includes(w), want);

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
      installScript: INSTALL_OK,
      validKeys: [],
      customEndpoints: { 'http://llm.local:8000/v1': { models: { data: [{ id: 'qwen3' }, { id: 'llama' }] } } },
    },
  });
  await withMakerApi(page, null);
  await page.click('text=立即安装');
  await waitInPage(page, () => document.querySelector('[data-progress-bar]')?.style.width === '40%');
  assert.match(await text(page, '[data-install-step="2"] [data-install-message]'), /50.0 \/ 150.0 MB/);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-install-step]')].map((e) => e.dataset.state)), [
    'done',
    'running',
    'pending',
  ]);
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
  assert.deepEqual(saved, [
    {
      provider: 'custom',
      apiKey: '',
      models: ['llama'],
      customBaseUrl: 'http://llm.local:8000/v1',
      customModelId: null,
      customApiType: 'openai',
    },
  ]);
  // Step 3: the channel chooser inside; a chosen channel's setup starts at once and takes the
  // whole step, the wizard's own texts and footer gone until the user is back on the chooser.
  const stepShown = () =>
    page.evaluate(() => ({
      heading: [...document.querySelectorAll('[data-channel-step] h3')].some((h) => h.textContent === '配置通道'),
      footer: document.querySelectorAll('[data-finish], [data-channel-step] [data-skip]').length,
    }));
  assert.deepEqual(await stepShown(), { heading: true, footer: 2 });
  await page.click('[data-channel-card="wechat"] button:text-is("安装")');
  await waitInPage(page, () => document.querySelector('[data-install-state]')?.dataset.installState === 'done', undefined, 4000);
  assert.deepEqual(
    (await calls(page, 'install_channel')).map((c) => c.channel),
    ['wechat'],
    'started without 开始安装',
  );
  assert.deepEqual(await stepShown(), { heading: false, footer: 0 });
  await page.click('button:text-is("← 重新选择")');
  await waitInPage(page, () => document.querySelector('[data-finish]'));
  assert.deepEqual(await stepShown(), { heading: true, footer: 2 });
  // Binding the channel is the chooser's completion, and that finishes the wizard.
  await page.click('[data-channel-card="feishu"] button:text-is("安装")');
  await waitInPage(page, () => document.querySelector('[data-install-state]')?.dataset.installState === 'done', undefined, 4000);
  assert.deepEqual(
    (await calls(page, 'install_channel')).map((c) => c.channel),
    ['wechat', 'feishu'],
  );
  await page.evaluate(() => {
    window.__tolvaStub.state.boundChannels.push('feishu');
  });
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'running', undefined, 8000);
  assert.equal(await page.locator('[data-wizard]').count(), 0);
  await toast(page, '网关已启动');
  await page.close();
});

test("the wizard's last step can be finished without a channel", async () => {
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
  for (const [failAfter, states] of [
    [1, ['error', 'pending', 'pending']],
    [3, ['done', 'error', 'pending']],
    [5, ['done', 'done', 'error']],
  ]) {
    const script = [...INSTALL_OK.slice(0, failAfter), { fail: '磁盘空间不足：安装 OpenClaw 需要约 500 MB 可用空间，请清理后重试' }];
    const page = await openPanel(browser, '/status', {
      gateway: { installed: true, running: false, issue: '坏了' },
      bootState: 0,
      panel: { installScript: script },
    });
    await withMakerApi(page);
    await page.click('text=重新安装');
    await waitText(page, '[data-install-error]', '磁盘空间不足');
    assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-install-step]')].map((e) => e.dataset.state)), states);
    assert.deepEqual(await calls(page, 'install_openclaw'), [{ force: true }]);
    await page.evaluate((s) => {
      window.__tolvaStub.state.panel.installScript = s;
    }, INSTALL_OK);
    await page.click('button:text-is("重试")');
    await waitInPage(page, () => document.querySelector('[data-wizard]')?.dataset.step === '2', undefined, 8000).catch(async () => {
      throw new Error(`${failAfter}: ${await page.evaluate(() => document.querySelector('[data-wizard]')?.outerHTML.slice(0, 1500))}`);
    });
    await page.close();
  }
});
