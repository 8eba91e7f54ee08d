#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <string>

#include "platform/open_file.h"

namespace tw::platform {

namespace {

// A NUL-terminated copy of a path; a path holding NUL cannot name anything.
Result<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(os_error(EINVAL));
  if (path.empty()) return fail(os_error(ENOENT));
  return std::string(path);
}

}  // namespace

Result<OpenedFile> open_read_no_wait(std::string_view path, bool follow_links) {
  const std::string p = TW_TRY(c_path(path));
  const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  File file(::open(p.c_str(), flags));
  if (!file.is_open()) return fail(last_os_error());
  FileStat st = TW_TRY(stat_fd(file.fd()));
  return OpenedFile{std::move(file), st};
}

Result<OpenedFile> open_regular_no_follow(std::string_view path) {
  const std::string p = TW_TRY(c_path(path));
  // What is not a regular file now is not opened at all: opening some devices acts on them. The
  // descriptor's own metadata is what counts below, since the name may change in between.
  struct stat before {};
  if (::lstat(p.c_str(), &before) != 0) return fail(last_os_error());
  if (!S_ISREG(before.st_mode)) return fail(os_error(EINVAL));
  int fd;
  do {
    fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  File file(fd);
  FileStat st = TW_TRY(stat_fd(file.fd()));
  if (!S_ISREG(st.mode)) return fail(os_error(EINVAL));
  // Of the flags the open set, O_NONBLOCK is the only one F_SETFL changes: setting none clears
  // it without asking for the others first.
  if (::fcntl(file.fd(), F_SETFL, 0) != 0) return fail(last_os_error());
  return OpenedFile{std::move(file), st};
}

std::optional<bool> open_for_writing_elsewhere(const File& file) {
  // While the lease is held, a writer's open would break it and signal this process. The signal
  // is set to one whose default is to be ignored (the default, SIGIO, ends the process); the
  // lease is dropped right away, so the writer's open is not held up.
  if (::fcntl(file.fd(), F_SETSIG, SIGURG) != 0) return std::nullopt;
  if (::fcntl(file.fd(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(file.fd(), F_SETLEASE, F_UNLCK);
    return false;
  }
  if (errno == EAGAIN) return true;
  return std::nullopt;
}

Result<File> open_append(std::string_view path, std::uint32_t perms) {
  const std::string p = TW_TRY(c_path(path));
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                mode_t(perms));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  return File(fd);
}

Result<File> open_write_locked(std::string_view path) {
  const std::string p = TW_TRY(c_path(path));
  // Without waiting: a named pipe under the name must not block the open.
  File file(::open(p.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file.is_open()) return fail(last_os_error());
  const FileStat st = TW_TRY(stat_fd(file.fd()));
  if (!st.is_regular()) return fail(os_error(EACCES));
  const int fl = ::fcntl(file.fd(), F_GETFL);
  if (fl < 0 || ::fcntl(file.fd(), F_SETFL, fl & ~O_NONBLOCK) != 0) return fail(last_os_error());
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  if (::fcntl(file.fd(), F_OFD_SETLK, &lock) != 0) {
    const int err = errno;
    return fail(os_error(err == EAGAIN || err == EACCES ? EBUSY : err));
  }
  return file;
}

Result<File> open_anonymous_beside(std::string_view path) {
  const std::string dir(parent_of(TW_TRY(c_path(path))));
  File file(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file.is_open()) return file;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(last_os_error());
  const File folder(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open()) return fail(last_os_error());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = ".tw-anon-" + random_name(12);
    File made(::openat(folder.fd(), name.c_str(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.is_open()) {
      if (errno == EEXIST) continue;
      return fail(last_os_error());
    }
    ::unlinkat(folder.fd(), name.c_str(), 0);
    return made;
  }
  return fail(os_error(EEXIST));
}

std::optional<bool> has_web_origin_mark(const File& file) {
  if (::fgetxattr(file.fd(), "user.xdg.origin.url", nullptr, 0) >= 0) return true;
  if (errno == ENODATA || errno == ENOTSUP) return false;
  return std::nullopt;
}

}  // namespace tw::platform
