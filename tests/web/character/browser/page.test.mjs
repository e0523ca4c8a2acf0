// The character page as served: documents, modules, figure, themes and the window's size.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { decodePng } from '../../support/png.mjs';
import { MONITOR, PAGE_ROOT, calls, emit, inPageModule, openCharacter, startBrowser, waitInPage } from './helpers.mjs';

let browser;
before(async () => {
  browser = await startBrowser(PAGE_ROOT);
});
after(async () => {
  await browser?.close();
});

test('the page loads its modules from the store paths, not the bubble or the quick input', async () => {
  const page = await openCharacter(browser);
  const ids = await page.evaluate(() =>
    [
      'app',
      'history-panel',
      'panel-close',
      'history-list',
      'panel-scroll-bottom',
      'panel-input-area',
      'panel-input',
      'panel-send',
      'tolva-side',
      'character-wrap',
      'bubble',
      'bubble-text',
      'input-overlay',
      'chat-input',
      'chat-send',
      'character',
      'tolva-svg',
    ].filter((id) => !document.getElementById(id)),
  );
  assert.deepEqual(ids, []);
  const requested = new Set(browser.server.requests);
  for (const file of [
    '/main.js',
    '/styles/base.css',
    '/styles/character.css',
    '/styles/ui.css',
    '/styles/panel.css',
    '/modules/theme.js',
    '/modules/character.js',
    '/modules/walk.js',
    '/modules/physics.js',
    '/modules/ai.js',
    '/modules/reasoning.js',
    '/modules/markdown.js',
    '/modules/panel.js',
    '/modules/history.js',
    '/modules/input-history.js',
    '/modules/time-format.js',
    '/modules/unread.js',
  ]) {
    assert.ok(requested.has(file), `${file} requested`);
  }
  assert.ok(!requested.has('/modules/bubble.js') && !requested.has('/modules/input.js'));
  assert.equal(await page.evaluate(() => document.getElementById('bubble').classList.contains('hidden')), true);
  assert.deepEqual(page.errors, []);
  // Start-up: the archive is asked for, the tray count reset, the figure at rest.
  assert.deepEqual(await calls(page, 'load_archived_history'), [{ limit: 50 }]);
  assert.deepEqual(await calls(page, 'set_tray_unread'), [{ count: 0 }]);
  assert.equal(await page.evaluate(() => document.getElementById('character').className), 'state-idle');
  await page.close();
});

test('the window is made as high as the page: the feet are never cut off', async () => {
  const page = await openCharacter(browser, { window: { x: 100, y: 100, width: 480, height: 720 } });
  const sizes = await calls(page, 'plugin:window|set_size');
  assert.deepEqual(sizes[0].value, { Physical: { width: 480, height: 840 } });
  const feet = await page.evaluate(() => document.getElementById('leg-left').getBoundingClientRect().bottom);
  // The feet stand lower than a 360 px window would reach.
  assert.ok(feet > 360 && feet <= sizes[0].value.Physical.height / MONITOR.scaleFactor, `feet at ${feet}`);
  await page.close();
});

test('the figure is drawn from its rectangles on a transparent background, in the theme colours', async () => {
  const page = await openCharacter(browser);
  await page.addStyleTag({ content: '*, *::before, *::after { animation: none !important; transition: none !important; }' });
  const shoot = async () => decodePng(await page.screenshot({ omitBackground: true }));
  // A sprite unit (u, v) is a 3 x 3 block at page (3u, 60 + 3v).
  const at = (png, u, v) => png.pixel(u * 3 + 1, 60 + v * 3 + 1);
  const hex = ({ r, g, b }) => `#${[r, g, b].map((c) => c.toString(16).padStart(2, '0')).join('')}`.toUpperCase();
  const png = await shoot();
  const points = [
    ['face', 40, 40, '#E8E6FF'],
    ['left eye', 32, 32, '#26215C'],
    ['mouth', 40, 46, '#26215C'],
    ['hair', 40, 3, '#3C3489'],
    ['left foot', 26, 104, '#3C3489'],
    ['body', 25, 58, '#7F77DD'],
    ['wing tip', 2, 62, '#CECBF6'],
    ['right arm', 62, 76, '#AFA9EC'],
  ];
  for (const [name, u, v, colour] of points) assert.equal(hex(at(png, u, v)), colour, name);
  for (const [x, y] of [
    [2, 2],
    [120, 40],
    [235, 415],
    [2, 400],
  ])
    assert.equal(png.pixel(x, y).a, 0, `transparent at ${x},${y}`);

  await emit(page, 'theme-change', 'green');
  await waitInPage(page, () => document.documentElement.style.getPropertyValue('--c-eye') === '#04342C');
  const green = await shoot();
  assert.equal(hex(at(green, 32, 32)), '#04342C');
  assert.equal(hex(at(green, 40, 40)), '#E1F5EE');
  await emit(page, 'theme-change', 'no-such-theme');
  await emit(page, 'theme-change', 42);
  await page.waitForTimeout(100);
  assert.equal(await inPageModule(page, 'theme.js', (m) => m.getCurrentTheme()), 'green');
  assert.equal(hex(at(await shoot(), 32, 32)), '#04342C');
  await page.close();
});

test('each state runs its animations', async () => {
  const page = await openCharacter(browser);
  const table = {
    idle: { 'tolva-svg': 'bob', 'wing-left': 'wing-flap', eyes: 'blink' },
    walk: { 'leg-left': 'walk-leg-l', 'leg-right': 'walk-leg-r', 'wing-right': 'wing-flap' },
    listen: { 'tolva-svg': 'bounce' },
    think: { 'tolva-svg': 'tilt' },
    talk: { 'tolva-svg': 'shake', mouth: 'mouth-open' },
    happy: { 'tolva-svg': 'jump', 'wing-left': 'wing-flap' },
    sad: { 'tolva-svg': 'droop' },
    sleep: { 'tolva-svg': 'sway' },
  };
  for (const [state, parts] of Object.entries(table)) {
    const seen = await inPageModule(
      page,
      'character.js',
      (m, [s, names]) => {
        m.setState(s);
        return Object.fromEntries(names.map((id) => [id, getComputedStyle(document.getElementById(id)).animationName]));
      },
      [state, Object.keys(parts)],
    );
    assert.deepEqual(seen, parts, state);
  }
  await inPageModule(page, 'character.js', (m) => m.setState('idle'));
  await page.close();
});

test('the idle figure is stepped a few times a second, at the times its animations would show', async () => {
  const page = await openCharacter(browser);
  const idle = () =>
    page.evaluate(() =>
      document
        .getElementById('character')
        .getAnimations({ subtree: true })
        .map((a) => ({
          name: a.animationName,
          state: a.playState,
          at: a.currentTime,
          start: document.timeline.currentTime - a.currentTime,
        })),
    );
  await inPageModule(page, 'character.js', (m) => m.setState('idle'));
  const first = await idle();
  assert.deepEqual(first.map((a) => [a.name, a.state]).sort(), [
    ['blink', 'paused'],
    ['bob', 'paused'],
    ['wing-flap', 'paused'],
    ['wing-flap', 'paused'],
  ]);
  // Each step puts the animation where the running one would be: its start stays put.
  await waitInPage(page, (at) => document.getElementById('tolva-svg').getAnimations()[0].currentTime > at, first[0].at);
  const later = await idle();
  const step = await inPageModule(page, 'pace.js', (m) => m.STEP_MS);
  for (const [i, a] of later.entries()) {
    assert.equal(a.state, 'paused');
    // On its grid of steps from its own start, at most a step behind the running one (the
    // timeline read here moves by whole frames).
    assert.equal(a.at % step, 0, `${a.name} at ${a.at}`);
    const behind = a.start - first[i].start;
    assert.ok(behind > -50 && behind < step, `${a.name} ${behind} ms behind`);
  }
  // Walking and a squish on a hit run at the display's rate.
  await inPageModule(page, 'character.js', (m) => m.setState('walk'));
  assert.ok((await idle()).every((a) => a.state === 'running'));
  await inPageModule(page, 'character.js', (m) => m.setState('idle'));
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('tolva:bounce', { detail: { dir: 'h', speed: 1 } })));
  assert.deepEqual(
    (await idle()).filter((a) => a.name.startsWith('squish')).map((a) => a.state),
    ['running'],
  );
  // Once the squish is over, the sprite's bob is stepped again.
  await waitInPage(page, () => {
    const svg = document.getElementById('tolva-svg').getAnimations();
    return svg.length === 1 && svg[0].animationName === 'bob' && svg[0].playState === 'paused';
  });
  await page.close();
});

test('a reload with the panel open gives the window back, also without a monitor', async (t) => {
  await t.test('left side', async () => {
    const page = await openCharacter(browser, { window: { x: 480, y: 100, width: 1200, height: 840 } });
    await page.evaluate(() => window.sessionStorage.setItem('tolva_panel_side', 'left'));
    await page.reload();
    await waitInPage(page, () => window.__tolvaStub.callsOf('set_window_frame').length === 1);
    assert.deepEqual(await calls(page, 'set_window_frame'), [{ x: 1200, y: 100, width: 480, height: 840 }]);
    await waitInPage(page, () => !document.documentElement.hasAttribute('data-restoring'));
    assert.equal(await page.evaluate(() => window.sessionStorage.getItem('tolva_panel_side')), null);
    await page.close();
  });
  await t.test('no monitor reported: the page pixel ratio is the scale and the figure shows again', async () => {
    const page = await openCharacter(browser, { monitor: null });
    await page.evaluate(() => window.sessionStorage.setItem('tolva_panel_side', 'right'));
    await page.reload();
    await waitInPage(page, () => window.__tolvaStub.listenerCount('tolva:mgnt-read-state') === 1);
    await waitInPage(page, () => !document.documentElement.hasAttribute('data-restoring'));
    const sizes = await calls(page, 'plugin:window|set_size');
    assert.deepEqual(sizes.at(-1).value, { Physical: { width: 240, height: 420 } });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('tolva-side')).opacity), '1');
    await page.close();
  });
});

test('the bubble and the quick input, which the page carries without loading, work when loaded', async () => {
  const page = await openCharacter(browser);
  const bubble = await page.evaluate(async () => {
    const { showBubble } = await import('/modules/bubble.js');
    const el = document.getElementById('bubble');
    showBubble('<b>hi</b>', 200);
    const shown = [el.classList.contains('hidden'), document.getElementById('bubble-text').innerHTML];
    await new Promise((r) => setTimeout(r, 300));
    const later = el.classList.contains('hidden');
    window.dispatchEvent(new CustomEvent('tolva:panelopen'));
    showBubble('while the panel is open');
    return [...shown, later, el.classList.contains('hidden')];
  });
  assert.deepEqual(bubble, [false, '&lt;b&gt;hi&lt;/b&gt;', true, true]);
  const submitted = await page.evaluate(async () => {
    const { showInput } = await import('/modules/input.js');
    const got = [];
    showInput((text) => got.push(text));
    await new Promise((r) => requestAnimationFrame(() => r()));
    const field = document.getElementById('chat-input');
    const focused = document.activeElement === field;
    field.value = '  quick  ';
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    return [focused, got, document.getElementById('input-overlay').classList.contains('hidden'), field.value];
  });
  assert.deepEqual(submitted, [true, ['quick'], true, '']);
  await page.close();
});
