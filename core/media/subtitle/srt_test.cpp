/*
 * Checks the SRT code from the single time stamp up to whole files. Stamps, names and tags are run
 * through tables of inputs; reading, loading and writing use composed texts and temporary files.
 * Refusals are told apart by their message, invalid or too large, so a test also shows which check
 * refused the input.
 */
#include "core/media/subtitle/srt.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/testing/temp_dir.h"

namespace tw::media {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;

TEST(CueTime, ReadsTheAcceptedStampsOnly) {
  struct Case {
    const char* text;
    // Empty means that the stamp must be refused.
    std::optional<double> want;
  };
  // "+1:+2:+3,4" adds up to 3600 + 120 + 3 + 0.4 = 3723.4. The hour count 4294967296 is one more
  // than 32 bits hold.
  const Case cases[] = {
      {"00:00:01,500", 1.5},   {"00:00:01.500", 1.5},  {"00:00:01,50", 1.5},
      {"00:00:01,5", 1.5},     {"01:02:03,004", 3723.004}, {"100:00:00,000", 360000},
      {"0:00:01,000", 1},      {"+1:+2:+3,4", 3723.4},
      {"00:00:01,5000", {}},   {"00:00:01", {}},       {"00:60:00,000", {}},
      {"00:00:60,000", {}},    {"00:01,000", {}},      {" 00:00:01,000", {}},
      {"00:00:01,-5", {}},     {"-1:00:01,000", {}},   {"00::01,000", {}},
      {"00:00:01:02,000", {}}, {"++1:00:01,000", {}},  {"4294967296:00:00,000", {}},
      {"00:00:01,5a", {}},
  };
  for (const auto& c : cases) {
    const auto got = parse_cue_time(c.text);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
    // Both sides are empty for a refused stamp, so there is nothing to compare.
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.text;
    }
  }
}

TEST(SubtitleKind, ByTheThreeLetterExtension) {
  EXPECT_EQ(subtitle_kind_of_ext("/v/Movie.SRT"), SubtitleFileKind::Srt);
  EXPECT_EQ(subtitle_kind_of_ext("/v/movie.en.sup"), SubtitleFileKind::Sup);
  // "/v/" ends in an empty name, "/v/srt" has no dot, and in "/v/.srt" the only dot comes first,
  // so none of them has an extension.
  for (const char* none : {"/v/movie.ass", "/v/movie.vtt", "/v/.srt", "/v/srt", "/v/..",
                           "/v/", "/v/movie.srt.txt", "/v/movie.srtx"})
    EXPECT_EQ(subtitle_kind_of_ext(none), SubtitleFileKind::None) << none;
}

TEST(SubtitleTags, OnlyTheFormattingTagsGo) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The kept tags show that a name must match as a whole: "ruby", "br" and "bold" begin with a
  // known letter or contain one but aren't formatting tags. An empty name, as in "<>", matches
  // nothing.
  const Case cases[] = {
      {"<i>Hello</i>", "Hello"},
      {"<font color=#ff0000>Red</font>", "Red"},
      {"a</ B >b", "ab"},
      {"<ruby>x</ruby><br>", "<ruby>x</ruby><br>"},
      {"1 < 2", "1 < 2"},
      {"<>x", "<>x"},
      {"  <b> </b>  ", ""},
      {"<U>u</u>", "u"},
      {"<bold>x", "<bold>x"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_subtitle_text(c.in), c.out) << c.in;
  // A tag longer than 128 bytes between its brackets is text.
  const std::string long_tag = "<i " + std::string(130, 'x') + ">t";
  // Here 132 bytes stand between the brackets, so no closing bracket is found in range.
  EXPECT_EQ(clean_subtitle_text(long_tag), long_tag);
  // The letter i, a blank and 125 letters make 127 bytes, which is inside the limit.
  const std::string just_fits = "<i " + std::string(125, 'x') + ">t";
  EXPECT_EQ(clean_subtitle_text(just_fits), "t");
}

TEST(SrtReading, CuesFromTimingLinesWhateverSurroundsThem) {
  // The text mixes CRLF, LF and single CR line ends on purpose; all three must split lines. It
  // also holds a junk line, settings after an end time, and a cue that starts late but comes
  // first.
  const auto cues = parse_srt(
      "1\r\n00:00:05,000 --> 00:00:06,000\r\nlate\r\n\r\n"
      "junk line\n"
      "00:00:01,000 --> 00:00:02.5 X:10%\nfirst\n  second line  \n2\n"
      "00:00:03,000 --> 00:00:04,000\nno blank before\n\n"
      "00:00:05,000 --> 00:00:07,000\nsame start, later in the file\n\n"
      "00:00:08,000 --> 00:00:08,000\nzero length\n\n"
      "00:00:09,000 --> 00:00:10,000\n<i></i>\n\n"
      "00:01,000 --> 00:00:11,000\nno hours\n\n"
      "00:00:12,000 --> 00:00:13,000\ra--\u200B>b\r");
  ASSERT_TRUE(cues) << cues.error().message;
  // Eight lines hold an arrow. The one of zero length, the one whose text is only tags and the one
  // without hours are dropped, which leaves five.
  ASSERT_EQ(cues->size(), 5u);
  EXPECT_EQ((*cues)[0].start, 1);
  EXPECT_EQ((*cues)[0].end, 2.5);
  // The number line of the next cue belongs to this one's text.
  EXPECT_EQ((*cues)[0].text(), "first\n  second line  \n2");
  EXPECT_EQ((*cues)[1].text(), "no blank before");
  // This cue and the next both start at 5 seconds; they keep their file order because the sort is
  // stable.
  EXPECT_EQ((*cues)[2].text(), "late");
  EXPECT_EQ((*cues)[3].text(), "same start, later in the file");
  EXPECT_EQ((*cues)[4].text(), "a--\u200B>b");
}

TEST(SrtReading, NothingUsableOrTooManyAreRefused) {
  EXPECT_EQ(parse_srt("").error().message, kSubtitleInvalidText);
  // A well-formed cue of zero length is skipped, so the text counts as having no cue at all.
  EXPECT_EQ(parse_srt("00:00:01,000 --> 00:00:01,000\nx\n").error().message,
            kSubtitleInvalidText);
  std::string many;
  // The inclusive bound makes one cue more than allowed, each of them usable, since skipped cues
  // wouldn't count.
  for (std::size_t i = 0; i <= kSubtitleMaxCues; ++i) many += "0:0:1,0 --> 0:0:2,0\nx\n\n";
  EXPECT_EQ(parse_srt(many).error().message, kSubtitleTooLargeText);
}

TEST(SrtFiles, NamesSizesAndEncodings) {
  TempDir d;
  const std::string plain = "1\n00:00:01,000 --> 00:00:02,000\n字幕\n";
  write_text(d / "Movie.SRT", plain);
  write_text(d / "bom.srt", "\xEF\xBB\xBF" + plain);
  // UTF-16 LE with its mark.
  std::string utf16 = "\xFF\xFE";
  // Each character here lies below U+10000, so it is a single 16-bit unit, written low byte first
  // to match the mark.
  for (char32_t c : std::u32string(U"1\n00:00:01,000 --> 00:00:02,000\n字幕\n")) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  write_text(d / "wide.srt", utf16);
  for (const char* name : {"Movie.SRT", "bom.srt", "wide.srt"}) {
    const auto got = load_text_subtitles(d / name);
    ASSERT_TRUE(got) << name << ": " << got.error().message;
    ASSERT_EQ(got->size(), 1u) << name;
    EXPECT_EQ((*got)[0].text(), "字幕") << name;
  }
  write_text(d / ".srt", plain);
  write_text(d / "movie.srt.txt", plain);
  write_text(d / "movie.vtt", plain);
  // A missing file gives the same message as a wrong name; the caller can't tell them apart.
  for (const char* name : {".srt", "movie.srt.txt", "movie.vtt", "missing.srt"})
    EXPECT_EQ(load_text_subtitles(d / name).error().message, kSubtitleInvalidText) << name;
  // Line feeds alone hold no cue and would be refused as invalid, so the other message proves that
  // the size was checked first.
  write_text(d / "big.srt", std::string(kSubtitleTextBytes + 1, '\n'));
  EXPECT_EQ(load_text_subtitles(d / "big.srt").error().message, kSubtitleTooLargeText);
}

SubtitleCue text_cue(double start, double end, std::string text) {
  return {start, end, TextCueBody{std::move(text)}};
}

TEST(SrtWriting, TimesLinesAndArrows) {
  // 1.0004 seconds rounds to 1000 ms, and the end must come out at least one millisecond later, at
  // 1001. The start of 360000 seconds is 100 hours, which needs a third digit.
  const auto srt = write_srt({text_cue(1.0004, 1.0005, " one \r\n\n two\0"),
                              text_cue(360000, 360001.25, "a-->b")});
  ASSERT_TRUE(srt) << srt.error().message;
  EXPECT_EQ(*srt,
            "1\n00:00:01,000 --> 00:00:01,001\none\ntwo\n\n"
            "2\n100:00:00,000 --> 100:00:01,250\na--\u200B>b\n\n");
  // Read back, the broken arrow is text, not a timing line.
  const auto back = parse_srt(*srt);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].text(), "a--\u200B>b");
}

TEST(SrtWriting, RefusesWhatCannotBeWritten) {
  const double inf = INFINITY;
  // One reason for refusal per entry: an empty list, reversed times, a negative start, an infinite
  // end, a NaN start, an end past the 32-bit bound, text of blanks only, and a bitmap cue.
  const SubtitleCues refused[] = {
      {},
      {text_cue(2, 1, "x")},
      {text_cue(-1, 1, "x")},
      {text_cue(0, inf, "x")},
      {text_cue(NAN, 1, "x")},
      {text_cue(0, 4294967296.0, "x")},
      {text_cue(0, 1, " \n \r ")},
      {SubtitleCue{0, 1, BitmapCueBody{"png", 0, 0, 1, 1}}},
  };
  for (const auto& cues : refused) EXPECT_EQ(write_srt(cues).error().message, kSubtitleInvalidText);
  // When writing, too many cues are reported as invalid; parse_srt reports the same excess as too
  // large.
  SubtitleCues too_many(kSubtitleMaxCues + 1, text_cue(0, 1, "x"));
  EXPECT_EQ(write_srt(too_many).error().message, kSubtitleInvalidText);
  // The text that passes 8 MiB.
  const SubtitleCues big = {text_cue(0, 1, std::string(kSubtitleTextBytes, 'x'))};
  // The text alone fills the limit exactly, so the number and timing lines push the output over
  // it.
  EXPECT_EQ(write_srt(big).error().message, kSubtitleTooLargeText);
}

}  // namespace
}  // namespace tw::media
