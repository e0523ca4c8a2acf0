import './env.mjs';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { formatTime, isDifferentDay, shouldShowTimestamp } from '../../../../web/character/modules/time-format.js';

// Local times, so the cases hold in any time zone the tests run in.
const at = (y, mo, d, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const now = at(2025, 3, 12, 15, 30); // a Wednesday

test('time stamps', async (t) => {
  const cases = [
    ['today', at(2025, 3, 12, 9, 5), '09:05'],
    ['just after midnight today', at(2025, 3, 12, 0, 1), '00:01'],
    ['yesterday', at(2025, 3, 11, 23, 59), '昨天 23:59'],
    ['three days ago shows the weekday', at(2025, 3, 9, 8, 0), '周日 08:00'],
    ['seven days ago is still a weekday', at(2025, 3, 5, 8, 0), '周三 08:00'],
    ['eight days ago shows the date', at(2025, 3, 4, 8, 0), '03-04 08:00'],
    ['another year shows the year', at(2024, 12, 31, 22, 0), '2024-12-31 22:00'],
    ['no time', undefined, ''],
    ['not a number', '1700000000000', ''],
    ['NaN', Number.NaN, ''],
  ];
  for (const [name, ts, expected] of cases) {
    await t.test(name, () => assert.equal(formatTime(ts, now), expected));
  }
});

test('when a time stamp is due', () => {
  const base = at(2025, 3, 12, 10, 0);
  assert.equal(shouldShowTimestamp(base, base + 5 * 60000), false);
  assert.equal(shouldShowTimestamp(base, base + 5 * 60000 + 1), true);
  assert.equal(shouldShowTimestamp(undefined, base), false);
  assert.equal(isDifferentDay(at(2025, 3, 11, 23, 59), at(2025, 3, 12, 0, 0)), true);
  assert.equal(isDifferentDay(at(2025, 3, 12, 0, 0), at(2025, 3, 12, 23, 59)), false);
  assert.equal(isDifferentDay(null, base), false);
});
