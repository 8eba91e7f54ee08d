/*
 * Finds HDR10 values in HEVC data by walking its bit syntax, skipping fields up to the wanted
 * ones. Two paths share the bit reader and the removal of escape bytes: a configuration record
 * leads through its parameter sets to the full-range flag, and a coded frame leads through its SEI
 * units to the mastering and light-level values. Fields have no fixed positions, so every skipped
 * field must have its exact width or all later values are misread. The record path gives up on the
 * first error, while the frame path keeps what it already found.
 */
#include "core/media/hevc_hdr.h"

#include <algorithm>

namespace tw::media {

namespace {

// With 24 zeros the largest code is (2^24 - 1) + (2^24 - 1) = 33554430, so sums and products of
// codes stay far from 32-bit overflow.
constexpr unsigned kMaxLeadingZeros = 24;
constexpr std::size_t kMaxSpsBytes = 4096;

// Does no bounds check: the caller must have made sure that `at + 1` is inside `b`.
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 8) | b[at + 1];
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (be16(b, at) << 16) | be16(b, at + 2);
}

bool skip_bits(HevcBitReader& r, std::size_t n) {
  // `r.bit` never passes the end, so the subtraction cannot wrap; comparing with what is left also
  // avoids an overflow of `r.bit + n`. A failed skip moves nothing.
  if (r.data.size() * 8 - r.bit < n) return false;
  r.bit += n;
  return true;
}

bool skip_ue(HevcBitReader& r, unsigned count = 1) {
  for (unsigned i = 0; i < count; ++i)
    if (!hevc_read_ue(r)) return false;
  return true;
}

// Leading zeros of an Exp-Golomb code and the bits after its one bit, skipped.
bool skip_se(HevcBitReader& r) { return hevc_read_ue(r).has_value(); }

bool flag(HevcBitReader& r, unsigned& out) {
  auto b = hevc_read_bit(r);
  if (!b) return false;
  out = *b;
  return true;
}

// `sub_layers` is the coded value, one less than the number of sub-layers. The 16 flag bits hold
// eight pairs whatever the count, so all are read at once; pair 1 sits in bits 13 and 12. The
// count comes from 3 bits, so at most 7 pairs are used and the shifts stay in range.
bool skip_profile_tier_level(HevcBitReader& r, unsigned sub_layers) {
  // The general part: 12 bytes.
  if (!skip_bits(r, 96)) return false;
  if (sub_layers == 0) return true;
  std::vector<unsigned> profile(sub_layers), level(sub_layers);
  auto pairs = hevc_read_bits(r, 16);
  if (!pairs) return false;
  for (unsigned i = 0; i < sub_layers; ++i) {
    profile[i] = (*pairs >> (15 - 2 * i)) & 1;
    level[i] = (*pairs >> (14 - 2 * i)) & 1;
  }
  for (unsigned i = 0; i < sub_layers; ++i) {
    if (profile[i] && !skip_bits(r, 88)) return false;
    if (level[i] && !skip_bits(r, 8)) return false;
  }
  return true;
}

// A predicted set is as long as the one before it dictates, so the entry count is carried from set
// to set. After a set of 2 + 1 = 3 entries, a predicted one has four entries to read.
bool skip_short_term_ref_pic_sets(HevcBitReader& r) {
  auto sets = hevc_read_ue(r);
  if (!sets || *sets > 64) return false;
  unsigned previous_count = 0;
  for (unsigned i = 0; i < *sets; ++i) {
    unsigned predicted = 0;
    if (i > 0 && !flag(r, predicted)) return false;
    unsigned count = 0;
    if (predicted) {
      if (!skip_bits(r, 1) || !skip_ue(r)) return false;
      for (unsigned j = 0; j <= previous_count; ++j) {
        unsigned used = 0, use_delta = 0;
        if (!flag(r, used)) return false;
        // The second flag is in the stream only when the first is 0. An entry with both at 0 is
        // dropped from the count.
        if (!used && !flag(r, use_delta)) return false;
        if (used || use_delta) ++count;
      }
    } else {
      auto negative = hevc_read_ue(r);
      if (!negative) return false;
      auto positive = hevc_read_ue(r);
      // Bounds the loop below before it starts. A predicted set adds at most one entry to its
      // predecessor, so counts stay small there too.
      if (!positive || std::uint64_t{*negative} + *positive > 64) return false;
      count = *negative + *positive;
      for (unsigned k = 0; k < count; ++k)
        if (!skip_ue(r) || !skip_bits(r, 1)) return false;
    }
    previous_count = count;
  }
  return true;
}

// seq_parameter_set_rbsp up to the VUI colour description: the full-range flag of an HDR10
// stream, nothing otherwise.
std::optional<unsigned> sps_hdr10_range(std::span<const std::uint8_t> rbsp) {
  // 13 bytes are 104 bits, exactly the 4 + 3 + 1 + 96 read first, so the unchecked skips and the
  // dereference below cannot fail.
  if (rbsp.size() < 13) return std::nullopt;
  HevcBitReader r{rbsp, 0};
  skip_bits(r, 4);
  const unsigned sub_layers = *hevc_read_bits(r, 3);
  skip_bits(r, 1);
  if (!skip_profile_tier_level(r, sub_layers)) return std::nullopt;
  if (!skip_ue(r)) return std::nullopt;
  auto chroma = hevc_read_ue(r);
  if (!chroma || *chroma > 3) return std::nullopt;
  // Only 4:4:4 (value 3) carries the extra separate-planes bit.
  if (*chroma == 3 && !skip_bits(r, 1)) return std::nullopt;
  if (!skip_ue(r, 2)) return std::nullopt;
  unsigned window = 0;
  if (!flag(r, window) || (window && !skip_ue(r, 4))) return std::nullopt;
  auto luma = hevc_read_ue(r);
  auto chroma_depth = luma ? hevc_read_ue(r) : std::nullopt;
  // Depths are stored minus 8, so 2 means 10 bits.
  if (!chroma_depth || *luma != 2 || *chroma_depth != 2) return std::nullopt;
  auto poc_lsb = hevc_read_ue(r);
  // Kept for later: it sets the width of the long-term entries. With 4, each entry takes 4 + 4 + 1
  // = 9 bits.
  if (!poc_lsb || *poc_lsb > 12) return std::nullopt;
  unsigned ordering = 0;
  if (!flag(r, ordering)) return std::nullopt;
  // Three codes for each sub-layer, or a single triple when the flag is 0: a coded `sub_layers` of
  // 2 gives 9 codes or 3.
  if (!skip_ue(r, 3 * (ordering ? sub_layers + 1 : 1))) return std::nullopt;
  if (!skip_ue(r, 6)) return std::nullopt;
  unsigned scaling = 0, scaling_data = 0;
  if (!flag(r, scaling)) return std::nullopt;
  if (scaling) {
    if (!flag(r, scaling_data)) return std::nullopt;
    if (scaling_data && !hevc_skip_scaling_list(r)) return std::nullopt;
  }
  if (!skip_bits(r, 2)) return std::nullopt;
  unsigned pcm = 0;
  if (!flag(r, pcm)) return std::nullopt;
  // PCM fields: two 4-bit depths, two block size codes and the loop filter bit.
  if (pcm && (!skip_bits(r, 8) || !skip_ue(r, 2) || !skip_bits(r, 1))) return std::nullopt;
  if (!skip_short_term_ref_pic_sets(r)) return std::nullopt;
  unsigned long_term = 0;
  if (!flag(r, long_term)) return std::nullopt;
  if (long_term) {
    auto entries = hevc_read_ue(r);
    if (!entries || *entries > 32) return std::nullopt;
    for (unsigned i = 0; i < *entries; ++i)
      if (!skip_bits(r, *poc_lsb + 4 + 1)) return std::nullopt;
  }
  if (!skip_bits(r, 2)) return std::nullopt;
  unsigned vui = 0;
  if (!flag(r, vui) || !vui) return std::nullopt;
  unsigned aspect = 0;
  if (!flag(r, aspect)) return std::nullopt;
  if (aspect) {
    auto idc = hevc_read_bits(r, 8);
    // 255 means that width and height follow, 16 bits each.
    if (!idc || (*idc == 255 && !skip_bits(r, 32))) return std::nullopt;
  }
  unsigned overscan = 0;
  if (!flag(r, overscan) || (overscan && !skip_bits(r, 1))) return std::nullopt;
  unsigned signal_type = 0;
  if (!flag(r, signal_type) || !signal_type) return std::nullopt;
  if (!skip_bits(r, 3)) return std::nullopt;
  unsigned full_range = 0, colour = 0;
  if (!flag(r, full_range) || !flag(r, colour) || !colour) return std::nullopt;
  auto primaries = hevc_read_bits(r, 8);
  auto transfer = primaries ? hevc_read_bits(r, 8) : std::nullopt;
  auto matrix = transfer ? hevc_read_bits(r, 8) : std::nullopt;
  // The flag was read before the colour codes, but it is returned only once they are accepted.
  if (!matrix || *primaries != 9 || *transfer != 16 || *matrix != 9) return std::nullopt;
  return full_range;
}

// A run of bytes as SEI message sizes and types write it: 0xFF bytes add 255 each.
std::optional<std::uint64_t> sei_number(std::span<const std::uint8_t> b, std::size_t& at) {
  std::uint64_t sum = 0;
  while (at < b.size()) {
    const std::uint8_t v = b[at++];
    // The bytes FF 01 give 255 + 1 = 256. Data that ends on FF has no final byte and yields
    // nothing.
    sum += v;
    if (v != 0xFF) return sum;
  }
  return std::nullopt;
}

// Needs 24 bytes in `p`. The present flag is cleared first, so an invalid message also cancels an
// earlier valid one; light-level values are untouched.
void read_mastering(std::span<const std::uint8_t> p, HdrSeiInfo& info) {
  info.mastering_present = false;
  float x[3], y[3];
  for (int c = 0; c < 3; ++c) {
    x[c] = static_cast<float>(be16(p, 4 * c)) / 50000.0f;
    y[c] = static_cast<float>(be16(p, 4 * c + 2)) / 50000.0f;
  }
  const float wx = static_cast<float>(be16(p, 12)) / 50000.0f;
  const float wy = static_cast<float>(be16(p, 14)) / 50000.0f;
  const std::uint32_t max_l = be32(p, 16), min_l = be32(p, 20);
  for (std::size_t at = 0; at < 16; at += 2)
    if (be16(p, at) > 50000) return;
  // Units are 0.0001 cd/m², so the upper limit is 10000 cd/m².
  if (max_l < 1 || max_l > 100000000 || min_l > max_l) return;
  info.mastering_present = true;
  // The payload lists green, blue, red, hence the changed indices.
  info.red_x = x[2], info.red_y = y[2];
  info.green_x = x[0], info.green_y = y[0];
  info.blue_x = x[1], info.blue_y = y[1];
  info.white_x = wx, info.white_y = wy;
  info.max_luminance = static_cast<float>(max_l) / 10000.0f;
  info.min_luminance = static_cast<float>(min_l) / 10000.0f;
}

void read_sei_messages(std::span<const std::uint8_t> b, HdrSeiInfo& info) {
  std::size_t at = 0;
  // A message needs a type and a size byte, so the lone trailing byte 0x80 ends the loop.
  while (b.size() - at >= 2) {
    auto type = sei_number(b, at);
    if (!type) return;
    auto size = sei_number(b, at);
    if (!size || *size > b.size() - at) return;
    const auto payload = b.subspan(at, static_cast<std::size_t>(*size));
    if (*type == 137 && *size == 24) {
      read_mastering(payload, info);
    } else if (*type == 144 && *size == 4) {
      const auto cll = be16(payload, 0), fall = be16(payload, 2);
      // Unlike mastering data, an invalid light-level message leaves earlier values standing.
      if (cll != 0 && fall != 0 && fall <= cll) {
        info.light_level_present = true;
        info.max_cll = static_cast<std::uint16_t>(cll);
        info.max_fall = static_cast<std::uint16_t>(fall);
      }
    }
    at += payload.size();
  }
}

}  // namespace

std::optional<unsigned> hevc_read_bit(HevcBitReader& r) {
  if (r.bit >= r.data.size() * 8) return std::nullopt;
  const unsigned v = (r.data[r.bit / 8] >> (7 - r.bit % 8)) & 1;
  ++r.bit;
  return v;
}

std::optional<std::uint32_t> hevc_read_bits(HevcBitReader& r, unsigned n) {
  // Checking the whole length up front makes the dereferences in the loop sure.
  if (n > 32 || r.data.size() * 8 - r.bit < n) return std::nullopt;
  std::uint32_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 1) | *hevc_read_bit(r);
  return v;
}

std::optional<std::uint32_t> hevc_read_ue(HevcBitReader& r) {
  unsigned zeros = 0;
  while (true) {
    auto b = hevc_read_bit(r);
    if (!b) return std::nullopt;
    if (*b) break;
    if (++zeros > kMaxLeadingZeros) return std::nullopt;
  }
  auto rest = hevc_read_bits(r, zeros);
  if (!rest) return std::nullopt;
  // For 00111, two zeros give (4 - 1) + 3 = 6. Without zeros, no bits follow and the value is 0.
  return ((std::uint32_t{1} << zeros) - 1) + *rest;
}

bool hevc_skip_scaling_list(HevcBitReader& r) {
  constexpr unsigned kMatrices[4] = {6, 6, 6, 2};
  for (unsigned size_id = 0; size_id < 4; ++size_id) {
    for (unsigned m = 0; m < kMatrices[size_id]; ++m) {
      unsigned mode = 0;
      if (!flag(r, mode)) return false;
      if (!mode) {
        if (!skip_ue(r)) return false;
        continue;
      }
      // The four sizes take 16, 64, 65 and 65 codes: coefficients stop at 64, and the two larger
      // sizes add a DC code.
      unsigned codes = std::min(64u, 16u << (2 * size_id));
      if (size_id >= 2) ++codes;
      for (unsigned k = 0; k < codes; ++k)
        if (!skip_se(r)) return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> hevc_unescape(std::span<const std::uint8_t> nal) {
  std::vector<std::uint8_t> out;
  if (nal.size() <= 2) return out;
  out.reserve(nal.size() - 2);
  unsigned zeros = 0;
  for (std::size_t i = 2; i < nal.size(); ++i) {
    const std::uint8_t b = nal[i];
    if (b == 0x03 && zeros >= 2) {
      // Counting starts afresh, so in 00 00 03 03 only the first 03 is dropped.
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::optional<unsigned> hvcc_hdr10_range(std::span<const std::uint8_t> record) {
  if (record.size() < 23 || record[0] != 1 || record[22] == 0) return std::nullopt;
  const unsigned arrays = record[22];
  std::size_t at = 23;
  std::optional<unsigned> range;
  for (unsigned a = 0; a < arrays; ++a) {
    // `at` never exceeds the record size, so these subtractions cannot wrap.
    if (record.size() - at < 3) return std::nullopt;
    const unsigned type = record[at] & 0x3F;
    const unsigned count = be16(record, at + 1);
    at += 3;
    for (unsigned u = 0; u < count; ++u) {
      if (record.size() - at < 2) return std::nullopt;
      const std::size_t length = be16(record, at);
      at += 2;
      if (record.size() - at < length) return std::nullopt;
      const auto unit = record.subspan(at, length);
      at += length;
      if (type != 33) continue;
      // 0x42 is type 33 shifted left by one. The mask leaves out the top bit and the lowest bit,
      // which belongs to the layer id.
      if (length < 3 || length > kMaxSpsBytes || (unit[0] & 0x7E) != 0x42) return std::nullopt;
      const auto rbsp = hevc_unescape(unit);
      auto flag_value = sps_hdr10_range(rbsp);
      if (!flag_value) return std::nullopt;
      // Parameter sets that disagree on the range leave no single answer.
      if (range && *range != *flag_value) return std::nullopt;
      range = flag_value;
    }
  }
  return range;
}

HdrSeiInfo hevc_hdr_sei(std::span<const std::uint8_t> frame, unsigned length_size) {
  HdrSeiInfo info;
  if (length_size < 1 || length_size > 4) return info;
  std::size_t at = 0;
  while (frame.size() - at >= length_size) {
    std::size_t length = 0;
    for (unsigned i = 0; i < length_size; ++i) length = (length << 8) | frame[at + i];
    at += length_size;
    // A length past the end loses the unit borders, so reading stops with the values found so far.
    if (length > frame.size() - at) break;
    const auto unit = frame.subspan(at, length);
    at += length;
    if (length < 3 || length > 65538) continue;
    const unsigned type = (unit[0] >> 1) & 0x3F;
    // 39 and 40 are prefix and suffix SEI units. Both write to the same `info`, so later valid
    // messages replace earlier ones.
    if (type != 39 && type != 40) continue;
    const auto rbsp = hevc_unescape(unit);
    read_sei_messages(rbsp, info);
  }
  return info;
}

}  // namespace tw::media
