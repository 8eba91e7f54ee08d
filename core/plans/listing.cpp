#include "core/plans/listing.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <unordered_set>

#include "base/paths.h"
#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "core/plans/audio_tags.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"

namespace tw::plans {

namespace {

std::string local_date(std::int64_t sec) {
  const time_t t = static_cast<time_t>(sec);
  struct tm tm {};
  if (!localtime_r(&t, &tm)) return {};
  char buf[32];
  const std::size_t n = strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

// The extension of a file name, ASCII letters lower-cased; none for a name without one.
std::optional<std::string> extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

FolderItem item_of(std::string_view folder, platform::DirEntry&& entry) {
  FolderItem item;
  item.path = join_path(folder, entry.name);
  item.name = std::move(entry.name);
  if (entry.stat) {
    const bool mount = entry.stat->mount_root;
    item.real_dir = entry.stat->is_dir() && !mount;
    item.link = entry.stat->is_symlink() || mount;
    item.size = item.real_dir ? 0 : entry.stat->size;
    item.modified = entry.stat->mtime.sec;
  } else {
    item.real_dir = entry.is_dir;
  }
  return item;
}

}  // namespace

FolderEntries read_dir_entries(std::string_view folder, std::size_t limit) {
  FolderEntries out;
  auto dir = platform::DirStream::open(folder);
  if (!dir) return out;
  std::vector<std::pair<std::string, FolderItem>> keyed;
  while (auto step = dir->next()) {
    if (!*step) continue;
    if (keyed.size() == kMaxFolderRead) {
      out.capped = true;
      break;
    }
    FolderItem item = item_of(folder, std::move(**step));
    std::string key = vpath::unicode_lower(utf8_lossy(item.name));
    keyed.emplace_back(std::move(key), std::move(item));
  }
  std::sort(keyed.begin(), keyed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  if (keyed.size() > limit) {
    out.left_out = keyed.size() - limit;
    keyed.resize(limit);
  }
  out.items.reserve(keyed.size());
  for (auto& [key, item] : keyed) out.items.push_back(std::move(item));
  return out;
}

std::optional<FolderSummary> scan_folder_tree(std::string_view folder, const ScopeOpts& scope,
                                              std::size_t& budget, Deadline deadline) {
  auto top = platform::DirStream::open(folder);
  if (!top) return std::nullopt;
  FolderSummary summary;
  const bool walk = scope.size || scope.exts || scope.newest;
  if (!walk) {
    summary.empty = !top->next().has_value();
    return summary;
  }

  std::uint64_t bytes = 0, files = 0;
  std::optional<std::int64_t> newest;
  std::map<std::string, std::uint64_t> ext_counts;
  std::size_t seen_at_top = 0;
  // A folder's own entries first (as it was listed), links and other file systems counted as
  // items of their own, never entered.
  fs::WalkOptions options;
  options.follow_root_link = true;
  options.errors = fs::WalkOptions::Errors::Report;
  options.on_error = [&](const fs::WalkError& e) {
    // An entry that could not be described still costs its place in the budget.
    if (e.stage == fs::WalkErrorStage::Item) {
      if (budget == 0 || std::chrono::steady_clock::now() >= deadline) {
        summary.partial = true;
        return false;
      }
      --budget;
    }
    return true;
  };
  (void)fs::walk({fs::make_local_backend(), std::string(folder)}, options,
                 [&](const fs::WalkItem& item) {
                   if (budget == 0 || std::chrono::steady_clock::now() >= deadline) {
                     summary.partial = true;
                     return fs::WalkAction::Stop;
                   }
                   --budget;
                   if (item.depth == 1) ++seen_at_top;
                   if (item.kind == fs::WalkKind::Folder) return fs::WalkAction::Continue;
                   ++files;
                   bytes += item.meta.size;
                   if (item.meta.modified) {
                     const std::int64_t sec = platform::from_filetime(*item.meta.modified).sec;
                     if (!newest || sec > *newest) newest = sec;
                   }
                   if (auto ext = extension_of(item.name())) ++ext_counts[*ext];
                   return fs::WalkAction::Continue;
                 },
                 {});

  if (seen_at_top > 0 || !summary.partial) summary.empty = seen_at_top == 0;
  if (scope.size) {
    summary.bytes = bytes;
    summary.files = files;
  }
  if (scope.newest && newest) summary.newest = local_date(*newest);
  if (scope.exts) {
    std::vector<std::pair<std::string, std::uint64_t>> ranked(ext_counts.begin(), ext_counts.end());
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    if (ranked.size() > 5) ranked.resize(5);
    summary.exts.emplace();
    for (auto& [ext, count] : ranked) summary.exts->push_back(std::move(ext));
  }
  return summary;
}

void plan_tag_put(ojson& extras, std::string_view key, std::optional<std::string_view> value) {
  if (!value) return;
  const std::string_view trimmed = trim_white_space(*value);
  if (trimmed.empty()) return;
  extras[std::string(key)] = std::string(trimmed);
}

PlanListing plan_panel_listing(char letter, std::string_view root,
                               std::span<const std::string> selected, const ScopeOpts& scope,
                               bool tags, Deadline deadline,
                               std::unordered_map<std::string, PlanItem>& items) {
  std::unordered_set<std::string> chosen;
  for (const auto& name : selected) chosen.insert(vpath::unicode_lower(name));
  const std::size_t max_depth = scope.depth < 3 ? scope.depth + 1u : kMaxListingDepth;

  struct Pending {
    std::string path;
    std::string rel;  // relative to the root, empty for the root
    std::size_t depth;
  };
  PlanListing out;
  std::deque<Pending> queue{{std::string(root), {}, 1}};
  std::size_t tagged = 0;
  std::size_t budget = kSummaryEntryBudget;

  while (!queue.empty() && !out.truncated) {
    const Pending folder = std::move(queue.front());
    queue.pop_front();
    auto entries =
        read_dir_entries(folder.path, folder.depth == 1 ? kRootEntryLimit : kFolderEntryLimit);
    if (entries.left_out > 0)
      out.omitted.push_back(
          {folder.rel.empty() ? std::string(kTopLevelLabel) : folder.rel + "/", entries.left_out});

    for (auto& item : entries.items) {
      if (out.count == kMaxListedItems) {
        out.truncated = true;
        break;
      }
      ++out.count;
      std::string id = std::string(1, letter) + std::to_string(out.count);
      std::string rel = folder.rel.empty() ? item.name : folder.rel + "/" + item.name;
      const std::string first_name = rel.substr(0, rel.find('/'));

      ojson extras = ojson::object();
      const auto ext = extension_of(item.name);
      if (tags && !item.real_dir && tagged < kMaxTaggedFiles && ext && is_audio_extension(*ext)) {
        ++tagged;
        if (auto found = read_audio_tags(item.path)) {
          plan_tag_put(extras, "artist", found->artist);
          plan_tag_put(extras, "album", found->album);
          plan_tag_put(extras, "title", found->title);
          plan_tag_put(extras, "track", found->track);
          plan_tag_put(extras, "year", found->year);
          plan_tag_put(extras, "disc", found->disc);
        }
      } else if (item.real_dir && folder.depth == 1) {
        if (auto summary = scan_folder_tree(item.path, scope, budget, deadline)) {
          if (summary->empty) extras["empty"] = *summary->empty;
          if (summary->bytes) extras["bytes"] = *summary->bytes;
          if (summary->files) extras["files"] = *summary->files;
          if (summary->newest) extras["newest"] = *summary->newest;
          if (summary->exts) extras["exts"] = *summary->exts;
          if (summary->partial) extras["partial"] = true;
        }
      }

      ojson row = ojson::array();
      row.push_back(id);
      row.push_back(utf8_lossy(item.real_dir ? rel + "/" : rel));
      row.push_back(item.size);
      row.push_back(item.modified ? local_date(*item.modified) : std::string());
      row.push_back(chosen.contains(vpath::unicode_lower(first_name)) ? 1 : 0);
      if (!extras.empty()) row.push_back(std::move(extras));
      out.rows.push_back(std::move(row));

      items[id] = PlanItem{item.path, item.size, item.real_dir};
      if (item.real_dir && folder.depth < max_depth)
        queue.push_back({std::move(item.path), std::move(rel), folder.depth + 1});
    }
  }
  if (out.omitted.size() > kMaxOmittedFolders) out.omitted.resize(kMaxOmittedFolders);
  return out;
}

}  // namespace tw::plans
