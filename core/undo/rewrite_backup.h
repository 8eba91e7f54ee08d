#pragma once
// Backups of files rewritten in place and their restore. A file patched byte by byte keeps the
// bytes it is about to lose in a byte-range backup:
//
//   u64 length of the file before the patch
//   then per saved range: u64 offset, u64 length n, n bytes as they were
//
// (all integers little-endian; ranges ascending, neither overlapping nor touching; a backup may
// hold the length alone). A whole-file backup is a plain copy of the old file. The undo of a
// `fileRewrite` step puts either kind back, checks the result against the digest recorded before
// the rewrite, and keeps a safety copy of what it replaced while it works.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/journal/record.h"
#include "platform/fs.h"

namespace tw::undo {

// "T-TAG-NAME" inside `folder`: T the current time in nanoseconds since 1970 (0 before it), TAG
// the kind of backup, NAME the last name of `file_path` ("file" when it has none). Creates
// nothing.
std::string backup_name_in(std::string_view folder, std::string_view file_path,
                           std::string_view tag);

// The tags of the backups named above.
inline constexpr std::string_view kBytesTag = "bytes";
inline constexpr std::string_view kUndoneTag = "undone";
inline constexpr std::string_view kWholeFileTag = "file";

// One patch of a file: new bytes written at an offset.
struct BytePatch {
  std::uint64_t offset = 0;
  std::string_view bytes;
};

// A byte range [start, end) of a file.
struct ByteRange {
  std::uint64_t start = 0, end = 0;
  bool operator==(const ByteRange&) const = default;
};

// The ranges of a file of `length` bytes that `patches` overwrite or a cut to `new_length`
// removes, sorted and merged where they overlap or touch: what a byte-range backup keeps.
std::vector<ByteRange> ranges_to_save(std::uint64_t length, std::span<const BytePatch> patches,
                                      std::optional<std::uint64_t> new_length);

// Saves the bytes of the open `file` (at `path`) that `patches`, and a cut to `new_length`, are
// about to change, in a new byte-range backup in `backup_folder` (created when missing). The
// answer's `after` is left empty for the caller to fill once the patch is written. On failure no
// backup file is left.
Result<journal::Kept> backup_ranges(std::string_view backup_folder, platform::File& file,
                                    std::string_view path, std::span<const BytePatch> patches,
                                    std::optional<std::uint64_t> new_length);

// Copies the whole file at `path` into a new backup in `backup_folder` (made private when
// missing), keeping the file's permission bits; `before` is the file's SHA-256 and `after` is
// left empty for the caller to fill once the rewrite is done. On failure no backup is left.
Result<journal::Kept> backup_whole(std::string_view backup_folder, std::string_view path);

// The undo of one `fileRewrite` step: the message for the user, or the failure text for the user.
Result<std::string> restore_kept_file(const journal::Kept& kept);

// The two ways of putting the old content back, with the failure text for the user.
Result<void> restore_ranges(const journal::Kept& kept);
Result<void> restore_whole(const journal::Kept& kept);

// SHA-256 of a file's content as 64 lower-case hexadecimal digits.
Result<std::string> file_sha256_hex(std::string_view path);

}  // namespace tw::undo
