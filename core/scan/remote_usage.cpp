#include "core/scan/remote_usage.h"

#include <set>

#include "base/utf8.h"
#include "core/vpath/vpath.h"

namespace tw::scan {

namespace {

constexpr std::size_t kNoItem = SIZE_MAX;

struct Folder {
  std::string path;      // the backend's path
  std::string location;  // the text for error records
  std::size_t item = kNoItem;
};

}  // namespace

UsageReport usage_scan_remote(fs::FileBackend& backend, std::string_view folder,
                              std::string_view location,
                              const std::optional<std::vector<std::string>>& selected,
                              const CancelToken& cancel, std::uint64_t max_entries) {
  UsageReport r;
  std::set<std::string> wanted;
  if (selected) wanted.insert(selected->begin(), selected->end());
  const bool selecting = !wanted.empty();
  auto problem = [&](std::string path, std::string message, std::size_t item) {
    ++r.error_count;
    if (r.errors.size() < sizes::kKeptErrors)
      r.errors.push_back({std::move(path), std::move(message)});
    if (item != kNoItem) ++r.items[item].error_count;
  };

  std::vector<Folder> work{{std::string(folder), std::string(location), kNoItem}};
  std::uint64_t taken = 0;
  bool stop = false;
  while (!work.empty() && !stop) {
    Folder f = std::move(work.back());
    work.pop_back();
    if (cancel.cancelled()) break;
    const bool top = f.item == kNoItem;
    auto listing = backend.read_dir(f.path, cancel);
    if (!listing) {
      if (is_cancelled(listing.error())) break;
      problem(f.location, listing.error().message, f.item);
      continue;
    }
    while (auto step = (*listing)->next()) {
      if (cancel.cancelled()) {
        stop = true;
        break;
      }
      if (taken >= max_entries) {
        problem(f.location, std::string(kRemoteUsageLimitText), kNoItem);
        if (f.item != kNoItem) ++r.items[f.item].error_count;
        for (const Folder& pending : work)
          if (pending.item != kNoItem) ++r.items[pending.item].error_count;
        stop = true;
        break;
      }
      ++taken;
      if (!*step) {
        if (is_cancelled(step->error())) {
          stop = true;
          break;
        }
        problem(f.location, step->error().message, f.item);
        continue;
      }
      const fs::DirItem& entry = **step;
      std::size_t item = f.item;
      if (top) {
        if (selecting) {
          auto it = wanted.find(entry.name);
          if (it == wanted.end()) continue;
          wanted.erase(it);
        }
        const bool is_dir = entry.meta.is_dir && !entry.meta.is_symlink;
        r.items.push_back({utf8_lossy(entry.name), 0, 0, 0, is_dir, entry.meta.is_symlink});
        item = r.items.size() - 1;
      }
      const std::string entry_location = vpath::vpath_join(f.location, entry.name);
      if (entry.meta.is_dir && !entry.meta.is_symlink) {
        work.push_back({fs::join_walk_path(f.path, entry.name), entry_location, item});
        continue;
      }
      UsageItem& u = r.items[item];
      u.bytes = u.bytes + entry.meta.size < u.bytes ? UINT64_MAX : u.bytes + entry.meta.size;
      ++u.files;
      if (!entry.meta.size_known || !entry.meta.unix_mode)
        problem(entry_location, std::string(kNoSizeOrTypeText), item);
    }
  }
  for (const std::string& gone : wanted)
    problem(vpath::vpath_join(location, gone), std::string(kSelectedGoneText), kNoItem);
  r.cancelled = cancel.cancelled();
  finish_usage_report(r);
  return r;
}

}  // namespace tw::scan
