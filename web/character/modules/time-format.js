// Time stamps between chat messages, in the user's local time.

export const TIME_GAP_MS = 5 * 60 * 1000;

const WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];
const two = (n) => String(n).padStart(2, '0');
const hasTime = (ts) => typeof ts === 'number' && Number.isFinite(ts) && ts !== 0;

// Whole calendar days between two local dates; counted on local midnights so that a
// daylight-saving change cannot shift a day.
function dayDifference(from, to) {
  const a = new Date(from.getFullYear(), from.getMonth(), from.getDate());
  const b = new Date(to.getFullYear(), to.getMonth(), to.getDate());
  return Math.round((b - a) / 86400000);
}

export function formatTime(ts, now = Date.now()) {
  if (!hasTime(ts)) return '';
  const date = new Date(ts);
  const today = new Date(now);
  const time = `${two(date.getHours())}:${two(date.getMinutes())}`;
  const daysAgo = dayDifference(date, today);
  if (daysAgo === 0) return time;
  if (daysAgo === 1) return `昨天 ${time}`;
  if (daysAgo >= 2 && daysAgo <= 7) return `${WEEKDAYS[date.getDay()]} ${time}`;
  const monthDay = `${two(date.getMonth() + 1)}-${two(date.getDate())}`;
  if (date.getFullYear() === today.getFullYear()) return `${monthDay} ${time}`;
  return `${date.getFullYear()}-${monthDay} ${time}`;
}

export function shouldShowTimestamp(previous, current) {
  return hasTime(previous) && hasTime(current) && Math.abs(current - previous) > TIME_GAP_MS;
}

export function isDifferentDay(previous, current) {
  return hasTime(previous) && hasTime(current) && dayDifference(new Date(previous), new Date(current)) !== 0;
}
