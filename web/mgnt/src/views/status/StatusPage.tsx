// The route "status": the gateway's card with its controls, models, channels, banners,
// heartbeats and scheduled tasks.
import { useState } from 'react';
import { useNavigate } from 'react-router';
import { Spinner } from '../../components/Spinner';
import { Button, Card, CardHeader } from '../../components/ui';
import { cn } from '../../lib/cn';
import { useGatewayStore } from '../../stores/gatewayStore';
import { toast } from '../../stores/toastStore';
import { InstallWizard } from '../../features/install';
import { BannerList } from './BannerList';
import { ChannelRow } from './ChannelRow';
import { ErrorLines } from './ErrorLines';
import { GatewayCard } from './GatewayCard';
import { HeartbeatCard } from './HeartbeatCard';
import { ModelList } from './ModelList';
import { LEVEL_STYLE } from './Pill';
import { TaskCard } from './TaskCard';
import { LEVEL_TEXT, isPendingLevel, overallLevel } from './statusLogic';
import { useGatewayActions } from './useGatewayActions';
import { useStatusData } from './useStatusData';

export function StatusPage() {
  const navigate = useNavigate();
  const gwState = useGatewayStore((s) => s.gwState);
  const models = useGatewayStore((s) => s.models);
  const modelsLoaded = useGatewayStore((s) => s.modelsLoaded);
  const configIssue = useGatewayStore((s) => s.gwConfigIssue);
  const startError = useGatewayStore((s) => s.gwStartError);
  const channels = useGatewayStore((s) => s.channels);
  const channelsError = useGatewayStore((s) => s.channelsError);
  const { acting, start, stop, restart, upgrade } = useGatewayActions();
  const { taskList, taskError, heartbeats, runningTask, banners, refreshing, onRefresh, runTask } = useStatusData(gwState);
  const tasks = taskList ?? [];
  const [wizardOpen, setWizardOpen] = useState(false);
  const [wizardForce, setWizardForce] = useState(false);

  const openWizard = () => {
    setWizardForce(gwState === 'broken');
    setWizardOpen(true);
  };

  const level = overallLevel(gwState, models, tasks, { configIssue, startError });
  const inert = ['scanning', 'not-installed', 'broken', 'starting', 'restarting'].includes(gwState);

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-view="status">
      {/* Below the window's drag strip: a press there moves the window instead of clicking. */}
      <header className="flex shrink-0 items-center gap-3 px-5 pb-2" style={{ paddingTop: 'var(--traffic-lights-h, 12px)' }}>
        <h1 className="font-heading font-semibold">运行状态</h1>
        <button
          type="button"
          title="刷新数据"
          data-refresh
          aria-busy={refreshing}
          disabled={refreshing || gwState === 'scanning'}
          onClick={onRefresh}
          className="rounded p-1 text-muted-foreground hover:bg-muted disabled:opacity-50"
        >
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden className={refreshing ? 'animate-spin' : ''}>
            <path d="M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
          </svg>
        </button>
        <span
          data-overall-badge={String(level)}
          className={cn(
            'ml-auto inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 text-xs font-semibold',
            LEVEL_STYLE[String(level)],
          )}
        >
          {isPendingLevel(level) ? <Spinner /> : <span className="h-1.5 w-1.5 rounded-full bg-current" />}
          {LEVEL_TEXT[String(level) as keyof typeof LEVEL_TEXT]}
        </span>
      </header>
      <div className="min-h-0 flex-1 overflow-auto px-5 pb-6">
        {wizardOpen ? (
          <InstallWizard
            force={wizardForce}
            onComplete={() => {
              setWizardOpen(false);
              setWizardForce(false);
              toast('配置完成！正在启动网关…');
              void start();
            }}
          />
        ) : (
          <div className="flex flex-col gap-4">
            <GatewayCard acting={acting} onInstall={openWizard} onStart={start} onStop={stop} onRestart={restart} onUpgrade={upgrade} />
            <div className={cn('flex flex-col gap-4', inert && 'pointer-events-none opacity-[.28]')} data-status-body data-inert={inert}>
              <div className="grid grid-cols-2 gap-4">
                <Card data-card="models">
                  <CardHeader
                    title="模型"
                    action={
                      <Button size="sm" variant="ghost" onClick={() => navigate('/status/add-model')}>
                        + 添加
                      </Button>
                    }
                  />
                  <ModelList models={models} loaded={modelsLoaded} unreadable={configIssue !== null} />
                </Card>
                <Card data-card="channels">
                  <CardHeader
                    title="通道"
                    action={
                      <Button size="sm" variant="ghost" onClick={() => navigate('/status/add-channel')}>
                        + 添加
                      </Button>
                    }
                  />
                  <div className="px-4 pb-3">
                    {channels.map((c) => (
                      <ChannelRow key={c.id} channel={c} />
                    ))}
                    {channelsError && (
                      <ErrorLines
                        text={channelsError}
                        className="pt-1 text-xs text-destructive"
                        detailClassName="max-h-24 overflow-y-auto pt-0.5"
                        data-channels-error
                      />
                    )}
                  </div>
                </Card>
              </div>
              {banners.length > 0 && <BannerList banners={banners} />}
              <div className="grid grid-cols-2 gap-4">
                <HeartbeatCard heartbeats={heartbeats} />
                <TaskCard
                  taskList={taskList}
                  taskError={taskError}
                  gwState={gwState}
                  runningTask={runningTask}
                  onRun={(t) => void runTask(t)}
                />
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}
