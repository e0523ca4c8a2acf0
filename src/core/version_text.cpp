/*
 * Splits a version text at its dots in one pass and turns each part into a number or, under Whole,
 * may drop it, so the two rules can give lists of different lengths for one text.
 */
#include "core/version_text.hpp"

#include <charconv>

namespace tolva {

std::string_view drop_v(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

std::vector<std::uint64_t> version_numbers(std::string_view text, VersionPart rule) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0;
  // With `<=` the empty part after a final dot still gets its turn: "1." gives 1, 0 under Leading
  // but only 1 under Whole.
  while (i <= text.size()) {
    std::size_t j = text.find('.', i);
    if (j == std::string_view::npos) j = text.size();
    std::string_view part = text.substr(i, j - i);
    i = j + 1;
    if (rule == VersionPart::Whole) {
      if (part.starts_with('+')) part.remove_prefix(1);
      if (part.empty()) continue;
      std::uint32_t n = 0;
      auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), n);
      // Both tests are needed: "24-beta" parses as 24 without error but stops short of the end.
      if (ec == std::errc() && end == part.data() + part.size()) out.push_back(n);
    } else {
      // Unsigned, so that a part too long for any version wraps instead of overflowing.
      std::uint64_t n = 0;
      for (std::size_t k = 0; k < part.size() && part[k] >= '0' && part[k] <= '9'; ++k)
        n = n * 10 + static_cast<std::uint64_t>(part[k] - '0');
      out.push_back(n);
    }
  }
  return out;
}

}  // namespace tolva
