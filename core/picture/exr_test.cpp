// OpenEXR files written by the image tools, read into float pictures with their limits.
#include <gtest/gtest.h>

#include <cstring>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/picture/decode.h"

namespace tw::picture {
namespace exr_test {

using tw::testing::read_text;
using tw::testing::TempDir;

// The view borrows the string's storage, so the string must outlive it; a temporary passed here
// lasts until the end of the full expression.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ASSERT_EQ needs a function returning void, and on failure it leaves only this helper, so the
// calling test still goes on to its next statement.
void oiiotool(const std::vector<std::string>& args) {
  tw::testing::Child child("/usr/bin/oiiotool", args, tw::testing::environment_with({}));
  ASSERT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
}

// The file with its data window replaced: x and y of its first and last pixel.
std::string with_data_window(std::string file, std::int32_t x0, std::int32_t y0, std::int32_t x1,
                             std::int32_t y1) {
  // An attribute is stored as its name, a zero, its type name, a zero, a 4-byte value size and
  // then the value. The zeros are appended as characters because a literal would end at the first
  // one.
  const std::string key = std::string("dataWindow") + '\0' + "box2i" + '\0';
  const auto at = file.find(key);
  EXPECT_NE(at, std::string::npos);
  const std::int32_t box[4] = {x0, y0, x1, y1};
  // The key is 17 bytes and the size field 4, so the box is overwritten 21 bytes after the match
  // and the file keeps its length.
  std::memcpy(file.data() + at + key.size() + 4, box, sizeof box);  // little-endian host
  return file;
}

TEST(DecodeExr, FilesWrittenByTheImageTools) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string name;
    std::uint32_t w, h;
    Layout layout;
    std::vector<float> first;  // the first pixel
  } cases[] = {
      {{"--pattern", "constant:color=2,1,0.5", "4x2", "3", "-d", "half"}, "half.exr", 4, 2,
       Layout::Rgb32F, {2, 1, 0.5f}},
      {{"--pattern", "constant:color=0.5,1,4,0.25", "3x2", "4", "-d", "float"}, "alpha.exr", 3, 2,
       Layout::Rgba32F, {0.5f, 1, 4, 0.25f}},
      // A data window away from the origin, and tiles instead of scan lines.
      {{"--pattern", "constant:color=3,0,1", "5x3", "3", "--origin", "+7+11", "-d", "half"},
       "moved.exr", 5, 3, Layout::Rgb32F, {3, 0, 1}},
      {{"--pattern", "constant:color=1,2,3", "40x20", "3", "--tile", "16", "16", "-d", "half"},
       "tiled.exr", 40, 20, Layout::Rgb32F, {1, 2, 3}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.args.insert(c.args.end(), {"-o", dir / c.name});
    oiiotool(c.args);
    const std::string file = read_text(dir / c.name);
    EXPECT_EQ(sniff_format(as_bytes(file)), Format::Exr);
    auto got = decode_picture(as_bytes(file));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->picture.width, c.w);
    EXPECT_EQ(got->picture.height, c.h);
    // This must hold before the samples are viewed as floats and c.first is indexed by channel.
    ASSERT_EQ(got->picture.layout, c.layout);
    EXPECT_EQ(got->alpha, c.layout == Layout::Rgba32F);
    const auto v = got->picture.as<float>();
    const unsigned n = channels_of(c.layout);
    for (unsigned k = 0; k < n; ++k) {
      EXPECT_FLOAT_EQ(v[k], c.first[k]) << k;
      // The last pixel: the 5x3 RGB picture has 45 floats, so this checks 42 to 44, which a
      // misplaced row or tile could leave wrong.
      EXPECT_FLOAT_EQ(v[v.size() - n + k], c.first[k]) << k;
    }
  }
  // Fitted into a box, the picture comes back reduced as RGBA 8-bit, the float range clamped.
  auto fit = decode_picture(as_bytes(read_text(dir / "tiled.exr")), {.fit_edge = 10});
  ASSERT_TRUE(fit) << fit.error().message;
  EXPECT_EQ(fit->picture.layout, Layout::Rgba8);
  EXPECT_EQ(fit->picture.width, 10u);
  EXPECT_EQ(fit->picture.height, 5u);
  EXPECT_EQ(fit->picture.as<std::uint8_t>()[0], 255);
}

TEST(DecodeExr, DamagedFilesAndClaimedSizes) {
  TempDir dir;
  oiiotool({"--pattern", "constant:color=2,2,2", "64x64", "3", "-d", "half", "-o", dir / "a.exr"});
  const std::string file = read_text(dir / "a.exr");
  struct Case {
    const char* name;
    std::string bytes;
    bool size_refused;
  } cases[] = {
      {"cut in its pixels", file.substr(0, file.size() / 2), false},
      {"cut in its header", file.substr(0, 40), false},
      {"only the signature", file.substr(0, 4), false},
      {"too wide", with_data_window(file, 0, 0, 30000, 0), true},
      {"too many pixels", with_data_window(file, 0, 0, 29999, 9999), true},
      {"window turned round", with_data_window(file, 10, 0, 0, 63), true},
      {"ends past 32 bits", with_data_window(file, -2147483647, 0, 2147483647, 0), true},
  };
  // Both ends of a window count, so 0 to 30000 is 30001 wide. The turned window gives 0 - 10 + 1 =
  // -9, which the decoder takes as width 0, and the widest gives 4294967295, which needs 64-bit
  // arithmetic.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_exr(as_bytes(c.bytes), {});
    ASSERT_FALSE(got);
    // The cut files must fail too, but without the size refusal kind.
    EXPECT_EQ(got.error().kind == kSizeRefusedKind, c.size_refused) << got.error().message;
  }
}

}  // namespace exr_test
}  // namespace tw::picture
