/*
 * Exercises the HDR still conversions from the bottom up: first the tone mapper, the half-float
 * conversion, the two file writers and the extension helpers on hand-computed values, then
 * load_hdr_image on real files. The loader tests build their pictures in a fresh temporary folder
 * with command-line tools, a Python script or libheif, so those programs must be installed at the
 * paths given. Each file is loaded, and the returned facts are compared with what was written to
 * disk by decoding the PNG again and measuring the raw file. Expected peaks follow from
 * constant-colour sources, whose luminance can be worked out by hand.
 */
#include "core/imgedit/hdr/hdr_image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <cstring>
#include <limits>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/imgedit/hdr/hdr_testing.h"
#include "core/kinds/gate.h"
#include "core/picture/decode.h"
#include "platform/fs.h"

namespace tw::imgedit {
namespace {

using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Returns void because ASSERT_EQ needs that in a helper. The assertion ends only this function: a
// tool that fails is recorded with its output, but the calling test carries on.
void run(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  ASSERT_EQ(code, 0) << program << ": " << child.output();
}

// The span borrows the string's storage. A temporary from read_text lives only to the end of the
// full expression, so callers here decode within the same expression.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(ToneMap, HighlightCurveExposureAndNotFiniteValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::vector<float> rgb;  // one grey or coloured pixel, exposure off
    std::uint8_t grey;       // expected red byte
    float peak;
  };
  // Recomputes the sRGB encoding apart from the code under test. For 0.75 the curve gives about
  // 0.881, which is byte 225 after scaling and rounding.
  const auto srgb_byte = [](float c) {
    const float e = c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1 / 2.4f) - 0.055f;
    return std::uint8_t(e * 255 + 0.5f);
  };
  // Above 0.75 the expected curve is 0.75 + 0.25 × (1 − e^(−(x − 0.75) / 0.25)): 1.0 gives 0.9080
  // and 2.0 gives 0.9983. The peak stays the luminance before this curve, so 2.0 still reports
  // 2.0. A not-finite channel is zeroed alone; the NaN pixel keeps its green and blue in the peak.
  const Case cases[] = {
      {"0.75 passes unchanged", {0.75f, 0.75f, 0.75f}, srgb_byte(0.75f), 0.75f},
      {"1.0 rolls off to about 0.908", {1, 1, 1}, srgb_byte(0.9080f), 1.0f},
      {"2.0 stays below white", {2, 2, 2}, srgb_byte(0.75f + 0.25f * (1 - std::exp(-5.0f))), 2.0f},
      {"NaN red counts as 0", {nan, 0.5f, 0.5f}, 0, luminance(0, 0.5f, 0.5f)},
      {"infinite red counts as 0", {inf, 0, 0}, 0, 0.0f},
      {"negative red is black", {-4, 0, 0}, 0, luminance(-4, 0, 0)},
  };
  for (const auto& c : cases) {
    const auto got = tone_map_rgba8(c.rgb, 3, false);
    ASSERT_EQ(got.rgba.size(), 4u) << c.name;
    EXPECT_NEAR(got.rgba[0], c.grey, 1) << c.name;
    EXPECT_EQ(got.rgba[3], 255) << c.name;
    EXPECT_NEAR(got.peak, c.peak, 1e-4) << c.name;
  }
  // 1.0 gives a byte below white, so the roll-off is in effect.
  EXPECT_LT(tone_map_rgba8(std::vector<float>{1, 1, 1}, 3, false).rgba[0], 255);

  // Automatic exposure brings the geometric mean to 0.22; an all-black picture keeps 1.0.
  const auto bright = tone_map_rgba8(std::vector<float>{4, 4, 4, 4, 4, 4}, 3, true);
  // The peak is measured after exposure: two grey pixels of 4 have a geometric mean of 4, so the
  // scale is 0.22 / 4 = 0.055 and the peak becomes 0.22.
  EXPECT_NEAR(bright.peak, 0.22f, 1e-4);
  // Seven floats at three channels make two whole pixels, hence 2 × 4 = 8 output bytes.
  const auto black = tone_map_rgba8(std::vector<float>{0, 0, 0, 0, 0, 0, 0}, 3, true);
  EXPECT_EQ(black.rgba.size(), 8u);  // the trailing partial pixel is dropped
  EXPECT_EQ(black.peak, 0.0f);
  // Empty input must give a peak of 0, although there are no pixels to average for the exposure.
  EXPECT_EQ(tone_map_rgba8({}, 4, true).peak, 0.0f);

  // With four channels alpha is the source's, clamped.
  const auto rgba = tone_map_rgba8(std::vector<float>{0, 0, 0, 0.5f, 0, 0, 0, 7}, 4, false);
  // Alpha is scaled linearly, without the sRGB curve: 0.5 × 255 + 0.5 = 128.
  EXPECT_EQ(rgba.rgba[3], 128);
  EXPECT_EQ(rgba.rgba[7], 255);
}

TEST(HalfFloat, RoundsToNearestEvenAndClamps) {
  struct Case {
    float value;
    std::uint16_t half;
  };
  // 60000 is exact in half precision: between 32768 and 65536 the step is 32, and 60000 / 32 =
  // 1875 = 0x753, which gives 0x7B53. The two halfway cases near 1 go in opposite directions, so
  // neither plain truncation nor always rounding up would pass both.
  const Case cases[] = {
      {1.0f, 0x3C00},
      {-2.0f, 0xC000},
      {0.0f, 0x0000},
      {100000.0f, 0x7B53},  // clamped to 60000
      {-100000.0f, 0xFB53},
      {60000.0f, 0x7B53},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 0},
      {1.0f + 1.0f / 2048, 0x3C00},  // halfway: to the even neighbour below
      {1.0f + 3.0f / 2048, 0x3C02},  // halfway: to the even neighbour above
      {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
      {std::ldexp(1.0f, -24), 0x0001},  // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},  // halfway to it: even, zero
      {std::ldexp(1.5f, -25), 0x0001},
      {std::ldexp(3.0f, -25), 0x0002},  // 1.5 units: to even
  };
  for (const auto& c : cases)
    EXPECT_EQ(to_half_clamped(c.value), c.half) << c.value;
}

TEST(HdrWriters, HalfFloatFileAndPngSizeCheck) {
  TempDir dir;
  // The alphas 0.25, 0 and −5 are all different from 1, so finding 0x3C00 in every pixel proves
  // that the writer replaces them.
  const std::vector<float> rgba = {1, 100000, -1, 0.25f, 0, 0, 0, 0, 2, 2, 2, -5};
  ASSERT_TRUE(write_rgba_f16(rgba, dir / "a.f16"));
  const std::string f16 = read_text(dir / "a.f16");
  ASSERT_EQ(f16.size(), 3u * 8);
  for (std::size_t px = 0; px < 3; ++px)
    EXPECT_EQ(std::uint8_t(f16[px * 8 + 6]) | std::uint8_t(f16[px * 8 + 7]) << 8, 0x3C00);
  // Bytes 2 and 3 are the first pixel's green, low byte first: 100000 clamped to 60000.
  EXPECT_EQ(std::uint8_t(f16[2]) | std::uint8_t(f16[3]) << 8, 0x7B53);

  // A short buffer is refused before the file is made.
  const std::vector<std::uint8_t> short_rgba(2 * 2 * 4 - 1, 0);
  auto refused = write_rgba8_png(short_rgba, 2, 2, dir / "short.png");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kPixelDataSizeText);
  EXPECT_FALSE(platform::File::open_read(dir / "short.png"));
  // The byte count for these sides is about 2^66, beyond 64 bits, so the size comparison must
  // refuse it even when a plain product would wrap.
  EXPECT_FALSE(write_rgba8_png(short_rgba, 0xFFFFFFFF, 0xFFFFFFFF, dir / "huge.png"));

  // The second pixel's alpha of 128 shows that colour is stored as given, not multiplied by alpha;
  // PNG is lossless, so the bytes must match exactly.
  std::vector<std::uint8_t> pixels = {255, 0, 0, 255, 0, 255, 0, 128};
  ASSERT_TRUE(write_rgba8_png(pixels, 2, 1, dir / "ok.png"));
  auto back = picture::decode_png(bytes_of(read_text(dir / "ok.png")), {});
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->picture.layout, picture::Layout::Rgba8);
  const auto s = back->picture.as<std::uint8_t>();
  EXPECT_EQ(std::vector<std::uint8_t>(s.begin(), s.end()), pixels);
}

TEST(HdrExtensions, TheHdrAndLayeredSet) {
  for (const char* yes : {"hdr", ".HDR", "..psd", "Exr", "heic", "heif", "jxr", "wdp", "hdp", "dng"})
    EXPECT_TRUE(is_hdr_path_extension(yes)) << yes;
  // Only leading dots are dropped, so "hdr." with a trailing dot fails, and a known extension
  // followed by more text does not match.
  for (const char* no : {"", ".", "tiff", "jpg", "hdr.", "exr2"})
    EXPECT_FALSE(is_hdr_path_extension(no)) << no;
  struct Case {
    const char* path;
    const char* ext;
  };
  // A dot in a folder name must not count, as in "/a.b/noext", and only the last suffix of
  // "x.tar.HDR" is taken.
  for (const Case& c : {Case{"/a/PHOTO.JPG", "jpg"}, Case{"/a/.exr", ""}, Case{"/a.b/noext", ""},
                        Case{"/a/x.tar.HDR", "hdr"}, Case{"..", ""}})
    EXPECT_EQ(hdr_extension_of(c.path), c.ext) << c.path;
}

// Pictures made by the image tools, each through the loader with a raw file asked for.
TEST(LoadHdrImage, EachPathItsKindSizePeakAndRawFile) {
  TempDir dir;
  run("/usr/bin/oiiotool",
      {"--pattern", "constant:color=2,2,2", "4x2", "3", "-d", "half", "-o", dir / "two.exr"});
  run("/usr/bin/oiiotool",
      {"--pattern", "constant:color=0.5,1,4", "3x2", "3", "-o", dir / "scene.hdr"});
  run("/usr/bin/convert", {"-size", "5x3", "xc:red", "-depth", "8", dir / "flat.psd"});
  // An 8-bit HEIF (heif-enc writes no colour box: the PQ one is written below).
  run("/usr/bin/convert", {"-size", "4x4", "xc:blue", "-depth", "8", dir / "b8.png"});
  run("/usr/bin/heif-enc", {"-o", dir / "eight.heic", dir / "b8.png"});
  // The "jpeg:" prefix sets the output format whatever the name. The upper-case extension must
  // still reach the JPEG branch, where a file without a gain map has its own error.
  run("/usr/bin/convert", {"-size", "2x2", "xc:red", "jpeg:" + (dir / "PHOTO.JPG")});
  // JPEG XR from an uncompressed half-float TIFF (a high-range format) and from a 24-bit BMP.
  run("/usr/bin/oiiotool", {"--pattern", "constant:color=0.5,2,8", "6x4", "3", "-d", "half",
                            "--compression", "none", "-o", dir / "half.tif"});
  run("/usr/bin/JxrEncApp", {"-i", dir / "half.tif", "-o", dir / "half.jxr", "-c", "12"});
  run("/usr/bin/convert", {"-size", "6x4", "xc:orange", "-type", "TrueColor", dir / "b.bmp"});
  run("/usr/bin/JxrEncApp", {"-i", dir / "b.bmp", "-o", dir / "plain.wdp", "-c", "0"});
  // A colour-filter DNG, and one whose header claims 20000 × 12000 pixels.
  run("/usr/bin/python3", {TW_HDR_TESTDATA "/make_dng.py", dir / "raw.dng"});
  // 20000 × 12000 is 240,000,000 pixels, over the 200,000,000 of kHdrPlatformMaxPixels.
  run("/usr/bin/python3", {TW_HDR_TESTDATA "/make_dng.py", dir / "huge.dng", "20000", "12000"});
  run("/usr/bin/convert", {"-size", "2x2", "xc:red", dir / "plain.png"});

  struct Case {
    const char* name;
    const char* kind;  // empty: an error
    std::uint32_t w, h;
    bool raw;
    float peak_min, peak_max;
    std::string_view error;
  };
  // The EXR and Radiance pictures are one constant colour, so automatic exposure brings their peak
  // to about 0.22 whatever the source brightness. The JPEG XR one keeps its own light: 0.2126 ×
  // 0.5 + 0.7152 × 2 + 0.0722 × 8 = 2.114.
  const Case cases[] = {
      {"two.exr", "exr", 4, 2, false, 0.21f, 0.23f, {}},
      {"scene.hdr", "radiance", 3, 2, false, 0.21f, 0.23f, {}},
      {"flat.psd", "sdr", 5, 3, false, 1.0f, 1.0f, {}},
      {"eight.heic", "sdr", 4, 4, false, 1.0f, 1.0f, {}},
      {"half.jxr", "scRGB", 6, 4, true, 2.11f, 2.12f, {}},
      {"plain.wdp", "sdr", 6, 4, false, 1.0f, 1.0f, {}},
      {"raw.dng", "sdr", 64, 48, false, 1.0f, 1.0f, {}},
      {"huge.dng", "", 0, 0, false, 0, 0, kHdrSizeInvalidText},
      {"PHOTO.JPG", "", 0, 0, false, 0, 0, kNoGainMapText},
      {"plain.png", "", 0, 0, false, 0, 0, kNotHdrFormatText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string png = dir / (std::string(c.name) + ".out.png");
    // A raw path is passed for every case, so a missing file afterwards means that the kind has no
    // raw pixels, not that none were asked for.
    const std::string raw = dir / (std::string(c.name) + ".f16");
    auto got = load_hdr_image(dir / c.name, png, std::string_view(raw));
    if (!*c.kind) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->kind, c.kind);
    EXPECT_EQ(got->width, c.w);
    EXPECT_EQ(got->height, c.h);
    EXPECT_GE(got->peak, c.peak_min);
    EXPECT_LE(got->peak, c.peak_max);
    auto shown = picture::decode_png(bytes_of(read_text(png)), {});
    ASSERT_TRUE(shown) << shown.error().message;
    EXPECT_EQ(shown->picture.width, c.w);
    EXPECT_EQ(shown->picture.height, c.h);
    EXPECT_EQ(shown->picture.layout, picture::Layout::Rgba8);
    auto raw_file = platform::File::open_read(raw);
    EXPECT_EQ(bool(raw_file), c.raw);
    if (c.raw) {
      // Four channels of two bytes each make 8 bytes a pixel, so the 6 × 4 picture takes 192.
      EXPECT_EQ(read_text(raw).size(), std::size_t(c.w) * c.h * 8);
    }
  }

  // Colours keep their channels: the orange BMP's JPEG XR copy (stored blue first), and the DNG
  // developed from its mosaic (orange left, blue right).
  const auto rgba_at = [&](const char* name, std::uint32_t x) {
    // Reads the PNG left by the loop above, so it must run after it; x indexes the top row only.
    auto shown = picture::decode_png(bytes_of(read_text(dir / (std::string(name) + ".out.png"))), {});
    EXPECT_TRUE(shown);
    const auto p = shown->picture.as<std::uint8_t>();
    return std::array<int, 3>{p[x * 4], p[x * 4 + 1], p[x * 4 + 2]};
  };
  const auto wdp = rgba_at("plain.wdp", 0);
  EXPECT_NEAR(wdp[0], 255, 3);
  EXPECT_NEAR(wdp[1], 165, 3);
  EXPECT_NEAR(wdp[2], 0, 3);
  // Columns 8 and 56 lie well inside the two halves of the 64-pixel width. Developing changes the
  // exact colours, so only a clear lead of red over blue, or the reverse, is required.
  const auto left = rgba_at("raw.dng", 8), right = rgba_at("raw.dng", 56);
  EXPECT_GT(left[0], left[2] + 60);
  EXPECT_GT(right[2], right[0] + 60);

  // Damaged files name the reading failure: an EXR with its last bytes overwritten, JPEG XR and
  // DNG files cut after their headers.
  std::string exr = read_text(dir / "two.exr");
  // The file keeps its length and header, so the damage is met only in the pixel data. The loop
  // needs at least 8 bytes, since the unsigned start index would wrap below that.
  for (std::size_t i = exr.size() - 8; i < exr.size(); ++i) exr[i] = char(0xA5);
  write_text(dir / "cut.exr", exr);
  write_text(dir / "cut.jxr", read_text(dir / "half.jxr").substr(0, 200));
  write_text(dir / "cut.dng", read_text(dir / "raw.dng").substr(0, 600));
  for (const char* name : {"cut.exr", "cut.jxr", "cut.dng"}) {
    auto damaged = load_hdr_image(dir / name, dir / "cut.png", std::nullopt);
    ASSERT_FALSE(damaged) << name;
    EXPECT_TRUE(damaged.error().message.starts_with("無法讀取這張 HDR 圖片:") ||
                damaged.error().message == "OPEN_FORMAT_REFUSED")
        << name << ": " << damaged.error().message;
  }
}

TEST(LoadHdrImage, TenBitPqHeifIsLinearScRgb) {
  TempDir dir;
  // PQ code 770 of 1023 is about 1000 cd/m², nearly five times the 203 cd/m² of standard white.
  write_pq_heif(dir / "pq.heic", 16, 770);
  // The view of the temporary raw path is valid until this statement ends, which covers the whole
  // blocking call.
  auto got = load_hdr_image(dir / "pq.heic", dir / "pq.png", std::string_view(dir / "pq.f16"));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->kind, "scRGB");
  EXPECT_EQ(got->width, 16u);
  // 1000 / 203 is about 4.93; the wide tolerance allows for the lossy HEVC encoding and for code
  // 770 being only near 1000 cd/m².
  EXPECT_NEAR(got->peak, 1000.0f / 203.0f, 0.5f);
  EXPECT_EQ(read_text(dir / "pq.f16").size(), 16u * 16 * 8);
}

}  // namespace
}  // namespace tw::imgedit
