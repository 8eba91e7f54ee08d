// A file replaced in one step on Linux (platform/replace_file.h): O_TMPFILE in the target's
// folder, written and flushed, linked in under a temporary name and renamed over the target.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/linux/fs_linux_shared.h"
#include "platform/replace_file.h"

namespace tw::platform {

namespace {

// The unnamed file; where the file system has no unnamed files, a named one created exclusively
// (its name is returned so that it can be removed again).
Result<File> open_unnamed(const File& dir, std::string& named) {
  File f(::openat(dir.fd(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666));
  if (f.is_open()) return f;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail_last();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".tmp" + random_name(6);
    File g(
        ::openat(dir.fd(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (g.is_open()) {
      named = std::move(name);
      return g;
    }
    if (errno != EEXIST) return fail_last();
  }
  return fail_errno(EEXIST);
}

// Gives the unnamed file `f` the name `name` in `dir`; false (errno set) when that fails.
bool link_unnamed(const File& f, const File& dir, const std::string& name) {
  // Through /proc: linkat with AT_EMPTY_PATH needs a capability a user does not have.
  const std::string proc = "/proc/self/fd/" + std::to_string(f.fd());
  return ::linkat(AT_FDCWD, proc.c_str(), dir.fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

}  // namespace

Result<void> apply_replace_keep(const File& f, const ReplaceKeep& keep) {
  if (keep.uid || keep.gid) {
    const uid_t uid = keep.uid ? *keep.uid : uid_t(-1);
    const gid_t gid = keep.gid ? *keep.gid : gid_t(-1);
    if (::fchown(f.fd(), uid, gid) != 0) {
      // A user keeps a file they own in a group they are not in: the group stays theirs. A file
      // of another user must keep its owner, or the save would hand it over to this user.
      if (keep.uid && *keep.uid != ::geteuid()) return fail_last();
      if (::fchown(f.fd(), uid_t(-1), uid_t(-1)) != 0) return fail_last();
    }
  }
  if (keep.mode && ::fchmod(f.fd(), *keep.mode & 07777) != 0) return fail_last();
  return {};
}

Result<void> replace_file_at(const File& dir, std::string_view name, std::string_view data,
                             const ReplaceKeep& keep,
                             const std::function<Result<void>()>& before_replace) {
  const std::string target = TW_TRY(child_name(name));
  std::string named;
  File f = TW_TRY(open_unnamed(dir, named));
  auto drop_named = [&] {
    if (!named.empty()) ::unlinkat(dir.fd(), named.c_str(), 0);
  };
  auto written = [&]() -> Result<void> {
    TW_TRY(f.write_all(data));
    TW_TRY(apply_replace_keep(f, keep));
    TW_TRY(f.sync());
    if (before_replace) TW_TRY(before_replace());
    return {};
  }();
  if (!written) {
    drop_named();
    return written;
  }
  if (named.empty()) {
    for (int attempt = 0; attempt < 16 && named.empty(); ++attempt) {
      std::string candidate = ".tmp" + random_name(6);
      if (link_unnamed(f, dir, candidate))
        named = std::move(candidate);
      else if (errno != EEXIST)
        return fail_last();
    }
    if (named.empty()) return fail_errno(EEXIST);
  }
  if (::renameat(dir.fd(), named.c_str(), dir.fd(), target.c_str()) != 0) {
    auto failed = fail_last();
    drop_named();
    return failed;
  }
  // The new name must survive a crash as the data does.
  if (::fsync(dir.fd()) != 0) return fail_last();
  return {};
}

}  // namespace tw::platform
