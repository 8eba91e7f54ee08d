/*
 * Measures folders and ranks them by size without changing anything on disk. scan_junk_catalogue
 * takes the entries in turn: those of kind Admin or Never go to measure_whole, the others to
 * measure_children, which also lists what may be offered; then it drops the items with nothing to
 * show and sorts the rest. scan_appdata collects sub-folders area by area, sizes each area's batch
 * through size_all and keeps the largest. Trouble in one place does not stop a scan but shows as a
 * partial flag or an absent size.
 */
#include "core/cleanup/scans.h"

#include <algorithm>
#include <chrono>
#include <map>

#include "base/utf8.h"
#include "core/scan/primitives.h"
#include "core/sizes/sizes.h"
#include "platform/fs.h"
#include "platform/this_process.h"

namespace tw::cleanup {

namespace {

std::int64_t system_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sizes `folders` together on the workers a scan of `where` gets; one result per folder. When no
// worker could start, every folder comes back as a result with one error.
std::vector<sizes::SizeResult> size_all(const std::vector<std::string>& folders,
                                        std::string_view where, const CancelToken& cancel,
                                        const SlotsFor& slots_for) {
  if (folders.empty()) return {};
  // The shared pointer stays in a local so that the raw pointer handed to the workers remains
  // valid until the sizing returns.
  const auto slots = slots_for ? slots_for(where) : nullptr;
  auto sized = sizes::sizes_scan_parallel(folders, scan::scan_thread_count(where), cancel,
                                          [](std::size_t, const sizes::SizeResult&) {},
                                          slots.get());
  if (sized) return std::move(*sized);
  // The callers read result i as the size of folder i, so even a complete failure must give a list
  // of the same length.
  std::vector<sizes::SizeResult> failed(folders.size());
  for (auto& r : failed) r.error_count = 1;
  return failed;
}

// The "admin" and "never" entries: the size of each location, nothing offered.
void measure_whole(const CacheEntry& entry, JunkItem& item, const CancelToken& cancel,
                   const SlotsFor& slots_for) {
  if (!entry.measure) {
    // The caller has set 0; clearing it tells "not measured" apart from "empty".
    item.bytes.reset();
    return;
  }
  bool measured = false;
  std::uint64_t bytes = 0;
  for (const auto& location : entry.roots) {
    auto st = platform::stat_path(location, false);
    // Here a missing location makes the item partial, while measure_children passes over one
    // silently.
    if (!st) {
      item.partial = true;
      continue;
    }
    // A link adds nothing and is no trouble: an item whose only location is a link ends with 0
    // bytes and is not partial.
    if (st->is_symlink()) continue;
    if (!st->is_dir()) {
      bytes += st->size;
      item.files += 1;
      measured = true;
      continue;
    }
    const auto slots = slots_for ? slots_for(location) : nullptr;
    const auto sized = scan::size_one_folder(location, cancel, slots.get());
    bytes += sized.bytes;
    item.files += sized.files;
    const bool trouble = sized.error_count > 0 || sized.cancelled;
    item.partial |= trouble;
    // An empty folder read without errors counts as measured with 0 bytes; one with errors counts
    // only if some bytes were found.
    if (sized.bytes > 0 || sized.error_count == 0) measured = true;
  }
  // The size is absent only when nothing was measured and something went wrong. A missing location
  // beside a folder of 100 bytes gives 100 and partial; beside a folder that gave errors and 0
  // bytes it gives no size.
  if (!measured && item.partial)
    item.bytes.reset();
  else
    item.bytes = bytes;
}

// The "safe" and "maybe" entries: the items directly inside each location, as a delete would
// take them.
void measure_children(const CacheEntry& entry, JunkItem& item, const CancelToken& cancel,
                      const JunkScanOptions& options, std::uint32_t owner) {
  const std::int64_t min_age = static_cast<std::int64_t>(entry.min_age_days) * 86400;
  for (const auto& location : entry.roots) {
    // Items listed through a linked location would really lie in the link's target, so the whole
    // location is skipped and flagged.
    if (auto own = platform::stat_path(location, false); own && own->is_symlink()) {
      item.partial = true;
      item.unusual = true;
      continue;
    }
    auto dir = platform::DirStream::open(location);
    if (!dir) {
      // A location that is simply absent is normal for a catalogue entry; only one that exists but
      // cannot be opened counts as trouble.
      if (platform::stat_path(location, true)) item.partial = true;
      continue;
    }
    const std::int64_t now = options.now ? options.now() : system_now();
    std::vector<std::string> folders;
    while (auto next = dir->next()) {
      // The outer result ends the listing; an empty inner one is a single entry that could not be
      // read, and the loop goes on with the next.
      if (!*next) {
        item.partial = true;
        continue;
      }
      const platform::DirEntry& e = **next;
      if (!e.stat) {
        item.partial = true;
        continue;
      }
      const platform::FileStat& st = *e.stat;
      // Links and other mounted file systems are never offered nor followed.
      if (st.is_symlink() || st.mount_root) continue;
      // Only the item itself is checked for its owner, not what lies inside a folder.
      if (st.uid != owner) continue;
      if (!st.is_dir() && !st.is_regular()) continue;
      if (min_age > 0) {
        // A time in the future counts as age 0 and is held back. For a folder its own modification
        // time decides, whatever the age of its contents. With a minimum of 2 days the limit is
        // 172800 seconds, and an item of exactly that age is offered.
        const std::int64_t age = std::max<std::int64_t>(0, now - st.mtime.sec);
        if (age < min_age) {
          ++item.held_back;
          continue;
        }
      }
      std::string path = join(location, e.name);
      if (st.is_dir()) {
        folders.push_back(std::move(path));
      } else {
        item.children.push_back({std::move(path), st.size});
        item.files += 1;
      }
    }
    // The folders are sized in one batch after the listing, so the workers can share them; result
    // i belongs to folder i.
    const auto sized = size_all(folders, location, cancel, options.slots_for);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      item.children.push_back({folders[i], sized[i].bytes});
      item.files += sized[i].files;
      item.partial |= sized[i].error_count > 0 || sized[i].cancelled;
    }
  }
  std::stable_sort(item.children.begin(), item.children.end(),
                   [](const JunkChild& a, const JunkChild& b) {
                     // Ties go by path, so the order does not depend on how the directory happened
                     // to list its entries.
                     if (a.bytes != b.bytes) return a.bytes > b.bytes;
                     return a.path < b.path;
                   });
  // The sum is taken before the cut: with 20006 children the list keeps the 20000 largest, but
  // bytes and files still cover all of them.
  std::uint64_t total = 0;
  for (const auto& c : item.children) total += c.bytes;
  item.bytes = total;
  if (item.children.size() > kMaxChildren) {
    item.children.resize(kMaxChildren);
    item.cut = true;
  }
}

}  // namespace

JunkScan scan_junk_catalogue(const std::vector<CacheEntry>& entries, const CancelToken& cancel,
                             const StepSink& progress, const JunkScanOptions& options) {
  JunkScan scan;
  const std::uint32_t owner = options.owner.value_or(platform::effective_user_id());
  // The groups in the order the catalogue first names them, which ranks the items at the end:
  // entries of the groups first, second, first give first rank 0 and second rank 1.
  std::vector<std::string_view> groups;
  for (const auto& e : entries)
    if (std::find(groups.begin(), groups.end(), e.group) == groups.end())
      groups.push_back(e.group);

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (cancel.cancelled()) {
      scan.cancelled = true;
      break;
    }
    const CacheEntry& entry = entries[i];
    if (progress) progress(i, entries.size(), entry.label);
    JunkItem item;
    item.id = entry.id;
    item.label = entry.label;
    item.group = entry.group;
    item.kind = entry.kind;
    item.note = entry.note;
    if (entry.tool) item.tool = std::string(*entry.tool);
    item.roots = entry.roots;
    item.unusual = entry.unusual;
    item.bytes = 0;
    // One location that exists is enough. Links are followed here, so a link that leads nowhere
    // counts as missing.
    for (const auto& location : entry.roots)
      if (platform::stat_path(location, true)) item.exists = true;
    if (item.exists) {
      if (entry.kind == Kind::Admin || entry.kind == Kind::Never)
        measure_whole(entry, item, cancel, options.slots_for);
      else
        measure_children(entry, item, cancel, options, owner);
    }
    scan.items.push_back(std::move(item));
  }
  // The check in the loop comes before an entry, so a cancel during the last one would go
  // unnoticed without this.
  if (cancel.cancelled()) scan.cancelled = true;

  // An Admin or Never item stays even at 0 bytes. A cleanable one needs a child, held-back items
  // or some trouble to report, or it would be an empty row.
  std::erase_if(scan.items, [](const JunkItem& it) {
    const bool whole = it.kind == Kind::Admin || it.kind == Kind::Never;
    return !it.exists || !(whole || !it.children.empty() || it.partial || it.held_back > 0);
  });
  const auto group_at = [&](const std::string& g) {
    return std::find(groups.begin(), groups.end(), g) - groups.begin();
  };
  std::stable_sort(scan.items.begin(), scan.items.end(), [&](const JunkItem& a, const JunkItem& b) {
    const auto ga = group_at(a.group), gb = group_at(b.group);
    if (ga != gb) return ga < gb;
    // An item without a size ranks as 0; equal sizes keep their catalogue order.
    return a.bytes.value_or(0) > b.bytes.value_or(0);
  });
  return scan;
}

ojson junk_scan_json(const JunkScan& scan) { return record_json(scan); }

// --- application data ----------------------------------------------------------------------

namespace {

// Folders that hold one folder per program of a vendor: their sub-folders are measured instead.
constexpr std::string_view kContainers[] = {"google", "microsoft", "jetbrains", "bravesoftware"};

// What the junk scan covers (browser caches and profiles, the trash, package stores), by the
// lower-cased label.
constexpr std::string_view kKnownCaches[] = {
    "~/.config/google-chrome", "~/.config/chromium", "~/.config/microsoft-edge",
    "~/.config/bravesoftware/brave-browser", "~/.local/share/trash", "~/.local/share/pnpm",
};

}  // namespace

AppDataScan scan_appdata(const EnvLookup& env, std::uint64_t min_bytes, std::size_t limit,
                         const CancelToken& cancel, const TextSink& progress,
                         const SlotsFor& slots_for) {
  AppDataScan scan;
  const BaseFolders b = base_folders(env);
  // The labels are fixed even when an XDG variable points elsewhere, so the known caches can be
  // matched by label wherever the folder really is.
  std::vector<std::pair<std::string_view, std::string>> areas;
  if (b.config) areas.emplace_back("~/.config", *b.config);
  if (b.data) areas.emplace_back("~/.local/share", *b.data);
  if (b.home) {
    areas.emplace_back("~/.var/app", join(*b.home, ".var/app"));
    areas.emplace_back("~/snap", join(*b.home, "snap"));
  }
  for (const auto& [label, folder] : areas) {
    if (cancel.cancelled()) {
      scan.cancelled = true;
      break;
    }
    if (progress) progress(label);
    std::vector<std::string> paths, rels;
    const auto add = [&](const std::string& path, std::string rel) {
      const std::string key = ascii_lowered(rel);
      for (auto known : kKnownCaches)
        if (key == known) return;
      paths.push_back(path);
      rels.push_back(std::move(rel));
    };
    for (const auto& sub : sub_folders(folder)) {
      const std::string rel = std::string(label) + "/" + std::string(last_name(sub));
      const std::string lower = ascii_lowered(last_name(sub));
      // The container itself is not added, so files lying directly in it are not counted:
      // JetBrains/IdeaIC appears as "~/.config/JetBrains/IdeaIC", JetBrains alone does not.
      if (std::find(std::begin(kContainers), std::end(kContainers), lower) !=
          std::end(kContainers)) {
        for (const auto& inner : sub_folders(sub))
          add(inner, rel + "/" + std::string(last_name(inner)));
      } else {
        add(sub, rel);
      }
    }
    const auto sized = size_all(paths, folder, cancel, slots_for);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      const auto& r = sized[i];
      if (r.cancelled) scan.cancelled = true;
      // This also drops folders that were read only in part when the bytes found stay below the
      // minimum.
      if (r.bytes < min_bytes) continue;
      scan.folders.push_back(
          {paths[i], rels[i], r.bytes, r.files, r.error_count > 0 || r.cancelled});
    }
  }
  std::stable_sort(scan.folders.begin(), scan.folders.end(),
                   [](const AppDataFolder& a, const AppDataFolder& b) {
                     if (a.bytes != b.bytes) return a.bytes > b.bytes;
                     return ascii_lowered(a.rel) < ascii_lowered(b.rel);
                   });
  // The cut comes after the sort over all areas, so the limit applies to the whole result and not
  // to each area.
  if (scan.folders.size() > limit) scan.folders.resize(limit);
  return scan;
}

ojson appdata_scan_json(const AppDataScan& scan) { return record_json(scan); }

}  // namespace tw::cleanup
