// Start-up and the window rules, through the headless driver (the real setup and
// dispatcher over the headless shell) and, where the driver cannot reach, the headless
// shell itself.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/setup.hpp"
#include "app/window_rules.hpp"
#include "driver_hooks.hpp"
#include "driver_client.hpp"
#include "headless_shell.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;
using test::DriverClient;

// Call this before the driver is created: start-up reads the file to decide whether the character
// is shown.
void write_prefs(const TempHome& home, bool show_character) {
  std::filesystem::create_directories(home.path() / ".tolva");
  std::ofstream(home.path() / ".tolva" / "tolva.json")
      << Json{{"version", 1}, {"ui", {{"theme", "purple"}, {"showCharacter", show_character}}}}.dump(2);
}

// Many callers drop the result and use this just to check that the call succeeded. A failed reply
// records a test failure but does not stop the test; a reply without a value gives null.
Json value_of(const Json& reply) {
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  return reply.value("value", Json());
}

// The state is const here, and operator[] on a const object does not add missing keys, so the
// label must be a window the shell really has.
bool visible(const Json& state, const char* label) { return state["windows"][label]["visible"].get<bool>(); }

TEST(WindowRules, EveryStartShowsAndFocusesThePanel) {
  for (std::optional<bool> show_character :
       {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
    TempHome home;
    // An empty optional leaves the home without tolva.json, which is a case of its own and not the
    // same as a stored false.
    if (show_character) write_prefs(home, *show_character);
    DriverClient d(std::vector<std::string>{});
    auto state = d.shell_state();
    SCOPED_TRACE(state.dump());
    EXPECT_TRUE(visible(state, "mgnt"));
    EXPECT_TRUE(state["windows"]["mgnt"]["focused"].get<bool>());
    EXPECT_EQ(state["activationPolicy"], "regular");
    EXPECT_EQ(state["dockVisible"], true);
    EXPECT_EQ(state["shortcut"], "Super+Shift+D");
    EXPECT_EQ(state["windows"]["main"]["titleBarStyle"], "overlay");
    EXPECT_EQ(state["windows"]["mgnt"]["titleBarStyle"], "overlay");
    // The event must have arrived before events()[0] is read below, as indexing an empty list
    // would be invalid.
    ASSERT_TRUE(d.wait_event("tolva:mgnt-visibility"));
    EXPECT_EQ(d.events("tolva:mgnt-visibility")[0]["payload"], true);
    // A missing tolva.json, or one that says so, keeps the character hidden.
    bool shown = show_character.value_or(false);
    EXPECT_EQ(visible(state, "main"), shown);
    EXPECT_EQ(value_of(d.call("is_app_hidden")), !shown);
    EXPECT_EQ(value_of(d.call("is_mgnt_visible")), true);
    // In the first case no file was written by the test, so start-up itself has to create it.
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".tolva" / "tolva.json"));
    EXPECT_EQ(d.finish(), 0);
  }
}

TEST(WindowRules, ClosingAWindowOnlyHidesIt) {
  TempHome home;
  write_prefs(home, true);
  DriverClient d(std::vector<std::string>{});
  // Waiting here makes sure the event from start-up is the first in the list, so that the one from
  // closing is at index 1.
  d.wait_event("tolva:mgnt-visibility");

  value_of(d.trigger("close-requested", {{"window", "mgnt"}}));
  auto state = d.shell_state();
  EXPECT_FALSE(visible(state, "mgnt"));
  // The policy and the dock follow the panel alone: the character is still visible at this point,
  // yet the application becomes an accessory.
  EXPECT_EQ(state["activationPolicy"], "accessory");
  EXPECT_EQ(state["dockVisible"], false);
  auto mgnt_events = d.events("tolva:mgnt-visibility");
  ASSERT_EQ(mgnt_events.size(), 2u);
  EXPECT_EQ(mgnt_events[1]["payload"], false);
  EXPECT_EQ(value_of(d.call("is_mgnt_visible")), false);

  value_of(d.trigger("close-requested", {{"window", "main"}}));
  state = d.shell_state();
  EXPECT_FALSE(visible(state, "main"));
  EXPECT_TRUE(state["windows"].contains("main"));  // hidden, not destroyed
  EXPECT_EQ(value_of(d.call("is_app_hidden")), true);
  // Closing the character's window sends no visibility event, unlike the shortcut, so the list
  // holds a single entry after the press below.
  EXPECT_TRUE(d.events("tolva:character-visibility").empty());

  // The next press of the shortcut brings the character back; its release does nothing.
  value_of(d.trigger("shortcut"));
  state = d.shell_state();
  EXPECT_TRUE(visible(state, "main"));
  EXPECT_TRUE(state["windows"]["main"]["focused"].get<bool>());
  auto shown = d.events("tolva:character-visibility");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0]["payload"], true);
  // Both windows were hidden for a while, and that did not end the application.
  EXPECT_EQ(state["exitCode"], nullptr);
  EXPECT_EQ(d.finish(), 0);
}

TEST(WindowRules, ShortcutHidesTheApplicationOnlyWithoutThePanel) {
  TempHome home;
  write_prefs(home, true);
  DriverClient d(std::vector<std::string>{});
  d.wait_event("tolva:mgnt-visibility");
  // Panel visible: the character toggles, the application stays as it is.
  value_of(d.trigger("shortcut"));
  auto state = d.shell_state();
  EXPECT_FALSE(visible(state, "main"));
  EXPECT_TRUE(visible(state, "mgnt"));
  EXPECT_EQ(state["appHidden"], false);
  // Despite its name, is_app_hidden reports on the character window: it answers true while
  // appHidden in the shell state is false.
  EXPECT_EQ(value_of(d.call("is_app_hidden")), true);
  value_of(d.trigger("shortcut"));
  EXPECT_TRUE(visible(d.shell_state(), "main"));

  // Panel closed: hiding the character hides the application.
  value_of(d.trigger("close-requested", {{"window", "mgnt"}}));
  // The character was shown again by the second press, so this third press hides it, and with the
  // panel closed the whole application goes too. The fourth press undoes both.
  value_of(d.trigger("shortcut"));
  state = d.shell_state();
  EXPECT_EQ(state["appHidden"], true);
  value_of(d.trigger("shortcut"));
  state = d.shell_state();
  EXPECT_EQ(state["appHidden"], false);
  EXPECT_TRUE(visible(state, "main"));
  auto toggles = d.events("tolva:character-visibility");
  // One event for each of the four presses, in the order false, true, false, true. Closing the
  // panel adds none to this list.
  ASSERT_EQ(toggles.size(), 4u);
  EXPECT_EQ(toggles[0]["payload"], false);
  EXPECT_EQ(toggles[1]["payload"], true);
  EXPECT_EQ(d.finish(), 0);
}

TEST(WindowRules, SetCharacterVisible) {
  TempHome home;
  // No preferences are written, so the character starts hidden and the refused calls can be seen
  // to leave it that way.
  DriverClient d(std::vector<std::string>{});
  d.wait_event("tolva:mgnt-visibility");
  auto missing = d.call("set_character_visible", Json::object());
  EXPECT_EQ(missing["error"], "command set_character_visible missing required key visible");
  auto wrong = d.call("set_character_visible", {{"visible", "yes"}});
  EXPECT_EQ(
      wrong["error"],
      "invalid args `visible` for command `set_character_visible`: invalid type: string \"yes\", expected a boolean");
  // Arguments are checked before anything happens: a refused call sends no event and moves no
  // window.
  EXPECT_TRUE(d.events("tolva:character-visibility").empty());
  EXPECT_FALSE(visible(d.shell_state(), "main"));

  EXPECT_EQ(value_of(d.call("set_character_visible", {{"visible", true}})), nullptr);
  EXPECT_TRUE(visible(d.shell_state(), "main"));
  EXPECT_EQ(value_of(d.call("is_app_hidden")), false);
  // With the panel closed, hiding the character hides the application, and showing it
  // again always unhides it.
  value_of(d.trigger("close-requested", {{"window", "mgnt"}}));
  value_of(d.call("set_character_visible", {{"visible", false}}));
  EXPECT_EQ(d.shell_state()["appHidden"], true);
  value_of(d.call("set_character_visible", {{"visible", true}}));
  auto state = d.shell_state();
  EXPECT_EQ(state["appHidden"], false);
  EXPECT_TRUE(visible(state, "main"));
  auto events = d.events("tolva:character-visibility");
  // The three accepted calls send true, false and true, so index 1 is the hide. The two refused
  // calls add nothing.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1]["payload"], false);
  EXPECT_EQ(d.finish(), 0);
}

TEST(WindowRules, SecondLaunchAndReopenShowThePanel) {
  TempHome home;
  write_prefs(home, true);
  DriverClient d(std::vector<std::string>{});
  d.wait_event("tolva:mgnt-visibility");
  // The panel has to be closed first, because start-up shows it and a reopen would have nothing to
  // prove.
  value_of(d.trigger("close-requested", {{"window", "mgnt"}}));

  // A window is visible (the character): nothing happens.
  value_of(d.trigger("reopen", {{"hasVisibleWindows", true}}));
  EXPECT_FALSE(visible(d.shell_state(), "mgnt"));
  value_of(d.trigger("reopen", {{"hasVisibleWindows", false}}));
  EXPECT_TRUE(visible(d.shell_state(), "mgnt"));
  // The three are start-up (true), the close (false) and the reopen without visible windows
  // (true). The reopen that reported a visible window added none.
  EXPECT_EQ(d.events("tolva:mgnt-visibility").size(), 3u);

  value_of(d.trigger("close-requested", {{"window", "mgnt"}}));
  value_of(d.trigger("second-instance", {{"args", {"tolva", "--whatever"}}, {"cwd", "/tmp"}}));
  auto state = d.shell_state();
  EXPECT_TRUE(visible(state, "mgnt"));
  EXPECT_TRUE(state["windows"]["mgnt"]["focused"].get<bool>());
  EXPECT_EQ(state["activationPolicy"], "regular");
  auto events = d.events("tolva:mgnt-visibility");
  // Two more than before: the second close sends false and the second launch sends true, which is
  // the last entry.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events.back()["payload"], true);
  EXPECT_EQ(d.finish(), 0);
}

TEST(WindowRules, WindowFrameAndDrag) {
  TempHome home;
  write_prefs(home, true);
  DriverClient d(std::vector<std::string>{});
  // Negative positions are valid, as a window may sit partly off the screen, while width is
  // unsigned and refuses -1 further down.
  EXPECT_EQ(value_of(d.call("set_window_frame", {{"x", -40}, {"y", -5}, {"width", 600}, {"height", 420}})), nullptr);
  auto state = d.shell_state();
  EXPECT_EQ(state["windows"]["main"]["position"], Json({{"x", -40}, {"y", -5}}));
  EXPECT_EQ(state["windows"]["main"]["size"], Json({{"width", 600}, {"height", 420}}));
  // The calling window is the one framed.
  value_of(d.call("set_window_frame", {{"x", 10}, {"y", 20}, {"width", 1000}, {"height", 700}}, "mgnt"));
  EXPECT_EQ(d.shell_state()["windows"]["mgnt"]["position"], Json({{"x", 10}, {"y", 20}}));

  auto negative = d.call("set_window_frame", {{"x", 0}, {"y", 0}, {"width", -1}, {"height", 420}});
  EXPECT_EQ(negative["error"],
            "invalid args `width` for command `set_window_frame`: invalid value: integer `-1`, expected u32");
  // Width and height are missing too, but the error names x, the first of the missing keys.
  auto first_missing = d.call("set_window_frame", {{"y", 0}});
  EXPECT_EQ(first_missing["error"], "command set_window_frame missing required key x");

  EXPECT_EQ(value_of(d.call("start_drag")), nullptr);
  // The end of the drag arrives as an event of its own, separate from the reply to start_drag, so
  // it has to be waited for.
  auto drag_end = d.wait_event("tolva:drag-end");
  ASSERT_TRUE(drag_end);
  EXPECT_EQ((*drag_end)["payload"], nullptr);
  EXPECT_EQ(d.finish(), 0);
}

TEST(WindowRules, OpenUrlTakesOnlyWebAddresses) {
  TempHome home;
  // A stand-in for xdg-open that records its arguments.
  auto bin = home.path() / "bin";
  std::filesystem::create_directories(bin);
  auto record = home.path() / "opened.txt";
  {
    // The inner block closes the script before it is used; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream s(bin / "xdg-open");
    // The script writes to a temporary name and then renames it, so the record appears only once
    // it is complete and the polling loop below cannot read half of it.
    s << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record.string() << ".tmp && mv "
      << record.string() << ".tmp " << record.string() << "\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  // The test's folder comes first so that its xdg-open is found before a real one. The rest of
  // PATH stays because the script needs mv.
  DriverClient d({"--no-setup"}, {{"PATH", bin.string() + ":" + std::getenv("PATH")}});
  // The prefix is matched exactly: an upper-case scheme and a leading space are refused along with
  // other schemes and plain host names.
  for (const char* refused :
       {"HTTPS://example.com", "ftp://example.com/x", "example.com", "", " http://x", "javascript:alert(1)"}) {
    EXPECT_EQ(d.call("open_url", {{"url", refused}})["error"], "只允许 http/https 链接") << refused;
  }
  EXPECT_FALSE(std::filesystem::exists(record));
  // Nothing after the prefix is examined, so even an address without a host is passed on.
  EXPECT_EQ(value_of(d.call("open_url", {{"url", "http://"}})), nullptr);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The reply does not wait for the tool to finish, so the record is polled every 20 ms for up to
  // ten seconds.
  while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  std::ifstream in(record);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  // The script prints one line per argument, so a single line shows that the address was the only
  // argument and arrived unchanged.
  EXPECT_EQ(all, "http://\n");
  EXPECT_EQ(d.finish(), 0);
}

TEST(WindowRules, OpenUrlReportsAMissingTool) {
  TempHome home;
  // This folder is never created, so the search for xdg-open finds nothing. The address itself is
  // valid, which leaves the missing tool as the cause of the error.
  DriverClient d({"--no-setup"}, {{"PATH", (home.path() / "empty").string()}});
  auto r = d.call("open_url", {{"url", "https://example.com/"}});
  EXPECT_EQ(r["ok"], false);
  EXPECT_NE(r["error"].get<std::string>().find("No such file or directory"), std::string::npos) << r.dump();
  EXPECT_EQ(d.finish(), 0);
}

// The tray is built by start-up's tray step; here it is made by hand to show which way of
// showing the character clears its unread title.
TEST(WindowRules, ShortcutClearsTheTrayTitleButTheCommandDoesNot) {
  TempHome home;
  HeadlessShell shell(driver_windows());
  ASSERT_TRUE(query_on_main(shell, [&] { return setup_app(shell); }));
  TrayDefinition tray;
  tray.id = "tolva-tray";
  ASSERT_TRUE(shell.create_tray(tray));
  // Sets both texts to something other than their cleared values, so the checks at the end can
  // tell a reset from a tray that was never marked.
  auto unread = [&] {
    (void)shell.set_tray_title("tolva-tray", "3");
    (void)shell.set_tray_tooltip("tolva-tray", "Tolva AI - 3 条未读");
  };
  unread();
  query_on_main(shell, [&] { set_character_visibility(shell, true); });
  EXPECT_EQ(shell.state()["tray"]["title"], "3");
  // The character must be hidden again before the key events: the release has to leave it hidden,
  // and the press then has something to show.
  query_on_main(shell, [&] { set_character_visibility(shell, false); });
  shell.press_shortcut(ShortcutState::Released);
  // The shortcut is handled on the shell's main queue, so the state is read only after that queue
  // has drained.
  shell.drain();
  EXPECT_FALSE(shell.state()["windows"]["main"]["visible"].get<bool>());
  shell.press_shortcut(ShortcutState::Pressed);
  shell.drain();
  auto state = shell.state();
  EXPECT_TRUE(state["windows"]["main"]["visible"].get<bool>());
  EXPECT_EQ(state["tray"]["title"], "");
  EXPECT_EQ(state["tray"]["tooltip"], "Tolva AI");
}

TEST(WindowRules, AShortcutThatCannotBeRegisteredDoesNotStopStartUp) {
  TempHome home;
  HeadlessShell shell(driver_windows());
  // The failure has to be set before setup_app runs, since that is where the shortcut gets
  // registered.
  shell.set_shortcut_failure("grab failed");
  EXPECT_TRUE(query_on_main(shell, [&] { return setup_app(shell); }));
  auto state = shell.state();
  // The shortcut stays null, but start-up still succeeds and shows the panel. A tray failure is
  // treated differently: there setup_app returns the error.
  EXPECT_EQ(state["shortcut"], nullptr);
  EXPECT_TRUE(state["windows"]["mgnt"]["visible"].get<bool>());
}

TEST(WindowRules, StartUpNeedsTheCharacterWindow) {
  TempHome home;
  // This shell has only the panel, and setup_app fails without a "main" window.
  HeadlessShell shell({HeadlessWindowInit{"mgnt", false, false, {}, {1280, 870}}});
  auto r = query_on_main(shell, [&] { return setup_app(shell); });
  EXPECT_FALSE(r.ok());
  // Without the panel, every rule that targets it does nothing.
  HeadlessShell lone({HeadlessWindowInit{"main", true, true, {100, 100}, {240, 360}}});
  EXPECT_TRUE(query_on_main(lone, [&] { return setup_app(lone); }));
  query_on_main(lone, [&] { show_mgnt_window(lone); });
  // Showing a real panel would switch the policy to regular, so "accessory" shows that the call
  // returned without touching the application.
  EXPECT_EQ(lone.state()["activationPolicy"], "accessory");
}

}  // namespace
}  // namespace tolva
