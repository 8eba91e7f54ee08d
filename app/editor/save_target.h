#pragma once
// The steps the editor's writing commands share around their output: the destination check
// with its confirmation token ("EXISTS:", "CHANGED:"), the backup of an output about to be
// replaced, the operation-log line of a finished command and the removal of a backup that a
// failed command made for nothing.

#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/call.h"
#include "base/error.h"
#include "base/json.h"
#include "core/journal/record.h"

namespace tw::app::editor {

inline constexpr std::string_view kDestinationIsFolderText = "目的地是資料夾";
inline constexpr std::string_view kDestinationGoneText =
    "目的地自確認後已變更，請重新核對後再儲存。";
// The automatic backup limit of document outputs.
inline constexpr std::uint64_t kAutoBackupLimit = 33'554'432;

// The 64 lower-case hex digits that name one version of one destination text: BLAKE3 of the
// path text as the command got it, ":" and the version's token.
std::string destination_digest(std::string_view path, const journal::Version& version);

// "EXISTS" alone without the digest, else "EXISTS:" and the destination digest.
std::string file_exists_marker(std::string_view path, const journal::Version& version,
                               bool with_digest);

struct SaveTargetState {
  // The destination's version when it exists.
  std::optional<journal::Version> version;
  // False only when `replace` was a boolean.
  bool with_digest = true;
};

// Whether the command may write to `path` given its `replace` argument (absent or null, a
// boolean, or the token of an earlier refusal). Refuses a folder, an existing destination not
// confirmed ("EXISTS" or "EXISTS:" + digest), one that changed since its token was given
// ("CHANGED:" + digest) and one that is gone since ("目的地自確認後已變更…"). Writes nothing.
Result<SaveTargetState> check_save_target(std::string_view path, const json& replace);

// The backup rule of an output-writing command: documents are backed up automatically up to
// 32 MiB, media only when the user asked.
enum class BackupRule { Document, Media };

// The backup of an output about to be replaced, run on the blocking pool before the command's
// own work: nothing when the call is not a confirmed replacement (`replacing` false), when the
// output cannot be examined (gone meanwhile) or when no backup is due; the archive's path when
// one was made; "ASK_BACKUP:<size>" for a large document without a choice, or the archive's
// failure text.
Result<std::optional<std::string>> backup_before_replace(std::string_view out,
                                                         std::optional<bool> choice, bool replacing,
                                                         BackupRule rule);

// Removes the backup a failed command made before it gave up (the destination was not
// replaced); the command's result is handed back unchanged.
template <class T>
Result<T> remove_output_on_error(const std::optional<std::string>& backup, Result<T> result);
void remove_backup_file(const std::string& path);

template <class T>
Result<T> remove_output_on_error(const std::optional<std::string>& backup, Result<T> result) {
  if (!result && backup) remove_backup_file(*backup);
  return result;
}

// One operation-log line for a finished command: `tag`, ok or failed, whether it replaced a
// file. Never fails and never waits; without a running log nothing is sent.
void note_operation(const Call& call, std::string_view tag, bool destructive, bool ok);

}  // namespace tw::app::editor
