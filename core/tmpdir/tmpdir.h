#pragma once
// The process's private temporary folder. Every piece of work that needs scratch space (archive
// members opened for viewing, previews, media conversion, uploads) asks for a fresh numbered
// sub-folder of it through temp_dir_next_path; nothing else makes scratch folders.
//
// Layout: the root is "tarnwright/temp" in the user's runtime folder, or the shared temporary
// folder when the user has none. In it each process has one folder, "tarnwright-" with the
// process id, "-" and eight random characters, made under a staging name first and renamed into
// place only once its ".lock" is made and locked. The lock is held for the life of the process,
// so a sweep at a later start can tell the folders of running programs (lock held) from those
// left by programs that ended. Sub-folders are "0", "1", ... made new by every call; a name that
// exists already is skipped, never reused.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"
#include "platform/lock_file.h"

namespace tw::tmpdir {

inline constexpr std::string_view kLinkText =
    "暫存資料夾是一個連結(junction / symlink),為了安全不使用它";
// A folder in the temporary folder's place that is not the one this process made: another
// user's, open to others, or replaced since it was made.
inline constexpr std::string_view kForeignText =
    "暫存資料夾不是這個程式建立的私人資料夾,為了安全不使用它";
inline constexpr std::string_view kFolderPrefix = "tarnwright-";
inline constexpr std::string_view kLockName = ".lock";

// Which root a process folder goes into: the one for small scratch files (the runtime folder),
// or the one for large ones (the user's cache folder, so a big copy never fills memory).
enum class TempPlace : std::uint8_t { Small, Large };

class TempDirState {
 public:
  // The process folder goes into the root the platform names (see the top of the file).
  TempDirState() = default;
  explicit TempDirState(TempPlace place) : place_(place) {}
  // The process folder goes into `root`, which must exist (tests).
  explicit TempDirState(std::string root) : fixed_root_(std::move(root)) {}

  // A new, empty sub-folder of the process folder, made on first use (and made anew when it has
  // gone); a link or a foreign folder in its place is refused with kLinkText or kForeignText.
  Result<std::string> next_path();
  // The process folder once it is made; empty before.
  std::string base() const;

 private:
  Result<void> check_or_make_base();
  Result<void> make_base(const std::string& root);

  const std::optional<std::string> fixed_root_;
  const TempPlace place_ = TempPlace::Small;
  mutable std::mutex mu_;
  std::string base_;
  platform::File base_dir_;  // the process folder, held open to prove its identity
  platform::LockFile lock_;  // ".lock" in the process folder, held for the life of the process
  std::atomic<std::uint64_t> counter_{0};
};

// The root that holds the process folders: "tarnwright/temp" in the runtime folder (made
// private when missing), else the shared temporary folder.
Result<std::string> temp_root();
// The root for large scratch files: "tarnwright/temp" in the user's cache folder (each level made
// private when missing, refused when it is a link or someone else's), else `temp_root()`.
Result<std::string> large_temp_root();

Result<std::string> temp_dir_next_path(TempDirState& state);
// The same on the process-wide state, made on first use and never destroyed.
Result<std::string> temp_dir_next_path_global();
TempDirState& global_temp_dir();
// The process-wide state for large scratch files (in `large_temp_root()`).
TempDirState& global_large_temp_dir();

// Removes the process folders in `folder` left by programs that ended: a real folder of this
// user named like a process folder, not `own`, whose ".lock" no one holds (taken while it is
// removed) and without recent work (a file three levels down written more than a second after it
// was made and less than a week ago, or in the future). Links, other users' folders and anything
// else are never entered. Answers how many were removed; nothing is reported.
std::size_t sweep_stale_temp_dirs(std::string_view folder, std::string_view own);
// The sweep of temp_root() and, when it exists, of large_temp_root() in the cache folder, sparing
// the process-wide states' folders.
std::size_t sweep_stale_temp_dirs_at_start();

}  // namespace tw::tmpdir
