/*
 * Reads and patches local files for the hex editor, refusing server locations before any file
 * work. Each command turns its path into a normalised local one, hands it to the hexedit functions
 * and converts the result to the page's type. A write also passes a check against protected
 * folders, and then leaves an operation note and, if it can be undone, a journal record. The first
 * failing step ends the command with its error.
 */
#include "app/cmds/hex_commands.h"

#include <string>

#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_records.h"
#include "app/cmds/transfer_jobs.h"
#include "contract/hex_commands.h"
#include "core/hexedit/patch.h"
#include "core/hexedit/patch_args.h"
#include "core/journal/record.h"
#include "core/output/placement.h"
#include "core/settings/admin_file.h"
#include "core/settings/data_dir.h"

namespace tw::app {

namespace {

// The normalised local path of the `path` argument, or the remote-location refusal.
Result<std::string> local_path(const fs::Place& place) {
  if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  return place.normal;
}

Result<HexFileState> bin_info(Call&, const cmd::BinInfo::Args& args) {
  const auto path = TW_TRY(local_path(args.path));
  const auto state = TW_TRY(hexedit::file_state_of(path));
  return HexFileState{state.size, state.mtime, state.version};
}

Result<std::vector<std::uint8_t>> bin_read(Call&, const cmd::BinRead::Args& args) {
  const auto path = TW_TRY(local_path(args.path));
  const auto bytes = TW_TRY(hexedit::read_file_range(path, args.offset, args.len));
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  // Going through unsigned char keeps bytes from 0x80 up in the range 128 to 255 where char is
  // signed.
  for (char b : bytes) out.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(b)));
  return out;
}

// The data folder and the administrator's folder: never written by a hex save.
std::vector<std::string> protected_folders() {
  std::vector<std::string> out{settings::app_data_dir()};
  if (auto admin = settings::admin_data_dir()) out.push_back(std::move(*admin));
  return out;
}

Result<HexSaved> bin_write(Call& call, const cmd::BinWrite::Args& args) {
  const auto path = TW_TRY(local_path(args.path));
  hexedit::PatchRequest request;
  request.patches = args.patches;
  request.truncate_to = args.truncate_to;
  request.expect_mtime = args.expect_mtime;
  request.expect_version = args.expect_version;
  const auto env = TW_TRY(job_env(call));
  // The running program's data folder may differ from the one the settings module reports, so it
  // joins the list. An empty value is left out because it names no folder.
  auto folders = protected_folders();
  if (!env.data_dir.empty()) folders.push_back(env.data_dir);
  if (output::inside_protected_folder(path, folders)) return fail(std::string(kSettingsFolderText));
  if (!env.data_dir.empty())
    request.backup_folder = env.data_dir + "/" + std::string(kSaveBackupsFolder);

  auto outcome = hexedit::patch_file(path, std::move(request));
  auto* records = item_records(call);
  // A failed patch is noted as well as a successful one, which is why this comes before the error
  // return. Refusals further up return earlier and leave no note. The recorder can be null, and
  // the save then goes ahead unrecorded.
  if (records)
    records->note_operation({std::string(kHexSaveOperation),
                             outcome ? OperationOutcome::Ok : OperationOutcome::Failed,
                             true,
                             {}});
  if (!outcome) return fail(std::move(outcome.error()));
  // A record needs both undo data from the patch and a recorder. The append result is dropped
  // because the bytes are already on disk and the save has succeeded whatever the journal says.
  if (outcome->undo && records) {
    const journal::Action action{journal::act::FileRewrite{std::move(*outcome->undo)}};
    if (auto form = journal::action_to_json(action))
      (void)records->journal_append(kHexSaveLabel, ojson::parse(form->dump()));
  }
  // A hex save answers the text save's shape; it makes no ZIP backup.
  const auto& state = outcome->state;
  return HexSaved{state.size, state.mtime, state.version, nullptr};
}

}  // namespace

std::vector<CommandRow> hex_command_rows() {
  return {typed_row<cmd::BinInfo>(bin_info), typed_row<cmd::BinRead>(bin_read),
          typed_row<cmd::BinWrite>(bin_write)};
}

}  // namespace tw::app
