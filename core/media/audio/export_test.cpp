#include "core/media/audio/export.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/kinds/mpeg_frame.h"
#include "core/media/audio/audio_testing.h"

namespace tw::media::audio {
namespace {

using testing::ffmpeg;
using testing::probe;
using testing::probe_seconds;
using testing::TempDir;
using testing::tool;
using tw::testing::read_text;
using tw::testing::write_text;

TEST(AudioExportNames, ExtensionsAndOutputExtensions) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"/a/b.tar.GZ", "gz"},
                                                                  {"/a/.profile", ""},
                                                                  {"/a/name.", ""},
                                                                  {"/a/..", ""},
                                                                  {"/a/b/", ""},
                                                                  {"Song.MP3", "mp3"},
                                                                  {"/a.b/c", ""},
                                                                  {"/a/x.Fl\xff", "fl\xef\xbf\xbd"},
                                                                  {"", ""},
                                                                  {"/a/..mp3", "mp3"},
                                                                  {"/a/b.c.WaV", "wav"}};
  for (const auto& [path, ext] : cases) EXPECT_EQ(extension_lower(path), ext) << path;

  EXPECT_EQ(audio_output_ext(ExportFormat::Mp3, "/a/x.flac"), "mp3");
  EXPECT_EQ(audio_output_ext(ExportFormat::M4a, "/a/x.flac"), "m4a");
  EXPECT_EQ(audio_output_ext(ExportFormat::Wav, "/a/x.flac"), "wav");
  EXPECT_EQ(audio_output_ext(ExportFormat::Keep, "/a/x.FLAC"), "flac");
}

// MPEG-1 Layer III frames at 44,100 Hz, 128 kbit/s, stereo: 417 bytes (418 padded), 1152
// samples (about 26.12 ms). Each frame's body is filled with its own number, so the kept frames
// can be told apart in the output.
std::string frame(int number, bool padded = false) {
  std::string f(padded ? 418 : 417, static_cast<char>(number));
  f[0] = static_cast<char>(0xFF);
  f[1] = static_cast<char>(0xFB);
  f[2] = static_cast<char>(0x90 | (padded ? 0x02 : 0));
  f[3] = 0x00;
  return f;
}

std::string xing_frame() {
  std::string f = frame(0);
  f.replace(4 + 32, 4, "Xing");
  return f;
}

constexpr double kFrame = 1152.0 / 44100;

// Where frame `n` (0 is the first frame of the file) starts: frame times are added up one frame
// after the other, so a boundary is compared exactly as the cut computes it.
double frame_start(int n) {
  double t = 0;
  for (int i = 0; i < n; ++i) t += kFrame;
  return t;
}

// The numbers of the frames in a cut result, after checking its leading Info frame.
std::vector<int> kept_numbers(const std::string& out) {
  std::vector<int> numbers;
  const auto head = kinds::mpeg_audio_frame(out);
  EXPECT_TRUE(head);
  if (!head) return numbers;
  const std::string info = out.substr(0, head->length);
  EXPECT_NE(info.find("Info"), std::string::npos);
  std::size_t p = head->length;
  while (p + 4 <= out.size()) {
    const auto f = kinds::mpeg_audio_frame(out.substr(p, 4));
    EXPECT_TRUE(f) << "no frame at " << p;
    if (!f) break;
    numbers.push_back(static_cast<std::uint8_t>(out[p + 4]));
    p += f->length;
  }
  return numbers;
}

TEST(Mp3Trim, KeepsTheFramesThatOverlapTheRanges) {
  // An ID3v2 tag (with a false sync inside), junk, a Xing frame, ten frames and a cut-off one.
  std::string id3 = std::string("ID3\x03\x00\x00\x00\x00\x00\x14", 10) + std::string(20, '\xFF');
  std::string data = id3 + "junk" + xing_frame();
  for (int i = 1; i <= 10; ++i) data += frame(i, i == 4);
  data += frame(11).substr(0, 100);

  struct Case {
    std::vector<TimeRange> ranges;
    std::vector<int> kept;
  };
  // Frame i (1-based, after the header frame) spans [i, i + 1) frame durations.
  const std::vector<Case> cases = {
      {{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {{{0, kFrame * 1.5}}, {1}},                 // the header frame is never kept
      {{{0, frame_start(3)}}, {1, 2}},            // an end on a boundary keeps no more
      {{{frame_start(3), frame_start(4)}}, {3}},  // a start on a frame's end drops it
      {{{kFrame * 2.5, kFrame * 2.6}, {kFrame * 8.5, 100}}, {2, 8, 9, 10, 11}},
  };
  for (const auto& c : cases) {
    auto out = trim_mp3_frames(data, c.ranges);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(kept_numbers(*out), c.kept) << c.ranges.size();
  }
  // The cut-off last frame is copied with the bytes there are.
  auto all = trim_mp3_frames(data, {});
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->ends_with(frame(11).substr(0, 100)));
}

TEST(Mp3Trim, InfoFrameDescribesTheKeptFrames) {
  std::string data;
  for (int i = 1; i <= 5; ++i) data += frame(i);
  auto out = trim_mp3_frames(data, {{0, frame_start(3)}});
  ASSERT_TRUE(out);
  const auto head = kinds::mpeg_audio_frame(*out);
  ASSERT_TRUE(head);
  const std::size_t at = out->find("Info");
  ASSERT_LT(at, head->length);
  auto be32 = [&](std::size_t p) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>((*out)[p + i]);
    return v;
  };
  EXPECT_EQ(be32(at + 4) & 3, 3u);  // frame and byte counts present
  EXPECT_EQ(be32(at + 8), 3u);
  EXPECT_EQ(be32(at + 12), out->size());
}

TEST(Mp3Trim, Refusals) {
  EXPECT_EQ(trim_mp3_frames("", {}).error().message, kNoMp3DataText);
  EXPECT_EQ(trim_mp3_frames(std::string(5000, 'x'), {}).error().message, kNoMp3DataText);
  // A tag that claims more bytes than the file has.
  EXPECT_EQ(trim_mp3_frames(std::string("ID3\x03\x00\x00\x7F\x7F\x7F\x7F", 10) + frame(1), {})
                .error()
                .message,
            kNoMp3DataText);
  EXPECT_EQ(trim_mp3_frames(xing_frame() + frame(1) + frame(2), {{10, 20}}).error().message,
            kNoSoundInRangeText);
  // Only the header frame is in range.
  EXPECT_EQ(trim_mp3_frames(xing_frame() + frame(1), {{0, kFrame / 2}}).error().message,
            kNoSoundInRangeText);
}

class AudioExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    ffmpeg(d, {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=10", "-ac", "2", d / "tone.wav"});
    // lame writes an ID3v2 tag and a Xing/Info frame; one constant, one variable bit rate.
    tool(d, "/usr/bin/lame",
         {"--quiet", "-b", "128", "--tt", "Song", "--add-id3v2", d / "tone.wav", d / "Song.MP3"});
    tool(d, "/usr/bin/lame",
         {"--quiet", "-V", "4", "--tt", "Song", "--add-id3v2", d / "tone.wav", d / "vbr.mp3"});
    ffmpeg(d, {"-i", d / "tone.wav", "-c:a", "flac", d / "tone.flac"});
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
};
TempDir* AudioExport::dir_ = nullptr;

TEST_F(AudioExport, Mp3CutsKeepFramesWithoutReencoding) {
  const TempDir& d = *dir_;
  for (const char* source : {"Song.MP3", "vbr.mp3"}) {
    SCOPED_TRACE(source);
    ExportSpec spec;
    spec.ranges = {{1.0, 2.0}, {5.0, 6.5}};
    const std::string out = d / (std::string("cut-") + source + ".mp3");
    auto done = export_audio(d / source, spec, ExportFormat::Mp3, out);
    ASSERT_TRUE(done) << done.error().message;
    const std::string bytes = read_text(out);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 0xFF);  // a frame, no tag first
    // Each range may gain up to one frame at each end.
    EXPECT_NEAR(probe_seconds(d, out), 2.5, 4 * kFrame);
    std::string report;
    tw::testing::run_tool("/usr/bin/mp3val", {out}, d.path(), &report);
    // The tags come afterwards, from the caller: their absence is the one remark allowed.
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("WARNING") || line.starts_with("PROBLEM")) {
        EXPECT_NE(line.find("No supported tags"), std::string::npos) << report;
      }
    }
  }
}

TEST_F(AudioExport, CopiesReencodesOrRefusesByFormat) {
  const TempDir& d = *dir_;
  // Unchanged format, whole file: a byte copy.
  ASSERT_TRUE(export_audio(d / "tone.flac", {}, ExportFormat::Keep, d / "copy.flac"));
  EXPECT_EQ(read_text(d / "copy.flac"), read_text(d / "tone.flac"));

  // A FLAC cannot be trimmed in its own format.
  ExportSpec ranged;
  ranged.ranges = {{1, 2}};
  auto refused = export_audio(d / "tone.flac", ranged, ExportFormat::Keep, d / "x.flac");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "無法輸出成 flac 格式;請改存成 MP3、M4A 或 WAV");

  // A WAV with ranges that stays WAV is decoded again.
  ASSERT_TRUE(export_audio(d / "tone.wav", ranged, ExportFormat::Keep, d / "cut.wav"));
  EXPECT_NEAR(probe_seconds(d, d / "cut.wav"), 1.0, 0.1);

  // FLAC to M4A, at the asked rate.
  ExportSpec m4a;
  m4a.kbps = 128;
  ASSERT_TRUE(export_audio(d / "tone.flac", m4a, ExportFormat::M4a, d / "tone.m4a"));
  EXPECT_EQ(probe(d, d / "tone.m4a", "codec_name"), "aac");
  EXPECT_NEAR(probe_seconds(d, d / "tone.m4a"), 10.0, 0.1);

  // A conversion that asks to re-encode an MP3 gets a new bit rate instead of a copy.
  ExportSpec lower;
  lower.kbps = 128;
  lower.reencode = true;
  ASSERT_TRUE(export_audio(d / "vbr.mp3", lower, ExportFormat::Mp3, d / "lower.mp3"));
  EXPECT_EQ(probe(d, d / "lower.mp3", "bit_rate"), "128000");

  // Not an audio file by content.
  write_text(d / "fake.mp3", std::string(4096, 'x'));
  auto fake = export_audio(d / "fake.mp3", {}, ExportFormat::Keep, d / "fake-out.mp3");
  EXPECT_FALSE(fake);
}

}  // namespace
}  // namespace tw::media::audio
