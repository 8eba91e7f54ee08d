/*
 * Checks which form a picture takes inside a PDF: the JPEG file's own bytes, or 8-bit RGB samples
 * with an optional soft mask. Each picture is decoded, added to an empty document and then
 * inspected through its stream dictionary and data. PNG inputs are built in memory, while JPEG and
 * OpenEXR inputs come from command-line tools. Damaged and oversized PNGs stop at the decode step,
 * so they never reach a document.
 */
#include "core/pdf/image_object.h"

#include <gtest/gtest.h>

#include <random>

#include "core/pdf/document.h"
#include "core/pdf/pdf_testing.h"
#include "core/picture/png_testing.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using namespace tw::picture::testing;

// Runs one picture file through the decode and the embedding. The handle refers to an object of
// doc's QPDF, so doc has to live as long as image is used; after a failed decode image stays
// uninitialized.
struct Objects {
  std::shared_ptr<Document> doc = Document::empty();
  QPDFObjectHandle image;

  explicit Objects(const std::string& bytes) {
    auto decoded = decode_image_for_pdf(bytes_of(bytes));
    EXPECT_TRUE(decoded) << decoded.error().message;
    if (decoded) image = doc->qpdf().getObjectByObjGen(add_image_object(doc->qpdf(), *decoded));
  }
  // Gives the value in PDF syntax: names keep their slash, numbers become text such as 8, and an
  // absent key gives null.
  std::string key(const char* k) { return image.getDict().getKey(k).unparse(); }
};

TEST(ImageObjects, MaskColourAndCompression) {
  std::string rgba(4 * 4 * 4, '\xff');
  Objects opaque(make_png({.w = 4, .h = 4, .pixels = rgba}));
  EXPECT_FALSE(opaque.image.getDict().hasKey("/SMask"));
  EXPECT_EQ(opaque.key("/ColorSpace"), "/DeviceRGB");
  EXPECT_EQ(opaque.key("/Filter"), "/FlateDecode");

  // Byte 7 is the alpha of pixel 1 (1 * 4 + 3). At 254 it is one step below opaque, which is
  // enough to call for a mask.
  rgba[7] = '\xfe';
  Objects translucent(make_png({.w = 4, .h = 4, .pixels = rgba}));
  QPDFObjectHandle mask = translucent.image.getDict().getKey("/SMask");
  ASSERT_TRUE(mask.isStream());
  // The mask is made an indirect object before the image that refers to it, so its number is
  // lower.
  EXPECT_LT(mask.getObjectID(), translucent.image.getObjectID());
  EXPECT_EQ(mask.getDict().getKey("/ColorSpace").unparse(), "/DeviceGray");
  // getStreamData undoes the compression, leaving one byte per pixel: 4 * 4 = 16.
  auto alpha = mask.getStreamData();
  ASSERT_EQ(alpha->getSize(), 16U);
  EXPECT_EQ(alpha->getBuffer()[1], 0xfe);

  Objects grey(make_png({.w = 3, .h = 2, .colour = 0, .pixels = "\x10\x20\x30\x40\x50\x60"}));
  // Pictures that are not passed through are stored as RGB even when grey, so 3 × 2 pixels take 18
  // bytes and each sample appears three times.
  EXPECT_EQ(grey.key("/ColorSpace"), "/DeviceRGB");
  auto samples = grey.image.getStreamData();
  ASSERT_EQ(samples->getSize(), 18U);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(samples->getBuffer()), 6),
            std::string("\x10\x10\x10\x20\x20\x20"));

  // Random bytes do not shrink under deflate, so the stream must stay without a filter. The fixed
  // seed gives the same noise on every run.
  std::mt19937 random(7);
  std::string noise(64 * 64 * 3, '\0');
  for (auto& c : noise) c = char(random());
  Objects raw(make_png({.w = 64, .h = 64, .colour = 2, .pixels = noise}));
  EXPECT_FALSE(raw.image.getDict().hasKey("/Filter"));
}

TEST(ImageObjects, BaselineJpegGoesInUnchanged) {
  tw::testing::TempDir dir;
  // The CMYK file also decodes to RGB, but its frame header declares four components, so its
  // decoded pixels are stored instead of its own bytes.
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
      // The raw data is the stream before any filter is undone, which for /DCTDecode is the JPEG
      // file itself.
      auto raw = jpeg.image.getRawStreamData();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()),
                bytes);
    }
  }
  // A small file that claims 40000 × 40000 pixels passes the structure check and is refused by
  // the size its header states, before any pixel memory is taken.
  std::string huge = make_png({});
  // In a PNG the 8-byte signature and the chunk's length and type fill 16 bytes, so width and
  // height start at 16. The 13 bytes of IHDR data end at 29, where the CRC stands; it covers type
  // and data, 17 bytes from offset 12, and must be renewed after the edit.
  huge.replace(16, 8, be32(40000) + be32(40000));
  huge.replace(29, 4,
               be32(std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(huge.data() + 12), 17))));
  ASSERT_TRUE(check_png_data(bytes_of(huge)));
  auto refused = decode_image_for_pdf(bytes_of(huge));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            std::string(kPictureUnreadablePrefix) + picture::too_large_text(40000, 40000));

  // Only the signature is intact here. The rest of the message is the decoder's own text, so just
  // the prefix is compared.
  auto broken = decode_image_for_pdf(bytes_of("\x89PNG\r\n\x1a\nshort"));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with(kPictureUnreadablePrefix));
}

TEST(ImageObjects, HdrPicturesAreToneMapped) {
  tw::testing::TempDir dir;
  // Two halves of a linear picture, the right one sixteen times as bright as the left: the tone
  // mapper keeps them apart and puts the bright half below white, where clamping would give 255
  // to both.
  ASSERT_EQ(run("/usr/bin/oiiotool", {"--pattern", "constant:color=0.25,0.25,0.25", "4x2", "3",
                                      "--pattern", "constant:color=4,4,4", "4x2", "3",
                                      "--mosaic", "2x1", "-d", "half", "-o", dir / "a.exr"})
                .code,
            0);
  Objects exr(tw::testing::read_text(dir / "a.exr"));
  EXPECT_EQ(exr.key("/Width"), "8");
  EXPECT_EQ(exr.key("/ColorSpace"), "/DeviceRGB");
  EXPECT_FALSE(exr.image.getDict().hasKey("/SMask"));
  auto samples = exr.image.getStreamData();
  ASSERT_EQ(samples->getSize(), 8U * 2 * 3);
  const auto* p = samples->getBuffer();
  // Sample 4 * 3 is the red of pixel 4 in the first row, the first pixel of the right half; sample
  // 0 belongs to the left half.
  EXPECT_LT(p[0], p[4 * 3]);
  EXPECT_LT(p[4 * 3], 255);
  EXPECT_GT(p[0], 0);
}

}  // namespace
}  // namespace tw::pdf
