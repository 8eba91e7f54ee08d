/*
 * Checks detection from the small helpers up to the whole run. The helpers for plate forms, box
 * gathering and padding are fed literal values whose results can be worked out by hand. The face
 * tests take OpenCV's sample photos through detect_faces_and_plates and compare the areas with the
 * facedetect tool or with a second run at another size. The OCR tests draw their own picture with
 * ImageMagick and start a test worker through the fixture's options. Those outside programs and
 * photos must be installed for the tests to pass.
 */
#include "core/imgedit/detect/detect.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/imgedit/info/info.h"

namespace tw::imgedit {
namespace {

using tw::testing::TempDir;

// Each false case breaks one rule where it can: "A1234567X9" counts ten letters and digits against
// a limit of eight, and "12-34-56" has no letter to make up for its second dash.
TEST(Plate, FormsThatAreAndAreNotPlates) {
  struct Case {
    const char* text;
    bool plate;
  };
  const Case cases[] = {
      {"ABC-1234", true},
      {"AB 1234", true},
      {"1234-56", true},  // no letter, one dash
      {"京A12345", true},  // a leading region mark
      {"  ABC·123  ", true},
      {"AB–1234", true},  // en dash
      {"12-34-56", false},  // no letter, two dashes
      {"AB-1", false},      // one digit
      {"abc1234", false},   // lower case
      {"A1234567X9", false},  // ten letters and digits
      {"ABCD", false},
      {"京", false},
      {"京京A1234", false},  // only one mark is skipped
      {"", false},
      {"   ", false},
      {"AB_1234", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(looks_like_plate(c.text), c.plate);
  }
}

ocr::OcrWord word(const char* text, float x, float y, float w, float h) {
  return {text, x, y, w, h};
}

TEST(OcrBoxes, PlatesFromWordRunsMergedAcrossLanguagesAndTextBesideThem) {
  // A line that fails as a whole; its words "ABC" and "1234" joined make the plate.
  ocr::OcrLine line{"PLATE ABC 1234", 10, 20, 300, 40,
                    {word("PLATE", 10, 20, 100, 40), word("ABC", 130, 20, 70, 40),
                     word("1234", 220, 20, 90, 40)}};
  ocr::OcrLine other{"hello world", 10, 200, 200, 30, {word("hello", 10, 200, 90, 30)}};
  OcrBoxes boxes;
  collect_ocr_boxes({line, other}, 2.0, boxes);  // read at twice the size
  ASSERT_EQ(boxes.plates.size(), 1u);
  // The joined words span x 130 to 310 and y 20 to 60 in the enlarged reading; halved, that is 65,
  // 10, 90, 20.
  EXPECT_EQ(boxes.plates[0], (Box{65, 10, 90, 20}));
  ASSERT_EQ(boxes.text.size(), 2u);
  EXPECT_EQ(boxes.text[0], (Box{5, 10, 150, 20}));

  // A second language reads the same plate slightly elsewhere: still one box, their union.
  ocr::OcrLine again{"ABC 1234", 132, 22, 180, 40, {}};
  // Halved, this line is 66, 11, 90, 20. It overlaps the first plate by far more than 0.6 of the
  // smaller area, so the union reaches x 156 and y 31, giving 91 by 21.
  collect_ocr_boxes({again}, 2.0, boxes);
  ASSERT_EQ(boxes.plates.size(), 1u);
  EXPECT_EQ(boxes.plates[0], (Box{65, 10, 91, 21}));

  // With plates asked for, the text line over the plate is left out; alone it is listed.
  const auto both = ocr_areas(boxes, true, true, 1000, 1000);
  std::vector<std::string> kinds;
  for (const auto& a : both) kinds.push_back(a.kind);
  EXPECT_EQ(kinds, (std::vector<std::string>{"plate", "text"}));
  // The line is 5, 100, 100, 15 after halving; its padding of 1.5 puts the top at 98.5, rounded
  // outward to 98.
  EXPECT_EQ(both[1].y, 98u);  // the "hello" line, padded by 10 % of its height
  const auto text_only = ocr_areas(boxes, false, true, 1000, 1000);
  // Still two lines: the second reading was merged into the "PLATE" line just as it was into the
  // plate.
  EXPECT_EQ(text_only.size(), 2u);
  EXPECT_EQ(text_only[0].kind, "text");
}

TEST(Areas, PaddingRoundsOutwardAndClipsToThePicture) {
  struct Case {
    Box box;
    double pad;
    std::optional<DetectedArea> area;
  };
  // In the first case the padding is 0.12 × 50 = 6, so x runs from 4.5 to 46.5 and is rounded to 4
  // and 47, a width of 43. The box at 101 is padded by 0.5 and starts at 100 after rounding, which
  // leaves no width inside the picture.
  const Case cases[] = {
      {{10.5, 20.2, 30, 50}, 0.12, DetectedArea{"k", 4, 14, 43, 63}},
      {{2, 3, 30, 50}, 0.12, DetectedArea{"k", 0, 0, 38, 59}},  // clipped at the origin
      {{90, 90, 30, 50}, 0.1, DetectedArea{"k", 85, 85, 15, 15}},  // and at the far sides
      {{101, 10, 5, 5}, 0.1, std::nullopt},  // wholly outside
      {{10, 10, 0, 0}, 0.1, std::nullopt},   // empty
  };
  for (const Case& c : cases) {
    auto got = padded_area(c.box, c.pad, 100, 100, "k");
    EXPECT_EQ(got, c.area) << c.box.x << "," << c.box.y;
  }
}

// A failed load is recorded without ending the test; the caller then goes on with an empty
// picture.
picture::Picture load(const std::string& path) {
  auto p = load_image_for_edit(path);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? std::move(*p) : picture::Picture{};
}

std::string run(const std::string& program, const std::vector<std::string>& args) {
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << program << ": " << child.output();
  return child.output();
}

constexpr const char* kPhotos = "/usr/share/doc/opencv-doc/examples/data/";

TEST(Faces, EveryFaceTheFacedetectToolFindsIsCovered) {
  for (const char* name : {"messi5.jpg", "fruits.jpg", "building.jpg"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string(kPhotos) + name;
    std::istringstream lines(run("/usr/bin/facedetect", {path}));
    std::vector<Box> theirs;
    // The tool prints x, y, width and height for each face; the loop ends at the first group that
    // can't be read in full.
    for (float x, y, w, h; lines >> x >> y >> w >> h;) theirs.push_back({x, y, w, h});
    auto ours = detect_faces_and_plates(load(path), {.faces = true});
    ASSERT_TRUE(ours) << ours.error().message;
    EXPECT_EQ(ours->size(), theirs.size());
    for (const Box& b : theirs) {
      // Their face lies inside our padded area (give or take two pixels), which is not much
      // larger than it.
      const bool covered = std::any_of(ours->begin(), ours->end(), [&](const DetectedArea& a) {
        return a.kind == "face" && a.x <= b.x + 2 && b.x + b.w <= a.x + a.w + 2 &&
               a.y <= b.y + 2 && b.y + b.h <= a.y + a.h + 2 && a.w <= b.w * 2.2f;
      });
      EXPECT_TRUE(covered) << b.x << "," << b.y;
    }
  }
}

TEST(Faces, ABigPictureIsSearchedAtHalfSizeAndTheBoxesScaledBack) {
  TempDir dir;
  const std::string small = dir / "small.png", big = dir / "big.png";
  run("/usr/bin/convert", {std::string(kPhotos) + "messi5.jpg", "-resize", "3000x", small});
  // The point filter repeats each pixel as a 2×2 block, so the big picture holds the same content
  // as the small one at exactly twice the size.
  run("/usr/bin/convert", {small, "-filter", "point", "-resize", "200%", big});
  auto at_half = detect_faces_and_plates(load(small), {.faces = true});
  auto whole = detect_faces_and_plates(load(big), {.faces = true});
  ASSERT_TRUE(at_half && whole);
  // Without a face here the loop below would compare nothing and still pass.
  ASSERT_FALSE(at_half->empty());
  ASSERT_EQ(whole->size(), at_half->size());
  for (std::size_t i = 0; i < whole->size(); ++i) {
    // One pixel of rounding in the small picture is two in the big one, hence a tolerance of 4.
    EXPECT_NEAR(double((*whole)[i].x), 2.0 * (*at_half)[i].x, 4.0);
    EXPECT_NEAR(double((*whole)[i].w), 2.0 * (*at_half)[i].w, 4.0);
  }
}

TEST(Faces, NoCascadesMeansNoFaceDetection) {
  TempDir dir;
  auto got = detect_faces_and_plates(picture::Picture::zeroed(40, 30, picture::Layout::Rgb8),
                                     {.faces = true}, {.cascade_folder = dir.path()});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kNoFaceDetectionText);
}

// GoogleTest builds a new fixture for each test, so dir_ starts empty every time.
class OcrDetect : public ::testing::Test {
 protected:
  DetectOptions options() {
    DetectOptions o;
    o.ocr.argv = {TW_OCR_TEST_WORKER, "--tw-ocr"};
    return o;
  }
  TempDir dir_;
};

TEST_F(OcrDetect, ARenderedPlateIsOnePlateAndNoText) {
  const std::string path = dir_ / "plate.png";
  run("/usr/bin/convert", {"-size", "900x300", "xc:white", "-font", "DejaVu-Sans-Bold",
                           "-pointsize", "110", "-fill", "black", "-annotate", "+80+190",
                           "ABC-1234", path});
  auto got = detect_faces_and_plates(load(path), {.plates = true, .text = true}, options());
  ASSERT_TRUE(got) << got.error().message;
  // The same characters are a text line too, but a line over a plate is dropped when both kinds
  // are asked for.
  ASSERT_EQ(got->size(), 1u);
  const DetectedArea& a = (*got)[0];
  EXPECT_EQ(a.kind, "plate");
  // Around the drawn characters, as ImageMagick measures them.
  std::istringstream ink(run("/usr/bin/convert", {path, "-format", "%w %h %X %Y", "-trim", "info:"}));
  std::uint32_t iw = 0, ih = 0;
  int ix = 0, iy = 0;
  // Size and offset of what is left after trimming the white border; the offsets are printed with
  // a sign.
  ink >> iw >> ih >> ix >> iy;
  ASSERT_GT(iw, 0u);
  EXPECT_LE(a.x, std::uint32_t(ix));
  EXPECT_LE(a.y, std::uint32_t(iy));
  EXPECT_GE(a.x + a.w, ix + iw);
  EXPECT_GE(a.y + a.h, iy + ih);

  auto text = detect_faces_and_plates(load(path), {.text = true}, options());
  ASSERT_TRUE(text) << text.error().message;
  ASSERT_EQ(text->size(), 1u);
  EXPECT_EQ((*text)[0].kind, "text");
}

TEST_F(OcrDetect, NoInstalledLanguageIsTold) {
  const char* before = getenv("TESSDATA_PREFIX");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  const std::string kept = before ? before : "";
  setenv("TESSDATA_PREFIX", dir_.path().c_str(), 1);
  auto got = detect_faces_and_plates(picture::Picture::zeroed(40, 30, picture::Layout::Rgb8),
                                     {.plates = true}, options());
  // Restored before the assertions, since a failing ASSERT leaves the test at once and later tests
  // would see the empty folder.
  if (before) setenv("TESSDATA_PREFIX", kept.c_str(), 1);
  else unsetenv("TESSDATA_PREFIX");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, kNoOcrLanguageText);
}

// The missing cascade folder would be an error if face detection ran, so success shows that it is
// skipped when not asked for.
TEST(Detect, NothingAskedIsAnEmptyList) {
  auto got = detect_faces_and_plates(picture::Picture::zeroed(4, 4, picture::Layout::Rgb8), {},
                                     {.cascade_folder = "/nowhere"});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
}

}  // namespace
}  // namespace tw::imgedit
