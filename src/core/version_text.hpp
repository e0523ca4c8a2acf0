#pragma once
// Reading version texts ("v2026.3.24", "1.2.0-beta"): the leading "v" and the dotted
// numbers, for the gateway's versions and the application's own alike.

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolva {

// The text without one leading "v".
std::string_view drop_v(std::string_view version);

// How a dotted part that is not a plain decimal number counts.
enum class VersionPart {
  // Left out, as is a number beyond 32 bits; one leading "+" is allowed
  // ("2026.3.24-beta.1" gives 2026, 3, 1).
  Whole,
  // Its leading digits, 0 when it has none ("1.2x.y" gives 1, 2, 0).
  Leading,
};

// The numbers of the dotted parts of `text`, in order.
std::vector<std::uint64_t> version_numbers(std::string_view text, VersionPart rule);

}  // namespace tolva
