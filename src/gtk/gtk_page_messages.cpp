// Messages between the pages and the GTK shell: what a page posts goes to the bridge, and
// what the bridge sends a page is gathered per turn of the main loop into one script call.

#include <cstdio>

#include "core/diagnostics.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/gtk_shell_parts.hpp"

namespace tolva {

void GtkShellCallbacks::script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* w = static_cast<GtkShell::Window*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  // An exception must not unwind through the toolkit's C frames: that ends the program.
  try {
    w->shell->bridge_->on_page_message(w->label, text);
  } catch (const std::exception& e) {
    write_stderr_line("warning: a page message from " + w->label + " failed: " + e.what());
  }
  g_free(text);
}

gboolean GtkShellCallbacks::outbox(gpointer data) {
  static_cast<GtkShell*>(data)->flush_outbox();
  return G_SOURCE_REMOVE;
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

// ----- events -----------------------------------------------------------------------------

void GtkShell::trace_emit(std::string_view name, const OrderedJson& payload) const {
  if (!tracing_) return;
  // Names and plain values only: payloads may carry what no log should hold.
  std::string shown = payload.is_boolean() || payload.is_null() || payload.is_number()
                          ? payload.dump()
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

}  // namespace tolva
