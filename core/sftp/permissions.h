#pragma once
// Permission bits, owner and group of items on an SFTP server: reading an item's record, changing
// it only when the item is still as the dialog showed it (sending only what really changes and
// reading the result back), and the user and group names of ids, looked up by a small shell
// script on the server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/sftp/attrs.h"
#include "core/sftp/script_output.h"
#include "core/sftp/slot_ops.h"

namespace tw::sftp {

inline constexpr std::string_view kPermNotEditableText = "此 SFTP 項目不支援修改權限";
inline constexpr std::string_view kPermChangedText = "遠端屬性已變更，請重新讀取後再試";
inline constexpr std::string_view kPermInvalidPatchText = "請輸入有效的 SFTP 權限變更";
inline constexpr std::string_view kPermNeedBothIdsText =
    "伺服器未提供完整的 UID／GID，請同時指定兩者";
inline constexpr std::string_view kPermUnconfirmedText = "已送出 SFTP 權限變更，但無法確認結果";
inline constexpr std::string_view kPermDiffersText = "伺服器回報的權限與要求不同，請重新讀取後確認";
inline constexpr std::size_t kAccountLookupMaxIds = 64;
inline constexpr std::uint64_t kAccountOutputLimit = 24576;

struct SftpPermPatch {
  std::optional<std::uint32_t> mode;
  std::optional<std::uint32_t> uid;
  std::optional<std::uint32_t> gid;
};

// The outcome of one change.
struct SftpPermOutcome {
  enum class Kind { Refused, Unconfirmed, Done };
  Kind kind = Kind::Refused;
  std::optional<Error> error;  // Refused and Unconfirmed always; Done when something failed
  SftpAttrs record;            // Done: read back after the change (or the current one)
  bool updated = false;        // Done: mode, uid or gid differ from before
};

// The body of an "lsetstat@openssh.com" request: the path, then the attribute flags (2 for the
// ids, 4 for the permissions) and the values present.
std::string lsetstat_request_data(std::string_view path, std::optional<std::uint32_t> mode,
                                  std::optional<std::pair<std::uint32_t, std::uint32_t>> ids);

// The record of the item at `remote_path` (links not followed).
Result<SftpAttrs> sftp_permissions_get(const SftpSlotPtr& slot, const std::string& remote_path);

// Applies `patch` to the item at `remote_path` when it still matches `expected`.
SftpPermOutcome sftp_set_permissions(const SftpSlotPtr& slot, const std::string& remote_path,
                                     const SftpAttrs& expected, const SftpPermPatch& patch);

// None when the record read back holds every value the patch asked for (and `earlier` is none).
std::optional<Error> check_permissions_applied(std::optional<Error> earlier,
                                               const SftpAttrs& record, const SftpPermPatch& patch);

// The shell script of the account lookup (input: the user ids and the group ids, one line each).
std::string_view account_names_script();

// The names of `uids` and `gids` on the server, through the session the slot holds now (it
// never connects, never waits for the slot). Never fails: missing names are simply absent.
AccountNames sftp_lookup_accounts(const SftpSlotPtr& slot, const std::vector<std::uint32_t>& uids,
                                  const std::vector<std::uint32_t>& gids);

}  // namespace tw::sftp
