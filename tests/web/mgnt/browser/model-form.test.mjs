// The model form in Chromium over the stub page API: the catalogue, the stored key, typing
// while checks run, and the provider choice.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openPanel, sleep, startPanelWithMakerApi, waitInPage, waitText, withMakerApi } from './helpers.mjs';

let browser;
before(async () => {
  browser = await startPanelWithMakerApi();
});
after(async () => {
  await browser?.close();
});

const KIMI_CATALOG = {
  version: '7',
  providers: [
    {
      id: 'kimi',
      name: 'Kimi',
      tagline: 't',
      icon: { type: 'abbr', text: 'K', color: '#000' },
      api: 'openai-completions',
      auth: { type: 'api_key', envVars: [], placeholder: 'sk-', tip: 'tip', url: '' },
      endpoints: [
        { id: 'cn', label: '国内', region: 'cn', baseUrl: 'https://kimi.cn/v1' },
        { id: 'g', label: 'Global', region: 'global', baseUrl: 'https://kimi.ai/v1' },
      ],
      models: [{ id: 'kimi/k2', name: 'K2', reasoning: true, input: ['text'], contextWindow: 131072, maxTokens: 0, recommended: true }],
    },
  ],
};

test('a catalogue that could not be fetched is fetched again by 重试', async () => {
  const page = await openPanel(browser, '/', { panel: { models: [] } });
  await withMakerApi(page, null);
  await page.evaluate(() => {
    window.location.hash = '#/status/add-model';
  });
  await waitInPage(page, () => document.querySelector('[data-catalog-error]'), undefined, 5000);
  assert.equal(await page.locator('[data-group="kimi"]').count(), 0);
  // Under the failure, what went wrong in the panel's words, not the engine's.
  const said = await page.textContent('[data-catalog-error]');
  assert.match(said, /模型目录加载失败无法连接到 [^：]+：\S/, said);
  assert.doesNotMatch(said, /Failed to fetch|Load failed|NetworkError/i);
  await withMakerApi(page, KIMI_CATALOG);
  await page.click('[data-catalog-error] button:text-is("重试")');
  await waitInPage(
    page,
    () => document.querySelector('[data-group="kimi"]') && !document.querySelector('[data-catalog-error]'),
    undefined,
    5000,
  );
  await page.close();
});

test('a stored key fills the form but cannot be shown; saving failures keep the form', async () => {
  const catalog = KIMI_CATALOG;
  const page = await openPanel(browser, '/', {
    panel: {
      models: [{ key: 'kimi/k1', available: true, is_default: true, is_current: false }],
      providerKeys: { kimi: 'sk-stored-secret-0001' },
      validKeys: ['sk-stored-secret-0001'],
      saveFailure: '写入配置失败',
    },
  });
  await withMakerApi(page, catalog);
  await page.evaluate(() => {
    window.location.hash = '#/status/add-model';
  });
  await waitInPage(page, () => document.querySelector('[data-model-option="kimi/k2"]'), undefined, 5000);
  assert.equal(await page.getAttribute('[data-field="api-key"]', 'type'), 'password');
  assert.equal(await page.locator('[data-model-form] button', { hasText: '显示' }).count(), 0);
  assert.deepEqual((await calls(page, 'validate_api_key')).at(-1), {
    apiType: 'openai',
    baseUrl: 'https://kimi.cn/v1',
    apiKey: 'sk-stored-secret-0001',
    model: 'k2',
  });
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

test("typing into the endpoint field at a person's speed keeps every key, also when stored values arrive late", async () => {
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
  assert.deepEqual(
    (await calls(page, 'fetch_custom_models')).map((c) => c.baseUrl),
    ['http://127.0.0.1:18800/v1'],
  );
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
