// Shared pieces of the panel's browser tests: the built panel (run-mgnt.sh builds it and
// names the folder in TOLVA_MGNT_DIST), served like the page store serves it.
import assert from 'node:assert/strict';
import { repoRoot, startBrowser, waitInPage } from '../../support/browser.mjs';
import path from 'node:path';

export const PANEL_ROOT = process.env.TOLVA_MGNT_DIST ?? path.join(repoRoot, 'web/mgnt/dist');
export { startBrowser, waitInPage };

export const VIEWPORT = { width: 1280, height: 820 };

// A task the status page shows as running.
export const RUNNING_TASK = {
  id: 't1',
  name: '每日摘要',
  schedule: '0 9 * * *',
  scheduleKind: 'cron',
  cronExpr: '0 9 * * *',
  atIso: '',
  message: 'm',
  deliveryChannel: 'tolva',
  deliveryAccountId: '',
  deliveryTo: '',
  enabled: true,
  status: 'running',
  lastRun: '未运行',
  createdAt: 0,
};

// Opens the panel at a route; start-up is over once every subscription is in place.
export async function openPanel(browser, route = '/', stub = {}) {
  const page = await browser.open(`/#${route}`, { label: 'mgnt', ...stub });
  await waitInPage(page, () => window.__tolvaStub.listenerCount('tolva:approval-requested') === 1);
  return page;
}

export const calls = (page, cmd) => page.evaluate((c) => window.__tolvaStub.callsOf(c).map((x) => x.args), cmd);
export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__tolvaStub.emit(n, p), [name, payload]);
export const clearCalls = (page) => page.evaluate(() => window.__tolvaStub.clearCalls());
export const stubState = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__tolvaStub.state)));
export const route = (page) => page.evaluate(() => window.location.hash);
export const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
export const waitText = (page, sel, want) =>
  waitInPage(page, ([s, w]) => (document.querySelector(s)?.textContent ?? '').includes(w), [sel, want]);
// A toast that says `want` shows. Several may be on screen at once (one of a step before
// still fading), so each toast counts once: a second toast with the same words must be a new
// one.
export async function expectToast(page, want) {
  const found = await waitInPage(
    page,
    (w) => {
      const hit = [...document.querySelectorAll('[role="status"] span')].find((s) => s.textContent === w && !s.dataset.toastSeen);
      if (hit) hit.dataset.toastSeen = '1';
      return !!hit;
    },
    want,
  ).catch(() => false);
  if (found) return;
  const shown = await page.$$eval('[role="status"] span', (spans) => spans.map((s) => s.textContent));
  assert.fail(`no new toast says ${JSON.stringify(want)}; the toasts say ${JSON.stringify(shown)}`);
}
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const signal = (page) =>
  page.evaluate(() => {
    const b = document.querySelector('button[data-level]');
    return (
      b && {
        level: Number(b.dataset.level),
        colour: b.dataset.colour,
        label: b.getAttribute('aria-label'),
        pulsing: b.dataset.pulsing === 'true',
      }
    );
  });

// The maker's API as every page of a suite meets it, answered before any page loads: a banner
// with a link the panel must not follow, and the model catalogue set by withMakerApi.
let catalogReply = null;
export async function startPanelWithMakerApi() {
  const browser = await startBrowser(PANEL_ROOT, { viewport: VIEWPORT });
  await browser.context.route('**/api/v1/banners/active*', (r) =>
    r.fulfill({ json: { banners: [{ title: '新功能', linkUrl: 'javascript:alert(1)' }] } }),
  );
  await browser.context.route('**/api/v1/models/catalog', (r) => (catalogReply ? r.fulfill({ json: catalogReply }) : r.abort()));
  return browser;
}
// null: the catalogue cannot be reached.
export async function withMakerApi(_page, catalog = null) {
  catalogReply = catalog;
}
