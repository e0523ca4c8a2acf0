// The character window stays where the user can reach it: a screen that shrank, or a
// monitor that went, can leave it wholly outside every monitor, and without a window manager
// nothing else would bring it back. It is put back inside the nearest monitor's room when
// the screen's size or its monitors change, and each time it is shown.

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "shell/window_geometry.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/gtk_shell_parts.hpp"

namespace tolva {

namespace {

constexpr const char* kWindowKey = "tolva-window";

std::vector<MonitorInfo> monitors_of(GdkDisplay* display) {
  std::vector<MonitorInfo> out;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!monitor) continue;
    GdkRectangle geo{};
    gdk_monitor_get_geometry(monitor, &geo);
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    out.push_back(
        MonitorInfo{{geo.x * scale, geo.y * scale},
                    {static_cast<std::uint32_t>(geo.width * scale), static_cast<std::uint32_t>(geo.height * scale)},
                    static_cast<double>(scale)});
  }
  return out;
}

void screen_changed(GdkScreen*, gpointer window) {
  auto* w = static_cast<GtkShell::Window*>(g_object_get_data(G_OBJECT(window), kWindowKey));
  if (w) GtkShellCallbacks::keep_on_screen(*w);
}

}  // namespace

void GtkShellCallbacks::keep_on_screen(GtkShell::Window& w) {
  GtkWindow* win = GTK_WINDOW(w.window);
  const int scale = w.shell->scale_of(w);
  int x = 0, y = 0, width = 0, height = 0;
  GdkWindow* gdk_win = gtk_widget_get_window(w.window);
  if (gdk_win && gtk_widget_get_mapped(w.window)) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk_win, &frame);
    x = frame.x;
    y = frame.y;
    width = frame.width;
    height = frame.height;
  } else {
    if (w.saved_position)
      std::tie(x, y) = *w.saved_position;
    else
      gtk_window_get_position(win, &x, &y);
    gtk_window_get_size(win, &width, &height);
  }
  auto to = position_back_inside({x * scale, y * scale},
                                 {static_cast<std::uint32_t>(std::max(1, width) * scale),
                                  static_cast<std::uint32_t>(std::max(1, height) * scale)},
                                 monitors_of(gtk_widget_get_display(w.window)));
  if (!to) return;
  w.saved_position = std::make_pair(to->x / scale, to->y / scale);
  gtk_window_move(win, to->x / scale, to->y / scale);
  w.shell->trace("window " + w.label + " back on screen at " + std::to_string(to->x) + "," + std::to_string(to->y));
}

void GtkShellCallbacks::watch_screen(GtkShell::Window& w) {
  if (w.label != kMainWindow) return;
  g_object_set_data(G_OBJECT(w.window), kWindowKey, &w);
  // Tied to the window: the handlers go when it does.
  GdkScreen* screen = gtk_widget_get_screen(w.window);
  g_signal_connect_object(screen, "size-changed", G_CALLBACK(screen_changed), w.window, static_cast<GConnectFlags>(0));
  g_signal_connect_object(screen, "monitors-changed", G_CALLBACK(screen_changed), w.window,
                          static_cast<GConnectFlags>(0));
}

void GtkShellCallbacks::before_show(GtkShell::Window& w) {
  if (w.label == kMainWindow) keep_on_screen(w);
}

}  // namespace tolva
