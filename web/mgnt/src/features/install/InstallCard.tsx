// The wizard's first step: runs install_openclaw and shows its progress.
import { useEffect, useRef, useState } from 'react';
import { errorText, hasShell, invoke, listen } from '../../api/tolva';
import { Spinner } from '../../components/Spinner';
import { Button } from '../../components/ui';
import { cn } from '../../lib/cn';
import {
  applyProgress,
  cardDone,
  estimateRemaining,
  initialCard,
  previewSequence,
  type CardState,
  type InstallProgress,
} from './installProgress';
import { INSTALL_PROGRESS } from '../../../../shared/events.gen.js';

const LABELS = ['检查版本信息', '下载安装包', '验证安装'];

export function InstallCard({ onDone, force = false }: { onDone(): void; force?: boolean }) {
  const [card, setCard] = useState<CardState>(() => initialCard(Date.now()));
  const [running, setRunning] = useState(false);
  const [estimate, setEstimate] = useState<string | null>(null);
  const started = useRef(false);
  const doneCalled = useRef(false);
  const alive = useRef(true);
  const onDoneRef = useRef(onDone);
  onDoneRef.current = onDone;

  const progress = (p: InstallProgress) => {
    if (!alive.current) return;
    const now = Date.now();
    setCard((s) => {
      const next = applyProgress(s, p, now);
      setEstimate(p.stage === 'downloading' || p.stage === 'extracting' ? estimateRemaining(p.percent, next.stageStart, now) : null);
      return next;
    });
  };

  const start = async () => {
    setRunning(true);
    setEstimate(null);
    setCard((s) => ({ ...initialCard(s.stageStart), lastStage: s.lastStage, stageStart: s.stageStart }));
    if (!hasShell()) {
      for (const step of previewSequence()) {
        if (step.delay) await new Promise((r) => setTimeout(r, step.delay));
        progress(step.p);
      }
      return;
    }
    const unlisten = await listen<InstallProgress>(INSTALL_PROGRESS, progress);
    try {
      // A broken install is replaced, not taken as already there.
      await invoke('install_openclaw', force ? { force: true } : {});
    } catch (e) {
      progress({ stage: 'error', percent: 0, message: errorText(e) });
    } finally {
      unlisten();
    }
  };

  useEffect(() => {
    alive.current = true;
    if (!started.current) {
      started.current = true;
      void start();
    }
    return () => {
      alive.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const done = cardDone(card);
  useEffect(() => {
    if (done && !doneCalled.current) {
      doneCalled.current = true;
      onDoneRef.current();
    }
  }, [done]);

  const errorStep = card.steps.indexOf('error');
  return (
    <div className="flex flex-col items-center gap-4 py-6" data-install-card data-failed={card.failed} data-done={done}>
      <div
        className={cn(
          'flex h-16 w-16 items-center justify-center rounded-2xl',
          done ? 'bg-success-container text-success' : 'bg-primary/15 text-primary',
        )}
      >
        {done ? '✓' : running && !card.failed ? <Spinner className="h-6 w-6" /> : '↓'}
      </div>
      <h2 className="font-heading text-lg font-bold">下载并安装 OpenClaw</h2>
      <p className="text-sm text-muted-foreground" data-install-subtitle>
        {running && !done && !card.failed
          ? `Tolva 正在帮你安装 OpenClaw，请勿退出和关闭窗口${estimate ? `，${estimate}` : ''}`
          : '本地运行的 AI Agent 网关，数据不离开你的设备。'}
      </p>
      <ol className="flex w-full max-w-sm flex-col">
        {LABELS.map((label, i) => {
          const st = card.steps[i];
          return (
            <li key={label} data-install-step={i + 1} data-state={st} className={cn('flex gap-3', st === 'pending' && 'opacity-40')}>
              <div className="flex flex-col items-center">
                <span
                  className={cn(
                    'flex h-6 w-6 items-center justify-center rounded-full border text-xs',
                    st === 'done' && 'border-success bg-success-container text-success',
                    st === 'error' && 'border-destructive text-destructive',
                  )}
                >
                  {st === 'done' ? '✓' : st === 'running' ? <Spinner className="h-3 w-3" /> : st === 'error' ? '✕' : ''}
                </span>
                {i < 2 && <span className="w-px flex-1 bg-border" />}
              </div>
              <div className="pb-4">
                <div className="text-sm">{label}</div>
                {i === 1 && st === 'running' && (
                  <div className="mt-1">
                    <div className="h-[3px] w-[240px] max-w-full rounded bg-muted">
                      <div data-progress-bar className="h-full rounded bg-primary" style={{ width: `${card.percent}%` }} />
                    </div>
                    <div className="mt-1 text-xs text-success" data-install-message>
                      {card.message}
                      {estimate ? ` · ${estimate}` : ''}
                    </div>
                  </div>
                )}
                {i === 1 && st === 'done' && <div className="text-xs text-muted-foreground">已安装</div>}
                {i !== 1 && st === 'running' && (
                  <div className="text-xs text-muted-foreground" data-install-message>
                    {card.message}
                  </div>
                )}
              </div>
            </li>
          );
        })}
      </ol>
      {card.failed && card.message && errorStep >= 0 && (
        <div className="flex w-full max-w-sm flex-col items-center gap-2">
          <div className="flex w-full gap-2 rounded-md bg-destructive-container p-3 text-sm text-destructive" data-install-error>
            ⓘ {card.message}
          </div>
          <Button variant="secondary" onClick={() => void start()}>
            重试
          </Button>
        </div>
      )}
    </div>
  );
}
