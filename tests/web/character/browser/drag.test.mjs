// Dragging, the clean-up after a drag, and the fling that follows it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  FIGURE,
  PAGE_ROOT,
  calls,
  clearCalls,
  clickFigureAndOpen,
  openCharacter,
  panelOpen,
  sleep,
  startBrowser,
  waitInPage,
  waitPanel,
} from './helpers.mjs';

let browser;
before(async () => {
  browser = await startBrowser(PAGE_ROOT);
});
after(async () => {
  await browser?.close();
});

const dragging = (page) => page.evaluate(() => window.__tolvaDragging === true);

test('a drag starts at 5 pixels in any direction, not at 4', async () => {
  const page = await openCharacter(browser, { dragMode: 'immediate' });
  const table = [
    [4, 0, 0],
    [0, -4, 0],
    [-4, 4, 0],
    [5, 0, 1],
    [0, 5, 1],
    [-5, 0, 1],
    [3, -5, 1],
  ];
  for (const [dx, dy, drags] of table) {
    await clearCalls(page);
    await page.mouse.move(FIGURE.x, FIGURE.y);
    await page.mouse.down();
    await page.mouse.move(FIGURE.x + dx, FIGURE.y + dy);
    await page.mouse.move(FIGURE.x + dx / 2, FIGURE.y + dy / 2);
    await sleep(50);
    assert.equal((await calls(page, 'start_drag')).length, drags, `moved ${dx},${dy}`);
    await page.mouse.up();
    await sleep(20);
    assert.equal(await dragging(page), false);
  }
  await page.close();
});

test('a drag closes an open panel at once; a press on the panel never drags', async () => {
  const page = await openCharacter(browser, { dragMode: 'immediate' });
  await clickFigureAndOpen(page);
  for (const [x, y] of [
    [400, 200],
    [400, 392],
    [572, 392],
  ]) {
    // the list, the input, the send button
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 60, y - 60, { steps: 4 });
    await page.mouse.up();
  }
  assert.deepEqual(await calls(page, 'start_drag'), []);
  assert.equal(await panelOpen(page), true);

  await page.mouse.move(FIGURE.x, FIGURE.y);
  await page.mouse.down();
  await page.mouse.move(FIGURE.x + 10, FIGURE.y, { steps: 2 });
  // No 320 ms slide-out: hidden straight away, the window back to the figure's width.
  assert.equal(await page.evaluate(() => document.getElementById('history-panel').className), 'hidden');
  await page.mouse.up();
  await waitPanel(page, false);
  assert.deepEqual((await calls(page, 'plugin:window|set_size')).at(-1).value, { Physical: { width: 480, height: 840 } });
  assert.equal((await calls(page, 'start_drag')).length, 1);
  await page.close();
});

test('a click right after a drag does not toggle the panel', async () => {
  const page = await openCharacter(browser, { dragMode: 'immediate' });
  await page.mouse.move(FIGURE.x, FIGURE.y);
  await page.mouse.down();
  await page.mouse.move(FIGURE.x + 8, FIGURE.y, { steps: 2 });
  await page.mouse.up();
  await page.mouse.click(FIGURE.x + 8, FIGURE.y);
  await sleep(400);
  assert.equal(await panelOpen(page), false);
  await sleep(300);
  await clickFigureAndOpen(page); // past the grace time, clicks work again
  await page.close();
});

// The view counts the second of two quick drags as a double click: each ends in a release
// where it began on the page, since the window moved along with the pointer.
test('two drags in quick succession are no double click', async () => {
  const page = await openCharacter(browser, { dragMode: 'immediate' });
  const state = () => page.evaluate(() => document.getElementById('character').className);
  for (const clickCount of [1, 2]) {
    await page.mouse.move(FIGURE.x, FIGURE.y);
    await page.mouse.down({ clickCount });
    await page.mouse.move(FIGURE.x + 8, FIGURE.y, { steps: 2 });
    await page.mouse.move(FIGURE.x, FIGURE.y);
    await page.mouse.up({ clickCount });
  }
  assert.equal((await calls(page, 'start_drag')).length, 2);
  assert.equal(await state(), 'state-idle');
  // Past the drag's grace time a double click changes the state again.
  await sleep(600);
  await page.mouse.dblclick(FIGURE.x, FIGURE.y);
  assert.equal(await state(), 'state-walk');
  await page.close();
});

test('a walking figure held in a drag walks on only once it is let go', async () => {
  const page = await openCharacter(browser, { window: { x: 1000, y: 500, width: 480, height: 840 } });
  await page.mouse.dblclick(FIGURE.x, FIGURE.y);
  assert.equal(await page.evaluate(() => document.getElementById('character').className), 'state-walk');
  await sleep(600); // past the double click's own drag grace
  // The page's timers run on the test's clock from here, so the held drag lasts seconds.
  await page.clock.install();
  await page.mouse.move(FIGURE.x, FIGURE.y);
  await page.mouse.down();
  await page.mouse.move(FIGURE.x + 10, FIGURE.y, { steps: 2 });
  await waitInPage(page, () => window.__tolvaStub.callsOf('start_drag').length === 1);
  const steps = () => page.evaluate(() => window.__tolvaStub.callsOf('plugin:window|set_position').length);
  const before = await steps();
  await page.clock.runFor(3000);
  assert.equal(await steps(), before, 'no step while the drag holds the window');
  await page.evaluate(() => window.__tolvaStub.finishDrag());
  await page.mouse.up();
  await page.clock.runFor(1000);
  assert.ok((await steps()) > before + 10, 'walking again after the release');
  await page.close();
});

test('a failed or unanswered drag never leaves the page dragging', async (t) => {
  const cases = [
    [
      'start_drag fails',
      () => {
        throw 'window not found';
      },
    ],
    ['the drag end never comes', () => null],
  ];
  for (const [name, handler] of cases) {
    await t.test(name, async () => {
      const page = await openCharacter(browser);
      await page.evaluate((source) => {
        window.__tolvaStub.handle('start_drag', new Function(`return (${source})();`));
      }, handler.toString());
      await page.mouse.move(FIGURE.x, FIGURE.y);
      await page.mouse.down();
      await page.mouse.move(FIGURE.x + 20, FIGURE.y, { steps: 2 });
      // The release is swallowed by the system drag; the page never sees it.
      await waitInPage(page, () => window.__tolvaDragging === false && typeof window.__tolvaLastDragEnd === 'number');
      await sleep(600);
      await page.mouse.up();
      await clickFigureAndOpen(page);
      await page.close();
    });
  }
});

test('a release while still only keeps the window inside the screen', async () => {
  const page = await openCharacter(browser, { window: { x: 2600, y: -50, width: 480, height: 840 } });
  await page.mouse.move(FIGURE.x, FIGURE.y);
  await page.mouse.down();
  await sleep(100);
  await page.mouse.up();
  await waitInPage(page, () => window.__tolvaStub.callsOf('plugin:window|set_position').length > 0);
  await sleep(200);
  const moves = await calls(page, 'plugin:window|set_position');
  assert.deepEqual(
    moves.map((m) => m.value.Physical),
    [{ x: 2400, y: 60 }],
  );
  await page.close();
});

test('a fling to the right bounces off the edge, squishes the figure and slows down', async () => {
  const page = await openCharacter(browser, { window: { x: 1500, y: 400, width: 480, height: 840 } });
  await page.evaluate(() => {
    window.__bounces = [];
    window.addEventListener('tolva:bounce', (e) => window.__bounces.push(e.detail));
    window.__squished = false;
    new MutationObserver(() => {
      if (document.getElementById('character').classList.contains('squish-h')) window.__squished = true;
    }).observe(document.getElementById('character'), { attributes: true });
  });
  await page.mouse.move(FIGURE.x, FIGURE.y);
  await page.mouse.down();
  await page.mouse.move(FIGURE.x + 10, FIGURE.y, { steps: 2 });
  await waitInPage(page, () => window.__tolvaStub.callsOf('start_drag').length === 1);
  // The system drag: the window follows the pointer at 2 px/ms, then the button is let go. Where
  // it is follows the time gone, not the count of ticks: a timer late on a busy machine must not
  // make the fling slower.
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const from = window.__tolvaStub.state.window.x;
        const started = performance.now();
        const timer = setInterval(() => {
          window.__tolvaStub.state.window.x = from + Math.round(2 * (performance.now() - started));
        }, 16);
        setTimeout(() => {
          clearInterval(timer);
          window.__tolvaStub.finishDrag();
          resolve();
        }, 200);
      }),
  );
  await waitInPage(page, () => window.__bounces.length > 0, undefined, 4000);
  await sleep(300);
  const xs = (await calls(page, 'plugin:window|set_position')).map((m) => m.value.Physical.x);
  const peak = Math.max(...xs);
  assert.ok(peak <= 2400, `never past the right bound (${peak})`);
  assert.ok(xs.indexOf(peak) < xs.length - 1 && xs.at(-1) < peak, 'comes back from the edge');
  const [hit] = await page.evaluate(() => window.__bounces);
  assert.equal(hit.dir, 'h');
  assert.ok(hit.speed > 1 && hit.speed < 4, `bounce speed ${hit.speed}`);
  assert.equal(await page.evaluate(() => window.__squished), true);
  await page.mouse.up();
  await page.close();
});
