#pragma once
// Opening a database file for the viewer: the open gate, the size and key-derivation limits
// (with the heavy settings the page must confirm), the key file read under its limit, and the
// reader's failures turned into the page's codes. The file is never written.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "core/kdbx/kdbx.h"
#include "core/kinds/kdbx_head.h"

namespace tw::kdbx {

inline constexpr std::uint64_t kDatabaseBytes = 256u << 20;
inline constexpr std::uint64_t kKeyFileBytes = 16u << 20;
inline constexpr std::string_view kKdbxLimitText = "KDBX_LIMIT";
inline constexpr std::string_view kKdbxKeyText = "KDBX_KEY";
inline constexpr std::string_view kKdbxHeavyPrefix = "KDBX_HEAVY:";
inline constexpr std::string_view kKeyFileUnreadableText = "無法讀取金鑰檔";
inline constexpr std::string_view kKeyFileTooLargeText = "金鑰檔太大";
inline constexpr std::string_view kUnreadableDatabaseText = "無法讀取密碼庫:";

struct KdfWithin {};
struct KdfHeavy {
  std::string description;
};
struct KdfBeyond {};
using KdfVerdict = std::variant<KdfWithin, KdfHeavy, KdfBeyond>;

KdfVerdict check_kdf_limits(const kinds::KdfParams& params);

struct OpenRequest {
  std::string path;
  std::optional<SecretText> password;
  std::optional<std::string> key_file;
  bool allow_heavy = false;
  // The key derivation worker a heavy Argon2 setting runs in; empty: this program's own.
  std::vector<std::string> kdf_worker_argv;
};

// The database opened read-only, or the text the page shows for why not.
Result<Database> kdbx_open_database(const OpenRequest& request, const CancelToken& cancel = {});

}  // namespace tw::kdbx
