// What the status page lists beside the gateway's store: the scheduled tasks, the last
// heartbeats and the maker's banners, with the page's refresh and the run of one task.
import { useEffect, useState } from 'react';
import { appVersion, errorText, invoke, listen } from '../../api/tolva';
import { fetchMakerApi, trackEvent } from '../../api/maker';
import { useGatewayStore } from '../../stores/gatewayStore';
import type { GwState } from '../../stores/gatewayState';
import { toast } from '../../stores/toastStore';
import { bannerPlatform, type HeartbeatLogEntry, type TaskItem } from './statusLogic';
import { CRON_EVENT } from '../../../../shared/events.gen.js';

export interface Banner {
  title: string;
  linkUrl?: string;
  imageUrl?: string;
}

export function useStatusData(gwState: GwState) {
  // null until the first listing has answered.
  const [taskList, setTasks] = useState<TaskItem[] | null>(null);
  // The last listing's failure, until one succeeds: an empty card would say there are no
  // tasks when they could not be read.
  const [taskError, setTaskError] = useState<string | null>(null);
  const [heartbeats, setHeartbeats] = useState<HeartbeatLogEntry[]>([]);
  const [runningTask, setRunningTask] = useState<string | null>(null);
  const [banners, setBanners] = useState<Banner[]>([]);
  const [refreshing, setRefreshing] = useState(false);

  const loadTasks = () =>
    invoke('list_cron_tasks').then(
      (t) => {
        setTasks(Array.isArray(t) ? t : []);
        setTaskError(null);
      },
      (e) => setTaskError(errorText(e)),
    );
  const loadHeartbeats = () =>
    invoke('list_heartbeat_logs', { limit: 5 }).then(
      (h) => setHeartbeats(Array.isArray(h) ? h.slice(0, 5) : []),
      () => setHeartbeats([]),
    );

  useEffect(() => {
    void useGatewayStore.getState().refresh();
    trackEvent('page.view', { page: 'status' });
    let alive = true;
    (async () => {
      const query: Record<string, string> = {};
      const platform = bannerPlatform(navigator.userAgent);
      if (platform) query.platform = platform;
      try {
        query.version = await appVersion();
      } catch {
        /* left out */
      }
      try {
        const r = await fetchMakerApi<{ banners?: unknown }>('/api/v1/banners/active', query);
        if (alive) setBanners(Array.isArray(r?.banners) ? (r.banners as Banner[]) : []);
      } catch {
        if (alive) setBanners([]);
      }
    })();
    return () => {
      alive = false;
    };
  }, []);

  useEffect(() => {
    if (gwState !== 'running') return;
    void loadTasks();
    void loadHeartbeats();
  }, [gwState]);

  // A run ends well after its start was answered: the gateway's own word that a task began
  // or finished brings the list up to date.
  useEffect(() => {
    let off: (() => void) | null = null;
    let alive = true;
    void listen(CRON_EVENT, () => {
      if (alive) void loadTasks();
    }).then((unlisten) => {
      if (alive) off = unlisten;
      else unlisten();
    });
    return () => {
      alive = false;
      off?.();
    };
  }, []);

  const onRefresh = async () => {
    setRefreshing(true);
    await useGatewayStore.getState().refreshStats();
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

  return { taskList, taskError, heartbeats, runningTask, banners, refreshing, onRefresh, runTask };
}
