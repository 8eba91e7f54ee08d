/*
 * Checks a local path before handing back a copy, and writes OpenSSL digests as hexadecimal text.
 */
#include "core/vpath/long_path.h"

#include <fmt/format.h>
#include <openssl/evp.h>

namespace tw::vpath {

Result<std::string> to_wide_long_path(std::string_view path) {
  if (path.empty()) return fail("cannot make an empty path absolute");
  if (path.find('\0') != std::string_view::npos) return fail("path contains a NUL character");
  if (!path.starts_with('/')) return fail(fmt::format("not an absolute path: {}", path));
  return std::string(path);
}

std::string hex_digest(bool use_sha256, std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, use_sha256 ? EVP_sha256() : EVP_md5(),
             nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  // The buffer fits the largest digest, so only the `size` bytes EVP_Digest reports are written:
  // 16 for MD5, 32 for SHA-256.
  for (unsigned int i = 0; i < size; ++i) {
    // High half first: byte 0x90 becomes "90".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

}  // namespace tw::vpath
