/*
 * Turns a panel's folder tree into numbered rows for the AI planner and a map from each row's id
 * to the item behind it. plan_panel_listing runs a breadth-first walk with arrange_by_name as its
 * hook for filtering and sorting a folder; its visitor turns an entry into a FolderItem, numbers
 * it and attaches audio tags or a folder summary. The count in the result drives both the ids and
 * the item cap, so ids run from 1 without gaps. The caller's map is added to and not cleared, so
 * two panels that share a map need different letters.
 */
#include "core/plans/listing.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "base/paths.h"
#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "core/media/tags/listing_tags.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"

namespace tw::plans {

namespace {

// Uses the machine's time zone, and answers an empty string when the time cannot be broken down
// into a date.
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
  // A leading dot does not start an extension and a trailing dot does not make one: ".env" and
  // "a." give none, while "a.tar.GZ" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return ext;
}

// An item of the listing as the walk found it: links and other mounted file systems are
// listed as links, never entered.
FolderItem item_of(const fs::WalkItem& entry) {
  FolderItem item;
  item.path = entry.path;
  item.name = std::string(entry.name());
  item.real_dir = entry.kind == fs::WalkKind::Folder;
  item.link = entry.kind == fs::WalkKind::Link || entry.kind == fs::WalkKind::MountPoint;
  // Real folders have size 0 here; their totals can appear in the row's extras. Links keep the
  // size the walk reported.
  item.size = item.real_dir ? 0 : entry.meta.size;
  if (entry.meta.modified) item.modified = platform::from_filetime(*entry.meta.modified).sec;
  return item;
}

// A folder's visible entries by their lower-cased names (byte order), each name lower-cased once.
// Hidden entries (a name starting with ".") are neither listed nor entered nor counted as left
// out, as every folder description of the AI features passes them over.
void arrange_by_name(std::vector<fs::WalkItem>& entries) {
  std::erase_if(entries, [](const fs::WalkItem& e) { return e.name().starts_with('.'); });
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(entries.size());
  // The index travels with its key so that the sorted keys can lead back to the entries. Names are
  // made valid UTF-8 before they are lower-cased.
  for (std::size_t i = 0; i < entries.size(); ++i)
    keys.emplace_back(vpath::unicode_lower(utf8_lossy(entries[i].name())), i);
  // Names with equal keys, such as "A" and "a", keep the order in which they were read.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::WalkItem> sorted;
  sorted.reserve(entries.size());
  // Each index occurs once in the keys, so no entry is moved from twice.
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  entries.swap(sorted);
}

}  // namespace

ojson folder_extras(const ai::FolderSummary& summary) {
  ojson extras = ojson::object();
  // Tests whether the value is present, not whether it is true: a folder with contents still
  // writes "empty": false. "partial" is different, being written when true and otherwise left out.
  if (summary.empty) extras["empty"] = *summary.empty;
  if (summary.dir_bytes) extras["bytes"] = *summary.dir_bytes;
  if (summary.dir_files) extras["files"] = *summary.dir_files;
  if (summary.newest) extras["newest"] = *summary.newest;
  if (summary.top_exts) extras["exts"] = *summary.top_exts;
  if (summary.partial) extras["partial"] = true;
  return extras;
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
  // Depth 0 gives 1 level, 1 gives 2, 2 gives 3, and 3 or anything larger gives 4.
  const std::size_t max_depth = scope.depth < 3 ? scope.depth + 1u : kMaxListingDepth;

  PlanListing out;
  std::size_t tagged = 0;

  // Level by level: the root's items first, then each folder's, every folder read whole, sorted
  // by name and cut at its limit; what a cut leaves out is counted per folder.
  fs::WalkOptions options;
  options.order = fs::WalkOrder::Breadth;
  // Concerns the root alone; links below it are listed as items and not entered.
  options.follow_root_link = true;
  options.max_depth = static_cast<std::uint32_t>(max_depth);
  options.breadth.read_limit = kMaxFolderRead;
  options.breadth.arrange = arrange_by_name;
  // The root has depth 0 and its own items depth 1. The root's limit equals the cap on all items,
  // so a full root leaves no room for deeper ones.
  options.breadth.limit = [](const fs::WalkItem& folder) {
    return folder.depth == 0 ? kRootEntryLimit : kFolderEntryLimit;
  };
  options.breadth.on_left_out = [&](const fs::WalkItem& folder, std::size_t left_out) {
    const std::string_view rel = folder.relative_path();
    out.omitted.push_back(
        {rel.empty() ? std::string(kTopLevelLabel) : std::string(rel) + "/", left_out});
  };
  (void)fs::walk({fs::make_local_backend(), std::string(root)}, options,
                 [&](const fs::WalkItem& entry) {
                   // A folder must not get a second row and id when it is reported after its
                   // contents.
                   if (entry.after_contents) return fs::WalkAction::Continue;
                   // Checked before numbering, so the flag means that a further item really
                   // arrived. A listing of exactly 1500 items ends with truncated still false.
                   if (out.count == kMaxListedItems) {
                     out.truncated = true;
                     return fs::WalkAction::Stop;
                   }
                   FolderItem item = item_of(entry);
                   ++out.count;
                   std::string id = std::string(1, letter) + std::to_string(out.count);
                   std::string rel(entry.relative_path());
                   // "Music/sub/a.txt" gives "Music". Without a '/' the find answers npos and the
                   // whole name is taken, so an item of the root is matched by its own name.
                   const std::string first_name = rel.substr(0, rel.find('/'));

                   ojson extras = ojson::object();
                   const auto ext = extension_of(item.name);
                   // The limit counts files tried, including those that turn out to have no tags,
                   // so it bounds the reading and not the number of tagged rows.
                   if (tags && !item.real_dir && tagged < kMaxTaggedFiles && ext &&
                       media::is_audio_extension(*ext)) {
                     ++tagged;
                     if (auto found = media::read_audio_tags(item.path)) {
                       plan_tag_put(extras, "artist", found->artist);
                       plan_tag_put(extras, "album", found->album);
                       plan_tag_put(extras, "title", found->title);
                       plan_tag_put(extras, "track", found->track);
                       plan_tag_put(extras, "year", found->year);
                       plan_tag_put(extras, "disc", found->disc);
                     }
                   } else if (item.real_dir && entry.depth == 1) {
                     // Totals only: the planner sees the folder's own entries as items already.
                     std::uint64_t no_names = 0;
                     // A copy keeps the caller's choice of size, newest and extensions while names
                     // are switched off by depth 0.
                     ScopeOpts totals = scope;
                     totals.depth = 0;
                     extras =
                         folder_extras(ai::scan_folder_tree(item.path, totals, no_names, deadline));
                   }

                   ojson row = ojson::array();
                   row.push_back(id);
                   // The row holds text with invalid UTF-8 replaced, while the map keeps the
                   // path's exact bytes, so such an item can still be found on disk by its id.
                   row.push_back(utf8_lossy(item.real_dir ? rel + "/" : rel));
                   row.push_back(item.size);
                   row.push_back(item.modified ? local_date(*item.modified) : std::string());
                   row.push_back(chosen.contains(vpath::unicode_lower(first_name)) ? 1 : 0);
                   // A row has five cells or six; a reader must check the size before it takes the
                   // extras.
                   if (!extras.empty()) row.push_back(std::move(extras));
                   out.rows.push_back(std::move(row));

                   // Must come after the tag reading and the folder scan, because it moves the
                   // path out of the item.
                   items[id] = PlanItem{std::move(item.path), item.size, item.real_dir};
                   return fs::WalkAction::Continue;
                 },
                 {});
  // Keeps the folders reported first, which in a breadth-first walk are the shallower ones.
  if (out.omitted.size() > kMaxOmittedFolders) out.omitted.resize(kMaxOmittedFolders);
  return out;
}

}  // namespace tw::plans
