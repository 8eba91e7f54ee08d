#pragma once
// Work done inside one SFTP server: putting a file in the place of another path (a rename, or,
// where the server refuses to rename over a file, a swap through a backup name that is undone
// when the swap fails), and copying a regular file to another path through the server's
// "copy-data" extension, so that its bytes never travel to this computer.
//
// The requests here are single attempts on the slot's session (a lost connection drops the
// session, as the bridge rules); the state checks after a lost connection or a time-out look
// at the server again on a fresh session.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/sftp/packet.h"
#include "core/sftp/slot_ops.h"

namespace tw::sftp {

inline constexpr std::string_view kReplaceTargetIsFolderText = "目的地是資料夾";
inline constexpr std::string_view kCopyUnsupportedText =
    "此 SFTP 連線未提供伺服器端複製，請改用一般傳輸";
inline constexpr std::string_view kCopyOverwriteOnlyFilesText = "伺服器端複製只能覆蓋普通檔案";
inline constexpr std::string_view kCopySourceChangedText = "來源檔案在伺服器端複製期間已變更";
inline constexpr std::string_view kCopyTargetChangedText = "目的檔在伺服器端複製期間已變更";
inline constexpr std::uint64_t kCopyPieceBytes = 16 * 1024 * 1024;

// A lost connection or a request without a reply in time.
bool is_connection_lost(const Error& e);

// Whether something is at `path` (links not followed); a failure other than not-found is
// returned.
Result<bool> sftp_path_exists(const SftpSlotPtr& slot, const std::string& path);
// Only `second` exists: true; only `first`: false; both or neither: an error of kind
// invalid-data.
Result<bool> sftp_which_exists(const SftpSlotPtr& slot, const std::string& first,
                               const std::string& second);

// Puts the file at `source` in the place of `destination` on the same server, replacing what is
// there (never a folder). The messages of a failure name the state the files were left in.
Result<void> sftp_replace_file(const SftpSlotPtr& slot, const std::string& source,
                               const std::string& destination);

namespace detail {
// `sftp_replace_file` with the direct rename as a posix-rename or not, whatever the server
// offers: how a server without posix-rename is met.
Result<void> replace_file(const SftpSlotPtr& slot, const std::string& source,
                          const std::string& destination, bool posix_rename);
}  // namespace detail

// Copies the regular file `source` to `target` (both in the server's form) on the server, through
// a hidden temporary file next to `target` moved into place at the end. With `replace`, a regular
// file at `target` is replaced, provided it is still as the copy found it when it started (a
// folder or anything else there refuses); without, anything there refuses. The source keeps its
// permission bits and time in the copy. `progress` is told the bytes of each piece copied and
// answers false to stop, which ends the copy as a cancel does. A stop or a failure leaves the
// target as it was and no temporary file.
Result<void> sftp_copy_on_server(const SftpSlotPtr& slot, const std::string& source,
                                 const std::string& target, bool replace,
                                 const fs::ByteProgress& progress, const CancelToken& cancel);

// Whether the server can copy `source` itself: its session (connected under `cancel` when it has
// none) offers "copy-data" and the source is a regular file with a size.
bool sftp_can_copy_on_server(const SftpSlotPtr& slot, const std::string& source,
                             const CancelToken& cancel);

}  // namespace tw::sftp
