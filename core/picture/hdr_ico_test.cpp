#include <gtest/gtest.h>

#include <string>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/picture/decode.h"

namespace tw::picture::hdr_ico_test {
namespace {
using namespace tw::picture;

using tw::testing::TempDir;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string convert(const TempDir& dir, std::vector<std::string> args, const std::string& name) {
  args.push_back(dir / name);
  tw::testing::Child child("/usr/bin/convert", args, tw::testing::environment_with({}));
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
  return tw::testing::read_text(dir / name);
}

std::array<int, 4> pixel(const Picture& p, std::uint32_t x, std::uint32_t y) {
  const Picture rgba = to_rgba8(p);
  const std::uint8_t* m = rgba.as<std::uint8_t>().data() + (std::size_t(y) * p.width + x) * 4;
  return {m[0], m[1], m[2], m[3]};
}

std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A one-entry icon directory holding `png` as its 256 × 256 picture.
std::string png_icon(const std::string& png) {
  return std::string("\0\0\1\0\1\0", 6) + std::string("\0\0\0\0\1\0\x20\0", 8) +
         le32(std::uint32_t(png.size())) + le32(22) + png;
}

TEST(DecodeHdrAndIco, FilesMadeByTheConverter) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string name;
    Layout layout;
    std::uint32_t w, h;
    std::array<int, 4> corner;
  } cases[] = {
      {{"-size", "5x3", "xc:rgb(255,0,0)"}, "red.hdr", Layout::Rgb32F, 5, 3, {255, 0, 0, 255}},
      // Icons under 256 pixels are stored as bitmaps with a mask, 256 as PNG.
      {{"-size", "16x16", "xc:rgba(0,0,255,0.0)", "-fill", "blue", "-draw", "point 8,8"},
       "small.ico",
       Layout::Rgba8,
       16,
       16,
       {0, 0, 0, 0}},
      // Whether the converter stores a 256-pixel icon as PNG differs between its releases, so
      // that icon is put together here around the converter's PNG.
      {{"-size", "256x256", "xc:lime"}, "big.png", Layout::Rgb8, 256, 256, {0, 255, 0, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = convert(dir, c.args, c.name);
    if (c.name.ends_with(".png")) bytes = png_icon(bytes);
    auto decoded = decode_picture(as_bytes(bytes));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->picture.width, c.w);
    EXPECT_EQ(decoded->picture.height, c.h);
    EXPECT_EQ(decoded->picture.layout, c.layout);
    auto corner = pixel(decoded->picture, 0, 0);
    if (c.corner[3] == 0)
      EXPECT_EQ(corner[3], 0);
    else
      EXPECT_EQ(corner, c.corner);
  }
  // The one opaque pixel of the small icon kept its colour.
  auto icon = decode_picture(as_bytes(tw::testing::read_text(dir / "small.ico")));
  ASSERT_TRUE(icon);
  EXPECT_EQ(pixel(icon->picture, 8, 8), (std::array<int, 4>{0, 0, 255, 255}));
  // Fitted into a box, an HDR picture comes back reduced as RGBA 8-bit.
  auto fit = decode_picture(as_bytes(tw::testing::read_text(dir / "red.hdr")), {.fit_edge = 2});
  ASSERT_TRUE(fit);
  EXPECT_EQ(fit->picture.layout, Layout::Rgba8);
  EXPECT_EQ(fit->picture.width, 2U);
}

// A header that claims a huge picture is refused by size before any pixel memory is taken, and
// broken directories are refused as damaged.
TEST(DecodeHdrAndIco, HeadersAreCheckedBeforeAllocation) {
  const std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 40000 +X 40000\n";
  std::string dib =
      le32(40) + le32(40000) + le32(80000) + std::string("\1\0\x20\0", 4) + std::string(24, '\0');
  const std::string entry = std::string("\0\0\0\0\1\0\x20\0", 8) + le32(dib.size()) + le32(22);
  const std::string ico = std::string("\0\0\1\0\1\0", 6) + entry + dib;
  std::string outside = ico;
  outside[6 + 12] = '\x7f';  // the picture's offset past the end
  struct Case {
    std::string name, bytes;
    bool size_refusal;
  } cases[] = {
      {"huge hdr", hdr, true},
      {"huge ico bitmap", ico, true},
      {"ico entry outside the file", outside, false},
      {"ico without its colour rows",
       std::string("\0\0\1\0\1\0", 6) + entry + le32(40) + le32(4) + le32(8) +
           std::string("\1\0\x20\0", 4) + std::string(24, '\0'),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_picture(as_bytes(c.bytes));
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind == kSizeRefusedKind, c.size_refusal) << decoded.error().message;
  }
}

}  // namespace
}  // namespace tw::picture::hdr_ico_test
