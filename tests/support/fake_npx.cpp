/*
 * Installs a shell launcher that runs fake_npx.mjs on the real Node.js and hands it a private
 * folder. Answers go in through script.json there, and the runs come back through calls.jsonl,
 * which teardown also reads.
 */
#include "fake_npx.hpp"

#include <signal.h>
#include <sys/stat.h>

#include "gateway_layout.hpp"
#include "test_files.hpp"

namespace tolva::test {

namespace {
// Single quotes for sh; the paths of a test never hold one.
std::string sh_quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
}  // namespace

FakeNpx::FakeNpx(const std::filesystem::path& folder) : program_(folder / "npx"), dir_(make_private_dir("fake-npx")) {
  std::filesystem::create_directories(folder);
  write_or_throw(program_, "#!/bin/sh\nFAKE_NPX_DIR=" + sh_quoted(dir_) + " exec " + sh_quoted(real_node()) + " " +
                               sh_quoted(support_dir() / "fake_npx.mjs") + " \"$@\"\n");
  ::chmod(program_.c_str(), 0755);
  answer("", Json::object());
}

FakeNpx::~FakeNpx() {
  // The log is the only record of the grandchildren, so it is read before the folder is removed.
  for (const auto& c : calls())
    if (c.contains("grandchild") && c["grandchild"].is_number()) ::kill(c["grandchild"].get<int>(), SIGKILL);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void FakeNpx::answer(const std::string& key, const Json& a) {
  // Earlier keys stay and a repeated key replaces its answer, since the whole script is written
  // out again.
  script_[key] = a;
  write_or_throw(dir_ / "script.json", script_.dump());
}

std::vector<Json> FakeNpx::calls() const { return read_json_lines(dir_ / "calls.jsonl"); }

}  // namespace tolva::test
