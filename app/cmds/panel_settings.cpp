#include "app/cmds/panel_settings.h"

#include "app/state/managed.h"
#include "contract/panel_settings.h"
#include "core/oplog/oplog.h"
#include "core/settings/data_dir.h"
#include "core/settings/settings.h"
#include "platform/desktop/open_with.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

Result<std::nullptr_t> save_settings(Call& call, const cmd::SaveSettings::Args& args) {
  auto store = TW_TRY(call.context->states.get<settings::SettingsStore>());
  TW_TRY(store->update(args.value));
  return nullptr;
}

// The folder of the operation log ("logs" in the data folder), shown in the file manager when
// it is a real folder; a link in its place is refused rather than followed.
Result<std::nullptr_t> operation_log_open(Call&, const cmd::OperationLogOpen::Args&) {
  const std::string folder = oplog::log_dir(settings::app_data_dir());
  const auto st = TW_TRY(platform::stat_path(folder, false));
  if (!st.is_dir()) return fail(std::string(kLogFolderUnusableText));
  TW_TRY(platform::open_folder_with_default(folder));
  return nullptr;
}

}  // namespace

std::vector<CommandRow> panel_settings_command_rows() {
  return {
      typed_row<cmd::SaveSettings>(save_settings),
      typed_row<cmd::OperationLogOpen>(operation_log_open),
  };
}

}  // namespace tw::app
