#pragma once
// What the install tests share: an event sink that records every payload, environment
// changes undone after the test, and the archives a test's download storage serves.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "archive_builder.hpp"
#include "core/events.hpp"
#include "core/json.hpp"
#include "scoped_env.hpp"

namespace tolva::test {

namespace fs = std::filesystem;

class RecordingSink : public EventSink {
 public:
  // Every "install-progress" payload so far, as compact JSON text in arrival order.
  std::vector<std::string> progress() {
    std::lock_guard lk(mu_);
    return progress_;
  }
  std::vector<Json> progress_json() {
    std::vector<Json> out;
    for (const auto& p : progress()) out.push_back(Json::parse(p));
    return out;
  }

 protected:
  void deliver_to_pages(std::string_view name, const OrderedJson& payload) override {
    std::lock_guard lk(mu_);
    if (name == "install-progress") progress_.push_back(payload.dump());
  }

 private:
  std::mutex mu_;
  std::vector<std::string> progress_;
};

inline std::string progress_text(const std::string& stage, int percent, const std::string& message) {
  OrderedJson j = OrderedJson::object();
  j["stage"] = stage;
  j["percent"] = percent;
  j["message"] = message;
  return j.dump();
}

// The gateway package as the storage serves it: node_modules/openclaw with its script,
// manifest and entry point, and the launcher bin/openclaw, which answers "--version".
inline std::vector<ArchiveEntry> package_entries(const std::string& version, const std::string& script = "") {
  return {
      dir_entry("node_modules/"),
      dir_entry("node_modules/openclaw/"),
      file_entry("node_modules/openclaw/openclaw.mjs", script.empty() ? "console.log('gateway');\n" : script),
      file_entry("node_modules/openclaw/package.json", R"({"name":"openclaw","version":")" + version + "\"}\n"),
      dir_entry("node_modules/openclaw/dist/"),
      file_entry("node_modules/openclaw/dist/index.js", "// entry\n" + std::string(400, ' ') + "\n"),
      dir_entry("bin/"),
      file_entry("bin/openclaw", "#!/bin/sh\necho \"OpenClaw " + version + " (test)\"\n", 0755),
  };
}

// The runtime archive: one top folder holding bin/node, a wrapper of the real Node.js.
inline std::vector<ArchiveEntry> runtime_entries(const std::string& real_node) {
  return {
      dir_entry("node-v24.0.2-linux-x64/"),
      dir_entry("node-v24.0.2-linux-x64/bin/"),
      file_entry("node-v24.0.2-linux-x64/bin/node", "#!/bin/sh\nexec '" + real_node + "' \"$@\"\n", 0755),
      file_entry("node-v24.0.2-linux-x64/README.md", "runtime\n"),
  };
}

}  // namespace tolva::test
