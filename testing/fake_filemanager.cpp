// A stand-in file manager on the session bus: owns
// org.freedesktop.FileManager1 and appends every ShowItems URI to the file
// named by its one argument, one per line. Prints "ready" once it owns the name.
#include <gio/gio.h>

#include <cstdio>

namespace {
const char* out_path = nullptr;

const char* xml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup' direction='in'/></method>"
    "</interface></node>";

// GDBus checks each call against the XML first, so params already has the type (ass) here.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* call, gpointer) {
  if (g_strcmp0(method, "ShowItems") == 0) {
    GVariantIter* it = nullptr;
    const gchar* startup = nullptr;
    // The iterator is allocated and freed below, while &s only borrows the string from params.
    g_variant_get(params, "(as&s)", &it, &startup);
    const gchar* uri = nullptr;
    if (FILE* f = std::fopen(out_path, "a")) {
      while (g_variant_iter_next(it, "&s", &uri)) std::fprintf(f, "%s\n", uri);
      std::fclose(f);
    }
    g_variant_iter_free(it);
  }
  // Answered after fclose, so a caller that waits for the reply can then read its URIs from the
  // file. A null value is the empty tuple.
  g_dbus_method_invocation_return_value(call, nullptr);
}

const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};
GDBusNodeInfo* info = nullptr;

// Runs before the name is requested, so the object exists by the time "ready" is printed.
void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
}
void on_name(GDBusConnection*, const gchar*, gpointer) {
  std::printf("ready\n");
  // Stdout is block-buffered on a pipe, so without the flush a waiting parent would not see the
  // line.
  std::fflush(stdout);
}
void on_lost(GDBusConnection*, const gchar*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  out_path = argv[1];
  info = g_dbus_node_info_new_for_xml(xml, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // With DO_NOT_QUEUE, a name that is already held leads straight to on_lost instead of a wait in
  // the queue.
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_bus,
                 on_name, on_lost, loop, nullptr);
  g_main_loop_run(loop);
  // Only on_lost quits the loop, so getting here counts as a failure.
  return 1;
}
