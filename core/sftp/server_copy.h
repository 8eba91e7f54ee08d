#pragma once
// Work done inside one SFTP server: putting a file in the place of another path (a rename, or,
// where the server refuses to rename over a file, a swap through a backup name that is undone
// when the swap fails), and copying a regular file from one folder to another through the
// server's "copy-data" extension, so that its bytes never travel to this computer.
//
// The requests here are single attempts on the slot's session (a lost connection drops the
// session, as the bridge rules); the state checks after a lost connection or a time-out look
// at the server again on a fresh session.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "core/sftp/packet.h"
#include "core/sftp/slot_ops.h"

namespace tw::sftp {

inline constexpr std::string_view kReplaceTargetIsFolderText = "目的地是資料夾";
inline constexpr std::string_view kCopyUnsupportedText =
    "此 SFTP 連線未提供伺服器端複製，請改用一般傳輸";
inline constexpr std::string_view kCopyTargetNotFolderText = "伺服器端複製的目的地必須是資料夾";
inline constexpr std::string_view kCopyOverwriteOnlyFilesText = "伺服器端複製只能覆蓋普通檔案";
inline constexpr std::string_view kCopyAskFirstText = "伺服器端複製遇到同名檔案,需要先選擇處理方式";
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

// The copy job's conflict policies.
enum class CopyPolicy : std::uint8_t { Overwrite = 0, Skip = 1, Rename = 2, Newer = 3, Ask = 4 };

struct CopyProgress {
  std::string current;
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t files_done = 0;  // of 1
};

struct CopyJob {
  CancelToken cancel;  // the job's cancel token
  std::function<void(const CopyProgress&)> progress;
};

struct Copied {
  std::string name;  // the last component of the file created or replaced
};
struct Skipped {};
using ServerCopyOutcome = std::variant<Copied, Skipped>;

// `text` when it is present, not empty and absolute; else none.
std::optional<std::string> keep_absolute_remote_path(const std::optional<std::string>& text);

// Copies the regular file `source` into `target_folder` (both in the server's form) on the
// server, through a hidden temporary file moved into place at the end.
Result<ServerCopyOutcome> sftp_server_copy(const SftpSlotPtr& slot, const std::string& source,
                                           const std::string& target_folder, CopyPolicy policy,
                                           const CopyJob& job);

// Whether the server-side copy can be offered for `source`: the slot holds a live session that
// offers "copy-data" (never connecting, never waiting for the slot) and the source is a regular
// file with a size.
bool sftp_slot_has_copy_data(const SftpSlotPtr& slot, const std::string& source);

}  // namespace tw::sftp
