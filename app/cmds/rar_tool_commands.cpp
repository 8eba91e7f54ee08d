#include "app/cmds/rar_tool_commands.h"

#include "base/utf8.h"
#include "contract/rar_tool_commands.h"
#include "core/archive/rar_tool.h"
#include "core/settings/data_dir.h"
#include "core/settings/files.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

// What a folder holds none of; on this system WinRAR's own window does not exist, so asking for
// it lands here too.
constexpr std::string_view kNoToolInFolderText = "這個資料夾裡找不到 UnRAR.exe、Rar.exe 或 WinRAR.exe";

bool regular_file(const std::string& path) {
  auto st = platform::stat_path(path, true);
  return st && st->is_regular();
}

// The tool in use: the one the user chose while it is still there, else the one found.
RarToolStatus status() {
  RarToolStatus out;
  if (auto stored = archive::stored_rar_tool(); stored && regular_file(*stored))
    out = {utf8_lossy(*stored), true};
  else if (auto found = archive::find_rar_tool())
    out = {utf8_lossy(*found), false};
  return out;
}

Result<RarToolStatus> rar_tool_status(Call&, const cmd::RarToolStatus::Args&) { return status(); }

Result<RarToolStatus> rar_tool_set(Call&, const cmd::RarToolSet::Args& args) {
  const std::string& typed = args.path;
  const auto interactive = args.interactive;
  // A path pasted with quotes around it works; inner spaces stay.
  std::string_view cleaned = trim_white_space(typed);
  while (cleaned.starts_with('"')) cleaned.remove_prefix(1);
  while (cleaned.ends_with('"')) cleaned.remove_suffix(1);
  const std::string path(cleaned);
  if (interactive.value_or(false)) return fail(std::string(kNoToolInFolderText));
  if (!path.starts_with('/')) return fail(std::string(archive::kNotRarToolText));
  std::string chosen = path;
  if (auto st = platform::stat_path(path, true); st && st->is_dir()) {
    // A folder stands for its unrar, else its rar.
    const std::string folder = path.ends_with('/') ? path : path + "/";
    if (regular_file(folder + "unrar"))
      chosen = folder + "unrar";
    else if (regular_file(folder + "rar"))
      chosen = folder + "rar";
    else
      return fail(std::string(kNoToolInFolderText));
  }
  const std::string tool = TW_TRY(archive::check_rar_tool(chosen));
  TW_TRY(settings::write_file_atomic(settings::join_path(settings::app_data_dir(), "rar_tool.txt"),
                                     tool));
  archive::set_rar_tool_path(tool);
  return status();
}

}  // namespace

std::vector<CommandRow> rar_tool_command_rows() {
  return {
      typed_row<cmd::RarToolStatus>(rar_tool_status),
      typed_row<cmd::RarToolSet>(rar_tool_set),
  };
}

}  // namespace tw::app
