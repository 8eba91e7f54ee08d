/*
 * Shows an item in the desktop's file manager, or opens its parent folder when that is not
 * possible. reveal_item first asks the session bus whether a file manager is running or can be
 * started, and sends it the item's URI. If the request cannot be sent, xdg-open gets the parent
 * folder instead. Once the request is sent, a failure inside the file manager goes unnoticed.
 */
#include <gio/gio.h>

#include "platform/desktop/reveal.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace tw::platform {

namespace {

constexpr const char* kFileManagerName = "org.freedesktop.FileManager1";
// Limits each question to the bus daemon; file_manager_available may ask two, so it can block for
// about twice this.
constexpr int kBusTimeoutMs = 2000;

// The bus daemon's answer to one boolean-or-list question; false when the bus does not answer.
bool bus_says(GDBusConnection* bus, const char* method, GVariant* args,
              bool (*check)(GVariant* reply)) {
  GError* error = nullptr;
  // The call takes over a floating args, so there is nothing to free here even on failure.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  const bool yes = check(reply);
  g_variant_unref(reply);
  return yes;
}

// A current owner means the file manager is running; an activatable name means the bus can start
// it when the message arrives.
bool file_manager_available(GDBusConnection* bus) {
  if (bus_says(bus, "NameHasOwner", g_variant_new("(s)", kFileManagerName), [](GVariant* r) {
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        return owned == TRUE;
      }))
    return true;
  return bus_says(bus, "ListActivatableNames", nullptr, [](GVariant* r) {
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    bool found = false;
    g_variant_get(r, "(as)", &iter);
    // "&s" borrows the string from the reply, so it is not freed.
    while (!found && g_variant_iter_next(iter, "&s", &name))
      found = g_strcmp0(name, kFileManagerName) == 0;
    g_variant_iter_free(iter);
    return found;
  });
}

// Sends ShowItems without waiting for the file manager's answer (it may first have to start).
bool ask_file_manager(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  bool sent = false;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (uri && file_manager_available(bus)) {
    const gchar* uris[] = {uri, nullptr};
    GDBusMessage* msg = g_dbus_message_new_method_call(
        kFileManagerName, "/org/freedesktop/FileManager1", kFileManagerName, "ShowItems");
    g_dbus_message_set_body(msg, g_variant_new("(^ass)", uris, ""));
    g_dbus_message_set_flags(msg, G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED);
    // Sending only queues the message; the flush waits until it is written out, so true means it
    // has left this process.
    sent =
        g_dbus_connection_send_message(bus, msg, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error) &&
        g_dbus_connection_flush_sync(bus, nullptr, &error);
    g_clear_error(&error);
    g_object_unref(msg);
  }
  g_free(uri);
  g_object_unref(bus);
  return sent;
}

// Trailing slashes go first, so "/a/b/" gives "/a". "/top.txt" gives "/", and so does a path
// without a slash.
std::string parent_folder(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const auto slash = p.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

// Starts xdg-open on the folder; the process-wide watcher reaps it so no zombie is left.
Result<void> open_folder(const std::string& folder) {
  StartOptions options;
  options.search_path = true;
  TW_TRY(start_program({"xdg-open", folder}, std::move(options)));
  return {};
}

}  // namespace

Result<RevealRoute> reveal_item(const std::string& path) {
  if (ask_file_manager(path)) return RevealRoute::FileManager;
  TW_TRY(open_folder(parent_folder(path)));
  return RevealRoute::FolderOpener;
}

}  // namespace tw::platform
