#pragma once
// The hex view's file work: reading a window of bytes and writing the user's byte changes in
// place. A patch write changes only the edited bytes: the bytes it will overwrite or cut off are
// first kept in an anonymous file on the target's own file system, so a write that fails half
// way (a full disk) is rolled back to the old length and bytes. The file is held under an
// open-file-description write lock from the version check to the last write, so no other
// locker writes it in between.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/journal/record.h"
#include "core/undo/rewrite_backup.h"

namespace tw::hexedit {

// At most this many bytes are answered per read.
inline constexpr std::uint64_t kReadLimit = 1 << 20;

inline constexpr std::string_view kChangedText = "CHANGED";
inline constexpr std::string_view kOverflowText = "patch offset overflow";
inline constexpr std::string_view kRolledBackText = "寫入失敗，已還原寫入前的內容：";
inline constexpr std::string_view kNotRestoredText = "寫入失敗，且無法完整還原：";

// Up to min(len, kReadLimit) bytes from `offset`; fewer at the end, none past it.
Result<std::string> read_file_range(std::string_view path, std::uint64_t offset, std::uint64_t len);

// New bytes written at an offset; past the end the file grows.
struct Patch {
  std::uint64_t offset = 0;
  std::string bytes;
};

struct PatchRequest {
  std::vector<Patch> patches;
  std::optional<std::uint64_t> truncate_to;
  // The last-write time in ms the page saw; 0: not compared.
  std::int64_t expect_mtime = 0;
  // The version token the page saw.
  std::optional<std::string> expect_version;
  // Where the undo copy of the changed bytes goes; none: no undo.
  std::optional<std::string> backup_folder;
};

// What the page keeps of a file between writes.
struct FileState {
  std::uint64_t size = 0;
  // Last write, ms since 1970; 0 when unknown or before 1970.
  std::int64_t mtime = 0;
  std::optional<std::string> version;
};

// The state of the file at `path` (links followed).
Result<FileState> file_state_of(std::string_view path);

struct PatchOutcome {
  FileState state;
  // The undo copy of what was replaced, its `after` filled with the new stamp.
  std::optional<journal::Kept> undo;
};

// Byte ranges [start, end) of the old file that the patches overwrite or the cut removes, sorted
// and merged where they overlap or touch. Patches are in offset order and fit 64 bits.
using Range = undo::ByteRange;
std::vector<Range> preserved_ranges(std::uint64_t old_size, const std::vector<Patch>& patches,
                                    std::optional<std::uint64_t> truncate_to);

// The failure of a write, with or without a working rollback.
std::string combine_write_error(const Error& write, const Result<void>& rollback);

// Writes the patches (sorted by offset, stable) and the cut; "CHANGED" when the file is not the
// one the page saw (or has vanished while an mtime was expected), "patch offset overflow" for a
// patch that ends beyond 64 bits (nothing written), the rollback texts when a write failed.
Result<PatchOutcome> patch_file(std::string_view path, PatchRequest request);

}  // namespace tw::hexedit
