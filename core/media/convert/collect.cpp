/*
 * Turns one picked path into a flat list of file paths, walking folders with an explicit stack.
 * Each folder is listed one level at a time, sorted, and pushed in reverse, so popping from the
 * back gives depth-first order. The identity seen when a folder was listed serves twice: to skip
 * folders already walked, and as the expected root when it is opened.
 */
#include "core/media/convert/collect.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "core/media/convert/records.h"
#include "platform/fs.h"

namespace tw::media {

namespace {

// The identity is empty for the picked path itself, and an entry without one skips the repeat
// check.
struct Entry {
  std::string path;
  bool folder = false;
  std::optional<fs::ItemIdentity> identity;
};

// Trailing slashes are dropped first, so "/a/b//" gives "b"; "/" alone gives an empty name.
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void add_file(std::string_view path, std::vector<std::string>& files) {
  if (last_component(path).starts_with(kConvertOutputPrefix)) return;
  files.push_back(utf8_lossy(path));
}

// The entries of one folder, sorted by their names' bytes (they share the folder's path, so
// that is the order of their full paths). Nothing when the folder cannot be read.
std::vector<Entry> folder_entries(fs::FileBackend& local, const Entry& folder, bool is_root,
                                  const CancelToken& cancel) {
  std::vector<Entry> entries;
  fs::WalkOptions options;
  // One level only: deeper folders come back as entries, and the caller decides when to open them.
  options.max_depth = 1;
  options.details = false;
  options.follow_root_link = is_root;
  options.expected_root = folder.identity;
  options.on_error = [](const fs::WalkError&) { return true; };
  auto walked = fs::walk(
      local, folder.path, options,
      [&](const fs::WalkItem& item) {
        entries.push_back({item.path, item.kind == fs::WalkKind::Folder, item.identity});
        return fs::WalkAction::Continue;
      },
      cancel);
  // A failed walk also drops the entries gathered before the failure.
  if (!walked) return {};
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return last_component(a.path) < last_component(b.path);
  });
  return entries;
}

}  // namespace

void collect_files_sorted(std::string_view path, std::vector<std::string>& files,
                          const CancelToken& cancel) {
  if (files.size() >= kMaxCollectedFiles) return;
  auto st = platform::stat_path(path, /*follow_links=*/true);
  if (!st || !st->is_dir()) {
    add_file(path, files);
    return;
  }
  const auto local = fs::make_local_backend();
  // Seeded with the picked folder, so meeting it again further down does not restart the walk.
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen{{st->dev, st->ino}};
  // Depth first without recursion: the entries still to visit, the next one last.
  std::vector<Entry> pending;
  auto push_folder = [&](const Entry& folder, bool is_root) {
    auto entries = folder_entries(*local, folder, is_root, cancel);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) pending.push_back(std::move(*it));
  };
  push_folder({std::string(path), true, std::nullopt}, true);
  // Tested before each entry, because a single folder can push more entries than the list has room
  // for.
  while (!pending.empty() && files.size() < kMaxCollectedFiles && !cancel.cancelled()) {
    Entry entry = std::move(pending.back());
    pending.pop_back();
    if (!entry.folder) {
      add_file(entry.path, files);
      continue;
    }
    if (entry.identity && !seen.insert({entry.identity->device, entry.identity->inode}).second)
      continue;
    push_folder(entry, false);
  }
}

}  // namespace tw::media
