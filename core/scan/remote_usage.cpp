/*
 * Walks a backend's folder breadth first and adds the size of everything found to the direct child
 * it lies under, giving one report item per child. Each walked path is cut to its part below the
 * root, whose first component selects the item. Entries are counted against a limit, and a count
 * of unfinished folders per item shows which totals are partial when that limit stops the walk.
 * Problems are recorded in the report instead of ending the call with an error.
 */
#include "core/scan/remote_usage.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/utf8.h"
#include "core/fs/walk.h"
#include "core/vpath/vpath.h"

namespace tw::scan {

namespace {

// Marks a problem that belongs to no single item; 0 would not do, as it is a valid index.
constexpr std::size_t kNoItem = SIZE_MAX;

// The folder part of a relative path (empty for an item of the walk's root).
std::string_view folder_of(std::string_view relative) {
  const auto slash = relative.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
}

}  // namespace

UsageReport usage_scan_remote(fs::FileBackend& backend, std::string_view folder,
                              std::string_view location,
                              const std::optional<std::vector<std::string>>& selected,
                              const CancelToken& cancel, std::uint64_t max_entries) {
  UsageReport r;
  std::set<std::string> wanted;
  if (selected) wanted.insert(selected->begin(), selected->end());
  // A missing selection and an empty one both mean that no filter applies.
  const bool selecting = !wanted.empty();
  auto problem = [&](std::string path, std::string message, std::size_t item) {
    ++r.error_count;
    // The count keeps rising after the list of kept messages is full.
    if (r.errors.size() < sizes::kKeptErrors)
      r.errors.push_back({std::move(path), std::move(message)});
    if (item != kNoItem) ++r.items[item].error_count;
  };

  // The folder's own entries by name, and per entry the folders below it entered and not yet
  // read whole: what the entry limit leaves unread marks them.
  std::map<std::string, std::size_t, std::less<>> top;
  // Shares its indices with r.items, so both must grow together.
  std::vector<std::uint64_t> unfinished;
  auto item_at = [&](std::string_view relative) {
    if (relative.empty()) return kNoItem;
    // For "a/b/c" this looks up "a"; without a slash the whole text is the name.
    const auto it = top.find(relative.substr(0, relative.find('/')));
    return it == top.end() ? kNoItem : it->second;
  };
  const std::size_t root_at = fs::join_walk_path(folder, "").size();
  auto relative_of = [&](std::string_view path) {
    // The min keeps substr from throwing when the path is shorter than the root prefix.
    return path.substr(std::min(root_at, path.size()));
  };

  std::uint64_t taken = 0;
  // Before every entry read: false (the limit recorded) once the limit is reached.
  auto take = [&](std::string_view folder_relative) {
    if (taken < max_entries) {
      ++taken;
      return true;
    }
    problem(vpath::vpath_join_relative(location, folder_relative),
            std::string(kRemoteUsageLimitText), kNoItem);
    // An item with three folders still unread gains three errors here, while the report's own
    // count rose by only one for the limit.
    for (std::size_t i = 0; i < unfinished.size(); ++i) r.items[i].error_count += unfinished[i];
    return false;
  };

  // Level by level, so a folder's own entries are read before its sub-folders.
  fs::WalkOptions options;
  options.order = fs::WalkOrder::Breadth;
  options.follow_root_link = true;
  options.on_error = [&](const fs::WalkError& e) {
    const std::string_view relative = relative_of(e.path);
    // A folder that fails to open uses up none of the limit, unlike errors at other stages.
    if (e.stage != fs::WalkErrorStage::Open && !take(relative)) return false;
    problem(vpath::vpath_join_relative(location, relative), e.error.message, item_at(relative));
    return true;
  };
  auto walked = fs::walk(
      backend, folder, options,
      [&](const fs::WalkItem& entry) {
        const std::string_view relative = entry.relative_path();
        // The second visit to a folder, after its contents, undoes the increment made on entering
        // it. It is handled before take, so a folder counts once.
        if (entry.after_contents) {
          if (const std::size_t item = item_at(relative); item != kNoItem) --unfinished[item];
          return fs::WalkAction::Continue;
        }
        // Counted before the selection is checked, so unselected entries use up the limit too.
        if (!take(folder_of(relative))) return fs::WalkAction::Stop;
        std::size_t item = kNoItem;
        if (entry.depth == 1) {
          if (selecting) {
            auto it = wanted.find(std::string(entry.name()));
            if (it == wanted.end()) return fs::WalkAction::SkipFolder;
            // Names are removed as they are met, which leaves the unmet ones for the loop after
            // the walk.
            wanted.erase(it);
          }
          const bool is_dir = entry.kind == fs::WalkKind::Folder;
          r.items.push_back(
              {utf8_lossy(entry.name()), 0, 0, 0, is_dir, entry.kind == fs::WalkKind::Link});
          unfinished.push_back(0);
          item = r.items.size() - 1;
          top.emplace(std::string(entry.name()), item);
        } else {
          item = item_at(relative);
        }
        if (item == kNoItem) return fs::WalkAction::SkipFolder;
        // A folder adds neither bytes nor a file count of its own; only the other entries do.
        if (entry.kind == fs::WalkKind::Folder) {
          ++unfinished[item];
          return fs::WalkAction::Continue;
        }
        UsageItem& u = r.items[item];
        const std::uint64_t size = entry.meta.size;
        // An unsigned sum smaller than its starting value has wrapped, so the total stays at
        // UINT64_MAX.
        u.bytes = u.bytes + size < u.bytes ? UINT64_MAX : u.bytes + size;
        ++u.files;
        // The entry has already been added to the totals; this only marks its item as having a
        // problem.
        if (!entry.meta.size_known || !entry.meta.unix_mode)
          problem(vpath::vpath_join_relative(location, relative), std::string(kNoSizeOrTypeText),
                  item);
        return fs::WalkAction::Continue;
      },
      cancel);
  // Cancelling is reported through r.cancelled below, not as an error.
  if (!walked && !is_cancelled(walked.error()))
    problem(std::string(location), walked.error().message, kNoItem);
  for (const std::string& gone : wanted)
    problem(vpath::vpath_join(location, gone), std::string(kSelectedGoneText), kNoItem);
  r.cancelled = cancel.cancelled();
  finish_usage_report(r);
  return r;
}

}  // namespace tw::scan
