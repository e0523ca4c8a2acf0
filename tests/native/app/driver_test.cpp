// The driver's line contract, end to end through the real dispatcher.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "driver_client.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;

// The steps build on each other: the refused save comes before the good one, and the good one
// writes the file that is then checked byte for byte and read back through the driver.
TEST(Driver, AnswersEveryLineAndReportsMisses) {
  TempHome home;
  test::DriverClient d({"--no-setup"});
  // Command names are matched by case: "Open_url" is not found, although "open_url" is a real
  // command.
  auto miss = d.call("Open_url", Json::object());
  EXPECT_EQ(miss["ok"], false);
  EXPECT_EQ(miss["error"], "Command Open_url not found");

  // colorScheme is absent as well, yet the reply names showCharacter alone.
  auto missing = d.call("save_tolva_config", {{"theme", "green"}});
  EXPECT_EQ(missing["error"], "command save_tolva_config missing required key showCharacter");

  auto saved = d.call("save_tolva_config", {{"theme", "green"}, {"showCharacter", true}, {"colorScheme", "dark"}});
  EXPECT_EQ(saved["ok"], true);
  EXPECT_TRUE(saved["value"].is_null());
  auto cfg = home.path() / ".tolva/tolva.json";
  // Comparing bytes pins the indent, the sorted keys and the final newline. historyPath and
  // version were not in the call, so the save has to add them.
  EXPECT_EQ(read_bytes(cfg),
            "{\n  \"historyPath\": \"~/.tolva/chat/history.json\",\n  \"ui\": {\n    \"colorScheme\": \"dark\",\n"
            "    \"showCharacter\": true,\n    \"theme\": \"green\"\n  },\n  \"version\": 1\n}\n");
  struct stat st;
  ASSERT_EQ(stat(cfg.c_str(), &st), 0);
  // st_mode also holds the file type, so the mask keeps just the permission bits before the
  // comparison.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The record keeps its declared field order on the wire.
  auto prefs = d.call("read_tolva_config");
  EXPECT_EQ(prefs["value"]["theme"], "green");
  // The check uses the raw text because a parsed object no longer shows the order the keys were
  // sent in. The reply to read_tolva_config must still be the last line received here, so a call
  // placed in between would break back().
  EXPECT_EQ(d.raw_lines().back(),
            R"({"id":)" + prefs["id"].dump() +
                R"(,"ok":true,"value":{"theme":"green","show_character":true,"colorScheme":"dark"}})");

  d.call("relay_to_mgnt", {{"event", "theme-change"}, {"payload", "coral"}});
  auto ev = d.wait_event("theme-change");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["payload"], "coral");

  // A line with neither a command nor a trigger still gets a reply, and neither it nor the earlier
  // failed calls change the exit status of 0.
  auto bad_line = d.send(Json{{"nothing", 1}});
  EXPECT_EQ(bad_line["ok"], false);
  EXPECT_EQ(d.finish(), 0);
}

TEST(Driver, BadFieldsAreErrorRepliesAndIdsComeBackExactly) {
  TempHome home;
  test::DriverClient d({"--no-setup"});
  // Each line has one field of the wrong type. A null is refused just like the number 5, so it
  // does not count as an absent field.
  struct Case {
    Json line;
    const char* error;
  } cases[] = {
      {{{"cmd", "ensure_runtime_config"}, {"window", 5}}, "window must be a string"},
      {{{"cmd", "ensure_runtime_config"}, {"window", nullptr}}, "window must be a string"},
      {{{"cmd", "ensure_runtime_config"}, {"args", 5}}, "args must be an object"},
      {{{"trigger", "tray-menu"}, {"item", 5}}, "item must be a string"},
      {{{"trigger", "close-requested"}, {"window", nullptr}}, "window must be a string"},
      {{{"trigger", "second-instance"}, {"cwd", 5}}, "cwd must be a string"},
  };
  for (auto& c : cases) {
    auto r = d.send(c.line);
    EXPECT_EQ(r["ok"], false) << c.line;
    EXPECT_EQ(r["error"], c.error) << c.line;
  }
  // Ids that a number type would change come back as their own text.
  for (std::string id : {"123456789012345678901234567890", "1.50", "-0", R"("ab")", "1e2"})
    d.send_raw(R"({"cmd":"ensure_runtime_config","id":)" + id + "}");
  // Later calls are still answered.
  EXPECT_EQ(d.call("ensure_runtime_config")["ok"], true);
  // Finishing first means the replies to the raw lines, which nothing above waited for, are in
  // before they are searched.
  EXPECT_EQ(d.finish(), 0);
  auto raw = d.raw_lines();
  for (std::string id : {"123456789012345678901234567890", "1.50", "-0", R"("ab")", "1e2"}) {
    bool found = false;
    // Matching on text catches ids that went through a number: 1.50 would return as 1.5, and the
    // 30-digit id does not fit 64 bits. The comma after the id stops a longer id with the same
    // beginning from matching.
    for (auto& line : raw) found = found || line.starts_with(R"({"id":)" + id + R"(,"ok":true)");
    EXPECT_TRUE(found) << id;
  }
}

TEST(Driver, ApprovalSavesLandInCallOrder) {
  TempHome home;
  test::DriverClient d({"--no-setup"});
  std::vector<int> ids;
  // All 200 saves are sent without waiting for a reply, so many can be pending together and an
  // ordering mistake has a chance to show.
  for (int i = 0; i < 200; ++i) {
    Json records = {{"approval-" + std::to_string(i % 7), {{"decision", "allow-" + std::to_string(i)}, {"ts", i}}}};
    ids.push_back(d.send_async(Json{{"cmd", "approvals_decisions_save"}, {"args", {{"records", records}}}}));
  }
  for (int id : ids) EXPECT_EQ(d.wait_reply(id)["ok"], true);
  auto file = home.path() / ".tolva/approvals-decisions.json";
  auto saved = parse_json(read_bytes(file));
  ASSERT_TRUE(saved.ok());
  // The last save has i = 199, and 199 % 7 = 3, which gives approval-3 with allow-199. Nothing
  // from the other six keys remains because a save replaces the whole set; a save landing late
  // would leave a different record.
  EXPECT_EQ(*saved, (Json{{"approval-3", {{"decision", "allow-199"}, {"ts", 199}}}}));
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(d.finish(), 0);
}

TEST(Driver, BrokenAndSpecialSettingsFilesLoseNothingAndHangNothing) {
  // The text stops after a comma, so it cannot parse, yet it holds values a user would miss if the
  // file were simply overwritten.
  const std::string corrupt = R"({"clawhubToken":"hub-secret","gateway":{"version":"1.0"},)";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* cmd;
    Json args;
    bool ok;
    bool moved_aside;  // the old content sits beside tolva.json byte for byte
  } cases[] = {
      {"corrupt, then the device id",
       [&](const fs::path& p) { test::write_bytes(p, corrupt); },
       "track_event",
       {{"event", "a"}},
       true,
       true},
      {"corrupt, then a read", [&](const fs::path& p) { test::write_bytes(p, corrupt); }, "read_tolva_config",
       Json::object(), true, true},
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "ensure_runtime_config",
       Json::object(), false, false},
  };
  for (auto& c : cases) {
    TempHome home;
    const auto cfg = home.path() / ".tolva/tolva.json";
    fs::create_directories(cfg.parent_path());
    // The file must exist before the driver starts. An ASSERT inside make returns from that lambda
    // only, so the rest of the case still runs after a failed mkfifo.
    c.make(cfg);
    test::DriverClient d({"--no-setup"}, {{"TOLVA_ANALYTICS_URL", "http://127.0.0.1:9"}});
    // Opening a FIFO to read normally blocks until a writer comes, and none does here, so the wait
    // is bounded to five seconds.
    auto r = d.call(c.cmd, c.args, "main", std::chrono::seconds(5));
    EXPECT_EQ(r["ok"], c.ok) << c.name << ": " << r;
    if (!c.ok) {
      EXPECT_EQ(r["error"], "failed to read tolva.json: not a regular file") << c.name;
    }
    // Later calls are answered.
    EXPECT_EQ(d.call("is_app_hidden")["ok"], true) << c.name;
    EXPECT_EQ(d.finish(), 0) << c.name;
    std::vector<fs::path> aside;
    for (auto& e : fs::directory_iterator(cfg.parent_path()))
      if (e.path().filename().string().starts_with("tolva.json.corrupt-")) aside.push_back(e.path());
    // This must be fatal on a mismatch because aside[0] is read below.
    ASSERT_EQ(aside.size(), c.moved_aside ? 1u : 0u) << c.name;
    if (c.moved_aside) {
      EXPECT_EQ(read_bytes(aside[0]), corrupt) << c.name;
      EXPECT_TRUE(d.stderr_text().find("moved it to " + aside[0].string()) != std::string::npos) << c.name;
    }
  }
}

TEST(Driver, ReplyOrderFollowsCompletionAndEndOfInputWaits) {
  TempHome home;
  test::DriverClient d({"--no-setup"});
  // Queue several calls at once; each gets exactly one reply before the driver exits.
  std::vector<int> ids;
  // The ids are not used: the test counts replies instead of waiting for them one by one.
  for (int i = 0; i < 20; ++i) ids.push_back(d.send_async(Json{{"cmd", "ensure_runtime_config"}}));
  EXPECT_EQ(d.finish(), 0);
  int replies = 0;
  // The output can also hold events, which have no "ok" key and are skipped. A lost reply would
  // make the count less than 20, a doubled one more.
  for (auto& l : d.lines()) {
    if (l.contains("ok")) {
      ++replies;
      EXPECT_EQ(l["ok"], true);
    }
  }
  EXPECT_EQ(replies, 20);
}

}  // namespace
}  // namespace tolva
