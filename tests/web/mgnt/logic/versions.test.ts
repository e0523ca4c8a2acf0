// The settings page's version comparison and window reset, and the install's remaining-time estimate.
import { describe, expect, it } from 'vitest';
import { estimateRemaining } from '@mgnt/features/install/installProgress';
import { compareVersions, resetFrame } from '@mgnt/views/settings/versions';

describe('settings and versions', () => {
  it('compares dotted versions', () => {
    expect(compareVersions('2.10', '2.9')).toBeGreaterThan(0);
    expect(compareVersions('v1.2', '1.2.0')).toBe(0);
    expect(compareVersions('1.2', 'v1.3')).toBeLessThan(0);
    expect(compareVersions('1.x', '1.0')).toBe(0);
  });

  it.each([
    [20, 30_000, '预计还需 2 分钟'],
    [88, 40_000, '预计还需 6 秒'],
    [97, 60_000, '即将完成'],
    [50, 1_000, null],
    [2, 60_000, null],
    [100, 60_000, null],
  ])('estimates %i%% after %i ms as %s', (percent, elapsed, text) => {
    expect(estimateRemaining(percent, 0, elapsed)).toBe(text);
  });

  it('centres the default frame in physical pixels', () => {
    expect(resetFrame(2, 1440, 900)).toEqual({ width: 2560, height: 1740, x: 160, y: 30 });
    expect(resetFrame(0, 1920, 1080)).toEqual({ width: 1280, height: 870, x: 320, y: 105 });
  });
});
