#pragma once
// The checks every document command of the editor makes before it works: its inputs are local
// files, its output is local and outside the program's own settings folders. The editor's
// command table runs them on every path and output argument before a row's handler.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "base/json.h"
#include "core/output/placement.h"

namespace tw::app::editor {

inline constexpr std::string_view kRemoteLocationText =
    "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)";

// True when the text, trimmed, begins with a server's scheme (sftp, dav, davs, ftp, ftps in
// any case) and "://". Local paths and paths inside archives are not remote.
bool is_remote_path_text(std::string_view text);

// The normalised text of a local input path, or the remote-location refusal.
Result<std::string> require_local_path_text(std::string_view text);
// The same for each text in order; the first remote one refuses the whole list.
Result<std::vector<std::string>> require_local_path_texts(std::span<const std::string> texts);

// Where a write to the local file `path` lands, as an absolute path without links: a final link
// is followed, also one that leads to a file not made yet (the write makes it there). None when
// the path cannot be resolved.
std::optional<std::string> written_place(const std::string& path);

// How an output is written: a file replaces what is there; a folder receives new files.
enum class OutputKind { File, Folder };

// The normalised text of an output path, or the remote-location refusal, or the settings-folder
// refusal: a file output inside a settings folder (or naming one, or a folder holding one); a
// folder output only inside a settings folder or being one.
Result<std::string> check_output_path(std::string_view text, OutputKind kind = OutputKind::File);

// Which arguments of a command name files: each selector is a key path as the panel gate reads
// it ("path", "source.path", "sources.*.path", "images.*").
struct PathArgs {
  std::string_view command;
  std::vector<std::string_view> inputs;
  std::vector<std::string_view> file_outputs;
  std::vector<std::string_view> folder_outputs;
};

// The path arguments of the editor's commands; none for a command that names no file.
const PathArgs* editor_path_args(std::string_view command);

// Checks the arguments `args` of `command` by its PathArgs: every input must be a local path
// (absolute, no server), every output in addition outside the settings folders. A command
// with no path arguments passes. Absent optional arguments pass; a value of the wrong shape is
// refused with the gate's refusal.
Result<void> guard_path_args(std::string_view command, const json& args);

// `row` with the path guard run before its own first step.
CommandRow guarded_row(CommandRow row);

// One operation-log line for a finished command: `tag`, ok or failed, whether it replaced a
// file. Never fails and never waits; without a running log nothing is sent.
void note_operation(const Call& call, std::string_view tag, bool destructive, bool ok);

// The data folder of the program the call reached; none without one.
std::optional<std::string> data_dir_of(const Call& call);

// Records `created`, files that were not there before, as one "匯出檔案" undo record; nothing
// without a data folder.
void journal_exported_files(const Call& call, std::span<const std::string> created);

// The frame of a command that writes one output file `out` by `body()`: the backup of a file it
// replaces (by `rule`, as `backup` chose), the operation-log line `tag`, the undo record of a new
// file, and the backup taken away again when the body failed. The body's result names the
// written file as `path`.
template <class Body>
auto write_one_output(const Call& call, std::string_view tag, std::string_view out,
                      const output::ReplaceArg& consent, std::optional<bool> backup,
                      output::BackupRule rule, Body&& body) -> decltype(body()) {
  const bool replacing = consent.kind != output::ReplaceArg::Kind::Absent;
  const auto backup_file = TW_TRY(output::backup_before_replace(out, backup, replacing, rule));
  auto done = body();
  note_operation(call, tag, replacing, done.has_value());
  if (done && !replacing) {
    const std::string created[] = {done->path};
    journal_exported_files(call, created);
  }
  return output::remove_output_on_error(backup_file, std::move(done));
}

}  // namespace tw::app::editor
