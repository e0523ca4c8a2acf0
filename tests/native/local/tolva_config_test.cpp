// The tolva config, the UI preferences and the chat-history store, against real files in a
// private HOME.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "local/paths.hpp"
#include "local/chat_history.hpp"
#include "local/tolva_config.hpp"
#include "local/ui_prefs.hpp"
#include "core/files.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::ScopedEnv;
using test::write_bytes;

unsigned mode_of(const fs::path& p) {
  struct stat st;
  stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

class TolvaConfigFile : public ::testing::Test {
 protected:
  TempHome home;
  fs::path cfg() { return home.path() / ".tolva" / "tolva.json"; }
  fs::path hist() { return home.path() / ".tolva" / "chat" / "history.json"; }
};

TEST_F(TolvaConfigFile, FirstRunCreatesDefaults) {
  auto r = ensure_runtime_config();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, cfg().string());
  EXPECT_EQ(read_bytes(cfg()), "{\n  \"historyPath\": \"~/.tolva/chat/history.json\",\n  \"version\": 1\n}\n");
  EXPECT_EQ(read_bytes(hist()), "[]\n");
  EXPECT_EQ(mode_of(cfg()), 0600u);
  EXPECT_EQ(mode_of(home.path() / ".tolva"), 0700u);
}

TEST_F(TolvaConfigFile, SaveTolvaConfigRewritesUiAndKeepsTheScheme) {
  // A save without a scheme (an older caller) keeps the stored one; the rest of "ui" is the
  // save's own, and the other members of the file stay as they were.
  write_bytes(
      cfg(),
      R"({"ui":{"theme":"purple","showCharacter":false,"colorScheme":"light","old":1},"deviceId":"d","zzz":[1]})");
  ASSERT_TRUE(save_tolva_config("green", true).ok());
  EXPECT_EQ(read_bytes(cfg()),
            "{\n  \"deviceId\": \"d\",\n  \"historyPath\": \"~/.tolva/chat/history.json\",\n  \"ui\": {\n"
            "    \"colorScheme\": \"light\",\n    \"showCharacter\": true,\n    \"theme\": \"green\"\n  },\n"
            "  \"version\": 1,\n  \"zzz\": [\n    1\n  ]\n}\n");
  auto prefs = read_tolva_config();
  ASSERT_TRUE(prefs.ok());
  EXPECT_EQ(prefs->theme, "green");
  EXPECT_TRUE(prefs->show_character);
  EXPECT_EQ(prefs->color_scheme, "light");

  // A chosen scheme is stored and read back; a scheme that is neither is refused and the
  // file stays as it was.
  ASSERT_TRUE(save_tolva_config("green", true, "dark").ok());
  EXPECT_EQ(read_tolva_config()->color_scheme, "dark");
  const std::string before = read_bytes(cfg());
  auto bad = save_tolva_config("green", true, "blue");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid colorScheme `blue`: expected \"light\" or \"dark\"");
  EXPECT_EQ(read_bytes(cfg()), before);
}

TEST_F(TolvaConfigFile, UiPrefsDefaultsAndTypes) {
  struct Case {
    std::string file;
    std::string theme;
    bool show;
    std::optional<std::string> scheme;
  } cases[] = {
      {R"({})", "purple", false, std::nullopt},
      {R"({"ui":{"showCharacter":"true","theme":7,"colorScheme":true}})", "purple", false, std::nullopt},
      {R"({"ui":{"showCharacter":true,"theme":"","colorScheme":"light"}})", "", true, "light"},
      {R"({"ui":{"colorScheme":"sepia"}})", "purple", false, std::nullopt},
      {R"({"ui":[]})", "purple", false, std::nullopt},
  };
  for (auto& c : cases) {
    write_bytes(cfg(), c.file);
    auto p = read_ui_prefs();
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->theme, c.theme) << c.file;
    EXPECT_EQ(p->show_character, c.show) << c.file;
    EXPECT_EQ(p->color_scheme, c.scheme) << c.file;
  }
}

TEST_F(TolvaConfigFile, NormalizationAndBrokenFiles) {
  // Not JSON and JSON that is not an object both become the default object.
  for (std::string broken : {"not json", "[]", "42", ""}) {
    write_bytes(cfg(), broken);
    ASSERT_TRUE(ensure_runtime_config().ok()) << broken;
    EXPECT_EQ(parse_json(read_bytes(cfg())).value(), default_tolva_config()) << broken;
  }
  write_bytes(cfg(), R"({"historyPath": 5, "version": "x"})");
  ASSERT_TRUE(ensure_runtime_config().ok());
  auto v = parse_json(read_bytes(cfg())).value();
  EXPECT_EQ(v["historyPath"], kDefaultHistoryPath);
  EXPECT_EQ(v["version"], "x");
}

TEST_F(TolvaConfigFile, LegacyHistoryMoves) {
  const std::string entry = R"({"role":"user","text":"hi","meta":null,"ts":5})";
  struct Case {
    std::optional<std::string> history_file;  // nullopt: absent
    bool moved;
  } cases[] = {{std::nullopt, true}, {"[]\n", true}, {"[" + entry + "]", false}};
  for (auto& c : cases) {
    fs::remove_all(home.path() / ".tolva");
    write_bytes(cfg(), R"({"history":[{"role":"assistant","text":"old","ts":1}]})");
    if (c.history_file) write_bytes(hist(), *c.history_file);
    ASSERT_TRUE(ensure_runtime_config().ok());
    auto cfgv = parse_json(read_bytes(cfg())).value();
    EXPECT_FALSE(cfgv.contains("history"));
    EXPECT_EQ(cfgv, default_tolva_config());
    auto h = parse_json(read_bytes(hist())).value();
    if (c.moved) {
      EXPECT_EQ(read_bytes(hist()),
                "[\n  {\n    \"role\": \"assistant\",\n    \"text\": \"old\",\n    \"ts\": 1\n  }\n]\n");
    } else {
      EXPECT_EQ(h[0]["text"], "hi");
    }
  }
}

TEST_F(TolvaConfigFile, HistoryPathResolution) {
  auto h = home.path();
  const fs::path outside = test::make_private_dir("tolva-outside");
  fs::create_directories(h / "notes");
  fs::create_directory_symlink(outside, h / "out-link");
  fs::create_symlink("/dev/null", h / "null-link");
  const fs::path def = h / ".tolva/chat/history.json";
  struct Case {
    Json value;
    fs::path expected;
  } cases[] = {
      {Json(), def},
      {"  ~/notes/h.json  ", h / "notes/h.json"},
      {"~/notes/../h.json", h / "h.json"},
      {(h / "notes/abs.json").string(), h / "notes/abs.json"},
      {"   ", def},
      {5, def},
      // Anything that is not a file of the home folder falls back to the default.
      {"rel/h.json", def},
      {"~/../etc/passwd", def},
      {"/etc/passwd", def},
      {(outside / "victim.json").string(), def},
      {"~/out-link/victim.json", def},
      {"~/null-link", def},
      {"~/notes", def},
      {"~/", def},
  };
  for (auto& c : cases) {
    Json cfgv = Json::object();
    if (!c.value.is_null()) cfgv["historyPath"] = c.value;
    EXPECT_EQ(resolve_history_path(cfgv), c.expected) << c.value;
  }

  // A save through an escaping path lands in the default file; the file outside is untouched.
  test::write_bytes(outside / "victim.json", "keep");
  write_bytes(cfg(), Json{{"historyPath", (outside / "victim.json").string()}}.dump());
  ASSERT_TRUE(save_runtime_history({}).ok());
  EXPECT_EQ(read_bytes(outside / "victim.json"), "keep");
  EXPECT_EQ(read_bytes(def), "[]\n");
  fs::remove_all(outside);
}

TEST_F(TolvaConfigFile, HistoryRoundTripAndBrokenFiles) {
  ASSERT_TRUE(ensure_runtime_config().ok());
  // Empty file: reset to "[]\n".
  write_bytes(hist(), "");
  auto empty = load_runtime_history();
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(read_bytes(hist()), "[]\n");
  // An object is not a history, but it is left alone.
  write_bytes(hist(), "{}");
  EXPECT_TRUE(load_runtime_history()->empty());
  EXPECT_EQ(read_bytes(hist()), "{}");
  // Missing ts names the field; the file stays.
  write_bytes(hist(), R"([{"role":"user","text":"a"}])");
  EXPECT_EQ(load_runtime_history().error(), "failed to parse history: missing field `ts`");
  write_bytes(hist(), R"([{"role":"user","text":"a","ts":1,"ts":2}])");
  EXPECT_EQ(load_runtime_history().error(), "failed to parse history: duplicate field `ts`");
  EXPECT_EQ(read_bytes(hist()), R"([{"role":"user","text":"a","ts":1,"ts":2}])");
  // Only the record's own four members count as repeats.
  for (std::string ok :
       {R"([{"role":"u","text":"a","ts":1,"meta":{"a":1,"a":2}}])",
        R"([{"role":"u","text":"a","ts":1,"x":{"a":1,"a":2}}])", R"([{"role":"u","text":"a","ts":1,"x":1,"x":2}])"}) {
    write_bytes(hist(), ok);
    auto r = load_runtime_history();
    ASSERT_TRUE(r.ok()) << ok << ": " << r.error();
    EXPECT_EQ(r->size(), 1u);
  }
  write_bytes(hist(), R"([{"role":"u","text":"a","ts":1,"meta":1,"meta":2}])");
  EXPECT_EQ(load_runtime_history().error(), "failed to parse history: duplicate field `meta`");
  // Missing meta reads as null; extra members go on the next save.
  write_bytes(hist(), R"([{"text":"a","role":"user","ts":7,"extra":1}])");
  auto loaded = load_runtime_history();
  ASSERT_TRUE(loaded.ok());
  ASSERT_EQ(loaded->size(), 1u);
  EXPECT_TRUE((*loaded)[0].meta.is_null());
  EXPECT_EQ(OrderedJson((*loaded)[0]).dump(), R"({"role":"user","text":"a","meta":null,"ts":7})");
  ASSERT_TRUE(save_runtime_history(*loaded).ok());
  EXPECT_EQ(read_bytes(hist()),
            "[\n  {\n    \"role\": \"user\",\n    \"text\": \"a\",\n    \"meta\": null,\n    \"ts\": 7\n  }\n]\n");
  ASSERT_TRUE(save_runtime_history({}).ok());
  EXPECT_EQ(read_bytes(hist()), "[]\n");
}

TEST_F(TolvaConfigFile, TypedView) {
  struct Case {
    std::string file;
    bool present;
  } cases[] = {
      {R"({"gateway":{"version":"1.2","openclawBin":null},"nodeMinVersion":20})", true},
      {R"({"nodeMinVersion":"22"})", false},
      {R"({"nodeMinVersion":22.5})", false},
      {R"({"nodeMinVersion":4294967296})", false},
      {R"({"gateway":"x"})", false},
      {R"({"gateway":{"version":1}})", false},
      {R"({"a":1,"a":2})", false},
      {R"({} x)", false},
      {R"([])", false},
  };
  for (auto& c : cases) {
    write_bytes(cfg(), c.file);
    EXPECT_EQ(load_tolva_config().has_value(), c.present) << c.file;
  }
  write_bytes(cfg(), R"({"gateway":{"version":"1.2","openclawBin":"/x"},"nodeMinVersion":20})");
  auto v = load_tolva_config();
  ASSERT_TRUE(v && v->gateway);
  EXPECT_EQ(v->gateway->version, "1.2");
  EXPECT_EQ(v->gateway->openclaw_bin, "/x");
  EXPECT_FALSE(v->gateway->initialized_at);
  EXPECT_EQ(v->node_min_version, 20u);
}

TEST_F(TolvaConfigFile, MemberWritersKeepOthers) {
  write_bytes(cfg(), "not json");
  ASSERT_TRUE(edit_tolva_config([](Json& o) { o["deviceId"] = "abc"; }, {"mkdir: ", "write: "}).ok());
  EXPECT_EQ(read_bytes(cfg()), "{\n  \"deviceId\": \"abc\"\n}");
  ASSERT_TRUE(edit_tolva_config([](Json& o) { o["clawhubToken"] = "t"; }, {"mkdir: ", "write: "}).ok());
  EXPECT_EQ(parse_json(read_bytes(cfg())).value(), (Json{{"clawhubToken", "t"}, {"deviceId", "abc"}}));
  EXPECT_EQ(mode_of(cfg()), 0600u);
}

TEST_F(TolvaConfigFile, WritersNeverLeaveAHalfWrittenFile) {
  // A writer killed at any moment leaves either the old or the new file, never a mix.
  ASSERT_TRUE(ensure_runtime_config().ok());
  std::string big(200000, 'x');
  for (int round = 0; round < 20; ++round) {
    pid_t pid = fork();
    if (pid == 0) {
      for (int i = 0;; ++i) (void)save_tolva_config(big + std::to_string(i), i % 2 == 0);
    }
    usleep(2000 + round * 500);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    auto v = parse_json(read_bytes(cfg()));
    ASSERT_TRUE(v.ok()) << "round " << round;
    EXPECT_TRUE(v->is_object());
  }
}

// The moved-aside copies of `file` beside it.
std::vector<fs::path> corrupt_copies(const fs::path& file) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(file.parent_path()))
    if (e.path().filename().string().starts_with(file.filename().string() + ".corrupt-")) out.push_back(e.path());
  return out;
}

TEST_F(TolvaConfigFile, NonUtf8SettingsGoAsideAndCommandsWorkAgain) {
  const std::string bad = "{\"theme\":\"\xff\"}";
  // Each command on its own first meets the bad file: it moves it aside and succeeds.
  const std::pair<const char*, std::function<bool()>> commands[] = {
      {"read_tolva_config", [] { return read_tolva_config().ok(); }},
      {"save_tolva_config", [] { return save_tolva_config("green", true).ok(); }},
      {"ensure_runtime_config", [] { return ensure_runtime_config().ok(); }},
      {"load_runtime_history", [] { return load_runtime_history().ok(); }},
  };
  for (const auto& [name, run] : commands) {
    fs::remove_all(home.path() / ".tolva");
    write_bytes(cfg(), bad);
    EXPECT_TRUE(run()) << name;
    auto copies = corrupt_copies(cfg());
    ASSERT_EQ(copies.size(), 1u) << name;
    EXPECT_EQ(read_bytes(copies[0]), bad) << name;
    EXPECT_TRUE(parse_json(read_bytes(cfg())).ok()) << name;
    EXPECT_TRUE(read_tolva_config().ok()) << name;
    EXPECT_TRUE(save_tolva_config("green", true).ok()) << name;
  }

  // The history file is the user's conversation: a bad byte there is reported, not reset.
  fs::remove(cfg());
  write_bytes(hist(), "[\xff]");
  auto r = load_runtime_history();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("failed to read history file: ", 0), 0u);
  EXPECT_EQ(read_bytes(hist()), "[\xff]");
}

TEST_F(TolvaConfigFile, UnreadableFilesAreMovedAsideNotLost) {
  const std::string deep = "{\"clawhubToken\":\"t\",\"a\":" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"truncated", R"({"clawhubToken":"t","gateway":{"version":)"},
      {"trailing comma", R"({"clawhubToken":"t",})"},
      {"too deep", deep},
      {"not an object", R"(["clawhubToken"])"},
      {"invalid UTF-8", "{\"clawhubToken\":\"\xff\"}"},
  };
  for (auto& c : cases) {
    // The member writers' rule (the device id, the hub token): the file goes aside first.
    fs::remove_all(home.path() / ".tolva");
    write_bytes(cfg(), c.bytes);
    ASSERT_TRUE(edit_tolva_config([](Json& o) { o["deviceId"] = "d"; }, {"mkdir: ", "write: "}).ok()) << c.name;
    EXPECT_EQ(read_bytes(cfg()), "{\n  \"deviceId\": \"d\"\n}") << c.name;
    auto copies = corrupt_copies(cfg());
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_EQ(read_bytes(copies[0]), c.bytes) << c.name;
    EXPECT_EQ(mode_of(copies[0]), 0600u) << c.name;

    fs::remove_all(home.path() / ".tolva");
    write_bytes(cfg(), c.bytes);
    ASSERT_TRUE(ensure_runtime_config().ok()) << c.name;
    EXPECT_EQ(parse_json(read_bytes(cfg())).value(), default_tolva_config()) << c.name;
    copies = corrupt_copies(cfg());
    ASSERT_EQ(copies.size(), 1u) << c.name;
    EXPECT_EQ(read_bytes(copies[0]), c.bytes) << c.name;
  }

  // A history that is not JSON goes aside before the reset; an empty one has nothing to keep.
  fs::remove_all(home.path() / ".tolva");
  ASSERT_TRUE(ensure_runtime_config().ok());
  const std::string broken = R"([{"role":"user","text":"my words")";
  write_bytes(hist(), broken);
  auto r = load_runtime_history();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(read_bytes(hist()), "[]\n");
  auto copies = corrupt_copies(hist());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(read_bytes(copies[0]), broken);
  write_bytes(hist(), "");
  ASSERT_TRUE(load_runtime_history().ok());
  EXPECT_EQ(corrupt_copies(hist()).size(), 1u);
}

TEST_F(TolvaConfigFile, ReadsLeaveUnchangedFilesAlone) {
  ASSERT_TRUE(ensure_runtime_config().ok());
  auto inode = [](const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_ino;
  };
  const auto cfg_ino = inode(cfg());
  const auto hist_ino = inode(hist());
  ASSERT_TRUE(ensure_runtime_config().ok());
  ASSERT_TRUE(read_tolva_config().ok());
  ASSERT_TRUE(load_runtime_history().ok());
  // An atomic replacement would have given the files new inodes.
  EXPECT_EQ(inode(cfg()), cfg_ino);
  EXPECT_EQ(inode(hist()), hist_ino);
}

TEST_F(TolvaConfigFile, LinkedFiles) {
  const fs::path outside = test::make_private_dir("tolva-outside");
  const fs::path victim = outside / "victim";
  auto reset = [&] {
    fs::remove_all(home.path() / ".tolva");
    fs::create_directories(hist().parent_path());
    test::write_bytes(victim, "system file");
    fs::permissions(victim, fs::perms(0644));
  };
  // A link to a file outside the home folder: the link is replaced, the file never written.
  reset();
  fs::create_symlink(victim, cfg());
  ASSERT_TRUE(save_tolva_config("green", true).ok());
  EXPECT_EQ(read_bytes(victim), "system file");
  EXPECT_EQ(mode_of(victim), 0644u);
  EXPECT_FALSE(fs::is_symlink(cfg()));
  EXPECT_EQ(parse_json(read_bytes(cfg())).value()["ui"]["theme"], "green");

  reset();
  fs::create_symlink(victim, hist());
  ASSERT_TRUE(save_runtime_history({}).ok());
  EXPECT_EQ(read_bytes(victim), "system file");
  EXPECT_EQ(read_bytes(hist()), "[]\n");

  // A link to a regular file of the home folder is written through and stays a link.
  reset();
  const fs::path dotfile = home.path() / "dotfiles" / "tolva.json";
  write_bytes(dotfile, "{}");
  fs::create_symlink(dotfile, cfg());
  ASSERT_TRUE(save_tolva_config("red", false).ok());
  EXPECT_TRUE(fs::is_symlink(cfg()));
  EXPECT_EQ(parse_json(read_bytes(dotfile)).value()["ui"]["theme"], "red");

  // A dangling history link counts as no file: it is replaced, and the history reads.
  reset();
  fs::create_symlink(home.path() / "gone.json", hist());
  ASSERT_TRUE(ensure_runtime_config().ok());
  EXPECT_FALSE(fs::is_symlink(hist()));
  EXPECT_EQ(read_bytes(hist()), "[]\n");
  auto loaded = load_runtime_history();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  fs::remove_all(outside);
}

// Runs `fn` in a child and reports whether it returned true within five seconds; a child
// that hangs is killed, so a hang fails the test instead of stopping the suite.
bool finishes_true(const std::function<bool()>& fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn() ? 0 : 1);
  for (int i = 0; i < 500; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

TEST_F(TolvaConfigFile, SpecialFilesNeitherHangNorGetWritten) {
  auto starts = [](const Result<std::string>& r, const std::string& prefix) {
    return !r.ok() && r.error().starts_with(prefix);
  };
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<bool()> check;
  } cases[] = {
      {"FIFO as tolva.json", [&] { ASSERT_EQ(mkfifo(cfg().c_str(), 0600), 0); },
       [&] { return starts(ensure_runtime_config(), "failed to read tolva.json: not a regular file"); }},
      {"link to /dev/zero as tolva.json", [&] { fs::create_symlink("/dev/zero", cfg()); },
       [&] { return starts(ensure_runtime_config(), "failed to read tolva.json: not a regular file"); }},
      {"FIFO as history.json", [&] { ASSERT_EQ(mkfifo(hist().c_str(), 0600), 0); },
       [&] {
         auto r = load_runtime_history();
         return !r.ok() && r.error() == "failed to read history file: not a regular file";
       }},
      {"FIFO as tolva.json, a member writer", [&] { ASSERT_EQ(mkfifo(cfg().c_str(), 0600), 0); },
       [&] {
         return edit_tolva_config([](Json& o) { o["deviceId"] = "d"; }, {"", ""}).ok() && fs::is_regular_file(cfg()) &&
                corrupt_copies(cfg()).size() == 1;
       }},
  };
  for (auto& c : cases) {
    fs::remove_all(home.path() / ".tolva");
    fs::create_directories(hist().parent_path());
    c.make();
    EXPECT_TRUE(finishes_true(c.check)) << c.name;
  }
}

TEST_F(TolvaConfigFile, ModesAndStaleTemporaries) {
  mode_t old = umask(0);
  ASSERT_TRUE(ensure_runtime_config().ok());
  umask(old);
  EXPECT_EQ(mode_of(home.path() / ".tolva"), 0700u);
  EXPECT_EQ(mode_of(hist().parent_path()), 0700u);
  EXPECT_EQ(mode_of(hist()), 0600u);
  // An older history readable by others is made private by the next save.
  fs::permissions(hist(), fs::perms(0644));
  ASSERT_TRUE(save_runtime_history({}).ok());
  EXPECT_EQ(mode_of(hist()), 0600u);
  // A write killed between its temporary file and the rename left this behind.
  const fs::path stale = cfg().parent_path() / ".tolva.json.tmp.Ab12Cd";
  write_bytes(stale, "half");
  const fs::path other = cfg().parent_path() / ".other.json.tmp.Ab12Cd";
  write_bytes(other, "not ours");
  ASSERT_TRUE(save_tolva_config("green", true).ok());
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(other));
}

}  // namespace
}  // namespace tolva
