/*
 * Checks the HEVC bit reader, the configuration record reader and the SEI reader on hand-built
 * bytes. Most of the checks are tables: each row names a case, gives its bytes and states the
 * expected result, and the name is printed on failure. The builders for parameter sets and
 * messages default to a valid HDR10 stream, so a variant spoils or changes just what it is about.
 * The last test looks at the scaled mastering values themselves.
 */
#include "core/media/hevc_hdr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/media/media_testing.h"

namespace tw::media {
namespace {

using namespace testing;

TEST(HevcBits, ExpGolombCodesAndTheirLimit) {
  struct Case {
    std::string name;
    Bytes data;
    std::optional<std::uint32_t> value;
  };
  BitWriter longest;
  // 24 zeros are the most that is accepted, so this code must read as 2^24 - 1 + 5.
  longest.put(0, 24), longest.put(1, 1), longest.put(5, 24);
  BitWriter too_long;
  // One more zero must fail although all of the value bits are there, which shows that the limit
  // and not the end of data stops it.
  too_long.put(0, 25), too_long.put(1, 1), too_long.put(0, 25);
  const Case cases[] = {
      {"one bit is 0", {0x80}, 0},
      {"010 is 1", {0x40}, 1},
      {"00111 is 6", {0x38}, 6},
      {"24 leading zeros", longest.finish(), (1u << 24) - 1 + 5},
      {"25 leading zeros", too_long.finish(), std::nullopt},
      {"cut after the zeros", {0x00}, std::nullopt},
      {"cut in the value bits", {0x01}, std::nullopt},
  };
  for (const auto& c : cases) {
    HevcBitReader r{c.data, 0};
    EXPECT_EQ(hevc_read_ue(r), c.value) << c.name;
  }
  const Bytes two{0xA5, 0x0F};
  HevcBitReader r{two, 0};
  EXPECT_EQ(hevc_read_bits(r, 4), 0xAu);
  // After 4 of 16 bits, 12 are left. Asking for 13 must fail without moving, so that the next read
  // still gets 0x50F.
  EXPECT_FALSE(hevc_read_bits(r, 13));
  EXPECT_EQ(r.bit, 4u) << "a failed read consumes nothing";
  EXPECT_EQ(hevc_read_bits(r, 12), 0x50Fu);
  EXPECT_FALSE(hevc_read_bit(r));
}

TEST(HevcBits, EmulationPreventionIsRemoved) {
  // The first two bytes are the header. A 3 after two zeros goes away, the 3 right behind a
  // dropped one stays, and the last 3 stays because only one zero comes before it.
  EXPECT_EQ(hevc_unescape(Bytes{0x42, 0x01, 0, 0, 3, 1, 0, 0, 3, 3, 0, 3}),
            (Bytes{0, 0, 1, 0, 0, 3, 0, 3}));
  EXPECT_TRUE(hevc_unescape(Bytes{0x42, 0x01}).empty());
}

TEST(HvccHdr10Range, RecordsAndTheirStreams) {
  struct Case {
    std::string name;
    Bytes record;
    std::optional<unsigned> range;
  };
  SpsSpec full;
  full.full_range = 1;
  SpsSpec eight_bit;
  eight_bit.bit_depth = 8;
  SpsSpec hlg;
  hlg.transfer = 18;
  SpsSpec bt709;
  bt709.primaries = 1;
  SpsSpec no_vui;
  no_vui.vui = false;
  SpsSpec rich;
  // Sends the reader through the optional parts before the colour fields. A single bit miscounted
  // there would shift the colour codes and lose the result.
  rich.sub_layers = 2, rich.scaling_lists = true, rich.ref_sets = true;
  SpsSpec long_code;
  // For this id the fixture writes 25 zeros, so the reader gives up at the id, long before the
  // colour fields.
  long_code.sps_id = 1u << 24;
  Bytes truncated = hdr10_hvcc();
  // This shortens the last unit, a PPS of 4 bytes, to one byte. The SPS before it is whole, yet
  // the record must be refused.
  truncated.resize(truncated.size() - 3);
  Bytes version2 = hdr10_hvcc();
  version2[0] = 2;
  Bytes bad_header = hvcc({{33, {sps({})}}});
  // Index 28 is the unit's first byte, after 23 bytes of record header, 3 of array header and 2 of
  // length.
  bad_header[23 + 3 + 2] = 0x44;  // a PPS header in the SPS array
  const Case cases[] = {
      {"VPS, SPS, PPS, broadcast range", hdr10_hvcc(), 0},
      {"full range", hdr10_hvcc(full), 1},
      {"sub-layers, scaling lists, reference sets", hdr10_hvcc(rich), 0},
      {"two SPS alike", hvcc({{33, {sps({}), sps({})}}}), 0},
      {"two SPS of different ranges", hvcc({{33, {sps({}), sps(full)}}}), std::nullopt},
      {"an empty array is skipped", hvcc({{39, {}}, {33, {sps({})}}}), 0},
      {"8-bit", hdr10_hvcc(eight_bit), std::nullopt},
      {"HLG", hdr10_hvcc(hlg), std::nullopt},
      {"BT.709 primaries", hdr10_hvcc(bt709), std::nullopt},
      {"no VUI", hdr10_hvcc(no_vui), std::nullopt},
      {"25 leading zeros", hdr10_hvcc(long_code), std::nullopt},
      {"no SPS", hvcc({{32, {nal(32, {1, 2, 3})}}}), std::nullopt},
      {"no arrays", hvcc({}), std::nullopt},
      {"cut", truncated, std::nullopt},
      {"version 2", version2, std::nullopt},
      {"wrong unit header", bad_header, std::nullopt},
      {"short", Bytes(22, 1), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hvcc_hdr10_range(c.record), c.range) << c.name;
}

TEST(HevcHdrSei, MasteringDisplayAndLightLevel) {
  struct Case {
    std::string name;
    Bytes frame;
    unsigned length_size;
    bool mastering;
    bool light;
    std::uint16_t cll = 0, fall = 0;
  };
  Mdcv wide;
  // One step above 50000, which stands for 1.0.
  wide.xy[0] = 50001;
  Mdcv dark;
  dark.max = 0;
  Mdcv inverted;
  // The luminance test refuses only a minimum above the maximum, so one more is the nearest
  // failing value.
  inverted.min = inverted.max + 1;
  // A unit of type 1 must be stepped over by its length without being read for messages.
  const Bytes slice = nal(1, {0xAF, 0x00, 0x00, 0x01});
  Bytes cut = frame({sei_unit({mdcv_message()})});
  // The length field still states the full size, so the unit now reaches one byte past the frame.
  cut.pop_back();
  const Case cases[] = {
      {"both", frame({slice, sei_unit({mdcv_message(), cll_message(1000, 400)})}), 4, true, true,
       1000, 400},
      {"2-byte lengths, suffix unit",
       frame({nal(40, cat({mdcv_message(), {0x80}})), sei_unit({cll_message(800, 800)})}, 2), 2,
       true, true, 800, 800},
      {"1-byte lengths", frame({sei_unit({cll_message(5, 1)})}, 1), 1, false, true, 5, 1},
      {"a primary above 1.0 after a valid one",
       frame({sei_unit({mdcv_message()}), sei_unit({mdcv_message(wide)})}), 4, false, false},
      {"max luminance 0", frame({sei_unit({mdcv_message(dark)})}), 4, false, false},
      {"min above max", frame({sei_unit({mdcv_message(inverted)})}), 4, false, false},
      {"MaxFALL above MaxCLL is ignored",
       frame({sei_unit({cll_message(300, 200), cll_message(100, 200)})}), 4, false, true, 300, 200},
      {"zero MaxFALL", frame({sei_unit({cll_message(300, 0)})}), 4, false, false},
      {"unit past the end", cut, 4, false, false},
      {"other messages are skipped",
       frame({sei_unit({{5, 3, 1, 2, 3}, {0xFF, 0x01, 2, 0, 0}, cll_message(9, 9)})}), 4, false,
       true, 9, 9},
      {"a payload past its unit", frame({sei_unit({{137, 30, 0, 0}})}), 4, false, false},
      {"length size 0", frame({sei_unit({cll_message(9, 9)})}), 0, false, false},
  };
  for (const auto& c : cases) {
    const HdrSeiInfo info = hevc_hdr_sei(c.frame, c.length_size);
    EXPECT_EQ(info.mastering_present, c.mastering) << c.name;
    EXPECT_EQ(info.light_level_present, c.light) << c.name;
    // The numbers are compared only where a light level is expected; other rows leave them at
    // their defaults.
    if (c.light) {
      EXPECT_EQ(info.max_cll, c.cll) << c.name;
      EXPECT_EQ(info.max_fall, c.fall) << c.name;
    }
  }
}

TEST(HevcHdrSei, PrimariesAreReorderedAndScaled) {
  const HdrSeiInfo info = hevc_hdr_sei(frame({sei_unit({mdcv_message()})}), 4);
  ASSERT_TRUE(info.mastering_present);
  // The fixture's first pair is green: 13250 / 50000 = 0.265. Red comes third there, with 34000 /
  // 50000 = 0.68.
  EXPECT_FLOAT_EQ(info.green_x, 0.265f);
  EXPECT_FLOAT_EQ(info.green_y, 0.69f);
  EXPECT_FLOAT_EQ(info.blue_x, 0.15f);
  EXPECT_FLOAT_EQ(info.blue_y, 0.06f);
  EXPECT_FLOAT_EQ(info.red_x, 0.68f);
  EXPECT_FLOAT_EQ(info.red_y, 0.32f);
  EXPECT_FLOAT_EQ(info.white_x, 0.3127f);
  EXPECT_FLOAT_EQ(info.white_y, 0.329f);
  EXPECT_FLOAT_EQ(info.max_luminance, 1000.0f);
  // Luminance has its own divisor: 50 / 10000 = 0.005.
  EXPECT_FLOAT_EQ(info.min_luminance, 0.005f);
}

}  // namespace
}  // namespace tw::media
