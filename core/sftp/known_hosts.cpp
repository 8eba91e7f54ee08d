/*
 * Reads and edits a known-hosts store whose lines hold comma-separated host names, an algorithm, a
 * Base64 key and perhaps a comment. Key text is decoded, checked against the algorithm it names
 * and parsed by libssh before it counts as a key. Lookups read the whole store and match names
 * exactly; a missing store counts as empty. Learning and removal both take the lock file beside
 * the store, read the content under it and replace the file atomically, so that writers using this
 * lock do not overwrite each other's changes.
 */
#include "core/sftp/known_hosts.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <libssh/libssh.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "base/io_kind.h"
#include "base/utf8.h"
#include "core/fs/safe_file.h"
#include "platform/fs.h"
#include "platform/lock_file.h"

namespace tw::sftp {

namespace {

constexpr std::string_view kBadHostText = "主機名稱無法記入已知主機檔:{}";
constexpr std::string_view kUnreadableStore = "無法讀取已知主機檔 {}:{}";
constexpr std::string_view kCannotEncode = "無法編碼主機金鑰:{}";
constexpr std::string_view kChangedSinceAsked = "主機金鑰在確認後又改變了，請重新連線";

// The name a key blob starts with (an SSH string: 32-bit big-endian length, then the bytes).
std::optional<std::string_view> blob_name(std::string_view blob) {
  if (blob.size() < 4) return std::nullopt;
  const std::uint32_t n = std::uint32_t(std::uint8_t(blob[0])) << 24 |
                          std::uint32_t(std::uint8_t(blob[1])) << 16 |
                          std::uint32_t(std::uint8_t(blob[2])) << 8 | std::uint8_t(blob[3]);
  // The size is at least 4 here, so the subtraction cannot wrap; a name of 11 bytes needs a blob
  // of at least 15. The returned view points into `blob` and must not outlive it.
  if (n == 0 || n > blob.size() - 4) return std::nullopt;
  return blob.substr(4, n);
}

// Splits off the text up to the first white space (any Unicode white space ends it); `rest`
// gets what follows, starting at that white space.
std::string_view first_field(std::string_view text, std::string_view& rest) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // `next` runs past the character while `pos` stays at its start, which leaves the white space
    // in `rest`: "alpha ssh-rsa" gives "alpha" and " ssh-rsa".
    std::size_t next = pos;
    if (is_white_space(utf8_next(text, next))) break;
    pos = next;
  }
  rest = text.substr(pos);
  return text.substr(0, pos);
}

// The text quoted with escapes, as a host name is shown in an error.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = utf8_next(text, pos);
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp < 0xa0) || cp == 0xfffd)
          out += fmt::format("\\u{{{:x}}}", std::uint32_t(cp));
        else
          out.append(text.substr(start, pos - start));
    }
  }
  return out + "\"";
}

struct KeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using KeyHandle = std::unique_ptr<ssh_key_struct, KeyDeleter>;

// Whether `blob` is a well-formed key of `algorithm` for libssh (the curve point, the RSA
// numbers): a blob that only looks right is not a key.
bool libssh_reads(std::string_view algorithm, std::string_view blob) {
  // libssh wants a null-terminated name, which a string_view does not promise.
  const std::string name(algorithm);
  const ssh_keytypes_e type = ssh_key_type_from_name(name.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return false;
  const std::string text = base64_encode(blob);
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(text.c_str(), type, &key) != SSH_OK) return false;
  // Takes ownership only to free the key; the successful import was the answer.
  KeyHandle held(key);
  return true;
}

// Adds the store's path to the message but keeps the kind and OS code, so callers can still branch
// on the cause.
Error read_failure(std::string_view store, const Error& e) {
  Error out(fmt::format(kUnreadableStore, store, e.message), e.kind);
  out.os_code = e.os_code;
  return out;
}

// The whole store, or nothing when there is none.
Result<std::optional<std::string>> read_store(std::string_view store) {
  // Absence is a value here, not an error, so callers can tell a missing store from an unreadable
  // one.
  auto file = platform::File::open_read(store);
  if (!file) {
    if (file.error().kind == io_kind::kNotFound) return std::nullopt;
    return fail(file.error());
  }
  return TW_TRY(file->read_to_end());
}

}  // namespace

// The comment is left out, so a key whose comment changed still matches.
bool same_key(const PublicKey& a, const PublicKey& b) {
  return a.algorithm == b.algorithm && a.blob == b.blob;
}

Result<PublicKey> parse_public_key_text(std::string_view text) {
  std::string_view rest;
  const std::string_view algorithm = first_field(trim_white_space(text), rest);
  rest = trim_white_space(rest);
  // Passing `rest` twice works because `text` is taken by value: the callee keeps its own view
  // while it overwrites `rest`.
  const std::string_view encoded = first_field(rest, rest);
  const std::string_view comment = trim_white_space(rest);
  if (algorithm.empty() || encoded.empty())
    return fail("不是公開金鑰的格式", std::string(io_kind::kInvalidData));
  auto blob = base64_decode(encoded);
  if (!blob) return fail("公開金鑰的 Base64 編碼無效", std::string(io_kind::kInvalidData));
  // The algorithm appears twice, as text and inside the blob; a key whose two names differ is
  // refused before libssh sees it.
  const auto name = blob_name(*blob);
  if (!name || *name != algorithm)
    return fail(fmt::format("公開金鑰的內容不是 {} 金鑰", algorithm),
                std::string(io_kind::kInvalidData));
  if (!libssh_reads(algorithm, *blob))
    return fail(fmt::format("無法解讀 {} 公開金鑰", algorithm), std::string(io_kind::kInvalidData));
  return PublicKey{std::string(algorithm), std::move(*blob), std::string(comment)};
}

// Gives the fields that follow the host names in a store line; the comment is not written.
Result<std::string> public_key_text(const PublicKey& key) {
  if (key.algorithm.empty() || key.blob.empty())
    return fail(fmt::format(kCannotEncode, "金鑰沒有內容"), std::string(io_kind::kOther));
  // White space inside the algorithm would shift the fields of the written line, and it could not
  // be parsed back.
  for (std::size_t pos = 0; pos < key.algorithm.size();)
    if (const char32_t cp = utf8_next(key.algorithm, pos); is_white_space(cp) || cp == 0xfffd)
      return fail(fmt::format(kCannotEncode, "演算法名稱無效"), std::string(io_kind::kOther));
  return key.algorithm + " " + base64_encode(key.blob);
}

Result<PublicKey> public_key_of(ssh_key_struct* key) {
  if (!key) return fail(fmt::format(kCannotEncode, "沒有金鑰"), std::string(io_kind::kOther));
  char* text = nullptr;
  if (ssh_pki_export_pubkey_base64(key, &text) != SSH_OK || !text)
    return fail(fmt::format(kCannotEncode, "無法取出公開金鑰"), std::string(io_kind::kOther));
  auto bytes = base64_decode(text);
  // libssh allocated the text, so its own function frees it, before the result of the decoding is
  // examined.
  ssh_string_free_char(text);
  const auto name = bytes ? blob_name(*bytes) : std::nullopt;
  if (!name)
    return fail(fmt::format(kCannotEncode, "公開金鑰的內容無效"), std::string(io_kind::kOther));
  // `name` points into `bytes`, so it must be copied before the blob is moved; the braces
  // guarantee that left-to-right order.
  return PublicKey{std::string(*name), std::move(*bytes), {}};
}

std::string known_hosts_host_text(std::string_view host, std::uint16_t port) {
  while (host.starts_with('[')) host.remove_prefix(1);
  while (host.ends_with(']')) host.remove_suffix(1);
  // The default port is left out: "[::1]" on 22 gives "::1", while "alpha" on 2222 gives
  // "[alpha]:2222".
  if (port == 22) return std::string(host);
  return fmt::format("[{}]:{}", host, port);
}

Result<void> known_hosts_check_host(std::string_view host_text) {
  bool bad = host_text.empty();
  for (std::size_t pos = 0; !bad && pos < host_text.size();) {
    const char32_t cp = utf8_next(host_text, pos);
    // A comma would split the text into two names and white space would end the name field, so a
    // line written with either could not be found again.
    bad = cp == ',' || is_white_space(cp);
  }
  if (bad)
    return fail(fmt::format(kBadHostText, quoted(host_text)), std::string(io_kind::kInvalidInput));
  return {};
}

// Hashes the blob alone, so the comment has no effect. The 32-byte digest gives 43 Base64
// characters once the padding is dropped.
std::string ssh_key_fingerprint_text(const PublicKey& key) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(key.blob.data(), key.blob.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return "SHA256:" + base64_encode_unpadded(
                         std::string_view(reinterpret_cast<const char*>(digest.data()), size));
}

KnownHostKeys known_hosts_keys_in(std::string_view content, std::string_view host_text) {
  KnownHostKeys found;
  while (!content.empty()) {
    const auto end = content.find('\n');
    std::string_view line = content.substr(0, end);
    content = end == std::string_view::npos ? std::string_view() : content.substr(end + 1);
    line = trim_white_space(line);
    // Comments, marker lines (@) and hashed host names (|) are passed over: they neither match nor
    // count as unreadable.
    if (line.empty() || line[0] == '#' || line[0] == '@' || line[0] == '|') continue;
    std::string_view key_part;
    std::string_view names = first_field(line, key_part);
    bool named = false;
    while (!named) {
      const auto comma = names.find(',');
      // Names are compared as whole text, without patterns or case folding. When no comma is left,
      // substr takes all that remains, so the last name is tested before the loop breaks.
      named = names.substr(0, comma) == host_text;
      if (comma == std::string_view::npos) break;
      names.remove_prefix(comma + 1);
    }
    if (!named) continue;
    // A matching line with an unusable key is counted rather than dropped, which lets
    // known_hosts_learn refuse to add a key beside it.
    if (auto key = parse_public_key_text(key_part))
      found.keys.push_back(std::move(*key));
    else
      ++found.unreadable;
  }
  return found;
}

Result<KnownHostKeys> known_hosts_read(std::string_view store, std::string_view host_text) {
  TW_TRY(known_hosts_check_host(host_text));
  auto content = read_store(store);
  if (!content) return fail(read_failure(store, content.error()));
  if (!*content) return KnownHostKeys{};
  // Invalid text fails the whole read instead of yielding the lines that happen to be readable.
  if (!utf8_valid(**content))
    return fail(
        read_failure(store, Error("內容不是有效的 UTF-8", std::string(io_kind::kInvalidData))));
  return known_hosts_keys_in(**content, host_text);
}

std::string known_hosts_lock_path(std::string_view store) {
  const std::size_t slash = store.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  // The last dot may lie in a directory name, so it counts only past the start of the file name:
  // "/a.b/known_hosts" gives "/a.b/known_hosts.lock", and "/a/hosts.txt" gives "/a/hosts.lock".
  const std::size_t dot = store.rfind('.');
  // A leading dot starts a name, not an extension (".known_hosts" gets ".known_hosts.lock").
  const bool has_extension = dot != std::string_view::npos && dot > name_at;
  return std::string(has_extension ? store.substr(0, dot) : store) + ".lock";
}

namespace {

Result<platform::LockFile> lock_store(std::string_view store) {
  return platform::LockFile::acquire(known_hosts_lock_path(store));
}

}  // namespace

Result<void> known_hosts_learn(std::string_view store, std::string_view host_text,
                               const PublicKey& key) {
  TW_TRY(known_hosts_check_host(host_text));
  const std::string key_text = TW_TRY(public_key_text(key));
  // The lock file sits in the store's directory, which must exist before the lock is taken.
  if (const auto parent = platform::parent_of(store); !parent.empty())
    TW_TRY(platform::create_dir_all(parent));
  auto lock = TW_TRY(lock_store(store));

  // Read under the lock, since the store may have changed while the user was being asked.
  const KnownHostKeys known = TW_TRY(known_hosts_read(store, host_text));
  // A key already listed for the host is a success without a write, so learning it twice adds no
  // second line.
  for (const auto& k : known.keys)
    if (same_key(k, key)) return {};
  // Another entry for the host, even an unreadable one, blocks the write; it has to be removed
  // before a different key can be learned.
  if (!known.keys.empty() || known.unreadable > 0)
    return fail(std::string(kChangedSinceAsked), std::string(io_kind::kPermissionDenied));

  std::string content = TW_TRY(read_store(store)).value_or(std::string());
  // A last line without a newline would otherwise run into the new entry.
  if (!content.empty() && !content.ends_with('\n')) content += '\n';
  content += fmt::format("{} {}\n", host_text, key_text);
  TW_TRY(fs::replace_file_atomic(store, content));
  lock.release();
  return {};
}

Result<std::size_t> known_hosts_remove_lines(std::string_view store, std::string_view label) {
  TW_TRY(known_hosts_check_host(label));
  // A missing store gives 0 before the lock is requested; after any other stat error the lock and
  // the read are still tried.
  if (auto there = platform::stat_path(store, true); !there) {
    if (there.error().kind == io_kind::kNotFound) return 0;
  }
  auto lock = TW_TRY(lock_store(store));
  auto bytes = read_store(store);
  if (!bytes) return fail(read_failure(store, bytes.error()));
  // The store can vanish between the check above and the lock.
  if (!*bytes) return 0;
  // Lossy decoding lets a store with invalid UTF-8 be edited, although known_hosts_read refuses
  // it.
  const auto rewritten = known_hosts_without(utf8_lossy(**bytes), label);
  // With nothing removed the file is not rewritten, so its bytes stay as they were.
  if (rewritten.removed == 0) return 0;
  TW_TRY(fs::replace_file_atomic(store, rewritten.content));
  lock.release();
  return rewritten.removed;
}

KnownHostsRewrite known_hosts_without(std::string_view content, std::string_view label) {
  // Port 22 can be written in two ways, so the label "alpha" also covers "[alpha]:22"; a label
  // that starts with a bracket covers only itself.
  const std::string bracketed = fmt::format("[{}]:22", label);
  const bool also_bracketed = !label.starts_with('[');
  auto is_target = [&](std::string_view name) {
    return name == label || (also_bracketed && name == bracketed);
  };

  std::string out;
  out.reserve(content.size());
  std::size_t removed = 0;
  std::string_view rest = content;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // The line keeps its newline, so lines without the label are copied back with their own
    // endings.
    const std::string_view line = end == std::string_view::npos ? rest : rest.substr(0, end + 1);
    rest.remove_prefix(line.size());
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '@' || trimmed[0] == '|') {
      out.append(line);
      continue;
    }
    std::string_view after;
    std::string_view names = first_field(trimmed, after);
    std::vector<std::string_view> kept;
    std::size_t here = 0;
    for (;;) {
      const auto comma = names.find(',');
      const std::string_view name = names.substr(0, comma);
      // An empty entry (a stray comma) names nothing and is not written back: a line left with
      // only empty names would start with its key part, whose first word then reads as a name.
      if (is_target(name))
        ++here;
      else if (!name.empty())
        kept.push_back(name);
      if (comma == std::string_view::npos) break;
      names.remove_prefix(comma + 1);
    }
    if (here == 0) {
      out.append(line);
      continue;
    }
    // Counts names, not lines: "alpha,[alpha]:22" under the label "alpha" adds 2.
    removed += here;
    // A line that names no other host goes entirely; "alpha,beta ssh-rsa AAAA" without "alpha"
    // stays as "beta ssh-rsa AAAA".
    if (kept.empty()) continue;
    out += fmt::format("{}", fmt::join(kept, ","));
    out += ' ';
    out.append(trim_white_space(after));
    // Trimming took the line ending off, so it is put back in the same style; a last line that had
    // none gains a newline.
    out.append(line.ends_with("\r\n") ? "\r\n" : "\n");
  }
  return {std::move(out), removed};
}

}  // namespace tw::sftp
