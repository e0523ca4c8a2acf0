#pragma once
// The gateway's configuration file in forms the gateway cannot read, each with the words
// the issue about it must hold, for the tests of the check, the status and the start.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace tolva::test {

struct ConfigForm {
  const char* name;
  std::function<void(const std::filesystem::path& file)> lay;
  const char* reason;  // part of the issue text
};

// Laid anew at `file` (its folder is created); a file that is there already is replaced.
inline std::vector<ConfigForm> unreadable_config_forms() {
  namespace fs = std::filesystem;
  auto replace = [](const fs::path& f) {
    fs::create_directories(f.parent_path());
    fs::remove_all(f);
  };
  return {
      {"binary",
       [=](const fs::path& f) {
         replace(f), write_bytes(f, std::string("\x7f"
                                                "ELF\x02\x01\x01\0\xff\xfe",
                                                10));
       },
       "不是有效的 JSON：第 1 行有错"},
      {"broken at line 3", [=](const fs::path& f) { replace(f), write_bytes(f, "{\n  \"a\": 1\n  \"b\": 2\n}\n"); },
       "不是有效的 JSON：第 3 行有错"},
      {"array", [=](const fs::path& f) { replace(f), write_bytes(f, "[{\"gateway\": {}}]\n"); }, "不是一个 JSON 对象"},
      {"folder", [=](const fs::path& f) { replace(f), fs::create_directories(f / "x"); }, "这是一个文件夹"},
      {"link loop", [=](const fs::path& f) { replace(f), fs::create_symlink(f.filename(), f); }, "形成了循环"},
  };
}

}  // namespace tolva::test
