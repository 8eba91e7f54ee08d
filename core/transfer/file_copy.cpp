#include "core/transfer/file_copy.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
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

// Writes all of `data` to `fd`, through short writes and interruptions.
Result<void> write_fully(int fd, const char* data, std::size_t len) {
  for (std::size_t off = 0; off < len;) {
    ssize_t w = ::write(fd, data + off, len - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno_error(errno);
    }
    off += std::size_t(w);
  }
  return {};
}

// The source of a copy through a backend, as its open described it.
SourceStamp opened_source_stamp(std::string_view path, const fs::ItemMeta& meta) {
  SourceStamp stamp;
  stamp.path = std::string(path);
  stamp.size_known = meta.size_known;
  stamp.size = meta.size;
  stamp.modified = meta.modified;
  return stamp;
}

// Copies an opened source through `write` (which takes each piece whole). When `limited`, the
// copy stops at the size seen at the open: a source that grows meanwhile is cut there (with a
// warning in the result), one that shrinks fails. The result is stopped when the progress
// callback asked to stop; its source is left for the caller.
template <class Write>
Result<FileCopyResult> pump_opened(fs::OpenedFile& opened, bool limited,
                                   const ByteProgress& progress, const CancelToken& cancel,
                                   Write&& write) {
  const std::uint64_t size_at_open = opened.meta.size;
  std::vector<char> buffer(
      std::clamp<std::size_t>(std::size_t(std::min<std::uint64_t>(size_at_open, kMaxBuffer)),
                              kMinBuffer, kMaxBuffer));
  FileCopyResult result;
  if (progress && !progress(0)) return FileCopyResult{true, {}};
  std::uint64_t copied = 0;
  for (;;) {
    auto got = opened.reader->read(buffer, cancel);
    // A read ended by a cancel stops the copy, as a progress callback that asks to stop does.
    if (!got && is_cancelled(got.error())) return FileCopyResult{true, {}};
    std::size_t n = TW_TRY(std::move(got));
    if (n == 0) {
      if (limited && copied != size_at_open)
        return fail(fmt::format("source ended after {} of {} bytes", copied, size_at_open),
                    std::string(io_kind::kInvalidData));
      break;
    }
    if (limited && copied + n > size_at_open) {
      const std::size_t keep = std::size_t(size_at_open - copied);
      TW_TRY(write(std::string_view(buffer.data(), keep)));
      copied += keep;
      if (progress) progress(keep);
      result.warning = fmt::format(
          "the file grew while it was copied: only its first {} bytes (its size when the copy "
          "started) were copied",
          size_at_open);
      break;
    }
    TW_TRY(write(std::string_view(buffer.data(), n)));
    copied += n;
    if (progress && !progress(n)) return FileCopyResult{true, {}};
  }
  return result;
}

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

// Makes an item under a fresh temporary name: `make(name)` makes it and answers false (errno
// set) when it cannot; a name already taken is passed over. The name is live once made.
template <class Make>
Result<void> make_under_temp_name(TempName& temp, Make&& make) {
  for (;;) {
    temp.name = next_temp_name();
    if (make(temp.name)) {
      temp.live = true;
      return {};
    }
    if (errno != EEXIST) return errno_error(errno);
  }
}

Error changed_error() {
  return Error(std::string(fs::kTargetChangedText), std::string(io_kind::kOther));
}

bool same_file_content(const platform::FileStat& st, const platform::FileStamp& e) {
  return st.dev == e.dev && st.ino == e.ino && st.size == e.size && st.mtime == e.mtime;
}

// Moves the finished temporary item onto `name` in the same folder, as `expect` says.
Result<void> commit_local(int dirfd, TempName& temp, std::string_view name,
                          const Expectation& expect) {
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
      auto current = platform::stat_at(dirfd, target);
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
      auto old = platform::stat_at(dirfd, temp.name);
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

// The destination folder of a local copy: the handle the walk opened, else the folder of the
// path (a caller without a walk).
Result<DirRef> folder_of(std::string_view dst_path, const FileCopyOptions& options) {
  if (options.dest_dir) return options.dest_dir;
  return open_local_folder(parent_path(dst_path));
}

Result<FileCopyResult> copy_local_link(std::string_view src_path, std::string_view dst_path,
                                       const Expectation& expect, const FileCopyOptions& options) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(std::string(src_path).c_str(), target.data(), target.size());
  if (n < 0) return errno_error(errno);
  if (std::size_t(n) >= target.size()) return errno_error(ENAMETOOLONG);
  target.resize(std::size_t(n));
  struct stat st;
  if (::lstat(std::string(src_path).c_str(), &st) != 0) return errno_error(errno);

  const DirRef dir = TW_TRY(folder_of(dst_path, options));
  const std::string name(last_name(dst_path));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (expect.kind == Expectation::Kind::MustBeAbsent) {
    // A link is made whole in one step and refuses an existing name: no temporary needed.
    if (::symlinkat(target.c_str(), dir->fd(), name.c_str()) != 0) return errno_error(errno);
    ::utimensat(dir->fd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  } else {
    if (options.temp_record) options.temp_record->note(*dir);
    TempName temp{dir->fd(), {}, false};
    TW_TRY(make_under_temp_name(temp, [&](const std::string& temp_name) {
      return ::symlinkat(target.c_str(), dir->fd(), temp_name.c_str()) == 0;
    }));
    ::utimensat(dir->fd(), temp.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    TW_TRY(commit_local(dir->fd(), temp, name, expect));
  }
  if (options.sync) ::fsync(dir->fd());
  return FileCopyResult{false, {}, local_source_stamp(src_path, st)};
}

std::atomic<bool> g_unnamed_files{true};

// The file systems seen to refuse unnamed files (one device is enough to remember).
std::atomic<std::uint64_t> g_no_tmpfile_dev{~std::uint64_t(0)};

// An unnamed file takes its name by a link made through /proc.
bool proc_fd_links() {
  static const bool ok = ::access("/proc/self/fd", X_OK) == 0;
  return ok;
}

// A new file in a local destination folder, written whole before it has a name: an unnamed
// file (O_TMPFILE) linked in at the end, which also refuses to replace an existing name; on a
// file system without unnamed files a temporary name renamed into place. Dropped before the
// commit, it leaves nothing behind.
class NewLocalFile {
 public:
  NewLocalFile(const DirHandle& dir, TempRecord* record)
      : dir_(dir), record_(record), temp_{dir.fd(), {}, false} {}

  // `mode` is the file's permission bits (the creation mask applies).
  Result<void> create(std::uint32_t mode) {
    if (g_unnamed_files && proc_fd_links() && g_no_tmpfile_dev.load() != dir_.dev()) {
      int fd = ::openat(dir_.fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
      if (fd >= 0) {
        out_.fd = fd;
        return {};
      }
      const int err = errno;
      if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) return errno_error(err);
      g_no_tmpfile_dev = dir_.dev();
    }
    if (record_) record_->note(dir_);
    return make_under_temp_name(temp_, [&](const std::string& temp_name) {
      out_.fd = ::openat(dir_.fd(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         mode);
      return out_.fd >= 0;
    });
  }

  int fd() const { return out_.fd; }

  // Gives the written file its name as `expect` says; the data is flushed first when `sync`.
  Result<void> commit(std::string_view name, const Expectation& expect, bool sync) {
    if (sync && ::fsync(out_.fd) != 0) return errno_error(errno);
    const std::string target(name);
    if (!temp_.live) {
      const std::string self = fmt::format("/proc/self/fd/{}", out_.fd);
      if (expect.kind == Expectation::Kind::MustBeAbsent) {
        if (::linkat(AT_FDCWD, self.c_str(), dir_.fd(), target.c_str(), AT_SYMLINK_FOLLOW) != 0)
          return errno_error(errno);
        if (int err = out_.close_now()) {
          ::unlinkat(dir_.fd(), target.c_str(), 0);
          return errno_error(err);
        }
        return {};
      }
      // A replacement needs a name to swap with.
      if (record_) record_->note(dir_);
      TW_TRY(make_under_temp_name(temp_, [&](const std::string& temp_name) {
        return ::linkat(AT_FDCWD, self.c_str(), dir_.fd(), temp_name.c_str(),
                        AT_SYMLINK_FOLLOW) == 0;
      }));
    }
    if (int err = out_.close_now()) return errno_error(err);
    return commit_local(dir_.fd(), temp_, target, expect);
  }

 private:
  const DirHandle& dir_;
  TempRecord* record_;
  TempName temp_;  // declared before the file: the file is closed before its name goes
  Fd out_;
};

Result<FileCopyResult> copy_local_file(std::string_view src_path, std::string_view dst_path,
                                       const Expectation& expect, const FileCopyOptions& options,
                                       const ByteProgress& progress) {
  // No blocking open on a pipe, and never through a link put in the file's place.
  Fd src(::open(std::string(src_path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (src.fd < 0) {
    if (errno == ELOOP) return copy_local_link(src_path, dst_path, expect, options);
    return errno_error(errno);
  }
  struct stat st;
  if (::fstat(src.fd, &st) != 0) return errno_error(errno);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file: not copied");
  // Blocking reads from here on (the other status flags were not asked for at the open).
  ::fcntl(src.fd, F_SETFL, 0);

  const DirRef dir = TW_TRY(folder_of(dst_path, options));
  // Permission bits without setuid, setgid and sticky: a copy never gains privileges. Made
  // with them at once when the creation mask keeps them all, which saves a chmod.
  const std::uint32_t mode = st.st_mode & 0777;
  const bool mode_at_creation = options.umask && (mode & ~*options.umask) == mode;
  NewLocalFile out(*dir, options.temp_record);
  TW_TRY(out.create(mode_at_creation ? mode : 0600));

  if (progress && !progress(0)) return FileCopyResult{true, {}};
  bool done = false;
  // One failed clone per file system is enough to know it cannot.
  static std::atomic<std::uint64_t> no_clone_dev{~std::uint64_t(0)};
  if (st.st_size > 0 && no_clone_dev.load() != std::uint64_t(st.st_dev)) {
    if (::ioctl(out.fd(), FICLONE, src.fd) == 0) {
      done = true;
      if (progress && !progress(std::uint64_t(st.st_size))) return FileCopyResult{true, {}};
    } else if (errno == EOPNOTSUPP || errno == ENOTTY || errno == EXDEV || errno == EINVAL) {
      no_clone_dev = std::uint64_t(st.st_dev);
    }
  }
  bool kernel_copy = true;
  std::uint64_t copied = 0;
  while (!done && kernel_copy) {
    ssize_t n = ::copy_file_range(src.fd, nullptr, out.fd(), nullptr, kKernelChunk, 0);
    if (n < 0) {
      const int err = errno;
      const bool unsupported = err == EXDEV || err == EINVAL || err == ENOSYS ||
                               err == EOPNOTSUPP || err == EBADF;
      // Fall back to plain reads and writes only before anything was written.
      if (unsupported && copied == 0) {
        kernel_copy = false;
        break;
      }
      return errno_error(err);
    }
    copied += std::uint64_t(n);
    // The size seen at the open is copied; a file that grows meanwhile shows in its stamp
    // (which a move compares before it removes the source). An empty file is read once: some
    // files of the kernel's own file systems have content without a size.
    if (n == 0 || (st.st_size > 0 && copied >= std::uint64_t(st.st_size))) done = true;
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
      TW_TRY(write_fully(out.fd(), buffer.data(), std::size_t(n)));
      if (progress && !progress(std::uint64_t(n))) return FileCopyResult{true, {}};
    }
  }

  if (!mode_at_creation && ::fchmod(out.fd(), mode) != 0) return errno_error(errno);
  TW_TRY(copy_xattrs(src.fd, out.fd()));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.fd(), times) != 0) return errno_error(errno);
  // A file that replaces another is flushed first: a crash must leave the old one or the whole
  // new one.
  TW_TRY(out.commit(last_name(dst_path), expect,
                    options.sync || expect.kind == Expectation::Kind::Stamp));
  if (options.sync && ::fsync(dir->fd()) != 0) return errno_error(errno);
  return FileCopyResult{false, {}, local_source_stamp(src_path, st)};
}

// Another location's file into a local destination folder, through the folder's handle.
Result<FileCopyResult> copy_into_local_folder(fs::FileBackend& src, std::string_view src_path,
                                              const DirHandle& dir, std::string_view name,
                                              const Expectation& expect,
                                              const FileCopyOptions& options,
                                              const ByteProgress& progress) {
  fs::OpenedFile opened = TW_TRY(src.open_read(src_path, 0, options.cancel));
  // A file copied over another keeps the permission bits of the one it replaces when the
  // source has none.
  std::optional<std::uint32_t> perms;
  if (opened.meta.unix_mode) perms = *opened.meta.unix_mode & 0777;
  if (!perms && expect.kind == Expectation::Kind::Stamp)
    if (auto old = platform::stat_at(dir.fd(), name); old && old->is_regular())
      perms = old->mode & 0777;
  NewLocalFile out(dir, options.temp_record);
  TW_TRY(out.create(perms.value_or(0666)));
  // The source is copied up to its size at open: a file that grows meanwhile is cut there, one
  // that shrinks is not committed.
  FileCopyResult result = TW_TRY(pump_opened(
      opened, opened.meta.size_known, progress, options.cancel,
      [&](std::string_view piece) { return write_fully(out.fd(), piece.data(), piece.size()); }));
  if (result.stopped) return result;
  if (perms && ::fchmod(out.fd(), *perms) != 0) return errno_error(errno);
  if (opened.meta.readonly) {
    struct stat st;
    if (::fstat(out.fd(), &st) != 0 || ::fchmod(out.fd(), st.st_mode & 0555) != 0)
      return errno_error(errno);
  }
  if (opened.meta.modified) {
    const platform::Timestamp t = platform::from_filetime(*opened.meta.modified);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(t.sec), long(t.nsec)}};
    (void)::futimens(out.fd(), times);
  }
  // The data is on the disk before its name is: a crash never leaves a short file.
  TW_TRY(out.commit(name, expect, true));
  if (options.sync) ::fsync(dir.fd());
  result.source = opened_source_stamp(src_path, opened.meta);
  return result;
}

}  // namespace

Result<FileCopyResult> copy_file_data(fs::FileBackend& src, std::string_view src_path,
                                      fs::FileBackend& dst, std::string_view dst_path,
                                      const Expectation& expect, const FileCopyOptions& options,
                                      const ByteProgress& progress) {
  if (options.local_to_local)
    return copy_local_file(src_path, dst_path, expect, options, progress);
  if (options.dest_dir)
    return copy_into_local_folder(src, src_path, *options.dest_dir, last_name(dst_path), expect,
                                  options, progress);

  fs::OpenedFile opened = TW_TRY(src.open_read(src_path, 0, options.cancel));
  fs::BackendWriterPtr writer = options.session
                                    ? TW_TRY(options.session->create_write(dst_path))
                                    : TW_TRY(dst.create_write(dst_path, false, options.cancel));
  // A remote source is copied up to its size at open: a file that grows meanwhile is cut there,
  // one that shrinks is not committed. The writer's drop aborts a stopped or failed copy.
  const bool limited = src.location_id() != 0 && opened.meta.size_known;
  FileCopyResult result =
      TW_TRY(pump_opened(opened, limited, progress, options.cancel,
                         [&](std::string_view piece) { return writer->write(piece); }));
  if (result.stopped) return result;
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
  result.source = opened_source_stamp(src_path, opened.meta);
  return result;
}

namespace {

std::mutex g_record_mutex;
std::string g_record_dir;  // "<data folder>/transfers" once the program set it up
std::atomic<std::uint64_t> g_record_counter{0};

// Takes the record's lock without waiting: false when a living run holds it.
bool try_lock_whole(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// A temporary name of process `pid`: ".tw<pid>_<digits>.tmp".
bool is_temp_name_of(std::string_view name, std::string_view pid) {
  const std::string prefix = fmt::format(".tw{}_", pid);
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A listing of the folder at `path`, never through a link in its place; null when it cannot be
// read.
DIR* open_listing(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* listing = ::fdopendir(fd);
  if (!listing) ::close(fd);
  return listing;
}

std::size_t sweep_folder(const std::string& folder, std::string_view pid) {
  DIR* listing = open_listing(folder);
  if (!listing) return 0;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(listing))
    if (is_temp_name_of(e->d_name, pid)) names.emplace_back(e->d_name);
  std::size_t removed = 0;
  for (const std::string& n : names) {
    // Only files and links of this user: what the engine itself made.
    auto st = platform::stat_at(::dirfd(listing), n);
    if (!st || st->uid != ::geteuid() || !(st->is_regular() || st->is_symlink())) continue;
    if (::unlinkat(::dirfd(listing), n.c_str(), 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace

TempRecord::~TempRecord() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

void TempRecord::note(const DirHandle& folder) {
  std::lock_guard lock(mutex_);
  const std::pair key{folder.dev(), folder.ino()};
  if (std::find(noted_.begin(), noted_.end(), key) != noted_.end()) return;
  noted_.push_back(key);
  if (fd_ < 0) {
    std::string dir;
    {
      std::lock_guard g(g_record_mutex);
      dir = g_record_dir;
    }
    if (dir.empty() || !platform::ensure_private_dir(dir)) return;
    path_ = fmt::format("{}/{}-{}.rec", dir, ::getpid(), g_record_counter.fetch_add(1));
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC,
                 0600);
    if (fd_ < 0) return;
    if (!try_lock_whole(fd_)) {
      ::close(std::exchange(fd_, -1));
      return;
    }
    const std::string head = fmt::format("{}", ::getpid());
    (void)!::write(fd_, head.c_str(), head.size() + 1);
  }
  // The folder's path now, names separated by NUL (a name may hold a line break).
  char buf[PATH_MAX];
  const std::string self = fmt::format("/proc/self/fd/{}", folder.fd());
  ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return;
  buf[n] = '\0';
  (void)!::write(fd_, buf, std::size_t(n) + 1);
}

std::size_t sweep_killed_transfer_temps(std::string_view data_dir) {
  const std::string dir = fmt::format("{}/transfers", data_dir);
  {
    std::lock_guard g(g_record_mutex);
    g_record_dir = dir;
  }
  DIR* listing = open_listing(dir);
  if (!listing) return 0;
  std::vector<std::string> records;
  while (const dirent* e = ::readdir(listing)) {
    const std::string_view n = e->d_name;
    if (n.ends_with(".rec")) records.emplace_back(n);
  }
  constexpr std::size_t kMaxRecord = 16 << 20;
  // The process number a record starts with; empty when it has none.
  auto pid_of = [](std::string_view content) {
    std::string_view pid = content.substr(0, content.find('\0'));
    if (pid.size() == content.size() || pid.empty() ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::string();
    return std::string(pid);
  };
  struct Dead {
    std::string name;
    Fd fd;
    std::string content;
  };
  std::vector<Dead> dead;
  // Living runs hold their records locked; a process number one of them has now is not swept,
  // even when a dead record names it (the number was given out again).
  std::vector<std::string> alive;
  for (const std::string& name : records) {
    Fd record(::openat(::dirfd(listing), name.c_str(),
                       O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (record.fd < 0) continue;
    struct stat st;
    if (::fstat(record.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    std::string content(std::min<std::size_t>(std::size_t(st.st_size), kMaxRecord), '\0');
    const ssize_t got = ::pread(record.fd, content.data(), content.size(), 0);
    content.resize(got > 0 ? std::size_t(got) : 0);
    if (!try_lock_whole(record.fd)) {
      alive.push_back(pid_of(content));
      continue;
    }
    dead.push_back({name, std::move(record), std::move(content)});
  }
  alive.push_back(fmt::format("{}", ::getpid()));
  std::size_t removed = 0;
  for (const Dead& d : dead) {
    const std::string pid = pid_of(d.content);
    if (!pid.empty() && std::find(alive.begin(), alive.end(), pid) == alive.end()) {
      std::size_t i = pid.size() + 1;
      while (i < d.content.size()) {
        const std::size_t j = d.content.find('\0', i);
        if (j == std::string::npos) break;  // a path cut off by the kill
        const std::string folder = d.content.substr(i, j - i);
        if (folder.starts_with('/')) removed += sweep_folder(folder, pid);
        i = j + 1;
      }
    }
    ::unlinkat(::dirfd(listing), d.name.c_str(), 0);
  }
  ::closedir(listing);
  return removed;
}

void use_unnamed_files_for_tests(bool on) { g_unnamed_files = on; }

Result<DirRef> open_local_folder(std::string_view path) {
  int fd = ::open(std::string(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return errno_error(err);
  }
  return std::make_shared<const DirHandle>(fd, st.st_dev, st.st_ino, false);
}

Result<DirRef> enter_local_folder(const DirHandle& parent, std::string_view name, FolderMake make) {
  const std::string n(name);
  bool made = false;
  if (make != FolderMake::OpenOnly) {
    if (::mkdirat(parent.fd(), n.c_str(), 0777) == 0) {
      made = true;
    } else if (errno != EEXIST || make == FolderMake::MustBeNew) {
      return std::unexpected(platform::os_error(errno, platform::ExistsAs::Folder));
    }
  }
  // Never through a link put in the folder's place.
  int fd = ::openat(parent.fd(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return std::unexpected(platform::os_error(err == ELOOP ? ENOTDIR : err));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return errno_error(err);
  }
  return std::make_shared<const DirHandle>(fd, st.st_dev, st.st_ino, made);
}

Result<void> set_local_folder_meta(const LocalFolderMeta& meta) {
  // The folder is opened again by its path, and changed only while it is the one the copy made:
  // a link or another folder put in its place is left alone.
  int fd = ::open(meta.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_error(errno);
  Fd dir(fd);
  struct stat st;
  if (::fstat(dir.fd, &st) != 0) return errno_error(errno);
  if (std::uint64_t(st.st_dev) != meta.dev || std::uint64_t(st.st_ino) != meta.ino)
    return std::unexpected(changed_error());
  if (meta.modified) {
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {time_t(meta.modified->sec), long(meta.modified->nsec)}};
    if (::futimens(dir.fd, times) != 0) return errno_error(errno);
  }
  if (meta.mode && ::fchmod(dir.fd, *meta.mode & 0777) != 0) return errno_error(errno);
  return {};
}

std::optional<std::uint32_t> process_umask() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return std::nullopt;
  char line[256];
  std::optional<std::uint32_t> out;
  while (std::fgets(line, sizeof line, f)) {
    unsigned mask = 0;
    if (std::sscanf(line, "Umask: %o", &mask) == 1) {
      out = mask & 0777;
      break;
    }
  }
  std::fclose(f);
  return out;
}

}  // namespace tw::transfer
