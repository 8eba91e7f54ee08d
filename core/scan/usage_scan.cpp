/*
 * Sizes one folder entry by entry. A single listing turns whatever is not a folder into finished
 * items and only notes the sub-folders, which are then sized together in parallel and added after
 * them. Both steps report into the same error list, and the finishing step must come last, because
 * it cuts that list, sorts and totals.
 */
#include "core/scan/usage_scan.h"

#include <algorithm>

#include "base/utf8.h"
#include "core/scan/primitives.h"
#include "core/vpath/unicase.h"

namespace tw::scan {

UsageReport usage_scan(const std::string& folder, const CancelToken& cancel,
                       fs::WorkerSlots* slots) {
  UsageReport r;
  const std::string folder_text = utf8_lossy(folder);
  auto record = [&](const Error& e) {
    ++r.error_count;
    r.errors.push_back({folder_text, e.message});
  };
  std::vector<std::string> names, paths;
  list_folder(
      folder,
      [&](fs::WalkItem& item) {
        // Names and paths grow together, so index i means the same sub-folder in both and in the
        // size results below.
        if (item.kind == fs::WalkKind::Folder) {
          names.push_back(utf8_lossy(item.name()));
          paths.push_back(std::move(item.path));
          return;
        }
        const bool link = item.kind == fs::WalkKind::Link || item.kind == fs::WalkKind::MountPoint;
        r.items.push_back({utf8_lossy(item.name()), item.meta.size, 1, 0, false, link});
      },
      record);

  if (!paths.empty()) {
    auto sized = sizes::sizes_scan_parallel(
        paths, scan_thread_count(folder), cancel, [](std::size_t, const sizes::SizeResult&) {},
        slots);
    if (!sized) {
      record(sized.error());
    } else {
      for (std::size_t i = 0; i < paths.size(); ++i) {
        const sizes::SizeResult& s = (*sized)[i];
        r.errors.insert(r.errors.end(), s.errors.begin(), s.errors.end());
        r.error_count += s.error_count;
        if (s.cancelled) r.cancelled = true;
        r.items.push_back({names[i], s.bytes, s.files, s.error_count, true, false});
      }
    }
  }
  finish_usage_report(r);
  return r;
}

void finish_usage_report(UsageReport& r) {
  // Only the list is cut; error_count still tells how many errors there were.
  if (r.errors.size() > sizes::kKeptErrors) r.errors.resize(sizes::kKeptErrors);
  std::vector<std::pair<std::string, UsageItem>> keyed;
  keyed.reserve(r.items.size());
  // The key is a finished string before the item is moved, since std::move by itself moves
  // nothing.
  for (UsageItem& item : r.items)
    keyed.emplace_back(vpath::unicode_lower(item.name), std::move(item));
  // With equal bytes "a" comes before "B", which a plain byte comparison would reverse.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.bytes != b.second.bytes) return a.second.bytes > b.second.bytes;
    return a.first < b.first;
  });
  r.items.clear();
  r.total_bytes = r.total_files = 0;
  for (auto& [key, item] : keyed) {
    // A sum that wraps comes out smaller than before, so the total then stays at UINT64_MAX.
    r.total_bytes =
        r.total_bytes + item.bytes < r.total_bytes ? UINT64_MAX : r.total_bytes + item.bytes;
    r.total_files += item.files;
    r.items.push_back(std::move(item));
  }
}

ojson usage_report_json(const UsageReport& r) { return record_json(r); }

}  // namespace tw::scan
