#include "app/cmds/hex_commands.h"

#include <string>

#include "app/cmds/panel_guard.h"
#include "app/cmds/panel_records.h"
#include "app/cmds/transfer_jobs.h"
#include "core/hexedit/patch.h"
#include "core/hexedit/patch_args.h"
#include "core/journal/record.h"
#include "core/output/placement.h"
#include "core/settings/admin_file.h"
#include "core/settings/data_dir.h"

namespace tw::app {

template <>
struct ArgValue<hexedit::Patch> {
  static Result<hexedit::Patch> read(const json& v) { return hexedit::patch_from_json(v); }
};

namespace {

// The normalised local path of the `path` argument, or the remote-location refusal.
Result<std::string> local_path(ArgReader& args) {
  const auto place = TW_TRY(args.get<fs::Place>("path"));
  if (place.on_server()) return fail(std::string(kRemoteRefusalText));
  return place.normal;
}

ojson state_json(const hexedit::FileState& s) {
  ojson out = ojson::object();
  out["size"] = s.size;
  out["mtime"] = s.mtime;
  out["version"] = s.version ? ojson(*s.version) : ojson(nullptr);
  return out;
}

Result<shell::Reply> bin_info(Call& call) {
  auto args = call.args();
  const auto path = TW_TRY(local_path(args));
  return shell::JsonText{to_json_text(state_json(TW_TRY(hexedit::file_state_of(path))))};
}

Result<shell::Reply> bin_read(Call& call) {
  auto args = call.args();
  const auto path = TW_TRY(local_path(args));
  const auto offset = TW_TRY(args.get<std::uint64_t>("offset"));
  const auto len = TW_TRY(args.get<std::uint64_t>("len"));
  const auto bytes = TW_TRY(hexedit::read_file_range(path, offset, len));
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(',');
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out.push_back(']');
  return shell::JsonText{std::move(out)};
}

// The data folder and the administrator's folder: never written by a hex save.
std::vector<std::string> protected_folders() {
  std::vector<std::string> out{settings::app_data_dir()};
  if (auto admin = settings::admin_data_dir()) out.push_back(std::move(*admin));
  return out;
}

Result<shell::Reply> bin_write(Call& call) {
  auto args = call.args();
  const auto path = TW_TRY(local_path(args));
  hexedit::PatchRequest request;
  request.patches = TW_TRY(args.get<std::vector<hexedit::Patch>>("patches"));
  request.truncate_to = TW_TRY(args.get_optional<std::uint64_t>("truncateTo"));
  request.expect_mtime = TW_TRY(args.get<std::int64_t>("expectMtime"));
  request.expect_version = TW_TRY(args.get_optional<std::string>("expectVersion"));
  const auto env = TW_TRY(job_env(call));
  auto folders = protected_folders();
  if (!env.data_dir.empty()) folders.push_back(env.data_dir);
  if (output::inside_protected_folder(path, folders)) return fail(std::string(kSettingsFolderText));
  if (!env.data_dir.empty())
    request.backup_folder = env.data_dir + "/" + std::string(kSaveBackupsFolder);

  auto outcome = hexedit::patch_file(path, std::move(request));
  auto* records = item_records(call);
  if (records)
    records->note_operation({std::string(kHexSaveOperation),
                             outcome ? OperationOutcome::Ok : OperationOutcome::Failed,
                             true,
                             {}});
  if (!outcome) return fail(std::move(outcome.error()));
  if (outcome->undo && records) {
    const journal::Action action{journal::act::FileRewrite{std::move(*outcome->undo)}};
    if (auto form = journal::action_to_json(action))
      (void)records->journal_append(kHexSaveLabel, ojson::parse(form->dump()));
  }
  // A hex save answers the text save's shape; it makes no ZIP backup.
  ojson out = state_json(outcome->state);
  out["backup"] = nullptr;
  return shell::JsonText{to_json_text(out)};
}

}  // namespace

std::vector<CommandRow> hex_command_rows() {
  return {{"bin_info", HandlerKind::Task, bin_info},
          {"bin_read", HandlerKind::Blocking, bin_read},
          {"bin_write", HandlerKind::Blocking, bin_write}};
}

}  // namespace tw::app
