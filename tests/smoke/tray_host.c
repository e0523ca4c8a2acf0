/* tolva-tray-host: the part of a desktop's tray host that the smoke tests need, on the
   session bus of DBUS_SESSION_BUS_ADDRESS.
     watch                  owns org.kde.StatusNotifierWatcher and answers
                            RegisterStatusNotifierItem as a panel does; writes one JSON line
                            per event on standard output:
                              {"watcher":"owned"}
                              {"registered":SERVICE,"sender":NAME,"dest":NAME,"path":PATH}
                            and ends with 1 when the name cannot be had or is taken away
     item DEST PATH         writes the item's properties and its menu as one JSON line:
                              {"id":..,"title":..,"label":..,"tooltip":..,"status":..,
                               "itemIsMenu":..,"menu":PATH,"layout":NODE}
                            NODE = {"id":N,"props":{...},"children":[NODE...]}
     click DEST MENU-PATH ID   sends the menu's "clicked" event for entry ID, as a host does
                               when the user chooses it
   The item and menu are read the way hosts read them: all properties at once, the menu
   path from the item's Menu property, the whole layout tree in one GetLayout call. */
#include <gio/gio.h>
#include <glib-unix.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static const char* kWatcherName = "org.kde.StatusNotifierWatcher";
static const char* kWatcherPath = "/StatusNotifierWatcher";
static const char* kItemInterface = "org.kde.StatusNotifierItem";
static const char* kMenuInterface = "com.canonical.dbusmenu";

static void json_string(GString* out, const char* s) {
  g_string_append_c(out, '"');
  for (const unsigned char* p = (const unsigned char*)s; *p; ++p) {
    if (*p == '"' || *p == '\\')
      g_string_append_printf(out, "\\%c", *p);
    else if (*p < 0x20)
      g_string_append_printf(out, "\\u%04x", *p);
    else
      g_string_append_c(out, (char)*p);
  }
  g_string_append_c(out, '"');
}

/* Plain values as JSON; anything else in GVariant text form, so that nothing goes unseen. */
static void json_value(GString* out, GVariant* v) {
  /* A variant is unwrapped first and its content goes through the same tests, so a boxed "Quit"
     prints as a plain "Quit" at whatever depth. */
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    json_value(out, inner);
    g_variant_unref(inner);
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    json_string(out, g_variant_get_string(v, NULL));
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) {
    g_string_append(out, g_variant_get_boolean(v) ? "true" : "false");
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) {
    g_string_append_printf(out, "%d", g_variant_get_int32(v));
  } else if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
    g_string_append_printf(out, "%u", g_variant_get_uint32(v));
  } else {
    /* TRUE asks for type annotations, so a 64-bit unsigned 5 prints as the string "uint64 5" and
       cannot be taken for a plain number. */
    gchar* text = g_variant_print(v, TRUE);
    json_string(out, text);
    g_free(text);
  }
}

/* Writes one menu node and, by recursion, everything below it. A root 0 holding one entry 1
   labelled Quit becomes
   {"id":0,"props":{},"children":[{"id":1,"props":{"label":"Quit"},"children":[]}]}. The node must
   have the type (ia{sv}av); the caller keeps its reference to it. */
static void json_layout(GString* out, GVariant* node) {
  gint32 id = 0;
  GVariant* props = NULL;
  GVariant* children = NULL;
  /* The @ forms hand out new references to both containers, released at the end of the function. */
  g_variant_get(node, "(i@a{sv}@av)", &id, &props, &children);
  g_string_append_printf(out, "{\"id\":%d,\"props\":{", id);
  GVariantIter it;
  const gchar* key;
  GVariant* value;
  gboolean first = TRUE;
  g_variant_iter_init(&it, props);
  /* The key is borrowed from the dictionary, but each value is a new reference, hence the unref of
     the value alone. */
  while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
    if (!first) g_string_append_c(out, ',');
    first = FALSE;
    json_string(out, key);
    g_string_append_c(out, ':');
    json_value(out, value);
    g_variant_unref(value);
  }
  g_string_append(out, "},\"children\":[");
  gsize n = g_variant_n_children(children);
  for (gsize i = 0; i < n; ++i) {
    /* Children arrive boxed in variants, so the node itself is one level further in; both
       references are released after the recursion. */
    GVariant* child = g_variant_get_child_value(children, i);
    GVariant* inner = g_variant_get_variant(child);
    if (i) g_string_append_c(out, ',');
    json_layout(out, inner);
    g_variant_unref(inner);
    g_variant_unref(child);
  }
  g_string_append(out, "]}");
  g_variant_unref(props);
  g_variant_unref(children);
}

/* Returns a connection or ends the program with 1, so callers need no null check. They own the
   reference they get. */
static GDBusConnection* connect_bus(void) {
  GError* err = NULL;
  GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &err);
  if (!c) {
    fprintf(stderr, "tolva-tray-host: cannot reach the session bus: %s\n", err->message);
    exit(1);
  }
  return c;
}

/* Makes one blocking call and returns the reply, which the caller must unref. An error reply, no
   answer within 5 seconds or a reply of another type than `reply_type` ends the program with 1; a
   null `reply_type` accepts any reply. Floating `params`, as g_variant_new makes them, are
   consumed here. */
static GVariant* call(GDBusConnection* c, const char* dest, const char* path, const char* iface, const char* method,
                      GVariant* params, const char* reply_type) {
  GError* err = NULL;
  GVariant* r = g_dbus_connection_call_sync(c, dest, path, iface, method, params,
                                            reply_type ? G_VARIANT_TYPE(reply_type) : NULL, G_DBUS_CALL_FLAGS_NONE,
                                            5000, NULL, &err);
  if (!r) {
    fprintf(stderr, "tolva-tray-host: %s.%s on %s %s: %s\n", iface, method, dest, path, err->message);
    exit(1);
  }
  return r;
}

/* Gathers the whole object in `out` and prints it at the end. As `call` ends the program on
   failure, a failed GetAll or GetLayout leaves standard output empty, not with half a JSON line. */
static int item(const char* dest, const char* path) {
  GDBusConnection* c = connect_bus();
  GVariant* all = call(c, dest, path, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kItemInterface),
                       "(a{sv})");
  GVariant* props = g_variant_get_child_value(all, 0);
  GString* out = g_string_new("{");
  static const struct {
    const char* json;
    const char* property;
  } plain[] = {{"id", "Id"},         {"title", "Title"},         {"label", "XAyatanaLabel"},
               {"status", "Status"}, {"itemIsMenu", "ItemIsMenu"}, {"menu", "Menu"}};
  for (size_t i = 0; i < G_N_ELEMENTS(plain); ++i) {
    /* The lookup already strips the variant around the property. A property the item lacks is
       written as null, so every key of the table appears in the output. */
    GVariant* v = g_variant_lookup_value(props, plain[i].property, NULL);
    g_string_append_printf(out, "\"%s\":", plain[i].json);
    if (v) {
      json_value(out, v);
      g_variant_unref(v);
    } else {
      g_string_append(out, "null");
    }
    g_string_append_c(out, ',');
  }
  /* Hosts show the tooltip's title text. */
  g_string_append(out, "\"tooltip\":");
  /* A tooltip of any other type counts as missing and gives null. The title is the third member,
     after the icon name and the icon pixmaps. */
  GVariant* tip = g_variant_lookup_value(props, "ToolTip", G_VARIANT_TYPE("(sa(iiay)ss)"));
  if (tip) {
    const gchar* title = NULL;
    g_variant_get(tip, "(&s@a(iiay)&s&s)", NULL, NULL, &title, NULL);
    json_string(out, title);
    g_variant_unref(tip);
  } else {
    g_string_append(out, "null");
  }
  /* Looked up again with its type demanded: a Menu sent as a plain string still shows under
     "menu", but its layout is null because there is no object path to call. */
  GVariant* menu = g_variant_lookup_value(props, "Menu", G_VARIANT_TYPE_OBJECT_PATH);
  g_string_append(out, ",\"layout\":");
  if (menu) {
    /* Starts at entry 0, the root, with depth -1 for all levels and an empty name list for all
       properties. The reply is a revision number followed by the root node, hence child 1 below. */
    GVariant* layout = call(c, dest, g_variant_get_string(menu, NULL), kMenuInterface, "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(NULL, 0)), "(u(ia{sv}av))");
    GVariant* root = g_variant_get_child_value(layout, 1);
    json_layout(out, root);
    g_variant_unref(root);
    g_variant_unref(layout);
    g_variant_unref(menu);
  } else {
    g_string_append(out, "null");
  }
  g_string_append(out, "}\n");
  fputs(out->str, stdout);
  g_string_free(out, TRUE);
  g_variant_unref(props);
  g_variant_unref(all);
  g_object_unref(c);
  return 0;
}

/* Checks the id before touching the bus, so a malformed one gives 2 even where no bus runs, while
   a failed connection or call ends with 1. */
static int click(const char* dest, const char* menu_path, const char* id_text) {
  char* end = NULL;
  long id = strtol(id_text, &end, 10);
  /* strtol reads "12x" as 12 and leaves `end` on the x, which the second test catches. For an
     empty text `end` is already at the terminator, so that case needs the first test. */
  if (!*id_text || *end) {
    fprintf(stderr, "tolva-tray-host: bad menu entry id %s\n", id_text);
    return 2;
  }
  GDBusConnection* c = connect_bus();
  /* Waits for the menu's answer, so an error from it makes the program fail. The payload 0 and the
     timestamp 0 are fillers the signature demands. */
  GVariant* r = call(c, dest, menu_path, kMenuInterface, "Event",
                     g_variant_new("(isvu)", (gint32)id, "clicked", g_variant_new_int32(0), 0u), NULL);
  g_variant_unref(r);
  g_object_unref(c);
  return 0;
}

/* ---- watch ---- */

static GMainLoop* loop;
/* Exit code of `watch`: stays 0 when a signal ends the loop, and is set to 1 by the callbacks for
   a failed export or a lost name. */
static int watch_rc = 0;

/* Answers a registration after printing it. With sender ":1.7", the service "/a/b" gives dest
   ":1.7" and path "/a/b"; the service "org.x.Item" gives dest "org.x.Item" and path
   "/StatusNotifierItem". Each way out must answer `inv` exactly once, because the answer also
   releases it. */
static void on_watcher_call(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* iface,
                            const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
  (void)conn, (void)path, (void)iface, (void)data;
  if (strcmp(method, "RegisterStatusNotifierItem") != 0) {
    g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  /* GDBus has checked the arguments against the XML in `on_bus`, so one string is certain here; it
     is borrowed from `params`. */
  const gchar* service = NULL;
  g_variant_get(params, "(&s)", &service);
  /* An item names either its bus name (its object then lives at the usual path) or an
     object path on the sender's connection. */
  gboolean is_path = service[0] == '/';
  GString* out = g_string_new("{\"registered\":");
  json_string(out, service);
  g_string_append(out, ",\"sender\":");
  json_string(out, sender);
  g_string_append(out, ",\"dest\":");
  json_string(out, is_path ? sender : service);
  g_string_append(out, ",\"path\":");
  json_string(out, is_path ? service : "/StatusNotifierItem");
  g_string_append(out, "}\n");
  fputs(out->str, stdout);
  /* Standard output to a pipe is buffered in full, so without the flush a reading test would wait
     for a line that sits here. It also puts the line out before the item gets its answer. */
  fflush(stdout);
  g_string_free(out, TRUE);
  g_dbus_method_invocation_return_value(inv, NULL);
}

/* Tells items that a host is present, which some check before they show themselves. An unknown
   name must set `error` along with the null result. */
static GVariant* on_watcher_property(GDBusConnection* conn, const gchar* sender, const gchar* path, const gchar* iface,
                                     const gchar* name, GError** error, gpointer data) {
  (void)conn, (void)sender, (void)path, (void)iface, (void)data;
  if (strcmp(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (strcmp(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  /* Registrations are not kept; they are reported as output lines, and this list is always empty. */
  if (strcmp(name, "RegisteredStatusNotifierItems") == 0) return g_variant_new_strv(NULL, 0);
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  return NULL;
}

/* Runs once the bus is connected and before the name is requested, so the object is in place by
   the time an item can find the watcher by name. */
static void on_bus(GDBusConnection* conn, const gchar* name, gpointer data) {
  (void)name, (void)data;
  static const char* xml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg name='service' type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "</interface></node>";
  static const GDBusInterfaceVTable vtable = {on_watcher_call, on_watcher_property, NULL, {0}};
  GError* err = NULL;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, &err);
  /* Either step fills `err` when it fails, and the second is skipped without a node, so the
     message below always has an error to print. */
  if (!node || !g_dbus_connection_register_object(conn, kWatcherPath, node->interfaces[0], &vtable, NULL, NULL, &err)) {
    fprintf(stderr, "tolva-tray-host: cannot export the watcher: %s\n", err->message);
    watch_rc = 1;
    g_main_loop_quit(loop);
  }
  /* The registration holds its own reference to the interface description, so the parsed tree can
     be released. */
  if (node) g_dbus_node_info_unref(node);
}

/* The line a test waits for before it starts an item: from here on registrations are answered. */
static void on_name(GDBusConnection* conn, const gchar* name, gpointer data) {
  (void)conn, (void)name, (void)data;
  fputs("{\"watcher\":\"owned\"}\n", stdout);
  fflush(stdout);
}

/* Called both when the name was refused from the start and when it is lost later, also when no bus
   could be reached. */
static void on_name_lost(GDBusConnection* conn, const gchar* name, gpointer data) {
  (void)conn, (void)data;
  fprintf(stderr, "tolva-tray-host: lost or could not own %s\n", name);
  watch_rc = 1;
  g_main_loop_quit(loop);
}

/* Runs from the main loop, not inside the signal handler, so it may call GLib freely. */
static gboolean on_term(gpointer data) {
  (void)data;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

/* Sets `loop` before anything that can call back, since the callbacks quit it. They are dispatched
   once the loop runs, so a quit from them is not missed. */
static int watch(void) {
  loop = g_main_loop_new(NULL, FALSE);
  /* DO_NOT_QUEUE turns a name that is already owned into an immediate `on_name_lost` instead of a
     silent wait for its owner to leave. */
  guint own = g_bus_own_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus, on_name,
                             on_name_lost, NULL, NULL);
  g_unix_signal_add(SIGTERM, on_term, NULL);
  g_unix_signal_add(SIGINT, on_term, NULL);
  g_main_loop_run(loop);
  g_bus_unown_name(own);
  g_main_loop_unref(loop);
  return watch_rc;
}

/* The argument count is part of the match, so a known word with too few or too many arguments
   falls through to the usage text and 2. */
int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "watch") == 0) return watch();
  if (argc == 4 && strcmp(argv[1], "item") == 0) return item(argv[2], argv[3]);
  if (argc == 5 && strcmp(argv[1], "click") == 0) return click(argv[2], argv[3], argv[4]);
  fprintf(stderr, "usage: tolva-tray-host watch | item DEST PATH | click DEST MENU-PATH ID\n");
  return 2;
}
