#pragma once
// The free space of the file system that holds a folder of an SFTP server, through the server's
// "statvfs@openssh.com" extension. Answers are kept for 20 s per session (at most 16 folders),
// so that reopening the dialog does not ask the server again; a refresh asks anyway.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/record.h"
#include "core/sftp/packet.h"
#include "core/sftp/slot_ops.h"

namespace tw::sftp {

inline constexpr std::string_view kSpaceUnsupportedText = "此 SFTP 伺服器不提供磁碟空間查詢";
inline constexpr std::string_view kSpaceInvalidText = "SFTP 伺服器回報的磁碟空間資料無效";
inline constexpr std::chrono::seconds kSpaceCacheLifetime{20};
inline constexpr std::size_t kSpaceCacheEntries = 16;

struct SftpDiskSpace {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t available = 0;
  bool read_only = false;
  bool operator==(const SftpDiskSpace&) const = default;
};

inline auto record_fields(const SftpDiskSpace*) {
  using S = SftpDiskSpace;
  return record<S>("SftpDiskSpace", field("total", &S::total), field("used", &S::used),
                   field("available", &S::available), field("readOnly", &S::read_only));
}

// The space a reply describes; fails with kSpaceInvalidText (kind invalid-data) when its numbers
// cannot be true (no fragment size, more free than all, more available than free, a total
// beyond 64 bits).
Result<SftpDiskSpace> disk_space_from(const StatVfs& reply);

// The space of the file system holding `remote_path` (the server's form). Blocking; no cancel.
Result<SftpDiskSpace> sftp_disk_space(const SftpSlotPtr& slot, const std::string& remote_path,
                                      bool refresh);

}  // namespace tw::sftp

namespace tw::sftp::detail {
// The clock the cache ages its entries by (the steady clock unless a test sets its own; an empty
// function puts the steady clock back).
void set_space_clock(std::function<std::chrono::steady_clock::time_point()> clock);
}  // namespace tw::sftp::detail
