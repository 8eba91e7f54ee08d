#pragma once
// The terminal launcher's commands: term_list, term_open, open_terminal, local_shell_launch; the
// outside tools' command sys_open_tool and the choice of the editor program; and who_locks.

#include <string>
#include <string_view>
#include <vector>

#include "app/cmds/open_edit.h"
#include "app/dispatch/call.h"
#include "base/error.h"

namespace tw::app {

std::vector<CommandRow> terminal_command_rows();

inline constexpr std::string_view kElevatedLocalShellText = "請使用一般權限啟動本機 AI 終端機";
inline constexpr std::string_view kNoSuchFolderText = "找不到指定的資料夾";
inline constexpr std::string_view kTerminalProgramMissingText =
    "找不到 twssh(SSH 終端機要用它,應該和主程式放在同一個資料夾)";
inline constexpr std::string_view kUnknownToolText = "不認得的工具";
inline constexpr std::string_view kEditorMissingText = kEditorNotFoundText;
inline constexpr std::string_view kBuiltInEditorMissingText = kBuiltinEditorMissingText;

// The editor program F4 starts: the program the settings key `editor` names (found as
// find_program finds it, on PATH when it is a bare name), else the built-in editor beside this
// program. `builtin` tells which.
struct EditorChoice {
  std::string program;
  bool builtin = false;
};
Result<EditorChoice> resolve_editor(const std::string& data_dir);

}  // namespace tw::app
