// The route "status": the gateway's card with its controls, models, channels, banners,
// heartbeats and scheduled tasks.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { appVersion, errorText, hasShell, invoke, isWebLink } from '../../api/tolva';
import { fetchMakerApi, trackEvent } from '../../api/maker';
import { ConfirmDialog, Button, Card } from '../../components/ui';
import { WarningIcon } from '../../components/icons';
import { cn } from '../../lib/cn';
import { useGatewayStore, type ChannelEntry, type ModelEntry } from '../../stores/gatewayStore';
import { useToastStore } from '../../stores/toastStore';
import { InstallWizard } from '../install/InstallWizard';
import {
  LEVEL_TEXT, bannerPlatform, failingTask, heartbeatTime, isNewerVersion, overallLevel, scheduleText, startingText,
  taskState, uptimeText, type HeartbeatLogEntry, type TaskItem,
} from './statusLogic';

interface Banner { title: string; linkUrl?: string; imageUrl?: string }
type Acting = null | 'stop' | 'start' | 'restart';

const toast = (msg: string, variant: 'success' | 'error' = 'success') => useToastStore.getState().showToast(msg, variant);
const Spinner = ({ className }: { className?: string }) => (
  <span className={cn('inline-block h-3 w-3 animate-spin rounded-full border-2 border-current border-t-transparent', className)} aria-hidden />
);

const LEVEL_STYLE: Record<string, string> = {
  ok: 'bg-success-container text-success', warning: 'bg-warning-container text-warning',
  error: 'bg-destructive-container text-destructive', null: 'bg-muted text-muted-foreground',
};

function Pill({ tone, children }: { tone: 'ok' | 'error' | 'warning' | 'muted'; children: React.ReactNode }) {
  const cls = { ok: LEVEL_STYLE.ok, error: LEVEL_STYLE.error, warning: LEVEL_STYLE.warning, muted: LEVEL_STYLE.null }[tone];
  return <span className={cn('inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[11px] font-semibold', cls)}>{children}</span>;
}

export function StatusPage() {
  const navigate = useNavigate();
  const gwState = useGatewayStore((s) => s.gwState);
  const models = useGatewayStore((s) => s.models);
  const channels = useGatewayStore((s) => s.channels);
  const [acting, setActing] = useState<Acting>(null);
  const [wizardOpen, setWizardOpen] = useState(false);
  const [wizardForce, setWizardForce] = useState(false);
  const [tasks, setTasks] = useState<TaskItem[]>([]);
  const [heartbeats, setHeartbeats] = useState<HeartbeatLogEntry[]>([]);
  const [runningTask, setRunningTask] = useState<string | null>(null);
  const [banners, setBanners] = useState<Banner[]>([]);
  const [refreshing, setRefreshing] = useState(false);

  const loadTasks = () => invoke('list_cron_tasks').then((t) => setTasks(Array.isArray(t) ? t : []), () => setTasks([]));
  const loadHeartbeats = () =>
    invoke('list_heartbeat_logs', { limit: 5 }).then((h) => setHeartbeats(Array.isArray(h) ? h.slice(0, 5) : []), () => setHeartbeats([]));

  useEffect(() => {
    void useGatewayStore.getState().refresh();
    trackEvent('page.view', { page: 'status' });
    let alive = true;
    (async () => {
      const query: Record<string, string> = {};
      const platform = bannerPlatform(navigator.userAgent);
      if (platform) query.platform = platform;
      try { query.version = await appVersion(); } catch { /* left out */ }
      try {
        const r = await fetchMakerApi<{ banners?: unknown }>('/api/v1/banners/active', query);
        if (alive) setBanners(Array.isArray(r?.banners) ? (r.banners as Banner[]) : []);
      } catch {
        if (alive) setBanners([]);
      }
    })();
    return () => { alive = false; };
  }, []);

  useEffect(() => {
    if (gwState !== 'running') return;
    void loadTasks();
    void loadHeartbeats();
  }, [gwState]);

  const store = useGatewayStore.getState;
  const runAction = async (kind: Exclude<Acting, null>, action: () => Promise<void>, done: string) => {
    setActing(kind);
    try {
      await action();
      toast(done);
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      setActing(null);
    }
  };
  const start = () => runAction('start', () => store().startGateway(), '网关已启动');
  const stop = () => runAction('stop', () => store().stopGateway(), '网关已停止');
  const restart = () => runAction('restart', () => store().restartGateway(), '网关已重启');
  const upgrade = async () => {
    setActing('start');
    try {
      await store().upgradeGateway();
      await store().refresh();
    } catch (error) {
      // An upgrade that fails says so instead of leaving the old version silently.
      toast(errorText(error), 'error');
    } finally {
      setActing(null);
    }
  };
  const openWizard = () => {
    setWizardForce(gwState === 'broken');
    setWizardOpen(true);
  };

  const onRefresh = async () => {
    setRefreshing(true);
    await store().refreshStats();
    await loadTasks();
    await loadHeartbeats();
    setTimeout(() => setRefreshing(false), 400);
  };

  const runTask = async (task: TaskItem) => {
    const wasFailed = task.status === 'failed';
    setRunningTask(task.id);
    try {
      await invoke('run_cron_task_now', { id: task.id });
      await loadTasks();
      toast(wasFailed ? '任务已重试' : '任务已触发执行');
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      setRunningTask(null);
    }
  };

  const openBanner = async (b: Banner) => {
    const url = b.linkUrl ?? '';
    if (!url) return;
    trackEvent('banner.click', { title: b.title, linkUrl: url });
    const fallback = () => {
      if (isWebLink(url)) window.open(url, '_blank', 'noopener,noreferrer');
    };
    if (!hasShell()) return fallback();
    try {
      await invoke('open_url', { url });
    } catch {
      fallback();
    }
  };

  const level = overallLevel(gwState, models, tasks);
  const inert = ['scanning', 'not-installed', 'broken', 'starting', 'restarting'].includes(gwState);

  return (
    <div className="flex min-h-0 flex-1 flex-col" data-view="status">
      <header className="flex h-12 shrink-0 items-center gap-3 px-5">
        <h1 className="font-heading font-semibold">运行状态</h1>
        <button
          type="button" title="刷新数据" data-refresh aria-busy={refreshing}
          disabled={refreshing || gwState === 'scanning'} onClick={onRefresh}
          className="rounded p-1 text-muted-foreground hover:bg-muted disabled:opacity-50"
        >
          <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden className={refreshing ? 'animate-spin' : ''}>
            <path d="M13 8a5 5 0 1 1-1.5-3.5M13 2.5V5h-2.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
          </svg>
        </button>
        <span data-overall-badge={String(level)} className={cn('ml-auto inline-flex items-center gap-1.5 rounded-full px-2.5 py-1 text-xs font-semibold', LEVEL_STYLE[String(level)])}>
          {level === null ? <Spinner /> : <span className="h-1.5 w-1.5 rounded-full bg-current" />}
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
                  <CardHead title="模型" action={<Button size="sm" variant="ghost" onClick={() => navigate('/status/add-model')}>+ 添加</Button>} />
                  <ModelList models={models} />
                </Card>
                <Card data-card="channels">
                  <CardHead title="通道" action={<Button size="sm" variant="ghost" onClick={() => navigate('/status/add-channel')}>+ 添加</Button>} />
                  <div className="px-4 pb-3">{channels.map((c) => <ChannelRow key={c.id} channel={c} />)}</div>
                </Card>
              </div>
              {banners.length > 0 && (
                <div className="flex flex-col gap-2">
                  {banners.map((b, i) => (
                    <div key={i} role="button" tabIndex={0} title={b.title} data-banner onClick={() => void openBanner(b)}
                      className="flex cursor-pointer items-center gap-3 rounded-lg border border-muted bg-card px-4 py-2">
                      {b.imageUrl && <img src={b.imageUrl} alt="" width={32} height={32} onError={(e) => { e.currentTarget.style.display = 'none'; }} />}
                      <span className="flex-1 truncate text-sm">{b.title}</span>
                      <Button size="sm" variant="secondary" onClick={(e) => { e.stopPropagation(); void openBanner(b); }}>了解详情</Button>
                    </div>
                  ))}
                </div>
              )}
              <div className="grid grid-cols-2 gap-4">
                <Card data-card="heartbeats">
                  <CardHead
                    title={<>灵魂心跳{heartbeats.length > 0 && <span className="ml-2 text-[11px] font-normal text-muted-foreground">最近 {heartbeats.length} 次</span>}</>}
                    action={<Button size="sm" variant="ghost" title="编辑灵魂文件 SOUL.md" onClick={() => navigate('/soul')}>编辑灵魂</Button>}
                  />
                  <div className="px-4 pb-3">
                    {heartbeats.length === 0 ? <Empty text="网关启动后将自动记录" /> : heartbeats.map((h, i) => (
                      <div key={i} data-heartbeat className="flex items-center gap-2 py-1.5 text-sm">
                        <span className={cn('h-2 w-2 rounded-full', h.ok ? 'bg-secondary' : 'bg-destructive')} />
                        <span className="flex-1 truncate">{h.label}</span>
                        <span className="text-xs text-muted-foreground">{heartbeatTime(h.time)}</span>
                        <Pill tone={h.ok ? 'ok' : 'error'}>{h.ok ? 'OK' : 'FAIL'}</Pill>
                      </div>
                    ))}
                  </div>
                </Card>
                <Card data-card="tasks">
                  <CardHead
                    title={<>定时任务{tasks.some(failingTask) && <span className="ml-2" data-task-alert><Pill tone="error">异常</Pill></span>}</>}
                    action={<Button size="sm" variant="ghost" onClick={() => navigate('/status/tasks/new')}>+ 新建</Button>}
                  />
                  <div className="px-4 pb-3">
                    {tasks.length === 0 ? <Empty text="暂无定时任务" /> : tasks.map((t) => {
                      const st = taskState(t);
                      const busy = runningTask === t.id;
                      return (
                        <div key={t.id} data-task={t.id} data-task-state={st.kind} className="flex items-center gap-2 py-1.5">
                          <span title={st.label} className={cn('h-2 w-2 rounded-full', st.kind === 'running' && 'animate-pulse bg-accent', st.kind === 'paused' && 'bg-border', st.kind === 'error' && 'bg-destructive')} />
                          <div className="min-w-0 flex-1">
                            <div className="truncate text-sm">{t.name}</div>
                            <div className="truncate text-xs text-muted-foreground">{`${t.lastRun ?? ''} · ${scheduleText(t.schedule)} · ${st.label}`}</div>
                          </div>
                          <Button size="sm" variant="ghost" disabled={busy} onClick={() => navigate(`/status/tasks/${encodeURIComponent(t.id)}/edit`)}>编辑</Button>
                          <Button size="icon" variant="ghost" disabled={busy} title={t.status === 'failed' ? '重试任务' : '立即执行任务'} onClick={() => void runTask(t)}>
                            {busy ? <Spinner /> : t.status === 'failed' ? '↻' : '▶'}
                          </Button>
                        </div>
                      );
                    })}
                  </div>
                </Card>
              </div>
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

function CardHead({ title, action }: { title: React.ReactNode; action?: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between px-4 pb-2 pt-3">
      <h3 className="font-heading text-sm font-bold">{title}</h3>
      {action}
    </div>
  );
}

function Empty({ text }: { text: string }) {
  return <div className="flex flex-col items-center gap-2 py-6 text-sm text-muted-foreground"><span aria-hidden>○</span>{text}</div>;
}

function GatewayCard({ acting, onInstall, onStart, onStop, onRestart, onUpgrade }: {
  acting: Acting; onInstall(): void; onStart(): void; onStop(): void; onRestart(): void; onUpgrade(): void;
}) {
  const gwState = useGatewayStore((s) => s.gwState);
  const gwVersion = useGatewayStore((s) => s.gwVersion);
  const latestVersion = useGatewayStore((s) => s.latestVersion);
  const gwIssue = useGatewayStore((s) => s.gwIssue);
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
    return () => { if (timer.current !== null) window.clearInterval(timer.current); };
  }, [startingAt]);

  const busy = acting !== null;
  const secs = elapsed > 0 ? ` ${elapsed}s` : '';
  let badge: React.ReactNode;
  let middle: React.ReactNode;
  let buttons: React.ReactNode;
  const statsLine = (
    <div className="flex gap-6" data-stats>
      <Stat label="已连续运行" value={stats && stats.uptime_ms != null ? uptimeText(stats.uptime_ms) : '—'} />
      <Stat label="今日消息数" value={stats ? String(stats.today_requests) : '—'} />
      <Stat label="平均回复时间" value={stats && stats.avg_response_ms != null ? `${(stats.avg_response_ms / 1000).toFixed(2)} 秒` : '—'} />
      <Stat label="版本号" value={<>{gwVersion ?? '—'}{isNewerVersion(latestVersion, gwVersion) && (
        <button type="button" data-upgrade disabled={busy} title={`升级到 ${latestVersion}`} onClick={onUpgrade}
          className="ml-2 rounded-full bg-primary/15 px-2 py-0.5 text-[11px] text-primary disabled:opacity-50">升级 {latestVersion}</button>
      )}</>} />
    </div>
  );
  switch (gwState) {
    case 'scanning':
      badge = <Pill tone="muted"><Spinner />检测中</Pill>;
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
      badge = <Pill tone="muted"><Spinner />{word}{secs}</Pill>;
      middle = startingText(gwState, elapsed);
      buttons = <Button disabled><Spinner />{elapsed > 0 ? `${word}${secs}` : '…'}</Button>;
      break;
    }
    case 'running':
      badge = <Pill tone="ok">运行中</Pill>;
      middle = statsLine;
      buttons = (
        <>
          <Button variant="secondary" disabled={busy} onClick={() => setConfirm('stop')}>{acting === 'stop' ? <><Spinner />停止中…</> : acting === 'start' ? <><Spinner />启动中…</> : '停止网关'}</Button>
          <Button disabled={busy} onClick={() => setConfirm('restart')}>{acting === 'restart' ? <><Spinner />重启中…</> : '重启网关'}</Button>
        </>
      );
      break;
    default:
      badge = <Pill tone="error">已停止</Pill>;
      middle = statsLine;
      buttons = <Button disabled={busy} onClick={onStart}>{acting === 'start' ? <><Spinner />启动中…</> : acting === 'stop' ? <><Spinner />停止中…</> : '启动网关'}</Button>;
  }
  const lit = gwState === 'running';
  return (
    <Card className="flex h-[116px] items-center gap-4 px-5" data-gateway-card={gwState}>
      <div className="relative flex h-16 w-16 shrink-0 items-center justify-center rounded-lg bg-muted" data-visual>
        {gwState === 'scanning' ? (
          <div className="relative h-12 w-12 rounded-full bg-black/60">
            <div className="absolute inset-0 animate-spin rounded-full" style={{ animationDuration: '2.4s', background: 'conic-gradient(rgba(139,92,246,.5), transparent 30%)' }} />
          </div>
        ) : gwState === 'not-installed' ? (
          <WarningIcon className="h-8 w-8 text-destructive" />
        ) : (
          <span className={cn('h-3 w-3 rounded-full', lit ? 'bg-success shadow-[0_0_12px] shadow-success' : 'bg-border')} />
        )}
        {lit && [0, 0.7, 1.4].map((d) => (
          <span key={d} className="absolute h-3 w-3 animate-ping rounded-full border border-success" style={{ animationDuration: '2.4s', animationDelay: `${d}s` }} />
        ))}
      </div>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2"><span className="font-heading font-bold">OpenClaw 网关</span><span data-gw-badge>{badge}</span></div>
        <div className="mt-2 text-sm text-muted-foreground" data-gw-middle>{middle}</div>
      </div>
      <div className="flex shrink-0 gap-2" data-gw-buttons>{buttons}</div>
      {confirm === 'stop' && (
        <ConfirmDialog title="停止网关" msg="停止后 Openclaw 将无法响应任何消息，确定要停止吗？" confirmLabel="停止"
          onCancel={() => setConfirm(null)} onConfirm={() => { setConfirm(null); onStop(); }} />
      )}
      {confirm === 'restart' && (
        <ConfirmDialog title="重启网关" msg="重启期间 Openclaw 将中断响应，整个过程通常需要 30 秒到 2 分钟，确定要重启吗？" confirmLabel="重启"
          onCancel={() => setConfirm(null)} onConfirm={() => { setConfirm(null); onRestart(); }} />
      )}
    </Card>
  );
}

function Stat({ label, value }: { label: string; value: React.ReactNode }) {
  return (
    <div data-stat={label}>
      <div className="text-sm font-semibold text-foreground">{value}</div>
      <div className="text-[11px]">{label}</div>
    </div>
  );
}

function ModelList({ models }: { models: ModelEntry[] }) {
  const [expanded, setExpanded] = useState(false);
  const [switching, setSwitching] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const [confirmKey, setConfirmKey] = useState<string | null>(null);
  if (models.length === 0) return <div className="px-4 pb-3"><Empty text="尚未配置模型" /></div>;
  const shown = expanded || models.length <= 3 ? models : models.slice(0, 3);
  const busy = switching !== null || deleting;

  const switchTo = async (key: string) => {
    setSwitching(key);
    try {
      await invoke('set_primary_model', { model: key });
      await useGatewayStore.getState().refreshStats();
      toast('模型已切换');
    } catch (error) {
      await useGatewayStore.getState().refreshStats();
      toast(errorText(error), 'error');
    } finally {
      setTimeout(() => setSwitching(null), 300);
    }
  };
  const remove = async (key: string) => {
    setDeleting(true);
    try {
      await invoke('remove_model', { model: key });
      await useGatewayStore.getState().refreshModels();
      toast('模型已删除');
    } catch (error) {
      toast(errorText(error), 'error');
    } finally {
      setDeleting(false);
    }
  };

  return (
    <div className={cn('px-4 pb-3', busy && 'pointer-events-none opacity-50')} data-model-list data-busy={busy}>
      {shown.map((m, i) => (
        <div key={m.key} data-model-row={m.key} className={cn('flex items-center gap-2 py-2', i > 0 && 'border-t border-muted')}>
          <span className={cn('rounded px-1.5 py-0.5 text-[11px] font-bold', m.is_default ? 'bg-accent/20 text-accent' : 'bg-muted text-muted-foreground')}>{m.is_default ? '主' : '其他'}</span>
          <span className="min-w-0 flex-1 truncate text-sm">{m.key}</span>
          <Pill tone={m.available ? 'ok' : 'error'}>{m.available ? '可用' : '未配置'}</Pill>
          {switching === m.key ? <span className="flex items-center gap-1 text-xs"><Spinner />切换中</span>
            : m.is_default ? <span className="text-xs text-muted-foreground">当前</span>
              : <Button size="sm" variant="secondary" disabled={switching !== null} onClick={() => void switchTo(m.key)}>切换</Button>}
          {switching === null && (
            <button type="button" title="删除模型" data-delete-model onClick={() => setConfirmKey(m.key)} className="px-1 text-muted-foreground/60 hover:text-destructive">×</button>
          )}
        </div>
      ))}
      {models.length > 3 && (
        <button type="button" data-model-more className="mt-1 text-xs text-primary" onClick={() => setExpanded(!expanded)}>
          {expanded ? '收起' : `显示更多（${models.length - 3}）`}
        </button>
      )}
      {confirmKey && (
        <ConfirmDialog title="删除模型" msg={`确定要删除「${confirmKey}」吗？删除后需要重新添加。`} confirmLabel="删除"
          onCancel={() => setConfirmKey(null)} onConfirm={() => { const k = confirmKey; setConfirmKey(null); void remove(k); }} />
      )}
    </div>
  );
}

function ChannelRow({ channel }: { channel: ChannelEntry }) {
  const navigate = useNavigate();
  const [confirm, setConfirm] = useState(false);
  const connected = channel.status === 'connected';
  const go = () => navigate(`/status/add-channel?channelId=${encodeURIComponent(channel.id)}`);
  return (
    <div className="flex items-center gap-2 py-2" data-channel={channel.id}>
      <span className={cn('h-2 w-2 rounded-full', connected ? 'bg-success' : 'bg-border')} />
      <span className="flex-1 text-sm">{channel.name}</span>
      <span className="text-xs text-muted-foreground">{connected ? '已连接' : '未配置'}</span>
      <Button size="sm" variant="secondary" onClick={() => (connected ? setConfirm(true) : go())}>{connected ? '重装' : '配置'}</Button>
      {confirm && (
        <ConfirmDialog title="重装通道" msg="将进入通道重装流程并可能覆盖现有配置，确定继续吗？" confirmLabel="继续重装"
          onCancel={() => setConfirm(false)} onConfirm={() => { setConfirm(false); go(); }} />
      )}
    </div>
  );
}
