// Shared pieces of the panel's browser tests: the built panel (run-mgnt.sh builds it and
// names the folder in TOLVA_MGNT_DIST), served like the page store serves it.
import { repoRoot, startBrowser, waitInPage } from '../../support/browser.mjs';
import path from 'node:path';

export const PANEL_ROOT = process.env.TOLVA_MGNT_DIST ?? path.join(repoRoot, 'web/mgnt/dist');
export { startBrowser, waitInPage };

export const VIEWPORT = { width: 1280, height: 820 };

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
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const signal = (page) => page.evaluate(() => {
  const b = document.querySelector('button[data-level]');
  return b && { level: Number(b.dataset.level), colour: b.dataset.colour, label: b.getAttribute('aria-label'), pulsing: b.dataset.pulsing === 'true' };
});
