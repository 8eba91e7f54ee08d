#pragma once
// The file-system layer. The rest of the program is written against the outcomes of the Windows
// file calls (error numbers, attributes, replace rules); this header gives the nearest native
// form of each on Linux:
//  - errno values become the Windows error numbers the user's texts key on, in texts of the form
//    "<system message> (os error N)";
//  - attributes are derived: hidden = the name starts with ".", read-only = the owner may not
//    write, system = never; links and mount points carry the reparse-point bit;
//  - a move "without replace" never replaces anything, not even in a race;
//  - walks (platform/folder_walk.h) never follow links and never enter another mounted file
//    system.
// Paths are absolute or relative POSIX paths as UTF-8 (or any byte) text without NUL.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/path_names.h"

namespace tw::platform {

// --- Windows error numbers -----------------------------------------------------------------

inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrNotSameDevice = 17;
inline constexpr int kErrWriteProtect = 19;
inline constexpr int kErrSharingViolation = 32;
inline constexpr int kErrFileExists = 80;
inline constexpr int kErrInvalidParameter = 87;
inline constexpr int kErrDiskFull = 112;
inline constexpr int kErrDirNotEmpty = 145;
inline constexpr int kErrBadPathname = 161;
inline constexpr int kErrAlreadyExists = 183;
inline constexpr int kErrFilenameTooLong = 206;
// errno values without a Windows counterpart are reported as this base plus the errno value: a
// range no Windows error number uses, so the page never translates them as something else.
inline constexpr int kForeignErrnoBase = 100000;

// Where an existing item is reported: most calls say "file exists" (80); creating a folder says
// "already exists" (183), as the Windows folder calls do.
enum class ExistsAs { File, Folder };

// The Windows error number for an errno value.
int windows_error_code(int err, ExistsAs exists = ExistsAs::File);
// The I/O error kind (base/io_kind.h) of a Windows error number.
std::string_view io_kind_of(int windows_code);
// The error for an errno value: the system's message, " (os error N)" with the Windows number,
// that number in `os_code` and its kind.
Error os_error(int err, ExistsAs exists = ExistsAs::File);
// The same for the calling thread's errno.
Error last_os_error(ExistsAs exists = ExistsAs::File);

// --- times ---------------------------------------------------------------------------------

// Windows FILETIME: 100-nanosecond ticks since 1601-01-01 UTC (negative before that).
using FileTime = std::int64_t;

struct Timestamp {
  std::int64_t sec = 0;    // seconds since 1970-01-01 UTC
  std::uint32_t nsec = 0;  // 0..999'999'999
  auto operator<=>(const Timestamp&) const = default;
};

FileTime to_filetime(Timestamp t);
Timestamp from_filetime(FileTime ft);

// --- metadata ------------------------------------------------------------------------------

inline constexpr std::uint32_t kAttrReadonly = 0x1;
inline constexpr std::uint32_t kAttrHidden = 0x2;
inline constexpr std::uint32_t kAttrSystem = 0x4;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
inline constexpr std::uint32_t kAttrNormal = 0x80;
inline constexpr std::uint32_t kAttrReparsePoint = 0x400;

struct FileStat {
  std::uint32_t mode = 0;  // st_mode: type and permission bits
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint64_t size = 0;
  std::uint64_t dev = 0;  // the device of the file system that holds the item
  std::uint64_t ino = 0;
  Timestamp mtime;
  Timestamp ctime;
  std::optional<Timestamp> btime;  // creation time, where the file system records one
  bool mount_root = false;         // the root of a mounted file system

  bool is_dir() const;
  bool is_symlink() const;
  bool is_regular() const;
  // The owner has no write permission: the Linux reading of the read-only attribute.
  bool readonly() const;
};

// The Windows attributes of an item with this metadata and this name (see the top of the file).
std::uint32_t windows_attributes(const FileStat& st, std::string_view name);

// What proves that a file is still the one seen before: which file (device and inode), its size,
// its contents' time and its change time (which moves with every write and metadata change).
struct FileStamp {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t size = 0;
  Timestamp mtime;
  Timestamp ctime;
  bool operator==(const FileStamp&) const = default;
};
FileStamp stamp_of(const FileStat& st);

// Metadata of a path, following a final link or describing the link itself.
Result<FileStat> stat_path(std::string_view path, bool follow_links);
// Metadata of one name in an open folder, a link described as itself.
Result<FileStat> stat_at(int dirfd, std::string_view name);
// Metadata of an open descriptor.
Result<FileStat> stat_fd(int fd);
// Metadata of the item `name` in the open folder `dirfd` (empty: the folder itself), a link
// described as itself, answered from what the file system holds now (a network file system is
// not asked to refresh first), without the access time and link count: what a tree walk asks of
// every entry.
Result<FileStat> examine_at(int dirfd, const char* name);

// --- open files ----------------------------------------------------------------------------

// One open file descriptor; closed when dropped.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(File&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Opens an existing file for reading, following links. Folders are refused (access denied),
  // as a Windows file open refuses them.
  static Result<File> open_read(std::string_view path);
  // Opens an existing item for writing, following links (a regular file), without truncating.
  static Result<File> open_write(std::string_view path);
  // Creates a new file that must not exist yet (a link in its place counts as existing).
  static Result<File> create_new(std::string_view path, std::uint32_t perms = 0666);
  // Creates a file, or empties the regular file of that name (never through a link).
  static Result<File> create_or_truncate(std::string_view path, std::uint32_t perms = 0666);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  Result<void> close();

  // Reads up to `buf.size()` bytes; 0 at the end of the file.
  Result<std::size_t> read(std::span<char> buf);
  // Reads up to `buf.size()` bytes at `offset` without moving the position; 0 at or past the
  // end. Several threads may read one file this way at once.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf) const;
  // Reads from the current position to the end of the file.
  Result<std::string> read_to_end();
  Result<void> write_all(std::string_view data);
  // Moves the position to `offset` bytes from the start; past the end is no error.
  Result<void> seek(std::uint64_t offset);
  // Flushes data and metadata to the storage device.
  Result<void> sync();
  Result<FileStat> stat() const;
  Result<void> set_permissions(std::uint32_t perms);
  // Sets the last-write time only; the access time is left as it is.
  Result<void> set_modified(FileTime ft);

 private:
  int fd_ = -1;
};

// A second descriptor of the same open file (sharing its position), for a library that takes
// a descriptor over while the caller keeps its own.
Result<File> duplicate_file(const File& f);

// The path under which an open file is reachable now (it follows renames of the file).
Result<std::string> path_of_open_file(const File& f);

// Removes the name of the open file `f`, and only if that name still refers to `f`: the name is
// first moved aside without replacing anything, its identity compared with `f`, then removed
// (or moved back when it is another file). The counterpart of setting the delete disposition of
// an open handle.
Result<void> unlink_open_file(const File& f);

// --- folders -------------------------------------------------------------------------------

struct DirEntry {
  std::string name;
  // The entry itself (links not followed); absent when it could not be read, in which case
  // `is_dir` comes from the folder listing alone.
  std::optional<FileStat> stat;
  bool is_dir = false;  // a real folder, not a link
};

// Reads a folder's entries, "." and ".." left out, each described without following links.
// Entries are read ahead in growing batches (one at first, up to a few thousand), and a large
// batch is described by several threads at once: a folder of many entries costs one metadata
// call each, and those calls are what a listing waits for.
class DirStream {
 public:
  DirStream(DirStream&& o) noexcept;
  DirStream& operator=(DirStream&& o) noexcept;
  ~DirStream();

  // Opens a folder (a final link is followed).
  static Result<DirStream> open(std::string_view path);
  // Reads the open folder `dir` (which stays open and unchanged for its owner).
  static Result<DirStream> open_at(const File& dir);
  // The next entry, an error for this step, or nothing at the end.
  std::optional<Result<DirEntry>> next();

 private:
  struct Listing;
  DirStream(std::unique_ptr<Listing> listing, std::uint64_t dev);
  // Reads and describes the next batch; false when the folder had nothing more.
  bool read_ahead();

  std::unique_ptr<Listing> listing_;
  std::uint64_t dev_ = 0;
  std::vector<DirEntry> ahead_;  // described, not yet handed out
  std::size_t ahead_at_ = 0;
  std::size_t batch_ = 1;
  std::optional<Error> failed_;  // the reading error that follows the entries ahead
  bool ended_ = false;
};

// Creates a folder and every missing parent; an existing folder is success.
Result<void> create_dir_all(std::string_view path);
// Removes one file (or link); a folder is refused (access denied).
Result<void> remove_file(std::string_view path);
// Removes a folder and everything in it, without following links and without entering another
// mounted file system (that is an error: the tree is left as it is from there). A link or a file
// is removed itself. When a folder without write permission for its owner is in the way, the
// permission is added (on items the user owns) and the removal is tried once more.
Result<void> remove_tree(std::string_view path);
// Sets the last-write time of a file or folder (a final link is followed).
Result<void> set_modified(std::string_view path, FileTime ft);
// The final absolute path of an existing item, links resolved.
Result<std::string> canonical_path(std::string_view path);
// The target text of the link `path` (the link itself, not followed), as its bytes stand.
Result<std::string> read_link(std::string_view path);
// Makes the new link `path` pointing to `target`, the text taken as it stands; anything already
// at `path` is an already-exists error.
Result<void> make_symlink(std::string_view target, std::string_view path);
// Flushes the folder that holds `path` (its parent), so a rename in it is durable.
Result<void> sync_parent_dir(std::string_view path);
// The folder that holds `path`, by its text alone: "/" for an item at the root, "." for a bare
// name; repeated and trailing '/' are ignored.
using tw::parent_of;

// --- paths as the kernel resolves them ------------------------------------------------------

// The absolute path of what `path` names as the kernel reaches it: each name is looked up in the
// folder the names before it actually lead to, so a link on the way is followed before a later
// ".." is applied (".." after a link goes up from where the link leads, not back over the
// link's own name). The part that does not exist yet, which no kernel call would pass through,
// is normalised as text. With `follow_last` false a final link stays itself (a rename or a
// removal acts on the link); a final "." or ".." is always resolved. The answer holds no link,
// no "." or ".." and no repeated '/'. Relative paths are refused (invalid parameter); a name on
// the way that cannot be examined for another reason than "missing" fails with that error.
Result<std::string> resolve_path(std::string_view path, bool follow_last);

// Opens the folder `dir`, an absolute path without links (as resolve_path gives it), and fails
// (ELOOP) when a link has been put anywhere on the way since it was resolved: a path that was
// checked cannot be redirected between the check and the operation.
Result<File> open_folder_without_links(std::string_view dir);
// Opens the folder `name` inside the open folder `dir`; a link in its place is refused.
Result<File> open_child_folder(const File& dir, std::string_view name);
// Creates the one folder `name` in the open folder `dir`. Anything already there, also a folder
// made a moment earlier by someone else, is the folder-exists error (183).
Result<void> make_dir_at(const File& dir, std::string_view name, std::uint32_t mode = 0777);
// Removes the empty folder `name` of the open folder `dir`.
Result<void> remove_dir_at(const File& dir, std::string_view name);
// Creates the new file `name` in the open folder `dir` for reading and writing; anything already
// there, a link too, is the file-exists error (80). Writes through the answer never leave `dir`.
Result<File> create_file_at(const File& dir, std::string_view name, std::uint32_t perms = 0666);
// Removes the file or link `name` of the open folder `dir` (a folder is refused).
Result<void> remove_file_at(const File& dir, std::string_view name);
// Opens the existing file `name` of the open folder `dir` for reading; a link in its place is
// refused.
Result<File> open_read_at(const File& dir, std::string_view name);
// Makes `to` in the folder `to_dir` a new hard link of the file `from` in `from_dir` (a link at
// `from` is linked itself, never followed); anything at `to` is the file-exists error, another
// file system the not-same-device error (17).
Result<void> link_at(const File& from_dir, std::string_view from, const File& to_dir,
                     std::string_view to);
// Sets the permission bits of `name` in the open folder `dir` (a link there is not followed).
Result<void> set_permissions_at(const File& dir, std::string_view name, std::uint32_t perms);
// True when this process may write the item `name` of the open folder `dir` (its effective
// user and groups asked, a link not followed).
bool may_write_at(const File& dir, std::string_view name);
// Copies what is left of `from` to the end of `to` (the kernel's copy where the file systems
// allow it) and answers the number of bytes copied.
Result<std::uint64_t> copy_file_data(const File& from, const File& to);
// rename_no_replace between names of open folders.
Result<void> rename_no_replace_at(const File& from_dir, std::string_view from, const File& to_dir,
                                  std::string_view to);

// A random name of `length` letters and digits, for temporary names that must not collide with
// another operation's (always used with an exclusive create or a rename without replace).
std::string random_name(std::size_t length);

// Fills `out` from the kernel's cryptographic generator (a ChaCha20 stream the kernel seeds and
// reseeds), for values that must not be guessed, such as names that grant access. Never fails
// once the system is up; the process ends rather than hand out weaker bytes.
void secure_random_bytes(std::span<unsigned char> out);

// --- private files and folders -------------------------------------------------------------
// Files and folders that hold the user's settings, profiles and hand-off sockets are readable by
// the user alone. Everything private is made through these calls.

inline constexpr std::uint32_t kPrivateDirMode = 0700;
inline constexpr std::uint32_t kPrivateFileMode = 0600;

// Makes `dir` a private folder: created with mode 0700 (missing parents too, with 0700), or,
// when it exists, tightened to 0700 when others may read or enter it. Fails when it is no folder
// or belongs to another user (then it is left as it is).
Result<void> ensure_private_dir(std::string_view dir);
// Creates a new file with mode 0600; anything at `path` (a link too) is the file-exists error.
Result<File> create_private_file(std::string_view path);

// --- renames -------------------------------------------------------------------------------

// Renames or moves within one file system, replacing an existing file at the target; a folder is
// never replaced and a folder source never replaces anything. Across file systems it fails with
// the not-same-device error (17).
Result<void> rename_replace(std::string_view from, std::string_view to);
// rename_replace between names of open folders: one step that puts `from` in the place of an
// existing file `to`.
Result<void> rename_replace_at(const File& from_dir, std::string_view from, const File& to_dir,
                               std::string_view to);
// Renames or moves within one file system and never replaces anything: an existing target (file,
// folder or link) is the already-exists error, also when it appears while the call runs. Where
// the file system cannot refuse atomically, a file is moved by a new link and the removal of the
// old one, and a folder only when nothing is at the target.
Result<void> rename_no_replace(std::string_view from, std::string_view to);
// Swaps two existing items atomically.
Result<void> rename_exchange(std::string_view a, std::string_view b);

// --- what the file system is ---------------------------------------------------------------

// True when names that differ only in letter case name the same item in this folder: FAT,
// exFAT, NTFS and SMB mounts, and case-folding folders. The nearest existing folder above a
// missing path is asked. False when nothing can be asked.
bool names_fold_case(std::string_view folder);
// True when the path lies on a network file system.
bool is_network_path(std::string_view path);
// Whether the storage device that holds the path is a rotating disk; nothing when no block
// device stands behind it or the system does not say.
std::optional<bool> seek_penalty(std::string_view path);

// A C stream over a second descriptor of `file` (sharing its offset), for a library that reads
// through one; the caller closes it with fclose. None with the system's error when it cannot be
// made.
Result<std::FILE*> stdio_stream_of(const File& file, const char* mode);

}  // namespace tw::platform
