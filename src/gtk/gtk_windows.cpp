// The windows of the GTK shell: their creation from the window definitions, their
// visibility (and the application's), geometry, focus, drags and close requests.

#include <cmath>
#include <cstdio>

#include "core/diagnostics.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/gtk_shell_parts.hpp"

namespace tolva {

namespace {

constexpr guint kDragWatchMs = 5;

}  // namespace

gboolean GtkShellCallbacks::button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  static_cast<GtkShell::Window*>(data)->last_press_time = event->time;
  return FALSE;
}

gboolean GtkShellCallbacks::delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  if (w->shell->hooks_.window_event) w->shell->hooks_.window_event(*w->shell, w->label, event);
  if (event.close_prevented) return TRUE;
  // Not prevented: the window goes for good.
  GtkShell* shell = w->shell;
  std::string label = w->label;
  shell->run_on_main([shell, label] {
    if (auto it = shell->windows_.find(label); it != shell->windows_.end()) {
      gtk_widget_destroy(it->second->window);
      shell->windows_.erase(it);
    }
  });
  return TRUE;
}

gboolean GtkShellCallbacks::focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  bool focused = event->in != 0;
  w->shell->bridge_->window_focus_changed(w->label, focused);
  WindowEvent ev{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
  if (w->shell->hooks_.window_event) w->shell->hooks_.window_event(*w->shell, w->label, ev);
  return FALSE;
}

gboolean GtkShellCallbacks::drag_watch(gpointer data) {
  auto* run = static_cast<GtkShell::DragRun*>(data);
  GtkShell::Window* w = run->shell->find(run->label);
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  GdkWindow* gdk_win = w ? gtk_widget_get_window(w->window) : nullptr;
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  if (pointer && gdk_win) gdk_window_get_device_position(gdk_win, pointer, nullptr, nullptr, &mask);
  if (!run->shell->exiting_ && pointer && gdk_win && (mask & GDK_BUTTON1_MASK)) return G_SOURCE_CONTINUE;
  g_main_loop_quit(run->loop);
  return G_SOURCE_REMOVE;
}

// A window the user may not resize still takes every size the program gives it. GTK's own
// non-resizable mode cannot shrink a web view: it sizes the window to the view's natural
// size, which is the page's laid-out width, and the page fills whatever width it has. So
// the window stays resizable for GTK and tells the window manager min = max = its size.
void GtkShell::fix_size(Window& w, int width, int height) {
  GdkGeometry geom{};
  geom.min_width = geom.max_width = width;
  geom.min_height = geom.max_height = height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geom,
                                static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

Result<void> GtkShell::create_window(const WindowSpec& spec) {
  auto rec = std::make_unique<Window>();
  Window& w = *rec;
  w.shell = this;
  w.label = spec.label;
  w.spec = &spec;

  Rgba background = spec.background;
  create_view(w, spec, background);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_widget_set_name(w.window, spec.label.c_str());
  if (!spec.transparent) {
    // Until the web process hands over its first frame the web view shows what is behind
    // it: the window's own background, which GTK's theme would paint light grey.
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgb(%u, %u, %u); }", background.r, background.g,
                  background.b);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w.window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w.window);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) {
      gtk_widget_set_visual(w.window, rgba);
    } else {
      write_stderr_line("warning: the display has no visual with alpha; window " + spec.label + " is opaque");
    }
    gtk_widget_set_app_paintable(w.window, TRUE);
  }
  int width = static_cast<int>(std::lround(spec.size.width)), height = static_cast<int>(std::lround(spec.size.height));
  gtk_window_set_default_size(win, width, height);
  if (!spec.resizable) {
    fix_size(w, width, height);
  } else if (spec.min_size || spec.max_size) {
    GdkGeometry geom{};
    int hints = 0;
    if (spec.min_size) {
      geom.min_width = static_cast<int>(spec.min_size->width);
      geom.min_height = static_cast<int>(spec.min_size->height);
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (spec.max_size) {
      geom.max_width = static_cast<int>(spec.max_size->width);
      geom.max_height = static_cast<int>(spec.max_size->height);
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(win, nullptr, &geom, static_cast<GdkWindowHints>(hints));
  }
  gtk_window_set_decorated(win, spec.decorations);
  gtk_window_set_deletable(win, spec.closable);
  gtk_window_set_keep_above(win, spec.always_on_top);
  gtk_window_set_keep_below(win, spec.always_on_bottom);
  if (spec.visible_on_all_workspaces) gtk_window_stick(win);
  gtk_window_set_skip_taskbar_hint(win, spec.skip_taskbar);
  gtk_window_set_accept_focus(win, spec.focusable);
  // "Not focused at start" matters only for a window that starts shown; one that starts
  // hidden keeps the default, so that window managers let it take the focus when shown.
  if (spec.visible) gtk_window_set_focus_on_map(win, spec.focus);
  if (spec.position) {
    w.saved_position = std::make_pair(static_cast<int>(std::lround(spec.position->x)),
                                      static_cast<int>(std::lround(spec.position->y)));
    gtk_window_move(win, w.saved_position->first, w.saved_position->second);
  } else if (spec.center) {
    gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  }
  if (spec.maximized) gtk_window_maximize(win);
  if (spec.fullscreen) gtk_window_fullscreen(win);
  gtk_widget_add_events(w.window, GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(w.window, "delete-event", G_CALLBACK(GtkShellCallbacks::delete_event), &w);
  g_signal_connect(w.window, "focus-in-event", G_CALLBACK(GtkShellCallbacks::focus_change), &w);
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(GtkShellCallbacks::focus_change), &w);
  GtkShellCallbacks::watch_screen(w);

  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  gtk_widget_show(GTK_WIDGET(w.view));
  webkit_web_view_load_uri(w.view, window_url(spec).c_str());

  w.wanted_visible = spec.visible;
  windows_[spec.label] = std::move(rec);
  apply_visibility(w);
  if (spec.visible && spec.focus) gtk_window_present(win);
  return {};
}

void GtkShell::apply_visibility(Window& w) {
  bool should = w.wanted_visible && !app_hidden_;
  bool mapped = gtk_widget_get_visible(w.window);
  if (should && !mapped) {
    GtkShellCallbacks::before_show(w);
    // X11 window managers may place a re-mapped window anew; it comes back where it was.
    if (w.saved_position) gtk_window_move(GTK_WINDOW(w.window), w.saved_position->first, w.saved_position->second);
    gtk_widget_show(w.window);
  } else if (!should && mapped) {
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(w.window), &x, &y);
    w.saved_position = std::make_pair(x, y);
    gtk_widget_hide(w.window);
  }
}

// ----- windows ---------------------------------------------------------------------------

Shell::WindowRecord* GtkShell::find_window(std::string_view label) { return find(label); }

Result<void> GtkShell::show_window_part(WindowRecord& rec) {
  Window* w = window_of(rec);
  w->wanted_visible = true;
  apply_visibility(*w);
  return {};
}

Result<void> GtkShell::hide_window_part(WindowRecord& rec) {
  Window* w = window_of(rec);
  w->wanted_visible = false;
  apply_visibility(*w);
  return {};
}

Result<void> GtkShell::focus_window_part(WindowRecord& rec) {
  Window* w = window_of(rec);
  // Presenting would also show a window that is meant to stay hidden.
  if (gtk_widget_get_visible(w->window)) gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
  return {};
}

Result<bool> GtkShell::is_window_visible_part(WindowRecord& rec) {
  Window* w = window_of(rec);
  return w->wanted_visible && !app_hidden_;
}

Result<bool> GtkShell::is_window_focused_part(WindowRecord& rec) {
  Window* w = window_of(rec);
  return gtk_window_is_active(GTK_WINDOW(w->window)) != 0;
}

Result<void> GtkShell::set_inner_size_part(WindowRecord& rec, PhysicalSize size) {
  Window* w = window_of(rec);
  int scale = scale_of(*w);
  int width = std::max(1, static_cast<int>(size.width) / scale),
      height = std::max(1, static_cast<int>(size.height) / scale);
  if (!w->spec->resizable) fix_size(*w, width, height);
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  return {};
}

Result<void> GtkShell::set_outer_position_part(WindowRecord& rec, PhysicalPosition pos) {
  Window* w = window_of(rec);
  int scale = scale_of(*w);
  w->saved_position = std::make_pair(pos.x / scale, pos.y / scale);
  gtk_window_move(GTK_WINDOW(w->window), pos.x / scale, pos.y / scale);
  return {};
}

Result<PhysicalPosition> GtkShell::outer_position_part(WindowRecord& rec) {
  Window* w = window_of(rec);
  int scale = scale_of(*w);
  GdkWindow* gdk_win = gtk_widget_get_window(w->window);
  int x = 0, y = 0;
  if (gdk_win && gtk_widget_get_mapped(w->window)) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk_win, &frame);
    x = frame.x;
    y = frame.y;
  } else if (w->saved_position) {
    x = w->saved_position->first;
    y = w->saved_position->second;
  } else {
    gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  }
  return PhysicalPosition{x * scale, y * scale};
}

Result<PhysicalSize> GtkShell::inner_size_part(WindowRecord& rec) {
  Window* w = window_of(rec);
  int scale = scale_of(*w);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
}

Result<std::optional<MonitorInfo>> GtkShell::current_monitor_part(WindowRecord& rec) {
  Window* w = window_of(rec);
  GdkDisplay* display = gdk_display_get_default();
  GdkWindow* gdk_win = gtk_widget_get_window(w->window);
  GdkMonitor* monitor = nullptr;
  if (gdk_win && gtk_widget_get_mapped(w->window)) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_win);
  } else {
    int x = 0, y = 0;
    if (w->saved_position) std::tie(x, y) = *w->saved_position;
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<MonitorInfo>();
  GdkRectangle geo;
  gdk_monitor_get_geometry(monitor, &geo);
  int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  return std::optional<MonitorInfo>(
      MonitorInfo{{geo.x * scale, geo.y * scale},
                  {static_cast<std::uint32_t>(geo.width * scale), static_cast<std::uint32_t>(geo.height * scale)},
                  static_cast<double>(scale)});
}

Result<void> GtkShell::start_drag_part(WindowRecord& rec, std::function<void()> on_end) {
  Window* w = window_of(rec);
  if (!gtk_widget_get_mapped(w->window)) {
    if (on_end) on_end();
    return fail("window not visible");
  }
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) {
    if (on_end) on_end();
    return fail("no pointer");
  }
  // The window is already being dragged: that drag's end is this one's too.
  if (w->dragging) {
    if (on_end) on_end();
    return {};
  }
  int root_x = 0, root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, root_x, root_y, w->last_press_time);

  // X11 hands the move to the window manager (or GDK's own emulation) and returns at once,
  // but the caller is owed a drag that is over when this returns, as on systems whose drag
  // call blocks: the loop runs on here, nested, until the button is up. The window may go
  // while it runs, so the watch finds it by its label each time.
  DragRun run{this, w->label, g_main_loop_new(nullptr, FALSE)};
  w->dragging = true;
  // The page takes the throw's speed from the window's last few positions, so the release
  // is noticed soon after it happens: every position sampled after it counts as standing still.
  g_timeout_add(kDragWatchMs, GtkShellCallbacks::drag_watch, &run);
  g_main_loop_run(run.loop);
  g_main_loop_unref(run.loop);

  if ((w = find(run.label))) {
    w->dragging = false;
    release_after_drag(*w, pointer);
  }
  if (on_end) on_end();
  return {};
}

// The press that began a drag never sees its release: the window manager (or GDK's grab)
// took the pointer and got the release itself. The web view would go on holding the press
// and take the next one for a button already down, so that press never reaches the page
// and the drag after it never starts. The release it missed is handed to it here.
void GtkShell::release_after_drag(Window& w, GdkDevice* pointer) {
  GtkWidget* view = GTK_WIDGET(w.view);
  GdkWindow* target = gtk_widget_get_window(view);
  if (!target || !gtk_widget_get_realized(view)) return;
  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  event->button.window = GDK_WINDOW(g_object_ref(target));
  event->button.send_event = TRUE;
  event->button.time = GDK_CURRENT_TIME;
  event->button.button = 1;
  event->button.state = GDK_BUTTON1_MASK;
  gdk_window_get_device_position_double(target, pointer, &event->button.x, &event->button.y, nullptr);
  gdk_device_get_position_double(pointer, nullptr, &event->button.x_root, &event->button.y_root);
  gdk_event_set_device(event, pointer);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

Result<void> GtkShell::set_title_bar_style_part(WindowRecord& rec, TitleBarStyle style) {
  Window* w = window_of(rec);
  // X11 draws no overlay title bar: the style is kept, the frame stays as it is.
  w->title_bar = style;
  return {};
}

// ----- application -----------------------------------------------------------------------

Result<void> GtkShell::set_activation_policy_part(ActivationPolicy policy) {
  policy_ = policy;
  // On X11 there is no Dock: the policy and the Dock flag are kept as state only.
  dock_visible_ = policy == ActivationPolicy::Regular;
  return {};
}

Result<void> GtkShell::set_dock_visible_part(bool visible) {
  dock_visible_ = visible;
  return {};
}

Result<void> GtkShell::show_app_part() {
  app_hidden_ = false;
  for (auto& [_, w] : windows_) apply_visibility(*w);
  return {};
}

Result<void> GtkShell::hide_app_part() {
  app_hidden_ = true;
  for (auto& [_, w] : windows_) apply_visibility(*w);
  return {};
}

}  // namespace tolva
