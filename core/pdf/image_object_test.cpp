#include "core/pdf/image_object.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "core/pdf/document.h"
#include "core/pdf/pdf_testing.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;

std::string be32(std::uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
  return be32(std::uint32_t(data.size())) + body + be32(std::uint32_t(crc));
}

// A PNG of w × h pixels of colour type `colour` (0 grey, 2 RGB, 6 RGBA) from `pixels` (rows
// without filter bytes), with `before` chunks between the header and the data.
struct PngParts {
  std::uint32_t w = 2, h = 1;
  std::uint8_t colour = 6, interlace = 0;
  std::string pixels;
  std::string before;
  std::string after;  // after the end chunk
};

std::string make_png(const PngParts& p) {
  const unsigned channels = p.colour == 0 ? 1 : p.colour == 2 ? 3 : 4;
  std::string pixels = p.pixels;
  if (pixels.empty()) pixels.assign(std::size_t(p.w) * p.h * channels, '\xff');
  std::string raw;
  for (std::uint32_t y = 0; y < p.h; ++y)
    raw += '\0' + pixels.substr(std::size_t(y) * p.w * channels, std::size_t(p.w) * channels);
  uLongf room = compressBound(uLong(raw.size()));
  std::string packed(room, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &room,
            reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9);
  packed.resize(room);
  const std::string ihdr =
      be32(p.w) + be32(p.h) + std::string{'\x08', char(p.colour), 0, 0, char(p.interlace)};
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + p.before + chunk("IDAT", packed) +
         chunk("IEND", "") + p.after;
}

ByteSpan bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(PngCheck, StructureOfTheFile) {
  const std::string good = make_png({});
  std::string bad_crc = good;
  bad_crc[30] ^= 1;
  std::string zero_width = good;
  zero_width[19] = 0;
  std::string ancillary;
  for (int i = 0; i < 127; ++i) ancillary += chunk("tEXt", "k\0v");
  std::string too_many = ancillary + chunk("tEXt", "k\0v");
  struct Case {
    std::string name, data;
    bool ok;
  } cases[] = {
      {"plain", good, true},
      {"44 bytes", good.substr(0, 44), false},
      {"header CRC", bad_crc, false},
      {"zero width", zero_width, false},
      {"interlaced", make_png({.interlace = 1}), true},
      {"interlace method 2", make_png({.interlace = 2}), false},
      {"text and profile chunks first", make_png({.before = chunk("iCCP", "x") + chunk("tEXt", "a")}),
       true},
      {"data as the 128th chunk", make_png({.before = ancillary}), true},
      {"data as the 129th chunk", make_png({.before = too_many}), false},
      {"end before the data", make_png({.before = chunk("IEND", "")}), false},
      {"8180 bytes after the end", make_png({.after = std::string(8180, 'x')}), true},
      {"8181 bytes after the end", make_png({.after = std::string(8181, 'x')}), false},
      {"two ends, the later one counts",
       make_png({.after = std::string(100, 'x') + chunk("IEND", "")}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_png_data(bytes_of(c.data));
    EXPECT_EQ(bool(checked), c.ok);
    if (!checked) {
      EXPECT_EQ(checked.error().message, kOpenFormatRefusedText);
    }
  }
  // A file whose only data chunk is empty.
  const std::string header = good.substr(0, 33);
  const std::string empty_data = header + chunk("IDAT", "") + chunk("IEND", "");
  EXPECT_FALSE(check_png_data(bytes_of(empty_data + std::string(8, '\0'))));
  // The later of two end chunks limits the walk: a chunk reaching past the first end passes.
  const std::string end = chunk("IEND", "");
  EXPECT_EQ(find_png_end(bytes_of(end + "ab" + end)), 14U);
  EXPECT_EQ(find_png_end(bytes_of(end.substr(0, 11))), std::nullopt);
}

struct Objects {
  std::shared_ptr<Document> doc = Document::empty();
  QPDFObjectHandle image;

  explicit Objects(const std::string& bytes) {
    auto decoded = decode_image_for_pdf(bytes_of(bytes));
    EXPECT_TRUE(decoded) << decoded.error().message;
    if (decoded) image = doc->qpdf().getObjectByObjGen(add_image_object(doc->qpdf(), *decoded));
  }
  std::string key(const char* k) { return image.getDict().getKey(k).unparse(); }
};

TEST(ImageObjects, MaskColourAndCompression) {
  std::string rgba(4 * 4 * 4, '\xff');
  Objects opaque(make_png({.w = 4, .h = 4, .pixels = rgba}));
  EXPECT_FALSE(opaque.image.getDict().hasKey("/SMask"));
  EXPECT_EQ(opaque.key("/ColorSpace"), "/DeviceRGB");
  EXPECT_EQ(opaque.key("/Filter"), "/FlateDecode");

  rgba[7] = '\xfe';
  Objects translucent(make_png({.w = 4, .h = 4, .pixels = rgba}));
  QPDFObjectHandle mask = translucent.image.getDict().getKey("/SMask");
  ASSERT_TRUE(mask.isStream());
  EXPECT_LT(mask.getObjectID(), translucent.image.getObjectID());
  EXPECT_EQ(mask.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
  auto alpha = mask.getStreamData();
  ASSERT_EQ(alpha->getSize(), 16U);
  EXPECT_EQ(alpha->getBuffer()[1], 0xfe);

  Objects grey(make_png({.w = 3, .h = 2, .colour = 0, .pixels = "\x10\x20\x30\x40\x50\x60"}));
  EXPECT_EQ(grey.key("/ColorSpace"), "/DeviceRGB");
  auto samples = grey.image.getStreamData();
  ASSERT_EQ(samples->getSize(), 18U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(samples->getBuffer()), 6),
            std::string("\x10\x10\x10\x20\x20\x20"));

  std::mt19937 random(7);
  std::string noise(64 * 64 * 3, '\0');
  for (auto& c : noise) c = char(random());
  Objects raw(make_png({.w = 64, .h = 64, .colour = 2, .pixels = noise}));
  EXPECT_FALSE(raw.image.getDict().hasKey("/Filter"));
}

TEST(ImageObjects, BaselineJpegGoesInUnchanged) {
  tw::testing::TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string name, colour_space;
    bool passed;
  } cases[] = {
      {{"-size", "8x6", "xc:gray40", "-colorspace", "Gray"}, "grey.jpg", "/DeviceGray", true},
      {{"-size", "8x6", "xc:orange"}, "rgb.jpg", "/DeviceRGB", true},
      {{"-size", "8x6", "xc:orange", "-colorspace", "CMYK"}, "cmyk.jpg", "/DeviceRGB", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args;
    args.push_back(dir / c.name);
    ASSERT_EQ(run("/usr/bin/convert", args).code, 0);
    const std::string bytes = tw::testing::read_text(dir / c.name);
    Objects jpeg(bytes);
    EXPECT_EQ(jpeg.key("/ColorSpace"), c.colour_space);
    EXPECT_EQ(jpeg.key("/Filter") == "/DCTDecode", c.passed);
    if (c.passed) {
      auto raw = jpeg.image.getRawStreamData();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), bytes);
    }
  }
  auto broken = decode_image_for_pdf(bytes_of("\x89PNG\r\n\x1a\nshort"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with(kPictureUnreadablePrefix));
}

}  // namespace
}  // namespace tw::pdf
