// A notification server for the shell's end-to-end test: it owns
// org.freedesktop.Notifications on the session bus, prints each Notify call
// as one JSON line, and answers a toast that offers the "default" action by
// invoking it and then closing the toast, as a click would.
#include <gio/gio.h>

#include <cstdio>
#include <string>

#include "app/json.h"

namespace {

// GDBus rejects calls that do not fit these signatures before on_call sees them, so the format
// strings in on_call must be kept in step with this text.
const char* kXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

// Starts at 1 because a replaces value of 0 means that no toast is being replaced, so 0 cannot
// serve as an id.
guint32 next_id = 1;


// Broadcasts a signal, as the destination is null. The floating args tuple is consumed by the emit
// call, so callers do not free it.
void signal(GDBusConnection* c, const char* name, GVariant* args) {
  g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", name,
                                args, nullptr);
}

void on_call(GDBusConnection* c, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* inv, gpointer) {
  std::string m = method;
  if (m == "Notify") {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    GVariantIter* actions;
    GVariant* hints;
    gint32 timeout;
    // The &s strings point into params and are not freed. The actions iterator and the hints value
    // are owned here and released below.
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
    tarn::Json line = tarn::Json::object();
    line["app"] = app;
    line["summary"] = summary;
    line["body"] = body;
    line["actions"] = tarn::Json::array();
    const gchar* a;
    bool clickable = false;
    int i = 0;
    while (g_variant_iter_next(actions, "&s", &a)) {
      // The list alternates key and label, so even positions are keys: "default", "Open", "later",
      // "Later" gives the actions "default" and "later".
      if (i++ % 2 == 0) {
        line["actions"].push_back(a);
        if (std::string(a) == "default") clickable = true;
      }
    }
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    // A replacement keeps its id and uses up no new one: calls with replaces 0, 0 and 1 get the
    // ids 1, 2 and 1, and next_id stays at 3.
    guint32 id = replaces ? replaces : next_id++;
    std::printf("%s\n", tarn::json::compact(line).c_str());
    std::fflush(stdout);
    // The reply goes out before the signals, so the caller can learn the id before a signal refers
    // to it.
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
    if (clickable) {
      signal(c, "ActionInvoked", g_variant_new("(us)", id, "default"));
      // Reason 2 is a dismissal by the user; the CloseNotification branch sends 3, a close by
      // request.
      signal(c, "NotificationClosed", g_variant_new("(uu)", id, 2u));
    }
  } else if (m == "CloseNotification") {
    guint32 id;
    g_variant_get(params, "(u)", &id);
    g_dbus_method_invocation_return_value(inv, nullptr);
    signal(c, "NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else if (m == "GetCapabilities") {
    // The ^as format reads a null-terminated array, so the last entry must stay nullptr.
    const gchar* caps[] = {"body", "actions", nullptr};
    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "tarn", "1", "1.2"));
  }
}

}  // namespace

// User data for the bus callbacks. It lives on main's stack, which is enough because they run
// inside the main loop.
struct Server {
  GDBusNodeInfo* node;
  GMainLoop* loop;
};

const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};

int main() {
  Server server{g_dbus_node_info_new_for_xml(kXml, nullptr), g_main_loop_new(nullptr, FALSE)};
  g_bus_own_name(
      G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection* c, const gchar*, gpointer d) {
        g_dbus_connection_register_object(c, "/org/freedesktop/Notifications",
                                          static_cast<Server*>(d)->node->interfaces[0], &vtable, nullptr, nullptr,
                                          nullptr);
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        // Printed once the name is owned, as a JSON line like the rest of the output, so a reader
        // can parse every line alike.
        std::printf("{\"ready\":true}\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer d) {
        // The connection may be null here, when no bus could be reached, so it is left unused.
        std::fprintf(stderr, "fake notifyd: the name is taken or the bus is gone\n");
        g_main_loop_quit(static_cast<Server*>(d)->loop);
      },
      &server, nullptr);
  g_main_loop_run(server.loop);
  return 1;
}
