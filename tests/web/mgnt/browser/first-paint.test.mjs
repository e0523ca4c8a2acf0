// The panel's first paint: its frame (sidebar, header, the chat's empty state) shows while
// no command has answered yet, in the colour scheme the shell hands the page, and each view's
// code arrives only when the view opens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { PANEL_ROOT, VIEWPORT, startBrowser, waitInPage } from './helpers.mjs';
import { CONTRACT_MANIFEST, CONTRACT_SCRIPT, repoRoot } from '../../support/browser.mjs';

const STUB_SCRIPT = path.join(repoRoot, 'tests/web/support/page-api-stub.js');

let browser;
before(async () => {
  browser = await startBrowser(PANEL_ROOT, { viewport: VIEWPORT });
  await browser.context.route('**/api/v1/**', (r) => r.fulfill({ json: { banners: [], version: '', providers: [] } }));
});
after(async () => {
  await browser?.close();
});

// The stubbed page API with every command held: nothing the native side would answer has
// answered. `look` is what the shell sets before the page's scripts run.
async function openHeld(look) {
  const page = await browser.context.newPage();
  const scripts = [];
  page.on('request', (r) => {
    if (r.url().endsWith('.js')) scripts.push(new URL(r.url()).pathname);
  });
  await page.addInitScript(
    (config) => {
      window.__TOLVA_STUB_CONFIG__ = config;
    },
    { label: 'mgnt' },
  );
  await page.addInitScript({ path: CONTRACT_SCRIPT });
  await page.addInitScript((manifest) => {
    window.__TOLVA_CONTRACT_MANIFEST__ = manifest;
  }, CONTRACT_MANIFEST);
  await page.addInitScript({ path: STUB_SCRIPT });
  await page.addInitScript((l) => {
    if (l) Object.defineProperty(window, '__tolvaLook', { value: Object.freeze(l) });
    const held = [];
    window.__held = held;
    window.tolva.invoke = (cmd) =>
      new Promise(() => {
        held.push(cmd);
      });
  }, look ?? null);
  await page.goto(`${browser.server.url}/#/`);
  page.scripts = scripts;
  return page;
}

// The panel's code held back until `release`: the window shows only what its document carries.
async function holdCode() {
  let release;
  const code = new Promise((resolve) => {
    release = resolve;
  });
  const hold = async (r) => {
    await code;
    await r.continue();
  };
  await browser.context.route('**/assets/start-*.js', hold);
  return { release, unhold: () => browser.context.unroute('**/assets/start-*.js', hold) };
}

test('the frame and the chat view paint before any command answers', async () => {
  const page = await openHeld();
  await waitInPage(page, () => document.querySelector('[data-sidebar]') && document.querySelector('main header'), undefined, 10000);
  const seen = await page.evaluate(() => ({
    items: [...document.querySelectorAll('[data-nav-item]')].map((e) => e.dataset.navItem),
    header: document.querySelector('main header')?.textContent ?? '',
    held: window.__held.length,
    dark: document.documentElement.classList.contains('dark'),
  }));
  assert.deepEqual(seen.items, ['brand', '对话', '运行状态', '灵魂管理', '技能管理', '亮色模式', '托托', '更多设置']);
  assert.match(seen.header, /与托托对话/);
  assert.ok(seen.held > 0, 'the page asked the native side and got no answer');
  assert.equal(seen.dark, true);
  // Only the frame's and the chat's code came: the persona editor and the other views wait
  // for their views.
  assert.ok(
    page.scripts.some((s) => /\/ChatView-[^/]+\.js$/.test(s)),
    page.scripts.join(' '),
  );
  assert.ok(!page.scripts.some((s) => /\/(SoulPage|SkillsPage|StatusPage|SettingsPage)-[^/]+\.js$/.test(s)), page.scripts.join(' '));
  await page.evaluate(() => {
    window.location.hash = '#/soul';
  });
  await waitInPage(page, () => document.querySelector('main header')?.textContent?.includes('灵魂管理'), undefined, 10000);
  assert.ok(
    page.scripts.some((s) => /\/SoulPage-[^/]+\.js$/.test(s)),
    page.scripts.join(' '),
  );
  await page.close();
});

test('the page starts in the scheme the shell hands it', async () => {
  for (const [scheme, dark, toggle] of [
    ['light', false, '暗色模式'],
    ['dark', true, '亮色模式'],
  ]) {
    const page = await openHeld({ colorScheme: scheme });
    await waitInPage(
      page,
      () => document.querySelector('[data-sidebar]') && !document.querySelector('[data-prerendered]'),
      undefined,
      10000,
    );
    const seen = await page.evaluate(() => ({
      dark: document.documentElement.classList.contains('dark'),
      background: getComputedStyle(document.body).backgroundColor,
      sidebar: document.querySelector('[data-sidebar]').textContent,
    }));
    assert.equal(seen.dark, dark, scheme);
    assert.equal(seen.background, scheme === 'light' ? 'rgb(238, 236, 243)' : 'rgb(14, 14, 18)');
    assert.ok(seen.sidebar.includes(toggle), `${scheme}: ${seen.sidebar}`);
    await page.close();
  }
});

// The document itself carries the frame, so the window draws it before any of the panel's
// code is parsed: in the scheme the shell hands the page and at the sidebar width the user
// left, with no command asked. The code then takes its place: one frame, and a live one.
test('the document draws the frame before the code comes, and the code takes it over', async () => {
  // Each page leaves the width the next one starts at.
  for (const [scheme, toggle, width, leave] of [
    ['light', '暗色模式', 290, '250'],
    ['dark', '亮色模式', 250, null],
  ]) {
    const { release, unhold } = await holdCode();
    const page = await openHeld({ colorScheme: scheme });
    await waitInPage(page, () => document.readyState === 'complete', undefined, 10000);
    const before = await page.evaluate(() => {
      const shown = [...document.querySelectorAll('[data-sidebar]')].filter((e) => e.getClientRects().length > 0);
      return {
        shown: shown.length,
        items: shown[0] ? [...shown[0].querySelectorAll('[data-nav-item]')].map((e) => e.dataset.navItem) : [],
        tile: shown[0] ? getComputedStyle(shown[0].querySelector('[data-nav-item="brand"] span')).backgroundColor : null,
        width: shown[0]?.getBoundingClientRect().width,
        background: getComputedStyle(document.body).backgroundColor,
        held: window.__held.length,
      };
    });
    assert.equal(before.shown, 1, scheme);
    assert.deepEqual(before.items, ['brand', '对话', '运行状态', '灵魂管理', '技能管理', toggle, '托托', '更多设置'], scheme);
    assert.equal(before.tile, 'rgb(4, 4, 4)');
    assert.equal(before.width, width, scheme);
    assert.equal(before.background, scheme === 'light' ? 'rgb(238, 236, 243)' : 'rgb(14, 14, 18)');
    assert.equal(before.held, 0, 'no code had run');
    release();
    await waitInPage(page, () => !document.querySelector('[data-prerendered]') && window.__held.length > 0, undefined, 10000);
    assert.equal(await page.evaluate(() => document.querySelectorAll('[data-sidebar]').length), 1);
    await page.click('[data-nav-item="运行状态"]');
    await waitInPage(page, () => window.location.hash === '#/status', undefined, 10000);
    await page.evaluate(
      (w) => (w === null ? localStorage.removeItem('tolva:sidebar-w') : localStorage.setItem('tolva:sidebar-w', w)),
      leave,
    );
    await unhold();
    await page.close();
  }
});

// What the drawn frame cannot know it does not show, and what is pressed on it is not lost:
// its places to go move by themselves, its buttons act once the live frame is in, a press
// that ends on the live frame acts then, and what cannot act yet says so.
test('presses on the drawn frame act once the code is in; it shows no state it cannot know', async () => {
  const { release, unhold } = await holdCode();
  const page = await openHeld({ colorScheme: 'dark' });
  await waitInPage(page, () => document.readyState === 'complete', undefined, 10000);
  const drawn = '[data-prerendered="dark"]';
  const seen = await page.evaluate((sel) => {
    const frame = document.querySelector(sel);
    const toggle = frame.querySelector('[data-nav-item="托托"]');
    return {
      text: frame.textContent,
      chip: frame.querySelector('[data-character-chip]').dataset.characterChip,
      cursor: getComputedStyle(toggle).cursor,
      disabled: toggle.getAttribute('aria-disabled'),
      links: [...frame.querySelectorAll('a[data-nav-item]')].map((a) => `${a.dataset.navItem} ${a.getAttribute('href')}`),
    };
  }, drawn);
  assert.doesNotMatch(seen.text, /显示中|已隐藏/);
  assert.equal(seen.chip, 'unknown');
  assert.equal(seen.cursor, 'wait');
  assert.equal(seen.disabled, 'true');
  assert.deepEqual(seen.links, [
    'brand #/status',
    '对话 #/',
    '运行状态 #/status',
    '灵魂管理 #/soul',
    '技能管理 #/skills',
    '更多设置 #/settings',
  ]);

  await page.click(`${drawn} [data-nav-item="运行状态"]`);
  assert.equal(await page.evaluate(() => window.location.hash), '#/status');
  await page.click(`${drawn} [data-nav-item="亮色模式"]`);
  await page.click(`${drawn} [data-nav-item="托托"]`, { force: true });
  // A press begun on the drawn frame and let go on the live one.
  const box = await page.locator(`${drawn} [data-nav-item="技能管理"]`).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  assert.equal(await page.evaluate(() => window.__held.length), 0, 'no code had run');
  release();
  await waitInPage(page, () => !document.querySelector('[data-prerendered]') && document.querySelector('[data-sidebar]'), undefined, 10000);
  // The colour toggle pressed on the drawn frame has switched the scheme.
  await waitInPage(page, () => !document.documentElement.classList.contains('dark'), undefined, 10000);
  assert.equal(await page.evaluate(() => window.location.hash), '#/status');
  await page.mouse.up();
  await waitInPage(page, () => window.location.hash === '#/skills', undefined, 10000);
  // Nothing answered: the character's state is still unknown, the chip still neutral, and the
  // press on its toggle did nothing.
  assert.equal(await page.evaluate(() => document.querySelector('[data-character-chip]').dataset.characterChip), 'unknown');
  assert.ok(!(await page.evaluate(() => window.__held.includes('set_character_visible'))));
  await unhold();
  await page.close();
});

// A quick press that begins on the drawn frame and is let go in the moment the live frame has
// taken its place but its code has not yet run: the browser drops the click (the element the
// press began on is gone), and the press acts all the same.
test('a press let go as the live frame replaces the drawn one acts', async () => {
  const { release, unhold } = await holdCode();
  const page = await openHeld({ colorScheme: 'dark' });
  await waitInPage(page, () => document.readyState === 'complete', undefined, 10000);
  const drawn = '[data-prerendered="dark"]';
  const box = await page.locator(`${drawn} [data-nav-item="技能管理"]`).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  // The release, at the live item, as soon as the drawn frame is gone: before anything the
  // code runs after its first commit.
  await page.evaluate(() => {
    const seen = new MutationObserver(() => {
      if (document.querySelector('[data-prerendered]')) return;
      const live = document.querySelector('[data-nav-item="技能管理"]');
      if (!live) return;
      seen.disconnect();
      live.dispatchEvent(new PointerEvent('pointerup', { bubbles: true, button: 0 }));
    });
    seen.observe(document.body, { childList: true, subtree: true });
  });
  release();
  await waitInPage(page, () => window.location.hash === '#/skills', undefined, 10000);
  await page.mouse.up();
  await unhold();
  await page.close();
});
