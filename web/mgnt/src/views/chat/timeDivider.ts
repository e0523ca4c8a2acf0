const WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];
const two = (n: number) => String(n).padStart(2, '0');

export const DIVIDER_GAP_MS = 300000;

export function dividerText(ts: number, now = Date.now()): string {
  const d = new Date(ts);
  const clock = `${two(d.getHours())}:${two(d.getMinutes())}`;
  const today = new Date(now);
  today.setHours(0, 0, 0, 0);
  const midnight = (offsetDays: number) => {
    const m = new Date(today);
    m.setDate(m.getDate() - offsetDays);
    return m.getTime();
  };
  if (ts >= today.getTime()) return clock;
  if (ts >= midnight(1)) return `昨天 ${clock}`;
  if (ts >= midnight(7)) return `${WEEKDAYS[d.getDay()]} ${clock}`;
  const md = `${two(d.getMonth() + 1)}-${two(d.getDate())}`;
  if (d.getFullYear() === today.getFullYear()) return `${md} ${clock}`;
  return `${d.getFullYear()}-${md} ${clock}`;
}

export function needsDivider(prevTs: number | null, ts: number): boolean {
  if (prevTs === null) return true;
  const a = new Date(prevTs);
  const b = new Date(ts);
  const otherDay = a.getFullYear() !== b.getFullYear() || a.getMonth() !== b.getMonth() || a.getDate() !== b.getDate();
  return otherDay || ts - prevTs > DIVIDER_GAP_MS;
}
