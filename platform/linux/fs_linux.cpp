// The file-system layer on Linux (platform/fs.h).

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "base/io_kind.h"
#include "platform/file_length.h"
#include "platform/file_times.h"
#include "platform/folder_walk.h"
#include "platform/fs.h"
#include "platform/linux/fs_linux_shared.h"

namespace tw::platform {

// --- errors --------------------------------------------------------------------------------

int windows_error_code(int err, ExistsAs exists) {
  // Several errno values share one code, so the original number cannot be recovered from the
  // result. EACCES, EPERM and EISDIR all come out as kErrAccessDenied.
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return kErrFileNotFound;
    case ENOTDIR:
      return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:  // Windows refuses a folder where a file is wanted with "access denied"
      return kErrAccessDenied;
    case EROFS:
      return kErrWriteProtect;
    case EBUSY:
    case ETXTBSY:
      return kErrSharingViolation;
    case EEXIST:
      // errno does not say what was being created, so the caller does: the folder-making functions
      // below pass ExistsAs::Folder.
      return exists == ExistsAs::Folder ? kErrAlreadyExists : kErrFileExists;
    case EINVAL:
      return kErrInvalidParameter;
    case ENOSPC:
    case EDQUOT:
      return kErrDiskFull;
    case ENOTEMPTY:
      return kErrDirNotEmpty;
    case ENAMETOOLONG:
      return kErrFilenameTooLong;
    case EXDEV:
      return kErrNotSameDevice;
    default:
      // An errno without a counterpart keeps its number above the base: ELOOP becomes
      // kForeignErrnoBase + ELOOP, which io_kind_of then sorts under kOther.
      return kForeignErrnoBase + err;
  }
}

// Takes the translated code, not an errno, so it has to run after windows_error_code, as os_error
// does.
std::string_view io_kind_of(int code) {
  switch (code) {
    case kErrFileNotFound:
    case kErrPathNotFound:
      return io_kind::kNotFound;
    case kErrAccessDenied:
      return io_kind::kPermissionDenied;
    case kErrNotSameDevice:
      return io_kind::kCrossesDevices;
    case kErrWriteProtect:
      return io_kind::kReadOnlyFilesystem;
    case kErrSharingViolation:
      return io_kind::kResourceBusy;
    case kErrFileExists:
    case kErrAlreadyExists:
      return io_kind::kAlreadyExists;
    case kErrInvalidParameter:
    case kErrBadPathname:
      return io_kind::kInvalidInput;
    case kErrDiskFull:
      return io_kind::kStorageFull;
    case kErrDirNotEmpty:
      return io_kind::kDirectoryNotEmpty;
    case kErrFilenameTooLong:
      return io_kind::kInvalidFilename;
    default:
      return io_kind::kOther;
  }
}

// The text comes from the errno, but the number in the message is the translated code. ENOENT
// reads "No such file or directory" followed by the value of kErrFileNotFound.
Error os_error(int err, ExistsAs exists) {
  char buf[256];
  // The text may lie in a static string with `buf` left untouched, so the returned pointer is what
  // must be used.
  const char* text = strerror_r(err, buf, sizeof buf);  // GNU form: returns the text
  int code = windows_error_code(err, exists);
  Error e = Error::os(code, fmt::format("{} (os error {})", text, code));
  e.kind = io_kind_of(code);
  return e;
}

// Reads errno at the moment of the call, so nothing that may change it can stand between the
// failed system call and this one.
Error last_os_error(ExistsAs exists) { return os_error(errno, exists); }

namespace linux_fs {

std::unexpected<Error> fail_errno(int err, ExistsAs exists) {
  return std::unexpected(os_error(err, exists));
}
std::unexpected<Error> fail_last(ExistsAs exists) { return fail_errno(errno, exists); }

// A NUL-terminated copy of a path; a path holding NUL cannot name anything.
Result<std::string> c_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail_errno(EINVAL);
  // The same answer the kernel gives for opening an empty path.
  if (path.empty()) return fail_errno(ENOENT);
  return std::string(path);
}

// A single name inside an open folder: never empty, ".", ".." or holding '/' or NUL.
Result<std::string> child_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return fail_errno(EINVAL);
  return std::string(name);
}

FileStat from_statx(const struct statx& sx) {
  FileStat st;
  st.mode = sx.stx_mode;
  st.uid = sx.stx_uid;
  st.gid = sx.stx_gid;
  st.size = sx.stx_size;
  st.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
  st.ino = sx.stx_ino;
  st.mtime = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  st.ctime = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
  // Not every file system records a creation time; without the mask bit the fields hold nothing
  // usable and `btime` stays unset.
  if (sx.stx_mask & STATX_BTIME) st.btime = Timestamp{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  // The attribute counts only if the kernel says it can report it. On a kernel that cannot, this
  // is false even for a mount point, which is why describe_entry also compares devices.
  st.mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) &&
                  (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
  return st;
}

// With AT_EMPTY_PATH and an empty path this describes `dirfd` itself, which is how stat_fd and
// File::stat use it.
Result<FileStat> statx_at(int dirfd, const char* path, int flags) {
  struct statx sx;
  if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) !=
      0)
    return fail_last();
  return from_statx(sx);
}

// What from_statx reads, and no link count, access time or block count. A field added to
// from_statx needs its bit here too, or examine_at would hand out a value the kernel need not have
// filled in.
constexpr unsigned kExamineMask = STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO |
                                  STATX_SIZE | STATX_MTIME | STATX_CTIME | STATX_BTIME;

}  // namespace linux_fs

// --- times ---------------------------------------------------------------------------------

namespace {
// A FileTime tick is 100 nanoseconds.
constexpr std::int64_t kTicksPerSec = 10'000'000;
constexpr std::int64_t kEpochDeltaSecs = 11'644'473'600;  // 1601-01-01 to 1970-01-01
}  // namespace

FileTime to_filetime(Timestamp t) {
  // Worked in 128 bits, since seconds times ten million can overflow 64. The Unix epoch itself
  // gives 11,644,473,600 * 10,000,000 = 116,444,736,000,000,000 ticks; nanoseconds below a full
  // 100 are dropped, so 250 ns adds 2 ticks.
  __int128 ticks = (static_cast<__int128>(t.sec) + kEpochDeltaSecs) * kTicksPerSec + t.nsec / 100;
  // Times out of range are held at the nearest limit instead of wrapping round.
  if (ticks > INT64_MAX) return INT64_MAX;
  if (ticks < INT64_MIN) return INT64_MIN;
  return static_cast<FileTime>(ticks);
}

Timestamp from_filetime(FileTime ft) {
  std::int64_t secs = ft / kTicksPerSec, rem = ft % kTicksPerSec;
  // Division rounds toward zero, but the nanoseconds must not be negative. For ft = -1, secs is 0
  // and rem -1; they become -1 and 9,999,999, so the result is one tick before 1601 with
  // 999,999,900 ns.
  if (rem < 0) {
    rem += kTicksPerSec;
    --secs;
  }
  return {secs - kEpochDeltaSecs, static_cast<std::uint32_t>(rem * 100)};
}

// --- metadata ------------------------------------------------------------------------------

bool FileStat::is_dir() const { return S_ISDIR(mode); }
bool FileStat::is_symlink() const { return S_ISLNK(mode); }
bool FileStat::is_regular() const { return S_ISREG(mode); }
// Looks at the owner's write bit alone, whoever is asking; it does not tell whether this process
// may write. Links are left out because their own mode bits carry no meaning on Linux.
bool FileStat::readonly() const { return !S_ISLNK(mode) && !(mode & S_IWUSR); }

std::uint32_t windows_attributes(const FileStat& st, std::string_view name) {
  std::uint32_t a = 0;
  if (st.readonly()) a |= kAttrReadonly;
  if (!name.empty() && name.front() == '.') a |= kAttrHidden;
  if (st.is_dir()) a |= kAttrDirectory;
  if (st.is_symlink() || st.mount_root) a |= kAttrReparsePoint;
  // kAttrNormal stands alone: it is given only when no other attribute applies.
  return a ? a : kAttrNormal;
}

// The change time is part of the stamp because setting the modification time back, as set_modified
// can, still moves it forward.
FileStamp stamp_of(const FileStat& st) { return {st.dev, st.ino, st.size, st.mtime, st.ctime}; }

Result<FileStat> stat_path(std::string_view path, bool follow_links) {
  auto p = TW_TRY(c_path(path));
  return statx_at(AT_FDCWD, p.c_str(), follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
}

// child_name limits the look-up to one step inside `dirfd`, and a link found there is described
// itself, not its target.
Result<FileStat> stat_at(int dirfd, std::string_view name) {
  auto n = TW_TRY(child_name(name));
  return statx_at(dirfd, n.c_str(), AT_SYMLINK_NOFOLLOW);
}

Result<FileStat> stat_fd(int fd) { return statx_at(fd, "", AT_EMPTY_PATH); }

// The name is passed on unchecked, unlike in stat_at, and must not be null since its first
// character is read. An empty name describes `dirfd` itself.
Result<FileStat> examine_at(int dirfd, const char* name) {
  struct statx sx;
  // AT_STATX_DONT_SYNC accepts cached attributes, so on a network file system the answer may lag
  // behind the server.
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC | (*name ? 0 : AT_EMPTY_PATH);
  if (::statx(dirfd, name, flags, linux_fs::kExamineMask, &sx) != 0) return fail_last();
  return linux_fs::from_statx(sx);
}

// --- open files ----------------------------------------------------------------------------

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so its destructor does not close the descriptor now owned here.
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

File::~File() {
  // A close error is lost here; a caller that wants to hear of it calls close() first.
  if (fd_ >= 0) ::close(fd_);
}

Result<void> File::close() {
  // Closing a file that is not open succeeds, so a second call does no harm.
  if (fd_ < 0) return {};
  // Given up before the call, because Linux frees the descriptor even when close reports an error.
  // A second close could hit a file another thread has just opened under the same number.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0 && errno != EINTR) return fail_last();
  return {};
}

Result<File> File::open_read(std::string_view path) {
  auto p = TW_TRY(c_path(path));
  // Non-blocking only for the open itself, so a named pipe cannot hang the caller here.
  File f(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!f.is_open()) return fail_last();
  auto st = TW_TRY(f.stat());
  // Linux lets a folder be opened for reading, so it has to be turned away here; `f` closes it on
  // return.
  if (st.is_dir()) return fail_errno(EISDIR);
  int fl = ::fcntl(f.fd_, F_GETFL);
  if (fl >= 0) ::fcntl(f.fd_, F_SETFL, fl & ~O_NONBLOCK);
  return f;
}

// Neither creates nor shortens the file: a missing one is an error, and writing starts over the
// existing bytes from offset 0.
Result<File> File::open_write(std::string_view path) {
  auto p = TW_TRY(c_path(path));
  File f(::open(p.c_str(), O_WRONLY | O_CLOEXEC));
  if (!f.is_open()) return fail_last();
  return f;
}

Result<File> File::create_new(std::string_view path, std::uint32_t perms) {
  auto p = TW_TRY(c_path(path));
  // O_EXCL makes the check and the creation one step, and a link at this name counts as existing
  // even when its target is missing. The umask still takes bits from `perms`.
  File f(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, perms));
  if (!f.is_open()) return fail_last();
  return f;
}

Result<File> File::create_or_truncate(std::string_view path, std::uint32_t perms) {
  auto p = TW_TRY(c_path(path));
  // A link as the last part of the path is refused, so its target is not emptied. `perms` matters
  // only for a file made here; an existing one keeps its mode.
  File f(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, perms));
  if (!f.is_open()) return fail_last();
  return f;
}

// May return fewer bytes than asked for. Zero for a non-empty buffer means the end of the file.
Result<std::size_t> File::read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_last();
  }
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buf) const {
  // An offset that off_t cannot hold lies past the end of any file, so it reads as the end rather
  // than as an error.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return 0;
  for (;;) {
    ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail_last();
  }
}

// Starts at the current position, not at the beginning of the file. If a read fails, what was
// gathered so far is dropped.
Result<std::string> File::read_to_end() {
  std::string out;
  char buf[8192];
  for (;;) {
    const std::size_t n = TW_TRY(read(buf));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

Result<void> File::write_all(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_last();
    }
    // A write may take only part of the data: if 4 of 10 bytes went out, the next round offers the
    // other 6. After an error, some of the data may thus already be in the file.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> File::seek(std::uint64_t offset) {
  // off_t is signed, so a larger value would turn negative in the cast.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return fail_errno(EINVAL);
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return fail_last();
  return {};
}

// Covers the file, not its name in the folder; after creating or renaming, sync_parent_dir does
// that part.
Result<void> File::sync() {
  if (::fsync(fd_) != 0) return fail_last();
  return {};
}

Result<FileStat> File::stat() const { return statx_at(fd_, "", AT_EMPTY_PATH); }

Result<void> File::set_permissions(std::uint32_t perms) {
  // The mask drops the file type bits, so a whole `mode` from FileStat may be passed in.
  if (::fchmod(fd_, perms & 07777) != 0) return fail_last();
  return {};
}

Result<void> set_file_length(File& f, std::uint64_t length) {
  if (length > std::uint64_t(INT64_MAX)) {
    // fail_last takes its error from errno, so the refusal is put there.
    errno = EFBIG;
    return fail_last();
  }
  // Growing a file this way fills the new part with zeros; the read and write position does not
  // move.
  if (::ftruncate(f.fd(), off_t(length)) != 0) return fail_last();
  return {};
}

Result<void> File::set_modified(FileTime ft) {
  Timestamp t = from_filetime(ft);
  // The first slot is the access time, which UTIME_OMIT leaves as it is.
  struct timespec times[2] = {{0, UTIME_OMIT}, {t.sec, static_cast<long>(t.nsec)}};
  if (::futimens(fd_, times) != 0) return fail_last();
  return {};
}

Result<File> duplicate_file(const File& f) {
  // The copy has its own descriptor but shares the position: reading through one moves the other.
  // Each is closed on its own.
  File copy(::fcntl(f.fd(), F_DUPFD_CLOEXEC, 0));
  if (!copy.is_open()) return fail_last();
  return copy;
}

Result<std::string> path_of_open_file(const File& f) {
  auto st = TW_TRY(f.stat());
  struct stat links;
  if (::fstat(f.fd(), &links) != 0) return fail_last();
  // Checked before the link is read, since the kernel marks a removed file by adding " (deleted)"
  // to the text, which could pass for a real name.
  if (links.st_nlink == 0) return fail_errno(ENOENT);  // its last name is gone
  char buf[PATH_MAX];
  auto link = fmt::format("/proc/self/fd/{}", f.fd());
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n < 0) return fail_last();
  // readlink cuts a long text silently, so a full buffer is taken as cut.
  if (static_cast<std::size_t>(n) >= sizeof buf) return fail_errno(ENAMETOOLONG);
  std::string path(buf, static_cast<std::size_t>(n));
  // Pipes and sockets have texts such as "pipe:[123]" instead of a path.
  if (path.empty() || path.front() != '/') return fail_errno(ENOENT);
  auto again = TW_TRY(stat_path(path, false));
  // The file may have been renamed, and another put in its place, since the link was read. The
  // path is returned only if it still leads to the same device and inode, and it holds for that
  // moment only.
  if (again.dev != st.dev || again.ino != st.ino) return fail_errno(ENOENT);
  return path;
}

namespace {
// Together with the process id this gives each parked name in unlink_open_file its own number,
// across threads too.
std::atomic<unsigned> g_aside_counter{0};
}  // namespace

// Linux removes by name, not by descriptor. The name is therefore looked up, moved aside, compared
// with the open file by device and inode, and only then removed.
Result<void> unlink_open_file(const File& f) {
  auto held = TW_TRY(f.stat());
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto path = TW_TRY(path_of_open_file(f));
    std::string dir(parent_of(path));
    // Park the name where nobody else looks, so the item removed is the one compared.
    std::string aside;
    for (;;) {
      // The parked name stays in the same folder, so the move never crosses file systems. For "/"
      // the prefix is empty, which gives "/.tw-delete-..." rather than a double slash.
      aside = fmt::format("{}/.tw-delete-{}-{}", dir == "/" ? "" : dir, ::getpid(),
                          g_aside_counter.fetch_add(1));
      auto moved = rename_no_replace(path, aside);
      if (moved) break;
      // A parked name already in use only leads to the next counter value; other errors end the
      // call.
      if (moved.error().os_code != kErrFileExists) return std::unexpected(moved.error());
    }
    auto now = stat_path(aside, false);
    if (now && now->dev == held.dev && now->ino == held.ino) {
      int rc = held.is_dir() ? ::rmdir(aside.c_str()) : ::unlink(aside.c_str());
      if (rc == 0) return {};
      // Saved first, because moving the item back may change errno.
      int err = errno;
      (void)rename_no_replace(aside, path);
      return fail_errno(err);
    }
    // Another item took the name between the look-up and the move: give it its name back.
    TW_TRY(rename_no_replace(aside, path));
  }
  // Three times in a row the name led to some other item by the time it was moved.
  return fail_errno(EBUSY);
}

// --- folders -------------------------------------------------------------------------------

// The open folder of a stream and the reader of its entries.
struct DirStream::Listing {
  // The lister keeps only the descriptor's number, so the folder that owns it must live as long as
  // the lister does.
  explicit Listing(WalkFolder f) : folder(std::move(f)) { lister.start(folder); }
  WalkFolder folder;
  FolderLister lister;
};

DirStream::DirStream(std::unique_ptr<Listing> listing, std::uint64_t dev)
    : listing_(std::move(listing)), dev_(dev) {}
// Defaulted here, where Listing is complete: the unique_ptr needs the full type to delete it.
DirStream::DirStream(DirStream&& o) noexcept = default;
DirStream& DirStream::operator=(DirStream&& o) noexcept = default;
DirStream::~DirStream() = default;

Result<DirStream> DirStream::open(std::string_view path) {
  auto p = TW_TRY(c_path(path));
  // A link to a folder is followed here, unlike in WalkFolder::open_root.
  File f(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f.is_open()) return fail_last();
  auto st = TW_TRY(f.stat());
  // release() hands the descriptor over to the WalkFolder, so `f` no longer closes it.
  return DirStream(std::make_unique<Listing>(WalkFolder::adopt(f.release())), st.dev);
}

Result<DirStream> DirStream::open_at(const File& dir) {
  File f(::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0));
  if (!f.is_open()) return fail_last();
  // The copy shares the folder's read position: start from its first entry.
  if (::lseek(f.fd(), 0, SEEK_SET) < 0) return fail_last();
  auto st = TW_TRY(f.stat());
  // A File need not be a folder, and a regular file gets through the seek above as well.
  if (!st.is_dir()) return fail_errno(ENOTDIR);
  return DirStream(std::make_unique<Listing>(WalkFolder::adopt(f.release())), st.dev);
}

namespace {

// Batches grow from one entry (a caller that wants only the first pays for one) to this.
constexpr std::size_t kMaxBatch = 4096;
// From this many entries a batch is described by several threads.
constexpr std::size_t kParallelFrom = 1024;
// Entries a thread takes at a time from a shared batch.
constexpr std::size_t kExamineChunk = 64;
constexpr unsigned kMaxExamineThreads = 4;

// Describes the entry `e` of the folder `fd` (read on the device `dev`); false when it is gone
// since the folder was read.
bool describe_entry(int fd, std::uint64_t dev, DirEntry& e) {
  auto st = linux_fs::statx_at(fd, e.name.c_str(), AT_SYMLINK_NOFOLLOW);
  if (st) {
    // A folder on another device than its parent is a mount point, even where the kernel does not
    // report the attribute.
    if (st->is_dir() && st->dev != dev) st->mount_root = true;
    e.is_dir = st->is_dir();
    e.stat = *st;
    return true;
  }
  // Otherwise `is_dir` stays what the listing said (a folder that may be read but not
  // searched).
  return st.error().os_code != kErrFileNotFound;
}

// Describes every entry of `batch`, on several threads when it is large; the ones that are gone
// are dropped.
void describe_batch(int fd, std::uint64_t dev, std::vector<DirEntry>& batch) {
  // Not vector<bool>: its elements share bytes, and threads writing neighbouring entries would
  // race.
  std::vector<char> gone(batch.size(), 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      // Each call claims the next 64 entries for one thread. A batch of 1024 is handed out from 0,
      // 64 and so on up to 960; a thread that then draws 1024 or more returns. Relaxed order is
      // enough, since the results are read only after the joins.
      const std::size_t from = next.fetch_add(kExamineChunk, std::memory_order_relaxed);
      if (from >= batch.size()) return;
      const std::size_t to = std::min(batch.size(), from + kExamineChunk);
      for (std::size_t i = from; i < to; ++i) gone[i] = !describe_entry(fd, dev, batch[i]);
    }
  };
  std::vector<std::thread> helpers;
  if (batch.size() >= kParallelFrom) {
    // hardware_concurrency may answer 0, and without the floor of 1 the subtraction below would
    // wrap to a huge count.
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // This thread works too, so it is taken off: 8 cores give min(4, 8) - 1 = 3 helpers, a single
    // core none.
    const unsigned extra = std::min(kMaxExamineThreads, cores) - 1;
    try {
      for (unsigned i = 0; i < extra; ++i) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: the ones started and this one do it all.
    }
  }
  work();
  // The helpers use `gone`, `next` and `batch` by reference, so they must finish before the
  // results are read and the locals go away.
  for (std::thread& t : helpers) t.join();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < batch.size(); ++i)
    if (!gone[i]) {
      // Closes the gaps while keeping the order: with A, B, C and B gone, C moves to slot 1 and
      // `kept` ends at 2. The test avoids moving an entry onto itself.
      if (kept != i) batch[kept] = std::move(batch[i]);
      ++kept;
    }
  batch.resize(kept);
}

}  // namespace

bool DirStream::read_ahead() {
  ahead_.clear();
  ahead_at_ = 0;
  // Goes round again when every entry of a batch vanished before it was described; an empty batch
  // must not look like the end of the folder.
  while (!ended_ && ahead_.empty()) {
    while (ahead_.size() < batch_) {
      ListedEntry listed;
      const FolderLister::Step step = listing_->lister.next(listed);
      if (step != FolderLister::Step::Entry) {
        // Held back rather than returned, so that next() can first hand out the entries already
        // read.
        if (step == FolderLister::Step::Failed) failed_ = listing_->lister.error();
        ended_ = true;
        break;
      }
      DirEntry e;
      // Taken over at once, since the listed name points into the lister's buffer, which a later
      // read overwrites.
      e.name = listed.name;
      e.is_dir = listed.kind == EntryKind::Folder;
      ahead_.push_back(std::move(e));
    }
    // Doubling from 1, the eleventh batch is the first to reach 1024 entries and so the first to
    // use helper threads.
    batch_ = std::min(kMaxBatch, batch_ * 2);
    describe_batch(listing_->folder.fd(), dev_, ahead_);
  }
  return !ahead_.empty();
}

std::optional<Result<DirEntry>> DirStream::next() {
  // read_ahead runs only when the batch is used up, and it resets ahead_at_ to 0 before the index
  // is used.
  if (ahead_at_ < ahead_.size() || read_ahead())
    return Result<DirEntry>(std::move(ahead_[ahead_at_++]));
  // The entries read before a failure come first, then the failure, then the end.
  if (failed_) return Result<DirEntry>(std::unexpected(*std::exchange(failed_, std::nullopt)));
  return std::nullopt;
}

namespace {

Result<void> create_dir_all_with(std::string_view path, std::uint32_t mode) {
  auto p = TW_TRY(c_path(path));
  // The full path is tried first and parents are made only on ENOENT. For a/b/c where only a
  // exists, this fails, the recursion makes a/b, and the second mkdir makes a/b/c.
  if (::mkdir(p.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == EEXIST) {
    // Links are followed, so a link to a folder counts as the folder being there.
    auto st = stat_path(path, true);
    if (st && st->is_dir()) return {};
    return fail_errno(EEXIST, ExistsAs::Folder);
  }
  if (err != ENOENT) return fail_errno(err, ExistsAs::Folder);
  std::string_view parent = parent_of(path);
  // Ends the recursion where there is no further parent to make.
  if (parent == path || parent == "/" || parent == ".") return fail_errno(err, ExistsAs::Folder);
  TW_TRY(create_dir_all_with(parent, mode));
  if (::mkdir(p.c_str(), mode) == 0) return {};
  err = errno;
  if (err == EEXIST) {  // made by someone else meanwhile
    auto st = stat_path(path, true);
    if (st && st->is_dir()) return {};
  }
  return fail_errno(err, ExistsAs::Folder);
}

}  // namespace

Result<void> create_dir_all(std::string_view path) { return create_dir_all_with(path, 0777); }

Result<void> remove_file(std::string_view path) {
  auto p = TW_TRY(c_path(path));
  if (::unlink(p.c_str()) != 0) return fail_last();
  return {};
}

namespace {

// Removes everything inside the open folder `dir`, each entry through the folder that holds it,
// a folder after its contents. A mounted file system below is never emptied: it belongs to
// someone else.
Result<void> remove_contents(const WalkFolder& dir) {
  // walk_tree reports a Stop from `entry` or `left` as success, so the error behind it is carried
  // out through this variable.
  std::optional<Error> failure;
  TreeVisit visit;
  visit.entry = [&](const TreeEntry& e) {
    // Folders wait for `left`, when their contents are gone and they can be removed.
    if (e.kind == EntryKind::Folder) return TreeStep::Continue;
    // An entry that someone else has already removed is as good as removed here.
    if (::unlinkat(e.folder->fd(), e.name, 0) == 0 || errno == ENOENT) return TreeStep::Continue;
    failure = last_os_error();
    return TreeStep::Stop;
  };
  visit.left = [&](const TreeEntry& e) {
    if (::unlinkat(e.folder->fd(), e.name, AT_REMOVEDIR) == 0) return TreeStep::Continue;
    failure = last_os_error();
    return TreeStep::Stop;
  };
  // Stop makes walk_tree return the error itself, so that one arrives in `walked`, not in
  // `failure`.
  visit.failed = [](const TreeEntry&, const Error&) { return TreeStep::Stop; };
  auto walked = walk_tree(dir, visit);
  if (!walked) {
    // A mount point inside the tree gets the same answer as remove_tree gives when the path itself
    // is one.
    if (walked.error().os_code == kErrNotSameDevice) return fail_errno(EBUSY);
    return walked;
  }
  if (failure) return std::unexpected(std::move(*failure));
  return {};
}

Result<void> remove_tree_once(const std::string& path) {
  // Refuses a link, so if the folder was swapped for one after remove_tree looked, nothing behind
  // it is emptied.
  auto dir = TW_TRY(WalkFolder::open_root(path));
  TW_TRY(remove_contents(dir));
  if (::rmdir(path.c_str()) != 0) return fail_last();
  return {};
}

// Gives write permission back to the user's own folders in the tree `dir` that lack it.
void make_folders_writable(const WalkFolder& dir) {
  const auto writable = [](const WalkFolder& folder) {
    auto self = statx_at(folder.fd(), "", AT_EMPTY_PATH);
    // Without the owner's write bit a folder's entries cannot be removed. Folders of other users
    // are left as they are.
    if (self && self->uid == ::geteuid() && !(self->mode & S_IWUSR))
      ::fchmod(folder.fd(), (self->mode & 07777) | S_IWUSR);
  };
  // walk_tree reports no `entered` for its root, so the root is handled on its own.
  writable(dir);
  TreeVisit visit;
  // Runs as each folder is opened, before its contents are visited. With no `failed` handler set,
  // the walk passes over folders it cannot open.
  visit.entered = [&](const WalkFolder& folder, const TreeEntry&) {
    writable(folder);
    return TreeStep::Continue;
  };
  (void)walk_tree(dir, visit);
}

}  // namespace

Result<void> remove_tree(std::string_view path) {
  auto p = TW_TRY(c_path(path));
  auto st = TW_TRY(stat_path(path, false));
  if (!st.is_dir()) return remove_file(path);  // a file, or a link (its target untouched)
  // A mount point is never emptied: the file system mounted there is not part of this tree.
  if (st.mount_root) return fail_errno(EBUSY);
  // Tried without touching permissions first; only a failure leads to the second try after
  // make_folders_writable.
  auto first = remove_tree_once(p);
  if (first) return {};
  auto dir = WalkFolder::open_root(p);
  if (!dir) return first;
  make_folders_writable(*dir);
  if (remove_tree_once(p)) return {};
  // The error of the first try is reported, not that of the retry.
  return first;
}

Result<void> set_modified(std::string_view path, FileTime ft) {
  auto p = TW_TRY(c_path(path));
  Timestamp t = from_filetime(ft);
  struct timespec times[2] = {{0, UTIME_OMIT}, {t.sec, static_cast<long>(t.nsec)}};
  // Flags of 0 mean a link is followed and the target's time is set.
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return fail_last();
  return {};
}

Result<std::string> canonical_path(std::string_view path) {
  auto p = TW_TRY(c_path(path));
  // realpath allocates the result with malloc, hence free as the deleter. It fails if any part of
  // the path does not exist.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(p.c_str(), nullptr), &std::free);
  if (!real) return fail_last();
  return std::string(real.get());
}

Result<std::string> read_link(std::string_view path) {
  auto p = TW_TRY(c_path(path));
  std::string out(256, '\0');
  while (true) {
    const ssize_t n = ::readlink(p.c_str(), out.data(), out.size());
    if (n < 0) return fail_last();
    // readlink neither ends the text with NUL nor reports a cut, so only a result shorter than the
    // buffer is known to be whole. A target of exactly 256 bytes takes a second round with 512.
    if (static_cast<std::size_t>(n) < out.size()) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    // Cut at the buffer's length: the target may be longer.
    if (out.size() >= (1u << 20)) return fail(os_error(ENAMETOOLONG));
    out.resize(out.size() * 2);
  }
}

// The target is stored as given, without a check that it exists; a relative one is later resolved
// from the folder that holds the link.
Result<void> make_symlink(std::string_view target, std::string_view path) {
  auto t = TW_TRY(c_path(target));
  auto p = TW_TRY(c_path(path));
  if (::symlink(t.c_str(), p.c_str()) != 0) return fail_last();
  return {};
}

// A new, renamed or removed name is part of the folder's data, so it is the folder that must be
// flushed for the change to survive a crash.
Result<void> sync_parent_dir(std::string_view path) {
  auto dir = TW_TRY(c_path(parent_of(path)));
  File f(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f.is_open()) return fail_last();
  return f.sync();
}

// --- private files and folders -------------------------------------------------------------

Result<void> ensure_private_dir(std::string_view dir) {
  auto p = TW_TRY(c_path(dir));
  if (::mkdir(p.c_str(), kPrivateDirMode) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    std::string_view parent = parent_of(dir);
    if (parent == dir || parent == ".") return fail_errno(err, ExistsAs::Folder);
    // Only missing parents are made (private as well); existing ones are not changed.
    TW_TRY(create_dir_all_with(parent, kPrivateDirMode));
    // If another process made the folder meanwhile, this gives EEXIST and the checks below decide
    // whether it will do.
    if (::mkdir(p.c_str(), kPrivateDirMode) == 0) return {};
    err = errno;
  }
  if (err != EEXIST) return fail_errno(err, ExistsAs::Folder);
  // Owner and mode are checked and changed through one open descriptor, so they concern the same
  // folder even if the name is moved meanwhile.
  File f(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!f.is_open()) return fail_last(ExistsAs::Folder);
  auto st = TW_TRY(f.stat());
  if (st.uid != ::geteuid()) return fail_errno(EPERM);
  // The mask only takes bits away, so a folder the owner had restricted further is not opened up.
  if (st.mode & 077) TW_TRY(f.set_permissions(st.mode & kPrivateDirMode));
  return {};
}

Result<File> create_private_file(std::string_view path) {
  return File::create_new(path, kPrivateFileMode);
}

// Gives nothing both when the query fails and when the file system reports no access time.
std::optional<Timestamp> access_time(const File& f) {
  struct statx sx;
  if (::statx(f.fd(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_ATIME, &sx) != 0 ||
      !(sx.stx_mask & STATX_ATIME))
    return std::nullopt;
  return Timestamp{sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
}

Result<std::FILE*> stdio_stream_of(const File& file, const char* mode) {
  // The stream gets its own descriptor, so fclose leaves `file` open. The position is shared, and
  // the stream's buffering may move it further than the caller has read.
  const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(last_os_error());
  std::FILE* stream = ::fdopen(fd, mode);
  if (!stream) {
    // Kept because close may overwrite errno. The copy is closed here since no stream took it
    // over.
    const int saved = errno;
    ::close(fd);
    return std::unexpected(os_error(saved));
  }
  return stream;
}

}  // namespace tw::platform
