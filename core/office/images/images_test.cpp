// Picture parts in packages made in memory; PNG files made by hand with real chunk CRCs and read
// back by the PNG library.
#include "core/office/images/images.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "core/fs/positioned.h"
#include "core/package/zip_testing.h"

namespace tw::office {
namespace {

using package::testing::make_zip;
using package::testing::Member;

// PNG stores its numbers with the highest byte first, so the shift runs from 24 down to 0.
void put_be32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

// Lays out a chunk as length, type, data and checksum. The length counts the data alone, while the
// checksum covers type and data, which is why these two are joined in `body` first.
std::string chunk(std::string_view type, std::string_view data) {
  std::string out;
  put_be32(out, std::uint32_t(data.size()));
  std::string body = std::string(type) + std::string(data);
  out += body;
  put_be32(out,
           std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return out;
}

// A 1 x 1 grey PNG; `before` and `after` are chunks put before and after its image data.
std::string png(const std::string& before, const std::string& after = "") {
  std::string ihdr;
  put_be32(ihdr, 1), put_be32(ihdr, 1);
  // The five bytes are bit depth 8, colour type 0 (grey), then compression, filter and interlace
  // method, all 0. The explicit length is needed because a plain literal would end at its first
  // zero byte.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  // One scan line: filter type 0, then the grey value 0x80 that decoded_pixel is expected to
  // return.
  const std::string raw("\x00\x80", 2);
  // compressBound gives the largest size the packed data can take; compress then writes the real
  // size into `packed_size`, and the string is cut to it below so that no padding gets into the
  // chunk.
  std::string packed(compressBound(uLong(raw.size())), '\0');
  uLongf packed_size = packed.size();
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()));
  packed.resize(packed_size);
  return "\x89PNG\r\n\x1A\n" + chunk("IHDR", ihdr) + before + chunk("IDAT", packed) + after +
         chunk("IEND", "");
}

// The grey value of the one pixel, or -1 when the PNG library refuses the file.
int decoded_pixel(const std::string& file) {
  // libpng's simplified reader wants a zeroed structure with the version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return -1;
  image.format = PNG_FORMAT_GRAY;
  unsigned char pixel = 0;
  if (!png_image_finish_read(&image, nullptr, &pixel, 0, nullptr)) return -1;
  return pixel;
}

TEST(OfficeImages, PngColourChunksBeforeTheImageDataGo) {
  // The length is given because the data starts with zero bytes.
  const std::string gama = chunk("gAMA", std::string("\x00\x00\xB1\x8F", 4));
  const std::string chrm = chunk("cHRM", std::string(32, '\x01'));
  const std::string text = chunk("tEXt", std::string("Title\0x", 7));
  // The text chunk sits between the two colour chunks, so the filter must go on past a chunk it
  // keeps, and a second gAMA stands after the image data, where the filter has already stopped.
  const std::string original = png(gama + text + chrm, gama);
  // Shows first that the hand-made file decodes, so a later failure points at the filter and not
  // at the builder.
  ASSERT_EQ(decoded_pixel(original), 0x80);
  const std::string cleaned = png_without_color_chunks(original);
  EXPECT_EQ(cleaned, png(text, gama));  // the gAMA after the image data stays
  EXPECT_EQ(decoded_pixel(cleaned), 0x80);

  // A first chunk whose length points past the end leaves the file as it was.
  std::string broken = original;
  // Byte 8 is the top byte of the first chunk's length, right after the 8-byte signature.
  broken[8] = '\x7F';
  EXPECT_EQ(png_without_color_chunks(broken), broken);
  // So does a length that would wrap around 32 bits.
  broken[8] = '\xFF', broken[9] = '\xFF', broken[10] = '\xFF', broken[11] = '\xF8';
  // In 32 bits the end would be 8 + 0xFFFFFFF8 + 12 = 12, which lies inside the file, and the walk
  // would go on from the wrong place. In 64 bits it lies far past the end and the walk stops.
  EXPECT_EQ(png_without_color_chunks(broken), broken);
}

// Holds the archive bytes beside the package that was opened from them. Members are destroyed in
// reverse order, so the package goes before the bytes.
struct Opened {
  std::shared_ptr<std::string> bytes;
  std::shared_ptr<OoxmlPackage> package;
};

Opened open_members(const std::vector<Member>& members) {
  auto bytes = std::make_shared<std::string>(make_zip(members));
  auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(*bytes)));
  // ASSERT_TRUE can't be used in a function that returns a value, so a failed open is recorded
  // here and the tests stop at their own check for a null package.
  EXPECT_TRUE(package);
  return {bytes, package ? *package : nullptr};
}

// A small EMF: a 2540 x 1270 hundredths-of-a-millimetre frame (96 x 48 pixels), one rectangle.
std::string small_emf() {
  std::string out;
  // Metafile fields have the lowest byte first, the opposite of put_be32.
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  // Each record starts with its type and its size in bytes: the header is type 1 with 88 bytes.
  put32(1), put32(88);
  for (std::uint32_t v : {0u, 0u, 95u, 47u, 0u, 0u, 2540u, 1270u}) put32(v);
  put32(0x464D4520);
  // Fills the rest of the header with zeros, so that the next record starts at offset 88 as the
  // size field says.
  out.resize(88, '\0');
  // Type 43 is a rectangle of 6 fields, 24 bytes, from (1, 1) to (20, 20). The record after it,
  // type 14, ends the file.
  put32(43), put32(24), put32(1), put32(1), put32(20), put32(20);
  put32(14), put32(20), put32(0), put32(0), put32(20);
  return out;
}

TEST(OfficeImages, PicturePartsAsDataUris) {
  // The padding brings the width to offset 18 and the height to offset 22, where a BMP with a
  // 40-byte info header has them. A negative height marks rows stored from the top down, and the
  // size reported must be the positive 300.
  std::string bmp = "BM" + std::string(16, '\0');
  bmp += std::string("\x02\x00\x00\x00", 4) + std::string("\xD4\xFE\xFF\xFF", 4);  // -300
  bmp += std::string(8, '\0');
  // A start marker, an APP1 segment of length 4 that has to be skipped, then the frame header with
  // height 0x0020 before width 0x0040, so the expected size is 64 x 32.
  const std::string jpeg =
      std::string("\xFF\xD8\xFF\xE1\x00\x04xx\xFF\xC0\x00\x11\x08\x00\x20\x00\x40", 17) +
      std::string(8, '\0');
  const std::string gama = chunk("gAMA", std::string("\x00\x00\xB1\x8F", 4));
  // The .bin and .tif parts give no picture, while "cut.jpg" ends before any frame header and
  // still becomes a URI, with size 0 x 0: an unknown size is not a reason to refuse a recognised
  // file.
  const Opened opened = open_members({
      {"word/media/two.bin", "BM"},
      {"word/media/screen.gif", std::string("GIF89a\x0A\x00\x14\x00", 10)},
      {"word/media/down.bmp", bmp},
      {"word/media/photo.jpg", jpeg},
      {"word/media/cut.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)},
      {"word/media/gamma.png", png(gama)},
      {"word/media/chart.emf", small_emf()},
      {"word/media/scan.tif", "II*\0" + std::string(20, '\0')},
      {"word/media/huge.png", std::string((16u << 20) + 1, '\0')},
  });
  ASSERT_TRUE(opened.package);
  const struct {
    std::string part;
    std::string uri_start;  // empty: no picture
    std::string data;       // the encoded bytes, where the case fixes them
    double width, height;
  } cases[] = {
      {"word/media/two.bin", "", "", 0, 0},
      {"word/media/screen.gif", "data:image/gif;base64,", "", 10, 20},
      {"word/media/down.bmp", "data:image/bmp;base64,", bmp, 2, 300},
      {"word/media/photo.jpg", "data:image/jpeg;base64,", jpeg, 64, 32},
      {"word/media/cut.jpg", "data:image/jpeg;base64,", "", 0, 0},
      {"word/media/gamma.png", "data:image/png;base64,", png(""), 1, 1},
      {"word/media/chart.emf", "data:image/svg+xml;base64,", "", 96, 48},
      {"word/media/scan.tif", "", "", 0, 0},
      {"word/media/huge.png", "", "", 0, 0},
      {"word/media/missing.png", "", "", 0, 0},
  };
  for (const auto& c : cases) {
    const auto image = package_image_uri(*opened.package, c.part);
    if (c.uri_start.empty()) {
      EXPECT_FALSE(image) << c.part;
      continue;
    }
    ASSERT_TRUE(image) << c.part;
    EXPECT_TRUE(image->uri.starts_with(c.uri_start)) << c.part << " " << image->uri.substr(0, 40);
    // Where `data` is set the whole URI is compared. For gamma.png this proves that the encoded
    // bytes are the filtered ones, equal to a PNG built without the gAMA chunk.
    if (!c.data.empty()) {
      EXPECT_EQ(image->uri, c.uri_start + base64_encode(c.data)) << c.part;
    }
    EXPECT_EQ(image->width, c.width) << c.part;
    EXPECT_EQ(image->height, c.height) << c.part;
  }
  // "data:image/svg+xml;base64," is 26 characters long, so the rest is the encoded SVG. The loop
  // above has already asserted that this part gives a picture.
  const auto svg =
      base64_decode(package_image_uri(*opened.package, "word/media/chart.emf")->uri.substr(26));
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 96 48\""));
}

TEST(OfficeImages, EachPartIsReadOncePerRequest) {
  const Opened opened = open_members({{"word/media/a.gif", "GIF89a" + std::string(100, 'x')},
                                      {"word/media/b.tif", "II*" + std::string(100, 'x')}});
  ASSERT_TRUE(opened.package);
  OoxmlPackage& package = *opened.package;
  // Taken after the package is open, so that whatever opening costs stays out of the comparison.
  const std::uint64_t budget = package.budget();
  const auto first = package_image_uri(package, "word/media/a.gif");
  const std::uint64_t after_first = package.budget();
  // The part is 6 + 100 = 106 bytes, and the budget falls by exactly that.
  EXPECT_EQ(after_first, budget - 106);
  // Compares shared pointers, so the second call must return the same object and not just an equal
  // one.
  EXPECT_EQ(package_image_uri(package, "word/media/a.gif"), first);
  EXPECT_EQ(package.budget(), after_first);
  // An absence is kept too.
  EXPECT_FALSE(package_image_uri(package, "word/media/b.tif"));
  const std::uint64_t after_absent = package.budget();
  EXPECT_FALSE(package_image_uri(package, "word/media/b.tif"));
  EXPECT_EQ(package.budget(), after_absent);
}

}  // namespace
}  // namespace tw::office
