// Clicks on the figure, the chat panel's geometry, its hide timer and its input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  FIGURE,
  PAGE_ROOT,
  calls,
  clearCalls,
  clickFigureAndOpen,
  emit,
  inPageModule,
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

const frames = (page, cmd) => calls(page, cmd);

test('the panel opens towards the middle of the screen and closes back', async (t) => {
  await t.test('window at x 100: panel at the right, 1200 x 840', async () => {
    const page = await openCharacter(browser, { window: { x: 100, y: 100, width: 480, height: 840 } });
    await clearCalls(page);
    await page.mouse.click(FIGURE.x, FIGURE.y);
    await sleep(150);
    assert.equal(await panelOpen(page), false, 'a click waits for a possible double click');
    await waitPanel(page, true);
    assert.deepEqual(
      (await frames(page, 'plugin:window|set_size')).map((c) => c.value.Physical),
      [{ width: 1200, height: 840 }],
    );
    assert.deepEqual(await frames(page, 'set_window_frame'), []);
    assert.equal(await page.evaluate(() => document.getElementById('app').className), 'panel-right');
    const column = await page.evaluate(() => document.getElementById('tolva-side').getBoundingClientRect().x);
    assert.equal(column, 0, 'the figure stays where it was');
    assert.equal(await page.evaluate(() => window.sessionStorage.getItem('tolva_panel_side')), 'right');
    await clearCalls(page);
    await page.keyboard.press('Escape');
    await waitPanel(page, false);
    assert.deepEqual(
      (await frames(page, 'plugin:window|set_size')).map((c) => c.value.Physical),
      [{ width: 480, height: 840 }],
    );
    assert.equal(await page.evaluate(() => window.sessionStorage.getItem('tolva_panel_side')), null);
    await page.close();
  });
  await t.test('window at x 1200: panel at the left, window moved to x 480', async () => {
    const page = await openCharacter(browser, { window: { x: 1200, y: 100, width: 480, height: 840 } });
    await clearCalls(page);
    await page.mouse.click(FIGURE.x, FIGURE.y);
    await waitInPage(page, () => window.__tolvaStub.callsOf('set_window_frame').length === 1);
    assert.deepEqual(await frames(page, 'set_window_frame'), [{ x: 480, y: 100, width: 1200, height: 840 }]);
    await waitPanel(page, true);
    const column = await page.evaluate(() => document.getElementById('tolva-side').getBoundingClientRect().x);
    assert.equal(column, 360);
    await clearCalls(page);
    await page.click('#panel-close');
    await waitPanel(page, false);
    assert.deepEqual(await frames(page, 'set_window_frame'), [{ x: 1200, y: 100, width: 480, height: 840 }]);
    await page.close();
  });
  await t.test('closing without a monitor uses the page pixel ratio', async () => {
    const page = await openCharacter(browser);
    await clickFigureAndOpen(page);
    await page.evaluate(() => {
      window.__tolvaStub.state.monitor = null;
    });
    await clearCalls(page);
    await page.mouse.click(FIGURE.x, FIGURE.y);
    await waitPanel(page, false);
    assert.deepEqual(
      (await frames(page, 'plugin:window|set_size')).map((c) => c.value.Physical),
      [{ width: 240, height: 420 }],
    );
    await page.close();
  });
});

test('clicks on the figure', async (t) => {
  await t.test('a click while the figure talks does nothing', async () => {
    const page = await openCharacter(browser);
    await inPageModule(page, 'character.js', (m) => m.setState('talk'));
    await page.mouse.click(FIGURE.x, FIGURE.y);
    await sleep(400);
    assert.equal(await panelOpen(page), false);
    await page.close();
  });
  await t.test('double clicks cycle through every state and back to idle, walking first', async () => {
    const page = await openCharacter(browser, { window: { x: 2380, y: 500, width: 480, height: 840 } });
    await clickFigureAndOpen(page);
    // Near the right edge the panel opened at the left, so the figure is at the page's right.
    await page.mouse.dblclick(FIGURE.x + 360, FIGURE.y);
    const state = () => page.evaluate(() => document.getElementById('character').className);
    assert.equal(await state(), 'state-walk');
    await waitPanel(page, false);
    // The window walks 2 × 2 px a tick to the right bound, turns and walks back, mirrored.
    await waitInPage(
      page,
      () =>
        window.__tolvaStub.state.window.x <= 2380 &&
        window.__tolvaStub.callsOf('plugin:window|set_position').some((c) => c.args.value.Physical.x === 2400),
    );
    const xs = (await calls(page, 'plugin:window|set_position')).map((c) => c.value.Physical.x);
    const turn = xs.indexOf(2400);
    assert.ok(Math.max(...xs) === 2400);
    assert.deepEqual(xs.slice(turn, turn + 4), [2400, 2396, 2392, 2388]);
    assert.equal(await page.evaluate(() => document.getElementById('tolva-svg').style.transform), 'scale(-3, 3)');
    const seen = [];
    for (let i = 0; i < 7; i += 1) {
      await page.mouse.dblclick(FIGURE.x, FIGURE.y);
      seen.push(await state());
    }
    assert.deepEqual(seen, ['state-listen', 'state-think', 'state-talk', 'state-happy', 'state-sad', 'state-sleep', 'state-idle']);
    // Unmirrored: the idle figure's own frames, or none yet.
    assert.match(await page.evaluate(() => document.getElementById('tolva-svg').style.transform), /^(matrix\(3, 0, 0, 3, .*\))?$/);
    await sleep(400);
    assert.equal(await panelOpen(page), false, 'the clicks of a double click open nothing');
    await page.close();
  });
  await t.test('a click on the walking figure opens the panel and the figure stands', async () => {
    const page = await openCharacter(browser, { window: { x: 1000, y: 500, width: 480, height: 840 } });
    await page.mouse.dblclick(FIGURE.x, FIGURE.y);
    const steps = () => page.evaluate(() => window.__tolvaStub.callsOf('plugin:window|set_position').length);
    await waitInPage(page, () => window.__tolvaStub.callsOf('plugin:window|set_position').length > 3);
    await sleep(600); // past the double click's own drag grace
    await clickFigureAndOpen(page);
    const atOpen = await steps();
    const where = await page.evaluate(() => ({ ...window.__tolvaStub.state.window }));
    // Well past the moment a press on a walking figure would let it walk on.
    await sleep(1500);
    assert.equal(await page.evaluate(() => document.getElementById('character').className), 'state-idle');
    assert.equal(await steps(), atOpen, 'no step with the panel open');
    assert.deepEqual(await page.evaluate(() => ({ ...window.__tolvaStub.state.window })), where);
    await page.close();
  });
});

test('the hide timer closes an idle panel after a minute, with its exemptions', async (t) => {
  // Opens the panel, then moves the page onto a fake clock and lets the input lose the focus.
  async function openIdle() {
    const page = await openCharacter(browser);
    await clickFigureAndOpen(page);
    await page.clock.install();
    await page.evaluate(() => document.getElementById('panel-input').blur());
    return page;
  }
  async function runFor(page, ms) {
    for (let i = 0; i < ms; i += 5000) {
      await page.clock.runFor(5000);
      await sleep(5);
    }
  }
  await t.test('idle: closes', async () => {
    const page = await openIdle();
    await runFor(page, 55000);
    assert.equal(await panelOpen(page), true);
    await runFor(page, 6000);
    await runFor(page, 1000);
    assert.equal(await page.evaluate(() => document.getElementById('history-panel').classList.contains('visible')), false);
    await page.close();
  });
  await t.test('a reply is pending: stays', async () => {
    const page = await openIdle();
    await emit(page, 'tolva:user-message', { id: 'm_1_0', text: 'hi', ts: Date.now(), sessionKey: 'desktop-chat' });
    await waitInPage(page, () => document.querySelector('.msg-waiting'));
    await page.evaluate(() => document.getElementById('panel-input').blur());
    await runFor(page, 130000);
    assert.equal(await panelOpen(page), true);
    await page.close();
  });
  await t.test('the input has the focus: stays', async () => {
    const page = await openIdle();
    await page.focus('#panel-input');
    await runFor(page, 130000);
    assert.equal(await panelOpen(page), true);
    await page.close();
  });
  await t.test('the pointer rests over it: stays until the pointer leaves', async () => {
    const page = await openIdle();
    await page.mouse.move(400, 150);
    await runFor(page, 130000);
    assert.equal(await panelOpen(page), true);
    await page.mouse.move(120, 30);
    await runFor(page, 62000);
    assert.equal(await panelOpen(page), false);
    await page.close();
  });
});

test('the input: Enter sends, not while composing; a text typed while a reply is pending stays', async () => {
  const page = await openCharacter(browser);
  await clickFigureAndOpen(page);
  await page.fill('#panel-input', '你好');
  const key = (init) =>
    page.evaluate(
      (i) =>
        document
          .getElementById('panel-input')
          .dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...i })),
      init,
    );
  await key({ isComposing: true });
  await key({ keyCode: 229 });
  await page.evaluate(() => document.getElementById('panel-input').dispatchEvent(new CompositionEvent('compositionstart')));
  await key({});
  await sleep(100);
  assert.deepEqual(await calls(page, 'send_message'), []);
  assert.equal(await page.inputValue('#panel-input'), '你好');
  await page.evaluate(() => document.getElementById('panel-input').dispatchEvent(new CompositionEvent('compositionend')));
  await page.press('#panel-input', 'Enter');
  await waitInPage(page, () => window.__tolvaStub.callsOf('send_message').length === 1);
  assert.deepEqual(await calls(page, 'send_message'), [{ text: '你好', sessionKey: 'desktop-chat' }]);
  assert.equal(await page.inputValue('#panel-input'), '');
  await waitInPage(page, () => document.querySelector('.msg-waiting'));

  await page.fill('#panel-input', '再问一句');
  await page.click('#panel-send');
  await sleep(100);
  assert.equal((await calls(page, 'send_message')).length, 1, 'nothing sent while the reply is pending');
  assert.equal(await page.inputValue('#panel-input'), '再问一句');

  await page.fill('#panel-input', '');
  await page.press('#panel-input', 'ArrowUp');
  assert.equal(await page.inputValue('#panel-input'), '你好');
  await page.close();
});

test('links in replies open in the system browser; the page stays', async () => {
  const page = await openCharacter(browser);
  await clickFigureAndOpen(page);
  await emit(page, 'tolva:user-message', { id: 'm_1_0', text: 'link?', ts: Date.now(), sessionKey: 'desktop-chat' });
  await emit(page, 'tolva:chat-event', {
    runId: 'r1',
    sessionKey: 'agent:main:desktop-chat',
    state: 'final',
    message: { role: 'assistant', content: 'See [the docs](https://docs.openclaw.ai/) or [this](javascript:alert(1))' },
  });
  await waitInPage(page, () => document.querySelector('.msg-ai a'));
  assert.equal(await page.locator('.msg-ai a').count(), 1);
  const before = page.url();
  const opened = [];
  const onPage = (p) => opened.push(p);
  browser.context.on('page', onPage);
  await page.click('.msg-ai a');
  await waitInPage(page, () => window.__tolvaStub.callsOf('open_url').length === 1);
  assert.deepEqual(await calls(page, 'open_url'), [{ url: 'https://docs.openclaw.ai/' }]);
  assert.equal(page.url(), before);
  await sleep(200);
  browser.context.off('page', onPage);
  assert.equal(opened.length, 0, 'no new window either');
  await page.close();
});

test('a list scrolled up stays put; a reply growing at the bottom keeps it at the bottom', async () => {
  const page = await openCharacter(browser);
  await clickFigureAndOpen(page);
  await page.evaluate(async () => {
    const { pushMessage } = await import('/modules/history.js');
    for (let i = 0; i < 30; i += 1) pushMessage(i % 2 ? 'ai' : 'user', `line ${i}\nmore text`, { phase: 'final' });
  });
  const distance = () =>
    page.evaluate(() => {
      const l = document.getElementById('history-list');
      return l.scrollHeight - l.scrollTop - l.clientHeight;
    });
  await waitInPage(page, () => document.querySelectorAll('.msg').length === 30);
  assert.ok((await distance()) <= 1);
  await page.evaluate(() => {
    document.getElementById('history-list').scrollTop = 0;
  });
  await waitInPage(page, () => document.getElementById('panel-scroll-bottom').classList.contains('visible'));
  await page.evaluate(async () => {
    const { pushMessage } = await import('/modules/history.js');
    pushMessage('user', 'new one');
  });
  await sleep(50);
  assert.equal(await page.evaluate(() => document.getElementById('history-list').scrollTop), 0);
  await page.click('#panel-scroll-bottom');
  assert.ok((await distance()) <= 1);
  await page.close();
});

test('past the 50-message cap a new message takes the oldest one out and leaves the others as they are', async () => {
  const page = await openCharacter(browser);
  await clickFigureAndOpen(page);
  // Messages a minute apart from the same day, some far enough apart for a time stamp.
  await page.evaluate(async () => {
    const { pushMessage } = await import('/modules/history.js');
    const t0 = new Date(2026, 0, 5, 9, 0).getTime();
    for (let i = 0; i < 50; i += 1)
      pushMessage(i % 2 ? 'ai' : 'user', `**第 ${i} 句**`, { phase: 'final' }, { ts: t0 + i * (i % 7 ? 60000 : 900000) });
    for (const el of document.querySelectorAll('#history-list > *')) el.__kept = true;
    window.__first = document.querySelector('#history-list > .msg');
  });
  await waitInPage(page, () => document.querySelectorAll('.msg').length === 50);
  await page.evaluate(async () => {
    const { pushMessage } = await import('/modules/history.js');
    const t0 = new Date(2026, 0, 5, 12, 0).getTime();
    for (let i = 0; i < 3; i += 1) pushMessage('user', `新的 ${i}`, {}, { ts: t0 + i * 60000 });
  });
  const seen = await page.evaluate(async () => {
    const { getMessages } = await import('/modules/history.js');
    const list = document.getElementById('history-list');
    const shown = [...list.querySelectorAll('.msg')];
    const html = list.innerHTML;
    const survivors = [...list.children].filter((el) => el.__kept).length;
    // What drawing the whole list afresh gives.
    window.dispatchEvent(new CustomEvent('tolva:historyloaded'));
    return {
      ids:
        shown.map((el) => el.dataset.id).join(' ') ===
        getMessages()
          .map((m) => m.id)
          .join(' '),
      indexes: shown.every((el, i) => el.dataset.index === String(i)),
      sameAsFresh: html === list.innerHTML,
      survivors,
      firstGone: !window.__first.isConnected,
    };
  });
  assert.deepEqual(seen, { ids: true, indexes: true, sameAsFresh: true, survivors: seen.survivors, firstGone: true });
  // 47 of the first 50 stay, each with the node it had; only the new first one's time stamp is new.
  assert.ok(seen.survivors >= 47, `${seen.survivors} nodes kept`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the waiting line keeps its nodes while its timer counts', async () => {
  const page = await openCharacter(browser);
  await clickFigureAndOpen(page);
  await page.fill('#panel-input', '你好');
  await page.press('#panel-input', 'Enter');
  await waitInPage(page, () => document.querySelector('.msg-waiting .waiting-dots'));
  await page.evaluate(() => {
    window.__dots = document.querySelector('.msg-waiting .waiting-dots');
    window.__timer = document.querySelector('.msg-waiting .waiting-timer').textContent;
  });
  await waitInPage(page, () => document.querySelector('.msg-waiting .waiting-timer').textContent !== window.__timer);
  assert.equal(await page.evaluate(() => window.__dots.isConnected && document.querySelectorAll('.waiting-line').length), 1);
  assert.match(await page.textContent('.waiting-timer'), /^0\d\.\ds$/);
  await page.close();
});
