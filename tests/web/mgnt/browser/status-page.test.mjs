// The status page in Chromium over the stub page API: each gateway state, and a failed upgrade.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { RUNNING_TASK, calls, emit, openPanel, startPanelWithMakerApi, text, waitInPage, withMakerApi } from './helpers.mjs';

let browser;
before(async () => {
  browser = await startPanelWithMakerApi();
});
after(async () => {
  await browser?.close();
});

const toast = (page, want) => waitInPage(page, (w) => document.body.textContent.includes(w), want);

test('the status page per gateway state', async () => {
  const cases = [
    [{ installed: false, running: false }, 'not-installed', '安装网关后', '立即安装', '存在异常', true],
    [{ installed: true, running: false, issue: '缺少运行时' }, 'broken', '缺少运行时', '重新安装', '存在异常', true],
    [{ installed: true, running: true }, 'running', '已连续运行', '停止网关', '运行正常', false],
    [{ installed: true, running: false }, 'stopped', '今日消息数', '启动网关', '存在警告', false],
  ];
  for (const [gateway, state, middle, button, badge, inert] of cases) {
    const extra = state === 'stopped' ? { manualStop: true } : state === 'broken' ? { bootState: 0 } : {};
    const page = await openPanel(browser, '/', {
      gateway,
      ...extra,
      panel: { models: [1, 2, 3, 4].map((i) => ({ key: `p/m${i}`, available: true, is_default: i === 1, is_current: false })) },
    });
    await withMakerApi(page);
    await page.evaluate(() => {
      window.location.hash = '#/status';
    });
    await waitInPage(page, (s) => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === s, state);
    // The card's middle follows the status once its first refresh has answered.
    await waitInPage(page, ([m]) => new RegExp(m).test(document.querySelector('[data-gw-middle]')?.textContent ?? ''), [middle]).catch(
      () => {},
    );
    assert.match(await text(page, '[data-gw-middle]'), new RegExp(middle), state);
    assert.match(await text(page, '[data-gw-buttons]'), new RegExp(button), state);
    assert.equal(await text(page, '[data-overall-badge]'), badge, state);
    assert.equal(await page.evaluate(() => document.querySelector('[data-status-body]').dataset.inert), String(inert));
    if (state === 'running') {
      assert.equal(await page.locator('[data-model-row]').count(), 3);
      await page.click('text=显示更多（1）');
      assert.equal(await page.locator('[data-model-row]').count(), 4);
      await page.click('text=收起');
      // Switching the primary model goes to the native side and reports back.
      await page.locator('[data-model-row="p/m2"] button', { hasText: '切换' }).click();
      await toast(page, '模型已切换');
      assert.deepEqual(await calls(page, 'set_primary_model'), [{ model: 'p/m2' }]);
      // A banner's javascript: link is never opened by the fall-back.
      await page.evaluate(() =>
        window.__tolvaStub.handle('open_url', () => {
          throw '只允许 http/https 链接';
        }),
      );
      const opened = [];
      page.on('popup', (p) => opened.push(p.url()));
      await page.click('text=了解详情');
      await page.waitForTimeout(200);
      assert.deepEqual(opened, []);
      // The stop asks first.
      await page.click('text=停止网关');
      await page.click('role=dialog >> button:text-is("停止")');
      await toast(page, '网关已停止');
    }
    assert.deepEqual(page.errors, [], state);
    await page.close();
  }
});

// A start under way has no outcome yet: the badge says so. A start refused at once because
// the gateway cannot read its configuration leaves the page naming the file, with the start
// as its remedy, not a reinstall.
test('the badge during a start, and a start refused for the configuration', async () => {
  const issue =
    '网关配置文件 /home/u/.openclaw/openclaw.json 不是有效的 JSON：第 3 行有错。网关读不了它就无法启动，请修正该文件（或将其移走）后重试';
  const page = await openPanel(browser, '/status', {
    gateway: { installed: true, running: false },
    manualStop: true,
    hold: ['start_gateway'],
  });
  await withMakerApi(page);
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'stopped');
  await page.evaluate((text) => {
    window.__tolvaStub.state.gateway.config_issue = text;
  }, issue);
  await page.click('text=启动网关');
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'starting');
  assert.equal(await text(page, '[data-overall-badge]'), '启动中…');
  await page.evaluate(() => window.__tolvaStub.release('start_gateway'));
  await toast(page, issue);
  await waitInPage(page, () => document.querySelector('[data-gw-reason="config"]'));
  assert.equal(await page.evaluate(() => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard), 'stopped');
  assert.match(await text(page, '[data-gw-middle]'), /openclaw\.json 不是有效的 JSON：第 3 行有错/);
  assert.match(await text(page, '[data-gw-buttons]'), /启动网关/);
  assert.equal(await text(page, '[data-overall-badge]'), '存在异常');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The configuration can break and be mended while the page is open: each look says what is
// true now, the gateway running or not, and the remedy fits the fault.
test('the status page follows the configuration at every look', async () => {
  const issue = '无法读取网关配置文件 /home/u/.openclaw/openclaw.json：没有读取权限。网关读不了它就无法启动，请检查该文件后重试';
  const models = [{ key: 'p/m1', available: true, is_default: true, is_current: true }];
  const page = await openPanel(browser, '/status', { gateway: { installed: true, running: true }, panel: { models } });
  await withMakerApi(page);
  await waitInPage(page, () => document.querySelector('[data-model-row="p/m1"]'));
  assert.equal(await text(page, '[data-overall-badge]'), '运行正常');

  // The file breaks under the running gateway: the models can no longer be read either.
  await page.evaluate((text) => {
    window.__tolvaStub.state.gateway.config_issue = text;
    window.__tolvaStub.state.panel.models = [];
  }, issue);
  await page.click('[data-refresh]');
  await waitInPage(page, () => document.querySelector('[data-gw-reason="config"]'));
  assert.equal(await page.evaluate(() => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard), 'running');
  assert.match(await text(page, '[data-gw-middle]'), /没有读取权限/);
  assert.equal(await text(page, '[data-overall-badge]'), '存在警告');
  await waitInPage(page, () => document.querySelector('[data-card="models"]')?.textContent.includes('网关配置文件读取失败'));
  assert.doesNotMatch(await text(page, '[data-card="models"]'), /尚未配置模型/);

  // Stopped, the reason stays in sight before any start is tried.
  await page.click('text=停止网关');
  await page.click('role=dialog >> button:text-is("停止")');
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'stopped');
  await waitInPage(page, () => document.querySelector('[data-gw-reason="config"]'));
  assert.equal(await text(page, '[data-overall-badge]'), '存在异常');

  // A start fails on it; then the file is mended: the next look says nothing is wrong now,
  // tells the refused start as past, with its time, and offers the start.
  await page.click('text=启动网关');
  await toast(page, issue);
  await page.evaluate(() => {
    window.__tolvaStub.state.gateway.config_issue = null;
  });
  await page.click('[data-refresh]');
  await waitInPage(page, () => document.querySelector('[data-gw-reason="past"]'));
  assert.match(await text(page, '[data-past-when]'), /^上次启动失败（\d{2}:\d{2}:\d{2}）$/);
  assert.equal(await page.evaluate(() => document.querySelector('[data-gw-reason="config"], [data-gw-reason="start"]')), null);
  assert.equal(await text(page, '[data-overall-badge]'), '存在警告');
  assert.match(await text(page, '[data-gw-buttons]'), /启动网关/);
  assert.doesNotMatch(await text(page, '[data-gw-buttons]'), /重新安装/);
  // So it stays, also on a new visit, until a start succeeds.
  await page.evaluate(() => {
    window.location.hash = '#/settings';
  });
  await waitInPage(page, () => document.querySelector('[data-view="settings"]') && !document.querySelector('[data-view="status"]'));
  await page.evaluate(() => {
    window.location.hash = '#/status';
  });
  await waitInPage(page, () => document.querySelector('[data-gw-reason="past"]'));
  await waitInPage(page, () => document.querySelector('[data-overall-badge]')?.textContent === '存在警告');
  await page.click('text=启动网关');
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'running');
  await waitInPage(page, () => !document.querySelector('[data-gw-reason]'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The native side's failures give a Chinese sentence first and the words of what failed on
// the lines below: every card and the toast show the sentence, then the words as the
// detail, their line breaks as breaks. A start that failed for a reason that is not the
// file's stays the present reason of the stopped gateway.
test('errors on the status page: the sentence first, the detail below, line breaks as breaks', async () => {
  const channels =
    '通道列表未能读取：网关的命令行工具运行出错\nFailed to read config at /home/u/.openclaw/openclaw.json\nRun: openclaw doctor --fix';
  const tasks = '定时任务列表未能读取：网关的命令行工具运行出错\nError: cron store locked\nRun: openclaw doctor';
  const start = '启动失败：网关进程在就绪前退出（退出码 1）\nConfig invalid\nProblem: gateway.tolvaUnknownKey';
  const page = await openPanel(browser, '/status', { gateway: { installed: true, running: false }, manualStop: true });
  await withMakerApi(page);
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'stopped');
  await page.evaluate(
    ([c, t, g]) => {
      const stub = window.__tolvaStub;
      stub.handle('get_channels_status', () => {
        throw c;
      });
      stub.handle('list_cron_tasks', () => {
        throw t;
      });
      stub.handle('start_gateway', () => {
        stub.state.gateway.failed_start = { text: g, at_ms: Date.now(), config_file: false };
        throw g;
      });
    },
    [channels, tasks, start],
  );
  await page.click('text=启动网关');
  await waitInPage(page, () => document.querySelector('[data-toast-msg]'));
  // innerText is what is drawn: a literal backslash-n would stay two characters.
  const drawn = (sel) => page.evaluate((s) => document.querySelector(s)?.innerText ?? null, sel);
  assert.equal(await drawn('[data-toast-msg]'), start);
  await page.click('button[aria-label="关闭"]');
  await waitInPage(page, () => document.querySelector('[data-gw-reason="start"]'));
  assert.equal(await drawn('[data-gw-reason="start"] [data-error-sentence]'), '启动失败：网关进程在就绪前退出（退出码 1）');
  assert.match(await drawn('[data-gw-reason="start"] [data-error-detail]'), /^Config invalid\n/);
  assert.equal(await text(page, '[data-overall-badge]'), '存在异常');

  await page.click('[data-refresh]');
  await waitInPage(page, () => document.querySelector('[data-channels-error] [data-error-detail]'));
  assert.equal(await drawn('[data-channels-error] [data-error-sentence]'), '通道列表未能读取：网关的命令行工具运行出错');
  assert.equal(
    await drawn('[data-channels-error] [data-error-detail]'),
    'Failed to read config at /home/u/.openclaw/openclaw.json\nRun: openclaw doctor --fix',
  );
  await waitInPage(page, () => document.querySelector('[data-tasks-error] [data-error-detail]'));
  assert.equal(await drawn('[data-tasks-error] [data-error-sentence]'), '定时任务列表未能读取：网关的命令行工具运行出错');
  assert.equal(await drawn('[data-tasks-error] [data-error-detail]'), 'Error: cron store locked\nRun: openclaw doctor');
  // Each card leads with its Chinese sentence.
  for (const card of ['channels', 'tasks']) {
    const body = await page.evaluate((c) => document.querySelector(`[data-card="${c}"]`).innerText, card);
    const first = body.split('\n').find((l) => /未能读取/.test(l));
    assert.ok(first && !/[A-Za-z]{4}/.test(first), `${card}: ${body}`);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a failed upgrade shows its error', async () => {
  const page = await openPanel(browser, '/status', { panel: { latestVersion: '2026.2.1' } });
  await waitInPage(page, () => document.querySelector('[data-upgrade]'));
  await page.evaluate(() =>
    window.__tolvaStub.handle('install_openclaw', () => {
      throw '下载失败: 502';
    }),
  );
  await page.click('[data-upgrade]');
  await toast(page, '下载失败: 502');
  assert.deepEqual(await calls(page, 'install_openclaw'), [{ force: true }]);
  await page.close();
});

test('a gateway that dies while the page is open shows as stopped, and a task run shows its outcome unasked', async () => {
  const task = RUNNING_TASK;
  const page = await openPanel(browser, '/status', { gateway: { installed: true, running: true }, panel: { tasks: [task] } });
  await withMakerApi(page);
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'running');
  await waitInPage(page, () => document.querySelector('[data-task="t1"]'));

  // ▶ starts the run; the gateway tells of its end later, and the row follows.
  await page.click('[data-task="t1"] button[title="立即执行任务"]');
  await toast(page, '任务已触发执行');
  await page.evaluate(() => {
    const t = window.__tolvaStub.state.tasks[0];
    t.status = 'failed';
    t.lastRun = '刚刚';
  });
  await emit(page, 'tolva:cron-event', { jobId: 't1', action: 'finished', status: 'error' });
  await waitInPage(page, () => document.querySelector('[data-task="t1"]')?.dataset.taskState === 'error');
  assert.match(await text(page, '[data-task="t1"]'), /刚刚/);

  // The gateway is killed: the session ends, and the page asks once what is left.
  await page.evaluate(() => {
    window.__tolvaStub.state.gateway.running = false;
    window.__tolvaStub.state.wsConnected = false;
  });
  const asked = (await calls(page, 'check_gateway_status')).length;
  // The page's timers run on a clock the test moves, so "no poll" covers minutes, not a pause.
  await page.clock.install();
  await emit(page, 'tolva:ws-disconnected', null);
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'stopped');
  assert.match(await text(page, '[data-gw-buttons]'), /启动网关/);
  assert.notEqual(await text(page, '[data-overall-badge]'), '运行正常');
  await page.clock.runFor(5 * 60 * 1000);
  assert.equal((await calls(page, 'check_gateway_status')).length, asked + 1, 'one check, no poll');
  // A gateway that comes back by itself brings a new session: the page reads it again.
  await page.evaluate(() => {
    window.__tolvaStub.state.gateway.running = true;
    window.__tolvaStub.state.wsConnected = true;
  });
  await emit(page, 'tolva:ws-connected', null);
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'running');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the task card tells tasks it could not read from no tasks at all', async () => {
  const task = RUNNING_TASK;
  const cases = [
    // The gateway down (the job store holds a task): no listing is made, and the card says why.
    [
      'gateway down',
      { gateway: { installed: true, running: false }, manualStop: true, panel: { tasks: [task] } },
      'stopped',
      null,
      '网关未连接，无法读取定时任务',
    ],
    ['a real empty list', { gateway: { installed: true, running: true }, panel: { tasks: [] } }, 'running', null, '暂无定时任务'],
    [
      'a failed listing',
      { gateway: { installed: true, running: true }, panel: { tasks: [task] } },
      'running',
      'openclaw CLI 不可用',
      '无法读取定时任务openclaw CLI 不可用',
    ],
  ];
  for (const [name, stub, state, failure, want] of cases) {
    const page = await openPanel(browser, '/', stub);
    await withMakerApi(page);
    if (failure)
      await page.evaluate(
        (f) =>
          window.__tolvaStub.handle('list_cron_tasks', () => {
            throw f;
          }),
        failure,
      );
    await page.evaluate(() => {
      window.location.hash = '#/status';
    });
    await waitInPage(page, (s) => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === s, state);
    await waitInPage(page, () => !document.querySelector('[data-card="tasks"] [data-loading]'));
    await waitInPage(page, (w) => document.querySelector('[data-card="tasks"]')?.textContent.includes(w), want).catch(() => {});
    const card = await text(page, '[data-card="tasks"]');
    assert.equal(card.replace(/^定时任务\+ 新建○?/, ''), want, name);
    assert.deepEqual(page.errors, [], name);
    await page.close();
  }
});

// What a gateway prints on its way out, as a start used to pass it on whole: its message,
// then the frames of its stack, once for each read of the file it could not read.
const STACK_TEXT = [
  '启动失败：网关进程在就绪前退出（退出码 1）',
  ...Array.from({ length: 4 }, () => [
    'Failed to read config at /home/u/.openclaw/openclaw.json SyntaxError: JSON5: invalid end of input at 18:15',
    ...Array.from(
      { length: 10 },
      (_, i) => `    at syntaxError (/home/u/.tolva/node_modules/openclaw/node_modules/json5/lib/parse.js:${1110 + i}:17)`,
    ),
  ]).flat(),
].join('\n');

// However long an error is, its toast and the task card that shows it stay within the
// window, and the start of the text (the summary) is what can be read.
test('a long error stays within the window, in the toast and in the task card', async () => {
  const page = await openPanel(browser, '/status', { gateway: { installed: true, running: false }, manualStop: true });
  await withMakerApi(page);
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'stopped');
  await page.evaluate(
    (t) =>
      window.__tolvaStub.handle('start_gateway', () => {
        throw t;
      }),
    STACK_TEXT,
  );
  await page.click('text=启动网关');
  await waitInPage(page, () => document.querySelector('[data-toast-msg]')?.textContent.startsWith('启动失败'));
  const within = (sel) =>
    page.evaluate((s) => {
      const r = document.querySelector(s).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, height: window.innerHeight };
    }, sel);
  const t = await within('[role="status"][data-variant="error"]');
  assert.ok(t.top >= 0 && t.bottom <= t.height, JSON.stringify(t));
  await page.click('button[aria-label="关闭"]');

  // The same text as the task listing's failure while the gateway runs.
  await page.evaluate((t) => {
    window.__tolvaStub.state.gateway.running = true;
    window.__tolvaStub.handle('list_cron_tasks', () => {
      throw t;
    });
  }, STACK_TEXT);
  await page.evaluate(() => window.__tolvaStub.emit('tolva:gateway-started', null));
  await waitInPage(page, () => document.querySelector('[data-gateway-card]')?.dataset.gatewayCard === 'running');
  await page.click('[title="刷新数据"]');
  await waitInPage(page, () => document.querySelector('[data-tasks-error]'));
  assert.equal(await text(page, '[data-tasks-error] [data-error-sentence]'), STACK_TEXT.split('\n')[0]);
  const card = await within('[data-card="tasks"]');
  assert.ok(card.bottom - card.top <= card.height, JSON.stringify(card));
  assert.deepEqual(page.errors, []);
  await page.close();
});
