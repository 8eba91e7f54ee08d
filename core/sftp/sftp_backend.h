#pragma once
// The SFTP file backend: the `FileBackend` of one sftp:// location, over the location's pooled
// connection (every backend of the same user, host and port shares one SSH session and one
// SFTP channel). Each operation turns the location path into the remote path and runs one or a
// few blocking SFTP requests.
//
// Writes never go to the target in place: the data goes to a hidden ".<name>.twpart" next to it,
// and only a complete, closed partial file replaces the target. A connection failure that
// leaves the outcome open keeps the partial file on the server; the next upload of the same
// target removes it and starts again. Readers ask for up to 1 MiB per request (in 32 KiB pieces
// in flight at once), reopen the file after a lost connection, and report a file that ends
// before the size it had when opened instead of returning it short.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/backend.h"
#include "core/fs/connection.h"
#include "core/sftp/slot_ops.h"

namespace tw::sftp {

struct SshClientOptions;

inline constexpr std::string_view kPartialSuffix = ".twpart";
inline constexpr std::string_view kPartialMarkerSuffix = ".twpart.src";
// The most one request reads or writes.
inline constexpr std::size_t kTransferChunk = 1024 * 1024;

inline constexpr std::string_view kNameTakenText = "已有同名檔案";
inline constexpr std::string_view kTargetIsFolderText = "目的地是資料夾";
inline constexpr std::string_view kUploadFailedText = "上傳先前已失敗";
inline constexpr std::string_view kFileClosedText = "檔案已關閉";
inline constexpr std::string_view kIsFolderText = "這是資料夾,不是檔案";

// The slot of a location's pooled connection, with the limits of `options`.
SftpSlotPtr make_sftp_slot(fs::ConnectionPtr connection, const SshClientOptions& options);

// The optional features a backend over a slot offers besides its links (core/fs/backend.h), each
// null where it is not offered. The server-side tools that carry them stand above this module;
// whoever sets up the resolver hands in the function that makes them for a slot.
struct SftpFeatures {
  std::shared_ptr<fs::ServerCopy> copy;
  std::shared_ptr<fs::ServerHash> hash;
  std::shared_ptr<fs::PermissionOps> permissions;
  std::shared_ptr<fs::ServerArchives> archives;
  std::shared_ptr<fs::FreeSpace> space;
};
using SftpFeatureMaker = std::function<SftpFeatures(const SftpSlotPtr&)>;

// The backend over `slot`, with the features `features` makes for it (none without).
fs::FileBackendPtr make_sftp_backend(SftpSlotPtr slot, const SftpFeatureMaker& features = {});

// Writes `mtime` as the whole seconds since 1970 a SFTP time holds: before 1970 gives 0, beyond
// 2^32 - 1 gives 2^32 - 1.
std::uint32_t sftp_seconds_of(fs::FileTime mtime);

// Walks the contents of the remote folder `location_path` depth first (links shown, never
// followed), telling `visit` for each item whether the walk descends into it and its size (0
// for a folder). Unreadable folders and items are passed over. False when `visit` answered
// false or the walk was cancelled.
bool sftp_walk_tree(fs::FileBackend& backend, std::string_view location_path,
                    const std::function<bool(bool descend, std::uint64_t size)>& visit,
                    const CancelToken& cancel);

}  // namespace tw::sftp
