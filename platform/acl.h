#pragma once
// The POSIX access ACL of an open file or folder, as the kernel stores it.

#include <cstdint>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// The entry tags and the write bit of the POSIX access ACL as the kernel stores it in the
// "system.posix_acl_access" attribute: a version word, then (tag, permissions, id) records.
inline constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04,
                               kAclGroup = 0x08, kAclMask = 0x10, kAclOther = 0x20;
inline constexpr std::uint16_t kAclWrite = 0x02;

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};

// The access ACL of the file or folder open as `fd`, read through its /proc/self/fd link; empty
// when it has none (or the file system keeps none): then the permission bits say everything.
// Fails with the system's error, or EINVAL for an attribute of an unknown form.
Result<std::vector<AclEntry>> read_access_acl(int fd);

}  // namespace tw::platform
