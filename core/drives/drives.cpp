/*
 * Turns the platform's volumes into drive records and gives records and disk space as JSON.
 * Labels, file systems and sizes are filled in only for fixed, removable and optical volumes that
 * answer a space query.
 */
#include "core/drives/drives.h"

namespace tw::drives {

std::vector<Drive> list_drives(const platform::VolumeSources& sources) {
  std::vector<Drive> out;
  for (platform::Volume& v : platform::list_volumes(sources)) {
    Drive d;
    d.path = std::move(v.path);
    d.kind = std::string(platform::volume_kind_name(v.kind));
    d.removable = v.kind == platform::VolumeKind::removable;
    switch (v.kind) {
      case platform::VolumeKind::network:
        // Only the remote name is added; network, ram and unknown volumes are listed without a
        // space query.
        d.remote = std::move(v.remote);
        break;
      case platform::VolumeKind::ram:
      case platform::VolumeKind::unknown:
        break;
      case platform::VolumeKind::fixed:
      case platform::VolumeKind::removable:
      case platform::VolumeKind::optical: {
        // Asking the volume is what tells a present medium from an empty drive.
        auto space = platform::disk_space(d.path);
        if (!space) {
          // This continue belongs to the outer loop, so a removable or optical drive that gives no
          // answer is left out of the list. A fixed one stays, without label, file system or
          // sizes.
          if (v.kind != platform::VolumeKind::fixed) continue;
          break;
        }
        d.label = std::move(v.label);
        d.fs = std::move(v.fs);
        d.total = space->total;
        d.free = space->free;
        break;
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

ojson drive_json(const Drive& d) { return record_json(d); }

ojson drives_json(const std::vector<Drive>& drives) { return json_value(drives); }

// Gives total before free, such as [1000, 250], or JSON null when the space query fails.
ojson drive_space_json(std::string_view root) {
  auto space = platform::disk_space(root);
  if (!space) return nullptr;
  return ojson::array({space->total, space->free});
}

}  // namespace tw::drives
