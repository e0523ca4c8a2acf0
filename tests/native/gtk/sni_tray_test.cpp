// The tray icon as a tray host sees it: a private dbus-daemon stands in for the session
// bus, the test owns the StatusNotifierWatcher name and reads the item and its menu over
// D-Bus. No display is needed.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "app/command.hpp"
#include "app/tray.hpp"
#include "app/window_rules.hpp"
#include "context/app_context.hpp"
#include "gtk/sni_tray.hpp"
#include "headless_shell.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

// Polls from the calling thread every 10 ms. The last call after the deadline catches a change
// that came during the final sleep. Call it from the test thread: on the loop thread it would
// block the very work it waits for.
template <class F>
bool wait_until(F pred, std::chrono::milliseconds limit = 5s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// A private session bus for the whole program: it must exist before anything in the
// process asks GIO for the session bus.
class PrivateBus : public ::testing::Environment {
 public:
  // Empty until SetUp has run; FakeWatcher opens its own connection from it.
  static inline std::string address;

  void SetUp() override {
    // The daemon reports its address through this pipe: the child inherits the write end and the
    // parent reads from the other.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    // The child asks to be killed when its parent dies, so a crashed test run leaves no daemon
    // behind. If exec fails, _exit ends the child without running the parent's exit handlers.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::close(fds[0]);
      std::string fd = "--print-address=" + std::to_string(fds[1]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", fd.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so a daemon that fails to start shows up as end of
    // file and an empty line instead of a read that blocks forever.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fds[0]);
    ASSERT_FALSE(line.empty()) << "dbus-daemon did not start";
    address = line;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    // The item's connection is the process-wide session bus; stopping our daemon at the
    // end must not take the test program down with it.
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(session, nullptr);
    g_dbus_connection_set_exit_on_close(session, FALSE);
    g_object_unref(session);
  }
  void TearDown() override {
    // The guard matters: kill with the initial -1 would signal every process the user may signal.
    // waitpid then reaps the daemon.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};
// Runs during static initialization, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object and deletes it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// The global default GLib main context run on a thread of its own: the tray and the fake
// watcher live there, as the tray lives on the GTK main thread (which runs that same
// context) in the application. Part of libdbusmenu schedules its work on the global
// default context, so a private one would not do.
class GLoop {
 public:
  GLoop() : ctx_(g_main_context_ref(g_main_context_default())), loop_(g_main_loop_new(ctx_, FALSE)) {
    // The constructor waits until the thread has stored id_, so here() gives a valid answer as
    // soon as the object exists.
    std::promise<void> up;
    thread_ = std::thread([this, &up] {
      id_ = std::this_thread::get_id();
      up.set_value();
      g_main_loop_run(loop_);
      // Let pending callbacks of objects destroyed last run out.
      while (g_main_context_iteration(ctx_, FALSE)) {
      }
    });
    up.get_future().wait();
  }
  // The quit request runs on the loop thread itself, and the join lets that thread finish draining
  // callbacks. Loop and context are released last because the thread uses both until it ends.
  ~GLoop() {
    run([this] { g_main_loop_quit(loop_); });
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }
  bool here() const { return std::this_thread::get_id() == id_; }
  void post(std::function<void()> fn) {
    // The function moves to the heap because it may run after post has returned. GLib's destroy
    // callback deletes it once the source is done, and G_SOURCE_REMOVE makes it run once.
    auto* f = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        ctx_, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        f, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }
  template <class F>
  auto run(F fn) -> decltype(fn()) {
    // On the loop thread the function is called directly; queuing it and waiting there would
    // deadlock.
    if (here()) return fn();
    // std::function needs a copyable callable and packaged_task is not one, so the posted lambda
    // refers to this local while get() waits. The future also carries an exception from fn back to
    // the caller.
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto fut = task.get_future();
    post([&task] { task(); });
    return fut.get();
  }

 private:
  GMainContext* ctx_;
  GMainLoop* loop_;
  std::thread thread_;
  std::thread::id id_;
};

// The application's shell with its tray on the bus: windows, events and exit are the
// headless backend's, the tray is the real item, and the main thread is the GLib loop's —
// the shape the GTK backend has.
class SniShell final : public HeadlessShell {
 public:
  SniShell(GLoop& loop, std::vector<std::string>& warnings)
      : HeadlessShell({{"main", false, false, {}, {240, 360}}, {"mgnt", false, false, {}, {1280, 870}}}),
        loop_(loop),
        warnings_(warnings) {}
  ~SniShell() override {
    // The tray is destroyed on the loop thread, where it was created, and while mu_ and warnings_
    // can still be used by its warning callback.
    loop_.run([this] { tray_.reset(); });
  }

  HeadlessShell& headless() { return *this; }
  std::string bus_name() {
    // Reads tray_ on the loop thread, which also creates and destroys it. Without a tray the name
    // is empty.
    return loop_.run([this] { return tray_ ? tray_->bus_name() : std::string(); });
  }

 protected:
  void run_on_main_part(std::function<void()> fn) override { loop_.post(std::move(fn)); }
  bool on_main_thread_part() const override { return loop_.here(); }

  Result<void> create_tray_part(TrayDefinition def) override {
    // The warning callback takes mu_ because the test thread reads the same vector through
    // warning_lines. On failure the error is passed on and tray_ stays as it was.
    auto made = SniTray::create(std::move(def), [this](const std::string& line) {
      std::lock_guard lk(mu_);
      warnings_.push_back(line);
    });
    if (!made) return std::move(made).take_error();
    tray_ = std::move(*made);
    return {};
  }
  bool tray_exists_part(std::string_view id) override { return tray_ && tray_->id() == id; }
  Result<void> set_tray_title_part(std::string_view, std::string_view t) override {
    // The shell holds a single tray, so the id is ignored here and in the tooltip setter. Both
    // need create_tray_part to have succeeded first.
    tray_->set_title(t);
    return {};
  }
  Result<void> set_tray_tooltip_part(std::string_view, std::string_view t) override {
    tray_->set_tooltip(t);
    return {};
  }

 public:
  // Guards the vector behind warnings_, which belongs to the fixture; public so that the fixture
  // can lock it too.
  std::mutex mu_;

 private:
  GLoop& loop_;
  std::vector<std::string>& warnings_;
  std::unique_ptr<SniTray> tray_;
};

// A tray host's watcher on a connection of its own: it records every registration.
class FakeWatcher {
 public:
  explicit FakeWatcher(GLoop& loop) : loop_(loop) {
    // Everything is set up on the loop thread, whose context delivers the method calls and
    // signals. The handlers below therefore run there, while the test thread reads what they
    // recorded.
    loop_.run([this] {
      GError* err = nullptr;
      // A separate connection rather than GIO's shared session one, so the watcher has a bus name
      // of its own and its traffic with the item really crosses the daemon.
      conn_ = g_dbus_connection_new_for_address_sync(PrivateBus::address.c_str(),
                                                     GDBusConnectionFlags(
                                                         G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                     nullptr, nullptr, &err);
      // Thrown on the loop thread, this reaches the code constructing the watcher through the
      // future in run().
      if (!conn_) throw std::runtime_error(err->message);
      static const char* xml = R"xml(<node><interface name="org.kde.StatusNotifierWatcher">
        <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
        </interface></node>)xml";
      node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
      // GIO takes plain function pointers, so the lambda captures nothing and gets the watcher
      // through data. The two null handlers are for reading and writing properties, which this
      // interface does not declare.
      static const GDBusInterfaceVTable vt = {[](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                                                 const gchar*, GVariant* params, GDBusMethodInvocation* inv,
                                                 gpointer data) {
                                                auto* self = static_cast<FakeWatcher*>(data);
                                                const gchar* service = nullptr;
                                                // "&s" borrows the string from params, so it is not
                                                // freed here; storing it as a std::string makes the
                                                // copy that outlives the call.
                                                g_variant_get(params, "(&s)", &service);
                                                {
                                                  std::lock_guard lk(self->mu_);
                                                  self->registrations_.push_back({sender, service});
                                                }
                                                // Sends an empty reply and gives up the invocation.
                                                // Without it the registering side would wait until
                                                // its call timed out.
                                                g_dbus_method_invocation_return_value(inv, nullptr);
                                              },
                                              nullptr,
                                              nullptr,
                                              {}};
      // The object is exported before own_name is called, so an item that reacts to the name's
      // appearance finds the method already there.
      object_ = g_dbus_connection_register_object(conn_, SniTray::kWatcherPath, node_->interfaces[0], &vt, this,
                                                  nullptr, nullptr);
      // Sender and member are left open, so the subscription catches whatever signal of this
      // interface comes from the item's path.
      signal_ = g_dbus_connection_signal_subscribe(
          conn_, nullptr, "org.kde.StatusNotifierItem", nullptr, SniTray::kItemPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* params,
             gpointer data) {
            auto* self = static_cast<FakeWatcher*>(data);
            std::string text = name;
            // The label travels inside this signal, so it is recorded with it, as in
            // "XAyatanaNewLabel:99+". The second string is skipped by passing a null pointer.
            if (std::string_view(name) == "XAyatanaNewLabel") {
              const gchar* label = nullptr;
              g_variant_get(params, "(&s&s)", &label, nullptr);
              text += std::string(":") + label;
            }
            std::lock_guard lk(self->mu_);
            self->signals_.push_back(text);
          },
          this, nullptr);
    });
  }
  ~FakeWatcher() {
    // Both registrations hold a pointer to this watcher, so they are removed before the connection
    // closes. Doing so on the loop thread means no handler is halfway through at that moment.
    loop_.run([this] {
      g_dbus_connection_signal_unsubscribe(conn_, signal_);
      g_dbus_connection_unregister_object(conn_, object_);
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
      g_dbus_node_info_unref(node_);
    });
  }

  // call_bus returns 0 when the call fails, so comparing with 1 catches both a refused request and
  // a missing reply.
  void own_name() { ASSERT_EQ(call_bus("RequestName", g_variant_new("(su)", SniTray::kWatcherName, 4u)), 1u); }
  void release_name() { ASSERT_EQ(call_bus("ReleaseName", g_variant_new("(s)", SniTray::kWatcherName)), 1u); }

  // Returns a copy made under the lock, so the test can walk through it while further
  // registrations arrive; signals() works the same way.
  std::vector<std::pair<std::string, std::string>> registrations() {
    std::lock_guard lk(mu_);
    return registrations_;
  }
  std::vector<std::string> signals() {
    std::lock_guard lk(mu_);
    return signals_;
  }

  // A synchronous call from the test thread; the reply or the error text.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* params,
                 std::string* error = nullptr) {
    GError* err = nullptr;
    // Blocks the caller until the reply comes or five seconds pass. The item answers from the loop
    // thread, so a call made on that thread could not be served. The caller owns the returned
    // reply and has to unref it.
    GVariant* r = g_dbus_connection_call_sync(conn_, dest.c_str(), path, iface, method, params, nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r) {
      if (error) *error = err->message;
      g_error_free(err);
    }
    return r;
  }
  GVariant* property(const std::string& dest, const char* name) {
    GVariant* r = call(dest, SniTray::kItemPath, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return nullptr;
    GVariant* inner = nullptr;
    // Unpacking the variant gives a reference of its own, so the value outlives the reply released
    // next. The caller unrefs it.
    g_variant_get(r, "(v)", &inner);
    g_variant_unref(r);
    return inner;
  }
  std::string string_property(const std::string& dest, const char* name) {
    GVariant* v = property(dest, name);
    // The marker differs from an empty string, so a check for an empty label cannot pass because
    // the property failed to load.
    if (!v) return "<missing>";
    // Strings and object paths are returned bare; other types are printed in GVariant text form,
    // so the boolean ItemIsMenu reads "true".
    std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                          ? g_variant_get_string(v, nullptr)
                          : g_variant_print(v, TRUE);
    g_variant_unref(v);
    return out;
  }
  // The ToolTip's title text.
  std::string tooltip(const std::string& dest) {
    GVariant* v = property(dest, "ToolTip");
    if (!v) return "<missing>";
    const gchar* title = nullptr;
    // Null pointers skip the icon name, the pixmaps and the description. The title is borrowed
    // from v and must be copied before v is released.
    g_variant_get(v, "(&s@a(iiay)&s&s)", nullptr, nullptr, &title, nullptr);
    std::string out = title;
    g_variant_unref(v);
    return out;
  }

 private:
  guint32 call_bus(const char* method, GVariant* params) {
    GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, params);
    if (!r) return 0;
    guint32 code = 0;
    g_variant_get(r, "(u)", &code);
    g_variant_unref(r);
    return code;
  }

  GLoop& loop_;
  GDBusConnection* conn_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint object_ = 0;
  guint signal_ = 0;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> registrations_;
  std::vector<std::string> signals_;
};

// One node of the exported menu.
struct MenuNode {
  int id = 0;
  std::string type, label, children_display;
  // Stays true unless the menu sends the property, since a layout may leave out properties that
  // have their default value.
  bool enabled = true;
  std::vector<MenuNode> children;
};

MenuNode parse_layout(GVariant* layout) {
  MenuNode n;
  GVariant* props = nullptr;
  GVariantIter* kids = nullptr;
  // A node is its id, a property dictionary and a list of variants, each holding a child of the
  // same shape; that is why the function calls itself. Missing properties keep MenuNode's
  // defaults.
  g_variant_get(layout, "(i@a{sv}av)", &n.id, &props, &kids);
  const gchar* s = nullptr;
  // The text belongs to props, and assigning it to a std::string copies it before props is
  // released below.
  if (g_variant_lookup(props, "type", "&s", &s)) n.type = s;
  if (g_variant_lookup(props, "label", "&s", &s)) n.label = s;
  if (g_variant_lookup(props, "children-display", "&s", &s)) n.children_display = s;
  gboolean enabled = TRUE;
  if (g_variant_lookup(props, "enabled", "b", &enabled)) n.enabled = enabled;
  GVariant* child = nullptr;
  while (g_variant_iter_loop(kids, "v", &child)) n.children.push_back(parse_layout(child));
  g_variant_iter_free(kids);
  g_variant_unref(props);
  return n;
}

// Flattens a node into one comparable string. A submenu "A" with the items " x" and " y" gives "A
// [submenu: { x} { y}]"; the braces keep leading spaces in labels visible.
std::string describe(const MenuNode& n) {
  if (n.type == "separator") return "---";
  std::string out = n.label;
  if (!n.enabled) out += " (disabled)";
  if (!n.children.empty()) {
    out += " [" + n.children_display + ":";
    for (const auto& c : n.children) out += " {" + describe(c) + "}";
    out += "]";
  }
  return out;
}

class SniTrayTest : public ::testing::Test {
 protected:
  // Declaration order matters: the watcher uses the loop while it is destroyed, so the loop comes
  // first and goes last. A SniShell local to a test is gone before either of them.
  GLoop loop;
  std::vector<std::string> warnings;
  FakeWatcher watcher{loop};

  std::vector<std::string> warning_lines(SniShell& app) {
    std::lock_guard lk(app.mu_);
    return warnings;
  }

  // The page's set_tray_unread, through the command table: "ok " and the reply, or the error.
  std::string set_unread(SniShell& app, Json args) {
    // The reply may come after dispatch has returned, so the wait happens on the test thread,
    // outside run(), where it does not hold up the loop. One of the two callbacks has to fire
    // exactly once: a second would throw, and none would leave get() waiting.
    std::promise<std::string> out;
    auto fut = out.get_future();
    loop.run([&] {
      CommandCall call;
      call.name = "set_tray_unread";
      call.args = std::move(args);
      call.app = &app;
      call.reply = make_reply([&](OrderedJson v) { out.set_value("ok " + v.dump()); },
                              [&](std::string e) { out.set_value(e); });
      EXPECT_TRUE(dispatch_command(std::move(call)));
    });
    return fut.get();
  }
};

// A test icon whose every byte differs, so a channel mix-up cannot go unseen.
IconImage test_icon() {
  IconImage icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  // Neighbouring bytes differ by 7, so the four channels of a pixel are distinct: pixel 0 is 0, 7,
  // 14, 21. The i / 256 term shifts the pattern every 64 pixels, so pixel 64 is 1, 8, 15, 22.
  for (std::size_t i = 0; i < icon.rgba.size(); ++i) icon.rgba[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return icon;
}

TEST_F(SniTrayTest, HostSeesTheItemItsMenuAndTheUnreadCount) {
  // The host is present before the tray is built, which is why no warning is expected further
  // down.
  watcher.own_name();
  SniShell app(loop, warnings);
  std::vector<std::pair<std::string, OrderedJson>> events;
  std::mutex ev_mu;
  app.headless().set_page_event_sink([&](const std::string& name, const OrderedJson& payload) {
    std::lock_guard lk(ev_mu);
    events.emplace_back(name, payload);
  });
  auto icon = test_icon();
  // Built on the loop thread, which plays the part of the application's main thread.
  auto built = loop.run([&] { return build_tray(app, icon); });
  ASSERT_TRUE(built) << built.error();
  std::string name = app.bus_name();

  ASSERT_TRUE(wait_until([&] { return !watcher.registrations().empty(); }));
  EXPECT_EQ(watcher.registrations().size(), 1u);
  // The item registers under its bus name, the same one the property reads below are sent to.
  EXPECT_EQ(watcher.registrations()[0].second, name);
  EXPECT_TRUE(warning_lines(app).empty());

  EXPECT_EQ(watcher.string_property(name, "Id"), "tolva-tray");
  EXPECT_EQ(watcher.string_property(name, "Category"), "ApplicationStatus");
  EXPECT_EQ(watcher.string_property(name, "Status"), "Active");
  EXPECT_EQ(watcher.string_property(name, "Menu"), SniTray::kMenuPath);
  EXPECT_EQ(watcher.string_property(name, "ItemIsMenu"), "true");
  // No title and no tooltip at start.
  EXPECT_EQ(watcher.string_property(name, "XAyatanaLabel"), "");
  EXPECT_EQ(watcher.tooltip(name), "");

  // The icon as ARGB32 in network byte order.
  GVariant* pix = watcher.property(name, "IconPixmap");
  ASSERT_NE(pix, nullptr);
  ASSERT_EQ(g_variant_n_children(pix), 1u);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pix, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 32);
  EXPECT_EQ(h, 32);
  gsize n = 0;
  auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, icon.rgba.size());
  // A step of 97 is three rows and one column in a 32-pixel-wide image, so the eleven samples
  // spread over both directions. Alpha moves to the front: 0, 7, 14, 21 must arrive as 21, 0, 7,
  // 14.
  for (std::size_t i = 0; i < 32 * 32; i += 97) {
    EXPECT_EQ(data[i * 4 + 0], icon.rgba[i * 4 + 3]);
    EXPECT_EQ(data[i * 4 + 1], icon.rgba[i * 4 + 0]);
    EXPECT_EQ(data[i * 4 + 2], icon.rgba[i * 4 + 1]);
    EXPECT_EQ(data[i * 4 + 3], icon.rgba[i * 4 + 2]);
  }
  g_variant_unref(bytes);
  g_variant_unref(pix);

  // The menu, as the host lays it out.
  std::string err;
  // Asks for the tree from the root without a depth limit, so the theme submenu comes along; the
  // empty name list requests all properties.
  GVariant* layout = watcher.call(name, SniTray::kMenuPath, "com.canonical.dbusmenu", "GetLayout",
                                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &err);
  ASSERT_NE(layout, nullptr) << err;
  // Child 0 of the reply is the layout's revision and child 1 the root node.
  GVariant* root_v = g_variant_get_child_value(layout, 1);
  MenuNode root = parse_layout(root_v);
  g_variant_unref(root_v);
  g_variant_unref(layout);
  std::vector<std::string> rows;
  for (const auto& c : root.children) rows.push_back(describe(c));
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "打开主面板",
                      "---",
                      "🎨 主题色 [submenu: {  星空紫} {  极光绿} {  珊瑚橙} {  玫瑰粉} {  海洋蓝} {  赛博朋克}]",
                      "---",
                      "显示/隐藏托托",
                      "退出 Tolva AI",
                  }));
  // Stops the test here if a row is missing, because the clicks below pick their items by
  // position.
  ASSERT_EQ(root.children.size(), 6u);

  // The unread count in the label and the tooltip.
  struct UnreadCase {
    Json count;
    std::string label, tooltip;
  };
  // The label is capped and the tooltip is not: 100 gives "99+" beside "100 unread". Zero empties
  // the label but leaves the plain name in the tooltip, and the last row is the largest unsigned
  // 32-bit value.
  const UnreadCase table[] = {
      {5, "5", "Tolva AI (5 unread)"},       {0, "", "Tolva AI"},
      {1, "1", "Tolva AI (1 unread)"},       {99, "99", "Tolva AI (99 unread)"},
      {100, "99+", "Tolva AI (100 unread)"}, {4294967295u, "99+", "Tolva AI (4294967295 unread)"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.count.dump());
    EXPECT_EQ(set_unread(app, {{"count", c.count}}), "ok null");
    EXPECT_EQ(watcher.string_property(name, "XAyatanaLabel"), c.label);
    EXPECT_EQ(watcher.string_property(name, "Title"), c.label);
    EXPECT_EQ(watcher.tooltip(name), c.tooltip);
  }
  // Hosts learn of each change from the item's signals.
  ASSERT_TRUE(wait_until([&] {
    // Signals arrive through the loop after the command has replied, hence the wait. Six rows,
    // each with a tooltip unlike the one before, must give six NewToolTip signals.
    auto s = watcher.signals();
    return std::count(s.begin(), s.end(), "NewToolTip") == 6;
  }));
  auto sigs = watcher.signals();
  EXPECT_NE(std::find(sigs.begin(), sigs.end(), "XAyatanaNewLabel:99+"), sigs.end());

  // Clicking each item over the bus.
  auto click = [&](int id) {
    std::string e;
    GVariant* r = watcher.call(name, SniTray::kMenuPath, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), &e);
    // A failed assertion leaves just this lambda; the test goes on and the missing effect then
    // shows in the check after the click.
    ASSERT_NE(r, nullptr) << e;
    g_variant_unref(r);
  };
  auto saw_event = [&](const std::string& ev, const OrderedJson& payload) {
    // The reply to a click does not prove that its event has been delivered, so the record is
    // polled. A match anywhere in it counts, which works because no name and payload pair is
    // awaited twice.
    return wait_until([&] {
      std::lock_guard lk(ev_mu);
      return std::find(events.begin(), events.end(), std::make_pair(ev, payload)) != events.end();
    });
  };
  // In the same order as the submenu's rows, so index i links the item clicked to the payload
  // expected.
  const char* themes[] = {"purple", "green", "coral", "pink", "blue", "cyber"};
  for (std::size_t i = 0; i < 6; ++i) {
    click(root.children[2].children[i].id);
    EXPECT_TRUE(saw_event("theme-change", themes[i])) << themes[i];
  }

  click(root.children[0].id);  // open-mgnt
  EXPECT_TRUE(saw_event("tolva:mgnt-visibility", true));
  EXPECT_TRUE(wait_until([&] { return app.headless().is_window_visible("mgnt").value(); }));

  // Showing the character from the tray reads the messages: the count goes.
  visibility_state(app).hidden.store(true);
  // With hidden set, the toggle shows the character, so the payload is true. The last table row
  // left 4294967295 unread; the tooltip falling back to the bare name shows that the count was
  // cleared.
  click(root.children[4].id);  // toggle-app
  EXPECT_TRUE(saw_event("tolva:character-visibility", true));
  EXPECT_TRUE(wait_until([&] { return watcher.tooltip(name) == "Tolva AI"; }));
  EXPECT_EQ(watcher.string_property(name, "XAyatanaLabel"), "");

  // Icon activations do nothing by themselves.
  for (const char* m : {"Activate", "SecondaryActivate", "ContextMenu"}) {
    GVariant* r = watcher.call(name, SniTray::kItemPath, "org.kde.StatusNotifierItem", m, g_variant_new("(ii)", 1, 1));
    // A reply means that the item implements the method and accepts two integers; an unknown
    // method would return an error and a null pointer.
    ASSERT_NE(r, nullptr) << m;
    g_variant_unref(r);
  }
  // Checked before the quit click, so an exit code found afterwards must come from that click.
  EXPECT_FALSE(app.headless().exit_code());

  click(root.children[5].id);  // quit
  EXPECT_TRUE(wait_until([&] { return app.headless().exit_code().has_value(); }));
  EXPECT_EQ(app.headless().exit_code(), 0);
}

TEST_F(SniTrayTest, BadUnreadCountsChangeNothing) {
  watcher.own_name();
  SniShell app(loop, warnings);
  ASSERT_TRUE(loop.run([&] { return build_tray(app, default_window_icon()); }));
  std::string name = app.bus_name();
  ASSERT_TRUE(wait_until([&] { return !watcher.registrations().empty(); }));
  // A nonzero starting count makes both a reset and an overwrite visible after a refused call.
  ASSERT_EQ(set_unread(app, {{"count", 7}}), "ok null");
  // Covers a fraction, a negative number, a string, null and a missing key. 4294967296 is one more
  // than the largest count accepted in the test above.
  const std::pair<Json, std::string> bad[] = {
      {Json{{"count", 3.5}}, "invalid args `count` for command `set_tray_unread`: "},
      {Json{{"count", -1}}, "invalid args `count` for command `set_tray_unread`: "},
      {Json{{"count", "3"}}, "invalid args `count` for command `set_tray_unread`: "},
      {Json{{"count", 4294967296}}, "invalid args `count` for command `set_tray_unread`: "},
      {Json{{"count", nullptr}}, "invalid args `count` for command `set_tray_unread`: "},
      {Json::object(), "command set_tray_unread missing required key count"},
  };
  for (const auto& [args, prefix] : bad) {
    SCOPED_TRACE(args.dump());
    auto r = set_unread(app, args);
    EXPECT_EQ(r.rfind(prefix, 0), 0u) << r;
    // The argument errors must say something after the prefix. The missing-key message is complete
    // as it stands, so for empty arguments it just has to be non-empty.
    EXPECT_GT(r.size(), args.empty() ? 0u : prefix.size());
    EXPECT_EQ(watcher.string_property(name, "XAyatanaLabel"), "7");
    EXPECT_EQ(watcher.tooltip(name), "Tolva AI (7 unread)");
  }
}

TEST_F(SniTrayTest, StartsWithoutHostAndRegistersWheneverOneAppears) {
  SniShell app(loop, warnings);
  ASSERT_TRUE(loop.run([&] { return build_tray(app, default_window_icon()); }));
  std::string name = app.bus_name();
  // Nobody owns the watcher name yet, so building the tray succeeds but a warning follows,
  // possibly after build_tray has returned.
  ASSERT_TRUE(wait_until([&] { return !warning_lines(app).empty(); }));
  ASSERT_EQ(warning_lines(app).size(), 1u);
  EXPECT_EQ(warning_lines(app)[0].rfind("warning: ", 0), 0u);
  // The item is on the bus all the same.
  EXPECT_EQ(watcher.string_property(name, "Id"), "tolva-tray");

  watcher.own_name();
  ASSERT_TRUE(wait_until([&] { return watcher.registrations().size() == 1; }));
  EXPECT_EQ(watcher.registrations()[0].second, name);
  // A host that restarts gets the item again.
  watcher.release_name();
  // Losing and regaining the name looks like a host restart to the item and must lead to a second
  // registration rather than be taken for the first.
  watcher.own_name();
  ASSERT_TRUE(wait_until([&] { return watcher.registrations().size() == 2; }));
  EXPECT_EQ(watcher.registrations()[1].second, name);
  // The absence of a warning cannot be polled for, so a late one gets 100 ms to turn up. The
  // single line is still the one from the start without a host.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(warning_lines(app).size(), 1u);
}

TEST_F(SniTrayTest, ItemGoesAwayWithItsOwner) {
  watcher.own_name();
  std::string name;
  {
    SniShell app(loop, warnings);
    ASSERT_TRUE(loop.run([&] { return build_tray(app, default_window_icon()); }));
    // Copied out of the block, because the name is needed after the shell is gone.
    name = app.bus_name();
    EXPECT_EQ(watcher.string_property(name, "Id"), "tolva-tray");
  }
  // Hosts drop an item whose name has no owner any more.
  EXPECT_TRUE(wait_until([&] {
    std::string e;
    GVariant* r = watcher.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", name.c_str()), &e);
    // A failed query proves nothing about the owner, so it counts as "not yet" and is repeated
    // until the limit.
    if (!r) return false;
    gboolean has = TRUE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return !has;
  }));
}

TEST(SniTrayIcon, BadIconsAreRefused) {
  struct Case {
    std::vector<std::uint8_t> rgba;
    std::uint32_t w, h;
  };
  // An empty image is refused even though its length matches 0 × 0 pixels. A 2 × 2 image needs 16
  // bytes, so 15 is one short and 17 one too many.
  const Case cases[] = {{{}, 0, 0}, {std::vector<std::uint8_t>(15), 2, 2}, {std::vector<std::uint8_t>(17), 2, 2}};
  for (const auto& c : cases) EXPECT_FALSE(rgba_to_sni_pixmap(c.rgba, c.w, c.h));
  // A single pixel shows the reordering: alpha 4 comes first, followed by 1, 2, 3 for red, green
  // and blue.
  auto px = rgba_to_sni_pixmap({1, 2, 3, 4}, 1, 1);
  ASSERT_TRUE(px);
  EXPECT_EQ(*px, (std::vector<std::uint8_t>{4, 1, 2, 3}));
}

}  // namespace
}  // namespace tolva
