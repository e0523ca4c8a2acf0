// The value of a Result: by reference from a named one, by value from a temporary, so that
// no reference into a Result can outlive it.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/result.hpp"

namespace tolva {
namespace {

using Names = Result<std::vector<std::string>>;

Names make_names() { return std::vector<std::string>{"a long enough name to sit on the heap", "b"}; }

// A named Result lends its value; a temporary one hands it over.
static_assert(std::is_same_v<decltype(*std::declval<Names&>()), std::vector<std::string>&>);
static_assert(std::is_same_v<decltype(*std::declval<const Names&>()), const std::vector<std::string>&>);
static_assert(std::is_same_v<decltype(*std::declval<Names>()), std::vector<std::string>>);
static_assert(std::is_same_v<decltype(std::declval<Names>().value()), std::vector<std::string>>);

TEST(Result, LoopOverATemporarysValueReadsLiveStrings) {
  std::vector<std::string> seen;
  for (auto& n : *make_names()) seen.push_back(n);
  EXPECT_EQ(seen, (std::vector<std::string>{"a long enough name to sit on the heap", "b"}));

  Names named = make_names();
  (*named)[1] = "changed in place";
  EXPECT_EQ(named.value()[1], "changed in place");
  auto taken = std::move(named).value();
  EXPECT_EQ(taken.size(), 2u);
}

}  // namespace
}  // namespace tolva
