// The web views of the GTK shell: how each is set up, what the app scheme serves it, where
// it may navigate, its script dialogs, and a web process that stopped.

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/diagnostics.hpp"
#include "core/process.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/gtk_shell_parts.hpp"

namespace tolva {

namespace {

void open_in_browser(const std::string& uri) {
  ProcessOptions opts;
  opts.argv = {"xdg-open", uri};
  opts.stdin_mode = StdinMode::Null;
  opts.stdout_mode = OutputMode::Inherit;
  opts.stderr_mode = OutputMode::Inherit;
  if (auto r = spawn_and_forget(std::move(opts)); !r)
    write_stderr_line("warning: cannot open " + uri + ": " + r.error());
}

bool is_web_address(std::string_view uri) { return uri.starts_with("http://") || uri.starts_with("https://"); }

// What a web view may show: the app scheme's pages, and empty frames.
bool navigation_allowed(std::string_view uri) {
  return is_local_page_url(uri) || uri == "about:blank" || uri == "about:srcdoc";
}

}  // namespace

void GtkShellCallbacks::scheme_request(WebKitURISchemeRequest* request, gpointer data) {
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
  GBytes* bytes = g_bytes_new_with_free_func(
      bytes_owner->data(), bytes_owner->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
      bytes_owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream,
                                                                     static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, page->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkShellCallbacks::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer data) {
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
  if (is_web_address(uri) && clicked)
    open_in_browser(uri);
  else
    w->shell->trace("blocked navigation of " + w->label + " to " + uri);
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* GtkShellCallbacks::create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

namespace {

// A page's text as its dialog shows it. A page may pass megabytes, which the toolkit would
// lay out for many seconds (or not at all) while the whole program waits, so a long text,
// or one of many lines, is cut and ends in "…".
std::string script_dialog_text(const char* message) {
  constexpr std::size_t kMaxChars = 2000;
  constexpr std::size_t kMaxLines = 40;
  if (!message) return {};
  std::size_t chars = 0;
  std::size_t lines = 1;
  for (const char* p = message; *p; p = g_utf8_next_char(p), ++chars) {
    if (chars == kMaxChars || (*p == '\n' && ++lines > kMaxLines)) return std::string(message, p) + "…";
  }
  return message;
}

// A text entry takes no more than this of a text set into it; a longer default is cut here,
// where the dialog can say so.
constexpr glong kMaxEntryChars = 65534;

// The dialog's text in an area that scrolls once it is taller or wider than a part of the
// screen, so the dialog and its buttons always fit on the screen: a text may hold something
// no line break can cut (one letter under thousands of combining marks).
GtkWidget* script_dialog_message(const std::string& text, GtkWidget* parent) {
  GtkWidget* label = gtk_label_new(text.c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_yalign(GTK_LABEL(label), 0);
  int screen_width = 800, screen_height = 600;
  if (GdkWindow* window = gtk_widget_get_window(parent)) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_window_get_display(window), window), &area);
    if (area.width > 0) screen_width = area.width;
    if (area.height > 0) screen_height = area.height;
  }
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  // Room for the dialog's margins beside the text.
  gtk_scrolled_window_set_max_content_width(GTK_SCROLLED_WINDOW(scroll), std::clamp(screen_width - 160, 120, 640));
  gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroll), TRUE);
  gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroll), TRUE);
  // Room for the title, the buttons and the prompt's entry below the text.
  gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroll), std::clamp(screen_height - 240, 80, 480));
  gtk_container_add(GTK_CONTAINER(scroll), label);
  return scroll;
}

}  // namespace

gboolean GtkShellCallbacks::script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
  const bool alert = type == WEBKIT_SCRIPT_DIALOG_ALERT;
  GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_MODAL,
                                          alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, nullptr);
  GtkWidget* message_area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
  gtk_container_add(GTK_CONTAINER(message_area),
                    script_dialog_message(script_dialog_text(webkit_script_dialog_get_message(dialog)), w->window));
  const std::string& title = w->shell->ctx_.config.product_name;
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  if (!alert) gtk_dialog_add_button(GTK_DIALOG(box), "取消", GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), "确定", GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
  GtkWidget* entry = nullptr;
  std::string note;
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    std::string text = initial ? initial : "";
    // The user is told what is left out rather than handed a shortened text to confirm.
    if (g_utf8_strlen(text.c_str(), -1) > kMaxEntryChars) {
      text.resize(static_cast<std::size_t>(g_utf8_offset_to_pointer(text.c_str(), kMaxEntryChars) - text.c_str()));
      note = "默认文字过长，只放入了前 " + std::to_string(kMaxEntryChars) + " 个字符";
    }
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_container_add(GTK_CONTAINER(message_area), entry);
    if (!note.empty()) {
      GtkWidget* label = gtk_label_new(note.c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_container_add(GTK_CONTAINER(message_area), label);
    }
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
                    " buttons=" + buttons + (note.empty() ? "" : " note=" + note));
  }
  return TRUE;
}

void GtkShellCallbacks::script_dialog_response(GtkDialog* box, gint response, gpointer data) {
  std::unique_ptr<ScriptDialogRun> run(static_cast<ScriptDialogRun*>(data));
  const bool ok = response == GTK_RESPONSE_OK;
  switch (webkit_script_dialog_get_dialog_type(run->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: webkit_script_dialog_confirm_set_confirmed(run->dialog, ok); break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Cancelled, prompt() answers null: no text is set.
      if (ok) webkit_script_dialog_prompt_set_text(run->dialog, gtk_entry_get_text(GTK_ENTRY(run->entry)));
      break;
    default: break;
  }
  run->w->shell->trace("dialog " + run->w->label + " answered " + (ok ? "ok" : "cancel"));
  webkit_script_dialog_close(run->dialog);
  webkit_script_dialog_unref(run->dialog);
  gtk_widget_destroy(GTK_WIDGET(box));
}

gboolean GtkShellCallbacks::web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  write_stderr_line("warning: the page of window " + w->label + " stopped; reloading it");
  webkit_web_view_load_uri(view, window_url(*w->spec).c_str());
  return TRUE;
}

void GtkShell::create_view(Window& w, const WindowSpec& spec, Rgba& background) {
  // The page API: the bridge script, given this window's label (a constant of the
  // context, written as a JSON string literal), in the top frame of our own pages only.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::tolva", G_CALLBACK(GtkShellCallbacks::script_message), &w);
  webkit_user_content_manager_register_script_message_handler(content, "tolva");
  std::vector<std::string> allow = {std::string(kAppOrigin) + "/*"};
  for (const auto& [_, grants] : ctx_.grants) {
    for (const auto& g : grants) {
      if (g.context != CommandGrant::Context::Remote || !g.remote) continue;
      bool ours = std::any_of(g.windows.begin(), g.windows.end(),
                              [&](const std::string& p) { return glob_match(p, spec.label); });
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
  g_signal_connect(w.view, "context-menu", G_CALLBACK(GtkShellCallbacks::context_menu), &w);
}

}  // namespace tolva
