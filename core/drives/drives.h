#pragma once
// The drive list of the panels and the space of one volume.
//
// On Linux a drive is a mounted file system (platform/mounts.h) and its `path` is the mount
// point. The record follows the drive-type rules: a network drive gets only its remote name
// (its volume is never asked, so a dead share cannot hold the list up); a RAM disk or an unknown
// kind gets only its path and kind; a fixed, removable or optical volume gets its label, file
// system and space, and a removable or optical one whose volume cannot be asked is left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/record.h"
#include "platform/mounts.h"

namespace tw::drives {

struct Drive {
  std::string path;
  std::string label;
  std::string fs;
  std::uint64_t total = 0;
  std::uint64_t free = 0;
  bool removable = false;
  // "removable", "fixed", "network", "optical", "ram" or "unknown".
  std::string kind;
  // Network drives: the share it is connected to (\\host\share for a Windows share).
  std::optional<std::string> remote;
};

inline auto record_fields(const Drive*) {
  using D = Drive;
  return record<D>("Drive", field("path", &D::path), field("label", &D::label), field("fs", &D::fs),
                   field("total", &D::total), field("free", &D::free),
                   field("removable", &D::removable), field("kind", &D::kind),
                   field("remote", &D::remote));
}

// The drives in path order. Never fails.
std::vector<Drive> list_drives(const platform::VolumeSources& sources = {});

// The record as the pages read it, keys in the order path, label, fs, total, free, removable,
// kind, remote.
ojson drive_json(const Drive& drive);
ojson drives_json(const std::vector<Drive>& drives);

// The total and free bytes of the volume that holds `root` (a mount point or any path on the
// volume, taken as it is): [total, free], or null when the space cannot be read.
ojson drive_space_json(std::string_view root);

}  // namespace tw::drives
