/*
 * Tests the fixed header offsets first, then walks the chunk list. The end chunk is located before
 * the walk, because its offset bounds each chunk the walk steps over. The walk succeeds at the
 * first non-empty IDAT without examining that chunk's contents.
 */
#include "core/picture/png_check.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace tw::picture {

namespace {

using ByteSpan = std::span<const std::uint8_t>;

constexpr std::array<std::uint8_t, 12> kPngEnd = {0,   0,   0,    0,    'I',  'E',
                                                  'N', 'D', 0xAE, 0x42, 0x60, 0x82};
constexpr std::size_t kEndWindow = 8192;
constexpr int kChunkBudget = 128;

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

Error refused() { return Error(std::string(kOpenFormatRefusedText)); }

}  // namespace

std::optional<std::size_t> find_png_end(ByteSpan data) {
  const std::size_t window = std::min(kEndWindow, data.size());
  if (window < kPngEnd.size()) return std::nullopt;
  const std::size_t first = data.size() - window;
  // The decrement inside the condition makes size - 12 the first offset tried and `first` the
  // last, even when `first` is 0.
  for (std::size_t at = data.size() - kPngEnd.size() + 1; at-- > first;)
    if (std::memcmp(data.data() + at, kPngEnd.data(), kPngEnd.size()) == 0) return at;
  return std::nullopt;
}

Result<void> check_png_data(ByteSpan d) {
  static constexpr std::uint8_t kHead[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                             0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // 45 is signature 8, header chunk 25 and end chunk 12; it also keeps the fixed reads up to byte
  // 32 in bounds.
  if (d.size() < 45 || std::memcmp(d.data(), kHead, sizeof kHead) != 0) return fail(refused());
  if (be32(d.data() + 16) == 0 || be32(d.data() + 20) == 0) return fail(refused());
  if (d[26] != 0 || d[27] != 0 || d[28] > 1) return fail(refused());
  if (crc32(0, d.data() + 12, 17) != be32(d.data() + 29)) return fail(refused());
  const auto end = find_png_end(d);
  if (!end) return fail(refused());
  std::uint64_t at = 33;
  for (int budget = kChunkBudget;;) {
    if (at + 8 > d.size()) return fail(refused());
    const std::uint32_t length = be32(d.data() + at);
    const std::uint8_t* type = d.data() + at + 4;
    if (std::memcmp(type, "IEND", 4) == 0) return fail(refused());
    // Summed in 64 bits, so a length near 2^32 cannot wrap round to a small offset.
    const std::uint64_t chunk_end = at + 12 + length;
    if (chunk_end > *end) return fail(refused());
    if (std::memcmp(type, "IDAT", 4) == 0 && length != 0) return {};
    // An empty IDAT spends budget too. After 127 skipped chunks 1 is left, so the 128th must hold
    // data.
    if (--budget == 0) return fail(refused());
    at = chunk_end;
  }
}

}  // namespace tw::picture
