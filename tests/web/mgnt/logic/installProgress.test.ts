// The install card's progress through its steps, and the wizard's way between steps.
import { describe, expect, it } from 'vitest';
import { applyProgress, cardDone, initialCard, type InstallProgress } from '@mgnt/features/install/installProgress';
import { nextStep } from '@mgnt/features/install/InstallWizard';

describe('install progress', () => {
  const run = (seq: InstallProgress[]) => seq.reduce((s, p) => applyProgress(s, p, 1), initialCard(0));
  it('walks the steps through a whole install', () => {
    const seq: [InstallProgress, string[]][] = [
      [{ stage: 'resolving', percent: 1, message: 'r' }, ['running', 'pending', 'pending']],
      [{ stage: 'downloading', percent: 5, message: 'd' }, ['done', 'running', 'pending']],
      [{ stage: 'downloading', percent: 40, message: 'd' }, ['done', 'running', 'pending']],
      [{ stage: 'extracting', percent: 75, message: 'x' }, ['done', 'running', 'pending']],
      [{ stage: 'verifying', percent: 95, message: 'v' }, ['done', 'done', 'running']],
      [{ stage: 'done', percent: 100, message: 'ok' }, ['done', 'done', 'done']],
    ];
    let s = initialCard(0);
    for (const [p, steps] of seq) {
      s = applyProgress(s, p, 1);
      expect(s.steps).toEqual(steps);
      expect(s.percent).toBe(p.percent);
    }
    expect(cardDone(s)).toBe(true);
  });

  it('puts an error on the step of the last stage seen', () => {
    const s = run([
      { stage: 'downloading', percent: 40, message: '' },
      { stage: 'error', percent: 0, message: '下载失败: x' },
    ]);
    expect(s.steps).toEqual(['done', 'error', 'pending']);
    expect(s.failed).toBe(true);
    expect(s.message).toBe('下载失败: x');
    expect(run([{ stage: 'error', percent: 0, message: 'e' }]).steps).toEqual(['error', 'pending', 'pending']);
  });

  it('restarts the stage clock only when the stage changes', () => {
    let s = applyProgress(initialCard(0), { stage: 'downloading', percent: 5, message: '' }, 100);
    s = applyProgress(s, { stage: 'downloading', percent: 10, message: '' }, 200);
    expect(s.stageStart).toBe(100);
    s = applyProgress(s, { stage: 'error', percent: 0, message: '' }, 300);
    expect([s.stageStart, s.lastStage]).toEqual([100, 'downloading']);
  });

  it('moves the wizard forward, never past step 3', () => {
    expect(nextStep(1, new Set()).step).toBe(2);
    const last = nextStep(3, new Set([1, 2]));
    expect(last.step).toBe(3);
    expect([...last.done]).toEqual([1, 2, 3]);
  });
});
