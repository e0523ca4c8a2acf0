#pragma once
// Version 4 UUIDs from the operating system's random source, lower-case and hyphenated:
// request ids, idempotency keys and the analytics device id.

#include <string>

namespace tolva {

std::string new_uuid_v4();

}  // namespace tolva
