#pragma once
// Hand-built HEVC and Matroska fixtures for the tests: a bit writer for parameter sets, hvcC
// records, SEI units and EBML elements written the plain way (not by the code under test).

#include <cstdint>
#include <string>
#include <vector>

namespace tw::media::testing {

using Bytes = std::vector<std::uint8_t>;

struct BitWriter {
  Bytes out;
  unsigned bits = 0;
  void bit(unsigned b) {
    if (bits % 8 == 0) out.push_back(0);
    if (b) out.back() |= static_cast<std::uint8_t>(0x80u >> (bits % 8));
    ++bits;
  }
  // The low `n` bits of `v`, highest first; above bit 63 they are zeros.
  void put(std::uint64_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) bit(i < 64 ? (v >> i) & 1 : 0);
  }
  void ue(std::uint32_t v) {
    const std::uint64_t x = std::uint64_t{v} + 1;
    unsigned n = 0;
    while ((x >> (n + 1)) != 0) ++n;
    put(0, n);
    put(x, n + 1);
  }
  // rbsp_trailing_bits.
  Bytes finish() {
    bit(1);
    while (bits % 8) bit(0);
    return out;
  }
};

// The NAL unit of `rbsp` with its 2-byte header, emulation prevention bytes inserted.
inline Bytes nal(std::uint8_t type, const Bytes& rbsp) {
  Bytes out{static_cast<std::uint8_t>(type << 1), 1};
  unsigned zeros = 0;
  for (auto b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

struct SpsSpec {
  unsigned bit_depth = 10;
  unsigned transfer = 16;
  unsigned primaries = 9;
  unsigned matrix = 9;
  unsigned full_range = 0;
  bool vui = true;
  unsigned sub_layers = 0;  // sps_max_sub_layers_minus1
  bool scaling_lists = false;
  bool ref_sets = false;     // two short-term sets, the second predicted, and a long-term one
  std::uint32_t sps_id = 0;  // an id of 2^24 and more needs more than 24 leading zeros
};

inline Bytes sps(const SpsSpec& s) {
  BitWriter w;
  w.put(0, 4);
  w.put(s.sub_layers, 3);
  w.put(1, 1);
  w.put(0, 96);  // general profile, tier and level: zeros make the writer escape them
  if (s.sub_layers > 0) {
    std::uint32_t pairs = 0;
    for (unsigned i = 0; i < s.sub_layers; ++i) pairs |= 3u << (14 - 2 * i);
    w.put(pairs, 16);
    // Each sub-layer: 88 profile bits and 8 level bits.
    for (unsigned i = 0; i < s.sub_layers; ++i) w.put(0x5A5A, 16), w.put(0, 80);
  }
  if (s.sps_id >= (1u << 24)) {
    w.put(0, 25);
    w.put(1, 1);
    w.put(0, 25);
  } else {
    w.ue(s.sps_id);
  }
  w.ue(1);  // 4:2:0
  w.ue(64), w.ue(64);
  w.put(0, 1);  // no conformance window
  w.ue(s.bit_depth - 8), w.ue(s.bit_depth - 8);
  w.ue(4);  // log2_max_pic_order_cnt_lsb_minus4
  w.put(1, 1);
  for (unsigned i = 0; i <= s.sub_layers; ++i) w.ue(1), w.ue(0), w.ue(0);
  for (int i = 0; i < 6; ++i) w.ue(0);
  w.put(s.scaling_lists, 1);
  if (s.scaling_lists) {
    w.put(1, 1);
    const unsigned matrices[4] = {6, 6, 6, 2};
    for (unsigned size_id = 0; size_id < 4; ++size_id)
      for (unsigned m = 0; m < matrices[size_id]; ++m) {
        const bool explicit_list = m == 0;
        w.put(explicit_list, 1);
        if (!explicit_list) {
          w.ue(0);
          continue;
        }
        unsigned codes = size_id == 0 ? 16 : 64;
        if (size_id >= 2) ++codes;
        for (unsigned k = 0; k < codes; ++k) w.ue(k % 3);
      }
  }
  w.put(0, 2);  // amp, sample adaptive offset
  w.put(0, 1);  // pcm
  if (s.ref_sets) {
    w.ue(2);
    w.ue(2), w.ue(1);  // two before, one after
    for (int k = 0; k < 3; ++k) w.ue(0), w.put(1, 1);
    w.put(1, 1);  // predicted from the first set
    w.put(0, 1), w.ue(0);
    for (int j = 0; j <= 3; ++j) w.put(j % 2, 1), (j % 2) ? void() : w.put(1, 1);
    w.put(1, 1);  // long-term pictures
    w.ue(1);
    w.put(5, 4 + 4), w.put(1, 1);
  } else {
    w.ue(0);
    w.put(0, 1);
  }
  w.put(1, 1), w.put(1, 1);  // temporal mvp, strong intra smoothing
  w.put(s.vui, 1);
  if (s.vui) {
    w.put(1, 1), w.put(255, 8), w.put(0x00010001, 32);  // aspect ratio 1:1, written out
    w.put(0, 1);                                        // overscan
    w.put(1, 1);                                        // video signal type
    w.put(5, 3);
    w.put(s.full_range, 1);
    w.put(1, 1);
    w.put(s.primaries, 8), w.put(s.transfer, 8), w.put(s.matrix, 8);
    w.put(0, 4);  // the rest of the VUI, never read
  }
  return nal(33, w.finish());
}

// An hvcC record holding arrays of (NAL type, units); byte 21 says 4-byte NAL lengths.
inline Bytes hvcc(const std::vector<std::pair<std::uint8_t, std::vector<Bytes>>>& arrays) {
  Bytes out(23, 0);
  out[0] = 1;
  out[21] = 0xFC | 3;
  out[22] = static_cast<std::uint8_t>(arrays.size());
  for (const auto& [type, units] : arrays) {
    out.push_back(0x80 | type);
    out.push_back(static_cast<std::uint8_t>(units.size() >> 8));
    out.push_back(static_cast<std::uint8_t>(units.size()));
    for (const auto& u : units) {
      out.push_back(static_cast<std::uint8_t>(u.size() >> 8));
      out.push_back(static_cast<std::uint8_t>(u.size()));
      out.insert(out.end(), u.begin(), u.end());
    }
  }
  return out;
}

inline Bytes hdr10_hvcc(const SpsSpec& s = {}) {
  return hvcc({{32, {nal(32, {0x0C, 0x01, 0xFF})}}, {33, {sps(s)}}, {34, {nal(34, {0xC1, 0x72})}}});
}

inline void be(Bytes& out, std::uint64_t v, unsigned n) {
  for (unsigned i = n; i-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

struct Mdcv {
  std::uint16_t xy[8] = {13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450};
  std::uint32_t max = 10000000, min = 50;
};

inline Bytes mdcv_message(const Mdcv& m = {}) {
  Bytes out{137, 24};
  for (auto v : m.xy) be(out, v, 2);
  be(out, m.max, 4), be(out, m.min, 4);
  return out;
}
inline Bytes cll_message(std::uint16_t cll, std::uint16_t fall) {
  Bytes out{144, 4};
  be(out, cll, 2), be(out, fall, 2);
  return out;
}
// A prefix SEI unit of these messages.
inline Bytes sei_unit(const std::vector<Bytes>& messages) {
  Bytes rbsp;
  for (const auto& m : messages) rbsp.insert(rbsp.end(), m.begin(), m.end());
  rbsp.push_back(0x80);
  return nal(39, rbsp);
}
// A frame of units, each after a big-endian length of `length_size` bytes.
inline Bytes frame(const std::vector<Bytes>& units, unsigned length_size = 4) {
  Bytes out;
  for (const auto& u : units) {
    be(out, u.size(), length_size);
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

// --- EBML ---------------------------------------------------------------------------------

inline void put_id(Bytes& out, std::uint32_t id) {
  unsigned n = id > 0xFFFFFF ? 4 : id > 0xFFFF ? 3 : id > 0xFF ? 2 : 1;
  be(out, id, n);
}
// An element with an 8-byte size (`unknown`: all value bits set).
inline Bytes el(std::uint32_t id, const Bytes& payload, bool unknown = false) {
  Bytes out;
  put_id(out, id);
  out.push_back(0x01);
  be(out, unknown ? 0x00FFFFFFFFFFFFFFull : payload.size(), 7);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
inline Bytes cat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
inline Bytes void_el(std::size_t payload) { return el(0xEC, Bytes(payload, 0)); }
inline Bytes uint_el(std::uint32_t id, std::uint8_t v) { return el(id, {v}); }

inline Bytes ebml_head() { return el(0x1A45DFA3, cat({el(0x4282, text("matroska"))})); }

inline Bytes video_entry(std::uint8_t number, const Bytes& codec_private,
                         const std::string& codec = "V_MPEGH/ISO/HEVC",
                         const Bytes& video_extra = {}, const Bytes& entry_extra = {}) {
  return el(0xAE,
            cat({uint_el(0xD7, number), uint_el(0x83, 1), el(0x86, text(codec)),
                 el(0x63A2, codec_private),
                 el(0xE0, cat({uint_el(0xB0, 64), uint_el(0xBA, 64), video_extra})), entry_extra}));
}

// A SimpleBlock of `track`: track number, timecode 0, keyframe flags, the frame.
inline Bytes simple_block(std::uint8_t track, const Bytes& frame_bytes) {
  return el(0xA3, cat({{static_cast<std::uint8_t>(0x80 | track), 0, 0, 0x80}, frame_bytes}));
}

}  // namespace tw::media::testing
