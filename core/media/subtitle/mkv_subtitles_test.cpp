/*
 * Checks the subtitle reader from two sides. The fixture tests read films muxed by real tools and
 * compare the tracks and cues with what mkvmerge and mkvextract report for the same films. The
 * block tests need no film: they feed payloads to pgs_from_blocks on a hand-made
 * SubtitleTrackReader, then collect the result with finish_subtitle_cues, which pins the limits
 * and time rules exactly. The fixture's films are built once in a shared directory before its
 * first test, and the tests only read them.
 */
#include "core/media/subtitle/mkv_subtitles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "base/json.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/media/subtitle/pgs_testing.h"
#include "core/media/subtitle/srt.h"

namespace tw::media {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;
namespace t = tw::media::testing;

// Runs argv[0] with the remaining entries as its arguments and returns its output. A bad exit is
// recorded with EXPECT, so the caller carries on and later checks may fail as a consequence.
std::string run(const std::vector<std::string>& argv) {
  tw::testing::Child child(argv[0], {argv.begin() + 1, argv.end()},
                           tw::testing::environment_with({}));
  const auto code = child.wait(std::chrono::seconds(120));
  // mkvmerge exits with 1 when it finished with warnings, so that code passes for it but not for
  // the other tools.
  EXPECT_TRUE(code == 0 || (argv[0].ends_with("mkvmerge") && code == 1))
      << argv[0] << ": " << child.output();
  return child.output();
}

// The first event has override blocks to be removed; the second has the line-break and hard-space
// escapes, plus braces without a backslash, which must stay in the text.
constexpr const char* kAss =
    "[Script Info]\nScriptType: v4.00+\n\n[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
    "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
    "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,"
    "1,2,0,2,10,10,10,1\n\n[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
    "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,{\\i1}Hello{\\i0}, world\n"
    "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,one\\Ntwo\\hthree {not an override}\n";

// Films muxed once by mkvmerge from an ffmpeg clip, an SRT file (a cue every 10 s for 1000 s),
// an ASS file and a PGS stream written here: with the cue index, without it, and with the text
// and picture tracks zlib-compressed.
class MatroskaSubtitles : public ::testing::Test {
 protected:
  // The order matters: the clip and the three subtitle files must exist before mux reads them, and
  // film.mkv before mkvextract takes its tracks out.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    run({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=d=2:s=64x48:r=5",
         "-f", "lavfi", "-i", "sine=d=2", "-c:v", "mpeg4", "-c:a", "flac", d / "clip.mkv"});
    std::string srt;
    for (int i = 0; i < 100; ++i) {
      const int s = i * 10;
      // Cue i starts at i * 10 s and lasts half a second: i = 35 gives s = 350, written
      // 00:05:50,000 --> 00:05:50,500. The last start is 990 s, or 16:30, so the hour can stay a
      // fixed 00.
      srt += std::to_string(i + 1) + "\n" + "00:" + (s / 60 < 10 ? "0" : "") +
             std::to_string(s / 60) + ":" + (s % 60 < 10 ? "0" : "") + std::to_string(s % 60) +
             ",000 --> 00:" + (s / 60 < 10 ? "0" : "") + std::to_string(s / 60) + ":" +
             (s % 60 < 10 ? "0" : "") + std::to_string(s % 60) + ",500\n<i>cue " +
             std::to_string(i) + "</i>\n\n";
    }
    write_text(d / "subs.srt", srt);
    write_text(d / "subs.ass", kAss);
    // The first picture is up from 1 s to 3 s and the second comes at 5 s. Their widths, 40 and
    // 20, differ so that a test can tell them apart by width alone.
    write_text(d / "pics.sup", t::sup_file({{1, t::box_set(40, 10, 100, 900)},
                                            {3, t::clear_set()},
                                            {5, t::box_set(20, 20, 0, 0)},
                                            {8, t::clear_set()}}));
    // The clip's video and sound come first, so the SRT track gets number 3, the ASS track 4 and
    // the PGS track 5; the tests rely on these numbers. Options in `extra` apply to the whole
    // output and so precede the first input, while the others stand before the file they describe.
    const auto mux = [&](const std::string& out, std::vector<std::string> extra,
                         const std::string& compression) {
      std::vector<std::string> argv = {"/usr/bin/mkvmerge", "-q", "-o", out};
      argv.insert(argv.end(), extra.begin(), extra.end());
      argv.insert(argv.end(), {d / "clip.mkv", "--language", "0:en", "--track-name", "0:English",
                               "--compression", "0:" + compression, d / "subs.srt",
                               "--language", "0:ger", d / "subs.ass", "--forced-display-flag",
                               "0:yes", "--compression", "0:" + compression, d / "pics.sup"});
      run(argv);
    };
    mux(d / "film.mkv", {}, "none");
    mux(d / "nocues.mkv", {"--no-cues"}, "none");
    mux(d / "zlib.mkv", {}, "zlib");
    // mkvextract counts tracks from 0, so its 2 and 4 are the tracks numbered 3 and 5 in the film.
    run({"/usr/bin/mkvextract", d / "film.mkv", "tracks", "2:" + d / "out.srt",
         "4:" + d / "out.sup"});
    write_text(d / "fake.mkv", "nothing like a film");
    run({"/usr/bin/ffmpeg", "-loglevel", "error", "-i", d / "clip.mkv", "-c:v", "libvpx", "-an",
         d / "clip.webm"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const char* name) { return *dir_ / name; }
  // One directory for the whole suite, since building the films is slow. It is a pointer so that
  // SetUpTestSuite and TearDownTestSuite decide its lifetime.
  static TempDir* dir_;
};
TempDir* MatroskaSubtitles::dir_ = nullptr;

TEST_F(MatroskaSubtitles, TracksAreListedAsMkvmergeSeesThem) {
  const auto sources = list_subtitle_sources(path("zlib.mkv"), false);
  ASSERT_TRUE(sources) << sources.error().message;
  EXPECT_FALSE(sources->embedded_error);
  // mkvmerge's own JSON listing is the reference, so the expected values need not be written out
  // here.
  const auto info = parse_json(run({"/usr/bin/mkvmerge", "-J", path("zlib.mkv")}));
  ASSERT_TRUE(info);
  // These point into `info`, which must outlive them.
  std::vector<const json*> subtitle_tracks;
  for (const auto& tr : (*info)["tracks"])
    if (tr["type"] == "subtitles") subtitle_tracks.push_back(&tr);
  ASSERT_EQ(sources->embedded.size(), subtitle_tracks.size());
  for (std::size_t i = 0; i < subtitle_tracks.size(); ++i) {
    const auto& p = (*subtitle_tracks[i])["properties"];
    const auto& got = sources->embedded[i];
    // The id is compared with the "number" property, the track number stored in the file, not with
    // mkvmerge's own id, which counts from 0.
    EXPECT_EQ(got.id, std::to_string(p["number"].get<int>()));
    EXPECT_EQ(got.codec, p["codec_id"].get<std::string>());
    EXPECT_EQ(got.forced, p.value("forced_track", false));
    EXPECT_EQ(got.name, p.value("track_name", ""));
    EXPECT_TRUE(got.supported) << got.codec;
    // The ASS file was muxed without a --compression option, so either state is accepted for its
    // track.
    EXPECT_TRUE(got.compressed || got.codec == "S_TEXT/ASS");
  }
  EXPECT_EQ(sources->embedded[0].language, "en");
  // The muxer was given "ger"; the listing has the two-letter form.
  EXPECT_EQ(sources->embedded[1].language, "de");
  // Another video lists nothing and no error; a Matroska name over other bytes is refused.
  const auto webm = list_subtitle_sources(path("clip.webm"), false);
  ASSERT_TRUE(webm);
  EXPECT_TRUE(webm->embedded.empty());
  EXPECT_FALSE(webm->embedded_error);
  EXPECT_EQ(load_mkv_subtitles(path("clip.webm"), "1", {}, nullptr, false, {}).error().message,
            kSubtitleInvalidText);
  EXPECT_EQ(list_subtitle_sources(path("fake.mkv"), false).error().message,
            "OPEN_FORMAT_REFUSED");
}

TEST_F(MatroskaSubtitles, TextCuesEqualWhatMkvextractWrites) {
  // mkvextract's file goes through the sidecar loader, so both sides are compared as cues after
  // text cleaning and not as raw SRT.
  const auto extracted = load_text_subtitles(path("out.srt"));
  ASSERT_TRUE(extracted) << extracted.error().message;
  for (const char* film : {"film.mkv", "nocues.mkv", "zlib.mkv"}) {
    const auto got = load_mkv_subtitles(path(film), "3", {}, nullptr, true, {});
    ASSERT_TRUE(got) << film << ": " << got.error().message;
    ASSERT_EQ(got->size(), extracted->size()) << film;
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_NEAR((*got)[i].start, (*extracted)[i].start, 1e-9) << film << i;
      EXPECT_NEAR((*got)[i].end, (*extracted)[i].end, 1e-9) << film << i;
      EXPECT_EQ((*got)[i].text(), (*extracted)[i].text()) << film << i;
    }
  }
  // Equality alone would also hold if both sides kept the tags, so this pins that <i> is gone.
  EXPECT_EQ((*extracted)[0].text(), "cue 0");
}

TEST_F(MatroskaSubtitles, AWindowReadsTheSameCuesWithAndWithoutTheIndex) {
  const auto indexed = load_mkv_subtitles(path("film.mkv"), "3", 480.0, nullptr, false, {});
  const auto scanned = load_mkv_subtitles(path("nocues.mkv"), "3", 480.0, nullptr, false, {});
  ASSERT_TRUE(indexed) << indexed.error().message;
  ASSERT_TRUE(scanned) << scanned.error().message;
  ASSERT_EQ(indexed->size(), scanned->size());
  for (std::size_t i = 0; i < indexed->size(); ++i) {
    EXPECT_EQ((*indexed)[i].start, (*scanned)[i].start);
    EXPECT_EQ((*indexed)[i].text(), (*scanned)[i].text());
  }
  // The window 465..630 s with 120 s looked back: the cues from 350 s to 630 s.
  ASSERT_FALSE(indexed->empty());
  // Looking back from 465 s reaches 345 s, and the first cue start at or after that is 350. The
  // cue at 630 s shows that the window's end is included.
  EXPECT_EQ(indexed->front().start, 350);
  EXPECT_EQ(indexed->back().start, 630);
}

TEST_F(MatroskaSubtitles, AssAndPictureTracks) {
  const auto ass = load_mkv_subtitles(path("zlib.mkv"), "4", {}, nullptr, true, {});
  ASSERT_TRUE(ass) << ass.error().message;
  ASSERT_EQ(ass->size(), 2u);
  EXPECT_EQ((*ass)[0].text(), "Hello, world");
  EXPECT_EQ((*ass)[0].end, 2.5);
  EXPECT_EQ((*ass)[1].text(), "one\ntwo three {not an override}");
  // The picture track in the viewer's window equals the ".sup" mkvextract writes.
  const auto sup = load_sup_subtitles(path("out.sup"), SubtitleWindow{0, 150}, nullptr, {});
  ASSERT_TRUE(sup) << sup.error().message;
  for (const char* film : {"film.mkv", "zlib.mkv"}) {
    const auto pics = load_mkv_subtitles(path(film), "5", {}, nullptr, false, {});
    ASSERT_TRUE(pics) << film << ": " << pics.error().message;
    ASSERT_EQ(pics->size(), 2u) << film;
    ASSERT_EQ(pics->size(), sup->size());
    for (std::size_t i = 0; i < pics->size(); ++i) {
      // Matroska stores times in ticks while a ".sup" file counts at 90 kHz, so the two may differ
      // by rounding.
      EXPECT_NEAR((*pics)[i].start, (*sup)[i].start, 0.002) << film;
      EXPECT_EQ(std::get<BitmapCueBody>((*pics)[i].body).png,
                std::get<BitmapCueBody>((*sup)[i].body).png);
    }
    EXPECT_NEAR((*pics)[0].start, 1, 0.002);
    EXPECT_NEAR((*pics)[0].end, 3, 0.002);
  }
  // The whole picture track needs a recogniser.
  EXPECT_EQ(load_mkv_subtitles(path("film.mkv"), "5", {}, nullptr, true, {}).error().message,
            kSubtitleUnsupportedText);
  // Stands in for text recognition by returning the picture's width, which shows that the right
  // picture, cut to its box, reached the recogniser.
  const BitmapRecogniser ocr = [](const RgbaPicture& p) -> Result<std::string> {
    return std::to_string(p.width);
  };
  const auto read = load_mkv_subtitles(path("film.mkv"), "5", {}, &ocr, true, {});
  ASSERT_TRUE(read) << read.error().message;
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].text(), "40");
  EXPECT_EQ((*read)[1].text(), "20");
}

TEST_F(MatroskaSubtitles, TrackTextsAndCancelling) {
  // A single plus sign and leading zeros are accepted as the same number.
  for (const char* same : {"3", "+3", "03"})
    EXPECT_TRUE(load_mkv_subtitles(path("film.mkv"), same, {}, nullptr, true, {})) << same;
  // Zero, a minus sign, trailing letters, a missing digit, a doubled sign and a number past 64
  // bits are refused as invalid text. A well-formed number that names no subtitle track gets the
  // unsupported message instead.
  for (const char* bad : {"0", "-3", "3a", "", "+", "++3", "99999999999999999999"})
    EXPECT_EQ(load_mkv_subtitles(path("film.mkv"), bad, {}, nullptr, true, {}).error().message,
              kSubtitleInvalidText)
        << bad;
  // Track 1 is the video, 7 does not exist.
  for (const char* absent : {"1", "7"})
    EXPECT_EQ(load_mkv_subtitles(path("film.mkv"), absent, {}, nullptr, true, {}).error().message,
              kSubtitleUnsupportedText);
  CancelSource stop;
  stop.cancel();
  const auto cancelled = load_mkv_subtitles(path("film.mkv"), "3", {}, nullptr, true, stop.token());
  // Cancelling is a success with no cues, not an error.
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->empty());
}

// The block-to-cue step by itself.
TEST(SubtitleBlocks, WindowsDurationsAndLimits) {
  const auto text = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  SubtitleTrackReader r;
  // One tick is one second here, so the timestamps below read as seconds.
  r.tick_seconds = 1;
  ASSERT_TRUE(pgs_from_blocks(r, -5, text("before zero"), std::nullopt));
  ASSERT_TRUE(pgs_from_blocks(r, 2, text("<i>next</i>"), 0));
  ASSERT_TRUE(pgs_from_blocks(r, 10, text("own end"), 1));
  ASSERT_TRUE(pgs_from_blocks(r, 10.5, text("   "), 1));  // empty after cleaning: nothing
  ASSERT_TRUE(pgs_from_blocks(r, 11, text("last"), std::nullopt));
  // The count is of cleaned text: "before zero" 11, "next" 4 without its tags, "own end" 7 and
  // "last" 4. The blank block adds nothing.
  EXPECT_EQ(r.text_bytes, 11u + 4 + 7 + 4);
  const auto cues = finish_subtitle_cues(r);
  ASSERT_EQ(cues.size(), 4u);
  // The block at -5 has its start raised to 0.
  EXPECT_EQ(cues[0].start, 0);
  EXPECT_EQ(cues[0].end, 2);   // guessed, cut at the next start
  EXPECT_EQ(cues[1].end, 6);   // a duration of 0 is none: 4 s
  EXPECT_EQ(cues[2].end, 11);  // its own duration
  EXPECT_EQ(cues[3].end, 15);  // the last guessed end stays

  SubtitleTrackReader w;
  w.tick_seconds = 1;
  // The window (200, 300) takes blocks from 80 s (120 s looked back) to 300 s.
  w.window = SubtitleWindow{200, 300};
  ASSERT_TRUE(pgs_from_blocks(w, 301, text("after"), 1));
  ASSERT_TRUE(pgs_from_blocks(w, 79, text("long before"), 1));
  ASSERT_TRUE(pgs_from_blocks(w, 80, text("looked back"), 1));
  ASSERT_TRUE(pgs_from_blocks(w, 300, text("at the end"), 1));
  // The blocks at 80 and 300 stay and those at 79 and 301 go, so both limits are inclusive.
  EXPECT_EQ(finish_subtitle_cues(w).size(), 2u);
  w.window = SubtitleWindow{60, 200};
  ASSERT_TRUE(pgs_from_blocks(w, 0, text("looked back"), 1));
  // A count of 1 also shows that the previous finish_subtitle_cues emptied the reader; otherwise
  // the two earlier cues would still be counted.
  EXPECT_EQ(finish_subtitle_cues(w).size(), 1u);

  // The block that takes the track past 8 MiB of text is refused.
  SubtitleTrackReader big;
  // 8 MiB / 32 is 262144 bytes, the most one text block may hold, so 32 blocks fill the track's
  // allowance exactly and a single further byte exceeds it.
  const std::string quarter(kSubtitleTextBytes / 32, 'x');
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(pgs_from_blocks(big, i, text(quarter), 1));
  EXPECT_EQ(pgs_from_blocks(big, 40, text("y"), 1).error().message, kSubtitleTooLargeText);
}

TEST(SubtitleBlocks, CompressedPayloadLimits) {
  // Compresses n bytes of 0x80 in the zlib format; compressBound gives a buffer large enough for
  // any outcome.
  const auto deflated = [](std::size_t n) {
    std::vector<std::uint8_t> in(n, 0x80), out(compressBound(n));
    uLongf size = out.size();
    compress(out.data(), &size, in.data(), in.size());
    out.resize(size);
    return out;
  };
  SubtitleTrackReader pgs;
  pgs.compressed = true;
  pgs.codec = SubtitleCodec::Pgs;
  // 0x80 segments of size 0x8080 would run past the end: inflated, then read as PGS.
  EXPECT_EQ(pgs_from_blocks(pgs, 0, deflated(2097152), 1).error().message, kSubtitleInvalidText);
  EXPECT_EQ(pgs_from_blocks(pgs, 0, deflated(2097153), 1).error().message, kSubtitleTooLargeText);
  // These bytes are not a zlib stream, which counts as invalid, not as too large.
  EXPECT_EQ(pgs_from_blocks(pgs, 0, {1, 2, 3}, 1).error().message, kSubtitleInvalidText);
  SubtitleTrackReader text;
  text.compressed = true;
  // One byte over the 262144 allowed for a text block, far below the limit for PGS.
  EXPECT_EQ(pgs_from_blocks(text, 0, deflated(262145), 1).error().message, kSubtitleTooLargeText);
}

TEST(SubtitleBlocks, AssEvents) {
  struct Case {
    const char* event;
    std::optional<std::string> text;
  };
  // A brace block is removed when it starts with a backslash and is closed, so "{x}" and the
  // unclosed "{\b1 cd" stay. Commas after the eighth belong to the text, and the last event, with
  // six commas, has none.
  const Case cases[] = {
      {"1,0,Default,,0,0,0,,{\\i1}word{\\i0}", "word"},
      {"1,0,Default,,0,0,0,,a, b, c", "a, b, c"},
      {"1,0,Default,,0,0,0,,{x}y", "{x}y"},
      {"1,0,Default,,0,0,0,,ab{\\b1 cd", "ab{\\b1 cd"},
      {"1,0,Default,,0,0,0,,one\\Ntwo\\nthree", "one\ntwo\nthree"},
      {"1,0,Default,,0,0,0,,a\\hb", "a b"},
      {"1,0,Default,,0,0,0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ass_event_text(c.event), c.text) << c.event;
  SubtitleTrackReader r;
  r.codec = SubtitleCodec::Ass;
  // An event without its eight commas makes the whole block invalid when it comes through
  // pgs_from_blocks.
  EXPECT_EQ(pgs_from_blocks(r, 0, {'a', ','}, 1).error().message, kSubtitleInvalidText);
}

TEST(SubtitleBlocks, CodecClasses) {
  EXPECT_EQ(subtitle_codec_class("S_TEXT/UTF8"), SubtitleCodec::Text);
  EXPECT_EQ(subtitle_codec_class("S_TEXT/WEBVTT"), SubtitleCodec::Text);
  EXPECT_EQ(subtitle_codec_class("S_SSA"), SubtitleCodec::Ass);
  EXPECT_EQ(subtitle_codec_class("S_HDMV/PGS"), SubtitleCodec::Pgs);
  EXPECT_EQ(subtitle_codec_class("S_VOBSUB"), SubtitleCodec::Unsupported);
  // The match is case-sensitive.
  EXPECT_EQ(subtitle_codec_class("s_text/utf8"), SubtitleCodec::Unsupported);
}

}  // namespace
}  // namespace tw::media
