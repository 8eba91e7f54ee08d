// The file-system layer on Linux (platform/fs.h): what the file system holding a path is (names
// folded, network, seek penalty).

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <string>

#include "platform/fs.h"

namespace tw::platform {

// --- what the file system is ---------------------------------------------------------------

namespace {

constexpr long kNtfsMagic = 0x5346544e;   // the old ntfs driver
constexpr long kNtfs3Magic = 0x7366746e;  // ntfs3
constexpr long kCifsMagic = static_cast<long>(0xFF534D42);
constexpr long kSmb2Magic = static_cast<long>(0xFE534D42);
constexpr long kCephMagic = 0x00c36400;
constexpr long kAfsFsMagic = 0x6B414653;

// statfs of the path or of its nearest existing parent.
std::optional<struct statfs> statfs_near(std::string_view path) {
  std::string p(path);
  for (int i = 0; i < 256; ++i) {
    struct statfs sf;
    if (::statfs(p.c_str(), &sf) == 0) return sf;
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    std::string parent(parent_of(p));
    if (parent == p) return std::nullopt;
    p = std::move(parent);
  }
  return std::nullopt;
}

// The mount table's line for the mount that holds `path`: the part after " - " (type, source,
// options); empty when it cannot be found.
std::string mount_line_tail(std::string_view path) {
  struct statx sx;
  std::string p(path);
  if (::statx(AT_FDCWD, p.c_str(), 0, STATX_MNT_ID, &sx) != 0 || !(sx.stx_mask & STATX_MNT_ID))
    return {};
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  auto id = fmt::format("{} ", sx.stx_mnt_id);
  while (std::getline(in, line)) {
    if (!line.starts_with(id)) continue;
    auto sep = line.find(" - ");
    if (sep == std::string::npos) return {};
    return line.substr(sep + 3);
  }
  return {};
}

// The file-system type named in the mount table for the mount that holds `path`.
std::string mount_fstype(std::string_view path) {
  const std::string tail = mount_line_tail(path);
  return tail.substr(0, tail.find(' '));
}

// The device the mount table names as the source of the mount that holds `path`, when it is a
// block device (a btrfs subvolume or an overlay reports no device of its own in stat).
std::optional<dev_t> mount_source_device(std::string_view path) {
  const std::string tail = mount_line_tail(path);
  const auto type_end = tail.find(' ');
  if (type_end == std::string::npos) return std::nullopt;
  const std::string source = tail.substr(type_end + 1, tail.find(' ', type_end + 1) - type_end - 1);
  if (!source.starts_with("/dev/")) return std::nullopt;
  struct stat st;
  if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
  return st.st_rdev;
}

// The rotational flag sysfs gives a block device (or the disk that holds a partition).
std::optional<bool> rotational(unsigned maj, unsigned min) {
  for (auto rel : {"queue/rotational", "../queue/rotational"}) {
    std::ifstream in(fmt::format("/sys/dev/block/{}:{}/{}", maj, min, rel));
    int v = -1;
    if (in >> v) {
      if (v == 0 || v == 1) return v == 1;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

bool names_fold_case(std::string_view folder) {
  auto sf = statfs_near(folder);
  if (!sf) return false;
  switch (static_cast<long>(sf->f_type)) {
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case kNtfsMagic:
    case kNtfs3Magic:
    case kCifsMagic:
    case kSmb2Magic:
    case SMB_SUPER_MAGIC:
      return true;
    default:
      break;
  }
  // ext4 and f2fs fold names in folders marked for it.
  std::string p(folder);
  int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool folded = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL);
  ::close(fd);
  return folded;
}

bool is_network_path(std::string_view path) {
  auto sf = statfs_near(path);
  if (!sf) return false;
  switch (static_cast<long>(sf->f_type)) {
    case NFS_SUPER_MAGIC:
    case SMB_SUPER_MAGIC:
    case kCifsMagic:
    case kSmb2Magic:
    case CODA_SUPER_MAGIC:
    case AFS_SUPER_MAGIC:
    case kAfsFsMagic:
    case kCephMagic:
    case V9FS_MAGIC:
    case NCP_SUPER_MAGIC:
      return true;
    case FUSE_SUPER_MAGIC: {
      auto type = mount_fstype(path);
      for (std::string_view net : {"fuse.sshfs", "fuse.rclone", "fuse.gvfsd-fuse", "fuse.s3fs",
                                   "fuse.curlftpfs", "fuse.davfs", "fuse.glusterfs"})
        if (type == net) return true;
      return false;
    }
    default:
      return false;
  }
}

std::optional<bool> seek_penalty(std::string_view path) {
  auto st = stat_path(path, true);
  if (!st) return std::nullopt;
  if (major(st->dev) != 0)
    if (auto answer = rotational(major(st->dev), minor(st->dev))) return answer;
  // No block device of its own (btrfs subvolumes, overlays): the mount table's source device
  // answers; memory and network file systems have none.
  if (auto source = mount_source_device(path)) return rotational(major(*source), minor(*source));
  return std::nullopt;
}

}  // namespace tw::platform
