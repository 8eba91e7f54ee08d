/*
 * Turns the bytes of a version 3 or 4 KDBX file and a key into a Database. read_database parses
 * the outer header, hashes the password and key file into one composite key, runs the derivation,
 * then decrypts, checks and inflates the payload. The XML that remains goes to read_model, where
 * ModelReader walks it once from start to end. One key stream is shared by the protected values,
 * so they must be decrypted in document order. Failures travel up as a ReadError whose kind tells
 * the caller whether the key, the version, a limit or the data was at fault.
 */
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/base64.h"
#include "core/kdbx/crypto.h"
#include "core/kdbx/kdbx.h"
#include "core/kdbx/kdf_worker.h"
#include "core/xml/text.h"
#include "core/xml/xml.h"

namespace tw::kdbx {

namespace {

using crypto::Cipher;

std::unexpected<ReadError> failed(ReadFailure kind, std::string message) {
  return std::unexpected(ReadError{kind, std::move(message)});
}
// For damaged or unexpected data; kdbx_open_database shows this message to the user after its own
// prefix.
std::unexpected<ReadError> malformed(std::string message) {
  return failed(ReadFailure::Other, std::move(message));
}

// Reads a little-endian integer: the bytes 03 D9 A2 9A give 0x9AA2D903. Nothing is checked here,
// so the caller must know that sizeof(T) bytes exist from `at`. The step through uint8_t keeps
// bytes above 0x7F from being sign-extended.
template <class T>
T le(std::string_view b, std::size_t at) {
  T v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i)
    v |= static_cast<T>(static_cast<std::uint8_t>(b[at + i])) << (8 * i);
  return v;
}

// Low byte first, the form in which block numbers and sizes enter the HMAC input.
std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
  return out;
}

std::string le32(std::uint32_t v) { return le64(v).substr(0, 4); }

// A string_view made from a literal ends at its first zero byte. An id that contains one would
// need its length given, or the comparisons below would never match.
constexpr std::string_view kAes = "\x31\xc1\xf2\xe6\xbf\x71\x43\x50\xbe\x58\x05\x21\x6a\xfc\x5a\xff";
constexpr std::string_view kChaCha =
    "\xd6\x03\x8a\x2b\x8b\x6f\x4c\xb5\xa5\x24\x33\x9a\x31\xdb\xb5\x9a";
constexpr std::string_view kTwofish =
    "\xad\x68\xf2\x9f\x57\x6f\x4b\xb9\xa3\x6a\xd4\x7a\xf9\x65\x34\x6c";
constexpr std::string_view kAesKdf =
    "\xc9\xd9\xf3\x9a\x62\x8a\x44\x60\xbf\x74\x0d\x08\xc1\x8a\x4f\xea";
constexpr std::string_view kArgon2d =
    "\xef\x63\x6d\xdf\x8c\x29\x44\x4b\x91\xf7\xa9\xa4\x03\xe3\x0a\x0c";
constexpr std::string_view kArgon2id =
    "\x9e\x29\x8b\x19\x56\xdb\x47\x73\xb2\x3d\xfc\x3e\xc6\xf0\xa1\xe6";

// Holds the settings of either derivation: rounds belongs to AES-KDF, and the memory, iterations
// and later fields to Argon2. A version 3 header never names a kind, so it relies on the default
// of Aes.
struct Kdf {
  enum class Kind : std::uint8_t { Aes, Argon2d, Argon2id } kind = Kind::Aes;
  std::string seed;  // AES-KDF seed or Argon2 salt
  std::uint64_t rounds = 0;
  std::uint64_t memory = 0, iterations = 0;
  // The default version stands when the dictionary has no usable V entry.
  std::uint32_t parallelism = 0, version = 0x13;
  std::string secret, associated;
};

// read_header returns this only with a cipher, a derivation and a 32-byte master seed present,
// which is why read_database dereferences both optionals without a test.
struct Header {
  std::uint16_t major = 0, minor = 0;
  std::optional<Cipher> cipher;
  std::uint32_t compression = 0;
  std::string master_seed, iv;
  std::optional<Kdf> kdf;
  // Version 3 only.
  SecretString stream_key;
  // The decrypted version 3 payload must begin with these 32 bytes; that comparison is how a wrong
  // key is noticed there.
  std::string start_bytes;
  std::uint32_t stream_id = 0;
  // In version 4 the header's digest and HMAC begin at this offset; in version 3 the encrypted
  // payload does.
  std::size_t end = 0;  // where the header ends
};

// The KDF parameters of a version 4 header (a variant dictionary).
std::expected<Kdf, ReadError> read_kdf(std::string_view d) {
  // The high byte is the format's major version and must be 1; the low byte may vary, so 0x0100
  // and 0x0101 both pass.
  if (d.size() < 2 || le<std::uint16_t>(d, 0) >> 8 != 1) return malformed("KDF 參數格式錯誤");
  std::size_t at = 2;
  std::map<std::string, std::string, std::less<>> values;
  for (;;) {
    // A zero type byte must close the dictionary; running out of data before it counts as cut
    // short.
    if (at >= d.size()) return malformed("KDF 參數不完整");
    const auto type = static_cast<std::uint8_t>(d[at++]);
    if (type == 0) break;
    if (at + 4 > d.size()) return malformed("KDF 參數不完整");
    const auto name_size = le<std::uint32_t>(d, at);
    at += 4;
    // Compared with what is left instead of added to `at`, so a huge length cannot wrap the sum.
    if (name_size > d.size() - at) return malformed("KDF 參數不完整");
    std::string name(d.substr(at, name_size));
    at += name_size;
    if (at + 4 > d.size()) return malformed("KDF 參數不完整");
    const auto value_size = le<std::uint32_t>(d, at);
    at += 4;
    if (value_size > d.size() - at) return malformed("KDF 參數不完整");
    // A repeated name keeps its last value.
    values[name] = std::string(d.substr(at, value_size));
    at += value_size;
  }
  const auto get = [&](std::string_view name) -> const std::string* {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
  };
  // Goes by the stored length, not the declared type: 8 or 4 bytes are read as a number, and
  // another length counts as missing.
  const auto number = [&](std::string_view name) -> std::optional<std::uint64_t> {
    const std::string* v = get(name);
    if (!v) return std::nullopt;
    if (v->size() == 8) return le<std::uint64_t>(*v, 0);
    if (v->size() == 4) return le<std::uint32_t>(*v, 0);
    return std::nullopt;
  };
  const std::string* uuid = get("$UUID");
  if (!uuid) return malformed("KDF 參數不完整");
  Kdf kdf;
  const std::string* seed = get("S");
  if (!seed) return malformed("KDF 參數不完整");
  kdf.seed = *seed;
  if (*uuid == kAesKdf) {
    kdf.kind = Kdf::Kind::Aes;
    const auto rounds = number("R");
    if (!rounds) return malformed("KDF 參數不完整");
    kdf.rounds = *rounds;
    return kdf;
  }
  // A well-formed dictionary naming an unknown derivation is reported as an unsupported version,
  // not as damage.
  if (*uuid != kArgon2d && *uuid != kArgon2id) return failed(ReadFailure::Version, "KDBX_VERSION");
  kdf.kind = *uuid == kArgon2id ? Kdf::Kind::Argon2id : Kdf::Kind::Argon2d;
  const auto m = number("M"), i = number("I"), p = number("P"), v = number("V");
  if (!m || !i || !p) return malformed("KDF 參數不完整");
  kdf.memory = *m;
  kdf.iterations = *i;
  // Checked before narrowing to 32 bits, so a large value cannot wrap into a small one. The
  // tighter limit of 256 lanes is kept by check_kdf_limits.
  if (*p > 0xFFFFFF) return malformed("KDF 參數不正確");
  kdf.parallelism = static_cast<std::uint32_t>(*p);
  if (v) kdf.version = static_cast<std::uint32_t>(*v);
  // The secret and the associated data are optional and stay empty when absent.
  if (const auto* k = get("K")) kdf.secret = *k;
  if (const auto* a = get("A")) kdf.associated = *a;
  return kdf;
}

// The fixed part is 12 bytes: two 4-byte signatures, then the minor and the major version, 2 bytes
// each. Tagged fields follow until the one with id 0.
std::expected<Header, ReadError> read_header(std::string_view b) {
  if (b.size() < 12 || le<std::uint32_t>(b, 0) != 0x9AA2D903u ||
      le<std::uint32_t>(b, 4) != 0xB54BFB67u)
    return malformed("不是 KDBX 檔案(識別碼不符)");
  Header h;
  h.minor = le<std::uint16_t>(b, 8);
  h.major = le<std::uint16_t>(b, 10);
  if (h.major != 3 && h.major != 4) return failed(ReadFailure::Version, "KDBX_VERSION");
  // Version 4 widened the field length from 2 bytes to 4, so the id and length take 5 bytes there
  // and 3 in version 3.
  const std::size_t size_bytes = h.major == 4 ? 4 : 2;
  std::size_t at = 12;
  for (;;) {
    if (at + 1 + size_bytes > b.size()) return malformed("檔案在檔頭中途結束");
    const auto id = static_cast<std::uint8_t>(b[at]);
    const std::size_t size =
        size_bytes == 4 ? le<std::uint32_t>(b, at + 1) : le<std::uint16_t>(b, at + 1);
    at += 1 + size_bytes;
    if (size > b.size() - at) return malformed("檔案在檔頭中途結束");
    const std::string_view v = b.substr(at, size);
    at += size;
    switch (id) {
      case 0:
        h.end = at;
        // Required fields are checked at the end marker because the fields may come in any order.
        if (!h.cipher || h.master_seed.size() != 32 || !h.kdf) return malformed("檔頭欄位不完整");
        if (h.major == 3 && (h.start_bytes.size() != 32 || h.stream_key.empty()))
          return malformed("檔頭欄位不完整");
        return h;
      case 2:
        if (v == kAes)
          h.cipher = Cipher::Aes256;
        else if (v == kChaCha)
          h.cipher = Cipher::ChaCha20;
        else if (v == kTwofish)
          h.cipher = Cipher::Twofish;
        else
          return failed(ReadFailure::Version, "KDBX_VERSION");
        break;
      case 3:
        if (size != 4) return malformed("檔頭欄位不正確");
        h.compression = le<std::uint32_t>(v, 0);
        if (h.compression > 1) return failed(ReadFailure::Version, "KDBX_VERSION");
        break;
      case 4:
        h.master_seed = std::string(v);
        break;
      case 5:
        // Version 3 spreads its AES-KDF settings over fields 5 and 6, and whichever comes first
        // creates the Kdf. Version 4 takes them from the dictionary in field 11, so these two are
        // ignored there.
        if (h.major == 3) {
          if (!h.kdf) h.kdf.emplace();
          h.kdf->seed = std::string(v);
        }
        break;
      case 6:
        if (h.major == 3) {
          if (size != 8) return malformed("檔頭欄位不正確");
          if (!h.kdf) h.kdf.emplace();
          h.kdf->rounds = le<std::uint64_t>(v, 0);
        }
        break;
      case 7:
        h.iv = std::string(v);
        break;
      case 8:
        h.stream_key = SecretString(v);
        break;
      case 9:
        h.start_bytes = std::string(v);
        break;
      case 10:
        if (size != 4) return malformed("檔頭欄位不正確");
        h.stream_id = le<std::uint32_t>(v, 0);
        break;
      case 11:
        if (h.major == 4) h.kdf = TW_TRY(read_kdf(v));
        break;
      // An unknown field is stepped over, since its length is already known.
      default:
        break;
    }
  }
}

// The password's hash comes first, then the key file's part, and the joined bytes are hashed
// again. A password alone is therefore hashed twice.
std::expected<SecretString, ReadError> composite_key(const Key& key, std::uint16_t major) {
  if (!key.password && !key.key_file) return failed(ReadFailure::Key, "KDBX_KEY");
  SecretString parts;
  // An empty password that is present still adds the hash of no bytes, which gives a different key
  // from having no password.
  if (key.password) parts += crypto::sha256(key.password->reveal());
  if (key.key_file) parts += TW_TRY(key_file_part(*key.key_file));
  (void)major;
  return crypto::sha256(parts);
}

// Runs the slow derivation. AES-KDF is given the token itself, and Argon2 can be stopped midway
// only when it runs in the worker.
std::expected<SecretString, ReadError> transform(const Kdf& kdf, std::string_view composite,
                                                 const CancelToken& cancel, const KdfRun& run) {
  std::optional<SecretString> out;
  if (kdf.kind == Kdf::Kind::Aes) {
    out = crypto::aes_kdf(composite, kdf.seed, kdf.rounds, cancel);
  } else {
    crypto::Argon2Params p;
    p.id = kdf.kind == Kdf::Kind::Argon2id;
    p.version = kdf.version;
    p.memory = kdf.memory;
    p.iterations = kdf.iterations;
    p.parallelism = kdf.parallelism;
    p.salt = kdf.seed;
    p.secret = kdf.secret;
    p.associated = kdf.associated;
    out = run.argon2_in_worker ? argon2_in_worker(composite, p, cancel, run.worker_argv)
                               : crypto::argon2(composite, p);
  }
  // Tested before the result, because a killed worker also returns nothing and would otherwise be
  // reported as a failed derivation. A result finished after the token was raised is dropped too.
  if (cancel.cancelled()) return failed(ReadFailure::Cancelled, "cancelled");
  if (!out) return malformed("金鑰推導失敗");
  return std::move(*out);
}

// Inflates into a buffer that doubles as it fills, up to kInflatedLimit, so a small input cannot
// expand without bound. Each return after the setup must call inflateEnd to free zlib's state.
std::expected<SecretString, ReadError> inflate_gzip(std::string_view data) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return malformed("無法解壓縮");
  SecretString out;
  // Starts at four times the input, but at least 4096 bytes: 500 bytes of input start with 4096,
  // and 10000 start with 40000.
  out.resize(std::min<std::size_t>(std::max<std::size_t>(data.size() * 4, 4096), kInflatedLimit));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  std::size_t have = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (have == out.size()) {
      if (out.size() >= kInflatedLimit) {
        inflateEnd(&z);
        return failed(ReadFailure::Limit, "KDBX_LIMIT");
      }
      out.resize(std::min<std::size_t>(out.size() * 2, kInflatedLimit));
    }
    // Set again on every pass, because the resize may have moved the buffer.
    z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    z.avail_out = static_cast<uInt>(out.size() - have);
    rc = inflate(&z, Z_NO_FLUSH);
    have = out.size() - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return malformed("解壓縮失敗");
    }
    // With the input used up and room still left in the output, no further call could make
    // progress, so the stream was cut short.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return malformed("壓縮資料不完整");
    }
  }
  inflateEnd(&z);
  out.resize(have);
  return out;
}

// The version 4 payload: HMAC-checked blocks after the header's digest and HMAC.
std::expected<SecretString, ReadError> v4_blocks(std::string_view b, std::size_t at,
                                                 std::string_view hmac_base) {
  SecretString out;
  for (std::uint64_t index = 0;; ++index) {
    // A block starts with 36 bytes: a 32-byte HMAC and a 4-byte data length.
    if (at + 36 > b.size()) return malformed("檔案在資料區塊中途結束");
    const std::string_view mac = b.substr(at, 32);
    const auto size = le<std::uint32_t>(b, at + 32);
    if (size > 0x7FFFFFFF || size > b.size() - at - 36) return malformed("檔案在資料區塊中途結束");
    const std::string_view data = b.substr(at + 36, size);
    // The block's number goes into its key and into the signed bytes, so blocks that were swapped,
    // repeated or removed fail the comparison.
    const SecretString key = crypto::sha512(le64(index) + std::string(hmac_base));
    std::string signed_part = le64(index) + le32(size);
    signed_part.append(data);
    if (crypto::hmac_sha256(key, signed_part) != mac) return malformed("資料區塊的 HMAC 不符");
    at += 36 + size;
    // The empty closing block ends the payload only after its own HMAC matched. A file cut exactly
    // between two blocks is noticed because this block is missing.
    if (size == 0) return out;
    out.append(data);
  }
}

// The version 3 payload: SHA-256-hashed blocks.
std::expected<SecretString, ReadError> v3_blocks(std::string_view b) {
  SecretString out;
  std::size_t at = 0;
  for (std::uint32_t index = 0;; ++index) {
    // A block starts with 40 bytes: a 4-byte number, a 32-byte hash and a 4-byte data length.
    if (at + 40 > b.size()) return malformed("檔案在資料區塊中途結束");
    if (le<std::uint32_t>(b, at) != index) return malformed("資料區塊順序錯誤");
    const std::string_view hash = b.substr(at + 4, 32);
    const auto size = le<std::uint32_t>(b, at + 36);
    if (size > b.size() - at - 40) return malformed("檔案在資料區塊中途結束");
    const std::string_view data = b.substr(at + 40, size);
    at += 40 + size;
    // The closing block has no data, and its hash field must be all zeros instead of the hash of
    // nothing.
    if (size == 0) {
      if (hash.find_first_not_of('\0') != std::string_view::npos)
        return malformed("資料區塊的雜湊不符");
      return out;
    }
    if (crypto::sha256(data) != hash) return malformed("資料區塊的雜湊不符");
    out.append(data);
  }
}

// Gives no value unless the text decodes to exactly 16 bytes.
std::optional<Uuid> uuid_of(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  Uuid id{};
  std::memcpy(id.data(), bytes->data(), 16);
  return id;
}

std::optional<std::uint32_t> number_of(std::string_view text) {
  // Nine digits at most: 999999999 fits in 32 bits, so the sum below cannot overflow. Signs and
  // spaces are refused.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

// Days from 1970-01-01 of a civil date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March here, so a leap day falls at the end of its year. For 1970-01-01
  // this gives year 1969, era 4, year of era 369 and day 306. Then doe is 135080, and 4 * 146097 +
  // 135080 - 719468 is 0.
  y -= m <= 2;
  // Division truncates toward zero, so a negative year is shifted by 399 first to round down: -1
  // belongs to era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A time as version 4 writes it (Base64 of the seconds since 0001-01-01) or version 3 does
// ("2024-03-05T07:08:09Z"), in Unix seconds.
std::optional<std::int64_t> time_of(std::string_view text, std::uint16_t major) {
  // Eight bytes take exactly 12 Base64 characters. Text of another length falls through to the
  // written form, even in version 4.
  if (major >= 4 && text.size() == 12) {
    auto bytes = base64_decode(text);
    if (!bytes || bytes->size() != 8) return std::nullopt;
    // Moves the origin from 0001-01-01 to 1970-01-01.
    return static_cast<std::int64_t>(le<std::uint64_t>(*bytes, 0)) - 62135596800LL;
  }
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (text.size() < 20 ||
      std::sscanf(std::string(text).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s) !=
          6)
    return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
         h * 3600 + mi * 60 + s;
}

// Splits at semicolons and commas, trims spaces and drops empty pieces: "a; b,,c" gives a, b and
// c.
std::vector<std::string> split_tags(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find_first_of(";,", at), text.size());
    std::string_view t = text.substr(at, end - at);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    if (!t.empty()) out.emplace_back(t);
    // Steps past the separator; after the last piece this goes beyond the size and ends the loop.
    at = end + 1;
  }
  return out;
}

// Character data with its line ends made LF, and a reference as the character it names.
void append_event(SecretString& out, const xml::Event& e) {
  if (e.kind == xml::EventKind::EntityRef) {
    out += xml::decode_entity(e.name);
    return;
  }
  if (e.kind == xml::EventKind::CharRef) {
    // The event carries the reference without its #, which is put back to tell a number from a
    // name. The result skips the line-end handling below, so a carriage return written as a
    // reference is kept.
    out += xml::decode_entity("#" + std::string(e.text));
    return;
  }
  const std::string_view t = e.text;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\r') {
      out += t[i];
      continue;
    }
    out += '\n';
    // Skips the LF of a CR LF pair, so "a\r\nb\rc" becomes three lines and not four.
    if (i + 1 < t.size() && t[i + 1] == '\n') ++i;
  }
}

bool truthy(std::string_view v) { return v == "True" || v == "true" || v == "1"; }

// A repeated name replaces the value in place, so the field keeps its first position and its last
// value.
void set_field(Entry& e, std::string name, Field field) {
  for (auto& [n, f] : e.fields)
    if (n == name) {
      f = std::move(field);
      return;
    }
  e.fields.emplace_back(std::move(name), std::move(field));
}

// The XML document read in document order: groups, entries and their history, with every
// protected value decrypted by the inner stream as it comes.
class ModelReader {
 public:
  // Keeps references to the database and the stream, so both must outlive the reader.
  ModelReader(Database& db, crypto::KeyStream& stream, std::uint16_t major)
      : db_(db), stream_(stream), major_(major) {}

  std::expected<void, ReadError> read(std::string_view text) {
    xml::Reader reader(text);
    for (;;) {
      if (!reader.advance()) return malformed("XML 格式錯誤");
      const xml::Event& e = reader.event();
      switch (e.kind) {
        case xml::EventKind::End:
          // Well-formed XML without a root group is still refused, so a successful read leaves
          // db.root pointing at a real group.
          if (db_.groups.empty()) return malformed("密碼庫沒有根群組");
          return {};
        case xml::EventKind::StartTag:
          TW_TRY(start(e));
          break;
        case xml::EventKind::EmptyTag:
          // An empty tag runs both steps, which keeps path_ balanced and lets an empty Value still
          // set its field.
          TW_TRY(start(e));
          TW_TRY(end());
          break;
        case xml::EventKind::EndTag:
          TW_TRY(end());
          break;
        case xml::EventKind::Text:
        case xml::EventKind::CData:
        case xml::EventKind::EntityRef:
        case xml::EventKind::CharRef:
          // Text counts only between a start tag and the next tag; the whitespace that follows a
          // closed child is ignored.
          if (collecting_) append_event(text_, e);
          break;
        default:
          break;
      }
    }
  }

 private:
  // The last name in path_ is the current element itself, so its parent stands one before it. This
  // holds in end() too, since the name is popped last.
  bool in(std::string_view parent) const {
    return path_.size() >= 2 && path_[path_.size() - 2] == parent;
  }
  bool under(std::string_view a, std::string_view b) const {
    return path_.size() >= 3 && path_[path_.size() - 3] == a && path_[path_.size() - 2] == b;
  }
  // Gives the older version when one is open, otherwise the entry itself, or null outside entries.
  // The pointer lasts only until the entries or the history grow, which is why the members hold
  // indexes.
  Entry* entry() {
    if (!top_) return nullptr;
    Entry& e = db_.entries[*top_];
    return hist_ ? &e.history[*hist_] : &e;
  }

  std::expected<void, ReadError> start(const xml::Event& e) {
    const std::string_view name = e.name;
    path_.emplace_back(name);
    // Each start tag resets the text and the flag, so nothing carries over from an earlier
    // element.
    text_.clear();
    collecting_ = true;
    protected_ = false;
    // The parent is checked so that an element with the same name elsewhere in the document does
    // not become a group.
    if (name == "Group" && (in("Root") || in("Group"))) {
      if (top_) return malformed("群組在項目之內");
      Group g;
      if (!groups_.empty()) g.parent = groups_.back();
      // Groups live in one flat list and refer to each other by index, which stays valid as the
      // list grows. Here the parent link is set first, and the parent's own list below.
      db_.groups.push_back(std::move(g));
      const std::size_t index = db_.groups.size() - 1;
      if (groups_.empty()) {
        if (root_seen_) return malformed("密碼庫有兩個根群組");
        root_seen_ = true;
        db_.root = index;
      } else {
        db_.groups[groups_.back()].groups.push_back(index);
      }
      groups_.push_back(index);
    } else if (name == "Entry" && in("Group") && !groups_.empty()) {
      if (top_) return malformed("項目巢狀");
      db_.entries.emplace_back();
      top_ = db_.entries.size() - 1;
      db_.groups[groups_.back()].entries.push_back(*top_);
    } else if (name == "Entry" && in("History") && top_) {
      if (hist_) return malformed("歷史版本巢狀");
      db_.entries[*top_].history.emplace_back();
      hist_ = db_.entries[*top_].history.size() - 1;
    } else if (name == "Value") {
      protected_ = truthy(xml::xml_attr_local(e, "Protected").value_or(""));
      // Assigned for each Value, so one without the attribute clears the reference left by the one
      // before.
      ref_ = xml::xml_attr_local(e, "Ref");
    } else if (name == "Binary" && under("Meta", "Binaries")) {
      // These are the version 3 attachments, stored under the ID given here; version 4 numbers
      // them in its inner header.
      binary_id_ = xml::xml_attr_local(e, "ID").value_or("");
      binary_compressed_ = truthy(xml::xml_attr_local(e, "Compressed").value_or(""));
    } else if (name == "String" || name == "Binary") {
      // Cleared so that a String or Binary without a Key does not take the name of the one before
      // it.
      key_.clear();
    }
    return {};
  }

  std::expected<void, ReadError> end() {
    if (path_.empty()) return {};
    const std::string name = path_.back();
    // Every protected value takes its bytes of the stream, wherever it stands.
    SecretString value;
    if (name == "Value" && protected_) {
      // Base64 comes off first, because the stream covers the raw bytes. Values of 5 and then 8
      // bytes use stream bytes 0 to 4 and 5 to 12, so skipping one would garble those after it.
      auto raw = base64_decode(text_);
      if (!raw) return malformed("受保護的值格式錯誤");
      value = SecretString(*raw);
      std::fill(raw->begin(), raw->end(), '\0');
      stream_.apply(value.data(), value.size());
    } else {
      value = SecretString(text_);
    }
    // Taken once for the branches below, none of which adds an entry or a version, so the pointer
    // stays valid.
    Entry* en = entry();
    if (name == "DatabaseName" && in("Meta")) {
      db_.name = std::string(value);
    } else if (name == "RecycleBinUUID" && in("Meta")) {
      db_.recycle_bin = uuid_of(text_);
    } else if (name == "Binary" && under("Meta", "Binaries")) {
      auto data = base64_decode(text_);
      if (!data) return malformed("附件格式錯誤");
      SecretString stored(*data);
      if (binary_compressed_) stored = TW_TRY(inflate_gzip(stored));
      db_.attachments[binary_id_] = std::move(stored);
    } else if (in("Group") && !groups_.empty() && en == nullptr) {
      Group& g = db_.groups[groups_.back()];
      if (name == "UUID") {
        // An unreadable UUID leaves the id as it was instead of failing the whole file.
        if (auto id = uuid_of(text_)) g.id = *id;
      } else if (name == "Name") {
        g.name = std::string(value);
      } else if (name == "IconID") {
        g.icon = number_of(text_);
      }
    } else if (en && in("Entry")) {
      if (name == "UUID") {
        if (auto id = uuid_of(text_)) en->id = *id;
      } else if (name == "IconID") {
        en->icon = number_of(text_);
      } else if (name == "Tags") {
        en->tags = split_tags(text_);
      }
    } else if (en && in("Times") && path_.size() >= 3 && path_[path_.size() - 3] == "Entry") {
      // A time that cannot be parsed becomes an empty value, and the entry is still read.
      if (name == "CreationTime") en->created = time_of(text_, major_);
      if (name == "LastModificationTime") en->modified = time_of(text_, major_);
      if (name == "ExpiryTime") en->expiry = time_of(text_, major_);
      if (name == "Expires") en->expires = truthy(text_);
    } else if (en && in("String")) {
      if (name == "Key") key_ = std::string(value);
      // Uses the Key read just before, so within a String the Key has to come ahead of its Value.
      if (name == "Value") set_field(*en, key_, Field{std::move(value), protected_});
    } else if (en && in("Binary")) {
      if (name == "Key") key_ = std::string(value);
      // Only the name and the reference are kept here; the contents stay in db_.attachments under
      // that reference, so several entries can share them.
      if (name == "Value" && ref_) en->attachments.emplace_back(key_, *ref_);
    }
    // Closes the innermost open thing first. An older version must end before its entry can, and
    // the entry before its group, as the checks on hist_ and top_ require.
    if (name == "Entry" && in("History") && hist_) {
      hist_.reset();
    } else if (name == "Entry" && in("Group") && top_ && !hist_) {
      top_.reset();
    } else if (name == "Group" && !groups_.empty() && (in("Group") || in("Root")) && !top_) {
      groups_.pop_back();
    }
    // Popped last, because the tests above look at the parent through path_.
    path_.pop_back();
    text_.clear();
    collecting_ = false;
    return {};
  }

  Database& db_;
  crypto::KeyStream& stream_;
  std::uint16_t major_;
  // The names of the open elements, innermost last.
  std::vector<std::string> path_;
  // The indexes of the open groups, innermost last; a new group or entry is attached to the last
  // one.
  std::vector<std::size_t> groups_;
  // The entry open now, by index, and the older version of it open inside its history.
  std::optional<std::size_t> top_, hist_;
  bool root_seen_ = false;
  bool collecting_ = false;
  bool protected_ = false;
  std::optional<std::string> ref_;
  std::string key_;
  std::string binary_id_;
  bool binary_compressed_ = false;
  SecretString text_;
};

}  // namespace

// Returns the first match or null. The pointer refers into `fields` and is void once that list
// changes.
const Field* Entry::field(std::string_view name) const {
  for (const auto& [n, f] : fields)
    if (n == name) return &f;
  return nullptr;
}

std::string uuid_text(const Uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[id[i] >> 4];
    out += kHex[id[i] & 15];
  }
  return out;
}

// Tries the forms in a fixed order: XML, exactly 32 raw bytes, exactly 64 hexadecimal digits, and
// otherwise the hash of the whole file. The order matters, since a file of 64 digits is decoded,
// not hashed. Contents with a KeyFile tag that fail to parse are refused and do not fall back to
// the hash.
std::expected<SecretString, ReadError> key_file_part(std::string_view c) {
  // XML key files: version 1.0 holds the key in Base64, version 2.0 in hexadecimal checked by
  // the first four bytes of its SHA-256.
  if (c.find("<KeyFile") != std::string_view::npos) {
    xml::Reader reader(c);
    std::string version, open;
    std::optional<std::string> hash;
    SecretString data;
    for (;;) {
      if (!reader.advance()) return failed(ReadFailure::Key, "KDBX_KEY");
      const xml::Event& e = reader.event();
      if (e.kind == xml::EventKind::End) break;
      if (e.kind == xml::EventKind::StartTag) {
        open = std::string(e.name);
        if (e.name == "Data") hash = xml::xml_attr_local(e, "Hash");
      } else if (e.kind == xml::EventKind::EndTag || e.kind == xml::EventKind::EmptyTag) {
        // Forgetting the open element keeps the whitespace between elements out of the key and the
        // version.
        open.clear();
      } else if (e.kind == xml::EventKind::Text && open == "Data") {
        data.append(e.text);
      } else if (e.kind == xml::EventKind::Text && open == "Version") {
        version.append(e.text);
      }
    }
    // The key may be spread over indented lines and groups of digits, so the whitespace goes
    // before the length is judged.
    std::erase_if(data, [](char ch) { return ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t'; });
    if (version.starts_with("2")) {
      if (data.size() != 64) return failed(ReadFailure::Key, "KDBX_KEY");
      SecretString key(32, '\0');
      for (std::size_t i = 0; i < 32; ++i) {
        const auto hex = [](char ch) -> int {
          if (ch >= '0' && ch <= '9') return ch - '0';
          if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
          if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
          return -1;
        };
        const int hi = hex(data[2 * i]), lo = hex(data[2 * i + 1]);
        if (hi < 0 || lo < 0) return failed(ReadFailure::Key, "KDBX_KEY");
        // Two digits make one byte: 4 and F give 4 * 16 + 15 = 79.
        key[i] = static_cast<char>(hi * 16 + lo);
      }
      // The check runs only when the file carries a Hash. It compares eight uppercase digits, so a
      // lowercase Hash is raised first. A mismatch means a mistyped or damaged key.
      if (hash) {
        const SecretString digest = crypto::sha256(key);
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string first;
        for (std::size_t i = 0; i < 4; ++i) {
          first += kHex[static_cast<std::uint8_t>(digest[i]) >> 4];
          first += kHex[static_cast<std::uint8_t>(digest[i]) & 15];
        }
        std::string given = *hash;
        for (char& ch : given)
          if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
        if (given != first) return failed(ReadFailure::Key, "KDBX_KEY");
      }
      return key;
    }
    // A version that does not start with 2, or none at all, is read as Base64, which must give
    // exactly 32 bytes.
    auto key = base64_decode(data);
    if (!key || key->size() != 32) return failed(ReadFailure::Key, "KDBX_KEY");
    SecretString out(*key);
    std::fill(key->begin(), key->end(), '\0');
    return out;
  }
  if (c.size() == 32) return SecretString(c);
  if (c.size() == 64 && std::all_of(c.begin(), c.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
      })) {
    SecretString key(32, '\0');
    for (std::size_t i = 0; i < 32; ++i) {
      const auto hex = [](char ch) {
        // The digits were checked above, so no error case is needed. Setting bit 0x20 makes
        // letters lowercase: F becomes f, which gives 15.
        return ch <= '9' ? ch - '0' : (ch | 0x20) - 'a' + 10;
      };
      key[i] = static_cast<char>(hex(c[2 * i]) * 16 + hex(c[2 * i + 1]));
    }
    return key;
  }
  return crypto::sha256(c);
}

std::expected<Database, ReadError> read_database(std::string_view b, const Key& key,
                                                 const CancelToken& cancel, const KdfRun& run) {
  // A bad header is refused here, before the slow derivation starts.
  const Header h = TW_TRY(read_header(b));
  const SecretString composite = TW_TRY(composite_key(key, h.major));
  const SecretString transformed = TW_TRY(transform(*h.kdf, composite, cancel, run));
  // The master key that decrypts the payload: the file's master seed followed by the derived key,
  // hashed together.
  const SecretString master = crypto::sha256(h.master_seed + std::string(transformed));

  SecretString payload;
  SecretString inner_key;
  // Version 3 names the inner cipher in its outer header; version 4 overwrites this from the inner
  // header below.
  std::uint32_t inner_id = h.stream_id;
  Database db;
  db.major = h.major;
  db.minor = h.minor;
  if (h.major == 4) {
    // A 32-byte digest and a 32-byte HMAC stand between the header and the first block.
    if (h.end + 64 > b.size()) return malformed("檔案在檔頭中途結束");
    const std::string_view header = b.substr(0, h.end);
    // The plain digest needs no key, so checking it first separates a damaged header from a wrong
    // key.
    if (crypto::sha256(header) != b.substr(h.end, 32)) return malformed("檔頭的雜湊不符");
    SecretString hmac_in(h.master_seed);
    hmac_in += transformed;
    // This extra byte makes the HMAC key differ from the master key, although both come from the
    // same two inputs.
    hmac_in += '\x01';
    const SecretString hmac_base = crypto::sha512(hmac_in);
    // The header takes the highest 64-bit number in place of a block number, while the blocks
    // count up from 0, so their keys differ.
    const SecretString header_key =
        crypto::sha512(le64(~std::uint64_t(0)) + std::string(hmac_base));
    // A wrong key shows first in the header's HMAC.
    if (crypto::hmac_sha256(header_key, header) != b.substr(h.end + 32, 32))
      return failed(ReadFailure::Key, "KDBX_KEY");
    // The blocks are authenticated while still encrypted, so altered data is refused before it is
    // decrypted or inflated.
    const SecretString encrypted = TW_TRY(v4_blocks(b, h.end + 64, hmac_base));
    auto plain = crypto::decrypt(*h.cipher, master, h.iv, encrypted);
    if (!plain) return failed(ReadFailure::Key, "KDBX_KEY");
    payload = h.compression ? TW_TRY(inflate_gzip(*plain)) : std::move(*plain);
    // The inner header: the stream cipher, its key and the attachments.
    std::size_t at = 0;
    std::size_t binaries = 0;
    for (;;) {
      // An inner field starts with 5 bytes: a 1-byte id and a 4-byte length.
      if (at + 5 > payload.size()) return malformed("內部檔頭不完整");
      const auto id = static_cast<std::uint8_t>(payload[at]);
      const auto size = le<std::uint32_t>(payload, at + 1);
      at += 5;
      if (size > payload.size() - at) return malformed("內部檔頭不完整");
      const std::string_view v = std::string_view(payload).substr(at, size);
      at += size;
      if (id == 0) break;
      if (id == 1 && size == 4) inner_id = le<std::uint32_t>(v, 0);
      if (id == 2) inner_key = SecretString(v);
      // Attachments are named by their order, "0", "1" and so on, which is what the Ref of an
      // entry's Binary points to. The first byte holds flags and is dropped.
      if (id == 3 && size >= 1) db.attachments[std::to_string(binaries++)] = SecretString(v.substr(1));
    }
    // Removes the inner header so that only the XML is left. The views taken in the loop are not
    // used after this.
    payload.erase(0, at);
  } else {
    auto plain = crypto::decrypt(*h.cipher, master, h.iv, b.substr(h.end));
    // The length is tested first, so the 32-byte comparison has enough data. Version 3 has no
    // HMAC, so these start bytes stand in as the test of the key.
    if (!plain || plain->size() < 32 || std::string_view(*plain).substr(0, 32) != h.start_bytes)
      return failed(ReadFailure::Key, "KDBX_KEY");
    const SecretString blocks = TW_TRY(v3_blocks(std::string_view(*plain).substr(32)));
    payload = h.compression ? TW_TRY(inflate_gzip(blocks)) : blocks;
    inner_key = h.stream_key;
  }
  // read_model may fail after filling part of db; the error returns from here and the partial
  // database is dropped.
  TW_TRY(read_model(payload, inner_id, inner_key, db));
  return db;
}

std::expected<void, ReadError> read_model(std::string_view xml, std::uint32_t inner_stream,
                                          std::string_view inner_key, Database& db) {
  // Checked even when the document has no protected values, so an unknown inner cipher is refused
  // early.
  if (inner_stream != 2 && inner_stream != 3) return failed(ReadFailure::Version, "KDBX_VERSION");
  // Created anew for each document, so the stream starts at its first byte. It lives until the
  // read below has finished, as ModelReader requires.
  crypto::KeyStream stream(
      inner_stream == 2 ? crypto::KeyStream::Kind::Salsa20 : crypto::KeyStream::Kind::ChaCha20,
      inner_key);
  if (!stream.ok()) return malformed("無法建立內部串流");
  ModelReader reader(db, stream, db.major);
  return reader.read(xml);
}

}  // namespace tw::kdbx
