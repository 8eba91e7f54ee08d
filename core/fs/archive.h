#pragma once
// Archives as locations. The seam (`resolve`, core/fs/location.h) resolves an archive's own path
// first, through the registry, and hands the archive resolver the backend that holds the file and
// its path there: an archive on the local disk, on a server or inside another archive is read
// through that backend's `open_read`, never through a local path.
//
// A resolver opens a backend for the inside of one archive. Reading an archive's member list is
// the slow part of every navigation inside it, so the list is kept in an `ArchiveMemberCache`
// under the archive file's version stamp: moving from folder to folder reads the archive once,
// and a changed archive is read again.

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/backend.h"

namespace tw::fs {

// The text every operation of an archive backend answers while the archive readers are not
// part of this build.
inline constexpr std::string_view kArchiveNotBuiltText =
    "Archive contents are not available in this build yet";

// The backend of the inside of the archive `archive` (its location text) while the readers are
// not built: its capabilities offer no operation, and every operation answers
// kArchiveNotBuiltText.
FileBackendPtr make_archive_backend(std::string_view archive);

// An archive file as the seam found it.
struct ArchiveSource {
  // The backend that holds the file: the local file system, a server, or another archive.
  FileBackendPtr outer;
  // The file's path in `outer`'s own form.
  std::string path;
  // The archive's location text ("/d/a.zip", "sftp://h/a.zip", "/d/a.zip>/b.zip"): its name in
  // the member-list cache and in texts shown to the user.
  std::string text;
};

// Opens the inside of one archive. Opening may read the archive through `source.outer`, ask the
// user through `ctx` (a password, a name encoding) and gives up with `cancelled_error()` once
// `ctx.cancel` is raised.
class ArchiveResolver {
 public:
  virtual ~ArchiveResolver() = default;
  virtual Result<FileBackendPtr> open(const ArchiveSource& source, OpContext& ctx) = 0;
};
using ArchiveResolverPtr = std::shared_ptr<ArchiveResolver>;

// The resolver of a build without archive readers: it opens `make_archive_backend`.
ArchiveResolverPtr make_unbuilt_archive_resolver();

// One member of an archive's flat list, in the archive's own order.
struct ArchiveMember {
  // The path inside the archive, '/'-separated, without a leading '/'; a folder may end in '/'.
  std::string name;
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  bool is_dir = false;
  bool encrypted = false;
};
using MemberList = std::vector<ArchiveMember>;
using MemberListPtr = std::shared_ptr<const MemberList>;

// What tells one state of an archive file from another: its size, modification time and the
// identity its backend gives (a local file's inode and change time, a server's entity tag).
struct ArchiveStamp {
  std::uint64_t size = 0;
  std::optional<FileTime> modified;
  std::optional<std::string> identity;
  bool operator==(const ArchiveStamp&) const = default;
};

// The stamp of the archive file, asked of its backend (links followed).
Result<ArchiveStamp> archive_stamp(const ArchiveSource& source, const CancelToken& cancel);

// The member lists of the archives read last, each under the stamp its file had when it was
// read; at most `capacity` archives, the least recently used dropped first. Shared by any
// number of threads.
class ArchiveMemberCache {
 public:
  static constexpr std::size_t kDefaultCapacity = 8;
  using Reader = std::function<Result<MemberList>()>;

  explicit ArchiveMemberCache(std::size_t capacity = kDefaultCapacity) : capacity_(capacity) {}

  // The member list of `source`: the cached one while the file's stamp is unchanged, else
  // `read`'s, which then replaces whatever the cache held for the archive. When the stamp cannot
  // be read the list is read and not kept; a failed read keeps nothing. The lock is never held
  // while `read` runs: two threads that miss at once both read, and the later one's list stays.
  // The stamp is asked under `cancel`; a raised token answers `cancelled_error()`.
  Result<MemberListPtr> members(const ArchiveSource& source, const CancelToken& cancel,
                                const Reader& read);
  // Drops the list of the archive `text` (after it was rewritten).
  void forget(std::string_view text);

 private:
  struct Record {
    std::string text;
    ArchiveStamp stamp;
    MemberListPtr members;
  };
  void store(Record record);

  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::list<Record> records_;  // most recently used last
};

}  // namespace tw::fs
