#pragma once
// A global shortcut on X11: a passive key grab on the root window, matched on the real
// modifier bits. The grab is made here rather than through keybinder, whose matching of
// <Super> fails on the common keymaps that put Hyper on the same modifier as Super (the
// default Debian/XKB "pc" keymap and Xvfb's among them).

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "core/result.hpp"
#include "shell/shell.hpp"

namespace tolva {

class X11Shortcut {
 public:
  X11Shortcut() = default;
  ~X11Shortcut();
  X11Shortcut(const X11Shortcut&) = delete;
  X11Shortcut& operator=(const X11Shortcut&) = delete;

  // "Super+Shift+D": modifiers Super, Shift, Control (Ctrl), Alt, then one key. Replaces a
  // shortcut registered before. Main thread only.
  Result<void> grab(std::string_view accelerator, std::function<void(ShortcutState)> handler);
  void release();

 private:
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);

  unsigned keycode_ = 0;
  unsigned modifiers_ = 0;
  unsigned ignored_ = 0;  // lock modifiers that may be on at the press
  bool pressed_ = false;
  bool filtering_ = false;
  std::function<void(ShortcutState)> handler_;
};

}  // namespace tolva
