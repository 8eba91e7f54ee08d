/*
 * Runs the FFmpeg layer against real files: error texts, reading media through an already open
 * descriptor, and choosing an output container by file name. The input test makes a tone with the
 * ffmpeg tool in a temporary directory and opens it, then writes three small text files that name
 * another file or address and must be refused. Opening is judged by its integer result, 0 for
 * success and negative for failure.
 */
#include "core/media/ff/ff.h"

#include <gtest/gtest.h>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::media::ff {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;

void ffmpeg(const TempDir& home, std::vector<std::string> args) {
  // Global options go in front of the caller's arguments. A failed ASSERT leaves only this helper,
  // so the calling test goes on.
  args.insert(args.begin(), {"-loglevel", "error", "-y"});
  std::string out;
  ASSERT_EQ(tw::testing::run_tool("/usr/bin/ffmpeg", args, home.path(), &out), 0) << out;
}

int open_path(const std::string& path, Input& in) {
  auto file = platform::File::open_read(path);
  // A file that cannot be opened gives a negative code too, so callers check one integer.
  if (!file) return AVERROR(ENOENT);
  return Input::open(std::move(*file), in);
}

TEST(FfErrorText, NamesTheCodeOrTheMissingCodecMarker) {
  // The code is the negative of 0x41444E49, which in 32 bits reads 0xBEBBB1B7.
  EXPECT_EQ(context_error("解碼失敗:", AVERROR_INVALIDDATA),
            "解碼失敗:Invalid data found when processing input (AVERROR(0xBEBBB1B7))");
  for (int missing : {AVERROR_DECODER_NOT_FOUND, AVERROR_ENCODER_NOT_FOUND}) {
    const std::string text = error_text(missing);
    EXPECT_NE(text.find("(CODECNOTFOUND)"), std::string::npos) << text;
    EXPECT_EQ(text.find("AVERROR(0x"), std::string::npos) << text;
  }
}

// A source is read from its own descriptor, and a container that points at other files or
// addresses (playlists, concat lists, image sequences) is refused instead of followed.
TEST(FfInput, ReadsTheDescriptorAndRefusesContainersThatOpenOtherFiles) {
  TempDir dir;
  ffmpeg(dir, {"-f", "lavfi", "-i", "sine=d=1", dir / "tone.wav"});
  Input in;
  ASSERT_EQ(open_path(dir / "tone.wav", in), 0);
  ASSERT_GE(in.first_stream(AVMEDIA_TYPE_AUDIO), 0);
  EXPECT_EQ(in.first_stream(AVMEDIA_TYPE_VIDEO), -1);
  EXPECT_EQ(in->streams[0]->codecpar->sample_rate, 44100);

  write_text(dir / "list.m3u8", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" +
                                    (dir / "tone.wav") + "\n#EXT-X-ENDLIST\n");
  write_text(dir / "list.ffconcat", "ffconcat version 1.0\nfile '" + (dir / "tone.wav") + "'\n");
  write_text(dir / "list.sdp",
             "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\n"
             "t=0 0\nm=audio 5004 RTP/AVP 0\n");
  for (const char* name : {"list.m3u8", "list.ffconcat", "list.sdp"}) {
    Input refused;
    EXPECT_LT(open_path(dir / name, refused), 0) << name;
  }
}

TEST(FfOutput, WritesAContainerIntoTheOpenFile) {
  TempDir dir;
  auto file = platform::File::create_or_truncate(dir / "out.m4a");
  ASSERT_TRUE(file);
  Output out;
  ASSERT_EQ(Output::open(*file, "out.m4a", out), 0);
  EXPECT_STREQ(out->oformat->name, "ipod");
  Output none;
  EXPECT_LT(Output::open(*file, "out.nosuchformat", none), 0);
}

}  // namespace
}  // namespace tw::media::ff
