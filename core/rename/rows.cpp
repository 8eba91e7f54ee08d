/*
 * Turns a list of paths and rename rules into preview rows and judges the rows as one batch.
 * rename_preview_rows computes a new name per input, taking the time from the photo or from the
 * input, and then passes all rows to check_rename_batch. That check compares rows by keys made
 * from folder and name, and looks on disk for a new name only when the batch itself has not
 * settled the row. The path helpers work on the text alone.
 */
#include "core/rename/rows.h"

#include <ctime>
#include <map>
#include <set>

#include "base/json.h"
#include "base/utf8.h"
#include "core/rename/exif_date.h"
#include "core/vpath/names.h"
#include "core/vpath/unicase.h"
#include "platform/fs.h"

namespace tw::rename {

namespace {

// Indexed by the numeric value of RenameStatus, so the order must follow the enum; both directions
// of the conversion read this table.
constexpr std::string_view kStatusTexts[] = {"ok", "same", "duplicate", "exists", "invalid"};

// The last slash of "/" stays, so the root does not turn into an empty path.
std::string_view trim_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string_view status_text(RenameStatus status) {
  return kStatusTexts[static_cast<std::size_t>(status)];
}

std::optional<RenameStatus> status_from_text(std::string_view text) {
  for (std::size_t i = 0; i < std::size(kStatusTexts); ++i)
    if (kStatusTexts[i] == text) return static_cast<RenameStatus>(i);
  return std::nullopt;
}

std::string last_component(std::string_view path) {
  path = trim_trailing_slashes(path);
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return utf8_lossy(name);
}

std::string parent_text(std::string_view path) {
  path = trim_trailing_slashes(path);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path == "/") return {};
  // A slash at position 0 means that the parent is the root; cutting there would give an empty
  // text, which stands for no parent.
  return utf8_lossy(slash == 0 ? std::string_view("/") : path.substr(0, slash));
}

std::string sibling_path(std::string_view path, std::string_view name) {
  const std::string parent = parent_text(path);
  if (parent.empty()) return std::string(name);
  return parent == "/" ? "/" + std::string(name) : parent + "/" + std::string(name);
}

bool folder_folds_case(std::string_view folder) { return platform::names_fold_case(folder); }

std::string rename_key(std::string_view path, std::string_view name, bool fold_case) {
  std::string parent = parent_text(path);
  std::string key = fold_case ? vpath::unicode_lower(parent) : parent;
  key += '\x01';
  key += fold_case ? vpath::unicode_lower(name) : std::string(name);
  return key;
}

void check_rename_batch(std::vector<RenamePreview>& rows, const FoldsCase& folds) {
  // One question to the file system per folder.
  std::map<std::string, bool> folder_folds;
  auto fold_of = [&](const RenamePreview& row) {
    const std::string parent = parent_text(row.path);
    auto it = folder_folds.find(parent);
    // A path without a parent counts as case-sensitive, and the file system is not asked about it.
    if (it == folder_folds.end())
      it = folder_folds.emplace(parent, !parent.empty() && folds(parent)).first;
    return it->second;
  };

  // Both collections must be complete before the first verdict, because a row can depend on one
  // further down: in a swap of a.txt and b.txt each new name is the other row's old name.
  std::set<std::string> sources;
  std::map<std::string, std::size_t> targets;
  for (const auto& row : rows) {
    const bool fold = fold_of(row);
    sources.insert(rename_key(row.path, row.old_name, fold));
    // Rows that keep their name are not counted, so 2 or more means that several rows really
    // change to one name.
    if (row.new_name != row.old_name) ++targets[rename_key(row.path, row.new_name, fold)];
  }

  for (auto& row : rows) {
    row.message.clear();
    const bool fold = fold_of(row);
    const std::string key = rename_key(row.path, row.new_name, fold);
    // Tested before the name check, so an item that already has a refused name is reported as
    // unchanged, not as invalid.
    if (row.new_name == row.old_name) {
      row.status = RenameStatus::Same;
    } else if (auto refusal = vpath::check_file_name(row.new_name)) {
      row.status = RenameStatus::Invalid;
      row.message = *refusal;
    } else if (targets[key] >= 2) {
      row.status = RenameStatus::Duplicate;
      row.message = kDuplicateText;
    } else if (sources.contains(key) ||
               (fold && vpath::unicode_lower(row.new_name) == vpath::unicode_lower(row.old_name))) {
      // The name is given up by an item of this batch (or is the item's own in other case).
      row.status = RenameStatus::Ok;
    } else if (platform::stat_path(sibling_path(row.path, row.new_name), false)) {
      row.status = RenameStatus::Exists;
      row.message = kExistsText;
    } else {
      row.status = RenameStatus::Ok;
    }
  }
}

namespace {

// The instant of a local date and time under the system's time-zone rules: the earlier of two
// when the clock was set back over it, none when the clock jumped over it.
std::optional<std::int64_t> local_to_instant(const LocalDateTime& t) {
  std::optional<std::time_t> best;
  // Both readings are tried because the clock time alone does not tell which one applies. In
  // central Europe 2024-10-27 02:30 reads back for both, as 01:30 UTC without and 00:30 UTC with
  // summer time, and the smaller instant is kept.
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    tm.tm_isdst = dst;
    // mktime answers -1 on failure, which is also the valid instant one second before 1970; the
    // read-back below tells the two apart.
    const std::time_t instant = std::mktime(&tm);
    std::tm back{};
    if (!::localtime_r(&instant, &back)) continue;
    // mktime moves a time that does not exist; only one that reads back unchanged is real.
    if (back.tm_year != t.year - 1900 || back.tm_mon != t.month - 1 || back.tm_mday != t.day ||
        back.tm_hour != t.hour || back.tm_min != t.minute || back.tm_sec != t.second)
      continue;
    if (!best || instant < *best) best = instant;
  }
  if (!best) return std::nullopt;
  return static_cast<std::int64_t>(*best) * 1000;
}

}  // namespace

std::optional<std::int64_t> photo_capture_time(std::string_view path) {
  const auto taken = exif_date_taken(path);
  if (!taken) return std::nullopt;
  return local_to_instant(*taken);
}

Result<std::vector<RenamePreview>> rename_preview_rows(const std::vector<RenameInput>& inputs,
                                                       const RenameRules& rules,
                                                       const CaptureTime& capture_time,
                                                       const FoldsCase& folds) {
  std::vector<RenamePreview> rows;
  rows.reserve(inputs.size());
  std::vector<std::size_t> without_time;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const RenameInput& input = inputs[i];
    RenamePreview row{input.path, last_component(input.path), {}, RenameStatus::Ok, {}};
    std::optional<std::int64_t> time = input.modified;
    // Folders are not asked for a capture time, and a missing one does not fall back to the
    // modified time.
    if (rules.photo_date) time = input.is_dir ? std::nullopt : capture_time(input.path);
    if (rules.photo_date && !time) {
      // With the old name as the new one, the batch check marks the row as Same.
      row.new_name = row.old_name;
      without_time.push_back(i);
    } else {
      // i is the position among all inputs, so a skipped photo still uses up its counter value. An
      // error here ends the whole preview.
      row.new_name = TW_TRY(new_name_for(row.old_name, input.is_dir,
                                         last_component(parent_text(input.path)), time, i, rules));
    }
    rows.push_back(std::move(row));
  }
  check_rename_batch(rows, folds);
  // Has to follow the check, which clears the message of each row.
  for (std::size_t i : without_time) rows[i].message = kNoCaptureTimeText;
  return rows;
}

}  // namespace tw::rename
