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

test('the idle figure is stepped a few times a second through the frames of its animations', async () => {
  const page = await openCharacter(browser);
  // Every transform written to the figure's parts, in order, and what the engine animates.
  await page.evaluate(() => {
    window.__written = [];
    new MutationObserver((records) => {
      for (const r of records) window.__written.push([r.target.id, r.target.style.transform]);
    }).observe(document.getElementById('character'), { subtree: true, attributeFilter: ['style'] });
  });
  const running = () =>
    page.evaluate(() =>
      document
        .getElementById('character')
        .getAnimations({ subtree: true })
        .map((a) => [a.animationName, a.playState]),
    );
  // The observer reads a part's transform when it runs, so a batch of writes shows its last
  // one several times.
  const frames = async (part) =>
    (await page.evaluate((p) => window.__written.filter(([id, t]) => id === p && t !== '').map(([, t]) => t), part)).filter(
      (t, i, all) => t !== all[i - 1],
    );
  await inPageModule(page, 'character.js', (m) => {
    m.setState('idle');
    window.__written = [];
  });
  assert.deepEqual(await running(), [], 'the engine runs none of the idle animations');
  // More than a whole cycle of the bob (2 s on the grid of steps), which passes through its key
  // frames at rest and at the top, and on the way down through the frames of the way up: the
  // grid starts with the cycle. The wings reach their half height.
  const step = await inPageModule(page, 'pace.js', (m) => m.STEP_MS);
  const perCycle = 2000 / step;
  await waitInPage(page, (n) => window.__written.filter(([id]) => id === 'tolva-svg').length > n, perCycle + 4, 60000);
  const bob = await frames('tolva-svg');
  assert.ok(bob.includes('matrix(3, 0, 0, 3, 0, 0)') && bob.includes('matrix(3, 0, 0, 3, 0, -6)'), bob.join(' | '));
  for (let i = perCycle; i < bob.length; i++)
    assert.equal(bob[i], bob[i - perCycle], `bob frame ${i} repeats its cycle: ${bob.join(' | ')}`);
  assert.equal(new Set(bob).size, perCycle / 2 + 1, bob.join(' | '));
  const wing = await frames('wing-left');
  assert.ok(wing.includes('matrix(1, 0, 0, 0.5, 0, 0)'), wing.join(' | '));
  // The blink closes the eyes at a key frame between two steps of the grid (95 % of 4 s),
  // and opens them again.
  await waitInPage(page, () => window.__written.some(([id, t]) => id === 'eyes' && t === 'matrix(1, 0, 0, 0.1, 0, 0)'), undefined, 60000);
  await waitInPage(page, () => document.getElementById('eyes').style.transform === 'matrix(1, 0, 0, 1, 0, 0)', undefined, 60000);
  // Walking runs at the display's rate and gives the parts back to their classes.
  await inPageModule(page, 'character.js', (m) => m.setState('walk'));
  assert.ok((await running()).length > 0 && (await running()).every(([, state]) => state === 'running'));
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('.wing, #eyes')].map((e) => e.style.transform)), ['', '', '']);
  // A squish on a hit runs over the stepped bob; once it is over, the bob is stepped again.
  await inPageModule(page, 'character.js', (m) => m.setState('idle'));
  await page.evaluate(() => window.dispatchEvent(new CustomEvent('tolva:bounce', { detail: { dir: 'h', speed: 1 } })));
  assert.deepEqual(await running(), [['squish-h', 'running']]);
  const before = (await frames('tolva-svg')).length;
  await waitInPage(
    page,
    (n) =>
      document.getElementById('tolva-svg').getAnimations().length === 0 &&
      !document.getElementById('character').classList.contains('squish-h') &&
      window.__written.filter(([id]) => id === 'tolva-svg').length > n + 2,
    before,
    60000,
  );
  assert.deepEqual(await running(), []);
  await page.close();
});

test('an idle animation of any property is stepped through its key frames; one that cannot be runs on, loudly', async () => {
  const page = await openCharacter(browser);
  // A property other than the transform, with a key frame off the grid.
  await page.addStyleTag({
    content:
      '.state-idle #mouth { animation: glow 1s linear infinite; } @keyframes glow { 0%, 100% { opacity: 1; } 30% { opacity: 0.2; } }',
  });
  const running = () =>
    page.evaluate(() =>
      document
        .getElementById('mouth')
        .getAnimations()
        .map((a) => [a.animationName, a.playState]),
    );
  await inPageModule(page, 'character.js', (m) => m.setState('idle'));
  assert.deepEqual(await running(), []);
  await waitInPage(page, () => document.getElementById('mouth').style.opacity === '0.2', undefined, 60000);
  await waitInPage(page, () => document.getElementById('mouth').style.opacity === '1', undefined, 60000);
  assert.deepEqual(page.errors, []);
  // A value the inline style would not take leaves the animation to the engine and says so.
  await page.evaluate(() => {
    const supports = CSS.supports.bind(CSS);
    CSS.supports = (name, value) => name !== 'opacity' && supports(name, value);
  });
  await inPageModule(page, 'character.js', (m) => m.setState('idle'));
  assert.deepEqual(await running(), [['glow', 'running']]);
  assert.equal(await page.evaluate(() => document.getElementById('mouth').style.opacity), '');
  assert.deepEqual(page.errors, ['pace: glow animates opacity, which cannot be stepped; it runs unpaced']);
  assert.equal(await page.evaluate(() => document.getElementById('eyes').getAnimations().length), 0, 'the others are paced');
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
