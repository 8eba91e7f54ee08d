#include "core/locks/locks.h"

#include <deque>

#include "base/utf8.h"
#include "platform/fs.h"

namespace tw::locks {

namespace {

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string join(const std::string& folder, const std::string& name) {
  return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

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
  CollectedFiles out;
  std::deque<std::string> queue(paths.begin(), paths.end());
  while (!queue.empty()) {
    std::string path = std::move(queue.front());
    queue.pop_front();
    auto st = platform::stat_path(path, false);
    if (st && st->is_symlink()) continue;
    if (st && st->is_dir()) {
      auto dir = platform::DirStream::open(path);
      if (!dir) continue;
      while (auto entry = dir->next()) {
        if (!*entry) continue;
        const auto& e = **entry;
        // Links and the roots of other mounted file systems are not entered.
        if (e.stat && (e.stat->is_symlink() || e.stat->mount_root)) continue;
        queue.push_back(join(path, e.name));
      }
      continue;
    }
    // Anything else, and what cannot be examined, is a file.
    if (out.files.size() == kMaxCheckedFiles) {
      out.truncated = true;
      break;
    }
    out.files.push_back(std::move(path));
  }
  return out;
}

std::string locker_kind(const platform::FileHolder& h) {
  if (h.unit) return "service";
  const std::string program = h.exe ? file_name_of(*h.exe) : std::string();
  if (h.exe && (listed(kFileManagers, program) || listed(kFileManagers, h.name))) return "explorer";
  if (h.pid < 5 || (h.exe && listed(kSystemPrograms, program))) return "system";
  return h.exe ? "app" : "other";
}

Result<ojson> lock_report(const std::vector<std::string>& paths) {
  const auto collected = collect_lock_check_files(paths);
  std::vector<platform::FileId> ids;
  for (const auto& file : collected.files)
    if (auto st = platform::stat_path(file, false)) ids.push_back({st->dev, st->ino});
  std::vector<platform::FileHolder> holders;
  if (!ids.empty()) holders = TW_TRY(platform::file_holders(ids));
  ojson lockers = ojson::array();
  for (const auto& h : holders) {
    lockers.push_back(ojson{
        {"pid", h.pid},
        {"name", utf8_lossy(h.name)},
        {"exe", h.exe ? ojson(utf8_lossy(*h.exe)) : ojson(nullptr)},
        {"service", h.unit ? ojson(utf8_lossy(*h.unit)) : ojson(nullptr)},
        {"kind", locker_kind(h)},
        {"files", h.files},
    });
  }
  return ojson{{"lockers", std::move(lockers)},
               {"checked", collected.files.size()},
               {"truncated", collected.truncated}};
}

}  // namespace tw::locks
