/*
 * Checks PGS decoding from colour conversion up to whole files, on segments built by hand. Display
 * sets are fed in time order into one state, which carries palettes, objects and the open cue from
 * call to call; finishing that state yields the cues to compare. Pictures are judged by reading
 * their PNG back with libpng and looking at single bytes of the RGBA pixels. The file tests write
 * their inputs to a temporary folder and go through the loader instead.
 */
#include "core/media/subtitle/pgs.h"

#include <gtest/gtest.h>
#include <png.h>

#include "base/base64.h"
#include "base/testing/temp_dir.h"
#include "core/media/subtitle/pgs_testing.h"

namespace tw::media {
namespace {

using namespace tw::media::testing;
using tw::testing::TempDir;
using tw::testing::write_text;

// The pixels of a Base64 PNG, read back by libpng.
RgbaPicture png_pixels(const std::string& b64) {
  const auto bytes = base64_decode(b64);
  EXPECT_TRUE(bytes);
  // The simplified libpng reader needs a zeroed struct with its version set. The format is chosen
  // after the header is read and before the size is computed, so that PNG_IMAGE_SIZE counts 4
  // bytes a pixel; the row stride of 0 below means rows without padding.
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  EXPECT_TRUE(png_image_begin_read_from_memory(&png, bytes->data(), bytes->size()));
  png.format = PNG_FORMAT_RGBA;
  RgbaPicture pic{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
  EXPECT_TRUE(png_image_finish_read(&png, nullptr, pic.pixels.data(), 0, nullptr));
  return pic;
}

TEST(PgsColours, Bt709LimitedRange) {
  using C = std::array<std::uint8_t, 3>;
  EXPECT_EQ(pgs_ycrcb_to_rgb(235, 128, 128), (C{255, 255, 255}));
  EXPECT_EQ(pgs_ycrcb_to_rgb(16, 128, 128), (C{0, 0, 0}));
  // Luma 255 scales to about 278, and the two chroma offsets of 127 take about 95 off green, which
  // therefore stays in range.
  EXPECT_EQ(pgs_ycrcb_to_rgb(255, 255, 255), (C{255, 183, 255}));  // red and blue clamped
  // Red comes to about -248 and must clamp rather than wrap. Green would not be zero here, as
  // negative chroma raises it to about 77.
  EXPECT_EQ(pgs_ycrcb_to_rgb(0, 0, 0)[0], 0);
}

TEST(PgsDecoding, ABoxBecomesAPictureWithItsPlace) {
  PgsState s;
  ASSERT_TRUE(pgs_decode_display_set(s, 1, std::nullopt, box_set(96, 54, 192, 864), nullptr));
  ASSERT_TRUE(pgs_decode_display_set(s, 3, std::nullopt, clear_set(), nullptr));
  const auto cues = finish_pgs_cues(s);
  ASSERT_EQ(cues.size(), 1u);
  EXPECT_EQ(cues[0].start, 1);
  EXPECT_EQ(cues[0].end, 3);  // closed by the clearing set
  const auto& b = std::get<BitmapCueBody>(cues[0].body);
  // The box is in fractions of the 1920×1080 frame: 192/1920, 864/1080, 96/1920 and 54/1080.
  EXPECT_DOUBLE_EQ(b.x, 0.1);
  EXPECT_DOUBLE_EQ(b.y, 0.8);
  EXPECT_DOUBLE_EQ(b.width, 0.05);
  EXPECT_DOUBLE_EQ(b.height, 0.05);
  const auto pic = png_pixels(b.png);
  EXPECT_EQ(pic.width, 96u);
  EXPECT_EQ(pic.height, 54u);
  EXPECT_EQ(pic.pixels[0], 255);
  EXPECT_EQ(pic.pixels[3], 255);
}

TEST(PgsDecoding, TheLastCueLastsFourSecondsAndDurationsEndCues) {
  PgsState s;
  ASSERT_TRUE(pgs_decode_display_set(s, 10, std::nullopt, box_set(4, 4, 0, 0), nullptr));
  ASSERT_TRUE(pgs_decode_display_set(s, 12, std::nullopt, box_set(4, 4, 0, 0), nullptr));
  auto cues = finish_pgs_cues(s);
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues[0].end, 12);
  // No set follows the second box, so its end is 12 + 4.
  EXPECT_EQ(cues[1].end, 16);
  // A known duration ends a cue unless the next set starts earlier.
  PgsState t;
  ASSERT_TRUE(pgs_decode_display_set(t, 0, 1.5, box_set(4, 4, 0, 0), nullptr));
  ASSERT_TRUE(pgs_decode_display_set(t, 5, 9.0, box_set(4, 4, 0, 0), nullptr));
  ASSERT_TRUE(pgs_decode_display_set(t, 7, 1.0, box_set(4, 4, 0, 0), nullptr));
  cues = finish_pgs_cues(t);
  ASSERT_EQ(cues.size(), 3u);
  // The durations alone would give ends of 1.5, 14 and 8; the set at 7 cuts the second one short.
  EXPECT_EQ(cues[0].end, 1.5);
  EXPECT_EQ(cues[1].end, 7);
  EXPECT_EQ(cues[2].end, 8);
}

TEST(PgsDecoding, ObjectsSplitOrBrokenAreDrawnOnlyWhenWhole) {
  // The object's data in two segments: drawn only after the second.
  const Bytes rle = rle_rows(8, 2, 1);
  Bytes first;
  put16(first, 1);
  // Version 0, the first-in-sequence flag 0x80, then a 24-bit length. It covers the whole object,
  // not this segment: 12 bytes of RLE plus 4 for width and height, so 16.
  first.insert(first.end(), {0, 0x80, 0, 0, static_cast<std::uint8_t>(rle.size() + 4)});
  put16(first, 8);
  put16(first, 2);
  // The cut falls inside a run code, after its length and before its colour byte, so the parts
  // must be joined before they are decoded.
  first.insert(first.end(), rle.begin(), rle.begin() + 3);
  Bytes rest;
  put16(rest, 1);
  // A continuation has only the id, version and last-in-sequence flag 0x40 before its data; the
  // length and size are not repeated.
  rest.insert(rest.end(), {0, 0x40});
  rest.insert(rest.end(), rle.begin() + 3, rle.end());
  const auto pal = palette(0, {{1, 235, 128, 128, 255}});
  PgsState s;
  ASSERT_TRUE(pgs_decode_display_set(
      s, 0, std::nullopt,
      join({composition(100, 100, 0, {{1, 0, 0}}), pal, segment(0x15, first), end_of_set()}),
      nullptr));
  // This set brings no palette and does not start an epoch, so it depends on the palette and the
  // first 3 bytes kept in the state.
  ASSERT_TRUE(pgs_decode_display_set(
      s, 1, std::nullopt,
      join({composition(100, 100, 0, {{1, 0, 0}}, false), segment(0x15, rest), end_of_set()}),
      nullptr));
  auto cues = finish_pgs_cues(s);
  ASSERT_EQ(cues.size(), 2u);
  // The unfinished object still yields a cue with its picture, but the pixels are transparent.
  EXPECT_EQ(png_pixels(std::get<BitmapCueBody>(cues[0].body).png).pixels[3], 0);
  EXPECT_EQ(png_pixels(std::get<BitmapCueBody>(cues[1].body).png).pixels[3], 255);

  // A row that overruns its width leaves that object out, and only it.
  Bytes overrun = rle_rows(4, 1, 1);
  // Byte 2 of a row is the low byte of its run length.
  overrun[2] = 9;  // a run of 9 in a row of 4
  PgsState t;
  ASSERT_TRUE(pgs_decode_display_set(
      t, 0, std::nullopt,
      join({composition(100, 100, 0, {{1, 0, 0}, {2, 10, 0}}), pal, object(1, 4, 1, overrun),
            object(2, 4, 1, rle_rows(4, 1, 1)), end_of_set()}),
      nullptr));
  cues = finish_pgs_cues(t);
  ASSERT_EQ(cues.size(), 1u);
  const auto pic = png_pixels(std::get<BitmapCueBody>(cues[0].body).png);
  // The picture spans both objects, from x 0 to 10 + 4, even though the first is not drawn.
  ASSERT_EQ(pic.width, 14u);
  EXPECT_EQ(pic.pixels[3], 0);             // the broken object: transparent
  EXPECT_EQ(pic.pixels[10 * 4 + 3], 255);  // the good one: drawn
}

TEST(PgsDecoding, MalformedAndOversizedSegments) {
  struct Case {
    Bytes bytes;
    std::string_view error;
  };
  // The first part of an object 4097 pixels wide, without any pixel data: the size must be refused
  // from its header alone.
  Bytes wide;
  put16(wide, 1);
  wide.insert(wide.end(), {0, 0x80, 0, 0, 8});
  put16(wide, 4097);
  put16(wide, 1);
  const Case cases[] = {
      {{0x14, 0}, kSubtitleInvalidText},                      // a cut segment head
      {{0x14, 0, 9, 1}, kSubtitleInvalidText},                // a payload past the end
      {segment(0x14, {}), kSubtitleInvalidText},              // an empty palette
      {segment(0x14, {3}), kSubtitleInvalidText},
      {segment(0x15, {0, 1, 0}), kSubtitleInvalidText},
      {segment(0x15, {0, 1, 0, 0x80, 0, 0}), kSubtitleInvalidText},
      {segment(0x15, wide), kSubtitleTooLargeText},
      {segment(0x16, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}), kSubtitleInvalidText},  // width 0
      {segment(0x16, {0, 8, 0, 8, 0, 0, 0, 0, 0, 0, 1}), kSubtitleInvalidText},  // no object
      // Data past the object's declared size.
      {object(1, 2, 1, Bytes(3, 1)) , {}},
  };
  for (const auto& c : cases) {
    // A fresh state for each case keeps one case's objects from affecting the next.
    PgsState s;
    const auto got = pgs_decode_display_set(s, 0, std::nullopt, c.bytes, nullptr);
    // An empty error marks input that must be accepted.
    if (c.error.empty()) {
      EXPECT_TRUE(got);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.error);
    }
  }
  // The object is complete with its single data byte, so the continuation's four further bytes
  // exceed the declared length and must fail.
  PgsState s;
  ASSERT_TRUE(pgs_decode_display_set(s, 0, std::nullopt, object(1, 2, 1, {1}), nullptr));
  Bytes more;
  put16(more, 1);
  more.insert(more.end(), {0, 0x40, 1, 1, 1, 1});
  EXPECT_EQ(pgs_decode_display_set(s, 0, std::nullopt, segment(0x15, more), nullptr)
                .error()
                .message,
            kSubtitleInvalidText);
  // 257 objects.
  PgsState many;
  Bytes objects;
  for (unsigned i = 0; i < 257; ++i) {
    // The ids differ, so no object replaces an earlier one and the count really reaches 257.
    const auto o = object(i, 1, 1, {1});
    objects.insert(objects.end(), o.begin(), o.end());
  }
  EXPECT_EQ(pgs_decode_display_set(many, 0, std::nullopt, objects, nullptr).error().message,
            kSubtitleTooLargeText);
}

TEST(SupFiles, WindowsRecognisersAndBrokenFiles) {
  TempDir d;
  // A box at 0 s, another at 200 s, the end at 202 s; objects defined at 0 s are reused later.
  const Bytes reuse =
      join({composition(1920, 1080, 0, {{1, 0, 0}}, false), end_of_set()});
  write_text(d / "film.sup", sup_file({{0, box_set(8, 8, 0, 0)}, {2, clear_set()},
                                       {200, reuse}, {202, clear_set()}}));
  auto all = load_sup_subtitles(d / "film.sup", std::nullopt, nullptr, {});
  ASSERT_TRUE(all) << all.error().message;
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].end, 2);
  EXPECT_EQ((*all)[1].start, 200);
  // A window around 200 s draws only that one, with the object defined before it.
  auto windowed = load_sup_subtitles(d / "film.sup", SubtitleWindow{185, 350}, nullptr, {});
  ASSERT_TRUE(windowed);
  // The box at 0 s is outside the window and gives no cue, yet its palette and object must still
  // have been read.
  ASSERT_EQ(windowed->size(), 1u);
  EXPECT_EQ(png_pixels(std::get<BitmapCueBody>((*windowed)[0].body).png).pixels[3], 255);
  // With a recogniser the window does not matter and the cues are text.
  int seen = 0;
  const BitmapRecogniser ocr = [&](const RgbaPicture& p) -> Result<std::string> {
    ++seen;
    EXPECT_EQ(p.width, 8u);
    return std::string("word");
  };
  auto text = load_sup_subtitles(d / "film.sup", SubtitleWindow{185, 350}, &ocr, {});
  ASSERT_TRUE(text);
  ASSERT_EQ(text->size(), 2u);
  EXPECT_EQ((*text)[0].text(), "word");
  // One call for each box; the clearing sets have no picture to recognise.
  EXPECT_EQ(seen, 2);
  const BitmapRecogniser broken = [](const RgbaPicture&) -> Result<std::string> {
    return fail(std::string("engine says no"));
  };
  // The recogniser's own message must come through unchanged.
  EXPECT_EQ(load_sup_subtitles(d / "film.sup", {}, &broken, {}).error().message, "engine says no");
  CancelSource stop;
  stop.cancel();
  auto cancelled = load_sup_subtitles(d / "film.sup", {}, nullptr, stop.token());
  // Cancelling is a success with no cues, which sets it apart from a broken file.
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());

  const std::string good = sup_file({{0, box_set(8, 8, 0, 0)}});
  write_text(d / "empty.sup", "");
  write_text(d / "magic.sup", "XG" + good.substr(2));
  // The last byte belongs to the size field of the closing segment, so its head is incomplete.
  write_text(d / "cut.sup", good.substr(0, good.size() - 1));
  // A well-formed palette segment alone is not accepted as a file.
  write_text(d / "first.sup", sup_file({{0, palette(0, {{1, 235, 128, 128, 255}})}}));
  // Valid content under another extension is refused too.
  write_text(d / "named.srt", good);
  for (const char* name : {"empty.sup", "magic.sup", "cut.sup", "first.sup", "named.srt",
                           "missing.sup"})
    EXPECT_EQ(load_sup_subtitles(d / name, {}, nullptr, {}).error().message,
              kSubtitleInvalidText)
        << name;
}

}  // namespace
}  // namespace tw::media
