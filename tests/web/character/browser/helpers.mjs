// Shared pieces of the character page's browser tests.
import path from 'node:path';
import { repoRoot, startBrowser, waitInPage } from '../../support/browser.mjs';

export const PAGE_ROOT = path.join(repoRoot, 'web/character');
export { startBrowser, waitInPage };

// Where the figure's body is on the page while the panel is closed or open at the right
// (the figure's column is the page's left 240 px, the sprite its lowest 360).
export const FIGURE = { x: 120, y: 270 };
// The monitor of the examples: 2880 physical pixels wide at scale factor 2.
export const MONITOR = { position: { x: 0, y: 0 }, size: { width: 2880, height: 1800 }, scaleFactor: 2 };

export async function openCharacter(browser, stub = {}) {
  const page = await browser.open('/', { monitor: MONITOR, ...stub });
  // Start-up is over once the last listener is registered and the window has its height.
  await waitInPage(
    page,
    () =>
      window.__tolvaStub.listenerCount('tolva:mgnt-read-state') === 1 && window.__tolvaStub.callsOf('plugin:window|set_size').length >= 1,
  );
  return page;
}

export const calls = (page, cmd) => page.evaluate((c) => window.__tolvaStub.callsOf(c).map((x) => x.args), cmd);
export const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__tolvaStub.emit(n, p), [name, payload]);
export const stubState = (page) => page.evaluate(() => JSON.parse(JSON.stringify(window.__tolvaStub.state)));
export const clearCalls = (page) => page.evaluate(() => window.__tolvaStub.clearCalls());
export const setWindow = (page, values) => page.evaluate((v) => Object.assign(window.__tolvaStub.state.window, v), values);

export const panelOpen = (page) => page.evaluate(() => document.getElementById('history-panel').classList.contains('visible'));

export async function waitPanel(page, open) {
  await waitInPage(
    page,
    (want) => {
      const panel = document.getElementById('history-panel');
      return want
        ? panel.classList.contains('visible') && document.activeElement?.id === 'panel-input'
        : panel.classList.contains('hidden') && !document.getElementById('app').className;
    },
    open,
  );
}

export async function clickFigureAndOpen(page) {
  await page.mouse.click(FIGURE.x, FIGURE.y);
  await waitPanel(page, true);
}

// A module of the page, as the page itself has it loaded.
export function inPageModule(page, name, fn, arg) {
  return page.evaluate(
    async ([n, source, a]) => {
      const mod = await import(`/modules/${n}`);
      return new Function('mod', 'arg', `return (${source})(mod, arg);`)(mod, a);
    },
    [name, fn.toString(), arg],
  );
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
