#pragma once
// The one way through a folder tree below the core: every walk of the local file system (the
// folder size scan, the local backend's walk, a tree removal, the trash's folder sizes, the
// one-folder listing) reads folders through it. Folders are opened relative to the folder that
// holds them, never through a link and never onto another mounted file system, their entries
// are read many at a time into one buffer per reader, and only the entries the listing cannot
// classify by itself (files, and whatever the file system leaves untyped) are examined, each by
// its name in the open folder. Nothing is allocated per entry.

#include <cstdint>
#include <functional>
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
  // Takes over the open folder descriptor `fd` (closed with the answer).
  static WalkFolder adopt(int fd) { return WalkFolder(fd); }

  // Opens the folder `name` found in this one. A link in its place is refused (ELOOP), anything
  // else that is not a folder too (ENOTDIR). A folder on which another file system is mounted
  // (a bind mount of this one included) is not entered: the error carries the "not same
  // device" number (kErrNotSameDevice), and an automounted folder is not mounted by the
  // question.
  Result<WalkFolder> open_child(const char* name) const;

  int fd() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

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

// --- a whole tree --------------------------------------------------------------------------

// One entry met by `walk_tree`.
struct TreeEntry {
  // The open folder that holds the entry; null for the root's own entry.
  const WalkFolder* folder = nullptr;
  // Valid while the entry's folder is being walked (and, for a folder, until it is left).
  const char* name = "";
  // As the listing says, or as the entry was examined where the listing does not say.
  EntryKind kind = EntryKind::Folder;
  // 1 for the entries of the root, 0 for the root's own entry.
  std::uint32_t depth = 0;
};

enum class TreeStep : std::uint8_t {
  Continue,
  Skip,  // a folder's contents are left out
  Stop,  // the walk ends at once; a success
};

// What a walk calls; every part may be left empty.
struct TreeVisit {
  // Each entry below the root, a folder before its contents.
  std::function<TreeStep(const TreeEntry&)> entry;
  // A folder entered: its own descriptor, before any of its entries. Skip leaves its contents
  // out (and it is not left), Stop ends the walk.
  std::function<TreeStep(const WalkFolder& opened, const TreeEntry&)> entered;
  // A folder after everything below it (a folder that could not be entered is not left).
  std::function<TreeStep(const TreeEntry&)> left;
  // A folder could not be entered (a link or a mount point in its place included: see
  // `WalkFolder::open_child`), a folder could not be read on (the rest of it is left out), or an
  // untyped entry could not be examined. Continue goes on; anything else ends the walk with this
  // error. Without it every error is passed over.
  std::function<TreeStep(const TreeEntry&, const Error&)> failed;
};

// Walks everything below the open folder `root` (from its first entry, whatever was read of it
// before) depth first on the calling thread, in the
// order the file system lists each folder, holding one descriptor per level. Folders are
// entered through `WalkFolder::open_child` only (never a link, never another file system); an
// entry that is gone since its folder was listed is passed over.
Result<void> walk_tree(const WalkFolder& root, const TreeVisit& visit);

class File;
// Moves the entry `name` of the open folder `from_folder` (a folder descriptor a walk holds) to
// the name `to` in the open folder `to_dir`, never replacing anything (rename_no_replace_at).
Result<void> move_entry_no_replace(int from_folder, std::string_view name, const File& to_dir,
                                   std::string_view to);

}  // namespace tw::platform
