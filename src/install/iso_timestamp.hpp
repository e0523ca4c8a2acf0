#pragma once
// Time stamps as the gateway writes them in its configuration.

#include <cstdint>
#include <string>

namespace tolva {

// UTC as 2026-03-30T06:40:18.533Z; a time before 1970 counts as 1970-01-01T00:00:00.000Z.
std::string iso_timestamp(std::int64_t millis_since_epoch);
std::string iso_timestamp_now();

}  // namespace tolva
