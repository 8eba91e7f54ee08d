/*
 * Makes small pictures with ImageMagick in a temporary directory, passes them through
 * make_thumbnail, then decodes the answer again to check its size, its format and the colour in
 * its middle. The refusal test also writes broken or oversized files by hand, building PNG chunks
 * with correct checksums so that the claimed dimensions are what gets judged. Each test has its
 * own TempDir and shares no state with the others. The tests need the convert program at /usr/bin.
 */
#include "core/thumbs/thumbs.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/thumbs/image.h"

namespace tw::thumbs {
namespace {

using testing::TempDir;

// The span borrows the string's memory, so the string must outlive every use of it.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Makes a picture with ImageMagick: `args` are its arguments before the output name.
std::string make_image(const TempDir& dir, const std::string& name, std::vector<std::string> args,
                       const std::string& prefix = "") {
  const std::string out = dir / name;
  // The prefix is glued to the path, as in "PNG32:/dir/alpha.png", which tells ImageMagick the
  // exact variant to write instead of leaving it to the extension.
  args.push_back(prefix + out);
  testing::Child child("/usr/bin/convert", args, testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(30));
  EXPECT_EQ(code, 0) << child.output();
  return out;
}

Image decoded(const Thumbnail& t) {
  // A failed decode is recorded as a test failure but does not stop the caller, which receives a
  // default Image.
  auto img = decode_image(as_bytes(t.bytes));
  EXPECT_TRUE(img) << (img ? "" : img.error().message);
  return img ? *img : Image{};
}

TEST(ThumbnailName, ExtensionRules) {
  // The false cases cover the separate rules: ".png" has its only dot in front, ".." has an empty
  // extension after its last dot, and "/a.png/x" has its dot in a directory and not in the last
  // component.
  const std::pair<std::string_view, bool> cases[] = {
      {"/a/photo.JPG", true}, {"/a/p.jpeg", true},    {"/a/x.Tiff", true}, {"/a/x.webp", true},
      {"/a/x.gif", true},     {"/a/x.bmp", true},     {"/a/.png", false},  {"/a/x.raw", false},
      {"/a/..", false},       {"/a/Makefile", false}, {"/a.png/x", false}, {"/a/x.png.txt", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(has_thumbnail_extension(path), want) << path;
}

// Each format, with and without alpha: PNG answers only for pictures with an alpha channel, the
// edge follows the requested size, and the colour survives decoding and scaling.
TEST(Thumbnail, FormatsAlphaAndColour) {
  TempDir dir;
  // `size` is the requested edge and `want` the fitted result. For 100x50 at 200 the ratio is
  // min(2, 4) = 2, giving 200x100; for 50x100 at 50 it is min(1, 0.5) = 0.5, giving 25x50.
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::uint32_t size;
    Size want;
    bool png;
    std::array<int, 3> rgb;  // the colour in the middle
  } cases[] = {
      {"alpha.png",
       {"-size", "100x50", "xc:rgba(255,0,0,0.5)", "PNG32:"},
       200,
       {200, 100},
       true,
       {255, 0, 0}},
      {"opaque.png", {"-size", "100x50", "xc:red"}, 200, {200, 100}, false, {255, 0, 0}},
      {"grey16.png",
       {"-size", "60x60", "xc:gray50", "-depth", "16"},
       30,
       {30, 30},
       false,
       {128, 128, 128}},
      {"photo.jpg", {"-size", "800x600", "xc:blue"}, 256, {256, 192}, false, {0, 0, 255}},
      {"cmyk.jpg",
       {"-size", "64x64", "xc:red", "-colorspace", "CMYK"},
       32,
       {32, 32},
       false,
       {255, 0, 0}},
      {"clear.gif",
       {"-size", "40x20", "xc:none", "-fill", "red", "-draw", "rectangle 10,5 29,14"},
       40,
       {40, 20},
       true,
       {255, 0, 0}},
      {"solid.gif", {"-size", "40x20", "xc:lime"}, 80, {80, 40}, false, {0, 255, 0}},
      {"solid.bmp", {"-size", "30x30", "xc:blue", "BMP3:"}, 16, {16, 16}, false, {0, 0, 255}},
      {"alpha.webp",
       {"-size", "50x100", "xc:rgba(0,0,255,0.5)"},
       100,
       {50, 100},
       true,
       {0, 0, 255}},
      {"solid.webp",
       {"-size", "50x100", "xc:red", "-define", "webp:lossless=true"},
       50,
       {25, 50},
       false,
       {255, 0, 0}},
      {"alpha.tiff", {"-size", "20x20", "xc:rgba(0,255,0,0.5)"}, 40, {40, 40}, true, {0, 255, 0}},
      {"solid.tif", {"-size", "20x20", "xc:red"}, 40, {40, 40}, false, {255, 0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Arguments that end in a format prefix ("PNG32:") puts it before the output name.
    std::string prefix;
    // The marker must leave the argument list, since ImageMagick would otherwise take it as a file
    // of its own.
    if (!c.args.empty() && c.args.back().ends_with(":")) {
      prefix = c.args.back();
      c.args.pop_back();
    }
    make_image(dir, c.name, c.args, prefix);
    auto t = make_thumbnail(dir / c.name, c.size);
    ASSERT_TRUE(t) << t.error().message;
    EXPECT_EQ(t->mime, c.png ? "image/png" : "image/jpeg");
    // 0x89 is the first byte of the PNG signature, so this checks the bytes themselves and not
    // just the declared type.
    EXPECT_EQ(std::uint8_t(t->bytes[0]) == 0x89, c.png);
    const Image img = decoded(*t);
    EXPECT_EQ((Size{img.width, img.height}), c.want);
    // The centre lies away from edges that scaling blends. In clear.gif it is pixel (20, 10), well
    // inside the red rectangle from (10, 5) to (29, 14), though the corners are transparent.
    const std::uint8_t* mid =
        &img.rgba[(std::size_t(img.height / 2) * img.width + img.width / 2) * 4];
    // JPEG loss and rounding shift the channels a little, hence the tolerance of 8.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mid[k], c.rgb[std::size_t(k)], 8) << "channel " << k;
  }
}

TEST(Thumbnail, EdgeIsClamped) {
  TempDir dir;
  make_image(dir, "sq.png", {"-size", "40x40", "xc:red"});
  // The pairs are the requested and the resulting edge: 0, 8 and 10 rise to 16, 2000 and 4096 fall
  // to 512, and 100 passes unchanged. The source is square, so both sides equal the edge.
  for (auto [size, edge] :
       {std::pair{0u, 16u}, {8u, 16u}, {10u, 16u}, {2000u, 512u}, {4096u, 512u}, {100u, 100u}}) {
    auto t = make_thumbnail(dir / "sq.png", size);
    ASSERT_TRUE(t) << t.error().message;
    const Image img = decoded(*t);
    EXPECT_EQ(img.width, edge) << size;
    EXPECT_EQ(img.height, edge) << size;
  }
}

// A large JPEG decodes at a fraction of its size; the answer still has the exact fitted size.
TEST(Thumbnail, ReducedJpegDecodeKeepsExactSize) {
  TempDir dir;
  // The ratio is min(256/4000, 256/1000) = 0.064, so 1000 rows become 64.
  make_image(dir, "wide.jpg", {"-size", "4000x1000", "gradient:red-blue"});
  auto t = make_thumbnail(dir / "wide.jpg", 256);
  ASSERT_TRUE(t) << t.error().message;
  const Image img = decoded(*t);
  EXPECT_EQ((Size{img.width, img.height}), (Size{256, 64}));
}

// Builds one PNG chunk: a big-endian length, the type, the data and a CRC. The length counts the
// data alone, while the CRC covers type and data; a mistake in either would get the file refused
// for damage rather than for its size.
std::string png_chunk(std::string_view type, const std::string& data) {
  std::string out;
  for (int s : {24, 16, 8, 0}) out += char((data.size() >> s) & 0xff);
  std::string body = std::string(type) + data;
  out += body;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  for (int s : {24, 16, 8, 0}) out += char((crc >> s) & 0xff);
  return out;
}

TEST(Thumbnail, Refusals) {
  TempDir dir;
  testing::write_text(dir / "notes.txt", "hello");
  testing::write_text(dir / "fake.png", "this is text, not a picture");
  make_image(dir, "whole.png", {"-size", "64x64", "xc:red"});
  const std::string whole = testing::read_text(dir / "whole.png");
  // Half the file keeps the PNG signature, so it is recognised as PNG and has to fail later, in
  // decoding.
  testing::write_text(dir / "cut.png", whole.substr(0, whole.size() / 2));
  // Valid headers that claim more than any picture may have (60000 x 60000), and more than a
  // thumbnail is made of though a picture may have it (8193 x 8193, above 64 Mi pixels).
  auto claim = [&](const std::string& name, std::uint32_t w, std::uint32_t h) {
    std::string ihdr;
    for (std::uint32_t v : {w, h})
      for (int s : {24, 16, 8, 0}) ihdr += char((v >> s) & 0xff);
    // The explicit length of 5 is needed because the literal contains zero bytes, at which a plain
    // C string would end.
    ihdr += std::string("\x08\x06\x00\x00\x00", 5);
    testing::write_text(dir / name, std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr) +
                                        png_chunk("IDAT", "x") + png_chunk("IEND", ""));
  };
  claim("huge.png", 60000, 60000);
  // 8193 x 8193 is 67,125,249 pixels, just over the 67,108,864 of 64 Mi, so this tests the limit
  // closely.
  claim("bound.png", 8193, 8193);
  // A directory whose name passes the extension check, so the refusal has to come from opening the
  // path or from the regular-file test.
  std::filesystem::create_directory(dir / "folder.png");

  EXPECT_EQ(make_thumbnail(dir / "notes.txt", 64).error().message, kNoThumbnailText);
  EXPECT_EQ(make_thumbnail(dir / "fake.png", 64).error().message, kUnknownFormatText);
  EXPECT_EQ(make_thumbnail(dir / "huge.png", 64).error().message, kTooManyPixelsText);
  EXPECT_EQ(make_thumbnail(dir / "bound.png", 64).error().message, kTooManyPixelsText);
  EXPECT_EQ(make_thumbnail(dir / "folder.png", 64).error().message, kNoThumbnailText);
  auto cut = make_thumbnail(dir / "cut.png", 64);
  ASSERT_FALSE(cut);
  // Only the presence of a message is checked, not its wording.
  EXPECT_FALSE(cut.error().message.empty());
  auto missing = make_thumbnail(dir / "gone.png", 64);
  ASSERT_FALSE(missing);
  // 2 is ENOENT: the system's error code must survive up to the caller.
  EXPECT_EQ(missing.error().os_code, 2);
}

}  // namespace
}  // namespace tw::thumbs
