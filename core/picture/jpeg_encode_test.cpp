#include "core/picture/jpeg_encode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/picture/decode.h"

namespace tw::picture {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A 16 × 8 picture: red on the left, blue on the right, as RGB and as RGBA with its alpha varied.
struct Halves {
  std::vector<std::uint8_t> rgb, rgbx, grey;
};
Halves halves() {
  Halves h;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) {
      const bool left = x < 8;
      const std::uint8_t px[3] = {std::uint8_t(left ? 250 : 10), 20, std::uint8_t(left ? 10 : 240)};
      h.rgb.insert(h.rgb.end(), px, px + 3);
      h.rgbx.insert(h.rgbx.end(), px, px + 3);
      h.rgbx.push_back(std::uint8_t(x * 16));
      h.grey.push_back(std::uint8_t(left ? 200 : 30));
    }
  return h;
}

TEST(EncodeJpeg, EachInputReadsBackAsItsPicture) {
  const Halves h = halves();
  auto rgb = encode_jpeg(h.rgb, 16, 8, JpegInput::Rgb, 95);
  ASSERT_TRUE(rgb) << rgb.error().message;
  // The fourth byte plays no part: RGBX gives the very same file.
  auto rgbx = encode_jpeg(h.rgbx, 16, 8, JpegInput::Rgbx, 95);
  ASSERT_TRUE(rgbx) << rgbx.error().message;
  EXPECT_EQ(*rgbx, *rgb);
  auto back = decode_jpeg(bytes_of(*rgb), {});
  ASSERT_TRUE(back) << back.error().message;
  ASSERT_EQ(back->picture.layout, Layout::Rgb8);
  ASSERT_EQ(back->picture.width, 16u);
  ASSERT_EQ(back->picture.height, 8u);
  const auto s = back->picture.as<std::uint8_t>();
  for (int x : {1, 14})
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(s[(3 * 16 + x) * 3 + c], h.rgb[(3 * 16 + x) * 3 + c], 12) << x << " " << c;

  auto grey = encode_jpeg(h.grey, 16, 8, JpegInput::Gray, 95);
  ASSERT_TRUE(grey) << grey.error().message;
  auto grey_back = decode_jpeg(bytes_of(*grey), {});
  ASSERT_TRUE(grey_back) << grey_back.error().message;
  EXPECT_EQ(grey_back->picture.layout, Layout::Gray8);
  EXPECT_NEAR(grey_back->picture.as<std::uint8_t>()[2], 200, 6);
}

TEST(EncodeJpeg, QualityIsClampedAndSizesAreChecked) {
  const Halves h = halves();
  const auto at = [&](int quality) { return *encode_jpeg(h.rgb, 16, 8, JpegInput::Rgb, quality); };
  EXPECT_EQ(at(0), at(1));
  EXPECT_EQ(at(-5), at(1));
  EXPECT_EQ(at(255), at(100));
  EXPECT_LT(at(10).size(), at(100).size());

  // Samples that are not exactly the picture are refused before the encoder runs.
  EXPECT_FALSE(encode_jpeg(std::span(h.rgb).first(h.rgb.size() - 1), 16, 8, JpegInput::Rgb, 90));
  EXPECT_FALSE(encode_jpeg(h.rgb, 16, 8, JpegInput::Rgbx, 90));
  // libjpeg's own refusals come back with its text.
  auto empty = encode_jpeg({}, 0, 8, JpegInput::Rgb, 90);
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().message.empty());
  const std::vector<std::uint8_t> wide(70000, 0);
  auto too_wide = encode_jpeg(wide, 70000, 1, JpegInput::Gray, 90);
  ASSERT_FALSE(too_wide);
  EXPECT_NE(too_wide.error().message.find("65500"), std::string::npos) << too_wide.error().message;
}

}  // namespace
}  // namespace tw::picture
