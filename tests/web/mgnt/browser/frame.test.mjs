// The panel's frame in Chromium: routes, the sidebar and its width, the unread badge, the
// gateway indicator, the colour schemes and the blocked keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  PANEL_ROOT,
  RUNNING_TASK,
  VIEWPORT,
  calls,
  clearCalls,
  emit,
  openPanel,
  route,
  signal,
  sleep,
  startBrowser,
  waitInPage,
} from './helpers.mjs';

let browser;
before(async () => {
  browser = await startBrowser(PANEL_ROOT, { viewport: VIEWPORT });
  // The views' requests to the maker's API get empty answers: the tests have no outside network.
  await browser.context.route('**/api/v1/**', (r) => r.fulfill({ json: { banners: [], version: '', providers: [] } }));
});
after(async () => {
  await browser?.close();
});

const ROUTES = [
  ['/', '与托托对话', '对话'],
  ['/status', '运行状态', '运行状态'],
  ['/status/add-model', '添加模型', '运行状态'],
  ['/status/add-channel?channelId=feishu', '添加通道', '运行状态'],
  ['/status/tasks/new', '添加定时任务', '运行状态'],
  ['/status/tasks/t1/edit', '编辑定时任务', '运行状态'],
  ['/soul', '灵魂管理', '灵魂管理'],
  ['/status/soul/edit', '灵魂管理', '运行状态'],
  ['/skills', '技能管理', '技能管理'],
  ['/settings', '更多设置', '更多设置'],
  ['/login', '登录信息', null],
];

test('every route renders its view inside the frame and marks its sidebar item', async () => {
  // The edit route finds its task; an unknown one would leave for the status page.
  const task = { ...RUNNING_TASK, name: 't', status: 'ok', createdAt: 1 };
  const page = await openPanel(browser, '/', { tasks: [task] });
  for (const [path, title, item] of ROUTES) {
    await page.evaluate((p) => {
      window.location.hash = `#${p}`;
    }, path);
    await waitInPage(
      page,
      (t) => (document.querySelector('main header h1') ?? document.querySelector('main header'))?.textContent === t,
      title,
    );
    const active = await page.evaluate(() =>
      [...document.querySelectorAll('[data-nav-item][aria-current="page"]')].map((e) => e.dataset.navItem),
    );
    assert.deepEqual(active, item ? [item] : [], path);
    assert.equal(await page.locator('[data-sidebar]').count(), 1);
  }
  // A click on a sidebar item navigates by the fragment.
  await page.click('[data-nav-item="技能管理"]');
  assert.equal(await route(page), '#/skills');
  await page.click('[data-nav-item="对话"]');
  assert.equal(await route(page), '#/');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the sidebar width: stored value clamped, drag stores it, a narrow window takes it', async () => {
  const width = (page) => page.evaluate(() => document.querySelector('[data-sidebar]').getBoundingClientRect().width);
  for (const [stored, expected] of [
    [null, 290],
    ['100', 220],
    ['500', 320],
    ['x', 290],
  ]) {
    const p = await openPanel(browser, '/');
    await p.evaluate((s) => {
      if (s !== null) localStorage.setItem('tolva:sidebar-w', s);
      else localStorage.removeItem('tolva:sidebar-w');
    }, stored);
    await p.reload();
    await waitInPage(p, () => document.querySelector('[data-sidebar]'));
    assert.equal(await width(p), expected, `stored ${stored}`);
    await p.close();
  }
  const page = await openPanel(browser, '/');
  await page.evaluate(() => localStorage.removeItem('tolva:sidebar-w'));
  await page.reload();
  await waitInPage(page, () => document.querySelector('[data-sidebar-handle]'));
  const handle = await page.locator('[data-sidebar-handle]').boundingBox();
  await page.mouse.move(handle.x + 2, handle.y + 300);
  await page.mouse.down();
  await page.mouse.move(handle.x + 2 - 40, handle.y + 300, { steps: 4 });
  assert.equal(await page.evaluate(() => document.body.style.cursor), 'col-resize');
  await page.mouse.up();
  assert.equal(await width(page), 250);
  assert.equal(await page.evaluate(() => localStorage.getItem('tolva:sidebar-w')), '250');
  // inner width − 480 = 700 − 480 = 220 < 250: the sidebar gives way; widening keeps it.
  await page.setViewportSize({ width: 700, height: 800 });
  await waitInPage(page, () =>
    document.querySelector('[data-sidebar]').parentElement.style.getPropertyValue('--sidebar-w').startsWith('min(220px'),
  );
  await page.setViewportSize({ width: 1280, height: 800 });
  await sleep(100);
  assert.equal(await width(page), 220);
  await page.close();
});

test('the unread badge follows the character window and reading the chat clears it', async () => {
  const page = await openPanel(browser, '/status');
  const badge = () => page.evaluate(() => document.querySelector('[data-unread-badge]')?.textContent ?? null);
  await emit(page, 'tolva:unread-sync', { count: 3.7 });
  await waitInPage(page, () => document.querySelector('[data-unread-badge]')?.textContent === '3');
  await emit(page, 'tolva:unread-sync', { count: 100 });
  await waitInPage(page, () => document.querySelector('[data-unread-badge]')?.textContent === '99+');
  await emit(page, 'tolva:unread-sync', { count: 'abc' });
  await waitInPage(page, () => !document.querySelector('[data-unread-badge]'));
  await emit(page, 'tolva:unread-sync', { count: 5 });
  await waitInPage(page, () => document.querySelector('[data-unread-badge]'));
  await clearCalls(page);
  // Headless pages have the focus: showing the chat is reading it.
  await page.click('[data-nav-item="对话"]');
  await waitInPage(page, () => !document.querySelector('[data-unread-badge]'));
  assert.equal(await badge(), null);
  assert.deepEqual(await calls(page, 'relay_to_main'), [{ event: 'tolva:mgnt-read-state', payload: { reading: true } }]);
  assert.deepEqual(await calls(page, 'set_tray_unread'), [{ count: 0 }]);
  await page.click('[data-nav-item="运行状态"]');
  await waitInPage(page, () => window.__tolvaStub.callsOf('relay_to_main').length === 2);
  assert.deepEqual((await calls(page, 'relay_to_main'))[1], { event: 'tolva:mgnt-read-state', payload: { reading: false } });
  await page.close();
});

test('the gateway indicator shows each state', async () => {
  const cases = [
    [{ gateway: { installed: false, running: false } }, { level: 0, colour: 'gray', label: '网关未安装，点击前往安装', pulsing: false }],
    [
      { gateway: { running: false }, manualStop: true },
      { level: 0, colour: 'gray', label: '网关已停止，点击前往启动', pulsing: false },
    ],
    [
      { gateway: { running: false, issue: '安装不完整，请重新安装' } },
      { level: 0, colour: 'red', label: '网关异常，点击查看详情', pulsing: false },
    ],
    [
      // The launch start under way: no session yet (one would prove the gateway up).
      { gateway: { running: false }, bootState: 1, wsConnected: false },
      { level: 1, colour: 'amber', label: '网关启动中，请稍候…', pulsing: true },
    ],
    [{ wsConnected: true }, { level: 3, colour: 'green', label: '网关已连接', pulsing: false }],
    [{ wsConnected: false }, { level: 1, colour: 'red', label: '网关未连接，点击查看详情', pulsing: false }],
  ];
  for (const [stub, look] of cases) {
    const page = await openPanel(browser, '/status', stub);
    // The frame and the status page each re-read the gateway as they mount, and on a busy
    // machine the second may begin after the first has shown its answer: the look is read
    // once both have begun (a re-read shows "checking" from its start until it ends).
    await waitInPage(page, () => window.__tolvaStub.callsOf('get_manual_stop').length >= 2);
    await waitInPage(
      page,
      (want) => {
        const b = document.querySelector('button[data-level]');
        return b && b.getAttribute('aria-label') === want;
      },
      look.label,
    );
    assert.deepEqual(await signal(page), look, JSON.stringify(stub));
    await page.close();
  }
  // Connecting, then connected, as the events say; a click goes to the status page.
  const page = await openPanel(browser, '/skills', { wsConnected: false });
  await waitInPage(page, () => document.querySelector('button[data-level]')?.dataset.colour === 'red');
  await emit(page, 'tolva:ws-connecting', null);
  await waitInPage(page, () => document.querySelector('button[data-level="2"]'));
  await clearCalls(page);
  await page.evaluate(() => {
    window.__tolvaStub.state.wsConnected = true;
  });
  await emit(page, 'tolva:ws-connected', null);
  await waitInPage(page, () => document.querySelector('button[data-level="3"]'));
  // A new session (after a restart, or the first one after the panel opened) carries the
  // chat's subscription again, whichever view is open (and asks what approvals it holds).
  await waitInPage(page, () => window.__tolvaStub.callsOf('gateway_ws_call').some((c) => c.args.method === 'sessions.messages.subscribe'));
  assert.deepEqual(
    (await calls(page, 'gateway_ws_call')).filter((c) => c.method === 'sessions.messages.subscribe'),
    [{ method: 'sessions.messages.subscribe', params: { key: 'desktop-chat' } }],
  );
  await page.click('button[data-level]');
  assert.equal(await route(page), '#/status');
  await page.close();
});

test('an uninstalled gateway sends the chat to the status page once', async () => {
  const page = await openPanel(browser, '/', { gateway: { installed: false, running: false } });
  await waitInPage(page, () => window.location.hash === '#/status');
  await page.click('[data-nav-item="对话"]');
  await sleep(300);
  assert.equal(await route(page), '#/');
  await page.close();
});

test('both colour schemes, the character toggle and the start-up preferences', async () => {
  const page = await openPanel(browser, '/', { settings: { theme: 'green', showCharacter: true }, appHidden: false });
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await waitInPage(page, () => window.__tolvaStub.callsOf('relay_to_main').some((c) => c.args.event === 'theme-change'));
  assert.deepEqual(
    (await calls(page, 'relay_to_main')).find((c) => c.event === 'theme-change'),
    { event: 'theme-change', payload: 'green' },
  );
  assert.equal(await page.evaluate(() => document.documentElement.className), 'dark');
  assert.equal(await bg(), 'rgb(14, 14, 18)');
  await page.click('[data-nav-item="亮色模式"]');
  await waitInPage(page, () => !document.documentElement.classList.contains('dark'));
  assert.equal(await bg(), 'rgb(238, 236, 243)');
  assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--primary').trim()), '#7c3aed');
  assert.deepEqual((await calls(page, 'save_tolva_config')).at(-1), { theme: 'green', showCharacter: true, colorScheme: 'light' });
  await page.click('[data-nav-item="暗色模式"]');
  await waitInPage(page, () => document.documentElement.classList.contains('dark'));
  assert.equal(await bg(), 'rgb(14, 14, 18)');

  assert.equal(await page.textContent('[data-character-chip]'), '显示中');
  await page.click('[data-nav-item="托托"]');
  await waitInPage(page, () => document.querySelector('[data-character-chip]').textContent === '已隐藏');
  assert.deepEqual(await calls(page, 'set_character_visible'), [{ visible: false }]);
  // A call is recorded as it is made and handled a moment later.
  await waitInPage(page, () => window.__tolvaStub.state.appHidden === true);
  // The tray shows the character again: the panel follows.
  await page.evaluate(() => {
    window.__tolvaStub.state.appHidden = false;
    window.__tolvaStub.emit('tolva:character-visibility', true);
  });
  await waitInPage(page, () => document.querySelector('[data-character-chip]').textContent === '显示中');
  await page.close();
});

test('reload and developer keys and the context menu are blocked', async () => {
  const page = await openPanel(browser, '/');
  const prevented = await page.evaluate(() => {
    const press = (init) => {
      const e = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const menu = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    window.dispatchEvent(menu);
    return [
      press({ key: 'F5' }),
      press({ key: 'r', ctrlKey: true }),
      press({ key: 'R', metaKey: true }),
      press({ key: 'F12' }),
      press({ key: 'I', ctrlKey: true, shiftKey: true }),
      press({ key: 'a', ctrlKey: true }),
      menu.defaultPrevented,
    ];
  });
  assert.deepEqual(prevented, [true, true, true, true, true, false, true]);
  await page.close();
});

test('nothing that can be pressed lies under the window drag strip or another control, at the smallest window', async () => {
  const routes = ['/', '/status', '/status/add-model', '/status/add-channel', '/status/tasks/new', '/soul', '/skills', '/settings'];
  for (const size of [VIEWPORT, { width: 1000, height: 700 }]) {
    const page = await openPanel(browser, '/status', {
      panel: {
        tasks: [RUNNING_TASK],
      },
    });
    await page.setViewportSize(size);
    for (const r of routes) {
      await page.evaluate((h) => {
        window.location.hash = `#${h}`;
      }, r);
      await sleep(900);
      // Every visible control is hit at its own centre, so a press reaches it rather than the
      // strip (which would start a window drag) or something drawn over it.
      const hidden = await page.evaluate(() => {
        const out = [];
        for (const el of document.querySelectorAll(
          'button, a[href], input, textarea, select, [role="button"], [role="switch"], [role="combobox"], [role="tab"]',
        )) {
          const box = el.getBoundingClientRect();
          if (!box.width || !box.height || getComputedStyle(el).visibility === 'hidden') continue;
          const x = box.left + box.width / 2;
          const y = box.top + box.height / 2;
          if (x < 0 || y < 0 || x > window.innerWidth || y > window.innerHeight) continue;
          // Only what is inside its scrolling area's view counts.
          let clipped = false;
          for (let p = el.parentElement; p; p = p.parentElement) {
            const st = getComputedStyle(p);
            if (!/(auto|scroll|hidden)/.test(st.overflowY + st.overflowX)) continue;
            const pb = p.getBoundingClientRect();
            if (y < pb.top || y > pb.bottom || x < pb.left || x > pb.right) clipped = true;
          }
          if (clipped) continue;
          const hit = document.elementFromPoint(x, y);
          if (hit && (hit === el || el.contains(hit) || (hit.contains(el) && hit.tagName === 'LABEL'))) continue;
          out.push(
            `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') || el.title || el.textContent || '').trim().slice(0, 20)}" under ${hit?.dataset?.dragRegion !== undefined ? 'the drag strip' : hit?.tagName.toLowerCase()}`,
          );
        }
        return out;
      });
      assert.deepEqual(hidden, [], `${r} at ${size.width}×${size.height}`);
    }
    await page.close();
  }
});

test("the status page's marks stand out from their card in both schemes, and nothing overlaps at the smallest window", async () => {
  const stub = {
    panel: {
      models: [
        { key: 'kimi/k2', available: true, is_default: true, is_current: true },
        { key: 'kimi/k1', available: true, is_default: false, is_current: false },
      ],
      tasks: [RUNNING_TASK, { ...RUNNING_TASK, id: 't2', name: '暂停的', enabled: false }],
      heartbeats: [{ time: new Date().toISOString(), label: '心跳', ok: true }],
    },
  };
  const page = await openPanel(browser, '/status', stub);
  await page.setViewportSize({ width: 1000, height: 700 });
  await waitInPage(page, () => document.querySelector('[data-heartbeat]') && document.querySelector('[data-task="t1"]'));
  for (const scheme of ['dark', 'light']) {
    await page.evaluate((s) => document.documentElement.classList.toggle('dark', s === 'dark'), scheme);
    await sleep(200);
    const marks = await page.evaluate(() => {
      const rgb = (c) => (c.match(/[\d.]+/g) ?? []).slice(0, 3).map(Number);
      const lum = ([r, g, b]) => {
        const f = (v) => {
          const x = v / 255;
          return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
        };
        return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
      };
      const ratio = (a, b) => {
        const [x, y] = [lum(rgb(a)), lum(rgb(b))].sort((p, q) => q - p);
        return Math.round(((x + 0.05) / (y + 0.05)) * 100) / 100;
      };
      const card = (el) => getComputedStyle(el.closest('[data-card]')).backgroundColor;
      // A mark that pulses is read at its faintest: its colour laid over the card at the
      // lowest opacity its animation reaches.
      const faintest = (el) => {
        const name = getComputedStyle(el).animationName;
        let least = Number(getComputedStyle(el).opacity);
        for (const sheet of document.styleSheets) {
          for (const rule of sheet.cssRules) {
            if (rule.type !== CSSRule.KEYFRAMES_RULE || rule.name !== name) continue;
            for (const frame of rule.cssRules) if (frame.style.opacity !== '') least = Math.min(least, Number(frame.style.opacity));
          }
        }
        const [fg, bg] = [rgb(getComputedStyle(el).backgroundColor), rgb(card(el))];
        return `rgb(${fg.map((v, i) => v * least + bg[i] * (1 - least)).join(',')})`;
      };
      const badge = [...document.querySelectorAll('[data-card="models"] span')].find((e) => e.textContent === '主');
      const running = document.querySelector('[data-task="t1"] > span');
      const paused = document.querySelector('[data-task="t2"] > span');
      const ok = document.querySelector('[data-heartbeat] > span');
      return {
        badge: ratio(getComputedStyle(badge).color, card(badge)),
        running: ratio(faintest(running), card(running)),
        paused: ratio(getComputedStyle(paused).backgroundColor, card(paused)),
        heartbeat: ratio(getComputedStyle(ok).backgroundColor, card(ok)),
      };
    });
    for (const [mark, r] of Object.entries(marks)) assert.ok(r >= 3, `${scheme}: the ${mark} mark has a contrast of ${r} against its card`);
    // The overall badge and the gateway indicator share the top right corner without touching.
    const boxes = await page.evaluate(() =>
      [document.querySelector('[data-overall-badge]'), document.querySelector('button[data-level]')].map((e) => {
        const b = e.getBoundingClientRect();
        return { l: b.left, r: b.right, t: b.top, b: b.bottom };
      }),
    );
    const [a, b] = boxes;
    assert.ok(
      a.r <= b.l || b.r <= a.l || a.b <= b.t || b.b <= a.t,
      `${scheme}: the overall badge overlaps the indicator: ${JSON.stringify(boxes)}`,
    );
  }
  await page.close();
});

test("the hub token's buttons stay on one line at the smallest window", async () => {
  const page = await openPanel(browser, '/skills', {});
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.click('[data-token-toggle]');
  // The lines each label is laid out on (a fixed-height button hides a wrap from its box).
  const lines = await page.evaluate(() =>
    [...document.querySelectorAll('[data-token-panel] button')]
      .filter((b) => ['保存', '取消'].includes(b.textContent))
      .map((b) => {
        const range = document.createRange();
        range.selectNodeContents(b);
        return new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size;
      }),
  );
  assert.deepEqual(lines, [1, 1]);
  await page.close();
});

test('a JSON5 document Tolva rewrote is told once, naming its kept copy, from a start before the page or from a model switch', async () => {
  const notices = () => page.evaluate(() => [...document.querySelectorAll('[data-json5-notice]')].map((e) => e.textContent));
  const atStart = { file: '/home/u/.openclaw/openclaw.json', copy: '/home/u/.openclaw/openclaw.json.json5.bak' };
  // Rewritten by the start's repair before the page loaded: taken at load, shown until closed.
  let page = await openPanel(browser, '/', { json5Notices: [atStart] });
  await waitInPage(page, () => document.querySelectorAll('[data-json5-notice]').length === 1);
  const [shown] = await notices();
  assert.match(shown, /配置文件已改写为标准 JSON/);
  assert.ok(shown.includes(`原来的内容已完整保存在 ${atStart.copy}`), shown);
  assert.ok(shown.includes(atStart.file), shown);
  // An event that finds nothing pending (another window took it, or a repeat) adds nothing.
  await emit(page, 'tolva:json5-copy-kept', atStart);
  await waitInPage(page, () => window.__tolvaStub.handledCount('tolva:json5-copy-kept') === 1);
  await waitInPage(page, () => window.__tolvaStub.settledCount('take_json5_copy_notices') >= 2);
  assert.equal((await notices()).length, 1);
  await page.getByRole('button', { name: '知道了' }).click();
  await waitInPage(page, () => document.querySelectorAll('[data-json5-notice]').length === 0);
  await page.close();

  // A model switched on a JSON5 file: told when it happens, and not at the next switch.
  const kept = { file: '/home/u/.openclaw/openclaw.json', copy: '/home/u/.openclaw/openclaw.json.json5.1.bak' };
  page = await openPanel(browser, '/status', {
    json5Config: kept,
    panel: { models: [1, 2, 3].map((i) => ({ key: `p/m${i}`, available: true, is_default: i === 1, is_current: i === 1 })) },
  });
  assert.equal((await notices()).length, 0);
  await page.locator('[data-model-row="p/m2"] button', { hasText: '切换' }).click();
  await waitInPage(page, () => document.querySelectorAll('[data-json5-notice]').length === 1);
  assert.ok((await notices())[0].includes(kept.copy));
  await page.locator('[data-model-row="p/m3"] button', { hasText: '切换' }).click();
  await waitInPage(page, () => window.__tolvaStub.settledCount('set_primary_model') === 2);
  await waitInPage(page, () => document.querySelector('[data-model-row="p/m3"]')?.textContent.includes('当前'));
  assert.equal((await notices()).length, 1);
  await page.close();
});
