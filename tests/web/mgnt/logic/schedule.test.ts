import { describe, expect, it } from 'vitest';
import {
  buildAtIso,
  buildCronExpr,
  channelOptions,
  defaultSchedule,
  normalizeTime,
  parseCronExpr,
  scheduleOfTask,
  targetOptions,
  type ScheduleFields,
} from '@mgnt/views/tasks/schedule';
import { cleanTerminalLine, isQrLine, lineParts } from '@mgnt/features/channels/catalog';

const NOW = new Date(2026, 2, 5, 12, 0, 0);
const fields = (patch: Partial<ScheduleFields>) => ({ ...defaultSchedule(NOW), ...patch });

describe('cron text from the schedule fields', () => {
  it.each([
    [{ kind: 'interval', intervalMinutes: '30' }, '*/30 * * * *'],
    [{ kind: 'interval', intervalMinutes: '60' }, '0 */1 * * *'],
    [{ kind: 'interval', intervalMinutes: '120' }, '0 */2 * * *'],
    [{ kind: 'interval', intervalMinutes: '1440' }, '0 */24 * * *'],
    [{ kind: 'interval', intervalMinutes: '90' }, '*/90 * * * *'],
    [{ kind: 'interval', intervalMinutes: 'x' }, '*/10 * * * *'],
    [{ kind: 'interval', intervalMinutes: '0' }, '*/1 * * * *'],
    [{ kind: 'daily', dailyTime: '23:59' }, '59 23 * * *'],
    [{ kind: 'daily', dailyTime: '07:30' }, '30 7 * * *'],
    [{ kind: 'daily', dailyTime: 'ab:cd' }, '0 9 * * *'],
    [{ kind: 'daily', dailyTime: '99:99' }, '59 23 * * *'],
    [{ kind: 'weekly', weeklyTime: '00:00', weekday: '0' }, '0 0 * * 0'],
    [{ kind: 'weekly', weeklyTime: '07:30', weekday: 'x' }, '30 7 * * 1'],
    [{ kind: 'weekly', weeklyTime: '07:30', weekday: '9' }, '30 7 * * 6'],
    [{ kind: 'custom', customExpr: '  15 8 * * 1-5 ' }, '15 8 * * 1-5'],
  ] as [Partial<ScheduleFields>, string][])('%o gives %s', (patch, expected) => {
    expect(buildCronExpr(fields(patch))).toBe(expected);
  });

  it('normalizes the time picker like the cron builder', () => {
    expect(['7:5', 'x:x', '24:60', '09:00'].map(normalizeTime)).toEqual(['07:05', '09:00', '23:59', '09:00']);
  });

  it('gives the one-time run in UTC, and nothing for a date that does not exist', () => {
    expect(buildAtIso('2026-03-05', '09:07')).toBe(new Date(2026, 2, 5, 9, 7).toISOString());
    expect(buildAtIso('2026-03-05', '09:07')).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:00\.000Z$/);
    expect(buildAtIso('2026-02-30', '09:00')).toBe('');
    expect(buildAtIso('', '09:00')).toBe('');
  });
});

describe('schedule of a stored task', () => {
  it.each([
    ['0 9 * * *', { kind: 'daily', dailyTime: '09:00' }],
    ['5 7 * * *', { kind: 'daily', dailyTime: '07:05' }],
    ['30 18 * * 5', { kind: 'weekly', weeklyTime: '18:30', weekday: '5' }],
    ['*/7 * * * *', { kind: 'interval', intervalMinutes: '7' }],
    ['0 */3 * * *', { kind: 'interval', intervalMinutes: '180' }],
    ['15 8 * * 1-5', { kind: 'custom', customExpr: '15 8 * * 1-5' }],
    ['30 7 * * 7', { kind: 'custom', customExpr: '30 7 * * 7' }],
    ['@every 90000ms', { kind: 'custom', customExpr: '@every 90000ms' }],
    ['', { kind: 'custom', customExpr: '0 9 * * *' }],
    ['  0   9 * * *  ', { kind: 'daily', dailyTime: '09:00' }],
  ] as [string, Partial<ScheduleFields>][])('%j reopens as %o', (expr, expected) => {
    expect(parseCronExpr(expr, NOW)).toEqual(fields(expected));
  });

  it('round-trips every kind the builder makes', () => {
    for (const patch of [
      { kind: 'daily', dailyTime: '23:59' },
      { kind: 'weekly', weeklyTime: '00:00', weekday: '0' },
      { kind: 'interval', intervalMinutes: '240' },
      { kind: 'interval', intervalMinutes: '15' },
    ] as Partial<ScheduleFields>[]) {
      expect(parseCronExpr(buildCronExpr(fields(patch)), NOW)).toEqual(fields(patch));
    }
  });

  it('takes a one-time task from its atIso, a millisecond count or its schedule text', () => {
    const at = new Date(2026, 5, 1, 8, 4);
    for (const task of [
      { scheduleKind: 'at', atIso: at.toISOString() },
      { scheduleKind: 'at', atIso: String(at.getTime()) },
      { scheduleKind: 'cron', atIso: at.toISOString() },
      { scheduleKind: 'at', atIso: '', schedule: at.toISOString() },
    ]) {
      expect(scheduleOfTask(task, NOW)).toEqual(fields({ kind: 'once', onceDate: '2026-06-01', onceTime: '08:04' }));
    }
    expect(scheduleOfTask({ scheduleKind: 'at', atIso: 'soon' }, NOW)).toEqual(
      fields({ kind: 'once', onceDate: '2026-03-05', onceTime: '09:00' }),
    );
    expect(scheduleOfTask({ scheduleKind: 'every', cronExpr: '', schedule: '*/5 * * * *' }, NOW).kind).toBe('interval');
  });
});

describe('delivery selects', () => {
  const available = [
    { id: 'tolva', name: 'Tolva' },
    { id: 'feishu', name: '飞书' },
  ];
  it('lists a chosen channel that is not offered first, by its label', () => {
    expect(channelOptions('wechat', available).map((o) => o.value)).toEqual(['openclaw-weixin', 'tolva', 'feishu']);
    expect(channelOptions('wechat', available)[0].label).toBe('微信');
    expect(channelOptions('slack', [])).toEqual([{ value: 'slack', label: 'slack' }]);
    expect(channelOptions('', [])).toEqual([{ value: '__none__', label: '暂无可用通道' }]);
    expect(channelOptions('feishu', available).map((o) => o.value)).toEqual(['tolva', 'feishu']);
  });
  it('keeps a stored target that is not among the loaded ones', () => {
    expect(targetOptions('u9', [{ id: 'u1', name: 'u1' }]).map((o) => o.value)).toEqual(['__none__', 'u9', 'u1']);
    expect(targetOptions('', [{ id: 'u1', name: 'u1' }]).map((o) => o.value)).toEqual(['__none__', 'u1']);
  });
});

describe('installer lines', () => {
  it('removes what terminal sequences and control characters are left', () => {
    expect(cleanTerminalLine('\u001b[32m✔ ok\u001b[0m')).toBe('✔ ok');
    expect(cleanTerminalLine('a\u001b]8;;https://x\u0007b')).toBe('ab');
    expect(cleanTerminalLine('x\u0008y\u0007z')).toBe('xyz');
    expect(cleanTerminalLine('<img src=x onerror=alert(1)>')).toBe('<img src=x onerror=alert(1)>');
  });
  it('splits https links out and leaves the rest as text', () => {
    expect(lineParts('扫码 (https://a.example/q?x=1) 或 http://b')).toEqual([
      { text: '扫码 (' },
      { link: 'https://a.example/q?x=1' },
      { text: ') 或 http://b' },
    ]);
    expect(lineParts('')).toEqual([{ text: '' }]);
  });
  it('knows QR lines by their block characters', () => {
    expect(['█▀▀█', ' ▄ ', 'plain', '▐▌'].map(isQrLine)).toEqual([true, true, false, true]);
  });
});
