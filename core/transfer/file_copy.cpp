#include "core/transfer/file_copy.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <utility>
#include <vector>

#include "base/io_kind.h"
#include "core/fs/local_backend.h"
#include "core/transfer/context.h"

namespace tw::transfer {

namespace {

SourceStamp local_source_stamp(std::string_view path, const struct stat& st) {
  SourceStamp out;
  out.path = std::string(path);
  out.size_known = true;
  out.size = std::uint64_t(st.st_size);
  const platform::Timestamp mtime{st.st_mtim.tv_sec, std::uint32_t(st.st_mtim.tv_nsec)};
  out.modified = platform::to_filetime(mtime);
  out.local = platform::FileStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),
                                  std::uint64_t(st.st_size), mtime,
                                  {st.st_ctim.tv_sec, std::uint32_t(st.st_ctim.tv_nsec)}};
  return out;
}

constexpr std::size_t kMinBuffer = 4096;
constexpr std::size_t kMaxBuffer = 1 << 20;
// One in-kernel copy step: large enough to cost nothing, small enough to see a cancel quickly.
constexpr std::size_t kKernelChunk = 8 << 20;

std::unexpected<Error> errno_error(int err) { return std::unexpected(platform::os_error(err)); }

// One descriptor, closed when dropped.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Closes now; the error of the close (a delayed write error on some file systems).
  int close_now() {
    int r = ::close(std::exchange(fd, -1));
    return r == 0 ? 0 : errno;
  }
};

// The temporary names of this engine are numbered apart from those of the backend's writers
// (same pattern, same process), so the two never reach for the same name.
std::atomic<std::uint64_t> g_temp_counter{std::uint64_t(1) << 40};

// A new temporary file (or name) in the destination folder, removed when dropped unless
// committed.
struct TempName {
  int dirfd = -1;
  std::string name;
  bool live = false;
  ~TempName() {
    if (live) ::unlinkat(dirfd, name.c_str(), 0);
  }
};

std::string next_temp_name() {
  return fs::local_writer_temp_name(::getpid(), g_temp_counter.fetch_add(1));
}

Result<Fd> open_dir(std::string_view folder) {
  int fd = ::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  return Fd(fd);
}

Error changed_error() {
  return Error(std::string(fs::kTargetChangedText), std::string(io_kind::kOther));
}

bool same_file_content(const platform::FileStat& st, const platform::FileStamp& e) {
  return st.dev == e.dev && st.ino == e.ino && st.size == e.size && st.mtime == e.mtime;
}

// Moves the finished temporary item onto `name` in the same folder, as `expect` says.
Result<void> commit_local(int dirfd, std::string_view folder, TempName& temp,
                          std::string_view name, const Expectation& expect) {
  const std::string target(name);
  bool linked = false;
  switch (expect.kind) {
    case Expectation::Kind::None:
      if (::renameat(dirfd, temp.name.c_str(), dirfd, target.c_str()) != 0)
        return errno_error(errno);
      break;
    case Expectation::Kind::MustBeAbsent:
      if (::renameat2(dirfd, temp.name.c_str(), dirfd, target.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err != EINVAL && err != ENOSYS) return errno_error(err);
        // A file system that cannot refuse in the rename: a new link refuses atomically.
        if (::linkat(dirfd, temp.name.c_str(), dirfd, target.c_str(), 0) != 0)
          return errno_error(errno);
        linked = true;
      }
      break;
    case Expectation::Kind::Stamp: {
      const std::string full = fmt::format("{}/{}", folder == "/" ? "" : folder, target);
      auto current = platform::stat_path(full, false);
      if (!current || platform::stamp_of(*current) != expect.stamp)
        return std::unexpected(changed_error());
      // Swap, then check what was swapped out: nothing can slip in between check and swap.
      if (::renameat2(dirfd, temp.name.c_str(), dirfd, target.c_str(), RENAME_EXCHANGE) != 0) {
        const int err = errno;
        if (err != EINVAL && err != ENOSYS) return std::unexpected(changed_error());
        if (::renameat(dirfd, temp.name.c_str(), dirfd, target.c_str()) != 0)
          return errno_error(errno);
        break;
      }
      const std::string aside = fmt::format("{}/{}", folder == "/" ? "" : folder, temp.name);
      auto old = platform::stat_path(aside, false);
      if (!old || !same_file_content(*old, expect.stamp)) {
        ::renameat2(dirfd, temp.name.c_str(), dirfd, target.c_str(), RENAME_EXCHANGE);
        return std::unexpected(changed_error());
      }
      // The temporary name now holds the replaced item, which the drop removes.
      return {};
    }
  }
  // After a rename the temporary name is gone; after the link fallback it still has to go.
  temp.live = linked;
  return {};
}

// Extended attributes the destination file system keeps; the ones it refuses (a kind it does
// not know, or one only the system may set) are left behind.
Result<void> copy_xattrs(int sfd, int dfd) {
  ssize_t len = ::flistxattr(sfd, nullptr, 0);
  if (len <= 0) return {};
  std::vector<char> names(std::size_t(len) + 1);
  len = ::flistxattr(sfd, names.data(), names.size());
  if (len <= 0) return {};
  std::vector<char> value;
  for (const char* n = names.data(); n < names.data() + len; n += std::strlen(n) + 1) {
    ssize_t vlen = ::fgetxattr(sfd, n, nullptr, 0);
    if (vlen < 0) continue;
    value.resize(std::size_t(vlen) + 1);
    vlen = ::fgetxattr(sfd, n, value.data(), value.size());
    if (vlen < 0) continue;
    if (::fsetxattr(dfd, n, value.data(), std::size_t(vlen), 0) != 0) {
      const int err = errno;
      if (err == ENOTSUP) return {};
      if (err == ENOSPC || err == EDQUOT || err == EIO) return errno_error(err);
    }
  }
  return {};
}

Result<FileCopyResult> copy_local_link(std::string_view src_path, std::string_view dst_path,
                                       const Expectation& expect, bool sync) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(std::string(src_path).c_str(), target.data(), target.size());
  if (n < 0) return errno_error(errno);
  if (std::size_t(n) >= target.size()) return errno_error(ENAMETOOLONG);
  target.resize(std::size_t(n));
  struct stat st;
  if (::lstat(std::string(src_path).c_str(), &st) != 0) return errno_error(errno);

  const std::string folder = parent_path(dst_path);
  Fd dir = TW_TRY(open_dir(folder));
  TempName temp{dir.fd, {}, false};
  for (;;) {
    temp.name = next_temp_name();
    if (::symlinkat(target.c_str(), dir.fd, temp.name.c_str()) == 0) break;
    if (errno != EEXIST) return errno_error(errno);
  }
  temp.live = true;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(dir.fd, temp.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  TW_TRY(commit_local(dir.fd, folder, temp, last_name(dst_path), expect));
  if (sync) ::fsync(dir.fd);
  return FileCopyResult{false, {}, local_source_stamp(src_path, st)};
}

Result<FileCopyResult> copy_local_file(std::string_view src_path, std::string_view dst_path,
                                       const Expectation& expect, const FileCopyOptions& options,
                                       const ByteProgress& progress) {
  // No blocking open on a pipe, and never through a link put in the file's place.
  Fd src(::open(std::string(src_path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (src.fd < 0) {
    if (errno == ELOOP) return copy_local_link(src_path, dst_path, expect, options.sync);
    return errno_error(errno);
  }
  struct stat st;
  if (::fstat(src.fd, &st) != 0) return errno_error(errno);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file: not copied");
  ::fcntl(src.fd, F_SETFL, ::fcntl(src.fd, F_GETFL) & ~O_NONBLOCK);

  const std::string folder = parent_path(dst_path);
  Fd dir = TW_TRY(open_dir(folder));
  TempName temp{dir.fd, {}, false};
  Fd out;
  for (;;) {
    temp.name = next_temp_name();
    int fd = ::openat(dir.fd, temp.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      out.fd = fd;
      break;
    }
    if (errno != EEXIST) return errno_error(errno);
  }
  temp.live = true;

  if (progress && !progress(0)) return FileCopyResult{true, {}};
  bool done = false;
  // One failed clone per file system is enough to know it cannot.
  static std::atomic<std::uint64_t> no_clone_dev{~std::uint64_t(0)};
  if (no_clone_dev.load() != std::uint64_t(st.st_dev) && ::ioctl(out.fd, FICLONE, src.fd) == 0) {
    done = true;
    if (progress && !progress(std::uint64_t(st.st_size))) return FileCopyResult{true, {}};
  } else if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL) {
    no_clone_dev = std::uint64_t(st.st_dev);
  }
  bool kernel_copy = true;
  while (!done && kernel_copy) {
    ssize_t n = ::copy_file_range(src.fd, nullptr, out.fd, nullptr, kKernelChunk, 0);
    if (n < 0) {
      const int err = errno;
      const bool unsupported = err == EXDEV || err == EINVAL || err == ENOSYS ||
                               err == EOPNOTSUPP || err == EBADF;
      // Fall back to plain reads and writes only before anything was written.
      if (unsupported && ::lseek(out.fd, 0, SEEK_CUR) == 0) {
        kernel_copy = false;
        break;
      }
      return errno_error(err);
    }
    if (n == 0) done = true;
    if (n > 0 && progress && !progress(std::uint64_t(n))) return FileCopyResult{true, {}};
  }
  if (!done) {
    std::vector<char> buffer(std::clamp<std::size_t>(std::size_t(st.st_size), kMinBuffer,
                                                     kMaxBuffer));
    for (;;) {
      ssize_t n = ::read(src.fd, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error(errno);
      }
      if (n == 0) break;
      for (ssize_t off = 0; off < n;) {
        ssize_t w = ::write(out.fd, buffer.data() + off, std::size_t(n - off));
        if (w < 0) {
          if (errno == EINTR) continue;
          return errno_error(errno);
        }
        off += w;
      }
      if (progress && !progress(std::uint64_t(n))) return FileCopyResult{true, {}};
    }
  }

  // Permission bits without setuid, setgid and sticky: a copy never gains privileges.
  if (::fchmod(out.fd, st.st_mode & 0777) != 0) return errno_error(errno);
  TW_TRY(copy_xattrs(src.fd, out.fd));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.fd, times) != 0) return errno_error(errno);
  // A file that replaces another is flushed first: a crash must leave the old one or the whole
  // new one.
  if (options.sync || expect.kind == Expectation::Kind::Stamp) {
    if (::fsync(out.fd) != 0) return errno_error(errno);
  }
  if (int err = out.close_now()) return errno_error(err);
  TW_TRY(commit_local(dir.fd, folder, temp, last_name(dst_path), expect));
  if (options.sync && ::fsync(dir.fd) != 0) return errno_error(errno);
  return FileCopyResult{false, {}, local_source_stamp(src_path, st)};
}

}  // namespace

Result<FileCopyResult> copy_file_data(fs::FileBackend& src, std::string_view src_path,
                                      fs::FileBackend& dst, std::string_view dst_path,
                                      const Expectation& expect, const FileCopyOptions& options,
                                      const ByteProgress& progress) {
  if (options.local_to_local)
    return copy_local_file(src_path, dst_path, expect, options, progress);

  fs::OpenedFile opened = TW_TRY(src.open_read(src_path, 0));
  fs::BackendWriterPtr writer = TW_TRY(dst.create_write(dst_path, false));
  // A remote source is copied up to its size at open: a file that grows meanwhile is cut there,
  // one that shrinks is not committed.
  const bool limited = src.location_id() != 0 && opened.meta.size_known;
  const std::uint64_t size_at_open = opened.meta.size;
  std::vector<char> buffer(
      std::clamp<std::size_t>(std::size_t(std::min<std::uint64_t>(size_at_open, kMaxBuffer)),
                              kMinBuffer, kMaxBuffer));
  FileCopyResult result;
  if (progress && !progress(0)) return FileCopyResult{true, {}};  // the writer's drop aborts
  std::uint64_t copied = 0;
  for (;;) {
    std::size_t n = TW_TRY(opened.reader->read(buffer));
    if (n == 0) {
      if (limited && copied != size_at_open)
        return fail(fmt::format("source ended after {} of {} bytes", copied, size_at_open),
                    std::string(io_kind::kInvalidData));
      break;
    }
    if (limited && copied + n > size_at_open) {
      const std::size_t keep = std::size_t(size_at_open - copied);
      TW_TRY(writer->write(std::string_view(buffer.data(), keep)));
      copied += keep;
      if (progress) progress(keep);
      result.warning = fmt::format(
          "the file grew while it was copied: only its first {} bytes (its size when the copy "
          "started) were copied",
          size_at_open);
      break;
    }
    TW_TRY(writer->write(std::string_view(buffer.data(), n)));
    copied += n;
    if (progress && !progress(n)) return FileCopyResult{true, {}};
  }
  TW_TRY(writer->flush());
  if (opened.meta.modified) (void)writer->set_modified(*opened.meta.modified);
  fs::CommitOptions commit;
  switch (expect.kind) {
    case Expectation::Kind::None:
      commit.mode = fs::CommitMode::Replace;
      break;
    case Expectation::Kind::MustBeAbsent:
      commit.mode = fs::CommitMode::NoReplace;
      break;
    case Expectation::Kind::Stamp:
      commit.mode = fs::CommitMode::ReplaceIfVersion;
      commit.expected = expect.stamp;
      break;
  }
  if (opened.meta.unix_mode) commit.permissions = *opened.meta.unix_mode & 0777;
  commit.readonly = opened.meta.readonly;
  TW_TRY(writer->finish(commit));
  SourceStamp stamp;
  stamp.path = std::string(src_path);
  stamp.size_known = opened.meta.size_known;
  stamp.size = opened.meta.size;
  stamp.modified = opened.meta.modified;
  result.source = std::move(stamp);
  return result;
}

Result<void> make_local_folder_exclusive(std::string_view path) {
  if (::mkdir(std::string(path).c_str(), 0777) != 0)
    return std::unexpected(platform::os_error(errno, platform::ExistsAs::Folder));
  return {};
}

Result<void> set_local_folder_meta(std::string_view path, std::uint32_t mode,
                                   platform::Timestamp modified) {
  const std::string p(path);
  const struct timespec times[2] = {{0, UTIME_OMIT},
                                    {time_t(modified.sec), long(modified.nsec)}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return errno_error(errno);
  if (::chmod(p.c_str(), mode & 0777) != 0) return errno_error(errno);
  return {};
}

}  // namespace tw::transfer
