/*
 * Checks the making of a PDF from picture files, from the placement arithmetic up to the written
 * document. The geometry test calls the pure functions directly. The fixture tests create real
 * pictures with command-line tools, convert them, and examine the result with pdfinfo and
 * pdfimages, or make sure that a refused list leaves no output behind.
 */
#include "core/pdf/images.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/pdf/image_object.h"
#include "core/pdf/pdf_testing.h"
#include "core/photoclean/photoclean.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using tw::testing::read_text;
using tw::testing::write_text;

TEST(ImagesToPdf, PageAndPictureGeometry) {
  // For 1000 × 500 on A4 the scale is min(794 / 1000, 547 / 500) = 0.794, so 794 × 397 is drawn at
  // x = (842 - 794) / 2 = 24 and y = (595 - 397) / 2 = 99. The square is limited by the width
  // instead: 547 / 100 = 5.47. With ImageFit::Image a pixel is 0.75 points, so 640 × 480 gives 480
  // × 360.
  struct Case {
    std::uint32_t w, h;
    ImageFit fit;
    float page_w, page_h;
    std::string content;
  } cases[] = {
      {1000, 500, ImageFit::A4, 842, 595, "q\n794.000 0 0 397.000 24.000 99.000 cm\n/Im0 Do\nQ\n"},
      // Small pictures are enlarged to the margins; a square one stands upright.
      {100, 100, ImageFit::A4, 595, 842, "q\n547.000 0 0 547.000 24.000 147.500 cm\n/Im0 Do\nQ\n"},
      {640, 480, ImageFit::Image, 480, 360, "q\n480.000 0 0 360.000 0.000 0.000 cm\n/Im0 Do\nQ\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const auto g = image_page_geometry(c.w, c.h, c.fit);
    EXPECT_EQ(g.page_w, c.page_w);
    EXPECT_EQ(g.page_h, c.page_h);
    EXPECT_EQ(image_page_content(g), c.content);
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory.
class PicturesToPdf : public ::testing::Test {
 protected:
  // Appends the output path to the arguments, and ImageMagick picks the file format from the
  // extension of `name`. The path is returned even if the tool fails, which is reported as a test
  // failure.
  std::string make(std::vector<std::string> args, const std::string& name) {
    args.push_back(dir_ / name);
    EXPECT_EQ(run("/usr/bin/convert", args).code, 0);
    return dir_ / name;
  }
  // The output is written as a new file (ReplaceArg::absent), so a test that converts more than
  // once uses different names or removes the file in between.
  Result<Written> convert(const std::vector<std::string>& images, ImageFit fit,
                          const std::string& out = "out.pdf") {
    return images_to_pdf(images, fit, dir_ / out, output::ReplaceArg::absent());
  }
  tw::testing::TempDir dir_;
};

TEST_F(PicturesToPdf, OnePagePerPictureInOrder) {
  const std::string photo = make({"-size", "64x48", "plasma:", "-quality", "80"}, "photo.jpg");
  const std::string clear = make({"-size", "40x40", "xc:rgba(255,0,0,0.5)"}, "clear.png");
  const std::string gif = make({"-size", "30x60", "xc:blue"}, "tall.gif");
  auto w = convert({photo, clear, gif}, ImageFit::Image);
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->pages, 3U);
  const std::string out = dir_ / "out.pdf";
  EXPECT_TRUE(qpdf_check(out));
  // Given a page range, pdfinfo prints one size line per page with the number padded, hence the
  // spaces in the label. 64 × 48 pixels become 48 × 36 points, and 30 × 60 become 22.5 × 45.
  EXPECT_EQ(pdfinfo_field(out, "Page    1 size", {"-f", "1", "-l", "3"}), "48 x 36 pts");
  EXPECT_EQ(pdfinfo_field(out, "Page    3 size", {"-f", "1", "-l", "3"}), "22.5 x 45 pts");
  EXPECT_EQ(pdfinfo_field(out, "PDF version"), "1.7");
  // The photograph went in byte for byte; the translucent picture has its soft mask.
  ASSERT_EQ(run("/usr/bin/pdfimages", {"-j", "-f", "1", "-l", "1", out, dir_ / "got"}).code, 0);
  // With -j pdfimages saves a JPEG stream as it is stored, so equal files show that nothing was
  // encoded again.
  EXPECT_EQ(read_text(dir_ / "got-000.jpg"), read_text(photo));
  const std::string list = run("/usr/bin/pdfimages", {"-list", out}).output;
  EXPECT_NE(list.find("smask"), std::string::npos) << list;

  ASSERT_TRUE(convert({clear}, ImageFit::A4, "a4.pdf"));
  EXPECT_EQ(pdfinfo_field(dir_ / "a4.pdf", "Page size"), "595 x 842 pts (A4)");

  // An OpenEXR still joins the others as a page of its size.
  ASSERT_EQ(run("/usr/bin/oiiotool", {"--pattern", "constant:color=2,1,0.5", "20x10", "3", "-d",
                                      "half", "-o", dir_ / "scene.exr"})
                .code,
            0);
  ASSERT_TRUE(convert({dir_ / "scene.exr", photo}, ImageFit::Image, "exr.pdf"));
  EXPECT_EQ(pdfinfo_field(dir_ / "exr.pdf", "Page    1 size", {"-f", "1", "-l", "1"}),
            "15 x 7.5 pts");

  // A photograph the camera marked as turned is shown upright by its page, its bytes unchanged.
  const std::string plain = read_text(make({"-size", "40x20", "xc:red"}, "plain.jpg"));
  // Orientations 6, 3 and 8 are pure turns and become the page's Rotate. Orientation 2 is
  // mirrored, which no turn can show, so its page stays at 0 like that of an ordinary picture.
  struct Turn {
    std::uint16_t orientation;
    std::string rot;
  } turns[] = {{6, "90"}, {3, "180"}, {8, "270"}, {1, "0"}, {2, "0"}};
  for (const auto& t : turns) {
    SCOPED_TRACE(t.orientation);
    const std::string turned = dir_ / "turned.jpg";
    // The first two bytes of a JPEG are its start marker; the EXIF segment has to come after them
    // and before the rest of the file.
    write_text(turned, plain.substr(0, 2) + photoclean::orientation_exif_segment(t.orientation) +
                           plain.substr(2));
    ASSERT_TRUE(convert({turned}, ImageFit::A4, "turned.pdf"));
    EXPECT_EQ(pdfinfo_field(dir_ / "turned.pdf", "Page    1 rot", {"-f", "1", "-l", "1"}), t.rot);
    // The next turn writes to the same name, which has to be free again.
    std::filesystem::remove(dir_ / "turned.pdf");
  }
}

TEST_F(PicturesToPdf, RefusalsLeaveNoFile) {
  const std::string good = make({"-size", "4x4", "xc:white"}, "good.png");
  // Of the HDR stills only OpenEXR is taken.
  const std::string hdr = make({"-size", "4x4", "xc:white"}, "light.hdr");
  // The file's structure is whole, its compressed picture data is not.
  std::string broken = read_text(good);
  // The four letters of the chunk type are followed by its data, which begins with the two-byte
  // zlib header. Zeroing that header makes the data impossible to inflate, while the chunk's
  // length and position stay right.
  const auto data_at = broken.find("IDAT") + 4;
  broken[data_at] = 0;
  broken[data_at + 1] = 0;
  write_text(dir_ / "broken.png", broken);
  // Where a good picture comes first, the failure arrives after a page has already been built.
  // Nothing is on disk even then, because the document is written only once the whole list has
  // been embedded.
  struct Case {
    std::vector<std::string> images;
    std::string error;
  } cases[] = {
      {{}, std::string(kNoImagesText)},
      {{good, hdr}, std::string(kOpenFormatRefusedText)},
      {{good, dir_ / "missing.png"}, std::string(kOpenFormatRefusedText)},
      {{good, dir_ / "broken.png"}, std::string(kPictureUnreadablePrefix)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto w = convert(c.images, ImageFit::A4, "x.pdf");
    ASSERT_FALSE(w);
    // Compares only the start, since an unreadable picture's message continues with the decoder's
    // text.
    EXPECT_TRUE(w.error().message.starts_with(c.error)) << w.error().message;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.pdf"));
  }
}

}  // namespace
}  // namespace tw::pdf
