// How the install's progress events move the card's three steps.
export type StepState = 'pending' | 'running' | 'done' | 'error';
export type Stage = 'resolving' | 'downloading' | 'extracting' | 'verifying' | 'done' | 'error';
export interface InstallProgress {
  stage: Stage;
  percent: number;
  message: string;
}

export interface CardState {
  steps: [StepState, StepState, StepState];
  percent: number;
  message: string;
  failed: boolean;
  lastStage: Stage;
  stageStart: number;
}

export const STAGE_STEP: Record<Exclude<Stage, 'error'>, number> = {
  resolving: 0,
  downloading: 1,
  extracting: 1,
  verifying: 2,
  done: 2,
};

export const initialCard = (now: number): CardState => ({
  steps: ['pending', 'pending', 'pending'],
  percent: 0,
  message: '',
  failed: false,
  lastStage: 'resolving',
  stageStart: now,
});

export function applyProgress(s: CardState, p: InstallProgress, now: number): CardState {
  const stage = p.stage;
  let { lastStage, stageStart } = s;
  if (stage !== 'error') {
    if (stage !== lastStage) stageStart = now;
    lastStage = stage;
  }
  const index = stage === 'error' ? (STAGE_STEP[lastStage as Exclude<Stage, 'error'>] ?? 0) : STAGE_STEP[stage];
  const steps = [0, 1, 2].map((i) => {
    if (stage === 'done') return 'done';
    if (i < index) return 'done';
    if (i > index) return 'pending';
    return stage === 'error' ? 'error' : 'running';
  }) as CardState['steps'];
  return { steps, percent: p.percent, message: p.message, failed: stage === 'error', lastStage, stageStart };
}

export const cardDone = (s: CardState) => s.steps.every((x) => x === 'done');

// The time left in a stage, from how fast its percentage has moved so far.
export function estimateRemaining(percent: number, stageStart: number, now: number = Date.now()): string | null {
  if (percent <= 2 || percent >= 100) return null;
  const elapsed = now - stageStart;
  if (elapsed < 1500) return null;
  const total = elapsed / (percent / 100);
  const remaining = Math.max(0, total - elapsed);
  const s = Math.ceil(remaining / 1000);
  if (s < 5) return '即将完成';
  if (s < 60) return `预计还需 ${s} 秒`;
  return `预计还需 ${Math.ceil(s / 60)} 分钟`;
}

// The install as the page plays it without the shell.
export function previewSequence(): { delay: number; p: InstallProgress }[] {
  const out: { delay: number; p: InstallProgress }[] = [
    { delay: 0, p: { stage: 'resolving', percent: 2, message: '获取最新版本信息…' } },
    { delay: 800, p: { stage: 'downloading', percent: 5, message: '准备下载…' } },
  ];
  for (let p = 5; p <= 75; p += 5) {
    out.push({ delay: 120, p: { stage: 'downloading', percent: p, message: `下载中… ${(((p - 5) / 70) * 150).toFixed(1)} / 150.0 MB` } });
  }
  out.push({ delay: 0, p: { stage: 'extracting', percent: 78, message: '解压安装中…' } });
  out.push({ delay: 600, p: { stage: 'verifying', percent: 95, message: '验证安装…' } });
  out.push({ delay: 400, p: { stage: 'done', percent: 100, message: 'OpenClaw 安装完成 ✓' } });
  return out;
}
