#pragma once
// One tree walker for every backend: `walk` visits everything below a folder and hands each item
// to the caller as a full record (name, path, kind, size, times, and the identity where the
// backend has one). Searches, size scans and deletes all walk through it.
//
// Any backend is walked through its `read_dir`. A backend with a faster way of its own offers a
// `WalkSource` (`TreeWalkBackend`); the local backend's walks folder descriptors: every folder is
// opened relative to its parent's descriptor without following a link, so a folder swapped for
// a link while the walk runs is never followed, and a folder on another mounted file system is
// reported as a mount point and never entered.
//
// A walk on several workers (`WalkOptions::workers`) lists folders in parallel and calls the
// visitor and the error callback from all of them at once; it visits in pre-order only, each
// folder's items one after another on one worker, and can hand each folder over once it is listed
// (`WalkOptions::on_folder_listed`). Extra workers start only when there are folders waiting, and
// only while `WalkOptions::slots` grants them, so a small tree costs no thread.
//
// Besides depth first (a folder before or after its contents, or both), a walk can go breadth
// first: each folder is read whole, its items handed over in the order the caller arranges and
// cut at a limit per folder, and the folders found are entered level by level. That is for walks
// that show a bounded part of a tree (a listing a few levels deep), since every folder waiting
// keeps the folder it was found in open.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"

namespace tw::fs {

enum class WalkKind : std::uint8_t {
  File,
  Folder,
  Link,        // never followed
  MountPoint,  // a folder on another mounted file system: never entered
  Other,       // devices, pipes, sockets
};

// Which item on which device: where the backend has one (the local file system).
struct ItemIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const ItemIdentity&) const = default;
};

// `OpenFolder` (core/fs/backend.h): the open folders of a walk, shared by the walk and whoever
// keeps an item of it for later (the delete engine removes entries through their parent).

struct WalkItem {
  // The item's path in the backend's own form.
  std::string path;
  WalkKind kind = WalkKind::File;
  // Size, times and flags; with `WalkOptions::details` off only `is_dir` and `is_symlink`.
  ItemMeta meta;
  std::optional<ItemIdentity> identity;
  // 1 for the items of the root folder.
  std::uint32_t depth = 0;
  // In a post-order (or pre- and post-order) walk: a folder visited after everything below it;
  // in a breadth-first walk, a folder visited after its own items.
  bool after_contents = false;
  // The folder that holds the item, open (the local backend); null elsewhere.
  OpenFolderRef parent;
  // A number the caller gave a folder when the folder holding it was listed
  // (`WalkOptions::on_folder_listed`), carried to the folder's own item when it is listed in
  // turn; 0 for the root and for anything not given one.
  std::uint64_t tag = 0;
  // In the folders `WalkOptions::on_folder_listed` is handed: cleared by the caller for a folder
  // the walk is not to enter (it has been visited already and is not visited again).
  bool enter = true;

  std::string_view name() const { return std::string_view(path).substr(name_at); }
  // The path below the walk's root, '/'-separated.
  std::string_view relative_path() const { return std::string_view(path).substr(relative_at); }

  std::size_t name_at = 0;
  std::size_t relative_at = 0;
};

enum class WalkAction : std::uint8_t {
  Continue,
  SkipFolder,  // a folder's contents are left out (answered for anything else: Continue)
  Stop,        // the walk ends at once; a success
};

enum class WalkOrder : std::uint8_t {
  Pre,   // a folder before its contents
  Post,  // a folder after its contents (deletes)
  // A folder before its contents and again after them (copies: make the folder, then set its
  // times). A folder answered SkipFolder on the first visit gets no second one; every other
  // folder does, one that could not be opened too (its error is reported first).
  PreAndPost,
  // Level by level: every item of a folder (arranged and cut as `WalkOptions::breadth` says)
  // before any item of the folders found in it. An entered folder is visited again
  // (`after_contents`) once its own items have been visited, before the next folder's.
  Breadth,
};

enum class WalkErrorStage : std::uint8_t {
  Open,  // a folder could not be opened (the root's failure fails the walk instead)
  Read,  // a folder could not be read on; the rest of it is left out
  Item,  // one item could not be described; it is left out
};

struct WalkError {
  std::string path;  // the folder (Open, Read) or the item (Item)
  Error error;
  WalkErrorStage stage = WalkErrorStage::Item;
};

// The kind of the error of a folder that turned out, when it was opened, to be on another file
// system (one mounted there after it was listed).
inline constexpr std::string_view kMountPointKind = "mount-point";

// Where the extra workers of a parallel walk come from: a walk asks before it starts each worker
// beyond its own thread, and a worker gives its slot back when it ends. Shared by the walks of
// one device, so several jobs on one disk do not start a crowd of threads between them.
class WorkerSlots {
 public:
  virtual ~WorkerSlots() = default;
  // True when one more worker may start (its slot is then taken).
  virtual bool try_take() = 0;
  // Asked by an extra worker between two folders: false when it should end (another walk on the
  // same device waits for a slot).
  virtual bool keep() { return true; }
  virtual void give_back() = 0;
};

struct WalkOptions {
  // The deepest level visited: 1 visits the root's own items only, 0 nothing. None: no limit.
  std::optional<std::uint32_t> max_depth;
  // Hidden items (a name starting with '.') are neither visited nor entered unless this is set.
  bool include_hidden = true;
  WalkOrder order = WalkOrder::Pre;
  // Report: `on_error` hears of each error and the walk goes on while it answers true. Stop: the
  // first error ends the walk and is its result.
  enum class Errors : std::uint8_t { Report, Stop } errors = Errors::Report;
  std::function<bool(const WalkError&)> on_error;
  // Size and times of every item; without them a local walk examines only what it must to tell
  // folders apart (it never describes a plain file).
  bool details = true;
  // With `details` off, each plain file's size all the same (`meta.size`): a local walk then
  // examines every entry its listing does not call a folder or a link, for its kind and size
  // only, and no folder (one on another file system is found when it is opened: an Open error of
  // the kind `kMountPointKind`). For size scans.
  bool file_sizes = false;
  // The root may be a link to a folder (followed); by default a link at the root is refused.
  bool follow_root_link = false;
  // The root must be this item, or the walk fails (ESTALE): another folder took the root's name
  // between the caller's look at it and the walk.
  std::optional<ItemIdentity> expected_root;
  // Workers listing folders at the same time (the calling thread is one of them). More than one
  // is for pre-order walks only; the other orders run on the calling thread.
  unsigned workers = 1;
  // When set, every worker beyond the calling thread takes a slot here.
  WorkerSlots* slots = nullptr;
  // A folder could not be opened for want of descriptors: called once before the one retry, so a
  // caller that holds folders open can let go of them.
  std::function<void()> on_descriptors_exhausted;
  // The breadth-first walk's shaping of each folder it reads.
  struct Breadth {
    // The most entries read of one folder; the rest of it is not read.
    std::size_t read_limit = SIZE_MAX;
    // Puts the entries read of one folder in the order they are visited in.
    std::function<void(std::vector<WalkItem>& items)> arrange;
    // The most items of a folder visited (after `arrange`), given the folder's own item (the
    // root's with depth 0 and an empty relative path); none: all.
    std::function<std::size_t(const WalkItem& folder)> limit;
    // Told how many items of a folder `limit` left out, when it left any out.
    std::function<void(const WalkItem& folder, std::size_t left_out)> on_left_out;
  } breadth;
  // Called once for every folder the walk lists or tries to list (the root's own item has depth
  // 0 and an empty relative path), on the worker that visited its items, right after the last of
  // them (and after the folder's errors), before any folder found in it is listed. `found` holds
  // the folders found in it that will be entered, in the order they were visited; the caller may
  // set their `tag` and clear their `enter` (a decision that needs the whole listing, such as one
  // made on a folder's siblings). A walk with this set lists each folder whole on one worker (it
  // runs as the parallel walk, on one worker too), so a visitor can gather a folder's items per
  // thread. Pre-order only.
  std::function<void(const WalkItem& folder, std::span<WalkItem> found)> on_folder_listed;
  // With `on_folder_listed` and one worker: the folders found in a folder are listed in the order
  // they were found (each with everything below it before the next); otherwise the folder found
  // last is listed first.
  bool found_in_order = false;
  // For tests: called just before a folder below the root is opened.
  std::function<void(std::string_view path)> before_opening_folder;
};

using TreeVisitor = std::function<WalkAction(const WalkItem&)>;

// Walks everything below the folder `root`. Fails when the root cannot be listed, with the first
// error under `Errors::Stop`, and with `cancelled_error()` once `cancel` is raised (checked before
// every item).
Result<void> walk(const ResolvedPath& root, const WalkOptions& options, const TreeVisitor& visit,
                  const CancelToken& cancel);
// The same for the folder `root` of `backend`, for a caller that holds the backend by reference.
Result<void> walk(FileBackend& backend, std::string_view root, const WalkOptions& options,
                  const TreeVisitor& visit, const CancelToken& cancel);

// --- for backends ------------------------------------------------------------------------------

// One open folder as a walk reads it.
class WalkFolderReader {
 public:
  virtual ~WalkFolderReader() = default;
  // Fills `item` with the next entry's name (appended to `item.path`, whose folder part the walk
  // has set), kind, meta and identity; an error for this step (Item: the entry is left out, else
  // the folder cannot be read on); nothing at the end.
  virtual std::optional<Result<void>> next(WalkItem& item, WalkErrorStage& stage) = 0;
  // The folder itself, handed to its items as their `parent`.
  virtual OpenFolderRef folder() const { return nullptr; }
};
using WalkFolderReaderPtr = std::unique_ptr<WalkFolderReader>;

// How a backend opens the folders of one walk.
class WalkSource {
 public:
  virtual ~WalkSource() = default;
  virtual Result<WalkFolderReaderPtr> open_root(std::string_view path) = 0;
  // Opens the folder `item` found by the walk (its `parent` is the folder it was found in).
  virtual Result<WalkFolderReaderPtr> open_folder(const WalkItem& item) = 0;
};

// A backend with a walk of its own implements this beside `FileBackend`.
class TreeWalkBackend {
 public:
  virtual ~TreeWalkBackend() = default;
  virtual std::unique_ptr<WalkSource> walk_source(const WalkOptions& options,
                                                  const CancelToken& cancel) = 0;
};

// The walk of any backend through `read_dir`.
std::unique_ptr<WalkSource> listing_walk_source(FileBackend& backend, const CancelToken& cancel);

// `walk` over the given source.
Result<void> walk_with(WalkSource& source, std::string_view root, const WalkOptions& options,
                       const TreeVisitor& visit, const CancelToken& cancel);

// The path of `name` in the folder `folder` in a backend's form: joined with '/' unless the
// folder already ends with a separator.
std::string join_walk_path(std::string_view folder, std::string_view name);

}  // namespace tw::fs
