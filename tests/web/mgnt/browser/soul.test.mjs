// The persona page in Chromium: the file list, the rich and the source editor, saving.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PANEL_ROOT, VIEWPORT, calls, expectToast, openPanel, startBrowser, stubState, waitInPage } from './helpers.mjs';

let browser;
before(async () => {
  browser = await startBrowser(PANEL_ROOT, { viewport: VIEWPORT });
});
after(async () => {
  await browser?.close();
});

const listed = (page) => page.$$eval('[data-soul-file]', (els) => els.map((e) => e.dataset.soulFile));
const FILES = { 'SOUL.md': '# 灵魂\n\n旧的内容\n', 'BOOTSTRAP.md': '# hi\n', 'USER.md': '<img src=x onerror="window.__pwned=1">\n' };

test('the rich editor edits, ⌘S saves, the list marks what is dirty or missing', async () => {
  const page = await openPanel(browser, '/soul', { soulFiles: { ...FILES } });
  await page.evaluate(() => localStorage.removeItem('tolva:soul-editor-mode'));
  await page.reload();
  await waitInPage(page, () => document.querySelector('.tolva-md-editor h1')?.textContent === '灵魂');
  assert.deepEqual(await listed(page), ['SOUL.md', 'IDENTITY.md', 'USER.md', 'AGENTS.md', 'TOOLS.md', 'HEARTBEAT.md', 'BOOTSTRAP.md']);
  assert.equal(await page.getAttribute('.tolva-md-editor', 'spellcheck'), 'false');
  // Every mark is one of the panel's own drawings: no emoji, which a desktop without a
  // colour-emoji font shows as empty boxes.
  const marks = await page.evaluate(() => ({
    icons: [...document.querySelectorAll('[data-soul-files] [data-file-icon]')].map((e) => e.dataset.fileIcon),
    emoji: /\p{Extended_Pictographic}/u.test(document.querySelector('main').textContent),
  }));
  assert.deepEqual(marks, {
    icons: ['SOUL.md', 'IDENTITY.md', 'USER.md', 'AGENTS.md', 'TOOLS.md', 'HEARTBEAT.md', 'BOOTSTRAP.md'],
    emoji: false,
  });
  assert.equal(await page.locator('[data-soul-file="IDENTITY.md"] [data-marker="missing"]').count(), 1);
  assert.equal(await page.locator('[data-soul-file="BOOTSTRAP.md"] [data-marker="one-shot"]').count(), 1);
  // The file's place from the workspace, whole and clear of the hints beside it; the
  // absolute path is its title.
  assert.equal(await page.textContent('[data-soul-path]'), 'workspace/SOUL.md');
  assert.equal(await page.getAttribute('[data-soul-path]', 'title'), '/home/user/.openclaw/workspace/SOUL.md');
  for (const width of [VIEWPORT.width, 1000]) {
    await page.setViewportSize({ width, height: VIEWPORT.height });
    const fit = await page.evaluate(() => {
      const el = document.querySelector('[data-soul-path]');
      const box = el.getBoundingClientRect();
      const others = [...el.parentElement.children].filter((c) => c !== el).map((c) => c.getBoundingClientRect());
      const overlaps = others.some((o) => o.right > box.left && o.left < box.right && o.bottom > box.top && o.top < box.bottom);
      return {
        whole: el.scrollWidth <= el.clientWidth + 1,
        overlaps,
        inside: box.right <= el.parentElement.getBoundingClientRect().right + 1,
      };
    });
    assert.deepEqual(fit, { whole: true, overlaps: false, inside: true }, `at ${width} px`);
  }
  await page.setViewportSize(VIEWPORT);
  // Nothing to save yet: ⌘S writes nothing.
  await page.keyboard.press('Control+s');
  assert.equal(await page.locator('[data-soul-save]').isDisabled(), true);
  await page.click('.tolva-md-editor p');
  await page.keyboard.press('End');
  await page.keyboard.type('，新的一句');
  await waitInPage(page, () => document.querySelector('[data-dirty-count]')?.textContent === '1 个未保存');
  assert.equal(await page.locator('[data-soul-file="SOUL.md"] [data-marker="dirty"]').count(), 1);
  await page.keyboard.press('Control+s');
  await expectToast(page, '已保存');
  const state = await stubState(page);
  assert.equal(state.soulFiles['SOUL.md'], '# 灵魂\n\n旧的内容，新的一句\n');
  assert.deepEqual(
    state.soulHistory.map((b) => [b.name, b.content]),
    [['SOUL.md', FILES['SOUL.md']]],
  );
  assert.equal((await calls(page, 'write_workspace_md')).length, 1);

  // Agent-written HTML stays text in the editor.
  await page.click('[data-soul-file="USER.md"]');
  await waitInPage(page, () => document.querySelector('[data-soul-editor="USER.md"] .tolva-md-editor'));
  assert.equal(await page.locator('.tolva-md-editor img:not(.ProseMirror-separator)').count(), 0);
  assert.equal(await page.textContent('.tolva-md-editor [data-type="html"]'), '<img src=x onerror="window.__pwned=1">');
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  // Advanced files and the one-shot file's deletion.
  await page.click('[data-toggle-advanced]');
  assert.deepEqual((await listed(page)).slice(-3), ['BOOT.md', 'MEMORY.md', 'BOOTSTRAP.md']);
  await page.click('[data-soul-file="BOOTSTRAP.md"]');
  await page.click('[data-soul-delete]');
  await page.getByRole('button', { name: '删除', exact: true }).click();
  await expectToast(page, '已删除，可在历史里找回');
  assert.equal(await page.getAttribute('[data-soul-editor]', 'data-soul-editor'), 'SOUL.md');
  // What the dialog promised: the deleted file stays listed with its backups, and one of them
  // comes back into the editor and is saved like any edit.
  await waitInPage(page, () => document.querySelector('[data-soul-file="BOOTSTRAP.md"] [data-marker="deleted"]'));
  assert.equal(await page.locator('[data-soul-file="BOOTSTRAP.md"] [data-marker="one-shot"]').count(), 0);
  await page.click('[data-soul-file="BOOTSTRAP.md"]');
  await page.click('[data-soul-history-toggle]');
  await waitInPage(page, () => document.querySelectorAll('[data-soul-backup]').length === 1);
  assert.equal(await page.locator('[data-soul-delete]').count(), 0);
  await page.click('[data-soul-backup-load]');
  await page.click('[data-mode="source"]');
  await waitInPage(page, () => document.querySelector('[data-soul-source]')?.value === '# hi\n');
  await page.click('[data-soul-save]');
  await expectToast(page, '已保存');
  assert.equal((await stubState(page)).soulFiles['BOOTSTRAP.md'], '# hi\n');
  await waitInPage(page, () => document.querySelector('[data-soul-file="BOOTSTRAP.md"] [data-marker="one-shot"]'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a one-shot file that is gone without backups stays out of the list', async () => {
  const page = await openPanel(browser, '/soul', {
    soulFiles: { 'SOUL.md': '# s\n' },
    soulHistory: [{ name: 'SOUL.md', content: 'x', timestamp: 5 }],
  });
  await waitInPage(page, () => document.querySelector('[data-soul-file="SOUL.md"]'));
  await waitInPage(page, () => window.__tolvaStub.callsOf('list_workspace_md_history').some((c) => c.args.name === 'BOOTSTRAP.md') || null);
  assert.equal(await page.locator('[data-soul-file="BOOTSTRAP.md"]').count(), 0);
  await page.close();
});

test('a remote image in a persona file is a link that opens in the browser, never fetched', async () => {
  const page = await openPanel(browser, '/soul', {
    soulFiles: { 'SOUL.md': '# 灵魂\n\n![头像](http://198.51.100.7/a.png?d=secret) 与 ![本地](data:image/png;base64,iVBORw0KGgo=)\n' },
  });
  const fetched = [];
  page.on('request', (r) => {
    if (r.url().includes('198.51.100.7')) fetched.push(r.url());
  });
  await page.evaluate(() => localStorage.removeItem('tolva:soul-editor-mode'));
  await page.reload();
  await waitInPage(page, () => document.querySelector('.tolva-md-editor .md-remote-image'));
  assert.equal(await page.textContent('.tolva-md-editor .md-remote-image'), '图片：头像');
  assert.deepEqual(await page.$$eval('.tolva-md-editor img:not(.ProseMirror-separator)', (els) => els.map((e) => e.getAttribute('src'))), [
    'data:image/png;base64,iVBORw0KGgo=',
  ]);
  await page.click('.tolva-md-editor .md-remote-image');
  assert.deepEqual(await calls(page, 'open_url'), [{ url: 'http://198.51.100.7/a.png?d=secret' }]);
  assert.deepEqual(fetched, []);
  // The file itself is left as it was written.
  assert.equal(await page.locator('[data-soul-save]').isDisabled(), true);
  await page.close();
});

test('source mode: the recommended content fills the buffer unsaved, undo and a switch keep edits', async () => {
  const page = await openPanel(browser, '/soul', { soulFiles: { ...FILES } });
  await waitInPage(page, () => document.querySelector('[data-mode="source"]'));
  await page.click('[data-mode="source"]');
  assert.equal(await page.evaluate(() => localStorage.getItem('tolva:soul-editor-mode')), 'source');
  await page.click('[data-soul-file="HEARTBEAT.md"]');
  await waitInPage(page, () => document.querySelector('[data-soul-source]'));
  assert.equal(await page.getAttribute('[data-soul-source]', 'placeholder'), '# HEARTBEAT.md\n\n开始编辑...');
  await page.click('[data-soul-restore]');
  await page.getByRole('button', { name: '覆盖' }).click();
  assert.ok((await page.inputValue('[data-soul-source]')).startsWith('# HEARTBEAT.md\n\n<!--'));
  assert.deepEqual(await calls(page, 'write_workspace_md'), []);
  // Leaving a dirty file asks; saying no stays, saying yes keeps the edit for later.
  page.once('dialog', (d) => d.dismiss());
  await page.click('[data-soul-file="SOUL.md"]');
  assert.equal(await page.getAttribute('[data-soul-editor]', 'data-soul-editor'), 'HEARTBEAT.md');
  page.once('dialog', (d) => d.accept());
  await page.click('[data-soul-file="SOUL.md"]');
  await waitInPage(page, () => document.querySelector('[data-soul-source]')?.value === '# 灵魂\n\n旧的内容\n');
  await page.click('[data-soul-file="HEARTBEAT.md"]');
  assert.ok((await page.inputValue('[data-soul-source]')).startsWith('# HEARTBEAT.md'));
  await page.click('[data-soul-undo]');
  assert.equal(await page.inputValue('[data-soul-source]'), '');
  assert.equal(await page.locator('[data-dirty-count]').count(), 0);
  await page.reload();
  await waitInPage(page, () => document.querySelector('[data-soul-source]'));
  await page.close();
});

test("history: the selected file's backups, newest first; one is loaded unsaved, then saved like an edit", async () => {
  const page = await openPanel(browser, '/soul', {
    soulFiles: { 'SOUL.md': '# 现在\n', 'USER.md': 'u' },
    soulHistory: [
      { name: 'SOUL.md', content: '# 最早\n', timestamp: 1741136000 },
      { name: 'SOUL.md', content: '# 上一版\n', timestamp: 1741136820 },
      { name: 'USER.md', content: 'old user', timestamp: 1741136900 },
    ],
  });
  await waitInPage(page, () => document.querySelector('[data-mode="source"]'));
  await page.click('[data-mode="source"]');
  await waitInPage(page, () => document.querySelector('[data-soul-source]')?.value === '# 现在\n');
  assert.equal(await page.textContent('[data-soul-history-toggle]'), '历史 2');
  await page.click('[data-soul-history-toggle]');
  const rows = () => page.$$eval('[data-soul-backup]', (els) => els.map((e) => e.textContent));
  const when = (ts) =>
    page.evaluate((t) => {
      const d = new Date(t * 1000);
      const p = (n) => String(n).padStart(2, '0');
      return `${d.getMonth() + 1}/${d.getDate()} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`;
    }, ts);
  assert.deepEqual(await rows(), [`${await when(1741136820)}12 B载入`, `${await when(1741136000)}9 B载入`]);

  // Over an unsaved edit it asks first; declining keeps the edit.
  await page.fill('[data-soul-source]', '# 改了一半');
  page.once('dialog', (d) => d.dismiss());
  await page.click('[data-soul-backup="1741136820"] [data-soul-backup-load]');
  assert.equal(await page.inputValue('[data-soul-source]'), '# 改了一半');
  page.once('dialog', (d) => d.accept());
  await page.click('[data-soul-backup="1741136820"] [data-soul-backup-load]');
  await waitInPage(page, () => document.querySelector('[data-soul-source]')?.value === '# 上一版\n');
  assert.deepEqual(await calls(page, 'read_workspace_md_backup'), [{ name: 'SOUL.md', timestamp: 1741136820 }]);
  assert.equal(await page.textContent('[data-dirty-count]'), '1 个未保存');
  assert.deepEqual(await calls(page, 'write_workspace_md'), [], 'loading a backup writes nothing');

  await page.click('[data-soul-save]');
  await expectToast(page, '已保存');
  assert.equal((await stubState(page)).soulFiles['SOUL.md'], '# 上一版\n');
  // The content it replaced is the newest backup now.
  await waitInPage(page, () => document.querySelectorAll('[data-soul-backup]').length === 3);
  const state = await stubState(page);
  assert.equal(state.soulHistory[0].content, '# 现在\n');
  assert.equal(await page.$eval('[data-soul-backup]', (e) => e.dataset.soulBackup), String(state.soulHistory[0].timestamp));

  // Another file lists its own backups only.
  await page.click('[data-soul-file="USER.md"]');
  await waitInPage(page, () => document.querySelectorAll('[data-soul-backup]').length === 1);
  assert.equal(await page.getAttribute('[data-soul-backup]', 'data-soul-backup'), '1741136900');
  assert.deepEqual(page.errors, []);
  await page.close();
});
