// The local backend's copies into folders it holds open: a file copied within the file system
// by the kernel (a clone where the file system can, else an in-kernel copy) with its permission
// bits, times and extended attributes, a link as a link, and new files written from any source.
// Nothing ever appears under the destination name before the whole file is written: the data
// goes to an unnamed file in the destination folder, linked in under its name at the end (or,
// where the file system has no unnamed files, to a temporary name renamed into place); either way
// nothing is replaced unless the commit says so.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "base/io_kind.h"
#include "core/fs/local_backend.h"
#include "core/fs/local_backend_folders.h"

namespace tw::fs {

namespace {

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
  return local_writer_temp_name(::getpid(), g_temp_counter.fetch_add(1));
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
  return Error(std::string(kTargetChangedText), std::string(io_kind::kOther));
}

bool same_file_content(const platform::FileStat& st, const platform::FileStamp& e) {
  return st.dev == e.dev && st.ino == e.ino && st.size == e.size && st.mtime == e.mtime;
}

// Moves the finished temporary item onto `name` in the same folder, as `commit.mode` says.
Result<void> commit_local(int dirfd, TempName& temp, std::string_view name,
                          const CommitOptions& commit) {
  const std::string target(name);
  bool linked = false;
  switch (commit.mode) {
    case CommitMode::Replace:
      if (::renameat(dirfd, temp.name.c_str(), dirfd, target.c_str()) != 0)
        return errno_error(errno);
      break;
    case CommitMode::NoReplace:
      if (::renameat2(dirfd, temp.name.c_str(), dirfd, target.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        if (err != EINVAL && err != ENOSYS) return errno_error(err);
        // A file system that cannot refuse in the rename: a new link refuses atomically.
        if (::linkat(dirfd, temp.name.c_str(), dirfd, target.c_str(), 0) != 0)
          return errno_error(errno);
        linked = true;
      }
      break;
    case CommitMode::ReplaceIfVersion: {
      auto current = platform::stat_at(dirfd, target);
      if (!commit.expected || !current || platform::stamp_of(*current) != *commit.expected)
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
      if (!old || !same_file_content(*old, *commit.expected)) {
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

platform::FileStamp stamp_of_stat(const struct stat& st) {
  return platform::FileStamp{std::uint64_t(st.st_dev),
                             std::uint64_t(st.st_ino),
                             std::uint64_t(st.st_size),
                             {st.st_mtim.tv_sec, std::uint32_t(st.st_mtim.tv_nsec)},
                             {st.st_ctim.tv_sec, std::uint32_t(st.st_ctim.tv_nsec)}};
}

LocalFolderRun* local_run(const FolderCopy& options) {
  return static_cast<LocalFolderRun*>(options.run);
}

Result<CopiedFile> copy_local_link(std::string_view src_path, const HeldFolder& dir,
                                   std::string_view dst_name, const CommitOptions& commit,
                                   const FolderCopy& options) {
  std::string target(4096, '\0');
  ssize_t n = ::readlink(std::string(src_path).c_str(), target.data(), target.size());
  if (n < 0) return errno_error(errno);
  if (std::size_t(n) >= target.size()) return errno_error(ENAMETOOLONG);
  target.resize(std::size_t(n));
  struct stat st;
  if (::lstat(std::string(src_path).c_str(), &st) != 0) return errno_error(errno);

  const std::string name(dst_name);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (commit.mode == CommitMode::NoReplace) {
    // A link is made whole in one step and refuses an existing name: no temporary needed.
    if (::symlinkat(target.c_str(), dir.fd(), name.c_str()) != 0) return errno_error(errno);
    ::utimensat(dir.fd(), name.c_str(), times, AT_SYMLINK_NOFOLLOW);
  } else {
    if (auto* run = local_run(options)) run->note(dir);
    TempName temp{dir.fd(), {}, false};
    TW_TRY(make_under_temp_name(temp, [&](const std::string& temp_name) {
      return ::symlinkat(target.c_str(), dir.fd(), temp_name.c_str()) == 0;
    }));
    ::utimensat(dir.fd(), temp.name.c_str(), times, AT_SYMLINK_NOFOLLOW);
    TW_TRY(commit_local(dir.fd(), temp, name, commit));
  }
  if (options.sync) ::fsync(dir.fd());
  return CopiedFile{false, stamp_of_stat(st)};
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
  NewLocalFile(const HeldFolder& dir, LocalFolderRun* record)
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
      out_.fd =
          ::openat(dir_.fd(), temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      return out_.fd >= 0;
    });
  }

  int fd() const { return out_.fd; }
  bool is_open() const { return out_.fd >= 0; }

  // Gives the written file its name as `commit.mode` says; the data is flushed first when
  // `sync`.
  Result<void> commit(std::string_view name, const CommitOptions& commit, bool sync) {
    if (sync && ::fsync(out_.fd) != 0) return errno_error(errno);
    const std::string target(name);
    if (!temp_.live) {
      const std::string self = fmt::format("/proc/self/fd/{}", out_.fd);
      if (commit.mode == CommitMode::NoReplace) {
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
        return ::linkat(AT_FDCWD, self.c_str(), dir_.fd(), temp_name.c_str(), AT_SYMLINK_FOLLOW) ==
               0;
      }));
    }
    if (int err = out_.close_now()) return errno_error(err);
    return commit_local(dir_.fd(), temp_, target, commit);
  }

 private:
  const HeldFolder& dir_;
  LocalFolderRun* record_;
  TempName temp_;  // declared before the file: the file is closed before its name goes
  Fd out_;
};

// The data of another location's file, written into a local folder through the folder's
// handle. Dropped before `finish`, it leaves nothing behind.
class LocalFolderWriter final : public BackendWriter {
 public:
  LocalFolderWriter(HeldFolderRef dir, std::string name, LocalFolderRun* run, bool sync)
      : dir_(std::move(dir)), name_(std::move(name)), sync_(sync), out_(*dir_, run) {}

  Result<void> create(std::uint32_t mode) { return out_.create(mode); }

  Result<void> write(std::string_view data) override {
    if (!out_.is_open()) return std::unexpected(stream_closed_error());
    return write_fully(out_.fd(), data.data(), data.size());
  }

  Result<void> flush() override {
    if (!out_.is_open()) return std::unexpected(stream_closed_error());
    return {};
  }

  Result<void> set_modified(FileTime ft) override {
    if (!out_.is_open()) return std::unexpected(stream_closed_error());
    modified_ = ft;
    return {};
  }

  Result<void> finish(const CommitOptions& options) override {
    if (!out_.is_open()) return std::unexpected(stream_closed_error());
    const int fd = out_.fd();
    if (options.permissions && ::fchmod(fd, *options.permissions & 0777) != 0)
      return errno_error(errno);
    if (options.readonly) {
      struct stat st;
      if (::fstat(fd, &st) != 0 || ::fchmod(fd, st.st_mode & 0555) != 0) return errno_error(errno);
    }
    if (modified_) {
      const platform::Timestamp t = platform::from_filetime(*modified_);
      const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(t.sec), long(t.nsec)}};
      (void)::futimens(fd, times);
    }
    // The data is on the disk before its name is: a crash never leaves a short file.
    TW_TRY(out_.commit(name_, options, true));
    if (sync_) ::fsync(dir_->fd());
    return {};
  }

 private:
  HeldFolderRef dir_;  // declared before the file: it outlives the file's use of it
  std::string name_;
  bool sync_;
  NewLocalFile out_;
  std::optional<FileTime> modified_;
};

}  // namespace

Result<CopiedFile> LocalFolderOps::copy_in(std::string_view src_path, const HeldFolder& dir,
                                           std::string_view dst_name, const CommitOptions& commit,
                                           const FolderCopy& options,
                                           const ByteProgress& progress) {
  // No blocking open on a pipe, and never through a link put in the file's place.
  Fd src(::open(std::string(src_path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (src.fd < 0) {
    if (errno == ELOOP) return copy_local_link(src_path, dir, dst_name, commit, options);
    return errno_error(errno);
  }
  struct stat st;
  if (::fstat(src.fd, &st) != 0) return errno_error(errno);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file: not copied");
  // Blocking reads from here on (the other status flags were not asked for at the open).
  ::fcntl(src.fd, F_SETFL, 0);

  LocalFolderRun* run = local_run(options);
  // Permission bits without setuid, setgid and sticky: a copy never gains privileges. Made
  // with them at once when the creation mask keeps them all, which saves a chmod.
  const std::uint32_t mode = st.st_mode & 0777;
  const std::optional<std::uint32_t> umask = run ? run->umask() : std::nullopt;
  const bool mode_at_creation = umask && (mode & ~*umask) == mode;
  NewLocalFile out(dir, run);
  TW_TRY(out.create(mode_at_creation ? mode : 0600));

  if (progress && !progress(0)) return CopiedFile{true, {}};
  bool done = false;
  // One failed clone per file system is enough to know it cannot.
  static std::atomic<std::uint64_t> no_clone_dev{~std::uint64_t(0)};
  if (st.st_size > 0 && no_clone_dev.load() != std::uint64_t(st.st_dev)) {
    if (::ioctl(out.fd(), FICLONE, src.fd) == 0) {
      done = true;
      if (progress && !progress(std::uint64_t(st.st_size))) return CopiedFile{true, {}};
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
      const bool unsupported =
          err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == EBADF;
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
    if (n > 0 && progress && !progress(std::uint64_t(n))) return CopiedFile{true, {}};
  }
  if (!done) {
    std::vector<char> buffer(
        std::clamp<std::size_t>(std::size_t(st.st_size), kMinBuffer, kMaxBuffer));
    for (;;) {
      ssize_t n = ::read(src.fd, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno_error(errno);
      }
      if (n == 0) break;
      TW_TRY(write_fully(out.fd(), buffer.data(), std::size_t(n)));
      if (progress && !progress(std::uint64_t(n))) return CopiedFile{true, {}};
    }
  }

  if (!mode_at_creation && ::fchmod(out.fd(), mode) != 0) return errno_error(errno);
  TW_TRY(copy_xattrs(src.fd, out.fd()));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.fd(), times) != 0) return errno_error(errno);
  // A file that replaces another is flushed first: a crash must leave the old one or the whole
  // new one.
  TW_TRY(out.commit(dst_name, commit, options.sync || commit.mode == CommitMode::ReplaceIfVersion));
  if (options.sync && ::fsync(dir.fd()) != 0) return errno_error(errno);
  return CopiedFile{false, stamp_of_stat(st)};
}

Result<BackendWriterPtr> LocalFolderOps::create_write_in(const HeldFolderRef& parent,
                                                         std::string_view name,
                                                         std::uint32_t permissions,
                                                         const FolderCopy& options) {
  auto writer = std::make_unique<LocalFolderWriter>(parent, std::string(name), local_run(options),
                                                    options.sync);
  TW_TRY(writer->create(permissions));
  return BackendWriterPtr(std::move(writer));
}

namespace {

std::mutex g_record_mutex;
std::string g_record_dir;  // "<data folder>/transfers" once the program set it up
std::atomic<std::uint64_t> g_record_counter{0};
// Marks a record's entry as a working folder (`record_work_folder`) rather than a folder that
// holds temporary names; older records hold only the latter, which start with '/'.
constexpr char kWorkFolderMark = '+';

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

// Removes the working folder a dead run recorded: only a real folder of this user whose name
// starts with ".tw", reached through the recorded path without links.
std::size_t sweep_work_folder(const std::string& path) {
  const std::string_view parent = platform::parent_of(path);
  const std::string_view name = std::string_view(path).substr(parent.size() + 1);
  if (!path.starts_with('/') || parent == "/" || !name.starts_with(".tw") ||
      name.find('/') != std::string_view::npos)
    return 0;
  auto real = platform::resolve_path(parent, true);
  if (!real || *real != parent) return 0;
  auto dir = platform::open_folder_without_links(*real);
  if (!dir) return 0;
  auto st = platform::stat_at(dir->fd(), name);
  if (!st || !st->is_dir() || st->is_symlink() || st->uid != ::geteuid()) return 0;
  return platform::remove_tree(path) ? 1 : 0;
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

LocalFolderRun::~LocalFolderRun() {
  if (fd_ < 0) return;
  ::unlink(path_.c_str());
  ::close(fd_);
}

bool LocalFolderRun::open_record() {
  if (fd_ >= 0) return true;
  std::string dir;
  {
    std::lock_guard g(g_record_mutex);
    dir = g_record_dir;
  }
  if (dir.empty() || !platform::ensure_private_dir(dir)) return false;
  path_ = fmt::format("{}/{}-{}.rec", dir, ::getpid(), g_record_counter.fetch_add(1));
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return false;
  if (!try_lock_whole(fd_)) {
    ::close(std::exchange(fd_, -1));
    return false;
  }
  const std::string head = fmt::format("{}", ::getpid());
  (void)!::write(fd_, head.c_str(), head.size() + 1);
  return true;
}

void LocalFolderRun::note(const HeldFolder& folder) {
  std::lock_guard lock(mutex_);
  const std::pair key{folder.dev(), folder.ino()};
  if (std::find(noted_.begin(), noted_.end(), key) != noted_.end()) return;
  noted_.push_back(key);
  if (!open_record()) return;
  // The folder's path now, names separated by NUL (a name may hold a line break).
  char buf[PATH_MAX];
  const std::string self = fmt::format("/proc/self/fd/{}", folder.fd());
  ssize_t n = ::readlink(self.c_str(), buf, sizeof buf - 1);
  if (n <= 0) return;
  buf[n] = '\0';
  (void)!::write(fd_, buf, std::size_t(n) + 1);
}

void LocalFolderRun::note_work_folder(std::string_view path) {
  std::lock_guard lock(mutex_);
  if (!open_record()) return;
  // A working folder is told from a folder of temporary names by its leading mark.
  const std::string entry = fmt::format("{}{}", kWorkFolderMark, path);
  (void)!::write(fd_, entry.c_str(), entry.size() + 1);
}

std::unique_ptr<FolderRun> record_work_folder(std::string_view path) {
  {
    std::lock_guard g(g_record_mutex);
    if (g_record_dir.empty()) return nullptr;
  }
  auto run = std::make_unique<LocalFolderRun>();
  run->note_work_folder(path);
  return run;
}

std::size_t sweep_killed_local_temps(std::string_view data_dir) {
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
    Fd record(
        ::openat(::dirfd(listing), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (record.fd < 0) continue;
    struct stat st;
    if (::fstat(record.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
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
    // Temporary names carry the process number, so they are left alone while a living process
    // has it; a working folder has a name of its own and goes whenever its record is dead.
    const bool pid_dead = std::find(alive.begin(), alive.end(), pid) == alive.end();
    std::size_t i = pid.empty() ? d.content.size() : pid.size() + 1;
    while (i < d.content.size()) {
      const std::size_t j = d.content.find('\0', i);
      if (j == std::string::npos) break;  // a path cut off by the kill
      const std::string entry = d.content.substr(i, j - i);
      if (entry.starts_with(kWorkFolderMark))
        removed += sweep_work_folder(entry.substr(1));
      else if (pid_dead && entry.starts_with('/'))
        removed += sweep_folder(entry, pid);
      i = j + 1;
    }
    ::unlinkat(::dirfd(listing), d.name.c_str(), 0);
  }
  ::closedir(listing);
  return removed;
}

std::optional<std::uint32_t> LocalFolderRun::umask() {
  std::lock_guard lock(mutex_);
  if (umask_read_) return umask_;
  umask_read_ = true;
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return std::nullopt;
  char line[256];
  while (std::fgets(line, sizeof line, f)) {
    unsigned mask = 0;
    if (std::sscanf(line, "Umask: %o", &mask) == 1) {
      umask_ = mask & 0777;
      break;
    }
  }
  std::fclose(f);
  return umask_;
}

void use_unnamed_files_for_tests(bool on) { g_unnamed_files = on; }

}  // namespace tw::fs
