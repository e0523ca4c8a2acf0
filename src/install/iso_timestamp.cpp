/*
 * Formats milliseconds since 1970 as UTC text by integer arithmetic alone, so neither the locale
 * nor the time zone has a say.
 */
#include "install/iso_timestamp.hpp"

#include <chrono>
#include <cstdio>

namespace tolva {

std::string iso_timestamp(std::int64_t millis) {
  // With no negative input, the truncating divisions below all round down, as the era arithmetic
  // needs.
  if (millis < 0) millis = 0;
  std::int64_t days = millis / 86400000;
  std::int64_t in_day = millis % 86400000;
  // Days to a proleptic Gregorian date, counted in 400-year eras from 0000-03-01.
  std::int64_t z = days + 719468;
  std::int64_t era = z / 146097;
  std::int64_t doe = z - era * 146097;
  // For 2026-03-30, z is 740010: era 5, doe 9525, yoe 26, doy 29, hence March 30.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // Years here begin in March, so January and February still carry the previous year's number:
  // 1970-01-01 arrives as 1969.
  if (m <= 2) ++y;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(in_day / 3600000),
                static_cast<long long>(in_day / 60000 % 60), static_cast<long long>(in_day / 1000 % 60),
                static_cast<long long>(in_day % 1000));
  return buf;
}

std::string iso_timestamp_now() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return iso_timestamp(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace tolva
