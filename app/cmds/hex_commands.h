#pragma once
// The hex editor's commands: `bin_info` (size, last-write time and version of a file), `bin_read`
// (a window of at most 1 MiB) and `bin_write` (the user's byte changes written in place, with
// the conflict check against what the page last saw, an operation-log entry "binary-save" and an
// undo record "十六進位存檔"). The search (`bin_find`) is the viewers' command. Remote locations
// are refused; `bin_write` also refuses the program's settings folders, after resolving links.

#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "core/hexedit/patch_args.h"

namespace tw::app {

inline constexpr std::string_view kHexSaveLabel = "十六進位存檔";
inline constexpr std::string_view kHexSaveOperation = "binary-save";
inline constexpr std::string_view kSaveBackupsFolder = "save-backups";

// A patch argument: {"offset": n, "bytes": [...]} or [n, [...]], read by the patch reader.
template <>
struct ArgValue<hexedit::Patch> {
  static Result<hexedit::Patch> read(const json& v) { return hexedit::patch_from_json(v); }
};

std::vector<CommandRow> hex_command_rows();

}  // namespace tw::app
