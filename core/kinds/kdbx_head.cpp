/*
 * Walks the unencrypted header of a KDBX file held in memory and returns its version and key
 * derivation settings. Signature and version are read first, then the fields one after another;
 * for major version 4 the KDF field is passed to kdf_params, which reads a dictionary of its own.
 * Malformed data gives the general refusal, while a version or KDF that is not handled gives the
 * version text. Each length is compared with the bytes left before it is used.
 */
#include "core/kinds/kdbx_head.h"

#include <map>
#include <string>

#include "core/kinds/probe.h"
#include "core/kinds/probe_parts.h"

namespace tw::kinds {

namespace {

using probes::le16;
using probes::le32;
using probes::le64;
using Bytes = std::string_view;

constexpr Bytes kArgon2id("\x9E\x29\x8B\x19\x56\xDB\x47\x73\xB2\x3D\xFC\x3E\xC6\xF0\xA1\xE6", 16);
constexpr Bytes kArgon2d("\xEF\x63\x6D\xDF\x8C\x29\x44\x4B\x91\xF7\xA9\xA4\x03\xE3\x0A\x0C", 16);
constexpr Bytes kAesKdf("\xC9\xD9\xF3\x9A\x62\x8A\x44\x60\xBF\x74\x0D\x08\xC1\x8A\x4F\xEA", 16);

std::unexpected<Error> refused() { return fail(std::string(kOpenFormatRefusedText)); }
std::unexpected<Error> version() { return fail(std::string(kKdbxVersionText)); }

// The KDF parameters: a variant dictionary of typed entries.
Result<KdfParams> kdf_params(Bytes d) {
  if (d.size() < 2 || static_cast<std::uint8_t>(d[1]) != 1 || d.size() == 2) return refused();
  std::map<std::string, Bytes, std::less<>> entries;
  std::size_t at = 2;
  for (;;) {
    // The list must close with a zero type byte; running out of data first is a refusal.
    if (at >= d.size()) return refused();
    const std::uint8_t type = static_cast<std::uint8_t>(d[at++]);
    if (type == 0) break;
    if (d.size() - at < 4) return refused();
    // Held in 64 bits and compared whole, then narrowed to size_t only once it is known to fit.
    const std::uint64_t key_len = le32(d, at);
    at += 4;
    if (d.size() - at < key_len) return refused();
    const Bytes key = d.substr(at, static_cast<std::size_t>(key_len));
    at += static_cast<std::size_t>(key_len);
    if (d.size() - at < 4) return refused();
    const std::uint64_t value_len = le32(d, at);
    at += 4;
    if (d.size() - at < value_len) return refused();
    // A repeated key keeps its last value. The values are views into `d`, not copies, and the type
    // byte is not kept, so later code checks sizes instead.
    entries[std::string(key)] = d.substr(at, static_cast<std::size_t>(value_len));
    at += static_cast<std::size_t>(value_len);
  }
  const auto uuid = entries.find("$UUID");
  if (uuid == entries.end()) return refused();
  if (uuid->second.size() != 16) return version();
  // None for a missing entry and for one that is not 8 bytes long, so both are refused alike.
  auto u64 = [&](std::string_view key) -> std::optional<std::uint64_t> {
    const auto it = entries.find(key);
    if (it == entries.end() || it->second.size() != 8) return std::nullopt;
    return le64(it->second, 0);
  };
  if (uuid->second == kArgon2id || uuid->second == kArgon2d) {
    const auto m = u64("M"), i = u64("I");
    const auto p = entries.find("P");
    if (!m || !i || p == entries.end() || p->second.size() != 4) return refused();
    return Argon2Kdf{uuid->second == kArgon2id, *m, *i, le32(p->second, 0)};
  }
  if (uuid->second == kAesKdf) {
    const auto r = u64("R");
    if (!r) return refused();
    return AesKdf{*r};
  }
  return version();
}

}  // namespace

Result<KdbxHeaderInfo> kdbx_header_check(std::string_view b) {
  // Twelve bytes cover both signature words and the two version numbers, so the fixed reads below
  // stay in range.
  if (b.size() < 12 || le32(b, 0) != 0x9AA2D903u) return refused();
  if (le32(b, 4) == 0xB54BFB65u) return version();
  if (le32(b, 4) != 0xB54BFB67u) return refused();
  KdbxHeaderInfo info;
  info.minor = le16(b, 8);
  info.major = le16(b, 10);
  if (info.major != 3 && info.major != 4) return version();
  const std::size_t length_bytes = info.major == 3 ? 2 : 4;
  std::optional<KdfParams> kdf;
  std::size_t at = 12;
  // With major version 3, an 8-byte field at offset 12 has its type at 12, its length at 13 and 14
  // and its data at 15 to 22, so the next field starts at 23.
  for (;;) {
    if (b.size() - at < 1 + length_bytes) return refused();
    const std::uint8_t type = static_cast<std::uint8_t>(b[at]);
    const std::uint64_t len = length_bytes == 2 ? le16(b, at + 1) : le32(b, at + 1);
    at += 1 + length_bytes;
    if (b.size() - at < len) return refused();
    const Bytes data = b.substr(at, static_cast<std::size_t>(len));
    at += static_cast<std::size_t>(len);
    // Tested after the length check, so the closing field's data must fit as well, but it may end
    // exactly at the end of `b`.
    if (type == 0) break;
    // The header goes on past every field but the last.
    if (at == b.size()) return refused();
    // A field of another length is passed over, which leaves `kdf` unset unless another field
    // supplies it.
    if (info.major == 3 && type == 6 && len == 8) kdf = AesKdf{le64(data, 0)};
    if (info.major == 4 && type == 11) kdf = TW_TRY(kdf_params(data));
  }
  // A header that closes properly but never gave KDF settings is still refused.
  if (!kdf) return refused();
  info.kdf = *kdf;
  return info;
}

}  // namespace tw::kinds
