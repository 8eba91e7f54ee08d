// The file-system layer on Linux (platform/fs.h): renames that replace, that never replace and
// that exchange.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_walk.h"
#include "platform/fs.h"
#include "platform/linux/fs_linux_shared.h"

namespace tw::platform {

// --- renames -------------------------------------------------------------------------------

Result<void> rename_replace(std::string_view from, std::string_view to) {
  auto f = TW_TRY(c_path(from));
  auto t = TW_TRY(c_path(to));
  auto st = TW_TRY(stat_path(from, false));
  // rename(2) would let a folder replace an empty folder; a Windows move never does.
  if (st.is_dir()) return rename_no_replace(from, to);
  // A file onto a folder fails by itself (EISDIR: access denied).
  if (::rename(f.c_str(), t.c_str()) != 0) return fail_last();
  return {};
}

namespace {

// rename_no_replace between two folders given as descriptors (AT_FDCWD for the working folder).
Result<void> rename_no_replace_in(int from_dir, const std::string& f, int to_dir,
                                  const std::string& t) {
  if (::renameat2(from_dir, f.c_str(), to_dir, t.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return fail_errno(err);
  // The file system cannot refuse a replace by itself (some network and FUSE file systems), or
  // the move is one that cannot be done at all (a folder into itself).
  auto st = TW_TRY(statx_at(from_dir, f.c_str(), AT_SYMLINK_NOFOLLOW));
  if (!st.is_dir()) {
    // A new name for the same file fails when the target exists; then the old name goes.
    if (::linkat(from_dir, f.c_str(), to_dir, t.c_str(), 0) != 0) {
      int lerr = errno;
      return fail_errno(lerr == EPERM || lerr == EOPNOTSUPP || lerr == EMLINK ? err : lerr);
    }
    if (::unlinkat(from_dir, f.c_str(), 0) != 0) {
      int uerr = errno;
      ::unlinkat(to_dir, t.c_str(), 0);  // leave both paths as they were
      return fail_errno(uerr);
    }
    return {};
  }
  // A folder cannot be given a second name; move it only when nothing is at the target. The
  // worst a race can do here is replace an empty folder made in between.
  auto there = statx_at(to_dir, t.c_str(), AT_SYMLINK_NOFOLLOW);
  if (there) return fail_errno(EEXIST);
  if (there.error().os_code != kErrFileNotFound) return std::unexpected(there.error());
  if (::renameat(from_dir, f.c_str(), to_dir, t.c_str()) != 0) return fail_last();
  return {};
}

}  // namespace

Result<void> rename_no_replace(std::string_view from, std::string_view to) {
  auto f = TW_TRY(c_path(from));
  auto t = TW_TRY(c_path(to));
  return rename_no_replace_in(AT_FDCWD, f, AT_FDCWD, t);
}

Result<void> rename_no_replace_at(const File& from_dir, std::string_view from, const File& to_dir,
                                  std::string_view to) {
  auto f = TW_TRY(child_name(from));
  auto t = TW_TRY(child_name(to));
  return rename_no_replace_in(from_dir.fd(), f, to_dir.fd(), t);
}

Result<void> move_entry_no_replace(int from_folder, std::string_view name, const File& to_dir,
                                   std::string_view to) {
  auto f = TW_TRY(child_name(name));
  auto t = TW_TRY(child_name(to));
  return rename_no_replace_in(from_folder, f, to_dir.fd(), t);
}

Result<void> rename_replace_at(const File& from_dir, std::string_view from, const File& to_dir,
                               std::string_view to) {
  auto f = TW_TRY(child_name(from));
  auto t = TW_TRY(child_name(to));
  auto st = TW_TRY(statx_at(from_dir.fd(), f.c_str(), AT_SYMLINK_NOFOLLOW));
  // As rename_replace: a folder never replaces anything.
  if (st.is_dir()) return rename_no_replace_in(from_dir.fd(), f, to_dir.fd(), t);
  if (::renameat(from_dir.fd(), f.c_str(), to_dir.fd(), t.c_str()) != 0) return fail_last();
  return {};
}

Result<void> rename_exchange(std::string_view a, std::string_view b) {
  auto pa = TW_TRY(c_path(a));
  auto pb = TW_TRY(c_path(b));
  if (::renameat2(AT_FDCWD, pa.c_str(), AT_FDCWD, pb.c_str(), RENAME_EXCHANGE) != 0)
    return fail_last();
  return {};
}

}  // namespace tw::platform
