#pragma once
// JPEG photos that carry an HDR rendition as a gain map (a second JPEG whose XMP metadata uses
// the "hdrgm:" namespace): the cheap test of the head of a file, the metadata, and the HDR picture
// rebuilt at the photo's full boost.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::imgedit {

// How much of a file the test reads, in one read.
inline constexpr std::size_t kGainMapProbeBytes = 131072;

// Whether the bytes start a JPEG and hold "hdrgm:" anywhere.
bool bytes_have_gain_map(std::string_view head);

// Whether the local file is such a photo: one read of its first kGainMapProbeBytes. Never fails;
// every error answers false.
bool has_gain_map(std::string_view path);

using Rgb3 = std::array<float, 3>;

// How the stored gain values turn into a boost, per channel R, G, B.
struct GainMapMetadata {
  Rgb3 min{0, 0, 0};        // log2 of the smallest boost
  Rgb3 max{1, 1, 1};        // log2 of the largest boost
  Rgb3 gamma{1, 1, 1};      // applied to the stored gain value
  Rgb3 offset_sdr{1.0f / 64, 1.0f / 64, 1.0f / 64};
  Rgb3 offset_hdr{1.0f / 64, 1.0f / 64, 1.0f / 64};
};

// One field by its name after "hdrgm:", as an attribute (one value for all channels) or as an
// element of rdf:li items (one value, or the first three); none when missing, unreadable or given
// as exactly two values.
std::optional<Rgb3> read_gain_map_field(std::string_view text, std::string_view name);

// Every field, the defaults in place of what is absent.
GainMapMetadata read_gain_map_metadata(std::string_view text);

// The HDR picture of a whole gain-map JPEG: linear RGBA floats (1.0 = standard white, alpha 1.0)
// at the base picture's size, the gain map sampled bilinearly and applied in full.
struct GainMapHdr {
  std::vector<float> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
Result<GainMapHdr> decode_gain_map_hdr(std::span<const std::uint8_t> bytes);

}  // namespace tw::imgedit
