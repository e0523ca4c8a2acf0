// The panel's share of the start-up benchmark: its bundle's size as built and as the page
// store keeps it (one Brotli stream per file, best quality), and the time the chat view
// takes in Chromium to show a 200-message conversation, from the history's answer to the
// first window of items, and until all 200 are drawn after scrolling up.

import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import zlib from 'node:zlib';
import { startBrowser, waitInPage } from '../../tests/web/support/browser.mjs';

const brotli = (bytes, text) => zlib.brotliCompressSync(bytes, {
  params: {
    [zlib.constants.BROTLI_PARAM_QUALITY]: 11,
    [zlib.constants.BROTLI_PARAM_LGWIN]: 22,
    [zlib.constants.BROTLI_PARAM_MODE]: text ? zlib.constants.BROTLI_MODE_TEXT : zlib.constants.BROTLI_MODE_GENERIC,
  },
}).length;

export function bundleSizes(dist) {
  const assets = join(dist, 'assets');
  return readdirSync(assets).filter((f) => /\.(js|css)$/.test(f)).map((f) => {
    const bytes = readFileSync(join(assets, f));
    return { file: `assets/${f}`, raw: statSync(join(assets, f)).size, stored: brotli(bytes, true) };
  });
}

function conversation(n) {
  const now = Date.now();
  return Array.from({ length: n }, (_, i) => ({
    role: i % 2 ? 'assistant' : 'user',
    content: i % 2
      ? [{ type: 'text', text: `第 ${i} 条回复：**要点**\n\n- 一\n- 二\n\n\`\`\`js\nconst n = ${i};\n\`\`\`` }]
      : `第 ${i} 个问题`,
    timestamp: now - (n - i) * 30000,
    ...(i % 2 ? { usage: { input: 1200 + i, output: 300 } } : {}),
  }));
}

export async function chatRender(dist, n = 200, runs = 3) {
  const browser = await startBrowser(dist, { viewport: { width: 1280, height: 820 } });
  const results = [];
  try {
    for (let r = 0; r < runs; r += 1) {
      const page = await browser.open('/#/', { label: 'mgnt', archive: { messages: conversation(n) } });
      await page.evaluate(() => {
        const stub = window.__tolvaStub;
        stub.handle('load_archived_history', () => { window.__historyAt = performance.now(); return JSON.parse(JSON.stringify(stub.state.archive)); });
      }).catch(() => {});
      // The view asks for the history on mount; the answer above may miss that first ask, so
      // the measured load is a second one, made the way the view makes it.
      await waitInPage(page, () => document.querySelectorAll('[data-item-kind]').length === 20, undefined, 20000);
      const first = await page.evaluate(async () => {
        const store = window.__chatStore.getState();
        store.clearMessages();
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const t0 = performance.now();
        await store.loadHistory();
        await new Promise((resolve) => {
          const tick = () => (document.querySelectorAll('[data-item-kind]').length >= 20 ? resolve() : requestAnimationFrame(tick));
          tick();
        });
        await new Promise((resolve) => requestAnimationFrame(resolve));
        return { total: performance.now() - t0, fromAnswer: performance.now() - window.__historyAt };
      });
      const all = await page.evaluate(async (count) => {
        const list = document.querySelector('[data-chat-list]');
        const t0 = performance.now();
        while (document.querySelectorAll('[data-item-kind]').length < count) {
          list.scrollTop = 0;
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
        return performance.now() - t0;
      }, n);
      results.push({ firstWindowMs: first.fromAnswer, loadAndFirstWindowMs: first.total, allItemsMs: all });
      await page.close();
    }
  } finally {
    await browser.close();
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return {
    firstWindowMs: median(results.map((x) => x.firstWindowMs)),
    loadAndFirstWindowMs: median(results.map((x) => x.loadAndFirstWindowMs)),
    allItemsMs: median(results.map((x) => x.allItemsMs)),
  };
}
