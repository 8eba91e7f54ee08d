/*
 * Implements a lock held on an open file, for use between processes and within one. Each way of
 * locking opens the path, then asks for a write lock on the whole file: acquire waits for it, the
 * other two answer at once. The lock lives as long as the open file, so closing the descriptor
 * gives it up.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/fs.h"
#include "platform/lock_file.h"

namespace tw::platform {

LockFile& LockFile::operator=(LockFile&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

void LockFile::release() {
  // fd_ becomes -1 before the close, so a second release does nothing.
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

namespace {

Result<int> open_lock_file(std::string_view path, int create_flag) {
  const std::string p(path);
  // c_str() would end at an embedded NUL and open a different, shorter path.
  if (p.find('\0') != std::string::npos) return fail(os_error(EINVAL));
  int fd;
  do {
    // Write access is needed for a write lock and also makes a folder fail to open; O_NOFOLLOW
    // refuses a link as the last path component.
    fd = ::open(p.c_str(), O_RDWR | create_flag | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail(last_os_error());
  return fd;
}

// Whole file: start 0, length 0 means "to the end, however far it grows".
struct flock whole_file_write_lock() {
  // The zeroing is needed: the F_OFD commands require l_pid to be 0.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return fl;
}

}  // namespace

Result<LockFile> LockFile::acquire(std::string_view path) {
  LockFile lock(TW_TRY(open_lock_file(path, O_CREAT)));
  struct flock fl = whole_file_write_lock();
  while (::fcntl(lock.fd_, F_OFD_SETLKW, &fl) != 0) {
    if (errno != EINTR) return fail(last_os_error());
  }
  return lock;
}

namespace {

Result<std::optional<LockFile>> try_lock_fd(LockFile lock, int fd) {
  struct flock fl = whole_file_write_lock();
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    // Held by someone else is a normal answer, not an error: success with an empty optional.
    if (errno == EAGAIN || errno == EACCES) return std::optional<LockFile>();
    if (errno != EINTR) return fail(last_os_error());
  }
  return std::optional<LockFile>(std::move(lock));
}

}  // namespace

Result<std::optional<LockFile>> LockFile::create_and_try(std::string_view path) {
  const int fd = TW_TRY(open_lock_file(path, O_CREAT));
  return try_lock_fd(LockFile(fd), fd);
}

Result<std::optional<LockFile>> LockFile::try_acquire(std::string_view path) {
  // Without O_CREAT a missing file is an error, distinct from the empty optional of a held lock.
  LockFile lock(TW_TRY(open_lock_file(path, 0)));
  struct flock fl = whole_file_write_lock();
  while (::fcntl(lock.fd_, F_OFD_SETLK, &fl) != 0) {
    if (errno == EAGAIN || errno == EACCES) return std::optional<LockFile>();
    if (errno != EINTR) return fail(last_os_error());
  }
  return std::optional<LockFile>(std::move(lock));
}

}  // namespace tw::platform
