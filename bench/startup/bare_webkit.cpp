// The baseline for the start-up benchmark: N bare GTK windows with a WebKitGTK web view
// each, from the same libraries Tolva uses, loading a small page whose first script posts
// a message; "ready" is written to standard error when the first one arrives.
//   tolva-bench-bare-webkit [WINDOWS]

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

const char* kPage =
    "<!doctype html><html><head><meta charset=utf-8><title>bare</title></head>"
    "<body style='background:transparent'><div id=app>bare</div>"
    "<script>document.getElementById('app').textContent = 'ready';</script></body></html>";

const char* kScript = "window.webkit.messageHandlers.bench.postMessage('ready');";

bool reported = false;

void on_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  if (reported) return;
  reported = true;
  std::fprintf(stderr, "ready\n");
}

}  // namespace

int main(int argc, char** argv) {
  int windows = argc > 1 ? std::atoi(argv[1]) : 1;
  gtk_init(&argc, &argv);
  for (int i = 0; i < windows; ++i) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    WebKitUserScript* script = webkit_user_script_new(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), i == 0 ? 240 : 1280, i == 0 ? 360 : 870);
    gtk_container_add(GTK_CONTAINER(win), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://localhost/");
    gtk_widget_show_all(win);
  }
  g_signal_connect(gtk_window_new(GTK_WINDOW_TOPLEVEL), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_main();
  return 0;
}
