#include "gateway/swap_problem.hpp"

#include <algorithm>
#include <mutex>

#include "core/files.hpp"

namespace tolva {

namespace {

struct SwapProblem {
  std::mutex lock;
  std::optional<std::string> text;
  std::vector<fs::path> kept;
};

SwapProblem& swap_problem() {
  static SwapProblem p;
  return p;
}

}  // namespace

void set_package_swap_problem(std::optional<std::string> text, std::vector<fs::path> kept) {
  auto& p = swap_problem();
  std::lock_guard l(p.lock);
  p.text = std::move(text);
  p.kept = std::move(kept);
}

std::optional<std::string> package_swap_problem() {
  auto& p = swap_problem();
  std::lock_guard l(p.lock);
  // Once the user has moved the folders away, as the text asks, it no longer holds.
  if (std::any_of(p.kept.begin(), p.kept.end(), [](const fs::path& f) { return path_exists(f); })) return p.text;
  return std::nullopt;
}

}  // namespace tolva
