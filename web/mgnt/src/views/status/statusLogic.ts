// What the status page derives from the store's state: the overall badge, versions, the
// uptime, task states and the time formats.
import type { GwState } from '../../stores/gatewayState';
import type { ModelEntry } from '../../stores/gatewayStore';
import type { HeartbeatLogEntry, TaskItem } from '../../api/commands.gen';

export type { HeartbeatLogEntry, TaskItem };

// A start or restart under way is no state of health yet: its outcome is still open.
export type Level = 'ok' | 'warning' | 'error' | 'starting' | 'restarting' | null;

export const LEVEL_TEXT: Record<'ok' | 'warning' | 'error' | 'starting' | 'restarting' | 'null', string> = {
  ok: '运行正常',
  warning: '存在警告',
  error: '存在异常',
  starting: '启动中…',
  restarting: '重启中…',
  null: '检测中…',
};

// The levels whose badge shows a spinner in place of its dot.
export const isPendingLevel = (level: Level) => level === null || level === 'starting' || level === 'restarting';

export const failingTask = (t: TaskItem) => t.status === 'failed' && t.enabled !== false;

// What the last look found wrong beside the state: a configuration the gateway cannot read
// (its next start fails) and the reason the last start failed.
export interface Problems {
  configIssue?: string | null;
  startError?: string | null;
}

export function overallLevel(gwState: GwState, models: ModelEntry[], tasks: TaskItem[], problems: Problems = {}): Level {
  if (gwState === 'scanning') return null;
  if (gwState === 'not-installed' || gwState === 'broken') return 'error';
  if (gwState === 'stopped') return problems.configIssue || problems.startError ? 'error' : 'warning';
  if (gwState === 'starting' || gwState === 'restarting') return gwState;
  if (problems.configIssue) return 'warning';
  const primary = models.find((m) => m.is_default);
  if ((primary && !primary.available) || tasks.some(failingTask)) return 'warning';
  return 'ok';
}

// A failure's text: its first line is what the user reads first, the rest is the detail
// (the gateway's or the tool's own words). Blank lines around either are dropped.
export function splitErrorText(text: string): { sentence: string; detail: string | null } {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const at = lines.findIndex((l) => l.trim() !== '');
  if (at < 0) return { sentence: '', detail: null };
  const detail = lines
    .slice(at + 1)
    .join('\n')
    .trim();
  return { sentence: lines[at].trim(), detail: detail === '' ? null : detail };
}

// When a past start failed: the time of day for today's, the date as well for older ones.
export function failedAtText(atMs: number, now: number = Date.now()): string {
  const at = new Date(atMs);
  const today = new Date(now).toDateString() === at.toDateString();
  return at.toLocaleString('zh-CN', {
    ...(today ? {} : { month: '2-digit', day: '2-digit' }),
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
  });
}

function parts(v: string): number[] {
  return v
    .replace(/^v/, '')
    .split('.')
    .map((p) => Number(p));
}

// Only a version that is really ahead counts; unknown on either side is not newer.
export function isNewerVersion(latest: string | null, installed: string | null): boolean {
  if (!latest || !installed) return false;
  const a = parts(latest);
  const b = parts(installed);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const x = a[i] ?? 0;
    const y = b[i] ?? 0;
    if (x !== y) return x > y;
  }
  return false;
}

export function uptimeText(ms: number): string {
  const s = Math.floor(ms / 1000);
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  if (d > 0) return `${d}天 ${h}时`;
  if (h > 0) return `${h}时 ${m}分`;
  return `${m} 分钟`;
}

export function startingText(state: 'starting' | 'restarting', s: number): string {
  if (s < 10) return state === 'starting' ? '正在初始化网关进程…' : '正在重启网关进程…';
  if (s < 30) return '正在加载运行时环境，首次启动可能较慢…';
  if (s < 60) return '网关正在初始化服务，请耐心等待…';
  return '初始化时间较长，通常在 1~2 分钟内完成';
}

export type TaskState = { kind: 'paused' | 'error' | 'running'; label: string };

export function taskState(t: TaskItem): TaskState {
  if (t.enabled === false) return { kind: 'paused', label: '已暂停' };
  if (t.status === 'failed') return { kind: 'error', label: '异常' };
  return { kind: 'running', label: '运行中' };
}

const fullFormat = (d: Date) =>
  d.toLocaleString('zh-CN', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
  });

export function scheduleText(schedule: string | undefined): string {
  const s = (schedule ?? '').trim();
  if (!s) return '';
  if (/\d{4}-\d{2}-\d{2}T/.test(s) && !Number.isNaN(Date.parse(s))) return fullFormat(new Date(s));
  if (/^\d{10,13}$/.test(s)) return fullFormat(new Date(s.length === 13 ? Number(s) : Number(s) * 1000));
  return s;
}

export function heartbeatTime(t: string): string {
  if (!t) return '';
  const ms = Date.parse(t);
  if (Number.isNaN(ms)) return t;
  return new Date(ms).toLocaleString('zh-CN', {
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
    second: '2-digit',
    hour12: false,
  });
}

export function bannerPlatform(userAgent: string): string | undefined {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('win')) return 'windows';
  if (ua.includes('linux')) return 'linux';
  return undefined;
}
