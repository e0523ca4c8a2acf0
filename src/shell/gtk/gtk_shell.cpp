#include "shell/gtk/gtk_shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/secrets.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/events.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/sni_tray.hpp"
#include "shell/gtk/x11_shortcut.hpp"
#include "shell/gtk/gtk_app.hpp"

namespace tolva {

namespace {

Error no_window() { return fail("window not found"); }

// The shell's operations touch GTK, which belongs to the main thread: a call from any
// other thread is carried out there and waited for.
#define TOLVA_ON_MAIN(call)                                       \
  do {                                                            \
    if (!on_main_thread()) return query_on_main(*this, [&] { return call; }); \
  } while (0)

std::string window_url(const WindowSpec& spec) { return std::string(kAppOrigin) + "/" + spec.page; }

void open_in_browser(const std::string& uri) {
  ProcessOptions opts;
  opts.argv = {"xdg-open", uri};
  opts.stdin_mode = StdinMode::Null;
  opts.stdout_mode = OutputMode::Inherit;
  opts.stderr_mode = OutputMode::Inherit;
  if (auto r = spawn_and_forget(std::move(opts)); !r) std::fprintf(stderr, "warning: cannot open %s: %s\n", uri.c_str(), r.error().c_str());
}

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// What a web view may show: the app scheme's pages, and empty frames.
bool navigation_allowed(std::string_view uri) {
  return is_local_page_url(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace

struct GtkShellCallbacks {
  static gboolean drain(gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    shell->drain_main_queue(64);
    // What this turn gave the pages goes out now, one script call per page.
    shell->flush_outbox();
    std::lock_guard lk(shell->queue_mu_);
    if (shell->queue_.empty()) {
      shell->queue_scheduled_ = false;
      return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
  }

  static void scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    auto uri = parse_url(webkit_uri_scheme_request_get_uri(request));
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<ServedPage> page;
    // Only the one origin of the pages; tolva://elsewhere/ is not ours to answer.
    if (uri && uri->host == "localhost" && !uri->port) page = serve_page_request(shell->ctx_.assets, path ? path : "/");
    if (!page) {
      GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found in the page store", path ? path : "/");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    auto* bytes_owner = new std::vector<std::uint8_t>(std::move(page->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(bytes_owner->data(), bytes_owner->size(),
                                               [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                               bytes_owner);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    // An exception must not unwind through the toolkit's C frames: that ends the program.
    try {
      w->shell->bridge_->on_page_message(w->label, text);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "warning: a page message from %s failed: %s\n", w->label.c_str(), e.what());
    }
    g_free(text);
  }

  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      // The pages never download anything.
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const char* uri_c = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string uri = uri_c ? uri_c : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && navigation_allowed(uri)) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // A web view never leaves the app scheme and never opens a window: a web address the
    // user clicked goes to the system browser, anything else (a dropped file, a script's
    // redirect, another scheme) is dropped.
    bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                   webkit_navigation_action_is_user_gesture(action);
    if (is_web_address(uri) && clicked) open_in_browser(uri);
    else w->shell->trace("blocked navigation of " + w->label + " to " + uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static GtkWidget* create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // alert(), confirm() and prompt() as the application's own dialog: its name as the title
  // (WebKit's own box is titled with the page's address) and the buttons in the pages'
  // language. The page waits while the dialog is open; the dialog answers it when closed.
  struct ScriptDialogRun {
    GtkShell::Window* w;
    WebKitScriptDialog* dialog;
    GtkWidget* entry;
  };

  static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
    const char* message = webkit_script_dialog_get_message(dialog);
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_MODAL,
                                            alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                            message ? message : "");
    const std::string& title = w->shell->ctx_.config.product_name;
    gtk_window_set_title(GTK_WINDOW(box), title.c_str());
    if (!alert) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
      entry = gtk_entry_new();
      const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
      gtk_entry_set_text(GTK_ENTRY(entry), initial ? initial : "");
      gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
      gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry);
    }
    webkit_script_dialog_ref(dialog);
    auto* run = new ScriptDialogRun{w, dialog, entry};
    g_signal_connect(box, "response", G_CALLBACK(script_dialog_response), run);
    gtk_widget_show_all(box);
    if (w->shell->tracing_) {
      // What the user is offered, read back from the dialog's own buttons.
      std::string buttons;
      for (int response : {GTK_RESPONSE_CANCEL, GTK_RESPONSE_OK}) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), response);
        if (!b) continue;
        if (!buttons.empty()) buttons += ",";
        buttons += gtk_button_get_label(GTK_BUTTON(b));
      }
      const char* kind = alert ? "alert" : type == WEBKIT_SCRIPT_DIALOG_PROMPT ? "prompt" : "confirm";
      w->shell->trace("dialog " + w->label + " " + kind + " title=" + gtk_window_get_title(GTK_WINDOW(box)) +
                      " buttons=" + buttons);
    }
    return TRUE;
  }

  static void script_dialog_response(GtkDialog* box, gint response, gpointer data) {
    std::unique_ptr<ScriptDialogRun> run(static_cast<ScriptDialogRun*>(data));
    const bool ok = response == GTK_RESPONSE_OK;
    switch (webkit_script_dialog_get_dialog_type(run->dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(run->dialog, ok);
        break;
      case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Cancelled, prompt() answers null: no text is set.
        if (ok) webkit_script_dialog_prompt_set_text(run->dialog, gtk_entry_get_text(GTK_ENTRY(run->entry)));
        break;
      default:
        break;
    }
    run->w->shell->trace("dialog " + run->w->label + " answered " + (ok ? "ok" : "cancel"));
    webkit_script_dialog_close(run->dialog);
    webkit_script_dialog_unref(run->dialog);
    gtk_widget_destroy(GTK_WIDGET(box));
  }

  static gboolean web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    std::fprintf(stderr, "warning: the page of window %s stopped; reloading it\n", w->label.c_str());
    webkit_web_view_load_uri(view, window_url(*w->spec).c_str());
    return TRUE;
  }

  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<GtkShell::Window*>(data)->last_press_time = event->time;
    return FALSE;
  }

  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data) {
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

  static gboolean focus_change(GtkWidget*, GdkEventFocus* event, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    bool focused = event->in != 0;
    w->shell->bridge_->window_focus_changed(w->label, focused);
    WindowEvent ev{focused ? WindowEvent::Kind::Focused : WindowEvent::Kind::Unfocused};
    if (w->shell->hooks_.window_event) w->shell->hooks_.window_event(*w->shell, w->label, ev);
    return FALSE;
  }

  static gboolean drag_watch(gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    GdkModifierType mask = static_cast<GdkModifierType>(0);
    GdkWindow* gdk_win = gtk_widget_get_window(w->window);
    if (pointer && gdk_win) gdk_window_get_device_position(gdk_win, pointer, nullptr, nullptr, &mask);
    if (pointer && gdk_win && (mask & GDK_BUTTON1_MASK)) return G_SOURCE_CONTINUE;
    w->drag_watch = 0;
    auto end = std::move(w->drag_end);
    w->drag_end = nullptr;
    if (end) end();
    return G_SOURCE_REMOVE;
  }

  static gboolean outbox(gpointer data) {
    static_cast<GtkShell*>(data)->flush_outbox();
    return G_SOURCE_REMOVE;
  }

  static gboolean quit_signal(gpointer data) {
    static_cast<GtkShell*>(data)->exit(0);
    return G_SOURCE_CONTINUE;
  }

};

GtkShell::GtkShell(const AppContext& context, ShellHooks hooks)
    : ctx_(context), hooks_(std::move(hooks)), main_id_(std::this_thread::get_id()) {
  const char* t = std::getenv("TOLVA_TRACE");
  tracing_ = t && *t && std::string_view(t) != "0";

  bridge_ = std::make_unique<PageBridge>(
      *this, ctx_.grants, ctx_.package.version(), hooks_.command,
      [this](const std::string& label, const std::string& message) { deliver_to_page(label, message); },
      [this](const std::string& label) -> std::string {
        Window* w = find(label);
        const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
        return uri ? uri : "";
      });
  if (tracing_) bridge_->set_trace([this](const std::string& line) { trace(line); });
  UpdaterConfig updater{ctx_.config.updater.endpoints, ctx_.config.updater.pubkey, ctx_.package.version(),
                        running_program_path()};
  bridge_->set_updater(std::make_shared<Updater>(std::move(updater)));

  web_context_ = webkit_web_context_get_default();
  // The pages come from the program itself and are never navigated back and forth: no page
  // cache and no large memory cache of resources.
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(), GtkShellCallbacks::scheme_request,
                                         this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  // Windows without an icon of their own (both of ours) show the application's.
  const auto& icon = ctx_.default_icon;
  if (icon.width && icon.height && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    GdkPixbuf* view = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                               static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr,
                                               nullptr);
    GdkPixbuf* copy = gdk_pixbuf_copy(view);
    gtk_window_set_default_icon(copy);
    g_object_unref(copy);
    g_object_unref(view);
  }

  g_unix_signal_add(SIGTERM, GtkShellCallbacks::quit_signal, this);
  g_unix_signal_add(SIGINT, GtkShellCallbacks::quit_signal, this);
}

GtkShell::~GtkShell() {
  for (auto& [_, w] : windows_) {
    if (w->drag_watch) g_source_remove(w->drag_watch);
    gtk_widget_destroy(w->window);
  }
}

void GtkShell::trace(const std::string& line) const {
  // Traces show event payloads, which may carry what the gateway sent.
  if (tracing_) write_stderr_line("trace: " + line);
}

GtkShell::Window* GtkShell::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

int GtkShell::scale_of(const Window& w) const { return std::max(1, gtk_widget_get_scale_factor(w.window)); }

Result<void> GtkShell::create_window(const WindowSpec& spec) {
  auto rec = std::make_unique<Window>();
  Window& w = *rec;
  w.shell = this;
  w.label = spec.label;
  w.spec = &spec;

  // The page API: the bridge script, given this window's label (a constant of the
  // context, written as a JSON string literal), in the top frame of our own pages only.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::tolva", G_CALLBACK(GtkShellCallbacks::script_message), &w);
  webkit_user_content_manager_register_script_message_handler(content, "tolva");
  std::vector<std::string> allow = {std::string(kAppOrigin) + "/*"};
  for (const auto& [_, grants] : ctx_.grants) {
    for (const auto& g : grants) {
      if (g.context != CommandGrant::Context::Remote || !g.remote) continue;
      bool ours = std::any_of(g.windows.begin(), g.windows.end(), [&](const std::string& p) { return glob_match(p, spec.label); });
      if (ours && std::find(allow.begin(), allow.end(), g.remote->text) == allow.end()) allow.push_back(g.remote->text);
    }
  }
  std::vector<const char*> allow_c;
  for (const auto& a : allow) allow_c.push_back(a.c_str());
  allow_c.push_back(nullptr);
  auto add_script = [&](const std::string& source) {
    WebKitUserScript* us = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_c.data(), nullptr);
    webkit_user_content_manager_add_script(content, us);
    webkit_user_script_unref(us);
  };
  for (auto script : ctx_.page_scripts) add_script(std::string(script) + "(" + Json(spec.label).dump() + ");\n");

  // The stored look, so that the frame, the web view and the page's first paint all start in
  // the page's own background rather than the toolkit's default light grey.
  std::optional<WindowLook> look = hooks_.window_look ? hooks_.window_look(spec.label) : std::nullopt;
  Rgba background = spec.background;
  if (look) {
    background = Rgba{look->red, look->green, look->blue, 255};
    if (!look->color_scheme.empty()) {
      // The scheme is written as a JSON string literal: the page reads it, never runs it.
      add_script("Object.defineProperty(window, '__tolvaLook', {value: Object.freeze({colorScheme: " +
                 Json(look->color_scheme).dump() + "})});\n");
    }
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_javascript(settings, !spec.javascript_disabled);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  if (!spec.transparent) {
    // An opaque page is drawn on the CPU straight into its frame: no compositing layers and
    // their GL textures for a window-sized page (some 75 MB for the panel), and no wait for
    // them before its first frame. Transparent windows stay composited: the non-composited
    // path blends each update over the previous frame, which only an opaque page paints over.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  if (tracing_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

  // Both windows' pages are the program's own, from one origin: they share one web process
  // (each process carries its own copy of the engine's heaps and, composited, a GL driver).
  // Each view keeps its own scripts and settings.
  WebKitWebView* related = nullptr;
  for (const auto& [_, other] : windows_) related = related ? related : other->view;
  w.view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                                  content, "settings", settings, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                  "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  GdkRGBA bg{background.r / 255.0, background.g / 255.0, background.b / 255.0, background.a / 255.0};
  webkit_web_view_set_background_color(w.view, &bg);
  g_signal_connect(w.view, "script-dialog", G_CALLBACK(GtkShellCallbacks::script_dialog), &w);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(GtkShellCallbacks::decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(GtkShellCallbacks::create_web_view), &w);
  g_signal_connect(w.view, "web-process-terminated", G_CALLBACK(GtkShellCallbacks::web_process_gone), &w);
  g_signal_connect(w.view, "button-press-event", G_CALLBACK(GtkShellCallbacks::button_press), &w);

  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(w.window);
  gtk_window_set_title(win, spec.title.c_str());
  gtk_widget_set_name(w.window, spec.label.c_str());
  if (!spec.transparent) {
    // Until the web process hands over its first frame the web view shows what is behind
    // it: the window's own background, which GTK's theme would paint light grey.
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgb(%u, %u, %u); }", background.r, background.g, background.b);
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
      std::fprintf(stderr, "warning: the display has no visual with alpha; window %s is opaque\n", spec.label.c_str());
    }
    gtk_widget_set_app_paintable(w.window, TRUE);
  }
  int width = static_cast<int>(std::lround(spec.size.width)), height = static_cast<int>(std::lround(spec.size.height));
  gtk_window_set_default_size(win, width, height);
  if (!spec.resizable) {
    // A window that cannot be resized takes its content's size, so the content asks for it.
    gtk_widget_set_size_request(GTK_WIDGET(w.view), width, height);
  }
  gtk_window_set_resizable(win, spec.resizable);
  if (spec.min_size || spec.max_size) {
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
    w.saved_position = std::make_pair(static_cast<int>(std::lround(spec.position->x)), static_cast<int>(std::lround(spec.position->y)));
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

int GtkShell::run() {
  for (const auto& spec : ctx_.config.windows) {
    if (!spec.create) continue;
    if (auto r = create_window(spec); !r) {
      std::fprintf(stderr, "error while running tolva: %s\n", r.error().c_str());
      return 1;
    }
  }
  // Setup runs as the loop's first piece of work.
  run_on_main([this] {
    if (!hooks_.setup) return;
    auto r = hooks_.setup(*this);
    if (!r) {
      std::fprintf(stderr, "Failed to setup app: %s\n", r.error().c_str());
      exit(1);
    }
  });
  if (!exiting_) gtk_main();
  return exit_code_;
}

void GtkShell::second_instance(std::vector<std::string> args, std::string cwd) {
  if (hooks_.second_instance) hooks_.second_instance(*this, std::move(args), std::move(cwd));
}

namespace {

// A page's gathered messages beyond this go out at once, so one script call stays small.
constexpr std::size_t kOutboxBytes = 256 * 1024;

}  // namespace

void GtkShell::deliver_to_page(const std::string& label, const std::string& message) {
  // Gathered, in order, and sent at the end of this turn of the main loop: a burst of
  // events then costs the page one call per turn instead of one per event.
  auto& [text, count] = outbox_[label];
  if (count > 0) text.push_back(',');
  text += message;
  ++count;
  if (text.size() >= kOutboxBytes) {
    flush_outbox();
    return;
  }
  if (!outbox_scheduled_) {
    outbox_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, GtkShellCallbacks::outbox, this, nullptr);
  }
}

void GtkShell::flush_outbox() {
  auto boxes = std::move(outbox_);
  outbox_.clear();
  outbox_scheduled_ = false;
  for (auto& [label, box] : boxes) {
    auto& [text, count] = box;
    Window* w = find(label);
    if (!w || count == 0) continue;
    // One message as itself, several as an array of them.
    const std::string message = count == 1 ? std::move(text) : "[" + text + "]";
    // The message travels as a function argument, never as script source.
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "message", g_variant_new_string(message.c_str()));
    webkit_web_view_call_async_javascript_function(w->view, "window.__tolvaBridge.deliver(message);", -1,
                                                   g_variant_builder_end(&b), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  }
}

// ----- windows ---------------------------------------------------------------------------

bool GtkShell::has_window(std::string_view label) {
  TOLVA_ON_MAIN(has_window(label));
  return find(label) != nullptr;
}

Result<void> GtkShell::show_window(std::string_view label) {
  TOLVA_ON_MAIN(show_window(label));
  Window* w = find(label);
  if (!w) return no_window();
  w->wanted_visible = true;
  apply_visibility(*w);
  return {};
}

Result<void> GtkShell::hide_window(std::string_view label) {
  TOLVA_ON_MAIN(hide_window(label));
  Window* w = find(label);
  if (!w) return no_window();
  w->wanted_visible = false;
  apply_visibility(*w);
  return {};
}

Result<void> GtkShell::focus_window(std::string_view label) {
  TOLVA_ON_MAIN(focus_window(label));
  Window* w = find(label);
  if (!w) return no_window();
  // Presenting would also show a window that is meant to stay hidden.
  if (gtk_widget_get_visible(w->window)) gtk_window_present_with_time(GTK_WINDOW(w->window), GDK_CURRENT_TIME);
  return {};
}

Result<bool> GtkShell::is_window_visible(std::string_view label) {
  TOLVA_ON_MAIN(is_window_visible(label));
  Window* w = find(label);
  if (!w) return no_window();
  return w->wanted_visible && !app_hidden_;
}

Result<bool> GtkShell::is_window_focused(std::string_view label) {
  TOLVA_ON_MAIN(is_window_focused(label));
  Window* w = find(label);
  if (!w) return no_window();
  return gtk_window_is_active(GTK_WINDOW(w->window)) != 0;
}

Result<void> GtkShell::set_inner_size(std::string_view label, PhysicalSize size) {
  TOLVA_ON_MAIN(set_inner_size(label, size));
  Window* w = find(label);
  if (!w) return no_window();
  int scale = scale_of(*w);
  int width = std::max(1, static_cast<int>(size.width) / scale), height = std::max(1, static_cast<int>(size.height) / scale);
  if (!w->spec->resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), width, height);
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  return {};
}

Result<void> GtkShell::set_outer_position(std::string_view label, PhysicalPosition pos) {
  TOLVA_ON_MAIN(set_outer_position(label, pos));
  Window* w = find(label);
  if (!w) return no_window();
  int scale = scale_of(*w);
  w->saved_position = std::make_pair(pos.x / scale, pos.y / scale);
  gtk_window_move(GTK_WINDOW(w->window), pos.x / scale, pos.y / scale);
  return {};
}

Result<PhysicalPosition> GtkShell::outer_position(std::string_view label) {
  TOLVA_ON_MAIN(outer_position(label));
  Window* w = find(label);
  if (!w) return no_window();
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

Result<PhysicalSize> GtkShell::inner_size(std::string_view label) {
  TOLVA_ON_MAIN(inner_size(label));
  Window* w = find(label);
  if (!w) return no_window();
  int scale = scale_of(*w);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
}

Result<std::optional<MonitorInfo>> GtkShell::current_monitor(std::string_view label) {
  TOLVA_ON_MAIN(current_monitor(label));
  Window* w = find(label);
  if (!w) return no_window();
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
  return std::optional<MonitorInfo>(MonitorInfo{{geo.x * scale, geo.y * scale},
                                                {static_cast<std::uint32_t>(geo.width * scale), static_cast<std::uint32_t>(geo.height * scale)},
                                                static_cast<double>(scale)});
}

Result<void> GtkShell::start_drag(std::string_view label, std::function<void()> on_end) {
  if (!on_main_thread()) {
    return query_on_main(*this, [&] { return start_drag(label, std::move(on_end)); });
  }
  Window* w = find(label);
  if (!w || !gtk_widget_get_mapped(w->window)) {
    if (on_end) on_end();
    return w ? fail("window not visible") : no_window();
  }
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) {
    if (on_end) on_end();
    return fail("no pointer");
  }
  // A second drag while one is watched ends the first.
  if (w->drag_watch) {
    g_source_remove(w->drag_watch);
    w->drag_watch = 0;
    if (auto end = std::move(w->drag_end)) end();
  }
  int root_x = 0, root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, root_x, root_y, w->last_press_time);
  // X11 hands the move to the window manager (or GDK's own emulation) and returns at once;
  // the drag is over when the button is up.
  w->drag_end = std::move(on_end);
  w->drag_watch = g_timeout_add(16, GtkShellCallbacks::drag_watch, w);
  return {};
}

Result<void> GtkShell::set_title_bar_style(std::string_view label, TitleBarStyle style) {
  TOLVA_ON_MAIN(set_title_bar_style(label, style));
  Window* w = find(label);
  if (!w) return no_window();
  // X11 draws no overlay title bar: the style is kept, the frame stays as it is.
  w->title_bar = style;
  return {};
}

// ----- application -----------------------------------------------------------------------

Result<void> GtkShell::set_activation_policy(ActivationPolicy policy) {
  TOLVA_ON_MAIN(set_activation_policy(policy));
  policy_ = policy;
  // On X11 there is no Dock: the policy and the Dock flag are kept as state only.
  dock_visible_ = policy == ActivationPolicy::Regular;
  return {};
}

Result<void> GtkShell::set_dock_visible(bool visible) {
  TOLVA_ON_MAIN(set_dock_visible(visible));
  dock_visible_ = visible;
  return {};
}

Result<void> GtkShell::show_app() {
  TOLVA_ON_MAIN(show_app());
  app_hidden_ = false;
  for (auto& [_, w] : windows_) apply_visibility(*w);
  return {};
}

Result<void> GtkShell::hide_app() {
  TOLVA_ON_MAIN(hide_app());
  app_hidden_ = true;
  for (auto& [_, w] : windows_) apply_visibility(*w);
  return {};
}

// ----- main thread ------------------------------------------------------------------------

void GtkShell::run_on_main(std::function<void()> fn) {
  std::lock_guard lk(queue_mu_);
  queue_.push_back(std::move(fn));
  if (!queue_scheduled_) {
    queue_scheduled_ = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, GtkShellCallbacks::drain, this, nullptr);
  }
}

void GtkShell::drain_main_queue(int budget) {
  // One queue, first in first out, so that what was queued first reaches the pages first.
  while (budget-- > 0) {
    std::function<void()> fn;
    {
      std::lock_guard lk(queue_mu_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
}

bool GtkShell::on_main_thread() const { return std::this_thread::get_id() == main_id_; }

// ----- events -----------------------------------------------------------------------------

void GtkShell::trace_emit(std::string_view name, const OrderedJson& payload) const {
  if (!tracing_) return;
  // Names and plain values only: payloads may carry what no log should hold.
  std::string shown = payload.is_boolean() || payload.is_null() || payload.is_number() ? payload.dump()
                                                                                         : "<" + std::string(payload.type_name()) + ">";
  trace("emit " + std::string(name) + " " + shown);
}

void GtkShell::deliver_to_pages(std::string_view name, const OrderedJson& payload) {
  trace_emit(name, payload);
  bridge_->emit_to_pages(name, payload);
}

void GtkShell::deliver_to_pages_deferred(std::string_view name, const OrderedJson& payload,
                                         std::string_view payload_text) {
  trace_emit(name, payload);
  bridge_->queue_event(name, payload, payload_text);
}

void GtkShell::flush_pages() { bridge_->flush_events(); }

// ----- tray and shortcut --------------------------------------------------------------------

Result<void> GtkShell::create_tray(TrayDefinition def) {
  TOLVA_ON_MAIN(create_tray(std::move(def)));
  TOLVA_ASSIGN(auto tray, SniTray::create(std::move(def)));
  tray_ = std::move(tray);
  return {};
}

bool GtkShell::tray_exists(std::string_view id) {
  TOLVA_ON_MAIN(tray_exists(id));
  return tray_ && tray_->id() == id;
}

Result<void> GtkShell::set_tray_title(std::string_view id, std::string_view title) {
  TOLVA_ON_MAIN(set_tray_title(id, title));
  if (!tray_ || tray_->id() != id) return fail("tray icon not found");
  tray_->set_title(title);
  return {};
}

Result<void> GtkShell::set_tray_tooltip(std::string_view id, std::string_view tooltip) {
  TOLVA_ON_MAIN(set_tray_tooltip(id, tooltip));
  if (!tray_ || tray_->id() != id) return fail("tray icon not found");
  tray_->set_tooltip(tooltip);
  return {};
}

Result<void> GtkShell::register_shortcut(std::string_view accelerator, std::function<void(ShortcutState)> handler) {
  if (!on_main_thread()) return query_on_main(*this, [&] { return register_shortcut(accelerator, std::move(handler)); });
  if (!shortcut_) shortcut_ = std::make_unique<X11Shortcut>();
  return shortcut_->grab(accelerator, std::move(handler));
}

void GtkShell::exit(int code) {
  if (!on_main_thread()) {
    run_on_main([this, code] { exit(code); });
    return;
  }
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

// ----- the application --------------------------------------------------------------------

int run_gtk_application(const AppContext& context, ShellHooks hooks, std::vector<std::string> args) {
  // Window positions and always-on-top need X11 (XWayland on a Wayland desktop). Sharing
  // frames as DMA-BUF buffers leaves web views blank on some GPU drivers, so frames travel in
  // shared memory. Turning the DMA-BUF renderer off altogether would drop WebKit to its
  // non-composited path, which in WebKitGTK 2.50 blends each update over the previous frame:
  // on the transparent character window whatever moves or goes stays on the screen. A user's
  // own choice of either variable is left as it is. Set before GTK starts and before any
  // other thread reads the environment.
  ::setenv("GDK_BACKEND", "x11", 1);
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) ::setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", 0);

  char cwd_buf[4096];
  std::string cwd = ::getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : "";
  auto guard = SingleInstance::acquire(context.config.identifier, args, cwd);
  if (guard && !*guard) return 0;  // handed over to the running instance
  if (!guard) std::fprintf(stderr, "warning: single-instance guard unavailable: %s\n", guard.error().c_str());

  g_set_prgname(context.package.crate_name.c_str());
  g_set_application_name(context.config.product_name.c_str());
  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) {
    std::fprintf(stderr, "error while running tolva: cannot open the display\n");
    return 1;
  }
  GtkShell shell(context, std::move(hooks));
  if (guard && *guard) {
    (*guard)->serve([&shell](std::vector<std::string> a, std::string c) { shell.second_instance(std::move(a), std::move(c)); });
  }
  return shell.run();
}

}  // namespace tolva
