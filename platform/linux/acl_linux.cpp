/*
 * Reads the access ACL of an open item from its extended attribute and splits the raw bytes into
 * tag, permission and id entries. An item without an ACL, or a file system without ACL support,
 * gives an empty list instead of an error.
 */
#include <sys/xattr.h>

#include <cerrno>
#include <string>

#include "platform/acl.h"
#include "platform/fs.h"

namespace tw::platform {

Result<std::vector<AclEntry>> read_access_acl(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::vector<unsigned char> raw;
  for (;;) {
    ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0);
    if (size < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return std::vector<AclEntry>();
      return fail(last_os_error());
    }
    raw.resize(std::size_t(size));
    ssize_t got = getxattr(path.c_str(), "system.posix_acl_access", raw.data(), raw.size());
    if (got >= 0) {
      raw.resize(std::size_t(got));
      break;
    }
    if (errno != ERANGE) return fail(last_os_error());  // ERANGE: it grew; again
  }
  auto le16 = [&](std::size_t at) { return std::uint16_t(raw[at] | raw[at + 1] << 8); };
  // The value is a 4-byte header holding version 2, then 8 bytes per entry, little-endian: 28
  // bytes make 3 entries.
  if (raw.size() < 4 || (raw.size() - 4) % 8 != 0 || le16(0) != 2) return fail(os_error(EINVAL));
  std::vector<AclEntry> acl;
  for (std::size_t at = 4; at < raw.size(); at += 8) {
    std::uint32_t id = std::uint32_t(le16(at + 4)) | std::uint32_t(le16(at + 6)) << 16;
    acl.push_back({le16(at), le16(at + 2), id});
  }
  return acl;
}

}  // namespace tw::platform
