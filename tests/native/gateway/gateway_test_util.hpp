#pragma once
// What the gateway tests share: a headless application that records its events, the
// supervision log with its time stamps and durations taken out, and environment changes
// that are undone after the test.

#include "driver_hooks.hpp"
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/files.hpp"
#include "core/process.hpp"
#include "gateway/process_control.hpp"
#include "gateway/supervision_log.hpp"
#include "gateway_layout.hpp"
#include "headless_shell.hpp"
#include "scoped_env.hpp"

namespace tolva::test {

class RecordingApp {
 public:
  RecordingApp() : shell_(driver_windows()) {
    shell_.set_page_event_sink([this](const std::string& name, const OrderedJson&) {
      std::lock_guard lk(mu_);
      events_.push_back(name);
    });
  }
  HeadlessShell& app() { return shell_; }
  std::vector<std::string> events() {
    std::lock_guard lk(mu_);
    return events_;
  }

 private:
  HeadlessShell shell_;
  std::mutex mu_;
  std::vector<std::string> events_;
};

// The supervision log's messages, in order, with "+123ms" written "+Nms". Every line must
// carry the "HH:MM:SS.mmm [gw] " stamp.
inline std::vector<std::string> log_messages() {
  static const std::regex stamp(R"(^\d{2}:\d{2}:\d{2}\.\d{3} \[gw\] (.*)$)");
  static const std::regex ms(R"(\+\d+ms)");
  std::vector<std::string> out;
  std::string text = read_text(gateway_log_path());
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(line, m, stamp))
      out.push_back(std::regex_replace(m[1].str(), ms, "+Nms"));
    else
      out.push_back("UNSTAMPED: " + line);
    start = end + 1;
  }
  return out;
}

// An `lsof` first on PATH that records its arguments and hands the run to the real one,
// or, once blocked, finds nothing: so a test sees every kill and can make a listener
// survive it.
class FakeLsof {
 public:
  explicit FakeLsof(const fs::path& folder) : dir_(folder) {
    auto real = find_on_path("lsof");
    if (!real) throw std::runtime_error("lsof is not installed");
    fs::create_directories(dir_);
    write_text(dir_ / "lsof", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir_ / "calls").string() + "'\n[ -f '" +
                                  (dir_ / "block").string() + "' ] && exit 0\nexec '" + real->string() + "' \"$@\"\n");
    fs::permissions(dir_ / "lsof", fs::perms(0755));
    const char* old = std::getenv("PATH");
    path_.emplace("PATH", dir_.string() + ":" + (old ? old : "/usr/bin:/bin"));
  }
  void block() { write_text(dir_ / "block", ""); }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::string text = read_text(dir_ / "calls");
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

 private:
  fs::path dir_;
  std::optional<ScopedEnv> path_;
};

// Test budgets: the product's steps, far shorter waits.
inline GatewayControlOptions quick_options(int port) {
  GatewayControlOptions o;
  o.port = static_cast<std::uint16_t>(port);
  o.start_free_budget = std::chrono::milliseconds(1000);
  o.stop_free_budget = std::chrono::milliseconds(1000);
  o.restart_free_budget = std::chrono::milliseconds(600);
  o.alive_budget = std::chrono::milliseconds(15000);
  return o;
}

}  // namespace tolva::test
