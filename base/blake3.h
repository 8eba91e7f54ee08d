#pragma once
// BLAKE3 (hash mode, 32-byte digest): a portable implementation that hashes whole chunks four at
// a time on vectors (8 or 16 at a time where the processor has AVX2 or AVX-512), and the parent
// nodes of long runs of them the same way. Used where a stable content digest names a file, e.g.
// the backup copy of an unreadable settings file, and to check uploads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

class Blake3 {
 public:
  static constexpr std::size_t kOutLen = 32;
  using Digest = std::array<std::uint8_t, kOutLen>;

  Blake3();
  // Feeds more input; may be called any number of times.
  void update(std::string_view data);
  // The digest of everything fed so far; the hasher stays usable for more input.
  Digest finalize() const;

 private:
  static constexpr std::size_t kBlockLen = 64;
  static constexpr std::size_t kChunkLen = 1024;

  struct Chunk {
    std::array<std::uint32_t, 8> cv;
    std::uint64_t counter = 0;
    std::array<std::uint8_t, kBlockLen> block{};
    std::size_t block_len = 0;
    std::size_t blocks_done = 0;
    std::size_t length() const { return blocks_done * kBlockLen + block_len; }
  };

  void start_chunk(std::uint64_t counter);
  void push_chunk_cv(std::array<std::uint32_t, 8> cv, std::uint64_t total_chunks);

  Chunk chunk_;
  // Chaining values of complete subtrees, at most one per level (2^54 chunks fit in 54).
  std::array<std::array<std::uint32_t, 8>, 54> stack_{};
  std::size_t stack_len_ = 0;
};

// The digest of `data`.
Blake3::Digest blake3(std::string_view data);

// The digest of `data` as 64 lower-case hex digits.
std::string blake3_hex(std::string_view data);

}  // namespace tw
