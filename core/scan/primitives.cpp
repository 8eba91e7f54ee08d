/*
 * Answers storage questions by passing them to the shared walker, the platform layer and the size
 * scanner, and turns most failures into plain values such as an empty list, Unknown or nullopt.
 * scan_thread_count combines the network and seek-penalty checks, and size_one_folder uses its
 * result. The only state kept between calls is the table of seek answers per device, guarded by a
 * mutex.
 */
#include "core/scan/primitives.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/utf8.h"
#include "core/fs/local_backend.h"
#include "platform/fs.h"
#include "platform/mounts.h"

namespace tw::scan {

void list_folder(std::string_view folder, const std::function<void(fs::WalkItem&)>& visit,
                 const std::function<void(const Error&)>& failed) {
  fs::WalkOptions options;
  options.follow_root_link = true;
  options.max_depth = 1;
  // Returning true lets the walk go on after an item that cannot be read.
  options.on_error = [&](const fs::WalkError& e) {
    if (failed) failed(e.error);
    return true;
  };
  auto listed = fs::walk(
      {fs::make_local_backend(), std::string(folder)}, options,
      [&](const fs::WalkItem& item) {
        // The caller may take the item's texts: it gets its own copy.
        fs::WalkItem own = item;
        visit(own);
        return fs::WalkAction::Continue;
      },
      CancelToken());
  if (!listed && failed) failed(listed.error());
}

std::vector<std::string> read_dir_filtered(std::string_view folder,
                                           const std::function<bool(std::string_view)>& accept) {
  std::vector<std::string> out;
  list_folder(folder, [&](fs::WalkItem& item) {
    if (item.kind != fs::WalkKind::Folder) return;
    // The filter runs before the move, because the path is gone from the item afterwards.
    if (accept(utf8_lossy(item.name()))) out.push_back(std::move(item.path));
  });
  // Component by component in byte order: '/' must sort before every other byte for that.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      // Adding 1 keeps key 0 for '/' alone, so "a/x" sorts before "a-x" although '-' is the
      // smaller byte. The unsigned cast puts bytes from 0x80 up after ASCII.
      const auto key = [](char c) { return c == '/' ? 0 : static_cast<unsigned char>(c) + 1; };
      return key(x) < key(y);
    });
  });
  return out;
}

SeekPenalty device_seek_penalty(std::string_view path) {
  static std::mutex mu;
  static std::map<std::uint64_t, SeekPenalty> known;
  auto st = platform::stat_path(path, true);
  if (!st) return SeekPenalty::Unknown;
  {
    std::lock_guard lock(mu);
    // Keyed by device number, so different paths on one disk share an answer.
    if (auto it = known.find(st->dev); it != known.end()) return it->second;
  }
  // The device is asked without the lock held.
  const auto rotating = platform::seek_penalty(path);
  if (!rotating) return SeekPenalty::Unknown;
  const SeekPenalty answer = *rotating ? SeekPenalty::Yes : SeekPenalty::No;
  std::lock_guard lock(mu);
  // Two threads may both have asked the device; emplace keeps the entry that got in first.
  known.emplace(st->dev, answer);
  return answer;
}

bool is_network_path(std::string_view path) {
  return path.starts_with('/') && platform::is_network_path(path);
}

std::size_t scan_thread_count(std::string_view path) {
  if (!path.starts_with('/')) return 8;
  // Tested before the disk, so a network path never leads to a device query.
  if (is_network_path(path)) return 4;
  if (device_seek_penalty(path) == SeekPenalty::Yes) return 2;
  return 8;
}

sizes::SizeResult size_one_folder(const std::string& path, const CancelToken& cancel,
                                  fs::WorkerSlots* slots) {
  auto results = sizes::sizes_scan_parallel(
      {path}, scan_thread_count(path), cancel, [](std::size_t, const sizes::SizeResult&) {}, slots);
  if (!results || results->empty()) return {};
  // One path went in, so the first result is the one for this folder.
  return std::move(results->front());
}

std::optional<DiskFree> disk_free_space(std::string_view path) {
  auto space = platform::disk_space(path);
  if (!space) return std::nullopt;
  return DiskFree{space->total, space->free};
}

}  // namespace tw::scan
