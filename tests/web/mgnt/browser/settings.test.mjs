// The settings page in Chromium over the stub page API: what reaches the native side, the
// updater, and the colour scheme kept across starts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { calls, openPanel, startPanelWithMakerApi, stubState, text, waitInPage, waitText } from './helpers.mjs';

let browser;
before(async () => {
  browser = await startPanelWithMakerApi();
});
after(async () => {
  await browser?.close();
});

const toast = (page, want) => waitInPage(page, (w) => document.body.textContent.includes(w), want);

test('settings reach the native side and the updater installs a found update', async () => {
  const page = await openPanel(browser, '/settings', {
    panel: { openclawVersion: '1.2', latestVersion: '1.10', update: { version: '0.2.0', currentVersion: '0.1.0', date: null, body: '' } },
  });
  await waitText(page, '[data-row="Tolva Desktop"]', '新版本 v0.2.0');
  await waitText(page, '[data-row="OpenClaw"]', '新版本 1.10');
  // The keys the shell binds on this desktop.
  assert.equal((await text(page, '[data-shortcut]')).replace(/\s+/g, ''), 'Super+Shift+D');
  await page.click('[data-scheme-switch] >> text=浅色');
  await page.click('[data-theme-swatch="green"]');
  await page.click('[data-character-switch]');
  // A call is recorded as it is made and handled a moment later.
  await waitInPage(page, () => window.__tolvaStub.state.appHidden === true);
  const st = await stubState(page);
  assert.equal(st.settings.theme, 'green');
  assert.deepEqual((await calls(page, 'save_tolva_config')).at(-1), { theme: 'green', showCharacter: false, colorScheme: 'light' });
  assert.deepEqual((await calls(page, 'set_character_visible')).at(-1), { visible: false });
  await page.click('[data-app-update]');
  await waitInPage(page, () => window.__tolvaStub.state.panel.updateInstalled === true);
  await page.click('[data-gw-check]');
  await toast(page, 'OpenClaw 有新版本 v1.10');
  assert.deepEqual(page.errors, []);
  await page.close();

  // Offline: the updater's text whole, wrapped inside the toast, and what it means beside it.
  const offline =
    'Could not fetch a valid release JSON from the remote: https://releases.example.invalid/tolva/desktop/latest.json: ' +
    'error sending request for url: dns error: failed to lookup address information';
  const failing = await openPanel(browser, '/settings', { panel: { updateFailure: offline } });
  await waitInPage(failing, () => document.querySelector('[data-app-check]') && !document.querySelector('[data-app-check]').disabled);
  await failing.click('[data-app-check]');
  await toast(failing, `检查更新失败：${offline}`);
  const shown = await failing.evaluate(() => {
    const box = document.querySelector('[role="status"]').getBoundingClientRect();
    const msg = document.querySelector('[role="status"] span');
    const range = document.createRange();
    range.selectNodeContents(msg);
    const rects = [...range.getClientRects()];
    return {
      inside: rects.every((r) => r.left >= box.left - 0.5 && r.right <= box.right + 0.5),
      lines: new Set(rects.map((r) => Math.round(r.top))).size,
      onScreen: box.right <= window.innerWidth,
      hint: document.querySelector('[role="status"] [data-toast-hint]')?.textContent ?? null,
    };
  });
  assert.deepEqual(shown, { inside: true, lines: shown.lines, onScreen: true, hint: '无法连接更新源，请检查网络后再试' });
  assert.ok(shown.lines > 1, `the message wraps: ${shown.lines} line(s)`);
  await failing.close();

  // A download that fails verification says so; the row alone would look as after a good one.
  const refused = await openPanel(browser, '/settings', {
    panel: {
      update: { version: '0.2.0', currentVersion: '0.1.0', date: null, body: '' },
      installUpdateFailure: "the update's signature does not match the downloaded file",
    },
  });
  await waitText(refused, '[data-row="Tolva Desktop"]', '新版本 v0.2.0');
  await refused.click('[data-app-update]');
  await toast(refused, "the update's signature does not match the downloaded file");
  assert.equal(await refused.evaluate(() => window.__tolvaStub.state.panel.updateInstalled ?? false), false);
  await refused.close();
});

// A tool that answers slowly, or not in time, is not a missing one: the row keeps the
// installed record's version and says how far the check got.
test('a slow gateway tool reads as being checked or not read in time, never as not installed', async () => {
  const late = 'OpenClaw 版本未能及时读出：命令行工具 60 秒内没有回答';
  const row = '[data-row="OpenClaw"]';
  const page = await openPanel(browser, '/settings', {
    gateway: { version: '2026.3.24' },
    panel: { latestVersion: '2026.3.25' },
    hold: ['get_openclaw_version'],
  });
  await waitText(page, row, '本地版本 2026.3.24（正在检查…）');
  await waitText(page, row, '新版本 2026.3.25');
  await page.evaluate((text) => {
    window.__tolvaStub.handle('get_openclaw_version', () => {
      throw text;
    });
    window.__tolvaStub.release('get_openclaw_version');
  }, late);
  await waitText(page, row, '本地版本 2026.3.24（未能及时读出，按安装记录显示）');
  assert.ok(!(await text(page, row)).includes('尚未安装'));

  await page.click('[data-gw-check]');
  await toast(page, `检查更新失败：${late}`);
  assert.ok(!(await text(page, 'body')).includes('未检测到本地 OpenClaw'));
  assert.ok((await text(page, row)).includes('本地版本 2026.3.24'));

  // A tool that is really not there still says so.
  await page.evaluate(() => window.__tolvaStub.handle('get_openclaw_version', () => null));
  await waitInPage(page, () => !document.querySelector('[data-gw-check]').disabled);
  await page.click('[data-gw-check]');
  await toast(page, '未检测到本地 OpenClaw');
  await waitText(page, row, '尚未安装');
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
  await waitInPage(
    again,
    () =>
      !document.documentElement.classList.contains('dark') &&
      document.querySelector('[data-scheme-switch] button:nth-child(2)')?.getAttribute('aria-pressed') === 'true',
  );
  assert.deepEqual(again.errors, []);
  await again.close();
});
