#pragma once
// What the files of the GTK shell share among themselves: the signal and idle handlers,
// which reach into GtkShell as its friend.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "gtk/gtk_shell.hpp"

namespace tolva {

inline std::string window_url(const WindowSpec& spec) { return std::string(kAppOrigin) + "/" + spec.page; }

struct GtkShellCallbacks {
  // The main-thread queue and the shell's life (gtk_shell.cpp).
  static gboolean drain(gpointer data);
  static gboolean quit_signal(gpointer data);

  // The web view: the app scheme, navigation, new windows, script dialogs, a crashed web
  // process (gtk_web_view.cpp).
  static void scheme_request(WebKitURISchemeRequest* request, gpointer data);
  static gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data);
  static GtkWidget* create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer);

  // alert(), confirm() and prompt() as the application's own dialog: its name as the title
  // (WebKit's own box is titled with the page's address) and the buttons in the pages'
  // language. The page waits while the dialog is open; the dialog answers it when closed.
  struct ScriptDialogRun {
    GtkShell::Window* w;
    WebKitScriptDialog* dialog;
    GtkWidget* entry;
  };

  static gboolean script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data);
  static void script_dialog_response(GtkDialog* box, gint response, gpointer data);
  static gboolean web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data);

  // The context menu: none, or the edit items in a text field (gtk_context_menu.cpp).
  static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit,
                               gpointer data);

  // The character window put back on a monitor when it is off every one: on a change of the
  // screen and before it is shown (gtk_on_screen.cpp).
  static void watch_screen(GtkShell::Window& w);
  static void before_show(GtkShell::Window& w);
  static void keep_on_screen(GtkShell::Window& w);

  // Messages between the pages and the bridge (gtk_page_messages.cpp).
  static void script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  static gboolean outbox(gpointer data);

  // The windows' own events (gtk_windows.cpp).
  static gboolean button_press(GtkWidget*, GdkEventButton* event, gpointer data);
  static gboolean delete_event(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean focus_change(GtkWidget*, GdkEventFocus* event, gpointer data);
  static gboolean drag_watch(gpointer data);
};

}  // namespace tolva
