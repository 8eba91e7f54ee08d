#pragma once
// The two read-only scans of the cleaning advisers:
//  - the junk scan measures every entry of the cache catalogue: whether it is present, how much
//    space it takes and, for the entries the user may clean from the page, the items directly
//    inside each location that a later delete would remove, honouring the entry's age rule;
//  - the application-data scan measures the folders programs keep in the user's configuration
//    and data folders (~/.config, ~/.local/share, Flatpak's ~/.var/app, ~/snap) and returns the
//    largest ones, leaving out what the junk scan covers.
// Both stop at the cancel token and report progress through a callback; neither fails.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/json.h"
#include "base/record.h"
#include "core/cleanup/catalogue.h"
#include "core/fs/walk.h"

namespace tw::cleanup {

inline constexpr std::size_t kMaxChildren = 20000;

// Where the sizing workers of a location take their slots (the job's device budget); none: the
// workers are limited by their count alone.
using SlotsFor = std::function<std::shared_ptr<fs::WorkerSlots>(std::string_view path)>;

struct JunkChild {
  std::string path;
  std::uint64_t bytes = 0;
};

inline auto record_fields(const JunkChild*) {
  return record<JunkChild>("JunkChild", field("path", &JunkChild::path),
                           field("bytes", &JunkChild::bytes));
}

struct JunkItem {
  std::string id;
  std::string label;
  std::string group;
  Kind kind = Kind::Safe;
  std::string note;
  std::optional<std::string> tool;
  std::vector<std::string> roots;
  // None when not measured, or when nothing could be read.
  std::optional<std::uint64_t> bytes;
  std::uint64_t files = 0;
  std::vector<JunkChild> children;
  std::uint64_t held_back = 0;
  bool partial = false;
  bool cut = false;
  bool exists = false;
  bool unusual = false;
};

inline auto record_fields(const JunkItem*) {
  using I = JunkItem;
  return record<I>(
      "JunkItem", field("id", &I::id), field("label", &I::label), field("group", &I::group),
      computed<I>("kind", [](const I& i) { return kind_name(i.kind); }), field("note", &I::note),
      field("tool", &I::tool), field("roots", &I::roots), field("bytes", &I::bytes),
      field("files", &I::files), field("children", &I::children), field("heldBack", &I::held_back),
      field("partial", &I::partial), field("cut", &I::cut), field("exists", &I::exists),
      field("unusual", &I::unusual));
}

struct JunkScan {
  std::vector<JunkItem> items;
  bool cancelled = false;
};

inline auto record_fields(const JunkScan*) {
  return record<JunkScan>("JunkScan", field("items", &JunkScan::items),
                          field("cancelled", &JunkScan::cancelled));
}

struct JunkScanOptions {
  // Seconds since 1970, read once per location for the age rule.
  std::function<std::int64_t()> now;
  // Only items of this owner are offered as children: in a shared folder (/tmp) another user's
  // items and planted links are none of ours to delete. None: the effective user.
  std::optional<std::uint32_t> owner;
  SlotsFor slots_for;
};

// Called once per entry before it is measured: its index, the number of entries, its label.
using StepSink = std::function<void(std::size_t done, std::size_t total, std::string_view label)>;

JunkScan scan_junk_catalogue(const std::vector<CacheEntry>& entries, const CancelToken& cancel,
                             const StepSink& progress, const JunkScanOptions& options = {});

// {items: [{id, label, group, kind, note, tool, roots, bytes, files, children: [{path, bytes}],
// heldBack, partial, cut, exists, unusual}], cancelled}
ojson junk_scan_json(const JunkScan& scan);

struct AppDataFolder {
  std::string path;
  // The area's label and the folder's names below it, joined by '/' ("~/.config/Code").
  std::string rel;
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
  bool partial = false;
};

inline auto record_fields(const AppDataFolder*) {
  using F = AppDataFolder;
  return record<F>("AppDataFolder", field("path", &F::path), field("rel", &F::rel),
                   field("bytes", &F::bytes), field("files", &F::files),
                   field("partial", &F::partial));
}

struct AppDataScan {
  std::vector<AppDataFolder> folders;
  bool cancelled = false;
};

inline auto record_fields(const AppDataScan*) {
  return record<AppDataScan>("AppDataScan", field("folders", &AppDataScan::folders),
                             field("cancelled", &AppDataScan::cancelled));
}

inline constexpr std::uint64_t kAppDataMinBytes = 31457280;  // 30 MiB
inline constexpr std::size_t kAppDataLimit = 40;

// Called with the area's label when an area begins.
using TextSink = std::function<void(std::string_view text)>;

AppDataScan scan_appdata(const EnvLookup& env, std::uint64_t min_bytes, std::size_t limit,
                         const CancelToken& cancel, const TextSink& progress,
                         const SlotsFor& slots_for = {});

// {folders: [{path, rel, bytes, files, partial}], cancelled}
ojson appdata_scan_json(const AppDataScan& scan);

}  // namespace tw::cleanup
