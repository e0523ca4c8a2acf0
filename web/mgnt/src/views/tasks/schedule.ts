// Turning the task form's schedule fields into the cron commands' arguments and back.

export type ScheduleKind = 'daily' | 'weekly' | 'once' | 'interval' | 'custom';

export interface ScheduleFields {
  kind: ScheduleKind;
  dailyTime: string;
  weeklyTime: string;
  weekday: string;
  onceDate: string;
  onceTime: string;
  intervalMinutes: string;
  customExpr: string;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function localDate(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

export function defaultSchedule(now: Date = new Date()): ScheduleFields {
  return {
    kind: 'daily',
    dailyTime: '09:00',
    weeklyTime: '09:00',
    weekday: '1',
    onceDate: localDate(now),
    onceTime: '09:00',
    intervalMinutes: '10',
    customExpr: '0 9 * * *',
  };
}

// parseInt on purpose: "07" and "7" mean the same hour, "x" means "use the default".
const num = (text: string | undefined, fallback: number) => {
  const n = Number.parseInt(text ?? '', 10);
  return Number.isNaN(n) ? fallback : n;
};
const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));

export function timeParts(time: string): { hour: number; minute: number } {
  const [h, m] = time.split(':');
  return { hour: clamp(num(h, 9), 0, 23), minute: clamp(num(m, 0), 0, 59) };
}

export function normalizeTime(time: string): string {
  const { hour, minute } = timeParts(time);
  return `${pad2(hour)}:${pad2(minute)}`;
}

export function buildCronExpr(f: ScheduleFields): string {
  switch (f.kind) {
    case 'custom':
      return f.customExpr.trim();
    case 'interval': {
      const n = Math.max(1, num(f.intervalMinutes, 10));
      return n >= 60 && n % 60 === 0 ? `0 */${n / 60} * * *` : `*/${n} * * * *`;
    }
    case 'daily': {
      const { hour, minute } = timeParts(f.dailyTime);
      return `${minute} ${hour} * * *`;
    }
    case 'weekly': {
      const { hour, minute } = timeParts(f.weeklyTime);
      return `${minute} ${hour} * * ${clamp(num(f.weekday, 1), 0, 6)}`;
    }
    default:
      return '';
  }
}

// The one-time run as an ISO UTC text; empty when the date and time make no real moment.
export function buildAtIso(date: string, time: string): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date.trim());
  if (!m) return '';
  const { hour, minute } = timeParts(time);
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const at = new Date(y, mo - 1, d, hour, minute, 0, 0);
  // new Date rolls 02-30 over into March; such a date was never valid.
  if (Number.isNaN(at.getTime()) || at.getFullYear() !== y || at.getMonth() !== mo - 1 || at.getDate() !== d) return '';
  return at.toISOString();
}

// The text the cron commands get for this schedule: the "at" time for once, else the cron text.
export function scheduleText(f: ScheduleFields): string {
  return f.kind === 'once' ? buildAtIso(f.onceDate, f.onceTime) : buildCronExpr(f);
}

export function parseCronExpr(text: string, now: Date = new Date()): ScheduleFields {
  const base = defaultSchedule(now);
  const expr = text.trim();
  const fields = expr.split(/\s+/);
  if (fields.length === 5) {
    const [mi, h, dom, mon, dow] = fields;
    const hhmm = /^\d{1,2}$/.test(mi) && /^\d{1,2}$/.test(h) ? `${pad2(Number(h))}:${pad2(Number(mi))}` : null;
    if (hhmm && dom === '*' && mon === '*' && dow === '*') return { ...base, kind: 'daily', dailyTime: hhmm };
    if (hhmm && dom === '*' && mon === '*' && /^[0-6]$/.test(dow)) return { ...base, kind: 'weekly', weeklyTime: hhmm, weekday: dow };
    const every = /^\*\/(\d{1,3})$/.exec(mi);
    if (every && h === '*' && dom === '*' && mon === '*' && dow === '*')
      return { ...base, kind: 'interval', intervalMinutes: String(Number(every[1])) };
    const hours = /^\*\/(\d{1,2})$/.exec(h);
    if (mi === '0' && hours && dom === '*' && mon === '*' && dow === '*')
      return { ...base, kind: 'interval', intervalMinutes: String(Number(hours[1]) * 60) };
  }
  return { ...base, kind: 'custom', customExpr: expr || '0 9 * * *' };
}

export interface TaskScheduleSource {
  scheduleKind?: string;
  atIso?: string;
  cronExpr?: string;
  schedule?: string;
}

// The form fields of a stored task's schedule.
export function scheduleOfTask(task: TaskScheduleSource, now: Date = new Date()): ScheduleFields {
  const atIso = task.atIso ?? '';
  if (task.scheduleKind === 'at' || atIso !== '') {
    const base = defaultSchedule(now);
    const raw = (atIso || task.schedule || '').trim();
    const ms = /^\d+(\.\d+)?$/.test(raw) ? Number(raw) : NaN;
    const at = ms > 0 ? new Date(ms) : new Date(raw);
    if (raw === '' || Number.isNaN(at.getTime())) return { ...base, kind: 'once' };
    return { ...base, kind: 'once', onceDate: localDate(at), onceTime: `${pad2(at.getHours())}:${pad2(at.getMinutes())}` };
  }
  return parseCronExpr(task.cronExpr || task.schedule || '', now);
}

// The form speaks of "wechat"; the gateway names that channel "openclaw-weixin".
export function normalizeChannel(channel: string): string {
  const c = channel.trim();
  return c === 'wechat' ? 'openclaw-weixin' : c;
}

const CHANNEL_LABELS: Record<string, string> = {
  feishu: '飞书',
  'openclaw-weixin': '微信',
  dingtalk: '钉钉',
  qq: 'QQ',
  tolva: 'Tolva',
};
export const channelLabel = (id: string) => CHANNEL_LABELS[id] ?? id;

export const NONE = '__none__';

export interface Option {
  id: string;
  name: string;
}

// The application's own chat: the native side offers it first whatever is configured, so the
// form offers it too while the configured channels are still being read (reading them runs the
// gateway's tool, which can take many seconds or hang).
export const OWN_CHAT: readonly Option[] = [{ id: 'tolva', name: 'Tolva' }];

// The delivery-channel select: a chosen channel that is not offered is still listed, so an
// edited task shows (and keeps) where it delivers.
export function channelOptions(chosen: string, available: readonly Option[]): { value: string; label: string }[] {
  const c = normalizeChannel(chosen);
  const out: { value: string; label: string }[] = [];
  if (c && !available.some((a) => normalizeChannel(a.id) === c)) out.push({ value: c, label: channelLabel(c) });
  if (available.length === 0 && !c) out.push({ value: NONE, label: '暂无可用通道' });
  for (const a of available) out.push({ value: a.id, label: a.name });
  return out;
}

export function targetOptions(chosen: string, loaded: Option[]): { value: string; label: string }[] {
  const out = [{ value: NONE, label: '按通道默认路由' }];
  const t = chosen.trim();
  if (t && !loaded.some((o) => o.id === t)) out.push({ value: t, label: t });
  for (const o of loaded) out.push({ value: o.id, label: o.name });
  return out;
}
