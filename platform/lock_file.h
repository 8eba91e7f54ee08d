#pragma once
// Lock files shared between processes (journal.lock, operations.lock, settings.lock): the lock
// is an open-file-description lock (fcntl F_OFD_SETLKW), so it is held per opened lock file,
// not per process. Two threads of one program and two programs alike exclude each other, and
// the lock goes away with the descriptor, also when the holder crashes. Lock files work on
// network home folders where flock does not. Their content is never read or written.

#include <optional>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tw::platform {

class LockFile {
 public:
  LockFile() = default;
  LockFile(LockFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  LockFile& operator=(LockFile&& o) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() { release(); }

  // Opens `path` for reading and writing, creating it (mode 0600) when missing, and waits
  // without a time limit for the exclusive lock over the whole file. A link in place of the
  // lock file is refused rather than followed.
  static Result<LockFile> acquire(std::string_view path);
  // Takes the lock of an existing lock file only when no one holds it: nothing when another
  // holder has it, an error when the file is missing or is a link. Creates nothing.
  static Result<std::optional<LockFile>> try_acquire(std::string_view path);
  // The same, creating the lock file (mode 0600) when missing. Another descriptor of this same
  // process that holds the lock makes it busy as well, since the lock belongs to the open file.
  static Result<std::optional<LockFile>> create_and_try(std::string_view path);

  bool held() const { return fd_ >= 0; }
  // Releases the lock by closing the lock file; nothing when none is held.
  void release();

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tw::platform
