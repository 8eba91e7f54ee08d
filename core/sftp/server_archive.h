#pragma once
// TAR archives that lie on an SFTP server, previewed, packed and unpacked by a helper script run
// with the server's Python over an SSH exec channel, so that no file content crosses the
// network. The program describes every source by its SFTP attributes and the digests of its
// first and last 4,096 bytes, so that the helper can prove the shell sees the same objects; it
// proves the same for the destination folder with a proof file holding a fresh random nonce;
// it turns the helper's exit code into a message and confirms the result through SFTP.
//
// Paths are in the server's form (as `sftp_remote_path` gives them). Blocking; not on a runtime
// thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/fs/backend.h"
#include "core/sftp/runtime.h"
#include "core/sftp/slot_ops.h"

namespace tw::sftp {

inline constexpr std::string_view kTarNotSameText = "SSH 與 SFTP 無法確認為同一路徑或檔案";
inline constexpr std::string_view kTarChangedText = "遠端來源在操作期間已變更，請重新檢視";
inline constexpr std::string_view kTarFormatText =
    "TAR 格式或項目不受支援，請檢查壓縮檔或改在本機處理";
inline constexpr std::string_view kTarExistsText = "目的地已有同名項目，請選擇新名稱";
inline constexpr std::string_view kTarIoText = "伺服器端 TAR 讀寫失敗，請檢查路徑、權限及可用空間";
inline constexpr std::string_view kTarUnsupportedText =
    "伺服器端 TAR 需要相容的 Linux、Python 3.11 以上及 SSH 指令通道";
inline constexpr std::string_view kTarUnconfirmedText =
    "伺服器端 TAR 作業結果未確認，請先重新整理目的地";

inline constexpr std::size_t kTarMaxSources = 64;
inline constexpr std::size_t kTarMaxRequestBytes = 1024 * 1024;
inline constexpr std::uint64_t kTarMaxOutputBytes = 256 * 1024;
inline constexpr std::uint64_t kTarHelperSeconds = 1800;
inline constexpr std::size_t kTarMaxEntries = 100;

// The preview of the location seam's archive feature; its version is 64 hex digits here.
using TarPreview = fs::TarPreview;

// The helper script's text.
std::string_view server_tar_helper();

// Whether `remote_path` ends, without regard to ASCII case, in ".tar" (gzip off) or in ".tar.gz"
// or ".tgz" (gzip on).
bool server_tar_name_ok(std::string_view remote_path, bool gzip);

// A preview reply (an object, or an array of count, bytes, entries, version), checked against
// the invariants of a preview; none when it is unusable.
std::optional<TarPreview> server_tar_parse_preview(std::string_view output);

// The outcome of a helper run that ended with `exit_status`, for a preview or for a pack or
// unpack: the message of a failure (none for 0).
std::optional<Error> server_tar_exit_error(std::uint32_t exit_status, bool preview);

Result<TarPreview> sftp_server_tar_preview(const SftpSlotPtr& slot, const std::string& archive,
                                           bool gzip, const CancelToken& cancel);

// Packs `sources`, items directly inside `folder`, into the new archive `destination`.
Result<void> sftp_server_tar_pack(const SftpSlotPtr& slot, const std::string& folder,
                                  const std::vector<std::string>& sources,
                                  const std::string& destination, bool gzip,
                                  const CancelToken& cancel);

// Unpacks `archive` into the new folder `destination`, provided the archive still has the
// `version` a preview returned.
Result<void> sftp_server_tar_unpack(const SftpSlotPtr& slot, const std::string& archive,
                                    const std::string& destination, bool gzip,
                                    const std::string& version, const CancelToken& cancel);

}  // namespace tw::sftp
