/*
 * Wraps blocking GIO calls and turns their errors into plain values, releasing what GLib allocated
 * before returning. The empty string has opposite meanings here: failure from file_uri, success
 * from show_item.
 */
#include "platform/desktop.h"

#include <gio/gio.h>

namespace tarn::desktop {

Refusal open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  Refusal r;
  // Set first, so a failure that brings no GError is still not reported as none.
  r.kind = Refusal::other;
  if (error) {
    r.code = error->code;
    r.message = error->message ? error->message : "";
    // Error codes are unique only within their domain, so both are compared.
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_PERMISSION_DENIED) r.kind = Refusal::denied;
    else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_SUPPORTED) r.kind = Refusal::no_handler;
    g_error_free(error);
  }
  return r;
}

std::string file_uri(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (error) g_error_free(error);
  if (!uri) return "";
  std::string out = uri;
  g_free(uri);
  return out;
}

std::string show_item(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::string why = error && error->message ? error->message : "no session bus";
    if (error) g_error_free(error);
    return why;
  }
  // The "^as" format reads up to the null terminator. The "s" after it takes the empty startup id,
  // and the call waits at most 5000 ms.
  const gchar* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (reply) {
    g_variant_unref(reply);
    return "";
  }
  std::string why = error && error->message ? error->message : "no answer";
  if (error) g_error_free(error);
  return why;
}

}  // namespace tarn::desktop
