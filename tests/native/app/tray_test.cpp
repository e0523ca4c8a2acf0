// The tray through the headless driver (menu, clicks, unread count) and the menu handler's
// id rules in-process.

#include <gtest/gtest.h>

#include <future>

#include "app/setup.hpp"
#include "app/tray.hpp"
#include "driver_hooks.hpp"
#include "driver_client.hpp"
#include "headless_shell.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

Json expected_menu() {
  auto item = [](const char* id, const char* label) { return Json{{"kind", "item"}, {"id", id}, {"label", label}}; };
  Json sep = {{"kind", "separator"}};
  Json themes = Json::array({item("theme:purple", "  星空紫"), item("theme:green", "  极光绿"),
                             item("theme:coral", "  珊瑚橙"), item("theme:pink", "  玫瑰粉"),
                             item("theme:blue", "  海洋蓝"), item("theme:cyber", "  赛博朋克")});
  return Json::array({item("open-mgnt", "打开主面板"),
                      sep,
                      {{"kind", "submenu"}, {"label", "🎨 主题色"}, {"items", themes}},
                      sep,
                      item("toggle-app", "显示/隐藏托托"),
                      item("quit", "退出 Tolva AI")});
}

TEST(TrayDriver, SetupBuildsTheTrayWithItsMenu) {
  TempHome home;
  test::DriverClient d(std::vector<std::string>{});
  auto tray = d.shell_state()["tray"];
  EXPECT_EQ(tray, (Json{{"id", "tolva-tray"},
                        {"title", ""},
                        {"tooltip", ""},
                        {"menuOnLeftClick", true},
                        {"menu", expected_menu()}}));
  EXPECT_EQ(d.finish(), 0);
}

TEST(TrayDriver, UnreadCountShowsInTitleAndTooltip) {
  TempHome home;
  test::DriverClient d(std::vector<std::string>{});
  struct Case {
    Json count;
    const char* title;
    const char* tooltip;
  };
  const Case cases[] = {
      {0, "", "Tolva AI"},
      {1, "1", "Tolva AI (1 unread)"},
      {99, "99", "Tolva AI (99 unread)"},
      {100, "99+", "Tolva AI (100 unread)"},
      {250, "99+", "Tolva AI (250 unread)"},
      {4294967295u, "99+", "Tolva AI (4294967295 unread)"},
      {7, "7", "Tolva AI (7 unread)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count.dump());
    auto r = d.call("set_tray_unread", {{"count", c.count}});
    EXPECT_EQ(r["ok"], true) << r;
    EXPECT_TRUE(r["value"].is_null());
    auto tray = d.shell_state()["tray"];
    EXPECT_EQ(tray["title"], c.title);
    EXPECT_EQ(tray["tooltip"], c.tooltip);
  }
  // Values that are not a u32 are the reader's error, and the icon keeps the last count.
  for (const Json& bad : {Json(3.5), Json(-1), Json("3"), Json(4294967296), Json(nullptr), Json::array()}) {
    SCOPED_TRACE(bad.dump());
    auto r = d.call("set_tray_unread", {{"count", bad}});
    EXPECT_EQ(r["ok"], false);
    const std::string prefix = "invalid args `count` for command `set_tray_unread`: ";
    auto text = r["error"].get<std::string>();
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), prefix.size());
  }
  EXPECT_EQ(d.call("set_tray_unread", Json::object())["error"], "command set_tray_unread missing required key count");
  auto tray = d.shell_state()["tray"];
  EXPECT_EQ(tray["title"], "7");
  EXPECT_EQ(tray["tooltip"], "Tolva AI (7 unread)");
  EXPECT_EQ(d.finish(), 0);
}

TEST(TrayDriver, UnreadWithoutTrayFails) {
  TempHome home;
  test::DriverClient d({"--no-setup"});
  auto r = d.call("set_tray_unread", {{"count", 3}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["error"], "tray icon not found");
  EXPECT_EQ(d.finish(), 0);
}

TEST(TrayDriver, MenuChoicesActAndShowingTheCharacterClearsTheCount) {
  TempHome home;
  test::DriverClient d(std::vector<std::string>{});
  // Without preferences the character starts hidden.
  ASSERT_EQ(d.call("is_app_hidden")["value"], true);

  for (const char* theme : {"purple", "green", "coral", "pink", "blue", "cyber"}) {
    ASSERT_EQ(d.trigger("tray-menu", {{"item", std::string("theme:") + theme}})["ok"], true);
  }
  auto themes = d.events("theme-change");
  ASSERT_EQ(themes.size(), 6u);
  EXPECT_EQ(themes[0]["payload"], "purple");
  EXPECT_EQ(themes[5]["payload"], "cyber");
  // The menu records no choice of its own.
  EXPECT_EQ(d.shell_state()["tray"]["menu"], expected_menu());

  // A closed panel comes back from the tray.
  ASSERT_EQ(d.trigger("close-requested", {{"window", "mgnt"}})["ok"], true);
  ASSERT_EQ(d.shell_state()["windows"]["mgnt"]["visible"], false);
  auto before = d.events("tolva:mgnt-visibility").size();
  ASSERT_EQ(d.trigger("tray-menu", {{"item", "open-mgnt"}})["ok"], true);
  EXPECT_EQ(d.shell_state()["windows"]["mgnt"]["visible"], true);
  auto mgnt = d.events("tolva:mgnt-visibility");
  ASSERT_EQ(mgnt.size(), before + 1);
  EXPECT_EQ(mgnt.back()["payload"], true);

  // The tray's toggle shows the character and clears the count.
  d.call("set_tray_unread", {{"count", 12}});
  ASSERT_EQ(d.trigger("tray-menu", {{"item", "toggle-app"}})["ok"], true);
  auto state = d.shell_state();
  EXPECT_EQ(state["windows"]["main"]["visible"], true);
  EXPECT_EQ(state["tray"]["title"], "");
  EXPECT_EQ(state["tray"]["tooltip"], "Tolva AI");
  EXPECT_EQ(d.events("tolva:character-visibility").back()["payload"], true);

  // Hiding leaves the count alone; showing through the command does not clear it either.
  d.call("set_tray_unread", {{"count", 3}});
  ASSERT_EQ(d.trigger("tray-menu", {{"item", "toggle-app"}})["ok"], true);
  EXPECT_EQ(d.shell_state()["windows"]["main"]["visible"], false);
  EXPECT_EQ(d.shell_state()["tray"]["title"], "3");
  d.call("set_character_visible", {{"visible", true}});
  EXPECT_EQ(d.shell_state()["windows"]["main"]["visible"], true);
  EXPECT_EQ(d.shell_state()["tray"]["title"], "3");
  EXPECT_EQ(d.shell_state()["tray"]["tooltip"], "Tolva AI (3 unread)");
  // The shortcut's show clears it.
  d.call("set_character_visible", {{"visible", false}});
  ASSERT_EQ(d.trigger("shortcut")["ok"], true);
  EXPECT_EQ(d.shell_state()["tray"]["title"], "");
  EXPECT_EQ(d.shell_state()["tray"]["tooltip"], "Tolva AI");

  // Quit ends the application with 0 while its windows are shown.
  EXPECT_EQ(d.trigger("tray-menu", {{"item", "nope"}})["ok"], false);
  d.trigger("tray-menu", {{"item", "quit"}});
  // Its output ends without our closing its input: it left by itself.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.wait_event("no-such-event", std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(d.finish(), 0);
}

TEST(TrayHandler, IdRules) {
  TempHome home;
  HeadlessShell shell(driver_windows());
  std::vector<std::pair<std::string, OrderedJson>> events;
  std::mutex mu;
  shell.set_page_event_sink([&](const std::string& name, const OrderedJson& payload) {
    std::lock_guard lk(mu);
    events.emplace_back(name, payload);
  });
  // Every id with the prefix passes its rest on, even one the menu does not hold; other
  // ids, and the prefix in other letter case, do nothing.
  for (const char* id : {"theme:", "theme:unknown", "theme", "Theme:green", "THEME:blue", "open", "Quit", " quit", ""})
    shell.run_on_main([&shell, id] { handle_tray_menu_event(shell, id); });
  shell.drain();
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (std::pair<std::string, OrderedJson>{"theme-change", ""}));
    EXPECT_EQ(events[1], (std::pair<std::string, OrderedJson>{"theme-change", "unknown"}));
  }
  EXPECT_FALSE(shell.exit_code());
  shell.run_on_main([&shell] { handle_tray_menu_event(shell, "quit"); });
  EXPECT_EQ(shell.wait_for_exit(), 0);
}

TEST(TrayHandler, TrayFailureStopsStartUp) {
  TempHome home;
  HeadlessShell shell(driver_windows());
  shell.set_tray_failure("no tray host here");
  auto r = query_on_main(shell, [&] { return setup_app(shell); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no tray host here");
  // Nothing after the tray step ran.
  auto state = shell.state();
  EXPECT_EQ(state["windows"]["mgnt"]["visible"], false);
  EXPECT_TRUE(state["shortcut"].is_null());
}

}  // namespace
}  // namespace tolva
