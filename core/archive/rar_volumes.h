#pragma once
// RAR volume sets: which files make up the set an archive belongs to, told from its name and the
// names beside it. Two namings exist: "name.part1.rar, name.part2.rar, …" and the older
// "name.rar, name.r00, name.r01, …, name.s00, …".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "core/fs/backend.h"

namespace tw::archive {

struct RarVolumeSet {
  // The paths of the set's files in volume order; the first one is the one to open.
  std::vector<std::string> volumes;
  // The names (without folder) of ".partN.rar" volumes that should exist but do not.
  std::vector<std::string> missing;
};

// A ".partN.rar" name split: `prefix` up to and including the last ".part" (found ignoring ASCII
// case, kept in the name's own case), `number` the digits after it and `width` their count.
struct PartVolumeName {
  std::string prefix;
  std::uint32_t number = 0;
  std::size_t width = 0;
};

// The split of `name`, or none when it is not such a name (no digit, a number beyond 32 bits, or
// anything but ".rar" after the digits).
std::optional<PartVolumeName> parse_part_volume_name(std::string_view name);

// What the volume finder asks of the folder that holds an archive: the names in it (what could
// be read of them), and whether a name is an existing regular file.
struct VolumeFolder {
  std::function<std::vector<std::string>(std::string_view folder)> names;
  std::function<bool(std::string_view path)> is_file;
};

// The folder asked through a backend (the local disk, a server, an outer archive).
VolumeFolder backend_volume_folder(fs::FileBackend& backend, const CancelToken& cancel);

// The volume set of `path` ('/'-separated). Never fails: a path that names no volume set is a
// set of that path alone.
RarVolumeSet rar_volume_set(std::string_view path, const VolumeFolder& folder);

// "缺少分卷:{}。請把所有分卷放在同一個資料夾" with the missing names joined by "、".
std::string missing_volumes_text(const std::vector<std::string>& missing);

}  // namespace tw::archive
