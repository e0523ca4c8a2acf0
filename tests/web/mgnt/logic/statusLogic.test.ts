// What the status page derives from the gateway's state: the badge, versions, uptime and task states.
import { describe, expect, it } from 'vitest';
import {
  failedAtText,
  heartbeatTime,
  isNewerVersion,
  overallLevel,
  scheduleText,
  splitErrorText,
  startingText,
  taskState,
  uptimeText,
} from '@mgnt/views/status/statusLogic';

describe('status page', () => {
  it('reads uptimes, versions and the overall badge', () => {
    expect([90_000_000, 3_660_000, 59_000].map(uptimeText)).toEqual(['1天 1时', '1时 1分', '0 分钟']);
    expect(isNewerVersion('1.2.0', 'v1.2')).toBe(false);
    expect(isNewerVersion('1.10.0', '1.9.9')).toBe(true);
    expect(isNewerVersion(null, '1.0')).toBe(false);
    const models = [{ key: 'a/x', is_default: true, available: true }];
    const disabledFailed = [{ id: 't', name: 't', status: 'failed', enabled: false }];
    expect(overallLevel('running', models, disabledFailed)).toBe('ok');
    expect(taskState(disabledFailed[0]).label).toBe('已暂停');
    expect(overallLevel('running', models, [{ id: 't', name: 't', status: 'failed' }])).toBe('warning');
    expect(overallLevel('running', [{ key: 'a/x', is_default: true, available: false }], [])).toBe('warning');
    expect(overallLevel('broken', models, [])).toBe('error');
    expect(overallLevel('stopped', models, [])).toBe('warning');
    expect(overallLevel('scanning', models, [])).toBe(null);
    // A start under way has no outcome yet, whatever the models and tasks say.
    expect(overallLevel('starting', models, [])).toBe('starting');
    expect(overallLevel('restarting', models, [])).toBe('restarting');
    // A configuration the gateway cannot read: its next start fails, running or not; a
    // failed start's reason keeps a stopped gateway in error until a start succeeds.
    const unreadable = { configIssue: '无法读取网关配置文件 x', startError: null };
    expect(overallLevel('running', models, [], unreadable)).toBe('warning');
    expect(overallLevel('stopped', models, [], unreadable)).toBe('error');
    expect(overallLevel('stopped', models, [], { configIssue: null, startError: '启动失败' })).toBe('error');
    expect(overallLevel('running', models, [], { configIssue: null, startError: '启动失败' })).toBe('ok');
    expect(overallLevel('starting', models, [], unreadable)).toBe('starting');
    expect([0, 9, 10, 30, 60].map((s) => startingText('starting', s))).toEqual([
      '正在初始化网关进程…',
      '正在初始化网关进程…',
      '正在加载运行时环境，首次启动可能较慢…',
      '网关正在初始化服务，请耐心等待…',
      '初始化时间较长，通常在 1~2 分钟内完成',
    ]);
  });

  it('splits a failure into its sentence and its detail', () => {
    expect(splitErrorText('通道列表未能读取：网关的命令行工具运行出错\r\nError: x\n\nRun: y\n')).toEqual({
      sentence: '通道列表未能读取：网关的命令行工具运行出错',
      detail: 'Error: x\n\nRun: y',
    });
    expect(splitErrorText('\n  openclaw CLI 不可用  \n\n')).toEqual({ sentence: 'openclaw CLI 不可用', detail: null });
    expect(splitErrorText('')).toEqual({ sentence: '', detail: null });
  });

  it("tells a past start's time: the time of day today, the date as well before", () => {
    const now = new Date(2026, 11, 18, 9, 30, 0).getTime();
    expect(failedAtText(new Date(2026, 11, 18, 9, 5, 7).getTime(), now)).toBe('09:05:07');
    expect(failedAtText(new Date(2026, 11, 17, 23, 59, 1).getTime(), now)).toMatch(/^12\/17 23:59:01$/);
  });

  it('formats schedules and heartbeat times, leaving other text alone', () => {
    expect(scheduleText('  ')).toBe('');
    expect(scheduleText('every 5m')).toBe('every 5m');
    expect(scheduleText('1700000000')).toBe(scheduleText('1700000000000'));
    expect(scheduleText('2025-01-02T03:04:05Z')).toMatch(/2025/);
    expect(heartbeatTime('not a date')).toBe('not a date');
    expect(heartbeatTime('')).toBe('');
  });
});
