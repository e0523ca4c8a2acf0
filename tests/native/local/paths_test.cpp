// Where the program's files are: the home folder and the gateway tool's config path.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <string_view>
#include <vector>

#include "core/files.hpp"
#include "core/json.hpp"
#include "local/chat_history.hpp"
#include "local/paths.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::ScopedEnv;
using test::write_bytes;

TEST(Paths, HomeFallbacks) {
  TempHome guard;  // restores HOME and USERPROFILE afterwards
  unsetenv("HOME");
  setenv("USERPROFILE", "/up", 1);
  EXPECT_EQ(home_dir(), fs::path("/up"));
  unsetenv("USERPROFILE");
  EXPECT_FALSE(home_dir());
  EXPECT_EQ(tolva_dir(), fs::path("./.tolva"));
  EXPECT_EQ(resolve_history_path(Json::object()), fs::path("./.tolva/chat/history.json"));
  // Without a home folder no chosen path can be checked to lie inside it: the default holds.
  EXPECT_EQ(resolve_history_path(Json{{"historyPath", "~/x.json"}}), fs::path("./.tolva/chat/history.json"));
  setenv("HOME", "", 1);
  EXPECT_EQ(tolva_dir(), fs::path(".tolva"));
}

TEST(Paths, FindOpenclawBin) {
  TempHome home;
  auto a = home.path() / "a";
  auto b = home.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b / "openclaw");  // a folder counts
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", ("::  " + a.string() + "  :" + b.string()).c_str(), 1);
  EXPECT_EQ(find_openclaw_bin(), (b / "openclaw").string());
  write_bytes(a / "openclaw", "#!/bin/sh\n");
  EXPECT_EQ(find_openclaw_bin(), (a / "openclaw").string());
  // A dangling launcher link is absent.
  fs::create_directories(home.path() / ".tolva/bin");
  fs::create_symlink(home.path() / "nowhere", home.path() / ".tolva/bin/openclaw");
  EXPECT_EQ(find_openclaw_bin(), (a / "openclaw").string());
  fs::remove(home.path() / ".tolva/bin/openclaw");
  write_bytes(home.path() / ".tolva/bin/openclaw", "");
  EXPECT_EQ(find_openclaw_bin(), (home.path() / ".tolva/bin/openclaw").string());
  setenv("PATH", "", 1);
  fs::remove(home.path() / ".tolva/bin/openclaw");
  EXPECT_FALSE(find_openclaw_bin());
  setenv("PATH", old_path.c_str(), 1);
}

TEST(Paths, ResolveConfigPathFromTool) {
  TempHome home;
  auto tool = home.path() / "tool.sh";
  struct Case {
    std::string script;
    std::string expected;
  } cases[] = {
      {"echo '  ~/custom/oc.json  '", (home.path() / "custom/oc.json").string()},
      {"echo /abs/oc.json; exit 1", (home.path() / ".openclaw/openclaw.json").string()},
      {"true", (home.path() / ".openclaw/openclaw.json").string()},
      {"printf '\\377'", (home.path() / ".openclaw/openclaw.json").string()},
      {"[ \"$1 $2\" = 'config file' ] && echo /abs/oc.json", "/abs/oc.json"},
  };
  for (auto& c : cases) {
    write_bytes(tool, "#!/bin/sh\n" + c.script + "\n");
    fs::permissions(tool, fs::perms(0755));
    EXPECT_EQ(block_on(resolve_openclaw_config_path(tool.string())), c.expected) << c.script;
  }
  // A missing tool and a hung tool both fall back.
  EXPECT_EQ(block_on(resolve_openclaw_config_path("/nonexistent/openclaw")),
            (home.path() / ".openclaw/openclaw.json").string());
  write_bytes(tool, "#!/bin/sh\nsleep 30\n");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(block_on(resolve_openclaw_config_path(tool.string(), std::chrono::milliseconds(300))),
            (home.path() / ".openclaw/openclaw.json").string());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// What the real tool printed for "config file" with a stale plug-in entry in the
// configuration: its warnings box on standard output, then the path.
constexpr std::string_view kRealToolOutputWithWarnings = R"(│
◇  Config warnings ────────────────────────────────────────────────────╮
│                                                                      │
│  - plugins.entries.no-such-plugin: plugin not found: no-such-plugin  │
│    (stale config entry ignored; remove it from plugins config)       │
│                                                                      │
├──────────────────────────────────────────────────────────────────────╯
~/.openclaw/openclaw.json
)";

TEST(Paths, ConfigPathIsTheLastAbsoluteLineOfTheOutput) {
  const struct {
    std::string_view out;
    std::optional<std::string> want;
  } cases[] = {
      {kRealToolOutputWithWarnings, "~/.openclaw/openclaw.json"},
      {"/a/first.json\n/b/second.json\n", "/b/second.json"},
      {"  /x/oc.json  \r\n", "/x/oc.json"},
      {"/x/oc.json\nnote: nothing else\n", "/x/oc.json"},
      {"relative/oc.json\n", "relative/oc.json"},
      {"warning: something\nrelative/oc.json\n", std::nullopt},
      {"\n  \n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(config_path_from_output(c.out), c.want) << c.out;
}

// A tool that counts its runs in `runs` and prints the warnings box and then `answer`.
void write_counting_tool(const fs::path& tool, const fs::path& runs, const std::string& answer,
                         double sleep_seconds = 0) {
  const fs::path fresh = tool.string() + ".new";
  std::string script = "#!/bin/sh\necho run >> '" + runs.string() + "'\n";
  if (sleep_seconds > 0) script += "sleep " + std::to_string(sleep_seconds) + "\n";
  script += "cat <<'EOF'\n" + std::string(kRealToolOutputWithWarnings) + "EOF\n";
  script += "echo '" + answer + "'\n";
  write_bytes(fresh, script);
  fs::permissions(fresh, fs::perms(0755));
  fs::rename(fresh, tool);  // a new file, as an update of the tool leaves
}

std::size_t run_count(const fs::path& runs) {
  std::ifstream in(runs);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

TEST(Paths, ConfigPathIsAskedAgainOnlyWhenToolPathOrEnvironmentChange) {
  TempHome home;
  const fs::path tool = home.path() / "openclaw";
  const fs::path runs = home.path() / "runs";
  const fs::path first = home.path() / "gw" / "first.json";
  const fs::path second = home.path() / "gw" / "second.json";
  write_bytes(first, "{}");
  write_bytes(second, "{}");
  auto resolve = [&] { return block_on(resolve_openclaw_config_path(tool.string())); };

  write_counting_tool(tool, runs, first.string());
  EXPECT_EQ(resolve(), first.string());
  EXPECT_EQ(resolve(), first.string());
  EXPECT_EQ(run_count(runs), 1u);

  // Another tool at the same place.
  write_counting_tool(tool, runs, second.string());
  EXPECT_EQ(resolve(), second.string());
  EXPECT_EQ(resolve(), second.string());
  EXPECT_EQ(run_count(runs), 2u);

  // The path it gave is gone: it is asked while the path stays away.
  fs::remove(second);
  EXPECT_EQ(resolve(), second.string());
  EXPECT_EQ(resolve(), second.string());
  EXPECT_EQ(run_count(runs), 4u);
  write_bytes(second, "{}");
  EXPECT_EQ(resolve(), second.string());
  EXPECT_EQ(run_count(runs), 4u);

  // The answer may depend on the environment.
  {
    ScopedEnv other("OPENCLAW_CONFIG_PATH", first.string());
    EXPECT_EQ(resolve(), second.string());
    EXPECT_EQ(run_count(runs), 5u);
  }
  EXPECT_EQ(resolve(), second.string());
  EXPECT_EQ(run_count(runs), 6u);
}

// An edit in place that keeps the file's size and puts its modification time back (as a
// copy with preserved times does) still changes the inode's change time.
TEST(Paths, ConfigPathIsAskedAgainAfterTheToolIsRewrittenInPlace) {
  TempHome home;
  const fs::path tool = home.path() / "openclaw";
  const fs::path runs = home.path() / "runs";
  const fs::path first = home.path() / "gw" / "aaaa.json";
  const fs::path second = home.path() / "gw" / "bbbb.json";
  write_bytes(first, "{}");
  write_bytes(second, "{}");
  auto resolve = [&] { return block_on(resolve_openclaw_config_path(tool.string())); };
  write_counting_tool(tool, runs, first.string());
  EXPECT_EQ(resolve(), first.string());

  struct stat before {};
  ASSERT_EQ(::stat(tool.c_str(), &before), 0);
  std::string script = *read_file(tool);
  const auto at = script.find(first.string());
  ASSERT_NE(at, std::string::npos);
  script.replace(at, first.string().size(), second.string());
  {
    std::ofstream out(tool, std::ios::binary | std::ios::trunc);  // the same inode
    out << script;
  }
  // The change time moves with the kernel's clock tick: put the old modification time
  // back until the tick has moved on.
  struct stat after {};
  do {
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, tool.c_str(), times, 0), 0);
    ASSERT_EQ(::stat(tool.c_str(), &after), 0);
  } while (after.st_ctim.tv_sec == before.st_ctim.tv_sec && after.st_ctim.tv_nsec == before.st_ctim.tv_nsec);
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  EXPECT_EQ(resolve(), second.string());
  EXPECT_EQ(run_count(runs), 2u);
}

TEST(Paths, CallersThatArriveWhileTheToolRunsShareItsAnswer) {
  TempHome home;
  const fs::path tool = home.path() / "openclaw";
  const fs::path runs = home.path() / "runs";
  const fs::path config = home.path() / "gw" / "oc.json";
  write_bytes(config, "{}");
  write_counting_tool(tool, runs, config.string(), 0.5);
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < 4; ++i)
    answers.push_back(asio::co_spawn(scheduler(), resolve_openclaw_config_path(tool.string()), asio::use_future));
  for (auto& a : answers) EXPECT_EQ(a.get(), config.string());
  EXPECT_EQ(run_count(runs), 1u);
}

}  // namespace
}  // namespace tolva
