/*
 * Computes digests over input fed in pieces and renders them as lower-case hex. A Hasher runs one
 * algorithm, and whether it holds an OpenSSL context decides the path: with one, update and hex go
 * through it, without one they work on a running zlib CRC. AllHasher keeps five states side by
 * side and passes each piece to all of them, so a file needs reading only once. Feed all the input
 * before asking for the result, because reading it finalises the OpenSSL contexts.
 */
#include "core/checksum/digest.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <stdexcept>

#include "base/blake3.h"

namespace tw::checksum {

std::string_view algo_name(Algo algo) {
  switch (algo) {
    case Algo::Crc32: return "sfv";
    case Algo::Md5: return "md5";
    case Algo::Sha1: return "sha1";
    case Algo::Sha256: return "sha256";
  }
  return "sfv";
}

// Inverse of algo_name: a new algorithm needs the same spelling in both, or a name written by one
// is not read back by the other.
std::optional<Algo> algo_by_name(std::string_view name) {
  if (name == "sfv") return Algo::Crc32;
  if (name == "md5") return Algo::Md5;
  if (name == "sha1") return Algo::Sha1;
  if (name == "sha256") return Algo::Sha256;
  return std::nullopt;
}

std::size_t hex_digits(Algo algo) {
  switch (algo) {
    case Algo::Crc32: return 8;
    case Algo::Md5: return 32;
    case Algo::Sha1: return 40;
    case Algo::Sha256: return 64;
  }
  return 0;
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first, so 0xaf becomes "af".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xf]);
  }
  return out;
}

namespace {

// zlib's crc32 takes an unsigned int length: feed larger pieces in parts.
std::uint32_t crc32_update(std::uint32_t crc, std::string_view data) {
  uLong c = crc;
  while (!data.empty()) {
    // A piece of 2.5 GiB goes in as 1 GiB, 1 GiB and 0.5 GiB, with c carrying the CRC from one
    // part to the next.
    const auto n = static_cast<uInt>(std::min<std::size_t>(data.size(), 1u << 30));
    c = ::crc32(c, reinterpret_cast<const Bytef*>(data.data()), n);
    data.remove_prefix(n);
  }
  return static_cast<std::uint32_t>(c);
}

std::string crc_hex(std::uint32_t crc) { return fmt::format("{:08x}", crc); }

struct Evp {
  EVP_MD_CTX* ctx = nullptr;
  explicit Evp(const EVP_MD* md) : ctx(EVP_MD_CTX_new()) {
    if (!ctx || EVP_DigestInit_ex(ctx, md, nullptr) != 1)
      throw std::runtime_error("digest set-up failed");
  }
  ~Evp() { EVP_MD_CTX_free(ctx); }
  // A copy would share the raw context pointer, and both destructors would free it.
  Evp(const Evp&) = delete;
  Evp& operator=(const Evp&) = delete;
  void update(std::string_view data) { EVP_DigestUpdate(ctx, data.data(), data.size()); }
  // Ends the digest: the context takes no further data afterwards. The buffer has room for the
  // largest digest, and len says how much was written, e.g. 16 bytes for MD5, giving 32 digits.
  std::string hex() {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    return hex_lower(std::span(out.data(), len));
  }
};

const EVP_MD* md_of(Algo algo) {
  switch (algo) {
    case Algo::Md5: return EVP_md5();
    case Algo::Sha1: return EVP_sha1();
    // Crc32 would land here too, so the Hasher constructor keeps it away.
    default: return EVP_sha256();
  }
}

}  // namespace

struct Hasher::Impl {
  Algo algo;
  std::uint32_t crc = 0;
  std::unique_ptr<Evp> evp;
};

Hasher::Hasher(Algo algo) : impl_(std::make_unique<Impl>()) {
  impl_->algo = algo;
  impl_->crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
  if (algo != Algo::Crc32) impl_->evp = std::make_unique<Evp>(md_of(algo));
}
// Defaulted here rather than in the header because unique_ptr can only delete Impl where the type
// is complete.
Hasher::~Hasher() = default;
// A moved-from Hasher has a null impl_, so it may only be destroyed or assigned to.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view data) {
  if (impl_->evp)
    impl_->evp->update(data);
  else
    impl_->crc = crc32_update(impl_->crc, data);
}

std::string Hasher::hex() { return impl_->evp ? impl_->evp->hex() : crc_hex(impl_->crc); }

struct AllHasher::Impl {
  std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0L, Z_NULL, 0));
  Evp md5{EVP_md5()}, sha1{EVP_sha1()}, sha256{EVP_sha256()};
  Blake3 blake3;
};

AllHasher::AllHasher() : impl_(std::make_unique<Impl>()) {}
AllHasher::~AllHasher() = default;

void AllHasher::update(std::string_view data) {
  impl_->crc = crc32_update(impl_->crc, data);
  impl_->md5.update(data);
  impl_->sha1.update(data);
  impl_->sha256.update(data);
  impl_->blake3.update(data);
}

AllDigests AllHasher::finish() {
  const auto b3 = impl_->blake3.finalize();
  // The initialisers are positional and all strings: they must follow the field order of
  // AllDigests, since a swapped pair would still compile.
  return AllDigests{crc_hex(impl_->crc), impl_->md5.hex(), impl_->sha1.hex(), impl_->sha256.hex(),
                    hex_lower(b3)};
}

}  // namespace tw::checksum
