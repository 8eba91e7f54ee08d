#pragma once
// The usage of one folder: how its size divides among its direct entries. The folder is listed
// once and every sub-folder is sized with everything below it by the parallel size scan; files
// and links (never entered) are items of their listed size. Sizes are the files' logical sizes
// (a sparse file counts its full length); folders and links below a sub-folder add nothing.

#include <cstdint>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "base/json.h"
#include "base/record.h"
#include "core/fs/walk.h"
#include "core/sizes/sizes.h"

namespace tw::scan {

struct UsageItem {
  std::string name;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  std::uint64_t error_count = 0;
  bool is_dir = false;
  bool is_link = false;
};

inline auto record_fields(const UsageItem*) {
  using I = UsageItem;
  return record<I>("UsageItem", field("name", &I::name), field("isDir", &I::is_dir),
                   field("isLink", &I::is_link), field("bytes", &I::bytes),
                   field("files", &I::files), field("errorCount", &I::error_count));
}

struct UsageReport {
  std::vector<UsageItem> items;  // largest first, equal sizes by lower-cased name
  std::uint64_t total_bytes = 0, total_files = 0;
  std::uint64_t error_count = 0;
  std::vector<sizes::ItemError> errors;  // the first 20
  bool cancelled = false;
};

inline auto record_fields(const UsageReport*) {
  using R = UsageReport;
  return record<R>("UsageReport", field("items", &R::items), field("totalBytes", &R::total_bytes),
                   field("totalFiles", &R::total_files), field("errorCount", &R::error_count),
                   field("errors", &R::errors), field("cancelled", &R::cancelled));
}

// Never fails: every failure is an entry of `errors`.
UsageReport usage_scan(const std::string& folder, const CancelToken& cancel,
                       fs::WorkerSlots* slots = nullptr);

// Orders the items, keeps the first 20 errors and sums the totals (shared with the usage of a
// remote folder).
void finish_usage_report(UsageReport& report);

// {items: [{name, isDir, isLink, bytes, files, errorCount}], totalBytes, totalFiles, errorCount,
// errors: [{path, message}], cancelled}.
ojson usage_report_json(const UsageReport& report);

}  // namespace tw::scan
