#pragma once
// Readers of what the server-side shell scripts print. Their output comes from the server and is
// read strictly: the digest line of the remote SHA-256, and the id-to-name lines of the account
// lookup (one "u" or "g", a tab, the decimal id, a tab, the name, per line).

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::sftp {

inline constexpr std::string_view kSha256QueryFailedText = "SFTP 伺服器無法執行 SHA-256 查詢";
// The id the server gives for an owner it cannot name a number for.
inline constexpr std::uint32_t kUnknownId = 0xFFFFFFFFu;

// The 64 hex digits, lower-cased, of the hash tool's line for its standard input ("<hex>  -\n"
// or "<hex> *-\n", valid UTF-8, exactly 68 bytes); any other output fails with
// kSha256QueryFailedText.
Result<std::string> parse_sha256_line(std::string_view output);

// The ids to ask for: the unknown-id marker dropped, ascending, without repeats.
std::set<std::uint32_t> requested_id_set(std::span<const std::uint32_t> ids);

struct AccountNames {
  std::map<std::uint32_t, std::string> users;
  std::map<std::uint32_t, std::string> groups;
  bool operator==(const AccountNames&) const = default;
};

// The names of the requested ids found in the lookup's output. Lines it cannot use (not UTF-8,
// another kind, a malformed or unrequested id, a name over 128 bytes or holding a control
// character) are skipped; the first usable line of an id wins. Never fails.
AccountNames parse_account_lines(std::string_view output, const std::set<std::uint32_t>& user_ids,
                                 const std::set<std::uint32_t>& group_ids);

}  // namespace tw::sftp
