#pragma once
// The EBML variable-length numbers every Matroska reader of the suite decodes: element sizes and
// a block's track number (1 to 8 bytes, the length marked by the first byte's leading zeros).

#include <bit>
#include <cstdint>
#include <optional>
#include <span>

namespace tw::media {

struct EbmlVint {
  unsigned length = 0;
  std::uint64_t value = 0;  // the marker bit removed
  bool all_ones = false;    // every value bit set: the "unknown size" of an element
};

// The length a number starting with `first` has: 1 to 8, or 0 for a zero byte.
constexpr unsigned ebml_vint_length(std::uint8_t first) {
  return first == 0 ? 0 : static_cast<unsigned>(std::countl_zero(first)) + 1;
}

// The number at the start of `bytes`; none when its first byte is 0 or `bytes` is shorter than
// its length.
inline std::optional<EbmlVint> ebml_read_vint(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  const unsigned length = ebml_vint_length(bytes[0]);
  if (length == 0 || bytes.size() < length) return std::nullopt;
  std::uint64_t value = bytes[0] & (0xFFu >> length);
  for (unsigned i = 1; i < length; ++i) value = (value << 8) | bytes[i];
  const std::uint64_t ones = (std::uint64_t{1} << (7 * length)) - 1;
  return EbmlVint{length, value, value == ones};
}

}  // namespace tw::media
