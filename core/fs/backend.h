#pragma once
// One opened location on which file operations run: the local file system, the inside of one
// archive, or one remote server (SFTP, WebDAV, FTP). Panels, listings, file jobs and the remote
// features all work through `FileBackend`, so a copy or a listing is written once for every kind
// of location, and a backend that lacks an operation says so through its capabilities.
//
// The location seam (`resolve`, core/fs/location.h) turns a path text into a backend plus the
// path in that backend's own form: local texts go to the one local backend, archive-inner texts
// to a backend for their archive, remote texts to the resolver installed for their scheme, which
// opens (or reuses) a connection under the caller's `OpContext` (cancel token, asking delegate,
// calling window).

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/ask.h"
#include "base/cancel.h"
#include "base/error.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::fs {

// Windows FILETIME: 100-nanosecond ticks since 1601-01-01 UTC.
using FileTime = platform::FileTime;

enum class Tristate : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

// The metadata of one item.
struct ItemMeta {
  std::optional<std::uint32_t> unix_mode;   // permission bits (low 12 bits), set by SFTP
  std::optional<std::uint32_t> attributes;  // Windows file attributes, set by the local backend
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  std::optional<FileTime> created;
  bool is_dir = false;  // a real folder; false for a link, whatever it points to
  bool is_symlink = false;
  bool size_known = false;
  bool readonly = false;
  bool hidden = false;
  bool system = false;
  // The item's data is encrypted (a member of an archive).
  bool encrypted = false;
  // What a link points to, as the link holds it, where the backend reads it with the listing.
  std::optional<std::string> link_target;
  // The numeric owner and group of the item, where the backend reports them.
  std::optional<std::uint32_t> owner_id;
  std::optional<std::uint32_t> group_id;
};

// One element of a folder listing: the item's own name and its metadata as the listing saw it
// (the link itself, not its target).
struct DirItem {
  std::string name;
  ItemMeta meta;
};

// The answer of `version_stamp`: the metadata with links followed, and the server's entity tag
// where the protocol has one.
struct ItemStamp {
  ItemMeta meta;
  std::optional<std::string> tag;
  // What names this very file where the backend knows it (on the local file system its device,
  // inode and change time), so a file replaced under the same name, size and time is told apart.
  std::optional<std::string> identity;
};

// The operations a caller may ask a backend whether it offers.
enum class BackendOp : std::uint16_t {
  List = 1 << 0,
  Stat = 1 << 1,
  Read = 1 << 2,
  Write = 1 << 3,
  MakeDir = 1 << 4,
  Remove = 1 << 5,
  Rename = 1 << 6,
  SetModified = 1 << 7,
  Walk = 1 << 8,
};
inline constexpr std::uint16_t kAllBackendOps = 0x1ff;

struct BackendCaps {
  // The engines compare modification times after truncating both to the coarser granularity of
  // the two backends.
  std::chrono::nanoseconds time_granularity{100};
  // The backend's `begin_update` collects the writes of a transfer and lands them as one (an
  // archive rewritten once); without it every write lands at once.
  bool batch_update = false;
  // A move between two backends with the same `location_id` is a `rename` when the source's
  // flag is set.
  bool can_rename = true;
  // The local file system: the engines test for items in use by another process only here, and
  // only its changes are written to the undo journal.
  bool is_local_fs = false;
  // The operations the backend offers (BackendOp bits); each one it lacks answers
  // `lacking_text`.
  std::uint16_t ops = kAllBackendOps;
  std::string lacking_text;
  // How deep the delete engine goes into a tree of this backend: the deepest folder level it
  // lists (the deleted folder itself is level 0) and the error a folder one level deeper is
  // refused with, before it is listed. None: as deep as the backend's listings go.
  struct DeleteDepth {
    std::uint32_t deepest_listed = 0;
    Error too_deep;
  };
  std::optional<DeleteDepth> delete_depth;

  bool offers(BackendOp op) const { return ops & static_cast<std::uint16_t>(op); }
};

// Succeeds when `caps` offers `op`; else fails with the backend's `lacking_text` (kind
// "unsupported").
Result<void> require_op(const BackendCaps& caps, BackendOp op);

// Texts of the item operations (making a folder, renaming one item).
inline constexpr std::string_view kExistsText = "已有同名項目";
inline constexpr std::string_view kCannotConfirmText = "無法確認目的地是否已有同名項目,已取消:";
inline constexpr std::string_view kNoParentText = "無法決定上層資料夾";
// The kind of a refusal made before anything on disk was tried (a namesake, a refused name),
// so that callers can tell it from a failed attempt.
inline constexpr std::string_view kRefusedKind = "refused";
// The kind of an error whose text tells where an item was left after a step could not be undone.
inline constexpr std::string_view kStrandedKind = "stranded";
// What a server backend's `remove_tree` answers for a folder that still holds something.
inline constexpr std::string_view kFolderNotEmptyText = "the folder is not empty";

// What `FileBackend::rename` does with an item already at the new path.
enum class RenameMode : std::uint8_t {
  Replace,    // a file there is replaced (a folder there refuses)
  NoReplace,  // anything there refuses the rename (an error of kind io_kind::kAlreadyExists)
};

// "no recycle bin": what a backend without a recycle bin answers.
Error no_recycle_bin_error();

// The items of one folder, one step at a time: the next item, an error for this step, or
// nothing at the end.
class DirIterator {
 public:
  virtual ~DirIterator() = default;
  virtual std::optional<Result<DirItem>> next() = 0;
};
using DirIteratorPtr = std::unique_ptr<DirIterator>;

// Looks at `cancel` before every step; once it is raised, yields one `cancelled_error()`, then
// the end.
DirIteratorPtr cancellable(DirIteratorPtr inner, CancelToken cancel);

// A byte source positioned where the caller asked.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to `buf.size()` bytes; 0 at the end. Stops with `cancelled_error()` once `cancel` is
  // raised, a read blocked on a connection included.
  virtual Result<std::size_t> read(std::span<char> buf, const CancelToken& cancel) = 0;
  // Whether `read` may be called from another thread than the one that opened the reader (one
  // call at a time, in order), so that a copy reads ahead while it writes: plain reads of a local
  // file. A reader over a connection, an archive or a decoder keeps to its opener's thread.
  virtual bool reads_on_any_thread() const { return false; }
};

struct OpenedFile {
  std::unique_ptr<ByteReader> reader;
  ItemMeta meta;
  // A file of the local disk: the opened file's own identity, size and times, so that a move can
  // tell later whether the file it read is still there unchanged.
  std::optional<platform::FileStamp> local = std::nullopt;
};

// How `BackendWriter::finish` puts the new data at its path.
enum class CommitMode : std::uint8_t {
  Replace,           // whatever is there is replaced
  NoReplace,         // fails when anything is there
  ReplaceIfVersion,  // replaces only while the target still has the expected stamp
};

struct CommitOptions {
  CommitMode mode = CommitMode::Replace;
  // For ReplaceIfVersion: the stamp the target had when the caller looked at it.
  std::optional<platform::FileStamp> expected;
  // Permission bits the new file gets (the counterpart of the source's attributes); without
  // them a replaced file keeps the target's permission bits.
  std::optional<std::uint32_t> permissions;
  // Makes the new file read-only.
  bool readonly = false;
};

// The text of a guarded commit whose target changed after the caller looked at it.
inline constexpr std::string_view kTargetChangedText = "目的地自確認後已變更，請重新核對後再儲存。";

// The byte sink of `create_write`. Nothing reaches the path before `finish`; a writer dropped
// without `finish` leaves the path untouched. Once its file is closed, every call fails with
// "stream closed".
class BackendWriter {
 public:
  virtual ~BackendWriter() = default;
  virtual Result<void> write(std::string_view data) = 0;
  virtual Result<void> write_vectored(std::span<const std::string_view> parts);
  virtual Result<void> flush() = 0;
  // The modification time the file gets when the data is committed.
  virtual Result<void> set_modified(FileTime ft) = 0;
  // Commits the data to its path; the writer is closed afterwards, whatever the outcome.
  virtual Result<void> finish(const CommitOptions& options = {}) = 0;

  template <class... Args>
  Result<void> print(fmt::format_string<Args...> f, Args&&... args) {
    return write(fmt::format(f, std::forward<Args>(args)...));
  }
};
using BackendWriterPtr = std::unique_ptr<BackendWriter>;

Error stream_closed_error();

// One item handed to `recycle_many`, as the file engine collected it.
struct RecycleItem {
  std::string path;
  ItemMeta meta;
};

// --- update sessions ---------------------------------------------------------------------

// A batch of changes to one location that a transfer makes and then commits once. A backend
// that can take a batch as one change (an archive, rewritten once) collects the changes and
// lands them on `commit`, or drops them on `abort`; any other backend hands out a pass-through
// session whose every change lands at once, so `abort` cannot take back what was done. After
// `commit` or `abort` every call fails with kSessionClosedText. Until then its calls, and those of
// the writers it handed out, may come from several threads at once (the copy workers).
class UpdateSession {
 public:
  virtual ~UpdateSession() = default;
  // A writer for the file `path`, new or replaced; its `finish` hands the data to the session.
  virtual Result<BackendWriterPtr> create_write(std::string_view path) = 0;
  virtual Result<void> create_dir(std::string_view path) = 0;
  // Removes a file, or a folder with everything in it.
  virtual Result<void> remove(std::string_view path) = 0;
  // Lands the changes; stops with `cancelled_error()` once `cancel` is raised, and a session
  // that collects changes then leaves the location as it was.
  virtual Result<void> commit(const CancelToken& cancel) = 0;
  // Drops what the session still holds.
  virtual void abort() = 0;
};
using UpdateSessionPtr = std::unique_ptr<UpdateSession>;

inline constexpr std::string_view kSessionClosedText = "update session closed";

// --- folders held open ------------------------------------------------------------------

// A folder a backend holds open, through which items are reached by name relative to it, so that
// a folder renamed or swapped for a link meanwhile never leads an operation elsewhere (the local
// backend: a descriptor opened without following a link). Closed with its last holder.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The folder's descriptor; -1 for a backend without one.
  virtual int descriptor() const = 0;
};
using OpenFolderRef = std::shared_ptr<const OpenFolder>;

// An open destination folder of a transfer, shared by the walk and the workers that write into
// it: which folder it is, and whether the run made it (then it holds only what the run put
// there).
class HeldFolder {
 public:
  HeldFolder(OpenFolderRef folder, std::uint64_t dev, std::uint64_t ino, bool made_by_run);
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  const OpenFolder& folder() const { return *folder_; }
  int fd() const { return folder_->descriptor(); }
  std::uint64_t dev() const { return dev_; }
  std::uint64_t ino() const { return ino_; }
  bool made_by_run() const { return made_by_run_; }
  // Held folders alive in this process: a walk holds back while too many wait in queues.
  static std::size_t open_count();

 private:
  OpenFolderRef folder_;
  std::uint64_t dev_;
  std::uint64_t ino_;
  bool made_by_run_;
};
using HeldFolderRef = std::shared_ptr<const HeldFolder>;

enum class FolderMake : std::uint8_t {
  OpenOnly,   // the folder exists
  MayExist,   // made unless it exists
  MustBeNew,  // made; an existing one is an error (the top folder a run makes itself)
};

// What a copy gives a folder it made once its files are in: the permission bits (without
// setuid, setgid and sticky) and the modification time of its source, to the nanosecond.
struct FolderMeta {
  std::string path;
  std::uint64_t dev = 0;  // the folder the copy made
  std::uint64_t ino = 0;
  std::optional<std::uint32_t> mode;
  std::optional<platform::Timestamp> modified;
};

// Told the bytes just copied; answers false to stop the copy.
using ByteProgress = std::function<bool(std::uint64_t bytes)>;

// What a backend keeps for one transfer run into its folders (where it made temporary names,
// what it read once for the run); dropped when the run ends.
class FolderRun {
 public:
  virtual ~FolderRun() = default;
};

struct FolderCopy {
  // Flush the data and its folder before the copy counts as done.
  bool sync = false;
  // The run's state from `FolderOps::begin_run`; may be null.
  FolderRun* run = nullptr;
};

// The outcome of a copy within one backend.
struct CopiedFile {
  bool stopped = false;
  // The source as the copy opened it (for a completed copy).
  std::optional<platform::FileStamp> source;
};

// The operations of a backend that reaches its items relative to folders it holds open (the
// local file system). The engines use them where a backend offers them: trees are made, entered,
// examined and removed by name from their folders' handles, never by resolving a path again, and
// a file copied within the backend takes the backend's own fast way (a clone, an in-kernel copy,
// a link as a link). Nothing appears under a destination name before the whole file is written.
class FolderOps {
 public:
  virtual ~FolderOps() = default;

  virtual std::unique_ptr<FolderRun> begin_run() = 0;
  // Opens the folder at `path` (links on the way followed: the folder the user named).
  virtual Result<HeldFolderRef> open_folder(std::string_view path) = 0;
  // Makes (as `make` says) and opens the folder `name` in `parent`, never following a link in
  // its place (a link there is "not a folder").
  virtual Result<HeldFolderRef> enter_folder(const HeldFolder& parent, std::string_view name,
                                             FolderMake make) = 0;
  // The item `name` of `parent`, a link described as itself.
  virtual Result<platform::FileStat> stat_in(const HeldFolder& parent, std::string_view name) = 0;
  // The item at `path`, a final link described as itself.
  virtual Result<platform::FileStat> stat_item(std::string_view path) = 0;

  // Copies the item `source` of this backend (a file with its data, permission bits, times and
  // extended attributes; a link as a link) to `name` in `parent`, committed as `commit.mode`
  // says. A stop or a failure leaves nothing under the name and no temporary file.
  virtual Result<CopiedFile> copy_in(std::string_view source, const HeldFolder& parent,
                                     std::string_view name, const CommitOptions& commit,
                                     const FolderCopy& options, const ByteProgress& progress) = 0;
  // A writer for a new file `name` in `parent`, made with `permissions` (the creation mask
  // applies); its `finish` flushes the data before the file takes its name.
  virtual Result<BackendWriterPtr> create_write_in(const HeldFolderRef& parent,
                                                   std::string_view name, std::uint32_t permissions,
                                                   const FolderCopy& options) = 0;
  // Applies `meta` while the folder at its path is still the one the copy made.
  virtual Result<void> set_folder_meta(const FolderMeta& meta) = 0;

  // Removes the entry `name` of `parent`: a folder (which must be empty) when `folder`, else
  // anything but a folder. Without `parent`, `name` is a path and its final link is removed
  // as the link.
  virtual Result<void> remove_at(const OpenFolder* parent, std::string_view name, bool folder) = 0;
  // Removes the empty folder `path`, reached without following a link on the way where that
  // can be made sure.
  virtual Result<void> remove_empty_folder(std::string_view path) = 0;
  // Removes what a copy read of the item `path` (a folder: everything below it) while it is
  // unchanged: a file only while its identity, size and times are those in `stamps`. The tree
  // is walked again from the folder that holds it, never through a link and never into another
  // file system. Answers the paths kept.
  virtual Result<std::vector<std::string>> remove_unchanged(
      std::string_view path, bool is_folder,
      const std::unordered_map<std::string, platform::FileStamp>& stamps) = 0;
  // Renames without ever replacing anything, also when something appears meanwhile.
  virtual Result<void> rename_no_replace(std::string_view from, std::string_view to) = 0;
  // Flushes the folder that holds `path`, so the entry is durable.
  virtual Result<void> sync_parent(std::string_view path) = 0;
  // The volume that holds `path` is one whose items the recycle bin never takes (removable,
  // optical, network).
  virtual bool volume_refuses_recycle(std::string_view path) = 0;
  // A tree walk that removes many folders at once may hold many open; makes room for that.
  virtual void allow_many_open_folders() {}
};

// --- optional features -----------------------------------------------------------------
//
// What only some locations can do, asked of the backend by type: each accessor of `FileBackend`
// answers the feature's interface, or null when the location lacks it. Callers ask, never look
// at which kind of backend they hold.

// The server copies a file within itself on request, its bytes never passing through us.
class ServerCopy {
 public:
  virtual ~ServerCopy() = default;
  // The engines copy through the server wherever both ends are on it; a copy that the user is
  // offered and confirms (a server-side tool that can be switched off) runs only when the run
  // asks for a copy on the server.
  virtual bool only_when_asked() const { return false; }
  // Whether `source` is something the server copies (a regular file; a link or a folder is not).
  virtual bool can_copy(std::string_view source, const CancelToken& cancel) = 0;
  // Copies the file `source` to `target` on this server, committed as `commit.mode` says (the
  // data goes to a temporary name first; a stop or a failure leaves the target as it was), with
  // the source's permission bits and modification time. `progress` is told the bytes just
  // copied and answers false to stop (the copy then ends with `cancelled_error()`).
  virtual Result<void> copy_file(std::string_view source, std::string_view target,
                                 const CommitOptions& commit, const ByteProgress& progress,
                                 const CancelToken& cancel) = 0;
};

// The server computes a file's digest itself, without sending its bytes.
class ServerHash {
 public:
  virtual ~ServerHash() = default;
  // The SHA-256 of the file at `path`, as 64 lower-case hexadecimal digits.
  virtual Result<std::string> sha256(std::string_view path, const CancelToken& cancel) = 0;
};

// The permission bits, owner and group of one item, as the server reports them, with what else
// tells the item's state apart (its size, time and type), so that a change made from what a
// dialog showed applies only while the item is still that one.
struct ItemPermissions {
  std::optional<std::uint32_t> mode;  // permission bits & 0o7777
  std::optional<std::uint32_t> owner_id;
  std::optional<std::uint32_t> group_id;
  std::optional<std::uint64_t> size;
  std::optional<std::uint32_t> modified;   // whole seconds since 1970
  std::optional<std::uint32_t> file_type;  // the type bits of the mode (& 0xF000)
  // Its permissions may be changed (a folder or a regular file).
  bool editable = false;
  bool operator==(const ItemPermissions&) const = default;
};

// A change of an item's permissions: only what is set changes.
struct PermissionChange {
  std::optional<std::uint32_t> mode;  // at most 0o7777
  std::optional<std::uint32_t> owner_id;
  std::optional<std::uint32_t> group_id;
};

// The names of numeric owners and groups, as far as the server knows them.
struct AccountNames {
  std::map<std::uint32_t, std::string> users;
  std::map<std::uint32_t, std::string> groups;
};

// What became of one change.
struct PermissionOutcome {
  enum class Kind : std::uint8_t {
    Refused,      // nothing was sent (the item changed since, or cannot take the change)
    Unconfirmed,  // sent, but what the item holds now could not be read back
    Done,         // read back after the change (or unchanged: nothing needed sending)
  };
  Kind kind = Kind::Refused;
  std::optional<Error> error;  // Refused and Unconfirmed always; Done when something failed
  ItemPermissions record;      // Done: the item as read back
  bool updated = false;        // Done: its mode, owner or group differ from before
};

class PermissionOps {
 public:
  virtual ~PermissionOps() = default;
  // The item itself, a link as the link.
  virtual Result<ItemPermissions> get(std::string_view path, const CancelToken& cancel) = 0;
  // Applies `change` to the item only while it still is as `expected` (a `get` answer) says,
  // sending only what differs.
  virtual PermissionOutcome set(std::string_view path, const ItemPermissions& expected,
                                const PermissionChange& change, const CancelToken& cancel) = 0;
  // Never fails: ids the server cannot name are missing from the answer.
  virtual AccountNames account_names(std::span<const std::uint32_t> owners,
                                     std::span<const std::uint32_t> groups,
                                     const CancelToken& cancel) = 0;
};

// What a TAR archive on the server holds, as the server read it.
struct TarPreview {
  std::uint64_t count = 0;           // members: files and folders named in the archive
  std::uint64_t bytes = 0;           // sum of their sizes
  std::vector<std::string> entries;  // the first member paths, in archive order
  std::string version;               // the archive's state, handed back to `extract_tar`
  bool operator==(const TarPreview&) const = default;
};

// The server packs and unpacks TAR archives (gzip-compressed when `gzip`) itself.
class ServerArchives {
 public:
  virtual ~ServerArchives() = default;
  virtual Result<TarPreview> preview_tar(std::string_view archive, bool gzip,
                                         const CancelToken& cancel) = 0;
  // Packs `items`, each directly inside `folder`, into the new archive `archive`.
  virtual Result<void> make_tar(std::string_view folder, std::span<const std::string> items,
                                std::string_view archive, bool gzip, const CancelToken& cancel) = 0;
  // Unpacks `archive` into the new folder `dest`, provided the archive still has the `version`
  // its preview gave.
  virtual Result<void> extract_tar(std::string_view archive, std::string_view dest, bool gzip,
                                   std::string_view version, const CancelToken& cancel) = 0;
};

// The size of the file system that holds a path, in bytes.
struct SpaceInfo {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t available = 0;  // what an unprivileged user may still write
  bool read_only = false;
};

class FreeSpace {
 public:
  virtual ~FreeSpace() = default;
  // A backend that keeps its answers a while asks the server again when `refresh`.
  virtual Result<SpaceInfo> space(std::string_view path, bool refresh,
                                  const CancelToken& cancel) = 0;
};

// Symbolic links: read what one points to, make a new one.
class LinkOps {
 public:
  virtual ~LinkOps() = default;
  virtual Result<std::string> read_link(std::string_view path, const CancelToken& cancel) = 0;
  // Makes the link `path` (which must be new) pointing to `target`, taken as it stands.
  virtual Result<void> make_link(std::string_view path, std::string_view target,
                                 const CancelToken& cancel) = 0;
};

// --- positioned reads ---------------------------------------------------------------------

// A file opened for reads at any offset, with no stream position to move (the local file system:
// one descriptor read with pread).
class PositionedFile {
 public:
  virtual ~PositionedFile() = default;
  // Up to `buf.size()` bytes at `offset`; 0 at or past the end. Stops with `cancelled_error()`
  // once `cancel` is raised.
  virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buf,
                                      const CancelToken& cancel) = 0;
};

struct OpenedPositioned {
  std::unique_ptr<PositionedFile> file;
  ItemMeta meta;
};

// What a backend that reads files at a position natively offers; the random-access reader
// (core/fs/random_reader.h) uses it where offered and reads through `open_read` elsewhere.
class PositionedReads {
 public:
  virtual ~PositionedReads() = default;
  // Opens the file `path` (links followed); a folder fails as `open_read` fails it.
  virtual Result<OpenedPositioned> open_positioned(std::string_view path,
                                                   const CancelToken& cancel) = 0;
};

class FileBackend;
// The session of a backend without one of its own: every change goes straight to `backend`,
// which must outlive the session, under the token the session was begun with.
UpdateSessionPtr pass_through_session(FileBackend& backend, CancelToken cancel);

// One opened location. The operations stand in a fixed order; the defaults are what a backend
// without anything of its own for that operation does.
//
// Cancelling: every operation takes the caller's token (a job's, a command's call, an
// `OpContext`'s), and so does a reader's `read`; the writer of `create_write` runs under the token
// it was made with. An operation that can wait (a server's reply, a read of a slow location)
// stops with `cancelled_error()` once the token is raised; a default token never is. A backend
// whose calls wait on a connection registers a callback on the token for as long as a call waits
// (`CancelToken::on_cancel`, base/cancel.h) that closes the connection, so the blocked call
// returns at once; the callback runs on the cancelling thread and only closes, never waits. Such a
// backend opens a new connection for its next call. The local backend's single-item operations
// end quickly and run to their end whatever the token says.
class FileBackend {
 public:
  virtual ~FileBackend() = default;

  // Equal values mean the same connection target; 0 for the local file system.
  virtual std::uint64_t location_id() const { return 0; }
  virtual BackendCaps capabilities() const = 0;
  // Stops with `cancelled_error()` once `cancel` is raised (a default token never is).
  virtual Result<DirIteratorPtr> read_dir(std::string_view path, const CancelToken& cancel) = 0;
  virtual Result<ItemMeta> stat(std::string_view path, bool follow_links,
                                const CancelToken& cancel) = 0;
  virtual Result<ItemStamp> version_stamp(std::string_view path, const CancelToken& cancel) = 0;
  virtual Result<Tristate> probe_writable(std::string_view folder, bool allow_test_write,
                                          const CancelToken& cancel) {
    return Tristate::Unknown;
  }
  virtual Result<OpenedFile> open_read(std::string_view path, std::uint64_t offset,
                                       const CancelToken& cancel) = 0;
  virtual Result<BackendWriterPtr> create_write(std::string_view path, bool resume,
                                                const CancelToken& cancel) = 0;
  virtual Result<void> create_dir(std::string_view path, const CancelToken& cancel) = 0;
  virtual Result<void> remove_file(std::string_view path, const CancelToken& cancel) = 0;
  // Removes a file, a link (never what it points to) or a folder. The local file system removes
  // a folder with everything in it; a backend reached by paths alone (a server) removes a folder
  // only once it is empty and otherwise refuses it, never walking it itself: the delete engine
  // walks a tree on a server item by item, as it walks a local one.
  virtual Result<void> remove_tree(std::string_view path, const CancelToken& cancel) = 0;
  virtual Result<void> rename(std::string_view from, std::string_view to, RenameMode mode,
                              const CancelToken& cancel) = 0;
  virtual Result<void> set_modified(std::string_view path, FileTime ft,
                                    const CancelToken& cancel) = 0;
  virtual Result<std::string> canonicalize(std::string_view path, const CancelToken& cancel);
  virtual Result<void> recycle(std::string_view path, const CancelToken& cancel) {
    return std::unexpected(no_recycle_bin_error());
  }
  virtual bool recycle_available(std::string_view path) { return false; }
  // True when names that differ only in letter case are the same name in this folder.
  virtual bool names_fold_case(std::string_view folder) { return false; }
  virtual bool is_network_path(std::string_view path) { return true; }
  // Yes: a rotating disk.
  virtual Tristate seek_penalty(std::string_view path) { return Tristate::Unknown; }
  virtual Result<void> recycle_many(std::span<const RecycleItem> items, const CancelToken& cancel);
  // Whether the source scan of a file job may run several workers.
  virtual bool parallel_scan() const { return false; }

  // --- item operations of the panels ---

  // The path as this backend reaches the item: links on the way followed, the last one too when
  // `follow_last`. What a guard compares is what the operation then acts on. The default (a
  // server, which resolves nothing for us) is the path unchanged.
  virtual Result<std::string> real_path(std::string_view path, bool follow_last,
                                        const CancelToken& cancel);
  // Creates the folder `path`, which must be new, and answers the highest folder this made.
  // A namesake fails with kExistsText, a name the name rules refuse with its refusal text. The
  // default asks `stat` for a namesake, then `create_dir`.
  virtual Result<std::string> make_dir(std::string_view path, const CancelToken& cancel);
  // Renames the item `path` to `new_name` within its folder, never replacing anything, and
  // answers its new path. The default asks `stat` for a namesake, then `rename`.
  virtual Result<std::string> rename_item(std::string_view path, std::string_view new_name,
                                          const CancelToken& cancel);

  // --- batched changes ---

  // A session for the changes of one transfer (see `UpdateSession`). The default is
  // `pass_through_session`; backends whose capabilities have `batch_update` collect instead.
  virtual Result<UpdateSessionPtr> begin_update(const CancelToken& cancel);

  // --- folders held open ---

  // The backend's operations relative to open folders (see `FolderOps`); null when it has none.
  virtual FolderOps* folder_ops() { return nullptr; }

  // --- optional features (see below); null when the backend has the feature not ---

  virtual ServerCopy* server_copy() { return nullptr; }
  virtual ServerHash* server_hash() { return nullptr; }
  virtual PermissionOps* permissions() { return nullptr; }
  virtual ServerArchives* server_archives() { return nullptr; }
  virtual FreeSpace* free_space() { return nullptr; }
  virtual LinkOps* links() { return nullptr; }
  // --- positioned reads ---

  // Reads at any offset without reopening (see `PositionedReads`); null when the backend has
  // none.
  virtual PositionedReads* positioned_reads() { return nullptr; }
};
using FileBackendPtr = std::shared_ptr<FileBackend>;

// The default `canonicalize`: the path split with Windows path rules and rebuilt with `\`
// (repeated separators collapse, "." after the first component vanishes, ".." stays). No server
// is asked.
std::string rebuild_path_components(std::string_view path);

// Succeeds when nothing is at `path` on `backend`, asked without following a link (a link, even
// a dangling one, occupies its name): fails with kExistsText (kind kRefusedKind) when something
// is, and with kCannotConfirmText and the reason when that cannot be established.
Result<void> ensure_name_free(FileBackend& backend, std::string_view path,
                              const CancelToken& cancel);

class BackendRegistry;

// What an operation on a location runs under: the cancel token, the delegate that puts a
// question to the user and waits for the answer (a host key, a password, a conflict), the
// calling window, and the registry of the program that runs it (which backends serve which
// paths).
struct OpContext {
  CancelToken cancel;
  // None: nobody can be asked, and `ask` fails with `cancelled_error()` (a question that can
  // never be answered).
  AskDelegate* asker = nullptr;
  // The label of the calling window ("main", ...); empty for work the program started itself.
  std::string window;
  // None: only the local file system and archives resolve; a remote text answers that its
  // scheme is not supported.
  std::shared_ptr<const BackendRegistry> registry;

  // Asks through the delegate under this context's token.
  Result<json> ask(std::string_view kind, const json& question) const;
};

// Where a path text leads (core/fs/location.h classifies texts).
enum class LocationKind : std::uint8_t {
  Local,    // an absolute POSIX path
  Archive,  // inside an archive whose file has an absolute POSIX path
  Remote,   // a known scheme whose text parses
  Foreign,  // a form that names nothing on this machine: relative, drive letters, UNC
  Invalid,  // blank, an unknown scheme, a remote text that does not parse, a search text
};

// The path in the backend's own form, and the backend that serves it.
struct ResolvedPath {
  FileBackendPtr backend;
  std::string path;
  LocationKind kind = LocationKind::Local;
};

class ArchiveResolver;
class ConnectionPool;

// Opens (or hands out a shared) backend for one remote connection target. Opening may ask the
// user through `ctx` (a host key, a password) and gives up with `cancelled_error()` once
// `ctx.cancel` is raised.
class BackendResolver {
 public:
  virtual ~BackendResolver() = default;
  virtual Result<FileBackendPtr> open(const vpath::RemoteKey& key, OpContext& ctx) = 0;
};
using BackendResolverPtr = std::shared_ptr<BackendResolver>;

// The local backend, and one resolver per remote kind, filled once at set-up and then read by
// every command and job thread. Each composed program holds its own (a managed state), and hands
// it to the work it runs through `OpContext`.
class BackendRegistry {
 public:
  // A registry with the local file system's backend.
  BackendRegistry();
  explicit BackendRegistry(FileBackendPtr local);

  // Stores the resolver for a kind, replacing (and releasing) an earlier one.
  void register_resolver(vpath::RemoteKind kind, BackendResolverPtr resolver);
  FileBackendPtr local() const { return local_; }
  // The resolver for a kind, or null.
  BackendResolverPtr resolver(vpath::RemoteKind kind) const;

  // --- archives ---
  // The resolver that opens the inside of an archive (core/fs/archive.h); until one is
  // registered, the one of a build without archive readers.
  void register_archive_resolver(std::shared_ptr<ArchiveResolver> resolver);
  std::shared_ptr<ArchiveResolver> archive_resolver() const;

  // --- connections ---
  // The program's connections to servers, one per remote location key (core/fs/connection.h),
  // which the scheme resolvers hand out their backends over. Lives as long as the registry.
  ConnectionPool& connections() const { return *connections_; }

 private:
  FileBackendPtr local_;
  std::shared_ptr<ConnectionPool> connections_;
  mutable std::shared_mutex mutex_;
  std::map<vpath::RemoteKind, BackendResolverPtr> resolvers_;
  std::shared_ptr<ArchiveResolver> archive_;  // null: the unbuilt one
};

}  // namespace tw::fs
