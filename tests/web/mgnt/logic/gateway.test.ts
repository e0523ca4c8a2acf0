import { describe, expect, it } from 'vitest';
import { canTransition, refreshDecision, signalLook, statsDecision, TRANSITIONS } from '@mgnt/stores/gatewayState';
import { chatErrorHint, compactNumber, usageParts } from '@mgnt/views/chat/replyExtras';
import { initialSidebarWidth, widthAfterResize, widthWhileDragging } from '@mgnt/components/sidebarWidth';
import { unreadFromSync } from '@mgnt/stores/unreadStore';
import { isBlockedKey } from '@mgnt/lib/blockedKeys';

const STATES = Object.keys(TRANSITIONS) as (keyof typeof TRANSITIONS)[];

describe('gateway state', () => {
  it('allows exactly the table of transitions', () => {
    const allowed = STATES.flatMap((from) => STATES.filter((to) => canTransition(from, to)).map((to) => `${from}>${to}`));
    expect(allowed.sort()).toEqual([
      'broken>scanning',
      'broken>starting',
      'not-installed>scanning',
      'not-installed>starting',
      'restarting>broken',
      'restarting>running',
      'restarting>stopped',
      'running>restarting',
      'running>scanning',
      'running>starting',
      'running>stopped',
      'scanning>broken',
      'scanning>not-installed',
      'scanning>running',
      'scanning>starting',
      'scanning>stopped',
      'starting>broken',
      'starting>running',
      'starting>stopped',
      'stopped>scanning',
      'stopped>starting',
    ]);
  });

  it.each([
    ['running', { installed: true, running: true }, 0, false, false, { kind: 'transition', to: 'running' }],
    [
      'an issue',
      { installed: true, running: false, issue: '安装不完整，请重新安装' },
      0,
      false,
      false,
      { kind: 'transition', to: 'broken' },
    ],
    ['auto-start under way', { installed: true, running: false }, 1, false, false, { kind: 'set', to: 'starting' }],
    ['installed, user stopped it', { installed: true, running: false }, 2, true, false, { kind: 'transition', to: 'stopped' }],
    ['installed, not running', { installed: true, running: false }, 3, false, false, { kind: 'set', to: 'stopped' }],
    ['not installed', { installed: false, running: false }, 0, false, false, { kind: 'transition', to: 'not-installed' }],
    ['own start, not up yet', { installed: true, running: false }, 0, false, true, { kind: 'none' }],
    ['own start, up', { installed: true, running: true }, 0, false, true, { kind: 'transition', to: 'running' }],
    ['status failed', null, 0, false, false, { kind: 'transition', to: 'not-installed' }],
    ['status failed during auto-start', null, 1, false, false, { kind: 'set', to: 'starting' }],
    ['status failed during own start', null, 0, false, true, { kind: 'none' }],
  ])('refresh: %s', (_n, status, boot, manual, starting, out) => {
    expect(refreshDecision(status, boot as number, manual as boolean, starting as boolean)).toEqual(out);
  });

  it.each([
    [{ running: true }, false, 'running'],
    [{ installed: true }, false, 'stopped'],
    [{}, false, 'not-installed'],
    [{ installed: true }, true, null],
    [{ running: true }, true, 'running'],
  ])('status check %j (start under way %s) → %s', (status, starting, out) => {
    expect(statsDecision(status, starting as boolean)).toBe(out);
  });

  it.each([
    ['not-installed', 'connected', 0, 'gray', '网关未安装，点击前往安装', false],
    ['stopped', 'connected', 0, 'gray', '网关已停止，点击前往启动', false],
    ['broken', 'connected', 0, 'red', '网关异常，点击查看详情', false],
    ['scanning', 'connected', 1, 'gray', '正在检测网关状态…', true],
    ['restarting', 'connected', 1, 'amber', '网关启动中，请稍候…', true],
    ['running', 'connected', 3, 'green', '网关已连接', false],
    ['running', 'connecting', 2, 'amber', '正在连接网关…', true],
    ['running', 'disconnected', 1, 'red', '网关未连接，点击查看详情', false],
  ])('indicator %s / %s', (gw, ws, level, colour, label, pulsing) => {
    expect(signalLook(gw as never, ws as never)).toEqual({ level, colour, label, pulsing });
  });
});

describe('chat extras', () => {
  it.each([
    ['Error: reasoning is required for this model', '输入 /think minimal'],
    ['No endpoints found that support tool use', '配置模型'],
    ['gateway token mismatch', '重新连接'],
    ['429 Too Many Requests', null],
    ['all fine', undefined],
  ])('hint for %j', (text, button) => {
    const hint = chatErrorHint(text);
    expect(hint === null ? undefined : hint.button).toBe(button);
  });

  it('formats the usage line', () => {
    expect([999, 1000, 1050, 15320, 2500000].map(compactNumber)).toEqual(['999', '1k', '1.1k', '15.3k', '2.5M']);
    expect(
      usageParts(
        { elapsedMs: 3210, inputTokens: 91000, outputTokens: 20, cacheRead: 1000, model: 'a/b/claude', estimated: false },
        100000,
      ).map((p) => [p.text, p.tone]),
    ).toEqual([
      ['3.2s', undefined],
      ['↑91k', undefined],
      ['↓20', undefined],
      ['R1k', undefined],
      ['91% ctx', 'destructive'],
      ['claude', undefined],
    ]);
    expect(usageParts({ elapsedMs: 12345, inputTokens: 80, estimated: false }, 100).map((p) => [p.text, p.tone])).toEqual([
      ['12s', undefined],
      ['↑80', undefined],
      ['80% ctx', 'warning'],
    ]);
  });
});

describe('frame rules', () => {
  it.each([
    [null, 290],
    ['100', 220],
    ['500', 320],
    ['250', 250],
    ['abc', 290],
    ['', 290],
  ])('stored width %j opens at %d', (stored, w) => {
    expect(initialSidebarWidth(stored)).toBe(w);
  });
  it('narrows with the window and never grows back', () => {
    expect(widthAfterResize(290, 730)).toBe(250);
    expect(widthAfterResize(250, 1400)).toBe(250);
    expect(widthAfterResize(290, 600)).toBe(220);
    expect(widthWhileDragging(290, 100, 400, 2000)).toBe(320);
    expect(widthWhileDragging(290, 100, 120, 760)).toBe(280);
  });
  it.each([
    [{ count: 3.7 }, 3],
    [{ count: -2 }, 0],
    [{ count: 'abc' }, 0],
    [null, 0],
    [{ count: Infinity }, 0],
  ])('unread sync %j → %d', (p, n) => {
    expect(unreadFromSync(p)).toBe(n);
  });
  it('blocks reload and developer keys only', () => {
    const k = (key: string, m: Partial<Record<'ctrlKey' | 'metaKey' | 'shiftKey', boolean>> = {}) =>
      isBlockedKey({ key, ctrlKey: false, metaKey: false, shiftKey: false, ...m });
    expect([
      k('F5'),
      k('F12'),
      k('r', { ctrlKey: true }),
      k('R', { metaKey: true }),
      k('I', { ctrlKey: true, shiftKey: true }),
      k('c', { metaKey: true, shiftKey: true }),
    ]).toEqual([true, true, true, true, true, true]);
    expect([k('r'), k('c', { ctrlKey: true }), k('a', { ctrlKey: true, shiftKey: true })]).toEqual([false, false, false]);
  });
});
