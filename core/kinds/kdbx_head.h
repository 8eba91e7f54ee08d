#pragma once
// The head of a KeePass 2 database (KDBX 3.x and 4.x): its versions and its key-derivation
// settings, read from the unencrypted header at the start of the file. The content probe
// applies it to files claimed to be databases; opening a database runs it again.

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace tw::kinds {

// A KeePass file of a version or key derivation this program does not read.
inline constexpr std::string_view kKdbxVersionText = "KDBX_VERSION";

struct AesKdf {
  std::uint64_t rounds = 0;
  bool operator==(const AesKdf&) const = default;
};
struct Argon2Kdf {
  bool id = false;  // Argon2id; else Argon2d
  std::uint64_t memory = 0;
  std::uint64_t iterations = 0;
  std::uint32_t parallelism = 0;
  bool operator==(const Argon2Kdf&) const = default;
};
using KdfParams = std::variant<AesKdf, Argon2Kdf>;

struct KdbxHeaderInfo {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  KdfParams kdf;
  bool operator==(const KdbxHeaderInfo&) const = default;
};

// The header read from `bytes` (the whole file or its head): "OPEN_FORMAT_REFUSED" for a file
// that is no KeePass 2 database or whose header is malformed or cut off, kKdbxVersionText for a
// version or key derivation that is not supported.
Result<KdbxHeaderInfo> kdbx_header_check(std::string_view bytes);

}  // namespace tw::kinds
