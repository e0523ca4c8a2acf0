// The gateway's own card: its state, figures and the buttons that start, stop, restart or
// install it, with the confirmations before a stop or restart.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { WarningIcon } from '../../components/icons';
import { Spinner } from '../../components/Spinner';
import { Button, Card, ConfirmDialog } from '../../components/ui';
import { cn } from '../../lib/cn';
import { useGatewayStore } from '../../stores/gatewayStore';
import { Pill } from './Pill';
import { ErrorLines } from './ErrorLines';
import { failedAtText, isNewerVersion, splitErrorText, startingText, uptimeText } from './statusLogic';
import type { Acting } from './useGatewayActions';

export function GatewayCard({
  acting,
  onInstall,
  onStart,
  onStop,
  onRestart,
  onUpgrade,
}: {
  acting: Acting;
  onInstall(): void;
  onStart(): void;
  onStop(): void;
  onRestart(): void;
  onUpgrade(): void;
}) {
  const gwState = useGatewayStore((s) => s.gwState);
  const gwVersion = useGatewayStore((s) => s.gwVersion);
  const latestVersion = useGatewayStore((s) => s.latestVersion);
  const gwIssue = useGatewayStore((s) => s.gwIssue);
  const configIssue = useGatewayStore((s) => s.gwConfigIssue);
  const startError = useGatewayStore((s) => s.gwStartError);
  const lastFailed = useGatewayStore((s) => s.gwLastFailedStart);
  const stats = useGatewayStore((s) => s.gwStats);
  const startingAt = useGatewayStore((s) => s.gwStartingAt);
  const [confirm, setConfirm] = useState<null | 'stop' | 'restart'>(null);
  const [elapsed, setElapsed] = useState(0);
  const timer = useRef<number | null>(null);

  useEffect(() => {
    const tick = () => setElapsed(startingAt === null ? 0 : Math.floor((Date.now() - startingAt) / 1000));
    tick();
    if (startingAt === null) return undefined;
    timer.current = window.setInterval(tick, 1000);
    return () => {
      if (timer.current !== null) window.clearInterval(timer.current);
    };
  }, [startingAt]);

  const busy = acting !== null;
  const secs = elapsed > 0 ? ` ${elapsed}s` : '';
  let badge: ReactNode;
  let middle: ReactNode;
  let buttons: ReactNode;
  const statsLine = (
    <div className="flex gap-6" data-stats>
      <Stat label="已连续运行" value={stats && stats.uptime_ms != null ? uptimeText(stats.uptime_ms) : '—'} />
      <Stat label="今日消息数" value={stats ? String(stats.today_requests) : '—'} />
      <Stat label="平均回复时间" value={stats && stats.avg_response_ms != null ? `${(stats.avg_response_ms / 1000).toFixed(2)} 秒` : '—'} />
      <Stat
        label="版本号"
        value={
          <>
            {gwVersion ?? '—'}
            {isNewerVersion(latestVersion, gwVersion) && (
              <button
                type="button"
                data-upgrade
                disabled={busy}
                title={`升级到 ${latestVersion}`}
                onClick={onUpgrade}
                className="ml-2 rounded-full bg-primary/15 px-2 py-0.5 text-[11px] text-primary disabled:opacity-50"
              >
                升级 {latestVersion}
              </button>
            )}
          </>
        }
      />
    </div>
  );
  switch (gwState) {
    case 'scanning':
      badge = (
        <Pill tone="muted">
          <Spinner />
          检测中
        </Pill>
      );
      middle = '正在扫描本地环境，检查网关安装情况…';
      buttons = <Button disabled>检测中…</Button>;
      break;
    case 'not-installed':
      badge = <Pill tone="error">未安装</Pill>;
      middle = '安装网关后即可使用 AI Agent，管理模型与通道，查看实时运行状态。';
      buttons = <Button onClick={onInstall}>立即安装</Button>;
      break;
    case 'broken':
      badge = <Pill tone="warning">异常</Pill>;
      middle = gwIssue || '检测到已安装的 OpenClaw 无法正常工作，需要重新安装。';
      buttons = <Button onClick={onInstall}>重新安装</Button>;
      break;
    case 'starting':
    case 'restarting': {
      const word = gwState === 'starting' ? '启动中' : '重启中';
      badge = (
        <Pill tone="muted">
          <Spinner />
          {word}
          {secs}
        </Pill>
      );
      middle = startingText(gwState, elapsed);
      buttons = (
        <Button disabled>
          <Spinner />
          {elapsed > 0 ? `${word}${secs}` : '…'}
        </Button>
      );
      break;
    }
    case 'running':
      badge = <Pill tone="ok">运行中</Pill>;
      // The running gateway read the file when it started; the next start would fail on it.
      middle = configIssue ? <Reason kind="config" text={configIssue} /> : statsLine;
      buttons = (
        <>
          <Button variant="secondary" disabled={busy} onClick={() => setConfirm('stop')}>
            {acting === 'stop' ? (
              <>
                <Spinner />
                停止中…
              </>
            ) : acting === 'start' ? (
              <>
                <Spinner />
                启动中…
              </>
            ) : (
              '停止网关'
            )}
          </Button>
          <Button disabled={busy} onClick={() => setConfirm('restart')}>
            {acting === 'restart' ? (
              <>
                <Spinner />
                重启中…
              </>
            ) : (
              '重启网关'
            )}
          </Button>
        </>
      );
      break;
    default:
      badge = <Pill tone="error">已停止</Pill>;
      // The file's fault is what a start meets now; else the last start's own reason. A start
      // that failed on a file read well since is history, told as such with its time.
      middle = configIssue ? (
        <Reason kind="config" text={configIssue} />
      ) : startError ? (
        <Reason kind="start" text={startError} />
      ) : lastFailed ? (
        <PastFailure text={lastFailed.text} atMs={lastFailed.at_ms} />
      ) : (
        statsLine
      );
      buttons = (
        <Button disabled={busy} onClick={onStart}>
          {acting === 'start' ? (
            <>
              <Spinner />
              启动中…
            </>
          ) : acting === 'stop' ? (
            <>
              <Spinner />
              停止中…
            </>
          ) : (
            '启动网关'
          )}
        </Button>
      );
  }
  const lit = gwState === 'running';
  return (
    <Card className="flex h-[116px] items-center gap-4 px-5" data-gateway-card={gwState}>
      <div className="relative flex h-16 w-16 shrink-0 items-center justify-center rounded-lg bg-muted" data-visual>
        {gwState === 'scanning' ? (
          <div className="relative h-12 w-12 rounded-full bg-black/60">
            <div
              className="absolute inset-0 animate-spin rounded-full"
              style={{ animationDuration: '2.4s', background: 'conic-gradient(rgba(139,92,246,.5), transparent 30%)' }}
            />
          </div>
        ) : gwState === 'not-installed' ? (
          <WarningIcon className="h-8 w-8 text-destructive" />
        ) : (
          <span className={cn('h-3 w-3 rounded-full', lit ? 'bg-success shadow-[0_0_12px] shadow-success' : 'bg-border')} />
        )}
        {lit &&
          [0, 0.7, 1.4].map((d) => (
            <span
              key={d}
              className="absolute h-3 w-3 animate-ping rounded-full border border-success"
              style={{ animationDuration: '2.4s', animationDelay: `${d}s` }}
            />
          ))}
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="font-heading font-bold">OpenClaw 网关</span>
          <span data-gw-badge>{badge}</span>
        </div>
        <div className="mt-2 text-sm text-muted-foreground" data-gw-middle>
          {middle}
        </div>
      </div>
      <div className="flex shrink-0 gap-2" data-gw-buttons>
        {buttons}
      </div>
      {confirm === 'stop' && (
        <ConfirmDialog
          title="停止网关"
          msg="停止后 Openclaw 将无法响应任何消息，确定要停止吗？"
          confirmLabel="停止"
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            setConfirm(null);
            onStop();
          }}
        />
      )}
      {confirm === 'restart' && (
        <ConfirmDialog
          title="重启网关"
          msg="重启期间 Openclaw 将中断响应，整个过程通常需要 30 秒到 2 分钟，确定要重启吗？"
          confirmLabel="重启"
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            setConfirm(null);
            onRestart();
          }}
        />
      )}
    </Card>
  );
}

// The sentence on top, the gateway's own words below it; the card's height holds three lines.
function Reason({ kind, text }: { kind: 'config' | 'start'; text: string }) {
  return (
    <ErrorLines
      text={text}
      className="text-xs text-destructive"
      sentenceClassName="line-clamp-2 [overflow-wrap:anywhere]"
      detailClassName="line-clamp-1"
      data-gw-reason={kind}
    />
  );
}

function PastFailure({ text, atMs }: { text: string; atMs: number }) {
  const { sentence } = splitErrorText(text);
  return (
    <div className="text-xs text-muted-foreground" title={text} data-gw-reason="past">
      <div data-past-when>上次启动失败（{failedAtText(atMs)}）</div>
      <div className="line-clamp-2 [overflow-wrap:anywhere]" data-past-text>
        {sentence}
      </div>
    </div>
  );
}

function Stat({ label, value }: { label: string; value: ReactNode }) {
  return (
    <div data-stat={label}>
      <div className="text-sm font-semibold text-foreground">{value}</div>
      <div className="text-[11px]">{label}</div>
    </div>
  );
}
