/*
 * Describes a folder by the names and sizes found in it, without opening a file. read_dir_entries
 * lists one folder in a fixed order; scan_folder_tree calls it level by level to collect names,
 * then has walk_totals go through the tree on its own for bytes, files, dates and extensions. The
 * two passes follow different rules: names leave hidden entries out, while the totals count them.
 * The caller's name budget is lowered in place, so it carries over from one folder to the next.
 */
#include "core/ai/listing/folder_summary.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <unordered_map>
#include <utility>

#include "base/utf8.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"

namespace tw::ai {

namespace {

// The first `n` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_chars(std::string_view text, std::size_t n) {
  // utf8_next moves pos by whole characters, so the cut never splits one.
  std::size_t pos = 0;
  for (std::size_t kept = 0; kept < n && pos < text.size(); ++kept) (void)utf8_next(text, pos);
  return std::string(text.substr(0, pos));
}

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

// Following a link could lead back to a folder above and loop, and a mount root would lead into
// another file system.
bool never_entered(const platform::FileStat& st) { return st.is_symlink() || st.mount_root; }

// The extension counted for a file: after the last dot, lower-cased, at most 12 characters;
// "(none)" for a name without one (no dot, only a leading dot, or a dot at the end).
std::string extension_key(std::string_view raw_name) {
  // Names from the disk may hold bytes that are not UTF-8, and first_chars needs valid text. For
  // example "a.tar.GZ" counts as "gz", and ".bashrc" as "(none)".
  const std::string name = utf8_lossy(raw_name);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return "(none)";
  return first_chars(vpath::unicode_lower(std::string_view(name).substr(dot + 1)), 12);
}

// When partial is set, the other fields describe only what was read before the gap or stop.
struct Totals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::optional<std::int64_t> newest;
  std::unordered_map<std::string, std::uint64_t> exts;
  bool partial = false;
};

// Every folder of the tree once, depth first, in the order the system gives; links and other
// mounted file systems are passed over.
Totals walk_totals(std::string_view folder, const ScopeOpts& scope, Deadline deadline) {
  Totals t;
  // Folders still to read wait in this list instead of on the call stack, so a deep tree cannot
  // exhaust it.
  std::vector<std::string> stack{std::string(folder)};
  std::uint64_t read = 0;
  while (!stack.empty()) {
    const std::string dir = std::move(stack.back());
    stack.pop_back();
    auto stream = platform::DirStream::open(dir);
    // A folder that cannot be opened costs only its own content; the walk goes on with the rest.
    if (!stream) {
      t.partial = true;
      continue;
    }
    while (auto next = stream->next()) {
      if (!*next) {
        t.partial = true;
        break;
      }
      // Every entry read counts here, folders and links included. The limit trips on entry
      // 200,001, so a tree of exactly 200,000 is not partial for that reason. The clock is first
      // read at entry 256, so a smaller tree finishes whatever the deadline.
      if (++read > kMaxTotalsEntries ||
          (read % 256 == 0 && std::chrono::steady_clock::now() >= deadline)) {
        t.partial = true;
        return t;
      }
      const platform::DirEntry& e = **next;
      if (!e.stat || never_entered(*e.stat)) continue;
      if (e.stat->is_dir()) {
        stack.push_back(dir + "/" + e.name);
        continue;
      }
      // Sockets, pipes and devices are not counted as files.
      if (!e.stat->is_regular()) continue;
      ++t.files;
      t.bytes += e.stat->size;
      // Times before 1970 are passed over, so newest stays unset when no file has a later one.
      if (scope.newest && e.stat->mtime.sec >= 0 && (!t.newest || e.stat->mtime.sec > *t.newest))
        t.newest = e.stat->mtime.sec;
      if (scope.exts) ++t.exts[extension_key(e.name)];
    }
  }
  return t;
}

std::vector<std::string> top_extensions(const std::unordered_map<std::string, std::uint64_t>& m) {
  std::vector<std::pair<std::string, std::uint64_t>> ranked(m.begin(), m.end());
  // The map has no fixed order, so equal counts are ranked by name to give the same result each
  // time: txt 9, png 5, jpg 5 gives "txt x9", "jpg x5", "png x5".
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  if (ranked.size() > kMaxTopExts) ranked.resize(kMaxTopExts);
  std::vector<std::string> out;
  for (const auto& [ext, count] : ranked) out.push_back(ext + " x" + std::to_string(count));
  return out;
}

}  // namespace

DirListing read_dir_entries(std::string_view folder, std::size_t keep) {
  DirListing out;
  auto stream = platform::DirStream::open(folder);
  if (!stream) return out;
  // Lets a caller tell an empty folder from one that could not be opened.
  out.readable = true;
  std::vector<ListedEntry> held;
  while (auto next = stream->next()) {
    if (!*next) break;
    const platform::DirEntry& e = **next;
    if (is_hidden(e.name) || !e.stat) continue;
    // Checked before adding, so capped is set only when there is a further visible entry beyond
    // the limit.
    if (held.size() == kMaxListingEntries) {
      out.capped = true;
      break;
    }
    ListedEntry entry;
    entry.name = utf8_lossy(e.name);
    entry.path = std::string(folder);
    if (entry.path.empty() || entry.path.back() != '/') entry.path += '/';
    // The path keeps the raw bytes of the name, unlike the cleaned name above, so it still opens
    // an entry whose name is not valid UTF-8.
    entry.path += e.name;
    entry.is_dir = e.stat->is_dir();
    entry.link = never_entered(*e.stat);
    entry.size = entry.is_dir ? 0 : e.stat->size;
    entry.modified = e.stat->mtime.sec;
    held.push_back(std::move(entry));
  }
  // Each name is lower-cased once here and not in every comparison; the index leads back to the
  // entry. The sort is stable, so "A" and "a" keep the order they were read in.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(held.size());
  for (std::size_t i = 0; i < held.size(); ++i)
    keys.emplace_back(vpath::unicode_lower(held[i].name), i);
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t kept = std::min(keep, keys.size());
  out.entries.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.entries.push_back(std::move(held[keys[i].second]));
  // With 100 visible entries and a keep of 64 this is 36.
  out.omitted = keys.size() - kept;
  return out;
}

FolderSummary scan_folder_tree(std::string_view folder, const ScopeOpts& scope,
                               std::uint64_t& name_budget, Deadline deadline) {
  FolderSummary s;
  auto st = platform::stat_path(folder, false);
  if (!st || !st->is_dir() || never_entered(*st)) return s;
  const std::uint8_t depth = std::min(scope.depth, kMaxNameDepth);
  // Without names, one kept entry is enough to tell whether the folder is empty.
  DirListing top = read_dir_entries(folder, depth >= 1 ? kNamesKeepLimit : 1);
  if (!top.readable) return s;
  // A folder holding only hidden entries counts as empty, and the return below then leaves its
  // totals out as well.
  const bool empty = top.entries.empty() && top.omitted == 0;
  s.empty = empty;
  if (empty) return s;

  if (depth >= 1) {
    // Set only when names were cut, for example 64 + 36 = 100. This has to come before top is
    // moved into the queue.
    if (top.omitted > 0) s.children_total = top.entries.size() + top.omitted;
    struct Pending {
      DirListing listing;
      std::string prefix;
      std::uint8_t level;
    };
    std::vector<std::string> names;
    // First in, first out: the names of a level are listed before those of the next, so a small
    // budget goes to the upper levels first.
    std::deque<Pending> queue;
    queue.push_back({std::move(top), "", 1});
    while (!queue.empty() && name_budget > 0) {
      Pending item = std::move(queue.front());
      queue.pop_front();
      for (const ListedEntry& e : item.listing.entries) {
        if (name_budget == 0) break;
        const bool enter = e.is_dir && !e.link;
        // The cut applies to the path from the summarised folder, not to the last name alone. The
        // slash is added afterwards, so a folder's text can reach 81 characters.
        std::string name = first_chars(item.prefix + e.name, kMaxNameChars);
        if (enter) name += '/';
        names.push_back(name);
        --name_budget;
        if (item.level < depth && enter) {
          DirListing inner = read_dir_entries(e.path, kNamesKeepLimit);
          // The note also takes a unit of the budget. It directly follows its folder, as in "src/
          // (+36 not listed)", because the names inside come later from the queue.
          if (name_budget > 0 && inner.omitted > 0) {
            names.push_back(name + " (+" + std::to_string(inner.omitted) + " not listed)");
            --name_budget;
          }
          if (!inner.entries.empty())
            queue.push_back({std::move(inner), name, static_cast<std::uint8_t>(item.level + 1)});
        }
      }
    }
    if (!names.empty()) s.children = std::move(names);
  }

  // One walk serves all three options and is skipped when none is allowed, as it is the costly
  // part.
  if (scope.size || scope.newest || scope.exts) {
    const Totals t = walk_totals(folder, scope, deadline);
    if (scope.size) {
      s.dir_bytes = t.bytes;
      s.dir_files = t.files;
    }
    if (scope.newest && t.newest) s.newest = utc_date(*t.newest);
    if (scope.exts && t.files > 0) s.top_exts = top_extensions(t.exts);
    if (t.partial) s.partial = true;
  }
  return s;
}

// Division truncates toward zero, so 86399 is first taken off a negative time to round down: -1
// gives day -1, 1969-12-31.
std::string utc_date(std::int64_t sec) {
  // Days since 1970-01-01 to the proleptic Gregorian calendar (the civil-from-days method).
  std::int64_t z = (sec >= 0 ? sec : sec - 86399) / 86400 + 719468;
  // The calendar repeats every 400 years, or 146097 days. Years are counted from 1 March here,
  // which puts the leap day last. Second 0 gives day 719468, so era 4 with day 135080, year 369
  // and day 306 of that year.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are numbered from March as 0. Day 306 gives mp 10, which is January, and d = 306 - 306
  // + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year: 369 + 1600 + 1 = 1970.
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return buf;
}

}  // namespace tw::ai
