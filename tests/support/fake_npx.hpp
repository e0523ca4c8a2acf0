#pragma once
// The fake npx (fake_npx.mjs) installed as an executable `npx` for one test: its script,
// its call log, and the background children it was told to leave behind (killed when the
// object goes).

#include <filesystem>
#include <vector>

#include "core/json.hpp"

namespace tolva::test {

class FakeNpx {
 public:
  // Writes the launcher to `folder`/npx; the script and the log live in a private folder.
  explicit FakeNpx(const std::filesystem::path& folder);
  ~FakeNpx();
  FakeNpx(const FakeNpx&) = delete;
  FakeNpx& operator=(const FakeNpx&) = delete;

  const std::filesystem::path& program() const { return program_; }
  // The answer for runs whose arguments begin with `key` (see fake_npx.mjs).
  void answer(const std::string& key, const Json& answer);
  // Every run so far: {argv, env, stdin, pid, grandchild}.
  std::vector<Json> calls() const;

 private:
  std::filesystem::path program_;
  std::filesystem::path dir_;
  Json script_ = Json::object();
};

}  // namespace tolva::test
