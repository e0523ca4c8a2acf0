// The task form and the add-channel page in Chromium against the stub page API.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { PANEL_ROOT, VIEWPORT, calls, expectToast, openPanel, route, sleep, startBrowser, stubState, waitInPage } from './helpers.mjs';

let browser;
before(async () => {
  browser = await startBrowser(PANEL_ROOT, { viewport: VIEWPORT });
  // Saving goes back to the status page, whose requests to the maker's API get empty
  // answers: the tests have no outside network.
  await browser.context.route('**/api/v1/**', (r) => r.fulfill({ json: { banners: [], version: '', providers: [] } }));
});
after(async () => {
  await browser?.close();
});

async function choose(page, container, label, nth = 0) {
  await page.locator(`${container} button[role="combobox"]`).nth(nth).click();
  await page.getByRole('option', { name: label, exact: true }).click();
}

test('a task is created from the weekly builder with a delivery target', async () => {
  const page = await openPanel(browser, '/status/tasks/new', {
    deliveryChannels: [
      { id: 'tolva', name: 'Tolva' },
      { id: 'feishu', name: '飞书' },
    ],
    deliveryTargets: { feishu: [{ id: 'ou_1', name: 'ou_1' }] },
  });
  await waitInPage(page, () => document.querySelector('main header')?.textContent === '添加定时任务');
  const save = page.locator('[data-task-save]');
  assert.equal(await save.isDisabled(), true);
  await page.fill('[data-task-name]', '  周报 ');
  await page.fill('[data-task-message]', '总结本周 ');
  await choose(page, '[data-task-channel]', '飞书');
  await choose(page, '[data-task-target]', 'ou_1');
  assert.equal(await page.textContent('[data-task-target-hint]'), '已选择历史投递对象。');
  await page.click('[data-kind="weekly"]');
  await choose(page, '[data-weekday]', '周日');
  await choose(page, '[data-time-picker]', '18 时');
  assert.equal(await page.textContent('[data-schedule-preview]'), '预览：0 18 * * 0');
  await save.click();
  await expectToast(page, '定时任务已创建');
  await waitInPage(page, () => window.location.hash === '#/status');
  const [args] = await calls(page, 'add_cron_task');
  assert.deepEqual(args, {
    name: '周报',
    schedule: '0 18 * * 0',
    at: null,
    channel: 'feishu',
    to: 'ou_1',
    accountId: null,
    message: '总结本周',
  });
  assert.equal((await stubState(page)).tasks.length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a one-time task sends its moment in UTC and an empty cron text', async () => {
  const page = await openPanel(browser, '/status/tasks/new');
  await waitInPage(page, () => document.querySelector('[data-task-channel]')?.textContent.includes('Tolva'));
  await page.fill('[data-task-name]', 'n');
  await page.fill('[data-task-message]', 'm');
  await page.click('[data-kind="once"]');
  await page.fill('[data-once-date]', '2030-01-02');
  const at = await page.evaluate(() => new Date(2030, 0, 2, 9, 0).toISOString());
  assert.equal(await page.textContent('[data-schedule-preview]'), `预览：${at}`);
  await page.click('[data-task-save]');
  await waitInPage(page, () => window.location.hash === '#/status');
  const [args] = await calls(page, 'add_cron_task');
  assert.equal(args.schedule, '');
  assert.equal(args.at, at);
  assert.equal(args.channel, 'tolva');
  await page.close();
});

const STORED = {
  id: 'job-7',
  name: '巡检',
  schedule: '0 */3 * * *',
  scheduleKind: 'cron',
  cronExpr: '0 */3 * * *',
  atIso: '',
  message: ' 看看服务 ',
  deliveryChannel: 'wechat',
  deliveryAccountId: ' acc-1 ',
  deliveryTo: 'wx@im.wechat',
  enabled: true,
  lastRun: '未运行',
  status: 'ok',
  createdAt: 1,
};

test("editing keeps the task's own channel, account and target, then pauses and deletes it", async () => {
  const page = await openPanel(browser, '/status/tasks/job-7/edit', {
    tasks: [STORED],
    deliveryChannels: [{ id: 'tolva', name: 'Tolva' }],
    deliveryTargets: { 'openclaw-weixin': [{ id: 'other@im.wechat', name: 'other@im.wechat' }] },
  });
  await waitInPage(page, () => document.querySelector('[data-task-name]')?.value === '巡检');
  await waitInPage(page, () => !document.querySelector('[data-task-target-hint]').textContent.includes('正在加载'));
  await sleep(100);
  assert.equal(await page.textContent('[data-task-channel] button'), '微信');
  assert.equal(await page.textContent('[data-task-target] button'), 'wx@im.wechat');
  assert.equal(await page.locator('[data-kind="interval"]').getAttribute('aria-pressed'), 'true');
  assert.equal(await page.textContent('[data-interval] button'), '180 分钟');
  assert.equal(await page.inputValue('[data-task-message]'), '看看服务');
  // Coming straight back once the save is done: the way back may land in the same render as
  // the way out, and the form must not stay marked as saving.
  await page.evaluate(
    () =>
      new Promise((resolve) => {
        const seen = new MutationObserver(() => {
          if (!document.body.textContent.includes('定时任务已更新')) return;
          seen.disconnect();
          window.location.hash = '#/status/tasks/job-7/edit';
          resolve();
        });
        seen.observe(document.body, { childList: true, subtree: true, characterData: true });
        document.querySelector('[data-task-save]').click();
      }),
  );
  const [args] = await calls(page, 'edit_cron_task');
  assert.deepEqual(args, {
    id: 'job-7',
    name: '巡检',
    schedule: '0 */3 * * *',
    at: null,
    channel: 'openclaw-weixin',
    to: 'wx@im.wechat',
    accountId: 'acc-1',
    message: '看看服务',
  });

  await waitInPage(page, () => document.querySelector('[data-task-toggle]:enabled')?.textContent === '暂停任务');
  await page.click('[data-task-toggle]');
  await waitInPage(page, () => document.querySelector('[data-task-toggle]')?.textContent === '启动任务');
  assert.deepEqual((await calls(page, 'set_cron_task_enabled')).at(-1), { id: 'job-7', enabled: false });
  await page.click('[data-task-delete]');
  await page.getByRole('button', { name: '删除', exact: true }).click();
  await waitInPage(page, () => window.location.hash === '#/status');
  assert.deepEqual((await stubState(page)).tasks, []);
  await page.close();
});

test('an unknown task goes back to the status page with an error', async () => {
  const page = await openPanel(browser, '/status/tasks/nope/edit', { tasks: [STORED] });
  await expectToast(page, '未找到要编辑的任务');
  await waitInPage(page, () => window.location.hash === '#/status');
  await page.close();
});

test('adding a channel streams the installer as text, keeps QR lines square and polls until bound', async () => {
  const page = await openPanel(browser, '/status/add-channel?channelId=wechat', {
    channelInstall: {
      lines: ['\u001b[32m✔ 下载完成\u001b[0m', '<b>not bold</b>', '█▀▀▀▀▀█ ▄ █▀▀▀▀▀█', '打开 https://login.example/q?id=1) 授权'],
      intervalMs: 30,
    },
  });
  await waitInPage(page, () => document.querySelector('[data-install-panel="wechat"]'));
  // Opening from a link shows the panel without starting it.
  assert.equal(await page.textContent('[data-terminal]'), '$ npx -y @tencent-weixin/openclaw-weixin-cli@latest install');
  assert.equal(await page.locator('footer').count(), 0);
  await page.click('[data-install-start]');
  await waitInPage(page, () => document.querySelector('[data-install-state]')?.dataset.installState === 'running');
  assert.equal(await page.textContent('[data-install-start]'), '安装中…');
  await waitInPage(page, () => document.querySelector('[data-install-state]')?.dataset.installState === 'done');
  const lines = await page.$$eval('[data-terminal] > div', (els) => els.map((e) => [e.dataset.qrLine !== undefined, e.textContent]));
  assert.deepEqual(lines, [
    [false, '$ npx -y @tencent-weixin/openclaw-weixin-cli@latest install'],
    [false, '✔ 下载完成'],
    [false, '<b>not bold</b>'],
    [true, '█▀▀▀▀▀█ ▄ █▀▀▀▀▀█'],
    [false, '打开 https://login.example/q?id=1) 授权'],
  ]);
  assert.equal(await page.locator('[data-terminal] b').count(), 0);
  assert.equal(await page.$eval('[data-qr-line]', (e) => getComputedStyle(e).whiteSpace), 'pre');
  await page.click('[data-terminal] a');
  assert.deepEqual(await calls(page, 'open_url'), [{ url: 'https://login.example/q?id=1' }]);
  assert.deepEqual(await calls(page, 'reset_channel_install'), [{ channel: 'wechat' }]);
  assert.ok(await page.textContent('[data-install-done]'));
  // Polled every 3 s until the channel turns up; binding is the page's completion (it has
  // no footer that could finish it otherwise): a toast and back to the status page.
  await page.evaluate(() => {
    window.__tolvaStub.state.boundChannels.push('wechat');
  });
  await waitInPage(page, () => document.body.textContent.includes('通道配置成功'), null, 8000);
  await waitInPage(page, () => window.location.hash === '#/status');
  assert.ok((await calls(page, 'check_channel_bound')).length >= 1);
  const polls = (await calls(page, 'check_channel_bound')).length;
  await sleep(3300);
  assert.equal((await calls(page, 'check_channel_bound')).length, polls, 'polling stops once bound');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a failed install shows the error behind ✗ and retries on a clean terminal; dingtalk opens nothing', async () => {
  const page = await openPanel(browser, '/status/add-channel?channelId=feishu', {
    channelInstall: { lines: ['step'], error: '退出码 Some(1)' },
  });
  await page.click('[data-install-start]');
  await waitInPage(page, () => document.querySelector('[data-install-state]')?.dataset.installState === 'error');
  assert.equal(await page.textContent('[data-terminal] > div:last-child'), '✗ 退出码 Some(1)');
  assert.equal(await page.textContent('[data-install-start]'), '重试');
  await page.click('[data-install-start]');
  await waitInPage(page, () => document.querySelector('[data-install-state]')?.dataset.installState === 'error');
  assert.equal(await page.locator('[data-terminal] > div').count(), 3);
  assert.equal((await calls(page, 'reset_channel_install')).length, 2);
  await page.getByRole('button', { name: '← 重新选择' }).click();
  await waitInPage(page, () => document.querySelector('[data-channel-setup]'));
  assert.equal(await page.textContent('[data-channel-card="dingtalk"]'), '钉钉钉钉群机器人即将支持');
  await page.close();

  const other = await openPanel(browser, '/status/add-channel?channelId=dingtalk');
  await waitInPage(other, () => document.querySelector('[data-channel-setup]'));
  assert.equal(await other.locator('[data-install-panel]').count(), 0);
  await other.getByRole('button', { name: '← 返回' }).click();
  assert.equal(await route(other), '#/status');
  await other.close();
});

test('while the channels are read the own chat is offered at once, the others once they come', async () => {
  const page = await openPanel(browser, '/status/tasks/new', {
    deliveryChannels: [
      { id: 'tolva', name: 'Tolva' },
      { id: 'feishu', name: '飞书' },
    ],
    hold: ['list_available_delivery_channels', 'get_models_status', 'list_cron_tasks'],
  });
  const channelText = () => page.evaluate(() => document.querySelector('[data-task-channel] button[role="combobox"]')?.textContent.trim());
  await waitInPage(page, () => document.querySelector('[data-task-channels-loading]'));
  assert.equal(await channelText(), 'Tolva');
  await page.locator('[data-task-channel] button[role="combobox"]').click();
  assert.deepEqual(await page.getByRole('option').allTextContents(), ['Tolva']);
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.__tolvaStub.release('list_available_delivery_channels'));
  await waitInPage(page, () => !document.querySelector('[data-task-channels-loading]'));
  assert.equal(await channelText(), 'Tolva');
  await choose(page, '[data-task-channel]', '飞书');
  assert.equal(await channelText(), '飞书');

  await page.evaluate(() => {
    window.location.hash = '#/status';
  });
  const cardText = (name) => page.evaluate((n) => document.querySelector(`[data-card="${n}"]`)?.textContent ?? '', name);
  await waitInPage(page, () => /正在加载定时任务…/.test(document.querySelector('[data-card="tasks"]')?.textContent ?? ''));
  assert.match(await cardText('models'), /正在加载模型…/);
  assert.doesNotMatch(await cardText('models'), /尚未配置模型/);
  await page.evaluate(() => {
    window.__tolvaStub.release('get_models_status');
    window.__tolvaStub.release('list_cron_tasks');
  });
  await waitInPage(page, () => /尚未配置模型/.test(document.querySelector('[data-card="models"]').textContent));
  await waitInPage(page, () => /暂无定时任务/.test(document.querySelector('[data-card="tasks"]').textContent));
  await page.close();
});

test('a task is saved to the own chat while the channel list never answers', async () => {
  const page = await openPanel(browser, '/status/tasks/new', { hold: ['list_available_delivery_channels'] });
  await waitInPage(page, () => document.querySelector('[data-task-channels-loading]'));
  assert.equal(await page.textContent('[data-task-channel] button[role="combobox"]'), 'Tolva');
  await page.locator('[data-task-name]').pressSequentially('晨报', { delay: 80 });
  await page.locator('[data-task-message]').pressSequentially('总结昨晚的消息', { delay: 80 });
  await waitInPage(page, () => !document.querySelector('[data-task-save]').disabled);
  assert.ok(await page.isVisible('[data-task-channels-loading]'));
  await page.click('[data-task-save]');
  await expectToast(page, '定时任务已创建');
  const [args] = await calls(page, 'add_cron_task');
  assert.deepEqual(args, {
    name: '晨报',
    schedule: '0 9 * * *',
    at: null,
    channel: 'tolva',
    to: null,
    accountId: null,
    message: '总结昨晚的消息',
  });
  await page.close();
});

test('a channel list that could not be read is said so, and the task can still be saved to Tolva', async () => {
  const unread = '通道列表未能读取：命令行工具没有及时回答';
  const page = await openPanel(browser, '/status/tasks/new', {
    deliveryChannels: [{ id: 'tolva', name: 'Tolva' }],
    hold: ['list_available_delivery_channels', 'get_channels_status'],
  });
  await waitInPage(page, () => document.querySelector('[data-task-channels-loading]'));
  await page.evaluate((text) => {
    for (const c of ['list_available_delivery_channels', 'get_channels_status']) {
      window.__tolvaStub.handle(c, () => {
        throw text;
      });
      window.__tolvaStub.release(c);
    }
  }, unread);
  const shown = await waitInPage(page, () => document.querySelector('[data-task-channels-error]')?.textContent || null);
  assert.match(shown, new RegExp(`^${unread}。`));
  assert.equal(await page.textContent('[data-task-channel] button[role="combobox"]'), 'Tolva');
  await page.fill('[data-task-name]', '日报');
  await page.fill('[data-task-message]', '总结今天');
  await waitInPage(page, () => !document.querySelector('[data-task-save]').disabled);
  await page.click('[data-task-save]');
  await waitInPage(page, () => window.location.hash === '#/status');
  const added = await page.evaluate(() => window.__tolvaStub.callsOf('add_cron_task').map((c) => c.args));
  assert.equal(added.length, 1);
  assert.equal(added[0].channel, 'tolva');

  // The status page's channel card: not read, never "not configured".
  await waitInPage(page, () => document.querySelector('[data-channels-error]'));
  assert.equal(await page.textContent('[data-channels-error]'), unread);
  const states = await page.evaluate(() => [...document.querySelectorAll('[data-channel-state]')].map((e) => e.textContent));
  assert.deepEqual(states, ['未能读取', '未能读取', '未能读取', '未能读取']);
  await page.close();
});
