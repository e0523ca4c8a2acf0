#pragma once
// Paired rounds for the benches: each round times the program and its floor back to back,
// the order turned round every other round so that a load that comes and goes hits both
// alike; the figure is each round's ratio (program time over floor time), reported as
// min / median / max.

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace tolva::bench {

inline double seconds_of(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

struct Paired {
  std::vector<double> program_s, floor_s, ratios;
};

inline Paired paired(int rounds, const std::function<void()>& program, const std::function<void()>& floor) {
  Paired p;
  for (int r = 0; r < rounds; ++r) {
    double a = 0, b = 0;
    if (r % 2 == 0) {
      b = seconds_of(floor);
      a = seconds_of(program);
    } else {
      a = seconds_of(program);
      b = seconds_of(floor);
    }
    p.program_s.push_back(a);
    p.floor_s.push_back(b);
    p.ratios.push_back(a / b);
  }
  return p;
}

}  // namespace tolva::bench
