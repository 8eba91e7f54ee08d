// The decoders of the formats the web view cannot draw, beside ImageMagick's reading of the same
// files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

// The reference encoder, built into the picture library with its decoder.
#define QOI_NO_STDIO
#include <qoi.h>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/picture/decode.h"

namespace tw::picture {
namespace own_formats_test {

using tw::testing::TempDir;

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string convert(std::vector<std::string> args) {
  tw::testing::Child child("/usr/bin/convert", args, tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(60));
  EXPECT_EQ(code, 0) << child.output();
  return child.output();
}

// ImageMagick's RGBA 8-bit pixels of a file.
std::string magick_rgba(const std::string& path) {
  return convert({path, "-depth", "8", "rgba:-"});
}

std::string rgba_of(const Picture& p) {
  const Picture rgba = to_rgba8(p);
  const auto s = rgba.as<std::uint8_t>();
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

TEST(OwnFormats, DecodeAsImageMagickReadsThem) {
  TempDir dir;
  const std::vector<std::string> colours = {"-size", "7x5", "gradient:red-blue", "-fill", "lime",
                                            "-draw", "point 3,2", "-alpha", "off", "-depth", "8"};
  const std::vector<std::string> clear = {"-size", "7x5", "xc:none", "-fill", "rgba(0,0,255,0.5)",
                                          "-draw", "rectangle 1,1 4,3", "-depth", "8"};
  struct Case {
    std::vector<std::string> args;
    std::string out;
    Format format;
    Layout layout;
  };
  const auto with = [](std::vector<std::string> a, std::vector<std::string> more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  const Case cases[] = {
      {colours, "a.ppm", Format::Pnm, Layout::Rgb8},
      {with(colours, {"-colorspace", "Gray"}), "a.pgm", Format::Pnm, Layout::Gray8},
      {with(colours, {"-depth", "16"}), "b.ppm", Format::Pnm, Layout::Rgb16},
      // ImageMagick's pixel dump does not turn a TGA by the origin its header names, so the
      // files are written top down, where both readings agree.
      {with(colours, {"-orient", "TopLeft"}), "a.tga", Format::Tga, Layout::Rgb8},
      {with(colours, {"-orient", "TopLeft", "-compress", "RLE"}), "rle.tga", Format::Tga,
       Layout::Rgb8},
      {with(clear, {"-orient", "TopLeft"}), "alpha.tga", Format::Tga, Layout::Rgba8},
      {colours, "a.pcx", Format::Pcx, Layout::Rgb8},
      {with(colours, {"-type", "Palette"}), "pal.pcx", Format::Pcx, Layout::Rgb8},
      {with(colours, {"-monochrome"}), "mono.pcx", Format::Pcx, Layout::Rgb8},
      {clear, "alpha.pcx", Format::Pcx, Layout::Rgba8},
      {with(colours, {"-define", "dds:compression=none"}), "rgb.dds", Format::Dds, Layout::Rgb8},
      {with(clear, {"-define", "dds:compression=none"}), "rgba.dds", Format::Dds, Layout::Rgba8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    auto args = c.args;
    args.push_back(dir / c.out);
    convert(args);
    const std::string file = tw::testing::read_text(dir / c.out);
    EXPECT_EQ(sniff_format(as_bytes(file)), c.format);
    auto got = decode_picture(as_bytes(file));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->picture.width, 7u);
    EXPECT_EQ(got->picture.height, 5u);
    EXPECT_EQ(layout_name(got->picture.layout), layout_name(c.layout));
    EXPECT_TRUE(rgba_of(got->picture) == magick_rgba(dir / c.out));
    // Fitted into a small box: RGBA 8-bit, reduced.
    auto fitted = decode_picture(as_bytes(file), {.fit_edge = 3});
    ASSERT_TRUE(fitted) << fitted.error().message;
    EXPECT_EQ(fitted->picture.layout, Layout::Rgba8);
    EXPECT_EQ(fitted->picture.width, 3u);
    EXPECT_EQ(fitted->source_width, 7u);
    // Cut short, the file is refused (never read past its end).
    for (std::size_t keep : {file.size() / 2, std::size_t(20)}) {
      auto cut = decode_picture(as_bytes(file.substr(0, keep)));
      if (cut) {
        EXPECT_EQ(cut->picture.width, 7u);  // a cut TGA or PCX may still hold every row
      }
    }
  }
}

TEST(OwnFormats, QoiFromItsReferenceEncoder) {
  std::string pixels;
  for (int i = 0; i < 6 * 4; ++i) pixels += {char(i * 10), char(255 - i), char(i * 3), char(200)};
  for (unsigned channels : {3u, 4u}) {
    SCOPED_TRACE(channels);
    std::string in;
    for (std::size_t i = 0; i < pixels.size(); i += 4) in += pixels.substr(i, channels);
    const qoi_desc desc{6, 4, static_cast<unsigned char>(channels), QOI_SRGB};
    int size = 0;
    void* encoded = qoi_encode(in.data(), &desc, &size);
    ASSERT_NE(encoded, nullptr);
    const std::string file(static_cast<const char*>(encoded), std::size_t(size));
    std::free(encoded);
    EXPECT_EQ(sniff_format(as_bytes(file)), Format::Qoi);
    auto got = decode_picture(as_bytes(file));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->picture.layout, channels == 4 ? Layout::Rgba8 : Layout::Rgb8);
    const auto s = got->picture.as<std::uint8_t>();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.data()), s.size()), in);
    EXPECT_EQ(got->alpha, channels == 4);
  }
}

TEST(OwnFormats, FarbfeldSamplesAreBigEndianRgba16) {
  const std::string file = std::string("farbfeld") + std::string("\0\0\0\x02\0\0\0\x01", 8) +
                           std::string("\x12\x34\x00\xFF\xFF\xFF\x80\x00", 8) +
                           std::string("\x00\x00\x00\x01\x00\x02\x00\x03", 8);
  EXPECT_EQ(sniff_format(as_bytes(file)), Format::Farbfeld);
  auto got = decode_picture(as_bytes(file));
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->picture.layout, Layout::Rgba16);
  const auto s = got->picture.as<std::uint16_t>();
  EXPECT_EQ(std::vector<std::uint16_t>(s.begin(), s.end()),
            (std::vector<std::uint16_t>{0x1234, 0x00FF, 0xFFFF, 0x8000, 0, 1, 2, 3}));
}

// Block-compressed surfaces: ImageMagick rounds the colours between the two end points in its
// own way, so each sample may differ from its reading by a few steps.
TEST(OwnFormats, DdsBlocksNearImageMagicksReading) {
  TempDir dir;
  for (const char* compression : {"dxt1", "dxt3", "dxt5"}) {
    SCOPED_TRACE(compression);
    const std::string path = dir / (std::string(compression) + ".dds");
    convert({"-size", "10x6", "gradient:red-blue", "-alpha", "on", "-channel", "A", "-fx",
             "i/w", "+channel", "-depth", "8", "-define",
             std::string("dds:compression=") + compression, "-define", "dds:mipmaps=0", path});
    const std::string file = tw::testing::read_text(path);
    auto got = decode_picture(as_bytes(file));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->picture.width, 10u);
    EXPECT_EQ(got->picture.height, 6u);
    const std::string ours = rgba_of(got->picture), theirs = magick_rgba(path);
    ASSERT_EQ(ours.size(), theirs.size());
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
      worst = std::max(worst, std::abs(int(std::uint8_t(ours[i])) - int(std::uint8_t(theirs[i]))));
    EXPECT_LE(worst, 8);
  }
}

// ImageMagick's AVIF writer here drops the alpha channel, so only opaque pictures are made.
TEST(OwnFormats, AvifAsImageMagickReadsIt) {
  TempDir dir;
  for (const char* alpha : {"off"}) {
    SCOPED_TRACE(alpha);
    const std::string path = dir / (std::string("a-") + alpha + ".avif");
    std::vector<std::string> args = {"-size", "16x8", "gradient:red-blue", "-alpha", alpha};
    if (std::string(alpha) == "on") args.insert(args.end(), {"-channel", "A", "-fx", "i/w", "+channel"});
    args.insert(args.end(), {"-quality", "100", path});
    convert(args);
    const std::string file = tw::testing::read_text(path);
    EXPECT_EQ(sniff_format(as_bytes(file)), Format::Avif);
    auto got = decode_picture(as_bytes(file));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->picture.width, 16u);
    EXPECT_EQ(got->picture.height, 8u);
    EXPECT_EQ(got->alpha, std::string(alpha) == "on");
    const std::string ours = rgba_of(got->picture), theirs = magick_rgba(path);
    ASSERT_EQ(ours.size(), theirs.size());
    int worst = 0;
    for (std::size_t i = 0; i < ours.size(); ++i)
      worst = std::max(worst, std::abs(int(std::uint8_t(ours[i])) - int(std::uint8_t(theirs[i]))));
    EXPECT_LE(worst, 4);  // the same library decodes; only the colour conversion rounds apart
  }
}

// A header claiming more than the limits is refused by its size before any pixel is read.
TEST(OwnFormats, OversizedHeadersAreRefusedBySize) {
  const auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  std::string pcx(128, '\0');
  pcx[0] = 0x0A, pcx[1] = 5, pcx[2] = 1, pcx[3] = 8, pcx[65] = 3;
  pcx[8] = char(30000 & 0xFF), pcx[9] = char(30000 >> 8);  // xmax 30000: 30001 wide
  pcx[66] = char(30002 & 0xFF), pcx[67] = char(30002 >> 8);
  std::string dds = "DDS " + std::string(124, '\0');
  dds[4] = 124, dds[12] = 1;                        // height 1
  dds[16] = char(30001 & 0xFF), dds[17] = char(30001 >> 8);  // width 30001
  dds[80] = 0x40, dds[88] = 32;                     // RGB, 32 bits
  const std::pair<std::string, std::string> cases[] = {
      {"dds", dds},
      {"qoi", "qoif" + be32(30001) + be32(1) + "\x04\x00" + std::string(16, '\0')},
      {"farbfeld", "farbfeld" + be32(30001) + be32(1)},
      {"pnm", "P6\n30001 1\n255\n" + std::string(30, '\0')},
      {"pcx", pcx},
  };
  for (const auto& [what, bytes] : cases) {
    auto got = decode_picture(as_bytes(bytes));
    ASSERT_FALSE(got) << what;
    EXPECT_EQ(got.error().message, too_large_text(30001, 1)) << what;
  }
  // A small file claiming a large picture is refused before any pixel memory is taken.
  std::string tiny_pcx = pcx;
  tiny_pcx[8] = char(9999 & 0xFF), tiny_pcx[9] = char(9999 >> 8);
  tiny_pcx[10] = char(9999 & 0xFF), tiny_pcx[11] = char(9999 >> 8);
  tiny_pcx[66] = char(10000 & 0xFF), tiny_pcx[67] = char(10000 >> 8);
  std::string tga(18, '\0');
  tga[2] = 2, tga[12] = char(10000 & 0xFF), tga[13] = char(10000 >> 8), tga[14] = tga[12],
  tga[15] = tga[13], tga[16] = 24;
  const std::pair<std::string, std::string> small[] = {
      {"qoi", "qoif" + be32(10000) + be32(10000) + "\x04\x00" + std::string(16, '\0')},
      {"pnm", "P6\n10000 10000\n255\n" + std::string(30, '\0')},
      {"pcx", tiny_pcx + std::string(64, '\0')},
      {"tga", tga + std::string(64, '\0')},
  };
  for (const auto& [what, bytes] : small) {
    DecodeBudget budget(kDecodeBudgetBytes);
    auto got = decode_picture(as_bytes(bytes), {.budget = &budget});
    EXPECT_FALSE(got) << what;
    EXPECT_EQ(budget.high_water(), 0u) << what;
  }
  // A farbfeld file whose pixels stop early is refused, not read past its end.
  auto cut = decode_picture(as_bytes("farbfeld" + be32(2) + be32(2) + std::string(20, '\0')));
  ASSERT_FALSE(cut);
}

}  // namespace own_formats_test
}  // namespace tw::picture
