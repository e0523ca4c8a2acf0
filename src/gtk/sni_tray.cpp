/*
 * Shows a tray icon by exporting a StatusNotifierItem object on the session bus, with its menu
 * served by libdbusmenu. create() converts the icon, builds the menu tree, exports both objects,
 * claims a bus name and watches for the tray host's watcher. Each time the watcher appears, the
 * item registers with it, and hosts then read the properties from the fields of Impl. The setters
 * change a field first and then emit a signal, so a host that reads back gets the new text. GLib
 * holds raw pointers to Impl, whose destructor therefore withdraws the callbacks before the fields
 * go.
 */
#include "gtk/sni_tray.hpp"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>

#include "core/diagnostics.hpp"

namespace tolva {

namespace {

// Must equal the interface name in kItemXml, since emit() sends the signals under this name.
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// The item's interface as hosts (KDE Plasma, the GNOME AppIndicator extension, waybar,
// the XFCE and MATE panels) read it, plus the Ayatana label they show beside the icon.
constexpr const char* kItemXml = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <property name="XAyatanaOrderingIndex" type="u" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

// Shared by all items of the process, so that two of them never ask for the same bus name.
std::atomic<unsigned> g_instance_counter{0};

void write_stderr(const std::string& line) { write_stderr_line(line); }

// Takes ownership of err and frees it, so the caller must not use the pointer afterwards. A null
// error or message gives a fixed text.
std::string take_gerror(GError* err) {
  std::string text = err && err->message ? err->message : "unknown error";
  if (err) g_error_free(err);
  return text;
}

}  // namespace

// Must stay at one address while it lives: the bus object, the name watch, the menu bindings and
// pending calls keep plain pointers to it.
struct SniTray::Impl {
  std::string id;
  std::string bus_name;
  std::string title;
  std::string tooltip;
  // Already in the byte order of the bus property, alpha first; see rgba_to_sni_pixmap().
  std::vector<std::uint8_t> pixmap;
  std::int32_t icon_width = 0;
  std::int32_t icon_height = 0;
  // Hosts open the menu on a left click when the item says it is only a menu.
  bool item_is_menu = true;
  std::function<void(const std::string&)> on_menu;
  WarningSink warn;

  GDBusConnection* conn = nullptr;
  GDBusNodeInfo* node = nullptr;
  // For this id and the two below, 0 means not set up yet, and the destructor skips that step.
  guint object_id = 0;
  guint own_id = 0;
  guint watch_id = 0;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  // Set at the first warning and not reset, so a host that comes and goes is reported once at
  // most.
  bool warned_no_host = false;
  // Cancels the registration calls still in flight when the item goes away.
  GCancellable* cancel = nullptr;

  // What a menu entry's signal handler needs, since a C callback gets a single data pointer.
  struct Binding {
    Impl* self;
    std::string id;
  };
  // Held by pointer because the handlers keep the address of each Binding; stored by value, they
  // would move when the vector grows.
  std::vector<std::unique_ptr<Binding>> bindings;

  // Also runs on an Impl that create() gave up halfway, hence the test before each release.
  // Cancelling comes first so that late replies leave this object alone, and conn goes last
  // because the unregistering step needs it. The bindings are destroyed after this body, so they
  // outlast the menu references dropped here.
  ~Impl() {
    if (cancel) {
      g_cancellable_cancel(cancel);
      g_object_unref(cancel);
    }
    if (watch_id) g_bus_unwatch_name(watch_id);
    if (own_id) g_bus_unown_name(own_id);
    if (object_id) g_dbus_connection_unregister_object(conn, object_id);
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    if (node) g_dbus_node_info_unref(node);
    if (conn) g_object_unref(conn);
  }

  void warning(const std::string& text) {
    std::string line = "warning: " + text;
    if (warn)
      warn(line);
    else
      write_stderr(line);
  }

  // An array of (width, height, bytes) with one entry, or none when there is no pixmap. The "@ay"
  // takes the finished byte array as it is, and the builder takes over its floating reference.
  GVariant* pixmap_variant() const {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    if (!pixmap.empty()) {
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.data(), pixmap.size(), 1);
      g_variant_builder_add(&b, "(ii@ay)", icon_width, icon_height, bytes);
    }
    return g_variant_builder_end(&b);
  }

  // The element type must be given, as an empty array has no element to infer it from.
  static GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  // Returns a new floating value, or nullptr for an unknown name, which the property handler in
  // create() turns into a D-Bus error. A property added to kItemXml needs a branch here too.
  GVariant* property(const char* name) const {
    std::string_view n = name;
    if (n == "Category") return g_variant_new_string("ApplicationStatus");
    if (n == "Id") return g_variant_new_string(id.c_str());
    // Hosts without the Ayatana label use the title as the item's name; it carries the same
    // text as the label.
    if (n == "Title") return g_variant_new_string(title.c_str());
    if (n == "Status") return g_variant_new_string("Active");
    if (n == "WindowId") return g_variant_new_int32(0);
    if (n == "IconThemePath" || n == "IconName" || n == "OverlayIconName" || n == "AttentionIconName" ||
        n == "AttentionMovieName" || n == "XAyatanaLabelGuide")
      return g_variant_new_string("");
    if (n == "IconPixmap") return pixmap_variant();
    if (n == "OverlayIconPixmap" || n == "AttentionIconPixmap") return empty_pixmaps();
    // The fields are icon name, icon pixmaps, title and description, with the text in the title:
    // "Syncing" is sent as ("", [], "Syncing", "").
    if (n == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), tooltip.c_str(), "");
    if (n == "ItemIsMenu") return g_variant_new_boolean(item_is_menu);
    // Must be the path given to dbusmenu_server_new(), or hosts look for the menu in the wrong
    // place.
    if (n == "Menu") return g_variant_new_object_path(kMenuPath);
    if (n == "XAyatanaLabel") return g_variant_new_string(title.c_str());
    if (n == "XAyatanaOrderingIndex") return g_variant_new_uint32(0);
    return nullptr;
  }

  // With no destination the signal goes to every listener. A floating params is consumed by the
  // call; nullptr means no arguments. Failures are not reported, as the last argument is null.
  void emit(const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(conn, nullptr, kItemPath, kItemInterface, signal, params, nullptr);
  }

  void register_with_watcher(GDBusConnection* c, const char* owner) {
    // The reply may come after the item is gone; the cancellable says so before `self` is
    // touched.
    struct Pending {
      Impl* self;
      GCancellable* cancel;
    };
    // Takes its own reference on the cancellable, because the reply may be handled after Impl has
    // dropped its reference.
    auto* pending = new Pending{this, G_CANCELLABLE(g_object_ref(cancel))};
    g_dbus_connection_call(
        c, owner, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* p = static_cast<Pending*>(data);
          GError* err = nullptr;
          GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
          if (r) g_variant_unref(r);
          // Once cancelled, p->self may be gone, so only p->cancel is read. Either branch frees
          // err.
          if (err && !g_cancellable_is_cancelled(p->cancel))
            p->self->warning("the tray host refused the tray icon: " + take_gerror(err));
          else if (err)
            g_error_free(err);
          g_object_unref(p->cancel);
          delete p;
        },
        pending);
  }

  // Builds one entry, and for a submenu its children by recursion. The caller owns the returned
  // reference and drops it after appending the item, since the parent then holds its own.
  Result<DbusmenuMenuitem*> build_entry(const TrayMenuEntry& e) {
    DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
    if (!mi) return fail("cannot create the tray menu entry " + e.label);
    switch (e.kind) {
      case TrayMenuEntry::Kind::Separator:
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
        break;
      case TrayMenuEntry::Kind::Item: {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, e.label.c_str());
        dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        // The Binding must be stored before the signal is connected, because bindings.back() is
        // the handler's data.
        bindings.push_back(std::make_unique<Binding>(Binding{this, e.id}));
        g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer data) {
                           auto* b = static_cast<Binding*>(data);
                           if (!b->self->on_menu) return;
                           // The caller is C code in GLib, which an exception must not unwind
                           // through, so it becomes a warning here.
                           try {
                             b->self->on_menu(b->id);
                           } catch (const std::exception& ex) {
                             b->self->warning(std::string("tray menu handler failed: ") + ex.what());
                           }
                         }),
                         bindings.back().get());
        break;
      }
      case TrayMenuEntry::Kind::Submenu: {
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, e.label.c_str());
        dbusmenu_menuitem_property_set_bool(mi, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
        // This property marks the entry as a submenu for the host. The entry gets no activation
        // handler; only its Item descendants report a click.
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                       DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
        for (const auto& child : e.children) {
          auto c = build_entry(child);
          if (!c) {
            // Releases the half-built submenu together with the children already appended to it.
            g_object_unref(mi);
            return std::move(c).take_error();
          }
          dbusmenu_menuitem_child_append(mi, *c);
          g_object_unref(*c);
        }
        break;
      }
    }
    return mi;
  }
};

// Reorders each pixel from R, G, B, A to A, R, G, B, the big-endian ARGB32 that StatusNotifierItem
// asks for. Half-transparent red, (255, 0, 0, 128), becomes (128, 255, 0, 0).
Result<std::vector<std::uint8_t>> rgba_to_sni_pixmap(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                     std::uint32_t height) {
  // The limit also keeps the arithmetic in range: 4096 * 4096 * 4 is 67108864, which fits a 32-bit
  // size, and both sides fit the int32 fields of the property.
  if (width == 0 || height == 0 || width > 4096 || height > 4096)
    return fail("invalid tray icon size " + std::to_string(width) + "x" + std::to_string(height));
  std::size_t pixels = std::size_t(width) * height;
  // The loop below indexes by pixel count, so the size must match exactly: a 16x16 icon needs 1024
  // bytes.
  if (rgba.size() != pixels * 4)
    return fail("tray icon holds " + std::to_string(rgba.size()) + " bytes, expected " + std::to_string(pixels * 4));
  std::vector<std::uint8_t> out(rgba.size());
  for (std::size_t i = 0; i < pixels; ++i) {
    out[i * 4 + 0] = rgba[i * 4 + 3];
    out[i * 4 + 1] = rgba[i * 4 + 0];
    out[i * 4 + 2] = rgba[i * 4 + 1];
    out[i * 4 + 3] = rgba[i * 4 + 2];
  }
  return out;
}

// Every early return destroys impl, which releases whatever was set up so far. Title and tooltip
// start empty and are filled by the setters.
Result<std::unique_ptr<SniTray>> SniTray::create(TrayDefinition def, WarningSink warn) {
  auto impl = std::make_unique<Impl>();
  impl->id = def.id;
  impl->on_menu = std::move(def.on_menu);
  impl->item_is_menu = def.menu_on_left_click;
  impl->warn = std::move(warn);
  auto pixmap = rgba_to_sni_pixmap(def.icon_rgba, def.icon_width, def.icon_height);
  if (!pixmap) return std::move(pixmap).take_error();
  impl->pixmap = std::move(*pixmap);
  impl->icon_width = static_cast<std::int32_t>(def.icon_width);
  impl->icon_height = static_cast<std::int32_t>(def.icon_height);

  // The menu server exports on the process's session-bus connection, and hosts look the
  // menu up under the item's own name, so the item uses that same connection.
  GError* err = nullptr;
  impl->conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!impl->conn) return fail("cannot reach the session bus for the tray icon: " + take_gerror(err));
  // Must exist before the name watch starts, because register_with_watcher() takes a reference on
  // it.
  impl->cancel = g_cancellable_new();

  // The root is only a container; the entries of def.menu become its children.
  impl->menu_root = dbusmenu_menuitem_new();
  if (!impl->menu_root) return fail("cannot create the tray menu");
  for (const auto& e : def.menu) {
    auto mi = impl->build_entry(e);
    if (!mi) return std::move(mi).take_error();
    dbusmenu_menuitem_child_append(impl->menu_root, *mi);
    g_object_unref(*mi);
  }
  impl->menu_server = dbusmenu_server_new(kMenuPath);
  if (!impl->menu_server) return fail("cannot export the tray menu");
  dbusmenu_server_set_root(impl->menu_server, impl->menu_root);

  impl->node = g_dbus_node_info_new_for_xml(kItemXml, &err);
  if (!impl->node) return fail("tray icon interface: " + take_gerror(err));
  static const GDBusInterfaceVTable vtable = {
      // Clicks, scrolls and activations of the icon itself are ignored: only the menu acts,
      // and ItemIsMenu tells hosts to open it on a left click.
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* inv, gpointer) { g_dbus_method_invocation_return_value(inv, nullptr); },
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError** error,
         gpointer data) -> GVariant* {
        GVariant* v = static_cast<Impl*>(data)->property(name);
        if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
        return v;
      },
      nullptr,
      {}};
  // The object is exported before the item registers with a watcher, so a host that reads the
  // properties straight away finds them. An id of 0 means failure.
  impl->object_id = g_dbus_connection_register_object(impl->conn, kItemPath, impl->node->interfaces[0], &vtable,
                                                      impl.get(), nullptr, &err);
  if (!impl->object_id) return fail("cannot export the tray icon: " + take_gerror(err));

  // fetch_add returns the value before the increment, so the first item of process 4242 is named
  // org.kde.StatusNotifierItem-4242-1 and the second ends in -2.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" +
                   std::to_string(g_instance_counter.fetch_add(1) + 1);
  // Owning the name and registering go out on one connection in this order, so a watcher
  // that looks the name up on registration already finds it owned.
  impl->own_id = g_bus_own_name_on_connection(impl->conn, impl->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                              nullptr, nullptr, nullptr);
  // The first handler runs whenever the watcher gains an owner, so the item registers again after
  // the host restarts. The second runs when the name is lost, and also at the start if nobody owns
  // it.
  impl->watch_id = g_bus_watch_name_on_connection(
      impl->conn, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection* c, const gchar*, const gchar* owner, gpointer data) {
        static_cast<Impl*>(data)->register_with_watcher(c, owner);
      },
      [](GDBusConnection*, const gchar*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // Once is enough: the item registers by itself when a host starts later.
        if (self->warned_no_host) return;
        self->warned_no_host = true;
        self->warning("no tray host (StatusNotifierWatcher) on the session bus; the tray icon appears when one starts");
      },
      impl.get(), nullptr);
  // Moving the unique_ptr leaves Impl where it is, so the pointers given to GLib above stay valid.
  return std::unique_ptr<SniTray>(new SniTray(std::move(impl)));
}

SniTray::SniTray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because deleting Impl needs its full definition.
SniTray::~SniTray() = default;

const std::string& SniTray::id() const { return impl_->id; }
const std::string& SniTray::bus_name() const { return impl_->bus_name; }
// The reference is to the live field: it shows the next set_title() and ends with the tray.
const std::string& SniTray::title() const { return impl_->title; }
const std::string& SniTray::tooltip() const { return impl_->tooltip; }

// Stores the text before announcing it, because NewTitle carries no value and hosts read Title
// again. The label signal does carry the text, with the same empty guide that property() reports.
void SniTray::set_title(std::string_view title) {
  impl_->title = std::string(title);
  impl_->emit("NewTitle", nullptr);
  impl_->emit("XAyatanaNewLabel", g_variant_new("(ss)", impl_->title.c_str(), ""));
}

// Like NewTitle, this signal has no arguments, so the field must be updated first.
void SniTray::set_tooltip(std::string_view tooltip) {
  impl_->tooltip = std::string(tooltip);
  impl_->emit("NewToolTip", nullptr);
}

}  // namespace tolva
