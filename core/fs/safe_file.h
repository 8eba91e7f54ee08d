#pragma once
// Small local file primitives, each chosen so that a failure never destroys data: a move that
// refuses to replace anything, a whole-file write that swaps a complete new file in, a delete
// of exactly the file held open, and the texts for a failed in-place write and for recycle-bin
// failures.

#include <chrono>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::fs {

// Renames or moves a file or folder within one file system. Fails, changing nothing, when the
// target exists (also when it appears meanwhile) or lies on another file system (the
// crosses-devices kind, os error 17, which callers handle by copying).
Result<void> move_file_no_replace(std::string_view from, std::string_view to);

// The no-replace rename the archive writers and the extraction commit with (the same move as
// move_file_no_replace: an existing target is the already-exists error).
inline Result<void> rename_no_replace(std::string_view from, std::string_view to) {
  return move_file_no_replace(from, to);
}

// Creates a new file for reading and writing, only when nothing (not even a link) has the name;
// an existing name fails with kNameTakenText and the path, any other failure with the system's
// text. New archives are opened this way, so that making one never replaces a file.
inline constexpr std::string_view kNameTakenText = "已有同名檔案，沒有覆蓋:{}";
Result<platform::File> create_file_exclusive(std::string_view path);

// Writes `bytes` as the whole new content of `target`: a new temporary file in the same folder
// is written, flushed to the disk and given the target's permission bits, then renamed over the
// target. A reader sees the whole old file or the whole new one; a failure leaves the target as
// it was and removes the temporary file. A read-only target is refused (access denied), as the
// swap is refused on Windows.
//
// With FileAccess::Private the new file is the user's alone (mode 0600, made by the platform's
// private-file call) whatever the old file's permission bits were.
enum class FileAccess { LikeTarget, Private };
Result<void> replace_file_atomic(std::string_view target, std::string_view bytes,
                                 FileAccess access = FileAccess::LikeTarget);

// True for a name replace_file_atomic gives its temporary files (".tmp" and six random letters
// or digits).
bool is_replace_temp_name(std::string_view name);
// Removes from `folder` (not from folders below it) the temporary files of replace_file_atomic
// that a writer killed mid-write left behind: regular files of this user with such a name, last
// written more than `min_age` ago, so that a write going on now keeps its file. Answers how many
// were removed.
std::size_t sweep_stale_replace_temps(std::string_view folder, std::chrono::seconds min_age);

// Deletes the file held open by `file`, and nothing else, even when its name was taken by
// another file meanwhile.
Result<void> delete_open_file(const platform::File& file);

// The error of an in-place write that failed, after the caller tried to write the earlier
// content back: `rollback_error` is none when that worked.
Error write_failure_error(const Error& write_error, const std::optional<Error>& rollback_error);

// After the recycle bin reported success: nothing when the item is really gone.
Result<void> recycle_check_gone(std::string_view path);

// The error for a recycle-bin failure description: the sharing-violation error (os error 32)
// when the item is in use by another process, else the description as a general error.
Error recycle_error_text(std::string_view description);

}  // namespace tw::fs
