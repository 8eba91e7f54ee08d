#pragma once
// Small read-only file-system questions the scans and size jobs share: the items of one folder,
// the sub-folders of a folder through a name filter, how many workers a size scan may use on a
// location, whether a location lies on a network file system or on a rotating disk, the size of one
// folder and the free space of the volume that holds a path.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "core/fs/walk.h"
#include "core/sizes/sizes.h"

namespace tw::scan {

// Lists the items of one folder through the one walker (a link given as the folder is followed),
// in the order they are read, handing each to `visit`. A folder that cannot be opened or read
// further ends the listing; an item that cannot be read is left out. Each of these errors goes
// to `failed` when one is given.
void list_folder(std::string_view folder, const std::function<void(fs::WalkItem&)>& visit,
                 const std::function<void(const Error&)>& failed = {});

// The full paths of the sub-folders of `folder` whose names `accept` takes, in path order (bytes
// compared, so "B" sorts before "a"). Links and mount points are never returned; a folder that
// cannot be listed gives an empty list, an entry that cannot be read is left out. Names that are
// not valid UTF-8 reach the filter with U+FFFD in place of the bad bytes.
std::vector<std::string> read_dir_filtered(std::string_view folder,
                                           const std::function<bool(std::string_view)>& accept);

// Whether the storage under a path turns with seek delays (a rotating disk).
enum class SeekPenalty : std::uint8_t { No = 0, Yes = 1, Unknown = 2 };

// The answer of the block device that holds `path`, asked once per device and kept for the
// life of the process; an unknown answer (no block device behind it, a path that cannot be
// examined) is not kept, so the device is asked again next time.
SeekPenalty device_seek_penalty(std::string_view path);

// True when `path` lies on a network file system.
bool is_network_path(std::string_view path);

// How many workers a size scan of `path` gets: 4 on a network file system, 2 on a rotating disk,
// else 8 (also when the storage does not say, and for a path that is not absolute).
std::size_t scan_thread_count(std::string_view path);

// The size of one folder on `scan_thread_count(path)` workers (drawn from `slots` beyond the
// calling thread when given). Never fails: what goes wrong is in the result's errors.
sizes::SizeResult size_one_folder(const std::string& path, const CancelToken& cancel,
                                  fs::WorkerSlots* slots = nullptr);

struct DiskFree {
  std::uint64_t total = 0;
  std::uint64_t free = 0;  // available to the calling user
};
// The volume that holds `path`: its size and the bytes free to the caller; nothing when it
// cannot be asked.
std::optional<DiskFree> disk_free_space(std::string_view path);

}  // namespace tw::scan
