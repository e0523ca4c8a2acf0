// The GTK shell itself: its set-up on the main thread, the main loop and the queue of work
// handed to that thread, and its end.

#include "gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <csignal>
#include <cstdlib>

#include "core/events.hpp"
#include "core/files.hpp"
#include "core/diagnostics.hpp"
#include "gtk/gtk_shell_parts.hpp"
#include "gtk/sni_tray.hpp"
#include "gtk/x11_shortcut.hpp"

namespace tolva {

gboolean GtkShellCallbacks::drain(gpointer data) {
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

gboolean GtkShellCallbacks::quit_signal(gpointer data) {
  static_cast<GtkShell*>(data)->exit(0);
  return G_SOURCE_CONTINUE;
}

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
  webkit_web_context_register_uri_scheme(web_context_, std::string(kAppScheme).c_str(),
                                         GtkShellCallbacks::scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());

  // Windows without an icon of their own (both of ours) show the application's.
  const auto& icon = ctx_.default_icon;
  if (icon.width && icon.height && icon.rgba.size() == std::size_t(icon.width) * icon.height * 4) {
    GdkPixbuf* view = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
    GdkPixbuf* copy = gdk_pixbuf_copy(view);
    gtk_window_set_default_icon(copy);
    g_object_unref(copy);
    g_object_unref(view);
  }

  g_unix_signal_add(SIGTERM, GtkShellCallbacks::quit_signal, this);
  g_unix_signal_add(SIGINT, GtkShellCallbacks::quit_signal, this);
}

GtkShell::~GtkShell() {
  for (auto& [_, w] : windows_) gtk_widget_destroy(w->window);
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

int GtkShell::run() {
  for (const auto& spec : ctx_.config.windows) {
    if (!spec.create) continue;
    if (auto r = create_window(spec); !r) {
      write_stderr_line("error while running tolva: " + r.error());
      return 1;
    }
  }
  // Setup runs as the loop's first piece of work.
  run_on_main([this] {
    if (!hooks_.setup) return;
    auto r = hooks_.setup(*this);
    if (!r) {
      write_stderr_line("Failed to setup app: " + r.error());
      exit(1);
    }
  });
  if (!exiting_) gtk_main();
  return exit_code_;
}

void GtkShell::second_instance(std::vector<std::string> args, std::string cwd) {
  if (hooks_.second_instance) hooks_.second_instance(*this, std::move(args), std::move(cwd));
}

// ----- main thread ------------------------------------------------------------------------

void GtkShell::run_on_main_part(std::function<void()> fn) {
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

bool GtkShell::on_main_thread_part() const { return std::this_thread::get_id() == main_id_; }

void GtkShell::exit_part(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace tolva
