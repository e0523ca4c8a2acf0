// The shell's front over the headless backend: a call from any thread reaches the backend on
// the main thread, a window or tray that is not there fails with the common text, and what
// changes something is recorded once, in the order the main thread carried it out.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "headless_shell.hpp"

namespace tolva {
namespace {

// Notes every look-up and record the front asks of the backend made off the main thread.
class WatchedShell final : public HeadlessShell {
 public:
  WatchedShell() : HeadlessShell({{"main", true, false, {10, 20}, {240, 360}}}) {}
  std::vector<std::string> off_main() {
    std::lock_guard lk(mu_);
    return off_main_;
  }

 protected:
  WindowRecord* find_window(std::string_view label) override {
    note("find_window(" + std::string(label) + ")");
    return HeadlessShell::find_window(label);
  }
  bool tray_exists_part(std::string_view id) override {
    note("tray_exists(" + std::string(id) + ")");
    return HeadlessShell::tray_exists_part(id);
  }
  void record_call(std::string call) override {
    note(call);
    HeadlessShell::record_call(std::move(call));
  }

 private:
  void note(const std::string& what) {
    if (on_main_thread()) return;
    std::lock_guard lk(mu_);
    off_main_.push_back(what);
  }
  std::mutex mu_;
  std::vector<std::string> off_main_;
};

// Every call of the front on a label, with what it fails with when the label is unknown.
struct LabelCall {
  const char* name;
  std::function<Result<void>(Shell&, std::string_view)> call;
};

template <class T>
Result<void> drop_value(Result<T> r) {
  if (!r) return std::move(r).take_error();
  return {};
}

const std::vector<LabelCall>& label_calls() {
  static const std::vector<LabelCall> calls = {
      {"show_window", [](Shell& s, std::string_view l) { return s.show_window(l); }},
      {"hide_window", [](Shell& s, std::string_view l) { return s.hide_window(l); }},
      {"focus_window", [](Shell& s, std::string_view l) { return s.focus_window(l); }},
      {"is_window_visible", [](Shell& s, std::string_view l) { return drop_value(s.is_window_visible(l)); }},
      {"is_window_focused", [](Shell& s, std::string_view l) { return drop_value(s.is_window_focused(l)); }},
      {"set_inner_size",
       [](Shell& s, std::string_view l) {
         return s.set_inner_size(l, {300, 400});
       }},
      {"set_outer_position",
       [](Shell& s, std::string_view l) {
         return s.set_outer_position(l, {-5, 7});
       }},
      {"outer_position", [](Shell& s, std::string_view l) { return drop_value(s.outer_position(l)); }},
      {"inner_size", [](Shell& s, std::string_view l) { return drop_value(s.inner_size(l)); }},
      {"current_monitor", [](Shell& s, std::string_view l) { return drop_value(s.current_monitor(l)); }},
      {"start_drag", [](Shell& s, std::string_view l) { return s.start_drag(l, nullptr); }},
      {"set_title_bar_style",
       [](Shell& s, std::string_view l) { return s.set_title_bar_style(l, TitleBarStyle::Overlay); }},
  };
  return calls;
}

TrayDefinition tray(std::string id) {
  TrayDefinition def;
  def.id = std::move(id);
  return def;
}

TEST(ShellFront, EveryCallFromAnotherThreadIsCarriedOutOnTheMainThread) {
  WatchedShell shell;
  ASSERT_FALSE(shell.on_main_thread());
  for (const auto& c : label_calls()) {
    EXPECT_TRUE(c.call(shell, "main")) << c.name;
    EXPECT_FALSE(c.call(shell, "nowhere")) << c.name;
  }
  EXPECT_TRUE(shell.has_window("main"));
  EXPECT_TRUE(shell.set_activation_policy(ActivationPolicy::Accessory));
  EXPECT_TRUE(shell.set_dock_visible(true));
  EXPECT_TRUE(shell.hide_app());
  EXPECT_TRUE(shell.show_app());
  EXPECT_TRUE(shell.create_tray(tray("tray")));
  EXPECT_TRUE(shell.tray_exists("tray"));
  EXPECT_TRUE(shell.set_tray_title("tray", "3"));
  EXPECT_FALSE(shell.set_tray_tooltip("other", "x"));
  EXPECT_TRUE(shell.register_shortcut("Super+Shift+D", [](ShortcutState) {}));
  shell.exit(4);
  EXPECT_EQ(shell.wait_for_exit(), 4);

  EXPECT_EQ(shell.off_main(), std::vector<std::string>{});
  // Each change once, failed ones too, in the order they were made.
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"show_window(main)",
                                                     "show_window(nowhere)",
                                                     "hide_window(main)",
                                                     "hide_window(nowhere)",
                                                     "focus_window(main)",
                                                     "focus_window(nowhere)",
                                                     "set_inner_size(main,300x400)",
                                                     "set_inner_size(nowhere,300x400)",
                                                     "set_outer_position(main,-5,7)",
                                                     "set_outer_position(nowhere,-5,7)",
                                                     "start_drag(main)",
                                                     "start_drag(nowhere)",
                                                     "set_title_bar_style(main,overlay)",
                                                     "set_title_bar_style(nowhere,overlay)",
                                                     "set_activation_policy(accessory)",
                                                     "set_dock_visible(true)",
                                                     "hide_app()",
                                                     "show_app()",
                                                     "create_tray(tray)",
                                                     "set_tray_title(3)",
                                                     "set_tray_tooltip(x)",
                                                     "register_shortcut(Super+Shift+D)",
                                                     "exit(4)"}));
}

TEST(ShellFront, AWindowOrTrayThatIsNotThereFailsWithTheCommonText) {
  WatchedShell shell;
  for (const auto& c : label_calls()) {
    auto r = c.call(shell, "nowhere");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "window not found") << c.name;
  }
  EXPECT_FALSE(shell.has_window("nowhere"));
  EXPECT_FALSE(shell.tray_exists("tray"));
  EXPECT_EQ(shell.set_tray_title("tray", "1").error(), "tray icon not found");
  ASSERT_TRUE(shell.create_tray(tray("tray")));
  EXPECT_EQ(shell.set_tray_tooltip("other", "x").error(), "tray icon not found");
  EXPECT_EQ(shell.state()["tray"]["tooltip"], "");
}

TEST(ShellFront, ADragsEndRunsOnceOnTheMainThreadBeforeTheCallReturns) {
  WatchedShell shell;
  for (std::string label : {"main", "nowhere"}) {
    int runs = 0;
    bool on_main = false;
    auto r = shell.start_drag(label, [&] {
      ++runs;
      on_main = shell.on_main_thread();
    });
    EXPECT_EQ(bool(r), label == "main");
    EXPECT_EQ(runs, 1) << label;
    EXPECT_TRUE(on_main) << label;
  }
}

TEST(ShellFront, CallsMadeOnTheMainThreadRunAtOnceAndAUnitIsNotWaitedFor) {
  WatchedShell shell;
  // A call from the main thread's own work is answered there, without waiting for itself.
  auto visible = query_on_main(shell, [&] {
    EXPECT_TRUE(shell.hide_window("main"));
    return shell.is_window_visible("main");
  });
  ASSERT_TRUE(visible);
  EXPECT_FALSE(*visible);

  // From another thread a unit is queued: it runs after the main thread's current work.
  std::promise<void> release;
  std::atomic<bool> ran{false};
  shell.run_on_main([f = release.get_future().share()] { f.wait(); });
  shell.run_unit_on_main([&] { ran = true; });
  EXPECT_FALSE(ran);
  release.set_value();
  shell.drain();
  EXPECT_TRUE(ran);
  // On the main thread it runs before the call returns.
  EXPECT_TRUE(query_on_main(shell, [&] {
    bool at_once = false;
    shell.run_unit_on_main([&] { at_once = true; });
    return at_once;
  }));
}

TEST(ShellFront, AnExitFromAnotherThreadIsQueuedForTheMainThread) {
  WatchedShell shell;
  std::promise<void> release;
  shell.run_on_main([f = release.get_future().share()] { f.wait(); });
  shell.exit(2);
  EXPECT_FALSE(shell.exit_code());
  release.set_value();
  EXPECT_EQ(shell.wait_for_exit(), 2);
  EXPECT_EQ(shell.off_main(), std::vector<std::string>{});
}

// A main thread that no longer takes work (a loop that has stopped) drops what is queued.
class StoppedShell final : public HeadlessShell {
 public:
  StoppedShell() : HeadlessShell({{"main", true, false, {}, {240, 360}}}) {}

 protected:
  void run_on_main_part(std::function<void()>) override {}
};

TEST(ShellFront, AQueryThatTheMainThreadDropsEndsWithAnErrorInsteadOfWaitingForEver) {
  StoppedShell shell;
  EXPECT_THROW((void)shell.has_window("main"), std::future_error);
  EXPECT_THROW((void)shell.show_window("main"), std::future_error);
}

}  // namespace
}  // namespace tolva
