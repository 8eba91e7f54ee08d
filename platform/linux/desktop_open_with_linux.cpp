/*
 * Opens files, folders and URIs with the desktop's default handler through GIO. Paths are first
 * turned into file URIs, while open_uri passes its argument on as it is; a GIO failure comes back
 * as an Error with GIO's message.
 */
#include <gio/gio.h>
#include <unistd.h>

#include "platform/desktop/open_with.h"
#include "platform/fs.h"

namespace tw::platform {

namespace {

// The text of a GIO failure, consumed.
Error gio_error(GError*& error, std::string_view fallback) {
  // The message is copied before g_clear_error frees it and resets the caller's pointer.
  Error out(error && error->message ? std::string(error->message) : std::string(fallback));
  g_clear_error(&error);
  return out;
}

// Hands the local `path` to the desktop's default handler for its content type.
Result<void> launch_default_for_path(const std::string& path, std::string_view fallback) {
  GError* error = nullptr;
  // Fails for a relative path, and escapes characters such as '#' that would otherwise change the
  // URI's meaning.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(gio_error(error, "not an absolute path"));
  const gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!ok) return fail(gio_error(error, fallback));
  return {};
}

}  // namespace

Result<void> open_with_default(const std::string& path) {
  return launch_default_for_path(path, "no program is associated with this file");
}

Result<void> open_folder_with_default(const std::string& folder) {
  return launch_default_for_path(folder, "cannot open the folder");
}

Result<void> open_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return fail(gio_error(error, "no program handles this address"));
  return {};
}

}  // namespace tw::platform
