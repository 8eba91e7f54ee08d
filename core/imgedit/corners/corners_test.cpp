#include "core/imgedit/corners/corners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::imgedit {
namespace {

using tw::testing::TempDir;

struct Photo {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> gray;
};

// A desk photo drawn by ImageMagick: a sheet of one grey on a desk of another, softened a little
// and grained, handed over as raw grey bytes.
// The noise is seeded, so a photo is the same on every run.
Photo desk_photo(std::uint32_t w, std::uint32_t h, const std::string& desk,
                 const std::string& sheet, const std::array<Point, 4>& corners) {
  TempDir dir;
  std::string polygon = "polygon";
  for (const Point& p : corners) polygon += " " + std::to_string(p.x) + "," + std::to_string(p.y);
  const std::string out = dir / "photo.gray";
  tw::testing::Child child(
      "/usr/bin/convert",
      {"-size", std::to_string(w) + "x" + std::to_string(h), "xc:" + desk, "-fill", sheet,
       "-draw", polygon, "-blur", "0x1", "-seed", "7", "-attenuate", "0.3", "+noise", "Gaussian", "-colorspace",
       "Gray", "-depth", "8", "gray:" + out},
      tw::testing::environment_with({}));
  EXPECT_EQ(child.wait(std::chrono::seconds(60)), 0) << child.output();
  const std::string bytes = tw::testing::read_text(out);
  EXPECT_EQ(bytes.size(), std::size_t(w) * h);
  return {w, h, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

TEST(DocumentCorners, DeskPhotosGiveTheSheetWithinThreePixels) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    const char* desk;
    const char* sheet;
    std::array<Point, 4> corners;
  };
  const Case cases[] = {
      {"upright sheet", 640, 480, "gray20", "gray90", {{{110, 60}, {530, 60}, {530, 420}, {110, 420}}}},
      {"turned sheet", 640, 480, "#3a3026", "#f0ede4",
       {{{150, 40}, {560, 110}, {500, 440}, {90, 370}}}},
      {"sheet seen at a slant", 480, 640, "gray25", "gray85",
       {{{120, 90}, {380, 70}, {440, 580}, {50, 560}}}},
      {"dark sheet on a light desk", 400, 300, "gray85", "gray15",
       {{{60, 40}, {340, 50}, {330, 260}, {70, 250}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Photo photo = desk_photo(c.w, c.h, c.desk, c.sheet, c.corners);
    const auto found = detect_document_corners(photo.width, photo.height, photo.gray);
    ASSERT_TRUE(found);
    for (std::size_t i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(std::hypot((*found)[i].x - c.corners[i].x, (*found)[i].y - c.corners[i].y), 3.0)
          << (*found)[i].x << "," << (*found)[i].y;
    }
  }
}

TEST(DocumentCorners, NothingWithoutASheet) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    const char* desk;
    const char* sheet;
    std::array<Point, 4> corners;
  };
  const Case cases[] = {
      // The sheet runs along the whole left border: far more border pixels than a sheet lying on
      // the desk has.
      {"sheet against the left border", 640, 480, "gray20", "gray90",
       {{{0, 60}, {530, 60}, {530, 420}, {0, 420}}}},
      // Sides with 10 grey levels of contrast are no edge.
      {"sheet too faint", 640, 480, "gray40", "#707070", {{{110, 60}, {530, 60}, {530, 420}, {110, 420}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Photo photo = desk_photo(c.w, c.h, c.desk, c.sheet, c.corners);
    EXPECT_FALSE(detect_document_corners(photo.width, photo.height, photo.gray));
  }
}

TEST(DocumentCorners, SizesAndByteCountsOutsideTheLimitsGiveNothing) {
  // A picture the finder would accept at a valid size: a bright square on black.
  const auto square = [](std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> g(std::size_t(w) * h, 0);
    for (std::uint32_t y = h / 4; y < h * 3 / 4; ++y)
      for (std::uint32_t x = w / 4; x < w * 3 / 4; ++x) g[std::size_t(y) * w + x] = 230;
    return g;
  };
  EXPECT_TRUE(detect_document_corners(100, 100, square(100, 100)));
  EXPECT_FALSE(detect_document_corners(15, 100, square(15, 100)));
  EXPECT_FALSE(detect_document_corners(641, 100, square(641, 100)));
  EXPECT_FALSE(detect_document_corners(100, 641, square(100, 641)));
  auto short_one = square(100, 100);
  short_one.pop_back();
  EXPECT_FALSE(detect_document_corners(100, 100, short_one));
  auto long_one = square(100, 100);
  long_one.push_back(0);
  EXPECT_FALSE(detect_document_corners(100, 100, long_one));
  // A sharp bright square of 98 × 98 in a 100 × 100 picture covers over 94 % of it: the desk
  // itself, not a sheet on it; 96 × 96 is a sheet.
  for (std::uint32_t side : {98u, 96u}) {
    std::vector<std::uint8_t> g(100 * 100, 40);
    const std::uint32_t from = (100 - side) / 2;
    for (std::uint32_t y = from; y < from + side; ++y)
      for (std::uint32_t x = from; x < from + side; ++x) g[y * 100 + x] = 220;
    EXPECT_EQ(detect_document_corners(100, 100, g).has_value(), side == 96u) << side;
  }
  // Uniform pictures: no region passes the size limits, at the extremes of Otsu's threshold
  // too (all black gives coinciding thresholds).
  for (std::uint8_t v : {0, 128, 255})
    EXPECT_FALSE(detect_document_corners(64, 48, std::vector<std::uint8_t>(64 * 48, v)));
}

TEST(EdgeLine, FindsTheEdgeNearASideAndRefusesWeakOrShortOnes) {
  // A vertical edge at x = 20 between black and white; the side is drawn 4 pixels off it.
  const std::uint32_t w = 60, h = 60;
  std::vector<std::uint8_t> g(w * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) g[y * w + x] = x >= 20 ? 200 : 20;
  const GrayView view{w, h, g};
  const auto line = fit_edge_line(view, {24, 5}, {24, 55});
  ASSERT_TRUE(line);
  // The line runs vertically through x = 19.5 ± 1.
  EXPECT_NEAR(line->direction.x, 0, 1e-9);
  EXPECT_NEAR(line->point.x, 19.5, 1.0);
  EXPECT_FALSE(fit_edge_line(view, {24, 5}, {24, 12}));  // shorter than 8
  // Far from any edge (more than 10 pixels), nothing is strong enough.
  EXPECT_FALSE(fit_edge_line(view, {45, 5}, {45, 55}));
  std::vector<std::uint8_t> faint(w * h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) faint[y * w + x] = x >= 20 ? 115 : 100;
  EXPECT_FALSE(fit_edge_line({w, h, faint}, {24, 5}, {24, 55}));
}

}  // namespace
}  // namespace tw::imgedit
