#pragma once
// The gateway access token a new configuration is given.

#include <string>

namespace tolva {

// 48 lower-case hexadecimal digits from 24 random bytes.
std::string random_gateway_token();

}  // namespace tolva
