#include "app/cmds/panel_settings.h"

#include <gio/gio.h>

#include "app/state/managed.h"
#include "core/oplog/oplog.h"
#include "core/settings/data_dir.h"
#include "core/settings/settings.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

// Opens a folder with the desktop's default handler for folders (the file manager). The handler
// is started and left running; only a failure to start it is reported.
Result<void> open_folder_in_file_manager(const std::string& folder) {
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GError* error = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (ok) return {};
  std::string text = error ? error->message : "cannot open the folder";
  if (error) g_error_free(error);
  return fail(std::move(text));
}

Result<shell::Reply> save_settings(Call& call) {
  const auto value = TW_TRY(call.args().get<json>("value"));
  auto store = TW_TRY(call.context->states.get<settings::SettingsStore>());
  TW_TRY(store->update(value));
  return json(nullptr);
}

// The folder of the operation log ("logs" in the data folder), shown in the file manager when
// it is a real folder; a link in its place is refused rather than followed.
Result<shell::Reply> operation_log_open(Call&) {
  const std::string folder = oplog::log_dir(settings::app_data_dir());
  const auto st = TW_TRY(platform::stat_path(folder, false));
  if (!st.is_dir()) return fail(std::string(kLogFolderUnusableText));
  TW_TRY(open_folder_in_file_manager(folder));
  return json(nullptr);
}

}  // namespace

std::vector<CommandRow> panel_settings_command_rows() {
  return {
      {"save_settings", HandlerKind::Blocking, save_settings},
      {"operation_log_open", HandlerKind::Blocking, operation_log_open},
  };
}

}  // namespace tw::app
