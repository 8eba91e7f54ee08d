#pragma once
// Work on single items of a panel: the listing record of one path, the names that would meet a
// namesake in a destination, renaming one item and creating folders, on whatever location the
// seam (core/fs/location.h) resolves a path to. The command layer adds the settings-folder
// guard, the undo records and the log lines.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/fs/local_items.h"
#include "core/fs/place.h"
#include "core/listing/entry.h"

namespace tw::items {

using listing::Entry;

using fs::kCannotConfirmText;
using fs::kExistsText;
using fs::kNoParentText;
using fs::kRefusedKind;

using fs::ensure_name_free;

// The local item operations behind the local backend's `real_path`, `make_dir` and
// `rename_item`.
using fs::LocalItem;
using fs::make_dir_local;
using fs::rename_local;
using fs::resolve_local_item;
using fs::resolve_local_path;

inline constexpr std::string_view kRemoteUnsupportedText =
    "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)";
inline constexpr std::string_view kTooManyPathsText = "結果太多(上限 100,000 筆)";
inline constexpr std::size_t kMaxStatPaths = 100'000;

// The last name of a path; none for a root ("/", "C:\") or an empty text. A POSIX path separates
// with '/' only ('\' is an ordinary character of a name there); other forms with '/' and '\'.
std::optional<std::string_view> last_component(std::string_view path);
// The path with its last name replaced by `name`; none when it has no last name.
std::optional<std::string> with_last_component(std::string_view path, std::string_view name);

// The entry of the item at `path`: described without following a link, then through the link
// when it is one (its own data stays when the target cannot be read). Its name is the last name
// of the path, or the whole path text for a root. Fails with the backend's error of the first
// description.
Result<Entry> stat_path_entry(fs::FileBackend& backend, std::string_view path,
                              const CancelToken& cancel);

// A local path's normalised text and its entry (stat_path_entry, through a final link).
using LocalStat = std::pair<std::string, Entry>;

// The record of one place on this machine's file system; none for any other kind of place (a
// server, the inside of an archive, a text that names nothing here) and for a path that cannot
// be described.
std::optional<LocalStat> local_stat_entry(const fs::Place& place, fs::OpContext& ctx);

// The records of the local paths among a list of texts, made one at a time as they are asked
// for, in list order: remote texts, paths inside archives and paths that cannot be described
// are passed over without a word. The texts must outlive the sequence.
class LocalStatEntries {
 public:
  LocalStatEntries(std::span<const std::string> texts, fs::OpContext& ctx)
      : texts_(texts), ctx_(&ctx) {}
  // The next record; none at the end of the list or once `ctx.cancel` is raised.
  std::optional<LocalStat> next();

 private:
  std::span<const std::string> texts_;
  std::size_t at_ = 0;
  fs::OpContext* ctx_;
};
inline LocalStatEntries local_stat_entries(std::span<const std::string> texts, fs::OpContext& ctx) {
  return LocalStatEntries(texts, ctx);
}

// The entries of the items among `paths` that can be described, in their order: local ones as
// local_stat_entry describes them, the others resolved through the seam under `ctx`. Paths that
// cannot be resolved or read (inside an archive while the readers are not built, a scheme without a
// resolver) are left out without a word.
std::vector<Entry> stat_entries_body(std::span<const fs::Place> paths, fs::OpContext& ctx);

// The names of the sources (by their last names) that already have a namesake in `dest`, asked
// of `backend` without following links, in source order. An item that cannot be described for
// a reason other than "not found" or an unusable name counts as a namesake. Never fails.
std::vector<std::string> existing_target_names(fs::FileBackend& backend,
                                               std::span<const std::string> sources,
                                               std::string_view dest, const CancelToken& cancel);

// The conflict check before a copy or move: the destination and the sources are resolved
// through the seam and the destination's backend is asked. A destination whose backend cannot
// describe items fails with the backend's own text.
Result<std::vector<std::string>> conflict_names(std::span<const fs::Place> sources,
                                                const fs::Place& dest, fs::OpContext& ctx);

// The item at `at` as its backend reaches it, a final link being the link itself: what the
// settings guard looks at and the rename then acts on. A path without a last name or ending in
// "." or ".." is refused (kind kRefusedKind) with kNoParentText before anything is resolved.
Result<std::string> real_item_path(const fs::ResolvedPath& at, const CancelToken& cancel);

// The path text of the page after the item `path` (a place as the page gave it) was renamed
// to `new_name`; none for a path without a parent.
std::optional<std::string> renamed_path_text(const fs::Place& path, std::string_view new_name);

// What the command layer looks at before an item operation acts: the backend and a path as that
// backend reaches it (the item, or the name it gets). A failure stops the operation and is its
// answer.
using ItemGuard =
    std::function<Result<void>(const fs::FileBackend& backend, std::string_view real)>;

struct RenamedItem {
  std::string path_text;  // the item's new path text, in the form the page gave
  std::string from;       // the old and the new path in the backend's own form
  std::string to;
  bool local_fs = false;  // the item is on the local file system
};
// Renames the item `path` (a path text of the page) to `new_name` within its folder, resolved
// through the seam under `ctx`; `new_name` is used as given (checking it is the caller's task).
// The item is taken as its backend reaches it, a final link being the link itself, and `guard`
// sees that path and the renamed one before anything changes. Nothing is ever replaced: a
// namesake fails with kExistsText, an unknown state of the new name with kCannotConfirmText and
// the reason (ensure_name_free). A path without a parent fails with kNoParentText before
// anything is resolved. Refusals made before anything on disk was tried carry kRefusedKind.
Result<RenamedItem> rename_item_vpath(const fs::Place& path, std::string_view new_name,
                                      fs::OpContext& ctx, const ItemGuard& guard = {});

struct MadeFolder {
  std::string top;  // the highest folder made, in the backend's form
  bool local_fs = false;
};
// Makes the folder `path` (a path text of the page), resolved through the seam under `ctx`, after
// `guard` saw it as its backend would make it. Its last name must pass the name rules and must
// be free (ensure_name_free); the local file system makes missing parents too, any other backend
// fails with its own error when the parent is missing.
Result<MadeFolder> make_folder_vpath(const fs::Place& path, fs::OpContext& ctx,
                                     const ItemGuard& guard = {});

// True when the extension of `path` (the text after its last '.', ASCII letters lower-cased) is
// one of the image, office, book and video or audio container kinds that a remote stream fetches
// whole rather than by ranges.
bool file_ext_lower(std::string_view path);

struct MakeDirsOutcome {
  std::uint64_t created = 0;
  std::vector<std::string> existed;
  std::vector<std::string> failed;
  // The folders created, in creation order.
  std::vector<std::string> created_paths;
};
// Creates the named folders in the folder `base` of `backend` (as its `real_path` gives it) one
// by one with the backend's `make_dir`: names refused by the name rules and failures are
// reported per name in `failed`, existing items (also ones made meanwhile) in `existed`.
MakeDirsOutcome make_dirs(fs::FileBackend& backend, std::string_view base,
                          std::span<const std::string> names, const CancelToken& cancel);

// True when the local item `path` and the folder `folder` are the same or one lies inside the
// other, comparing whole names after both were resolved as the kernel resolves them (links on the
// way count where they lead, ".." after a link goes up from its target; a final link of `path` is
// the link itself, the folder is followed to its end).
bool paths_overlap(std::string_view path, std::string_view folder);
// True when the folder `path` is `folder` or lies inside it, both resolved to their end.
bool path_within(std::string_view path, std::string_view folder);

}  // namespace tw::items
