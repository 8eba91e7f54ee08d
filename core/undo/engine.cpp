#include "core/undo/engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/io_kind.h"
#include "base/paths.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "core/transfer/conflict.h"
#include "core/transfer/copy_engine.h"
#include "core/transfer/small_ops.h"
#include "core/undo/archive_backup.h"
#include "core/undo/rewrite_backup.h"
#include "core/undo/texts.h"
#include "core/vpath/names.h"
#include "platform/fs.h"
#include "platform/this_process.h"
#include "platform/trash.h"

namespace tw::undo {

using namespace journal;

namespace {

template <class... Args>
std::string text(std::string_view pattern, const Args&... args) {
  return fmt::format(fmt::runtime(pattern), args...);
}


std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// The items one undo call has sent to the recycle bin itself, by device and inode (a trashed item
// is only renamed, so it keeps both). A restore later in the same call never takes one of them
// for the item that a step had deleted: in a plan that deleted an item and then copied another
// of the same name to its place, the undo recycles the copy first, and that copy is the newest
// recycle-bin item from the place. Across calls the record's time does the same: an item deleted
// after the record was written is not the one the record deleted.
class Recycled {
 public:
  explicit Recycled(std::optional<std::int64_t> recorded_at = std::nullopt) {
    if (!recorded_at) return;
    // Deletion dates are local times to the second, as the trash writes them.
    const time_t secs = static_cast<time_t>(*recorded_at / 1000);
    struct tm local{};
    if (::localtime_r(&secs, &local))
      latest_deletion_ = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900,
                                     local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                     local.tm_min, local.tm_sec);
  }
  bool deleted_after_record(const platform::TrashEntry& e) const {
    return latest_deletion_ && e.deletion_date > *latest_deletion_;
  }
  void note(const platform::FileStat& st) {
    const auto s = platform::stamp_of(st);
    ids_.emplace_back(s.dev, s.ino);
  }
  bool holds(const platform::TrashedItem& item) const {
    if (ids_.empty()) return false;
    const std::string in_trash = join_path(join_path(item.trash_dir, "files"), item.name);
    auto st = platform::stat_path(in_trash, false);
    if (!st) return false;
    const auto s = platform::stamp_of(*st);
    return std::find(ids_.begin(), ids_.end(), std::pair(s.dev, s.ino)) != ids_.end();
  }

 private:
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ids_;
  std::optional<std::string> latest_deletion_;
};

// The token of the backend operations of an undo: one is never cancelled half way (that would
// leave a record's items partly put back), so it is never raised.
const CancelToken kUndoRunsToTheEnd;

// Sends `path` to the recycle bin and notes it as recycled by this undo.
Result<void> recycle(fs::FileBackend& local, const std::string& path, Recycled& recycled) {
  auto st = platform::stat_path(path, false);
  TW_TRY(local.recycle(path, kUndoRunsToTheEnd));
  if (st) recycled.note(*st);
  return {};
}

Result<UndoDone> undo_action(const Action& action, Recycled& recycled);
Result<UndoDone> restore_items(std::span<const std::string> paths, bool replace,
                               Recycled& recycled);

// --- rename and move -------------------------------------------------------------------------

// Moves the staged item to `target`, which lies on another file system: a copy is made in a
// temporary folder beside the target, takes the target's name, and the staged item is removed.
// The temporary folder goes in every case.
Result<void> move_back_across(const fs::FileBackendPtr& local, const std::string& staged,
                              const std::string& target) {
  const std::string temp =
      join_path(platform::parent_of(target), ".tw-undo-" + platform::random_name(6));
  auto parent = TW_TRY(platform::open_folder_without_links(
      TW_TRY(platform::resolve_path(std::string(platform::parent_of(target)), true))));
  TW_TRY(platform::make_dir_at(parent, transfer::last_name(temp), 0700));
  struct RemoveTemp {
    std::string path;
    ~RemoveTemp() { (void)platform::remove_tree(path); }
  } remove_temp{temp};

  transfer::RunOptions options;
  options.policy = transfer::Policy::Skip;
  options.measure_speed = false;
  const std::vector<std::string> sources{staged};
  auto report = transfer::copy_items(local, sources, local, temp, std::move(options));
  if (!report.errors.empty() || !report.warnings.empty()) {
    std::vector<std::string> texts = report.errors;
    texts.insert(texts.end(), report.warnings.begin(), report.warnings.end());
    return fail(join(texts, "\n"));
  }
  if (report.pairs.size() != 1 || report.skipped != 0 || report.cancelled)
    return fail(std::string(kIncompleteCopyText));
  if (auto moved = platform::rename_no_replace(report.pairs.front().second, target); !moved)
    return fail(moved.error().message);
  if (auto removed = platform::remove_tree(staged); !removed)
    return fail(text(kRestoredButNotClearedText, target, removed.error().message));
  return {};
}

// Puts one staged item at its before-path, or the free name next to it when that is taken.
Result<void> restore_staged(const fs::FileBackendPtr& local, const std::string& staged,
                            const std::string& before) {
  auto target = transfer::create_unique_named(*local, before, kUndoRunsToTheEnd);
  if (!target) return fail(target.error().message);
  if (auto made = platform::create_dir_all(platform::parent_of(*target)); !made)
    return fail(made.error().message);
  auto moved = platform::rename_no_replace(staged, *target);
  if (moved) return {};
  if (moved.error().os_code != platform::kErrNotSameDevice) return fail(moved.error().message);
  return move_back_across(local, staged, *target);
}

// Two passes, so that swaps and chains (a to b, b to c) come back: every after-path is first
// moved to a staging name beside it, then each staged item goes to its before-path.
Result<UndoDone> undo_pairs(const std::vector<PathPair>& pairs) {
  const std::uint64_t stamp = unix_time_ns();
  struct Staged {
    const PathPair* pair;
    std::string path;
  };
  std::vector<Staged> staged;
  std::vector<std::string> failures;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const auto& [before, after] = pairs[i];
    std::string path =
        join_path(platform::parent_of(after), fmt::format(".tw-undo-{}-{}", stamp, i));
    auto moved = platform::rename_no_replace(after, path);
    if (moved) {
      staged.push_back({&pairs[i], std::move(path)});
    } else if (moved.error().kind != io_kind::kNotFound) {
      failures.push_back(text(kCannotUndoItemText, after, moved.error().message));
    }
    // An after-path that is gone has nothing to move back.
  }

  auto local = fs::make_local_backend();
  std::size_t restored = 0;
  for (const auto& s : staged) {
    auto done = restore_staged(local, s.path, s.pair->first);
    if (done) {
      ++restored;
      continue;
    }
    failures.push_back(done.error().message);
    if (auto back = platform::rename_no_replace(s.path, s.pair->second); !back)
      failures.push_back(text(kCannotMoveBackText, s.pair->second, s.path, back.error().message));
  }
  if (!failures.empty()) return fail(join(failures, "\n"));
  return UndoDone{text(kRestoredItemsText, restored), std::nullopt};
}

// --- copy and mkdir --------------------------------------------------------------------------

Result<UndoDone> undo_copy(const std::vector<std::string>& created, Recycled& recycled) {
  auto local = fs::make_local_backend();
  std::size_t count = 0;
  // Newest first, so an item created inside an earlier one goes before it.
  for (auto it = created.rbegin(); it != created.rend(); ++it) {
    if (!platform::stat_path(*it, true)) continue;
    if (recycle(*local, *it, recycled)) ++count;
  }
  return UndoDone{text(kCopiesRecycledText, count), std::nullopt};
}

Result<UndoDone> undo_mkdir(const std::string& path) {
  // Anything but a folder below it (a link and a mount point included) keeps the folder.
  auto local = fs::make_local_backend();
  bool has_files = false;
  if (auto st = platform::stat_path(path, true); st && !st->is_dir()) {
    has_files = true;
  } else if (st) {
    fs::WalkOptions options;
    options.follow_root_link = true;
    options.details = false;
    (void)fs::walk(
        {local, path}, options,
        [&](const fs::WalkItem& item) {
          if (item.kind == fs::WalkKind::Folder) return fs::WalkAction::Continue;
          has_files = true;
          return fs::WalkAction::Stop;
        },
        kUndoRunsToTheEnd);
  }
  if (has_files) return fail(std::string(kFolderHasFilesText));
  // Only empty folders go: a file that appears meanwhile keeps its folders.
  std::vector<std::string> leftovers;
  auto removed = transfer::prune_empty_folders(*local, path, leftovers, kUndoRunsToTheEnd);
  if (!removed) return fail(removed.error().message);
  if (!*removed) return fail(std::string(kFolderHasFilesText));
  return UndoDone{std::string(kFolderRemovedText), std::nullopt};
}

// --- batch -----------------------------------------------------------------------------------

Result<UndoDone> undo_batch(const std::vector<Action>& steps, Recycled& recycled) {
  std::size_t undone = 0;
  std::vector<std::string> failures;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    auto step = undo_action(*it, recycled);
    if (step)
      ++undone;
    else
      failures.push_back(step.error().message);
  }
  if (!failures.empty()) return fail(text(kPlanPartlyUndoneText, undone, join(failures, "; ")));
  return UndoDone{text(kPlanUndoneText, undone), std::nullopt};
}

// --- the recycle bin -------------------------------------------------------------------------

// The trash folders an item deleted from `path` can be in: the home trash and the two trash
// folders at the top of the file system that holds the path's folder.
std::vector<std::string> trash_folders_for(std::string_view path, const std::string& home) {
  std::vector<std::string> out;
  if (!home.empty()) out.push_back(home);
  std::string dir(platform::parent_of(path));
  auto st = platform::stat_path(dir, true);
  while (!st && dir != "/" && dir != ".") {
    dir = std::string(platform::parent_of(dir));
    st = platform::stat_path(dir, true);
  }
  if (!st) return out;
  auto real = platform::resolve_path(dir, true);
  if (!real) return out;
  std::string top = *real;
  while (top != "/" && !st->mount_root) {
    const std::string up(platform::parent_of(top));
    auto ust = platform::stat_path(up, false);
    if (!ust || ust->dev != st->dev) break;
    top = up;
    st = ust;
  }
  const std::string uid = std::to_string(platform::effective_user_id());
  out.push_back(join_path(top, ".Trash/" + uid));
  out.push_back(join_path(top, ".Trash-" + uid));
  return out;
}

// A path's place, name by name: paths that differ only in repeated or closing slashes share
// it. Trash entries are matched by this key, so a restore of many items is not a search of the
// whole trash per item.
std::string place_key(std::string_view path) {
  std::string key = path.starts_with('/') ? "/" : "";
  for (std::string_view name : transfer::path_names(path)) {
    if (key.size() > 1) key += '/';
    key += name;
  }
  return key;
}

Result<UndoDone> restore_items(std::span<const std::string> paths, bool replace,
                               Recycled& recycled) {
  const std::string home = platform::default_trash_places().home_trash;
  // The trash folders depend on the item's folder only: asked once per folder.
  std::vector<std::string> folders;
  std::unordered_set<std::string> parents;
  for (const auto& path : paths) {
    if (!parents.insert(std::string(platform::parent_of(path))).second) continue;
    for (auto& f : trash_folders_for(path, home))
      if (std::find(folders.begin(), folders.end(), f) == folders.end())
        folders.push_back(std::move(f));
  }
  std::vector<platform::TrashEntry> listed;
  for (const auto& folder : folders) {
    auto entries = platform::list_trash(folder);
    listed.insert(listed.end(), std::make_move_iterator(entries.begin()),
                  std::make_move_iterator(entries.end()));
  }
  // The entries of each place in listing order; a path is also looked up in the form the kernel
  // reaches it, as the trash records where it took an item from.
  std::unordered_map<std::string, std::vector<const platform::TrashEntry*>> by_place;
  for (const auto& e : listed) by_place[place_key(e.item.original_path)].push_back(&e);

  std::vector<platform::TrashedItem> selected;
  for (const auto& path : paths) {
    std::vector<const platform::TrashEntry*> candidates;
    const std::string key = place_key(path);
    if (auto it = by_place.find(key); it != by_place.end()) candidates = it->second;
    if (auto real = platform::resolve_path(path, false); real && place_key(*real) != key) {
      if (auto it = by_place.find(place_key(*real)); it != by_place.end())
        candidates.insert(candidates.end(), it->second.begin(), it->second.end());
      // Listing order decides between equal deletion times.
      std::sort(candidates.begin(), candidates.end());
    }
    const platform::TrashEntry* best = nullptr;
    for (const platform::TrashEntry* e : candidates) {
      if (recycled.holds(e->item) || recycled.deleted_after_record(*e)) continue;
      // The latest deletion wins; of equal times the one listed later.
      if (!best || e->deletion_date >= best->deletion_date) best = e;
    }
    if (best) selected.push_back(best->item);
  }
  if (selected.empty()) return fail(std::string(kNotInRecycleBinText));

  if (!replace) {
    TW_TRY(platform::restore_trashed(selected));
    return UndoDone{text(kRestoredFromRecycleBinText, selected.size()), std::nullopt};
  }
  auto local = fs::make_local_backend();
  std::vector<std::string> failures;
  for (const auto& item : selected) {
    auto now = platform::stat_path(item.original_path, true);
    if (now && !now->is_dir()) {
      if (auto moved = recycle(*local, item.original_path, recycled); !moved) {
        failures.push_back(moved.error().message);
        continue;
      }
    }
    if (auto restored = platform::restore_trashed({&item, 1}); !restored)
      failures.push_back(restored.error().message);
  }
  if (!failures.empty()) return fail(join(failures, "; "));
  return UndoDone{text(kRestoredFromRecycleBinText, selected.size()), std::nullopt};
}

Result<UndoDone> undo_action(const Action& action, Recycled& recycled) {
  return std::visit(
      [&](const auto& a) -> Result<UndoDone> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, act::Rename> || std::is_same_v<T, act::Move>) {
          return undo_pairs(a.pairs);
        } else if constexpr (std::is_same_v<T, act::Copy>) {
          return undo_copy(a.created, recycled);
        } else if constexpr (std::is_same_v<T, act::Mkdir>) {
          return undo_mkdir(a.path);
        } else if constexpr (std::is_same_v<T, act::Trash>) {
          return restore_items(a.paths, false, recycled);
        } else if constexpr (std::is_same_v<T, act::ReplaceFromTrash>) {
          return restore_items(a.paths, true, recycled);
        } else if constexpr (std::is_same_v<T, act::Batch>) {
          return undo_batch(a.steps, recycled);
        } else if constexpr (std::is_same_v<T, act::ArchiveRewrite>) {
          return UndoDone{TW_TRY(restore_archive_backup(a.archive, a.backup, a.after)),
                          std::nullopt};
        } else if constexpr (std::is_same_v<T, act::FileRewrite>) {
          // A verified restore deletes its safety copy: there is nothing left to compare with.
          return UndoDone{TW_TRY(restore_kept_file(a.kept)), std::nullopt};
        } else if constexpr (std::is_same_v<T, act::AiTextEdit>) {
          return fail(std::string(kKindNotAvailableText));
        } else {
          // The remote kinds are undone on their server by other commands.
          return fail(std::string(kNothingToUndoText));
        }
      },
      action.kind);
}

}  // namespace

Result<UndoDone> restore_from_recycle_bin(std::span<const std::string> paths, bool replace) {
  Recycled none;
  return restore_items(paths, replace, none);
}

Result<UndoDone> undo_record(const Action& action, std::optional<std::int64_t> recorded_at) {
  Recycled recycled(recorded_at);
  return undo_action(action, recycled);
}

}  // namespace tw::undo
