#pragma once
// A place of any location as a private local file, and the way back: the file an outside program,
// the editor or a viewer can open, made from a server file or an archive member, with the version
// the original had when it was copied, and committed back only while the original still has that
// version. Open and edit of archive members and of server files go through here, and so will the
// remote edit round trip, the editor and the document tools.
//
// The copy lies alone in a fresh private folder (0700, made by core/tmpdir and checked with lstat
// to be ours): small files in the runtime folder, large ones (or of unknown size) in the cache
// folder. Dropping the copy removes the file and its folder, unless it was kept.
//
// A local file needs no copy: it is handed out as itself (`is_original`), so the program works on
// the file, and committing it has nothing to do. A caller that wants a snapshot of a local file
// all the same asks for one (`LocalCopyOptions::copy_local`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/blake3.h"
#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"
#include "core/fs/place.h"
#include "core/tmpdir/tmpdir.h"
#include "platform/fs.h"

namespace tw::fs {

// Copies of up to this size go to the runtime folder; bigger ones, and those whose size is not
// known, to the cache folder.
inline constexpr std::uint64_t kSmallCopyBytes = 16ull * 1024 * 1024;

inline constexpr std::string_view kCopyIsFolderText = "這是資料夾,不是檔案";
// The original changed while it was being copied: the copy would be of no one version.
inline constexpr std::string_view kChangedWhileCopiedText = "檔案在複製到本機期間被修改了,請重試";
inline constexpr std::string_view kRemoteChangedWhileCopiedText =
    "遠端檔案在下載之後又被修改了,請重試";
// A server file whose changes cannot be told apart is never copied for committing back.
inline constexpr std::string_view kNoVersionText =
    "伺服器沒有提供修改時間或版本標記,無法安全偵測別人是否同時改了這個檔案,所以不能編輯("
    "可先複製到本機)";
inline constexpr std::string_view kRemoteLinkText =
    "這是遠端的符號連結(捷徑),不能直接編輯:上傳時連結會被一般檔案取代。請編輯它指向的實際檔案";

// Where the copies go.
struct CopyFolders {
  tmpdir::TempDirState* small = nullptr;
  tmpdir::TempDirState* large = nullptr;
};
// The process-wide folders (core/tmpdir's global states).
CopyFolders process_copy_folders();

struct LocalCopyOptions {
  // A local file is copied too instead of being handed out as itself.
  bool copy_local = false;
  // The copy is for reading only: it is marked read-only, may be of a server file whose changes
  // cannot be detected or of a link there, and is never committed back.
  bool read_only = false;
  // The most bytes the copy may hold; a longer original fails with `too_large_text`.
  std::uint64_t max_bytes = UINT64_MAX;
  std::string too_large_text;
  // The copy's file name; empty: the last name of the original ("file" when it has none).
  std::string name;
  // Where the copies go; none: `process_copy_folders()`.
  std::optional<CopyFolders> folders;
};

// How a commit ended, when it did not fail.
enum class CommitStatus : std::uint8_t {
  Unchanged,  // the copy holds what the original holds: nothing was written
  Committed,  // the copy's bytes replaced the original
  Conflict,   // the original changed or went away since it was copied: nothing was written
};
enum class ConflictKind : std::uint8_t {
  Changed,     // the original has another version than the one copied (or last committed)
  Deleted,     // the original is gone
  Unverified,  // after the last commit the original could not be confirmed to hold what was sent
};

struct CommitOutcome {
  CommitStatus status = CommitStatus::Unchanged;
  // The copy's size.
  std::uint64_t bytes = 0;
  ConflictKind conflict = ConflictKind::Changed;
  // A changed original as it is now (for a conflict of kind Changed).
  std::optional<ItemMeta> current;
};

class LocalCopy {
 public:
  LocalCopy(const LocalCopy&) = delete;
  LocalCopy& operator=(const LocalCopy&) = delete;
  // Removes the copy and its folder, unless kept or the original was handed out.
  ~LocalCopy();

  // The local file to hand to a program.
  const std::string& path() const { return path_; }
  // A local file handed out as itself.
  bool is_original() const { return original_; }
  // The original's version when it was copied (or last committed).
  const ItemStamp& stamp() const { return stamp_; }
  // The copy's size when it was made (or last committed).
  std::uint64_t fetched_bytes() const { return bytes_; }
  // The digest of the bytes copied (or last committed).
  const Blake3::Digest& synced_digest() const { return digest_; }
  // The digest of the copy's bytes now; fails like `changed`.
  Result<Blake3::Digest> content_digest() const;
  // False once a commit could not confirm that the original holds what was sent (its version
  // could not be read afterwards, or its size differs): the next guarded commit is then a
  // conflict of kind Unverified, since the original's version proves nothing.
  bool verified() const { return verified_; }

  // Whether the copy's bytes differ from what was copied (or last committed). A copy that is
  // gone or no regular file any more answers an error.
  Result<bool> changed() const;
  // Writes the copy back over the original while the original still has the version it was
  // copied at: for an archive member, through the archive's update session while the archive
  // file is unchanged. A copy equal to what was copied writes nothing. A failure leaves the
  // original as it was; the copy stays either way.
  // With `overwrite` (a file of a backend, not an archive member) the version is not compared:
  // the copy replaces whatever the original is now, and re-creates it when it went away.
  Result<CommitOutcome> commit(const CancelToken& cancel, bool overwrite = false);
  // Writes the copy's bytes as a new file `path` of the original's backend (a file, not an
  // archive member), refusing anything already there (kind io_kind::kAlreadyExists); the original
  // and what the copy counts as committed stay as they were. Answers the bytes written.
  Result<std::uint64_t> write_new(std::string_view path, const CancelToken& cancel) const;
  // Leaves the copy on disk when this goes (it then lives as long as the private folder).
  void keep() { kept_ = true; }

 private:
  friend class LocalCopyMaker;
  LocalCopy() = default;

  Result<CommitOutcome> commit_file(std::uint64_t size, const CancelToken& cancel, bool overwrite);
  Result<CommitOutcome> commit_member(std::uint64_t size, const CancelToken& cancel);

  ResolvedPath where_;
  // For an archive member: the archive file, and its version when the member was copied.
  std::optional<ResolvedPath> archive_file_;
  ItemStamp archive_stamp_;
  // The path the commit writes to (a local original's links followed).
  std::string target_;
  // What a guarded replace on the local file system compares (device, inode, times).
  std::optional<platform::FileStamp> local_stamp_;
  ItemStamp stamp_;
  std::string path_;
  std::string folder_;
  Blake3::Digest digest_{};
  std::uint64_t bytes_ = 0;
  bool original_ = false;
  bool kept_ = false;
  bool verified_ = true;
};
using LocalCopyPtr = std::unique_ptr<LocalCopy>;

// The local copy of the file `where` (as `resolve` gave it for `named`, the place the user
// named). An archive member's archive file is resolved through `ctx` too, for the guard of a
// commit. Fails with kCopyIsFolderText for a folder, with the backend's error when the original
// cannot be read, with the changed-while-copied text when its version moved during the copy, and
// with `too_large_text` for an original longer than `max_bytes` (before any byte is fetched when
// its size is known).
Result<LocalCopyPtr> make_local_copy(const ResolvedPath& where, const Place& named, OpContext& ctx,
                                     const LocalCopyOptions& options = {});
// The same for a place, resolved through `ctx`.
Result<LocalCopyPtr> make_local_copy(const Place& named, OpContext& ctx,
                                     const LocalCopyOptions& options = {});

// Two versions of one item are the same when size, modification time, entity tag and identity
// agree (each absent on both sides or equal).
bool same_version(const ItemStamp& a, const ItemStamp& b);

}  // namespace tw::fs
