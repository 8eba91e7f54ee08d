/*
 * Runs the worker's functions in this process, without its standard input and output, on pictures
 * made during the test. The fixture calls ImageMagick's convert to draw them into a temporary
 * folder and hands them on as Base64, the form a page request carries. The page and subtitle tests
 * then use the real engine, so they need convert, the test font and trained data for English and
 * Traditional Chinese, and they expect Japanese not to be installed. Errors are checked in both
 * places they can appear: as the reply's error kind for pages, and as text inside a successful
 * reply for subtitles.
 */
#include "core/ocr/worker/worker.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "core/media/subtitle/pgs_testing.h"
#include "core/ocr/engine/ocr_testing.h"

namespace tw::ocr {
namespace {

using testing::Placed;

// Each test gets a fixture object of its own, and with it a new folder, so the same file name in
// two tests does not clash.
class OcrWorker : public ::testing::Test {
 protected:
  tw::testing::TempDir dir_;
  std::string path(std::string_view name) { return dir_.path() + "/" + std::string(name); }
  // A picture made by ImageMagick from `args` (the output's format from its name), as Base64.
  std::string made(std::string_view name, std::vector<std::string> args) {
    // The tool's name goes in front and the output path last: {"-size", "3x2", "xc:gray50"} for
    // grey.jpg becomes convert -size 3x2 xc:gray50 <folder>/grey.jpg.
    args.insert(args.begin(), "convert");
    args.push_back(path(name));
    // EXPECT and not ASSERT, because ASSERT can only leave a function that returns nothing.
    EXPECT_TRUE(testing::run_tool(args)) << name;
    return base64_encode(testing::read_file(path(name)));
  }
  // A page of text; red text is drawn without smoothing, so that no pale edge is left of it once
  // the red marks are removed.
  std::string page_png(std::string_view name, const std::vector<Placed>& text,
                       const std::string& fill = "black") {
    // A white page of 900 x 200 pixels; each text is placed on it by its own offset.
    std::vector<std::string> args{"-size",      "900x200", "xc:white", "-font", testing::kFont,
                                  "-pointsize", "32",      "-fill",    fill};
    // In ImageMagick the plus form of a setting turns it off.
    if (fill != "black") args.push_back("+antialias");
    for (const auto& p : text) {
      args.push_back("-annotate");
      // A text at x 30 and y 60 gets the offset +30+60, followed by the text as an argument of its
      // own.
      args.push_back(fmt::format("+{}+{}", p.x, p.y));
      args.push_back(p.text);
    }
    return made(name, args);
  }
};

TEST_F(OcrWorker, PicturesAreDecodedToRgba) {
  // Two pixels: opaque red and half-transparent blue; a grey JPEG gets opaque pixels.
  ASSERT_TRUE(testing::run_tool({"convert", "-size", "1x1", "xc:#ff0000", "-size", "1x1",
                                 "xc:#0000ff80", "+append", "PNG32:" + path("two.png")}));
  // The PNG32 prefix above forces an alpha channel into the file, so the half-transparent pixel
  // keeps its alpha.
  auto two = decode_ocr_image(base64_encode(testing::read_file(path("two.png"))), 3000);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->width, 2u);
  EXPECT_EQ(two->height, 1u);
  // Four bytes a pixel in the order red, green, blue, alpha, left to right; the 80 in #0000ff80 is
  // hexadecimal for 128.
  EXPECT_EQ(two->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
  auto grey = decode_ocr_image(made("grey.jpg", {"-size", "3x2", "xc:gray50"}), 3000);
  ASSERT_TRUE(grey);
  // 3 x 2 pixels of four bytes make 24: the single grey channel has been widened to RGBA.
  ASSERT_EQ(grey->pixels.size(), 3u * 2 * 4);
  EXPECT_EQ(grey->pixels[3], 255);
  // JPEG is lossy, so the grey may be off by a little; the alpha above may not.
  EXPECT_NEAR(grey->pixels[0], 127, 2);
}

TEST_F(OcrWorker, PicturesOutsideTheLimitsAreRefused) {
  // One pixel over the largest side of 3000 that most cases use.
  const std::string wide = made("wide.png", {"-size", "3001x1", "xc:white"});
  // Exactly at the largest side: taken with 3000 and refused with 2999.
  const std::string narrow = made("narrow.png", {"-size", "1x3000", "xc:white"});
  // Reads the file that the line above has just written, so the order of the two matters.
  const std::string tiny_png = testing::read_file(path("narrow.png"));
  // With a largest side above 4096, the memory limit is what bounds a page: 4096 × 4096 RGBA
  // pixels take all of it.
  const std::string fills_memory = made("fills.png", {"-size", "4096x4096", "xc:white"});
  // One row more adds 4096 x 4 = 16,384 bytes to the 67,108,864 allowed. The cases pass a largest
  // side of 5000, so that the side bound does not refuse it first.
  const std::string over_memory = made("over.png", {"-size", "4096x4097", "xc:white"});
  // A picture followed by padding up to the longest text the worker takes.
  std::string padded = tiny_png;
  // Base64 makes four characters of three bytes, so this size encodes to exactly the limit. Zeros
  // after the picture's end must not stop it from being decoded.
  padded.resize(kOcrPictureTextLimit / 4 * 3, '\0');
  const std::string longest = base64_encode(padded);
  ASSERT_EQ(longest.size(), kOcrPictureTextLimit);
  // One more byte adds a whole group of four characters; the case below cuts the text back to one
  // over the limit.
  padded.resize(padded.size() + 1, '\0');
  const std::string too_long = base64_encode(padded);
  struct Case {
    std::string_view name;
    std::string text;
    std::uint32_t max_dimension;
    bool ok;
  } cases[] = {
      {"a page one pixel wide", narrow, 3000, true},
      {"the longest text", longest, 3000, true},
      {"a text one character too long", too_long.substr(0, kOcrPictureTextLimit + 1), 3000, false},
      {"no text", "", 3000, false},
      {"a side over the largest", wide, 3000, false},
      {"a side over a smaller largest", narrow, 2999, false},
      {"a page that fills the memory limit", fills_memory, 5000, true},
      {"a page one row over the memory limit", over_memory, 5000, false},
      {"Base64 with a line break", narrow.substr(0, 8) + "\n" + narrow.substr(8), 3000, false},
      {"Base64 without its padding", "QQ", 3000, false},
      {"bytes that are no picture", base64_encode("not a picture at all"), 3000, false},
      {"a header that claims 40000 x 40000", base64_encode("P5\n40000 40000\n255\n"), 3000, false},
      {"a picture cut short", base64_encode(tiny_png.substr(0, tiny_png.size() / 2)), 3000, false},
  };
  // Every refusal must carry the same kind, whether the text, the format or the size was at fault.
  for (const auto& c : cases) {
    auto got = decode_ocr_image(c.text, c.max_dimension);
    EXPECT_EQ(got.has_value(), c.ok) << c.name;
    if (!got) {
      EXPECT_EQ(got.error(), OcrErrorKind::kInvalidImage) << c.name;
    }
  }
}

TEST_F(OcrWorker, CapabilitiesListTheInstalledLanguages) {
  // The test's folder holds no trained data: the answer is an empty list, not an error.
  WorkerOptions empty{dir_.path(), "en"};
  EXPECT_EQ(perform_ocr_request(CapabilitiesRequest{}, empty), OcrReply(OcrCapabilities{{}, 3000}));
  // Uses the machine's own trained data. Other languages may be installed as well, so the checks
  // below look for two entries and do not compare the whole list.
  auto installed = perform_ocr_request(CapabilitiesRequest{}, {tessdata_folder(), "en"});
  ASSERT_TRUE(installed);
  const auto& caps = std::get<OcrCapabilities>(*installed);
  EXPECT_EQ(caps.max_dimension, 3000u);
  EXPECT_NE(std::find(caps.languages.begin(), caps.languages.end(), OcrLanguage{"en", "English"}),
            caps.languages.end());
  // The name is in English because the display language is; the tag stays the same.
  EXPECT_NE(std::find(caps.languages.begin(), caps.languages.end(),
                      OcrLanguage{"zh-Hant", "Chinese (Traditional)"}),
            caps.languages.end());
}

TEST_F(OcrWorker, PageRequestsFollowTheirLayoutAndOptions) {
  const std::string text =
      page_png("text.png", {{30, 60, "Recognise this line"}, {30, 140, "and this one"}});
  // One red page serves two cases: it is read as one line when red is kept and gives none when red
  // is removed.
  const std::string red = page_png("red.png", {{30, 60, "Stamped in red ink"}}, "#d01010");
  // The lambda is called at once: the helper writes its picture to a file, which is then read back
  // and encoded.
  const std::string columns = [&] {
    testing::render_vertical_page(path("columns.png"), {"今天天氣很好", "我們去公園"}, true);
    return base64_encode(testing::read_file(path("columns.png")));
  }();
  const WorkerOptions options;
  struct Case {
    std::string_view name;
    PageRequest request;
    // How many lines must be found, and whether each of them must carry words.
    std::size_t lines;
    bool words;
  } cases[] = {
      {"horizontal with words", {text, "en", true, "", false}, 2, true},
      {"the layout written in capitals is horizontal",
       {text, "en", true, "VERTICAL-RTL", false},
       2,
       true},
      {"no words asked for", {text, "en", false, "", false}, 2, false},
      {"red ink is read", {red, "en", false, "", false}, 1, false},
      {"red ink is removed first", {red, "en", false, "", true}, 0, false},
      {"vertical columns have no words",
       {columns, "zh-Hant", true, "vertical-ltr", false},
       2,
       false},
  };
  // An empty page is a success, so the case with the red removed passes the first check and leaves
  // nothing for the loop over the lines.
  for (const auto& c : cases) {
    auto got = ocr_page(c.request, options);
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(got->size(), c.lines) << c.name;
    for (const auto& line : *got) EXPECT_EQ(!line.words.empty(), c.words) << c.name;
  }
}

// Goes through perform_ocr_request, so it also checks that the page's error kind reaches the reply
// unchanged. The last case shows that a vertical page is decoded by the same rules before its
// layout matters.
TEST_F(OcrWorker, PageRequestsFailWithTheirKind) {
  const std::string text = page_png("text.png", {{30, 60, "Recognise this line"}});
  const WorkerOptions options;
  struct Case {
    std::string_view name;
    PageRequest request;
    OcrErrorKind want;
  } cases[] = {
      {"a text that is no tag",
       {text, "no tag", false, "", false},
       OcrErrorKind::kLanguageUnavailable},
      {"a language not installed",
       {text, "ja", false, "", false},
       OcrErrorKind::kLanguageUnavailable},
      {"the language is checked before the picture",
       {"@@@", "xx yy", false, "", false},
       OcrErrorKind::kLanguageUnavailable},
      {"a picture that is no Base64",
       {"@@@@", "en", false, "", false},
       OcrErrorKind::kInvalidImage},
      {"a vertical page with no picture",
       {"", "en", false, "vertical-rtl", true},
       OcrErrorKind::kInvalidImage},
  };
  for (const auto& c : cases) {
    auto got = perform_ocr_request(c.request, options);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
  }
}

TEST_F(OcrWorker, SubtitleRequestsAreRefusedInTheirAnswer) {
  const WorkerOptions options;
  // Both expected replies are successful ones with the refusal inside, so the comparison below
  // fails if the worker answers with an error kind instead.
  const OcrReply format = SubtitleTrackOutput{std::unexpected(std::string(kSubtitleFormatText))};
  const OcrReply language =
      SubtitleTrackOutput{std::unexpected(std::string(kOcrLanguageRefusedText))};
  // The .SUP file in Japanese gets the language text, which shows that it passed the extension
  // check. The last case expects a message that is none of the worker's own texts: it comes from
  // the track loader and is handed on as it is.
  struct Case {
    std::string_view name;
    OcrRequest request;
    OcrReply want;
  } cases[] = {
      {"a subtitle file that is not .sup", SubtitleFileRequest{"/v/a.srt", "en"}, format},
      {"a .sup name without its dot", SubtitleFileRequest{"/v/sup", "en"}, format},
      {"the format is checked before the language", SubtitleFileRequest{"/v/a.srt", "xx yy"},
       format},
      {"a language not installed", SubtitleFileRequest{"/v/a.SUP", "ja"}, language},
      {"a track in a language not installed", SubtitleTrackRequest{"/v/a.mkv", "2", "ja"},
       language},
      {"a .SUP file in capitals goes on to its reader", SubtitleFileRequest{"/v/a.SUP", "en"},
       format},
      {"a track goes on to its reader", SubtitleTrackRequest{"/v/a.mkv", "2", "en"},
       SubtitleTrackOutput{std::unexpected(std::string("OPEN_FORMAT_REFUSED"))}},
  };
  for (const auto& c : cases) EXPECT_EQ(perform_ocr_request(c.request, options), c.want) << c.name;
}

// A ".sup" file whose one picture holds a word, drawn by ImageMagick in two colours: the worker
// answers the word as the cue's text.
TEST_F(OcrWorker, PictureSubtitlesAreReadAsText) {
  namespace pgs = tw::media::testing;
  // The threshold leaves only black and white, and the gray prefix writes bare samples without a
  // header, one byte a pixel.
  ASSERT_TRUE(testing::run_tool({"convert", "-size", "400x80", "xc:white", "-font", testing::kFont,
                                 "-pointsize", "40", "-fill", "black", "+antialias", "-annotate",
                                 "+20+55", "SUBTITLE", "-threshold", "50%", "-depth", "8",
                                 "gray:" + path("word.raw")}));
  const std::string gray = testing::read_file(path("word.raw"));
  // 400 x 80 = 32,000 bytes; any other size would shift the rows of the picture built below.
  ASSERT_EQ(gray.size(), 400u * 80);
  std::vector<std::uint8_t> indices(gray.size());
  // Dark samples become palette entry 2 and light ones entry 1. Without the cast a white 255 would
  // be -1 where char is signed, and count as dark.
  for (std::size_t i = 0; i < gray.size(); ++i) indices[i] = static_cast<std::uint8_t>(gray[i]) < 128 ? 2 : 1;
  // The parts of one picture: the composition places object 1 on a 1920 x 1080 screen, and the
  // palette makes entry 1 white (luma 235) and entry 2 black (luma 16), both opaque.
  const auto set = pgs::join({pgs::composition(1920, 1080, 0, {{1, 760, 900}}),
                              pgs::palette(0, {{1, 235, 128, 128, 255}, {2, 16, 128, 128, 255}}),
                              pgs::object(1, 400, 80, pgs::rle_encode(indices, 400, 80)),
                              pgs::end_of_set()});
  // The picture appears at 2 seconds and the clear set takes it away at 5, which gives the cue its
  // start and end.
  tw::testing::write_text(path("film.sup"), pgs::sup_file({{2, set}, {5, pgs::clear_set()}}));
  const auto got = perform_ocr_request(SubtitleFileRequest{path("film.sup"), "en"}, {});
  ASSERT_TRUE(got);
  const auto& cues = std::get<SubtitleTrackOutput>(*got).cues;
  // The reply and the cues in it are separate results, so both need a check before the cues are
  // used.
  ASSERT_TRUE(cues) << cues.error();
  // The clear set ends the cue and makes none of its own.
  ASSERT_EQ(cues->size(), 1u);
  EXPECT_EQ((*cues)[0].kind, "text");
  EXPECT_EQ((*cues)[0].start, 2);
  EXPECT_EQ((*cues)[0].end, 5);
  // An exact match, so a line break left at the end would fail.
  EXPECT_EQ((*cues)[0].text, "SUBTITLE");
}

}  // namespace
}  // namespace tw::ocr
