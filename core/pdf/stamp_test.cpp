#include "core/pdf/stamp.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "core/pdf/image_object.h"
#include "core/pdf/pdf_testing.h"

namespace tw::pdf {
namespace {

using namespace tw::pdf::testing;
using tw::testing::read_text;
using tw::testing::write_text;

std::string be(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

std::string png_chunk(const std::string& type, const std::string& data) {
  const std::string body = type + data;
  return be(std::uint32_t(data.size())) + body +
         be(std::uint32_t(
             crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// An opaque RGB PNG of one colour.
std::vector<std::uint8_t> solid_png(std::uint32_t w, std::uint32_t h, std::uint8_t r,
                                    std::uint8_t g, std::uint8_t b) {
  std::string raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    raw += '\0';
    for (std::uint32_t x = 0; x < w; ++x) raw += std::string{char(r), char(g), char(b)};
  }
  uLongf room = compressBound(uLong(raw.size()));
  std::string packed(room, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &room,
            reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 9);
  packed.resize(room);
  const std::string png = "\x89PNG\r\n\x1a\n" +
                          png_chunk("IHDR", be(w) + be(h) + std::string{8, 2, 0, 0, 0}) +
                          png_chunk("IDAT", packed) + png_chunk("IEND", "");
  return {png.begin(), png.end()};
}

QPDFObjectHandle page_of(const std::string& path, int index) {
  static std::vector<std::shared_ptr<Document>> keep;
  auto opened = open_pdf_bytes(read_text(path), "");
  EXPECT_TRUE(opened);
  keep.push_back(opened->doc);
  return opened->doc->qpdf().getAllPages().at(std::size_t(index));
}

std::vector<std::string> resource_names(QPDFObjectHandle page, const char* key) {
  std::vector<std::string> names;
  QPDFObjectHandle sub = page.getKey("/Resources").getKey(key);
  if (sub.isDictionary())
    for (const auto& k : sub.getKeys()) names.push_back(k);
  return names;
}

// The RGB of the pixel at fractions (fx, fy) of page `page` rendered at 20 dpi.
std::array<int, 3> rendered(const std::string& pdf, int page, float fx, float fy) {
  const std::string base = pdf + ".render";
  auto r = run("/usr/bin/pdftoppm", {"-r", "20", "-f", std::to_string(page), "-l",
                                     std::to_string(page), "-singlefile", pdf, base});
  EXPECT_EQ(r.code, 0) << r.output;
  const std::string ppm = read_text(base + ".ppm");
  // "P6\n<w> <h>\n255\n" then the samples.
  int w = 0, h = 0, max = 0, used = 0;
  std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used);
  const std::size_t at =
      std::size_t(used + 1) +
      (std::size_t(fy * float(h)) * std::size_t(w) + std::size_t(fx * float(w))) * 3;
  return {std::uint8_t(ppm[at]), std::uint8_t(ppm[at + 1]), std::uint8_t(ppm[at + 2])};
}

class Stamping : public ::testing::Test {
 protected:
  void SetUp() override { write_text(dir_ / "three.pdf", text_pdf(plain_pages(3))); }
  Result<Written> stamp(const StampSpec& s, const std::string& in, const std::string& out) {
    return stamp_pdf({dir_ / in, SecretText(), std::nullopt}, s, dir_ / out,
                     output::ReplaceArg::absent());
  }
  Result<Written> overlay(const std::vector<OverlayItem>& items, const std::string& in,
                          const std::string& out) {
    return overlay_pdf({dir_ / in, SecretText(), std::nullopt}, items, dir_ / out,
                       output::ReplaceArg::absent());
  }
  tw::testing::TempDir dir_;
};

TEST(PicturePlacement, CentreWidthTurnAndPageRotation) {
  auto opened = open_pdf_bytes(text_pdf({{"", ""}, {"/Rotate 90", ""}}), "");
  ASSERT_TRUE(opened);
  auto pages = opened->doc->qpdf().getAllPages();
  struct Case {
    int page;
    float cx, cy, width, angle, ratio;
    std::string matrix;
  } cases[] = {
      // Half the width, centred: 297.5 wide at (148.75, 272.75).
      {0, 0.5F, 0.5F, 0.5F, 0, 1, "297.5000 0.0000 0.0000 297.5000 148.7500 272.2500"},
      // Held within 0.01 and 4 of the width.
      {0, 0.5F, 0.5F, 0, 0, 1, "5.9500 0.0000 0.0000 5.9500 294.5250 418.0250"},
      {0, 0, 0, 10, 0, 0.5F, "2380.0000 0.0000 0.0000 1190.0000 -1190.0000 247.0000"},
      // A quarter turn about the centre.
      {0, 0.5F, 0.5F, 0.5F, 90, 1, "-0.0000 297.5000 -297.5000 -0.0000 446.2500 272.2500"},
      // Upright on a page shown turned: displayed 842 wide, mapped into the page's own space.
      {1, 0.25F, 0.5F, 0.5F, 0, 1, "0.0000 421.0000 -421.0000 0.0000 508.0000 0.0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.matrix);
    EXPECT_EQ(matrix_text(picture_matrix(pages[std::size_t(c.page)], c.cx, c.cy, c.width, c.angle,
                                         c.ratio, 0.01F)),
              c.matrix);
  }
}

TEST_F(Stamping, ChosenPagesOnceEachWithOneSharedPictureAndState) {
  StampSpec s{solid_png(4, 2, 255, 0, 0), "3, 1, 3", 0.5F, 0.5F, 0.5F, 1.5F, 0};
  auto w = stamp(s, "three.pdf", "out.pdf");
  ASSERT_TRUE(w) << w.error().message;
  EXPECT_EQ(w->pages, 3U);
  EXPECT_TRUE(qpdf_check(dir_ / "out.pdf"));
  QPDFObjectHandle first = page_of(dir_ / "out.pdf", 0), third = page_of(dir_ / "out.pdf", 2);
  EXPECT_EQ(resource_names(first, "/XObject"), std::vector<std::string>{"/TwStamp"});
  EXPECT_EQ(resource_names(page_of(dir_ / "out.pdf", 1), "/XObject").size(), 0U);
  EXPECT_EQ(first.getKey("/Contents").getArrayNItems(), 3);
  QPDFObjectHandle gs = first.getKey("/Resources").getKey("/ExtGState").getKey("/TwGs");
  EXPECT_EQ(gs.getKey("/ca").getNumericValue(), 1.0);
  EXPECT_EQ(gs.getObjGen(),
            third.getKey("/Resources").getKey("/ExtGState").getKey("/TwGs").getObjGen());
  // Below zero is stored as fully transparent.
  s.opacity = -0.2F;
  ASSERT_TRUE(stamp(s, "three.pdf", "clear.pdf"));
  EXPECT_EQ(page_of(dir_ / "clear.pdf", 0)
                .getKey("/Resources")
                .getKey("/ExtGState")
                .getKey("/TwGs")
                .getKey("/CA")
                .getNumericValue(),
            0.0);
}

TEST_F(Stamping, RefusalsComeInOrderAndWriteNothing) {
  const auto good = solid_png(2, 2, 0, 0, 0);
  const std::vector<std::uint8_t> bad = {1, 2, 3};
  struct Case {
    std::vector<std::uint8_t> png;
    std::string in, pages, error;
  } cases[] = {
      // The picture is checked before the source is opened.
      {bad, "missing.pdf", "", std::string(kOpenFormatRefusedText)},
      {good, "three.pdf", "4", "頁碼超出範圍(共 3 頁):4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto w = stamp({c.png, c.pages, 0.5F, 0.5F, 0.5F, 1, 0}, c.in, "x.pdf");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message, c.error);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.pdf"));
  }
}

// A second run on its own output keeps the first run's marks: the new picture takes names the
// page does not hold yet.
TEST_F(Stamping, SecondRunsKeepTheFirstRunsMarks) {
  ASSERT_TRUE(
      stamp({solid_png(4, 4, 255, 0, 0), "", 0.2F, 0.2F, 0.2F, 1, 0}, "three.pdf", "a.pdf"));
  ASSERT_TRUE(stamp({solid_png(4, 4, 0, 0, 255), "", 0.8F, 0.8F, 0.2F, 1, 0}, "a.pdf", "b.pdf"));
  EXPECT_EQ(resource_names(page_of(dir_ / "b.pdf", 0), "/XObject"),
            (std::vector<std::string>{"/TwStamp", "/TwStamp2"}));
  EXPECT_EQ(resource_names(page_of(dir_ / "b.pdf", 0), "/ExtGState"),
            (std::vector<std::string>{"/TwGs", "/TwGs2"}));
  EXPECT_EQ(rendered(dir_ / "b.pdf", 1, 0.2F, 0.2F), (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(rendered(dir_ / "b.pdf", 1, 0.8F, 0.8F), (std::array<int, 3>{0, 0, 255}));

  const auto red = solid_png(4, 4, 255, 0, 0);
  ASSERT_TRUE(overlay({{1, red, 0.2F, 0.2F, 0.2F}}, "three.pdf", "c.pdf"));
  ASSERT_TRUE(
      overlay({{1, solid_png(4, 4, 0, 255, 0), 0.8F, 0.8F, 0.2F, 0, 0.5F}}, "c.pdf", "d.pdf"));
  EXPECT_EQ(resource_names(page_of(dir_ / "d.pdf", 0), "/XObject"),
            (std::vector<std::string>{"/TwO0", "/TwO1"}));
  EXPECT_EQ(resource_names(page_of(dir_ / "d.pdf", 0), "/ExtGState"),
            (std::vector<std::string>{"/TwOg1"}));
  EXPECT_EQ(rendered(dir_ / "d.pdf", 1, 0.2F, 0.2F), (std::array<int, 3>{255, 0, 0}));
  // Half-transparent green over white.
  EXPECT_EQ(rendered(dir_ / "d.pdf", 1, 0.8F, 0.8F)[1], 255);
  EXPECT_NEAR(rendered(dir_ / "d.pdf", 1, 0.8F, 0.8F)[0], 128, 2);
}

TEST_F(Stamping, OverlayItemsInListOrderWithSharedPictures) {
  const auto tick = solid_png(3, 3, 0, 0, 0), other = solid_png(3, 6, 9, 9, 9);
  auto w = overlay({{2, tick, 0.1F, 0.1F, 0.001F},
                    {1, tick, 0.5F, 0.5F, 0.1F},
                    {2, other, 0.5F, 0.5F, 0.1F, 0, 0.999F}},
                   "three.pdf", "o.pdf");
  ASSERT_TRUE(w) << w.error().message;
  QPDFObjectHandle second = page_of(dir_ / "o.pdf", 1), first = page_of(dir_ / "o.pdf", 0);
  EXPECT_EQ(resource_names(second, "/XObject"), (std::vector<std::string>{"/TwO0", "/TwO2"}));
  EXPECT_EQ(resource_names(first, "/XObject"), std::vector<std::string>{"/TwO1"});
  EXPECT_EQ(resource_names(second, "/ExtGState").size(), 0U);
  // Wrapped once per item.
  EXPECT_EQ(second.getKey("/Contents").getArrayNItems(), 5);
  EXPECT_EQ(second.getKey("/Resources").getKey("/XObject").getKey("/TwO0").getObjGen(),
            first.getKey("/Resources").getKey("/XObject").getKey("/TwO1").getObjGen());
  // The narrowest drawing is 0.005 of the page width.
  auto contents = second.getKey("/Contents").getArrayAsVector();
  auto data = contents[3].getStreamData();
  const std::string text(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  EXPECT_TRUE(text.starts_with("\nQ\nq\n2.9750 0.0000 0.0000 2.9750 ")) << text;

  struct Case {
    std::vector<OverlayItem> items;
    std::string in, error;
  } cases[] = {
      {{}, "three.pdf", std::string(kOverlayEmptyText)},
      {{{1, tick, 0, 0, 0.1F}, {1, {1, 2}, 0, 0, 0.1F}},
       "missing.pdf",
       std::string(kOpenFormatRefusedText)},
      {{{1, tick, 0, 0, 0.1F}, {0, tick, 0, 0, 0.1F}}, "three.pdf", "沒有第 0 頁"},
      {{{4, tick, 0, 0, 0.1F}}, "three.pdf", "沒有第 4 頁"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto failed = overlay(c.items, c.in, "x.pdf");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, c.error);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "x.pdf"));
  }
}

}  // namespace
}  // namespace tw::pdf
