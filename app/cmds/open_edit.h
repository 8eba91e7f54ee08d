#pragma once
// Handing a local file to another program: `open_path` (the desktop's associated program) and
// `edit_path` (the editor named in the settings, or the suite's own editor, whose close is
// waited for so the page learns whether the file or its folder changed).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "core/fs/backend.h"

namespace tw::app {

std::vector<CommandRow> open_edit_command_rows();

inline constexpr std::string_view kEditorNotFoundText = "無法啟動編輯器:找不到 ";
inline constexpr std::string_view kBuiltinEditorMissingText = "找不到內建的 twedit";
inline constexpr std::string_view kOpenFailedText = "IO error";
// The suite's own editor program, looked for beside the running program.
inline constexpr std::string_view kBuiltinEditorName = "twedit";
// A server file is edited in the suite's own editor only.
inline constexpr std::string_view kRemoteEditorMissingText =
    "找不到 twedit(它應該和 tarnwright 在同一個資料夾),無法編輯遠端檔案";
inline constexpr std::string_view kEditorStartFailedText = "無法啟動編輯器:";
// An edit of a server file that could not be written back: why, and where the edited copy stays.
inline constexpr std::string_view kEditKeptText = "{}你的修改保留在 {}";

// Where the built-in editor is looked for instead of the running program's folder (a test build
// of a program registers it as a managed state).
struct EditorFolder {
  std::string folder;
};

// The editor named by the settings text (`editor` of settings.json): the trimmed, non-blank
// text; none (the built-in editor) for a file that cannot be read or parsed, a value that is no
// object, an `editor` that is missing, no text, or blank.
std::optional<std::string> editor_setting(std::string_view settings_text);

// The program the editor setting names: surrounding double quotes dropped; a text with '/' must
// be an absolute path of an existing executable regular file; a bare name is looked up in the
// absolute folders of `path_variable` in order. None when nothing fits.
std::optional<std::string> find_editor_program(std::string_view setting,
                                               std::string_view path_variable);

// What `edit_path` does after the remote check, on the calling thread: `settings_file` is the
// data folder's settings.json, `program_folder` the folder that holds the built-in editor.
// With the built-in editor it returns only when the editor has ended: true when the file or its
// parent folder changed meanwhile.
// The check made before a local file goes to another program (a regular file, readable, whose
// bytes are of the kind its extension claims): "OPEN_FORMAT_REFUSED" or the reason otherwise.
Result<void> check_openable_file(const std::string& path);

Result<bool> edit_local_file(const fs::Place& path, const std::string& settings_file,
                             const std::string& program_folder);

// `edit_path` of a server file (`path`, a remote text): a private local copy (core/local_copy)
// opened in the built-in editor of `program_folder`; once the editor has ended, an edited copy
// is committed back over the server file while that is unchanged. Answers whether the server
// file was written. A conflict (the server file changed or went away meanwhile) or a failed
// write answers an error whose text says where the edited copy was kept; nothing is sent then.
Result<bool> edit_remote_file(const fs::Place& path, fs::OpContext& ctx,
                              const std::string& program_folder);

// What `open_path` does after the remote check.
Result<void> open_local_file(const fs::Place& path);

}  // namespace tw::app
