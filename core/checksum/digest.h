#pragma once
// The digests of the checksum files and of the file hash: CRC-32 (the IEEE polynomial of zip and
// SFV files), MD5, SHA-1, SHA-256 and BLAKE3, each fed piece by piece and read as lower-case hex.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::checksum {

// The algorithms a checksum file may carry; the values are the codes the creation job carries.
enum class Algo : std::uint8_t { Crc32 = 0, Md5 = 1, Sha1 = 2, Sha256 = 3 };

// "sfv", "md5", "sha1", "sha256".
std::string_view algo_name(Algo algo);
// The algorithm of a JSON name, compared exactly; none for any other text.
std::optional<Algo> algo_by_name(std::string_view name);
// Hex digits of one digest: 8, 32, 40, 64.
std::size_t hex_digits(Algo algo);

// Lower-case hex, two digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// One running digest of one algorithm.
class Hasher {
 public:
  explicit Hasher(Algo algo);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void update(std::string_view data);
  // The digest as lower-case hex (CRC-32 as its 8-digit zero-padded value).
  std::string hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The five digests of the file hash, lower-case hex.
struct AllDigests {
  std::string crc32, md5, sha1, sha256, blake3;
  bool operator==(const AllDigests&) const = default;
};

// All five digests over the same input, fed once.
class AllHasher {
 public:
  AllHasher();
  ~AllHasher();
  void update(std::string_view data);
  AllDigests finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tw::checksum
