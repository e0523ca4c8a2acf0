#pragma once
// What the configuration tests share: a private HOME with ~/.openclaw, the two gateway
// documents read and written as bytes, and a gateway notifier that records what it is told.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "gateway/config_document.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva::test {

namespace fs = std::filesystem;

// Records every notification and answers each with `answer`.
class RecordingNotifier {
 public:
  GatewayNotifier fn() {
    return [this](std::string method, Json params) { return record(this, std::move(method), std::move(params)); };
  }
  std::vector<std::pair<std::string, Json>> calls() {
    std::lock_guard lk(mu_);
    return calls_;
  }
  Result<Json> answer = fail("Gateway WebSocket not connected");

 private:
  static Task<Result<Json>> record(RecordingNotifier* self, std::string method, Json params) {
    {
      std::lock_guard lk(self->mu_);
      self->calls_.emplace_back(std::move(method), std::move(params));
    }
    co_return self->answer;
  }
  std::mutex mu_;
  std::vector<std::pair<std::string, Json>> calls_;
};

class ConfigHome : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(openclaw_dir()); }

  fs::path home() const { return home_.path(); }
  fs::path openclaw_dir() const { return home_.path() / ".openclaw"; }
  fs::path config_file() const { return openclaw_dir() / "openclaw.json"; }
  fs::path auth_file() const { return openclaw_dir() / "agents" / "main" / "agent" / "auth-profiles.json"; }

  void write_config(std::string_view text) const { write_bytes(config_file(), text); }
  std::string config_text() const { return read_bytes(config_file()); }
  void write_auth(std::string_view text) const { write_bytes(auth_file(), text); }
  std::string auth_text() const { return read_bytes(auth_file()); }

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  TempHome home_;
};

// The text of a JSON value as the editors write a document: two-space pretty, final "\n".
inline std::string doc_text(const char* json) { return Json::parse(json).dump(2) + "\n"; }

}  // namespace tolva::test
