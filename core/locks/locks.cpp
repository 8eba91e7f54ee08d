#include "core/locks/locks.h"

#include <algorithm>
#include <cstdint>

#include "base/path_names.h"
#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "core/fs/walk.h"
#include "platform/fs.h"

namespace tw::locks {

namespace {

// The desktops' file managers: what holds a file because the user is looking at its folder.
constexpr std::string_view kFileManagers[] = {"nautilus", "dolphin", "thunar",     "nemo",
                                              "caja",     "pcmanfm", "pcmanfm-qt", "konqueror"};
// The programs that keep the system and the desktop session running.
constexpr std::string_view kSystemPrograms[] = {
    "systemd",       "init",        "systemd-journald",   "systemd-logind",
    "systemd-udevd", "dbus-daemon", "dbus-broker",        "polkitd",
    "udisksd",       "Xorg",        "Xwayland",           "gnome-shell",
    "kwin_wayland",  "kwin_x11",    "tracker-miner-fs-3", "baloo_file",
};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  for (auto n : names)
    if (n == name) return true;
  return false;
}

}  // namespace

CollectedFiles collect_lock_check_files(const std::vector<std::string>& paths) {
  // Breadth first: the selected items, then what lies one level below them, and so on, so the
  // files nearest to the selection are the ones checked when there are too many. Within one
  // depth a depth-first walk meets the files in breadth-first order too, so the walk's files
  // are ordered by depth alone at the end.
  struct Found {
    std::uint32_t depth;
    std::string path;
  };
  std::vector<Found> found;
  std::vector<std::size_t> per_depth;
  // The shallowest depth by which enough files are found: none at it or below it is needed more.
  std::uint32_t deepest = UINT32_MAX;
  CollectedFiles out;
  const auto add = [&](std::uint32_t depth, std::string path) {
    // At the deepest level that fills the count, a file found now comes after those found.
    if (depth >= deepest) {
      out.truncated = true;
      return;
    }
    found.push_back({depth, std::move(path)});
    if (per_depth.size() <= depth) per_depth.resize(depth + 1);
    ++per_depth[depth];
    std::size_t upto = 0;
    for (std::uint32_t d = 0; d < per_depth.size() && d < deepest; ++d) {
      upto += per_depth[d];
      if (upto >= kMaxCheckedFiles) deepest = d;
    }
  };
  const fs::FileBackendPtr local = fs::make_local_backend();
  fs::WalkOptions options;
  options.details = false;
  for (const std::string& path : paths) {
    auto st = platform::stat_path(path, false);
    if (st && st->is_symlink()) continue;
    if (!st || !st->is_dir()) {
      // Anything else, and what cannot be examined, is a file.
      add(0, path);
      continue;
    }
    // Links and the roots of other mounted file systems are not entered.
    (void)fs::walk({local, path}, options,
                   [&](const fs::WalkItem& item) {
                     if (item.kind == fs::WalkKind::Link || item.kind == fs::WalkKind::MountPoint)
                       return fs::WalkAction::Continue;
                     if (item.kind != fs::WalkKind::Folder) {
                       add(item.depth, item.path);
                       return fs::WalkAction::Continue;
                     }
                     if (item.depth + 1 < deepest) return fs::WalkAction::Continue;
                     // What it holds lies too deep to be checked.
                     out.truncated = true;
                     return fs::WalkAction::SkipFolder;
                   },
                   {});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.depth < b.depth; });
  if (found.size() > kMaxCheckedFiles) {
    found.resize(kMaxCheckedFiles);
    out.truncated = true;
  }
  out.files.reserve(found.size());
  for (Found& f : found) out.files.push_back(std::move(f.path));
  return out;
}

std::string locker_kind(const platform::FileHolder& h) {
  if (h.unit) return "service";
  const std::string program = h.exe ? std::string(last_name(*h.exe)) : std::string();
  if (h.exe && (listed(kFileManagers, program) || listed(kFileManagers, h.name))) return "explorer";
  if (h.pid < 5 || (h.exe && listed(kSystemPrograms, program))) return "system";
  return h.exe ? "app" : "other";
}

Result<LockReport> lock_report(const std::vector<std::string>& paths) {
  const auto collected = collect_lock_check_files(paths);
  std::vector<platform::FileId> ids;
  for (const auto& file : collected.files)
    if (auto st = platform::stat_path(file, false)) ids.push_back({st->dev, st->ino});
  std::vector<platform::FileHolder> holders;
  if (!ids.empty()) holders = TW_TRY(platform::file_holders(ids));
  LockReport report{{}, collected.files.size(), collected.truncated};
  for (const auto& h : holders) {
    report.lockers.push_back(Locker{
        h.pid,
        utf8_lossy(h.name),
        h.exe ? std::optional(utf8_lossy(*h.exe)) : std::nullopt,
        h.unit ? std::optional(utf8_lossy(*h.unit)) : std::nullopt,
        locker_kind(h),
        h.files,
    });
  }
  return report;
}

}  // namespace tw::locks
