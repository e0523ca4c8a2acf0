#pragma once
// What the tests of the npx installers share: a setup that finds no system Node.js and no
// python3 unless told, short budgets, and a recording message sink.

#include <chrono>
#include <mutex>
#include <vector>

#include "agent/npx_children.hpp"
#include "core/json.hpp"

namespace tolva::test {

inline NpxSetup test_npx_setup() {
  NpxSetup s;
  s.find_node = [] { return std::optional<std::string>(); };
  s.registry = "http://127.0.0.1:9/npm-mirror";
  s.channel_install_timeout = std::chrono::seconds(20);
  s.skill_install_timeout = std::chrono::seconds(20);
  s.short_run_timeout = std::chrono::seconds(20);
  s.exit_grace = std::chrono::milliseconds(300);
  return s;
}

// The messages one run sent, with when each arrived.
class Recorder {
 public:
  std::function<void(const OrderedJson&)> sink() {
    return [this](const OrderedJson& m) {
      std::lock_guard lock(mu_);
      messages_.push_back(m);
      times_.push_back(std::chrono::steady_clock::now());
    };
  }
  void clear() {
    std::lock_guard lock(mu_);
    messages_.clear();
    times_.clear();
  }
  std::vector<OrderedJson> messages() {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto& m : messages()) out.push_back(m["line"].get<std::string>());
    return out;
  }
  std::vector<std::chrono::steady_clock::time_point> times() {
    std::lock_guard lock(mu_);
    return times_;
  }

 private:
  std::mutex mu_;
  std::vector<OrderedJson> messages_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

}  // namespace tolva::test
