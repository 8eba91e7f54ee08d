#pragma once
// The lowest-cost way through a folder tree, for walks that need little more than each entry's
// kind and size (the folder size scan): folders are opened relative to the folder that holds
// them, never through a link and never onto another mounted file system, their entries are read
// many at a time into one buffer per reader, and only the entries the listing cannot classify
// by itself (files, and whatever the file system leaves untyped) are examined, each by its name
// in the open folder. Nothing is allocated per entry.

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tw::platform {

// One folder opened for a walk; its descriptor is closed when it is dropped. The folders found
// in it are opened through it, so a walk keeps it while any of them waits.
class WalkFolder {
 public:
  WalkFolder() = default;
  WalkFolder(WalkFolder&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  WalkFolder& operator=(WalkFolder&& o) noexcept;
  WalkFolder(const WalkFolder&) = delete;
  WalkFolder& operator=(const WalkFolder&) = delete;
  ~WalkFolder();

  // Opens the folder `path`. A link in its place is refused (not followed), as is anything that
  // is not a folder (both ENOTDIR); nothing else is opened on the way to the refusal.
  static Result<WalkFolder> open_root(std::string_view path);

  // Opens the folder `name` found in this one. A link in its place is refused (ELOOP), anything
  // else that is not a folder too (ENOTDIR). A folder on which another file system is mounted
  // (a bind mount of this one included) is not entered: the error carries the "not same
  // device" number (kErrNotSameDevice), and an automounted folder is not mounted by the
  // question.
  Result<WalkFolder> open_child(const char* name) const;

  int fd() const { return fd_; }

 private:
  explicit WalkFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What an entry is, as far as a walk cares.
enum class EntryKind : std::uint8_t {
  Unknown,  // the listing does not say: examine the entry
  Folder,   // a real folder, not a link
  Link,
  File,   // a regular file
  Other,  // devices, pipes, sockets
};

struct ListedEntry {
  const char* name = nullptr;  // valid until the next call of `next`
  EntryKind kind = EntryKind::Unknown;
};

// Reads the entries of one open folder after another through one buffer: one reader per
// worker, started on each folder it lists.
class FolderLister {
 public:
  FolderLister();
  ~FolderLister();
  FolderLister(const FolderLister&) = delete;
  FolderLister& operator=(const FolderLister&) = delete;

  // Reads `folder` from its first entry on. The folder must stay open while it is read, and be
  // read by this lister alone (its read position moves).
  void start(const WalkFolder& folder);

  enum class Step : std::uint8_t { Entry, End, Failed };
  // The next entry ("." and ".." left out) in `entry`; End at the end of the folder; Failed when
  // the folder cannot be read on (`error()` says why, and the rest of the folder is lost).
  Step next(ListedEntry& entry);
  const Error& error() const { return error_; }

 private:
  int fd_ = -1;
  std::unique_ptr<char[]> buffer_;
  std::size_t filled_ = 0, at_ = 0;
  bool ended_ = false;
  Error error_;
};

struct EntryFacts {
  EntryKind kind = EntryKind::Other;
  std::uint64_t size = 0;  // the logical size (a sparse file counts its full length)
};

// The kind and size of the entry `name` of `folder`, a link described as itself, answered from
// what the file system holds now (a network file system is not asked to refresh, an automount
// point is not mounted).
Result<EntryFacts> examine_entry(const WalkFolder& folder, const char* name);

}  // namespace tw::platform
