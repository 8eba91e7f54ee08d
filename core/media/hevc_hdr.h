#pragma once
// Reading the HDR10 signalling of an HEVC video track: from its decoder configuration record
// (the colour description of the sequence parameter sets) and from the SEI messages of one
// coded frame (mastering display and content light level). Only the syntax that leads to these
// values is read; every read is bounded by its data.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tw::media {

// The bits of one NAL unit payload (emulation prevention already removed), most significant
// first.
struct HevcBitReader {
  std::span<const std::uint8_t> data;
  std::size_t bit = 0;
};

struct HdrSeiInfo {
  bool mastering_present = false;
  float red_x = 0, red_y = 0, green_x = 0, green_y = 0, blue_x = 0, blue_y = 0;
  float white_x = 0, white_y = 0;
  // cd/m².
  float max_luminance = 0, min_luminance = 0;
  bool light_level_present = false;
  std::uint16_t max_cll = 0, max_fall = 0;
};

std::optional<unsigned> hevc_read_bit(HevcBitReader& r);
// The next `n` (0 to 32) bits; nothing is consumed when they are not all there.
std::optional<std::uint32_t> hevc_read_bits(HevcBitReader& r, unsigned n);
// An unsigned Exp-Golomb code; more than 24 leading zeros fails.
std::optional<std::uint32_t> hevc_read_ue(HevcBitReader& r);
bool hevc_skip_scaling_list(HevcBitReader& r);

// The payload of a NAL unit after its 2-byte header with emulation prevention bytes removed.
std::vector<std::uint8_t> hevc_unescape(std::span<const std::uint8_t> nal);

// The video full-range flag (0 or 1) of an hvcC record whose sequence parameter sets all say
// 10-bit BT.2020 primaries, PQ transfer and BT.2020 non-constant-luminance matrix; nothing for
// any other or malformed record.
std::optional<unsigned> hvcc_hdr10_range(std::span<const std::uint8_t> record);

// The mastering-display and content-light-level values of one frame whose NAL units are each
// preceded by a big-endian length of `length_size` (1 to 4) bytes. Malformed data is ignored.
HdrSeiInfo hevc_hdr_sei(std::span<const std::uint8_t> frame, unsigned length_size);

}  // namespace tw::media
