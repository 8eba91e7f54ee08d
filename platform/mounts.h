#pragma once
// The mounted file systems of the machine: what the drive list shows (mount points with their
// kind, label and space) and the connecting of network shares through the desktop's user-level
// mount service.
//
// A volume is a mounted file system worth showing as a drive. Pseudo file systems (proc, sysfs,
// cgroup, devpts, tmpfs, overlay, ...) are left out, and so are system image mounts (squashfs)
// and the document portal; the root "/" is always listed. A user-space file system without a
// device behind it is of unknown kind. Shares mounted by the desktop's mount
// service appear below its one FUSE mount; each Windows share there is listed as a volume of
// its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::platform {

enum class VolumeKind { removable, fixed, network, optical, ram, unknown };

// "removable", "fixed", "network", "optical", "ram", "unknown".
std::string_view volume_kind_name(VolumeKind kind);

struct Volume {
  // The mount point.
  std::string path;
  // The file system type as the mount table names it ("ext4", "vfat", "cifs", "fuse.sshfs").
  std::string fs;
  // The volume label; empty when none is known.
  std::string label;
  VolumeKind kind = VolumeKind::fixed;
  // For a network volume: what it is connected to. A Windows share in the UNC form
  // (\\host\share), other shares as the mount table gives their source ("nas:/export",
  // "user@host:/dir"); none when the source says nothing.
  std::optional<std::string> remote;
};

// Where the facts about volumes are read. The defaults are the running system; tests point them
// at fixtures.
struct VolumeSources {
  std::string mountinfo = "/proc/self/mountinfo";
  // sysfs: <sys_root>/block/<disk>/removable, partitions as <sys_root>/block/<disk>/<part>.
  std::string sys_root = "/sys";
  // udev's label links: <by_label>/<label> -> ../../<device>.
  std::string by_label = "/dev/disk/by-label";
};

// The volumes, sorted by mount point (byte order). A mount point mounted over shows its visible
// (last) mount. Never fails: an unreadable mount table gives an empty list, an unreadable fact
// leaves its field empty.
std::vector<Volume> list_volumes(const VolumeSources& sources = {});
// The system's volumes as list_volumes gives them, read again at most once a second: for checks
// made per item over a batch of thousands (a mount made this second may not show yet).
std::shared_ptr<const std::vector<Volume>> list_volumes_recent();
// The same from mount table text in the /proc/<pid>/mountinfo format.
std::vector<Volume> list_volumes_from_text(std::string_view mountinfo,
                                           const VolumeSources& sources = {});

struct DiskSpace {
  std::uint64_t total = 0;
  // Bytes available to the calling user (blocks reserved for root left out).
  std::uint64_t free = 0;
};

// The total size and the bytes free to the caller of the file system that holds `path`; nothing
// when it cannot be asked (a missing path, a relative path, a dead share).
std::optional<DiskSpace> disk_space(std::string_view path);

// --- network shares ------------------------------------------------------------------------

// Windows network error numbers that the mount service's failures are reported as.
inline constexpr int kNetErrAccessDenied = 5;
inline constexpr int kNetErrBadNetPath = 53;
inline constexpr int kNetErrBadNetName = 67;
inline constexpr int kNetErrNoNetwork = 1222;
inline constexpr int kNetErrNotConnected = 2250;
inline constexpr int kNetErrOpenFiles = 2401;

// The desktop's mount service as a program (the GIO command-line tool). Tests replace it.
struct MountService {
  std::string program = "gio";
};

// Connects the share `uri` (smb://[domain;user@]host/share[/folder]) through the mount service.
// The service's questions are answered through a pipe: the user and domain with the defaults the
// URI gives, the password with `password` (an empty one when none is given); a second password
// question means the credentials were refused. A share that is already connected is success.
// A failure carries in `os_code` the Windows network error number it corresponds to, or 0 with
// the service's own text as the message when none fits. A missing service is kNetErrNoNetwork.
Result<void> mount_network_share(std::string_view uri, std::string_view password,
                                 const MountService& service = {});
// Disconnects the network volume mounted at `path` through the mount service (never forced: a
// volume in use stays). Failures as for mounting.
Result<void> unmount_network_share(std::string_view path, const MountService& service = {});

// The Windows network error number for a failure text of the mount service (in the C locale),
// or 0 when none fits. `unmounting` selects the texts of a disconnect.
int network_error_of_service_text(std::string_view text, bool unmounting);

}  // namespace tw::platform
