#include "core/picture/picture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace tw::picture {
namespace {

TEST(PictureLimits, ZeroThenSideThenArea) {
  const std::string too_large_30001 = "圖片太大(30001×1);上限 30000 像素一邊、100 百萬像素";
  const std::string too_large_10001 = "圖片太大(10001×10000);上限 30000 像素一邊、100 百萬像素";
  struct Case {
    std::uint32_t w, h;
    std::optional<std::string> want;
  } cases[] = {
      {30000, 3333, std::nullopt},   // 99,990,000 pixels
      {10000, 10000, std::nullopt},  // exactly the area limit
      {1, 30000, std::nullopt},
      {1, 1, std::nullopt},
      {30001, 1, too_large_30001},
      {10001, 10000, too_large_10001},
      // Within the side limit on both sides, far beyond the area.
      {30000, 30000, "圖片太大(30000×30000);上限 30000 像素一邊、100 百萬像素"},
      {0, 5, std::string(kZeroSizeText)},
      {5, 0, std::string(kZeroSizeText)},
      // Zero is tested before the side limit.
      {0, 40000, std::string(kZeroSizeText)},
      {4294967295u, 4294967295u,
       "圖片太大(4294967295×4294967295);上限 30000 像素一邊、100 百萬像素"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_image_dimensions(c.w, c.h), c.want) << c.w << "x" << c.h;
}

// Samples written as numbers, so one table holds every sample type.
using Values = std::vector<double>;

Picture make(Layout layout, std::uint32_t width, const Values& values) {
  Picture p = Picture::zeroed(width, 1, layout);
  std::visit(
      [&](auto& v) {
        EXPECT_EQ(v.size(), values.size()) << layout_name(layout);
        for (std::size_t i = 0; i < v.size() && i < values.size(); ++i)
          v[i] = static_cast<std::remove_reference_t<decltype(v[i])>>(values[i]);
      },
      p.samples);
  return p;
}

Values values_of(const Picture& p) {
  return std::visit([](const auto& v) { return Values(v.begin(), v.end()); }, p.samples);
}

// NaN equals NaN here: a float sample passes through unchanged, whatever it holds.
bool same(const Values& a, const Values& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  return true;
}

std::string text(const Values& v) {
  std::string out;
  for (double d : v) out += std::to_string(d) + " ";
  return out;
}

// Each of the ten layouts, two pixels: to RGBA of its depth class (gray into red, green and blue,
// a missing alpha fully opaque) and to RGBA 8-bit (16-bit rounded as v / 257, float clamped to
// 0..1 and rounded, NaN as 0).
TEST(PictureLayouts, ConvertToRgbaOfTheirDepthAndToRgba8) {
  constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Layout layout;
    Values in;
    Layout rgba_layout;
    Values rgba;
    Values rgba8;
  } cases[] = {
      {Layout::Gray8,
       {0, 200},
       Layout::Rgba8,
       {0, 0, 0, 255, 200, 200, 200, 255},
       {0, 0, 0, 255, 200, 200, 200, 255}},
      {Layout::GrayAlpha8,
       {10, 20, 255, 0},
       Layout::Rgba8,
       {10, 10, 10, 20, 255, 255, 255, 0},
       {10, 10, 10, 20, 255, 255, 255, 0}},
      {Layout::Rgb8,
       {1, 2, 3, 4, 5, 6},
       Layout::Rgba8,
       {1, 2, 3, 255, 4, 5, 6, 255},
       {1, 2, 3, 255, 4, 5, 6, 255}},
      {Layout::Rgba8,
       {1, 2, 3, 4, 5, 6, 7, 8},
       Layout::Rgba8,
       {1, 2, 3, 4, 5, 6, 7, 8},
       {1, 2, 3, 4, 5, 6, 7, 8}},
      {Layout::Gray16,
       {0, 65535},
       Layout::Rgba16,
       {0, 0, 0, 65535, 65535, 65535, 65535, 65535},
       {0, 0, 0, 255, 255, 255, 255, 255}},
      // 128 and 129 sit on either side of the rounding point between 0 and 1.
      {Layout::GrayAlpha16,
       {128, 129, 32896, 65535},
       Layout::Rgba16,
       {128, 128, 128, 129, 32896, 32896, 32896, 65535},
       {0, 0, 0, 1, 128, 128, 128, 255}},
      {Layout::Rgb16,
       {257, 514, 771, 65535, 0, 300},
       Layout::Rgba16,
       {257, 514, 771, 65535, 65535, 0, 300, 65535},
       {1, 2, 3, 255, 255, 0, 1, 255}},
      // 32767 and 32768 sit on either side of the rounding point between 127 and 128.
      {Layout::Rgba16,
       {65535, 0, 32767, 32768, 1, 2, 3, 4},
       Layout::Rgba16,
       {65535, 0, 32767, 32768, 1, 2, 3, 4},
       {255, 0, 127, 128, 0, 0, 0, 0}},
      // Out-of-range and NaN samples stay as they are in float, and are clamped in 8 bits.
      {Layout::Rgb32F,
       {0.5, -1, 2, kNan, 1, 0.2},
       Layout::Rgba32F,
       {0.5, -1, 2, 1, kNan, 1, double(0.2f), 1},
       {128, 0, 255, 255, 0, 255, 51, 255}},
      {Layout::Rgba32F,
       {0.25, 0.75, 1, 0.5, 0, 0, 0, 0},
       Layout::Rgba32F,
       {0.25, 0.75, 1, 0.5, 0, 0, 0, 0},
       {64, 191, 255, 128, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(layout_name(c.layout)));
    const Picture rgba = to_rgba(make(c.layout, 2, c.in));
    EXPECT_EQ(rgba.layout, c.rgba_layout);
    EXPECT_EQ(rgba.width, 2u);
    EXPECT_EQ(rgba.height, 1u);
    EXPECT_TRUE(same(values_of(rgba), c.rgba)) << text(values_of(rgba));
    const Picture rgba8 = to_rgba8(make(c.layout, 2, c.in));
    EXPECT_EQ(rgba8.layout, Layout::Rgba8);
    EXPECT_TRUE(same(values_of(rgba8), c.rgba8)) << text(values_of(rgba8));
  }
}

}  // namespace
}  // namespace tw::picture
