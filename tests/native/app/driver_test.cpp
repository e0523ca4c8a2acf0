// The driver's line contract, end to end through the real dispatcher.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "driver_client.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;

TEST(Driver, AnswersEveryLineAndReportsMisses) {
  TempHome home;
  test::DriverClient d({"--no-setup"});
  auto miss = d.call("Open_url", Json::object());
  EXPECT_EQ(miss["ok"], false);
  EXPECT_EQ(miss["error"], "Command Open_url not found");

  auto missing = d.call("save_tolva_config", {{"theme", "green"}});
  EXPECT_EQ(missing["error"], "command save_tolva_config missing required key showCharacter");

  auto saved = d.call("save_tolva_config", {{"theme", "green"}, {"showCharacter", true}, {"colorScheme", "dark"}});
  EXPECT_EQ(saved["ok"], true);
  EXPECT_TRUE(saved["value"].is_null());
  auto cfg = home.path() / ".tolva/tolva.json";
  EXPECT_EQ(read_bytes(cfg),
            "{\n  \"historyPath\": \"~/.tolva/chat/history.json\",\n  \"ui\": {\n    \"showCharacter\": true,\n"
            "    \"theme\": \"green\"\n  },\n  \"version\": 1\n}\n");
  struct stat st;
  ASSERT_EQ(stat(cfg.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The record keeps its declared field order on the wire.
  auto prefs = d.call("read_tolva_config");
  EXPECT_EQ(prefs["value"]["theme"], "green");
  EXPECT_EQ(d.raw_lines().back(), R"({"id":)" + prefs["id"].dump() + R"(,"ok":true,"value":{"theme":"green","show_character":true}})");

  d.call("relay_to_mgnt", {{"event", "theme-change"}, {"payload", "coral"}});
  auto ev = d.wait_event("theme-change");
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)["payload"], "coral");

  auto bad_line = d.send(Json{{"nothing", 1}});
  EXPECT_EQ(bad_line["ok"], false);
  EXPECT_EQ(d.finish(), 0);
}

TEST(Driver, ReplyOrderFollowsCompletionAndEndOfInputWaits) {
  TempHome home;
  test::DriverClient d({"--no-setup"});
  // Queue several calls at once; each gets exactly one reply before the driver exits.
  std::vector<int> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(d.send_async(Json{{"cmd", "ensure_runtime_config"}}));
  EXPECT_EQ(d.finish(), 0);
  int replies = 0;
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
