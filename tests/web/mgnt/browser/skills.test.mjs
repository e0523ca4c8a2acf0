// The skills page in Chromium: the installed list, the marketplace served on a stand-in maker
// API, installing with the streamed log, uninstalling and the hub token.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PANEL_ROOT, VIEWPORT, calls, emit, expectToast, openPanel, sleep, startBrowser, stubState, waitInPage } from './helpers.mjs';

let browser;
const requests = [];
const SKILLS = Array.from({ length: 45 }, (_, i) => ({
  skillId: `skill-${i}`,
  name: `技能 ${i}`,
  version: '1.0.0',
  author: i % 2 ? 'ann' : undefined,
  installCount: 1234,
}));
before(async () => {
  browser = await startBrowser(PANEL_ROOT, { viewport: VIEWPORT });
  await browser.context.route(/\/api\/v1\/skills/, async (r) => {
    const url = new URL(r.request().url());
    requests.push(Object.fromEntries(url.searchParams));
    if (url.pathname.endsWith('/categories')) {
      await r.fulfill({
        json: {
          categories: [
            { id: 'dev', name: '开发', sort: 1 },
            { id: 'life', name: '生活', sort: 9 },
          ],
        },
      });
      return;
    }
    const q = url.searchParams;
    const hit = SKILLS.filter((s) => !q.get('search') || s.name.includes(q.get('search')));
    const page = Number(q.get('page'));
    const list = hit.slice((page - 1) * 20, page * 20);
    // The query "断网" never gets an answer: the maker's service cannot be reached.
    if (q.get('search') === '断网') {
      await r.abort('connectionrefused');
      return;
    }
    // The query "Weather" answers with one mixed-case id and the bad ids.
    if (q.get('search') === 'Weather') {
      await r.fulfill({
        json: {
          skills: [
            { skillId: 'Weather', name: 'Weather' },
            { skillId: '--registry=http://evil', name: 'evil' },
          ],
          total: 2,
        },
      });
      return;
    }
    await r.fulfill({ json: { skills: list, total: hit.length } });
  });
});
after(async () => {
  await browser?.close();
});

const INSTALLED = [
  {
    name: 'weather',
    description: '查天气',
    emoji: '⛅',
    source: 'openclaw-managed',
    bundled: false,
    eligible: true,
    disabled: false,
    homepage: null,
    baseDir: '/home/user/.openclaw/skills/weather/',
    missing: null,
  },
  {
    name: 'core',
    description: null,
    emoji: null,
    source: 'openclaw-bundled',
    bundled: true,
    eligible: false,
    disabled: true,
    homepage: null,
    baseDir: null,
    missing: null,
  },
];

test('installed skills: gateway state, filter and uninstall by folder name', async () => {
  const page = await openPanel(browser, '/skills', { skills: INSTALLED.map((s) => ({ ...s })) });
  await waitInPage(page, () => document.querySelectorAll('[data-installed-skill]').length === 2);
  assert.equal(await page.textContent('[data-tab="installed"]'), '已装 2');
  assert.deepEqual(await page.$$eval('[data-source-tag]', (e) => e.map((x) => x.textContent)), ['ClawHub', '内置']);
  assert.equal(await page.locator('[data-installed-skill="core"] [data-uninstall]').count(), 0);
  assert.match(await page.textContent('[data-installed-skill="core"]'), /依赖缺失.*已禁用/);
  await page.fill('[data-filter]', ' 天气 ');
  assert.equal(await page.locator('[data-installed-skill]').count(), 1);
  await page.fill('[data-filter]', 'zzz');
  assert.equal(await page.textContent('[data-installed-note]'), '没有匹配的技能');
  await page.click('button[title="清除"]');
  await page.click('[data-installed-skill="weather"] [data-uninstall]');
  assert.equal(await page.textContent('[role="dialog"] p'), '确定卸载技能 "weather" 吗？卸载后该技能在所有 agent 中不再生效。');
  await page.getByRole('button', { name: '卸载', exact: true }).last().click();
  await expectToast(page, '技能已卸载');
  assert.deepEqual(await calls(page, 'uninstall_skill'), [{ slug: 'weather' }]);
  await waitInPage(page, () => document.querySelectorAll('[data-installed-skill]').length === 1);
  await emit(page, 'tolva:ws-disconnected', null);
  await waitInPage(page, () => document.querySelector('[data-installed-note]')?.textContent === '网关未连接，无法读取已安装技能');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('marketplace: categories, pages, one request for quick typing, install with its log', async () => {
  requests.length = 0;
  // The install is held until the test has seen it running: a loaded machine could otherwise
  // finish it before the first look.
  const page = await openPanel(browser, '/skills', { skills: [], hold: ['install_clawhub_skill'] });
  await page.click('[data-tab="marketplace"]');
  await waitInPage(page, () => document.querySelectorAll('[data-market-skill]').length === 20);
  assert.deepEqual(await page.$$eval('[data-categories] button', (e) => e.map((x) => x.textContent)), ['全部', '生活', '开发']);
  assert.equal(await page.textContent('[data-market-range]'), '共 45 个 · 第 1–20第 1 / 3 页');
  await page.click('[data-page="3"]');
  await waitInPage(page, () => document.querySelector('[data-market-range]')?.textContent === '共 45 个 · 第 41–45第 3 / 3 页');
  assert.equal(await page.locator('button[title="下一页"]').isDisabled(), true);
  assert.match(await page.textContent('[data-market-skill="skill-41"]'), /ann · v1\.0\.0.*（无描述）.*1,234/);

  const before = requests.length;
  await page.locator('[data-search]').pressSequentially('技能 1', { delay: 40 });
  await sleep(600);
  const searches = requests.slice(before);
  assert.deepEqual(searches, [{ sort: 'popular', page: '1', limit: '20', search: '技能 1' }]);
  await page.fill('[data-search]', 'nothing');
  await waitInPage(page, () => document.querySelector('[data-market-empty]')?.textContent === '没有匹配的技能');

  // A mixed-case id of an installed folder shows as installed; an id that is an option never runs.
  await page.evaluate(() => {
    window.__tolvaStub.state.skills.push({
      name: 'w',
      description: null,
      emoji: null,
      source: 'x',
      bundled: false,
      eligible: true,
      disabled: false,
      homepage: null,
      baseDir: '/s/weather',
      missing: null,
    });
  });
  await page.click('[data-tab="installed"]');
  await page.click('[data-refresh]');
  await page.click('[data-tab="marketplace"]');
  await page.fill('[data-search]', 'Weather');
  await waitInPage(page, () => document.querySelector('[data-market-skill="Weather"]')?.textContent.includes('已安装'));
  await page.click('[data-market-skill="--registry=http://evil"] [data-install]');
  await expectToast(page, '安装失败：无效的技能 ID: --registry=http://evil');
  assert.deepEqual(await calls(page, 'install_clawhub_skill'), []);

  await page.fill('[data-search]', '技能 4');
  await waitInPage(page, () => document.querySelector('[data-market-skill="skill-4"]'));
  await page.click('[data-market-skill="skill-4"] [data-install]');
  await waitInPage(page, () => document.querySelector('[data-skill-install="skill-4"]')?.dataset.status === 'running');
  assert.equal(await page.textContent('[data-market-skill="skill-4"] button'), '安装中…');
  await page.evaluate(() => window.__tolvaStub.release('install_clawhub_skill'));
  await waitInPage(page, () => document.querySelector('[data-skill-install="skill-4"]')?.dataset.status === 'success');
  await waitInPage(page, () => document.querySelector('[role="status"] span')?.textContent === '技能安装成功');
  assert.deepEqual(await page.$$eval('[data-skill-log] > div', (e) => e.map((x) => x.textContent)), [
    '⚠ 未配置 ClawHub Token，匿名安装可能因频率限制失败',
    '$ npx clawhub@latest install skill-4',
    '✔ OK. Installed skill-4',
    '✓ 安装完成',
  ]);
  await waitInPage(page, () => document.querySelector('[data-market-skill="skill-4"]')?.textContent.includes('已安装'));
  await page.click('[data-skill-install] button');
  assert.equal(await page.locator('[data-skill-install]').count(), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a failed install keeps its log open in the error state; the token is saved, shown only as configured, and cleared', async () => {
  const page = await openPanel(browser, '/skills', { skillInstall: { error: 'clawhub install 失败 (exit 1): rate limited' } });
  await page.click('[data-tab="marketplace"]');
  await waitInPage(page, () => document.querySelector('[data-market-skill="skill-0"]'));
  await page.click('[data-market-skill="skill-0"] [data-install]');
  await waitInPage(page, () => document.querySelector('[data-skill-install]')?.dataset.status === 'error');
  await expectToast(page, '安装失败：clawhub install 失败 (exit 1): rate limited');
  assert.equal(await page.locator('[data-skill-install]').count(), 1);

  await page.click('[data-token-toggle]');
  await page.click('[data-token-panel] button >> nth=0');
  assert.deepEqual(await calls(page, 'open_url'), [{ url: 'https://clawhub.ai' }]);
  assert.equal(await page.getAttribute('[data-token-input]', 'type'), 'password');
  await page.fill('[data-token-input]', '  clh_secret  ');
  await page.click('[data-token-save]');
  await expectToast(page, 'Token 已保存');
  assert.deepEqual(await calls(page, 'set_clawhub_token'), [{ token: '  clh_secret  ' }]);
  assert.equal(await page.textContent('[data-token-toggle]'), 'Token 已配置');
  assert.equal((await page.content()).includes('clh_secret'), false);
  await page.click('[data-token-toggle]');
  assert.equal(await page.getAttribute('[data-token-input]', 'placeholder'), '已配置（粘贴新值覆盖，留空清除）');
  await page.click('[data-token-save]');
  await expectToast(page, 'Token 已清除');
  assert.equal((await stubState(page)).clawhubToken, null);
  assert.equal(await page.textContent('[data-token-toggle]'), '配置 Token');
  await page.close();
});

test("a marketplace that cannot be reached says so in the panel's words", async () => {
  const page = await openPanel(browser, '/skills', { skills: [] });
  await page.click('[data-tab="marketplace"]');
  await waitInPage(page, () => document.querySelectorAll('[data-market-skill]').length === 20);
  await page.fill('[data-search]', '断网');
  await waitInPage(page, () => document.querySelector('[data-market-error]'));
  const said = await page.textContent('[data-market-error]');
  assert.match(said, /^无法连接到 [^：]+：\S/, said);
  assert.doesNotMatch(said, /Failed to fetch|Load failed|NetworkError/i);
  await page.close();
});
