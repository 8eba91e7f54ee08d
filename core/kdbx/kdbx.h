#pragma once
// The KeePass 2 database reader (KDBX 3.1 and 4.x), read-only: the outer header, the key
// derivation (AES-KDF, Argon2d, Argon2id), the payload's integrity and decryption (AES-256,
// ChaCha20, Twofish), the inflated XML and its protected values, which are decrypted in the
// order the document holds them. Every secret (the key, protected values, the derived keys) is
// kept in the wiped buffer type.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/secret_text.h"

namespace tw::kdbx {

// The most bytes the decrypted payload may inflate to.
inline constexpr std::uint64_t kInflatedLimit = 512u << 20;

using Uuid = std::array<std::uint8_t, 16>;

enum class ReadFailure : std::uint8_t {
  Version,  // a version or cipher this reader does not take
  Key,      // the key is wrong or unusable, or decryption failed
  Limit,    // the payload inflates past kInflatedLimit
  Cancelled,
  Other,  // a truncated or malformed file, an integrity failure
};

struct ReadError {
  ReadFailure kind = ReadFailure::Other;
  std::string message;
};

// A database's key: a password, a key file's contents, or both.
struct Key {
  std::optional<SecretText> password;
  std::optional<SecretString> key_file;
};

struct Field {
  SecretString value;
  bool is_protected = false;
};

struct Entry {
  Uuid id{};
  // In document order; a second field of the same name replaces the first in its place.
  std::vector<std::pair<std::string, Field>> fields;
  std::vector<std::string> tags;
  std::optional<std::uint32_t> icon;
  // Unix seconds.
  std::optional<std::int64_t> created, modified, expiry;
  bool expires = false;
  // Attachment name and the reference into the database's attachment store.
  std::vector<std::pair<std::string, std::string>> attachments;
  std::vector<Entry> history;

  const Field* field(std::string_view name) const;
};

struct Group {
  Uuid id{};
  std::string name;
  std::optional<std::size_t> parent;  // index into the groups
  std::optional<std::uint32_t> icon;
  std::vector<std::size_t> groups;   // subgroups, in stored order
  std::vector<std::size_t> entries;  // in stored order
};

struct Database {
  std::uint16_t major = 0, minor = 0;
  std::optional<std::string> name;
  std::optional<Uuid> recycle_bin;
  std::size_t root = 0;  // index into the groups; the groups are never empty
  std::vector<Group> groups;
  std::vector<Entry> entries;
  // The attachment store by reference (the inner header's index in KDBX 4, the ID in KDBX 3).
  std::map<std::string, SecretString> attachments;
};

// How the key derivation runs: in this process, or Argon2 in a worker process that `cancel`
// kills (`worker_argv` empty: this program's own `--tw-kdf`).
struct KdfRun {
  bool argon2_in_worker = false;
  std::vector<std::string> worker_argv;
};

// Reads and decrypts a whole database file. `cancel` stops a long key derivation.
std::expected<Database, ReadError> read_database(std::string_view bytes, const Key& key,
                                                 const CancelToken& cancel = {},
                                                 const KdfRun& run = {});

// The key file's part of the composite key: the 32 bytes a KeePass key file stands for (XML
// version 1.0 and 2.0, 32 raw bytes, 64 hexadecimal digits, else the SHA-256 of the file).
std::expected<SecretString, ReadError> key_file_part(std::string_view contents);

// The model of a decrypted, inflated XML document: `inner_stream` is the inner stream cipher's
// number (2 Salsa20, 3 ChaCha20) and `inner_key` its key; `db` brings the version and the
// attachments of the inner header.
std::expected<void, ReadError> read_model(std::string_view xml, std::uint32_t inner_stream,
                                          std::string_view inner_key, Database& db);

std::string uuid_text(const Uuid& id);

}  // namespace tw::kdbx
