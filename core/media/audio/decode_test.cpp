/*
 * Checks the decoder at two levels: its pure rules against fixed numbers, and its file calls
 * against real media. The fixture has ffmpeg make the sources once per suite in one shared
 * temporary folder; the tests read them there and write their outputs beside them, so an output
 * must not take the name of a source. Successful exports are judged from outside, by probing the
 * written file or comparing its bytes, and the loudness curves by values worked out from the known
 * signal.
 */
#include "core/media/audio/decode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/media/audio/audio_testing.h"

namespace tw::media::audio {
namespace {

using testing::ffmpeg;
using testing::probe;
using testing::probe_seconds;
using testing::TempDir;
using tw::testing::read_text;
using tw::testing::write_text;

// Starts at the highest byte, `at` + 3, and shifts down to `at`, so the result does not depend on
// the host's byte order. The cast to an unsigned byte keeps values from 0x80 up from being
// sign-extended over the bytes already gathered. `s` must hold four bytes from `at`; 0C 04 00 00
// gives 0x040C, 1036.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
  return v;
}

TEST(AudioDecodeRules, RatesAndBitRatesFollowTheOutputFormat) {
  struct RateCase {
    DecodeFormat format;
    std::uint32_t native, expected;
  };
  for (const auto& c : std::vector<RateCase>{{DecodeFormat::Mp3, 22050, 44100},
                                             {DecodeFormat::Aac, 22050, 44100},
                                             {DecodeFormat::Mp3, 32000, 32000},
                                             {DecodeFormat::Aac, 32000, 44100},
                                             {DecodeFormat::Aac, 48000, 48000},
                                             {DecodeFormat::Mp3, 96000, 44100},
                                             {DecodeFormat::Wav, 96000, 96000},
                                             {DecodeFormat::Wav, 8000, 8000}})
    EXPECT_EQ(output_rate(c.format, c.native), c.expected) << c.native;

  EXPECT_EQ(mp3_kbps(320, 1), 128u);  // mono is always 128
  struct KbpsCase {
    std::uint32_t requested, mp3_stereo, aac;
  };
  // The midpoints test the tie rule: 144 lies 16 from both 128 and 160, and 224 lies 32 from both
  // 192 and 256. The last request does not fit a signed 32-bit integer, so a distance computed in
  // one would go wrong.
  for (const auto& c : std::vector<KbpsCase>{{0, 128, 96},
                                             {112, 128, 96},  // the tie takes the lower one
                                             {144, 128, 128},
                                             {176, 160, 160},
                                             {224, 192, 192},
                                             {256, 256, 192},
                                             {320, 320, 192},
                                             {4000000000u, 320, 192}}) {
    EXPECT_EQ(mp3_kbps(c.requested, 2), c.mp3_stereo) << c.requested;
    EXPECT_EQ(aac_kbps(c.requested), c.aac) << c.requested;
  }

  EXPECT_EQ(to_ticks(1.5), 15'000'000);
  EXPECT_EQ(to_ticks(std::nan("")), 0);
  // Converting a double outside the target's range is undefined in C++, so the limit has to be
  // applied before the cast; 1e300 seconds is far past it.
  EXPECT_EQ(to_ticks(1e300), std::numeric_limits<std::int64_t>::max());
}

TEST(AudioDecodeRules, WavHeaderLayout) {
  const std::string h = wav_header(48000, 2, 1000);
  ASSERT_EQ(h.size(), 44u);
  EXPECT_EQ(h.substr(0, 4), "RIFF");
  // The RIFF length leaves out its own 8 leading bytes: 44 - 8 + 1000 = 1036.
  EXPECT_EQ(le32(h, 4), 1036u);
  EXPECT_EQ(h.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le32(h, 16), 16u);
  // Reads two 16-bit fields in one go: the one at offset 20 lands in the low half, the one at 22
  // in the high half.
  EXPECT_EQ(le32(h, 20), 1u | 2u << 16);  // PCM, two channels
  EXPECT_EQ(le32(h, 24), 48000u);
  EXPECT_EQ(le32(h, 28), 192000u);
  EXPECT_EQ(le32(h, 32), 4u | 16u << 16);  // block alignment, bits per sample
  EXPECT_EQ(h.substr(36, 4), "data");
  EXPECT_EQ(le32(h, 40), 1000u);
}

// Sources made once by ffmpeg: rates and channel counts the rules treat differently, a silent
// file, a file whose loudest sample is the most negative one, and a video without sound.
class AudioDecode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    ffmpeg(d, {"-f", "lavfi", "-i", "sine=f=440:r=22050:d=2", "-ac", "1", "-c:a", "flac",
               d / "mono22k.flac"});
    ffmpeg(d, {"-f", "lavfi", "-i", "sine=f=440:r=32000:d=2", "-ac", "2", d / "stereo32k.wav"});
    ffmpeg(d, {"-f", "lavfi", "-i", "sine=f=440:r=96000:d=1", "-ac", "2", "-c:a", "flac",
               d / "hires.flac"});
    // Six channels copied from one, so the export has to fold them down to stereo.
    ffmpeg(d, {"-f", "lavfi", "-i", "sine=f=440:r=48000:d=2", "-af",
               "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", "-c:a", "libvorbis",
               d / "surround.ogg"});
    ffmpeg(d, {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=20", "-ac", "2", "-c:a", "libmp3lame",
               "-b:a", "192k", d / "long.mp3"});
    ffmpeg(d, {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=2", "-ac", "2", "-c:a", "wmav2",
               d / "tone.wma"});
    ffmpeg(d, {"-f", "lavfi", "-i", "anullsrc=r=8000:cl=mono", "-t", "1.234", d / "silence.wav"});
    ffmpeg(d, {"-f", "lavfi", "-i", "testsrc=s=64x48:r=24:d=1", "-c:v", "libx264", d / "mute.mp4"});
    // 48,000 Hz mono: 960 frames of silence, then one sample of -32768, then silence.
    std::string pcm(4800 * 2, '\0');
    // Little-endian 00 80 is 0x8000, the value -32768. The offset is doubled because each frame
    // takes two bytes.
    pcm[960 * 2] = 0x00;
    pcm[960 * 2 + 1] = static_cast<char>(0x80);
    write_text(d / "peak.wav", wav_header(48000, 1, static_cast<std::uint32_t>(pcm.size())) + pcm);
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;
};
TempDir* AudioDecode::dir_ = nullptr;

TEST_F(AudioDecode, ExportsKeepTheRatesAndBitRatesOfTheRules) {
  const TempDir& d = *dir_;
  struct Case {
    std::string source, output;
    DecodeFormat format;
    std::uint32_t kbps;
    std::string rate, channels, bit_rate;  // bit rate empty: not checked
  };
  const std::vector<Case> cases = {
      {"mono22k.flac", "a.mp3", DecodeFormat::Mp3, 320, "44100", "1", "128000"},
      {"mono22k.flac", "b.m4a", DecodeFormat::Aac, 128, "44100", "1", ""},
      {"stereo32k.wav", "c.mp3", DecodeFormat::Mp3, 224, "32000", "2", "192000"},
      {"stereo32k.wav", "d.m4a", DecodeFormat::Aac, 256, "44100", "2", ""},
      {"hires.flac", "e.wav", DecodeFormat::Wav, 0, "96000", "2", ""},
      {"surround.ogg", "f.wav", DecodeFormat::Wav, 0, "48000", "2", ""},
      {"tone.wma", "g.mp3", DecodeFormat::Mp3, 160, "44100", "2", "160000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.output);
    auto done = decode_audio_mf(d / c.source, d / c.output, c.format, {}, c.kbps);
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(probe(d, d / c.output, "sample_rate"), c.rate);
    EXPECT_EQ(probe(d, d / c.output, "channels"), c.channels);
    if (!c.bit_rate.empty()) {
      EXPECT_EQ(probe(d, d / c.output, "bit_rate"), c.bit_rate);
    }
    // The slack of 0.1 s leaves room for the padding codecs add; one MP3 frame at 44,100 Hz is
    // already 1152 / 44,100, about 26 ms.
    EXPECT_NEAR(probe_seconds(d, d / c.output), probe_seconds(d, d / c.source), 0.1);
  }
  // The AAC rate is the nearest offered one: 256 kbit/s asked gives 192.
  const double aac = std::stod(probe(d, d / "d.m4a", "bit_rate"));
  // The average rate of an AAC stream varies with the content, so 15% is allowed: 163,200 to
  // 220,800, which still rules out 160 and 256 kbit/s.
  EXPECT_NEAR(aac, 192000, 192000 * 0.15);
  EXPECT_EQ(probe(d, d / "d.m4a", "codec_name"), "aac");
}

TEST_F(AudioDecode, WavOutputHoldsTheDecodedSamplesBehindItsHeader) {
  const TempDir& d = *dir_;
  ASSERT_TRUE(decode_audio_mf(d / "stereo32k.wav", d / "copy.wav", DecodeFormat::Wav, {}, 0));
  const std::string in = read_text(d / "stereo32k.wav");
  const std::string out = read_text(d / "copy.wav");
  // The sizes are unsigned: without this check a shorter file would make `out.size() - 44` wrap
  // round to a huge number.
  ASSERT_GE(out.size(), 44u);
  EXPECT_EQ(out.substr(0, 44), wav_header(32000, 2, static_cast<std::uint32_t>(out.size() - 44)));
  EXPECT_EQ(out.size() - 44, 32000u * 2 * 2 * 2);  // two seconds, bit for bit
  // Compares from the end of the source, so the length of the header ffmpeg wrote does not matter.
  EXPECT_EQ(out.substr(44), in.substr(in.size() - (out.size() - 44)));
}

// A WAV file's sizes are 32-bit: an export that would pass them stops with a clear text instead
// of writing a file whose header lies.
TEST_F(AudioDecode, WavOutputStopsBeforeItsSizeFieldsOverflow) {
  const TempDir& d = *dir_;
  EXPECT_EQ(kWavDataLimit + 36, 0xFFFFFFFFu);
  auto source = platform::File::open_read(d / "stereo32k.wav");
  ASSERT_TRUE(source);
  // The source decodes to 256,000 bytes, so a limit of 100,000 is passed part of the way through.
  auto r =
      detail::decode_audio_mf(std::move(*source), d / "big.wav", DecodeFormat::Wav, {}, 0, 100'000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kWavTooLargeText);
  // The first call took the open file by move, so the second needs a freshly opened one.
  source = platform::File::open_read(d / "stereo32k.wav");
  ASSERT_TRUE(source);
  // Exactly at the limit is still written.
  EXPECT_TRUE(detail::decode_audio_mf(std::move(*source), d / "fits.wav", DecodeFormat::Wav, {}, 0,
                                      32000u * 2 * 2 * 2));
}

TEST_F(AudioDecode, RangesAreJoinedWithoutGaps) {
  const TempDir& d = *dir_;
  ASSERT_TRUE(
      decode_audio_mf(d / "long.mp3", d / "two.wav", DecodeFormat::Wav, {{0, 5}, {10, 15}}, 0));
  // 5 s + 5 s; the stretch from 5 to 10 s must leave no silence behind, which would give 15. The
  // slack covers cuts that land on buffer boundaries.
  EXPECT_NEAR(probe_seconds(d, d / "two.wav"), 10.0, 0.1);
  ASSERT_TRUE(
      decode_audio_mf(d / "long.mp3", d / "two.mp3", DecodeFormat::Mp3, {{2, 4}, {8, 9}}, 128));
  EXPECT_NEAR(probe_seconds(d, d / "two.mp3"), 3.0, 0.1);

  // A range past the end of the stream keeps nothing: the WAV is its header alone.
  ASSERT_TRUE(decode_audio_mf(d / "long.mp3", d / "none.wav", DecodeFormat::Wav, {{30, 40}}, 0));
  EXPECT_EQ(read_text(d / "none.wav"), wav_header(44100, 2, 0));
}

TEST_F(AudioDecode, PeaksOfSilenceAndOfTheMostNegativeSample) {
  const TempDir& d = *dir_;
  auto silent = audio_wave_peaks(d / "silence.wav");
  ASSERT_TRUE(silent) << silent.error().message;
  // 9,872 frames at 80 a bucket: 123 whole buckets and a partial one.
  EXPECT_EQ(silent->size(), 124u);
  EXPECT_TRUE(std::all_of(silent->begin(), silent->end(), [](auto v) { return v == 0; }));

  auto peak = audio_wave_peaks(d / "peak.wav");
  ASSERT_TRUE(peak) << peak.error().message;
  ASSERT_EQ(peak->size(), 10u);
  std::vector<std::uint8_t> expected(10, 0);
  // Frame 960 / 480 is bucket 2. The magnitude 32,768 shifted right by 7 is 256, one too many for
  // a byte: without the limit it would wrap to 0 and the loudest sample would look silent.
  expected[2] = 255;
  EXPECT_EQ(*peak, expected);

  auto tone = audio_wave_peaks(d / "long.mp3");
  ASSERT_TRUE(tone);
  EXPECT_NEAR(static_cast<double>(tone->size()), 2000, 3);
  // The sine's peak is 1/8 of full scale, lowered 3 dB when its one channel was spread on two:
  // about 2,896 >> 7.
  EXPECT_NEAR((*tone)[1000], 22, 2);
}

TEST_F(AudioDecode, FailuresNameTheirStep) {
  const TempDir& d = *dir_;
  // The video passes the open gate, so the error comes from the later search for an audio stream.
  auto mute = audio_wave_peaks(d / "mute.mp4");
  ASSERT_FALSE(mute);
  EXPECT_TRUE(mute.error().message.starts_with(std::string(kNoAudioStreamText)))
      << mute.error().message;
  auto mute_export = decode_audio_mf(d / "mute.mp4", d / "x.mp3", DecodeFormat::Mp3, {}, 128);
  ASSERT_FALSE(mute_export);
  EXPECT_TRUE(mute_export.error().message.starts_with(std::string(kNoAudioStreamText)));

  // A WAV into a folder that does not exist.
  auto no_folder =
      decode_audio_mf(d / "silence.wav", d / "missing/x.wav", DecodeFormat::Wav, {}, 0);
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().message.starts_with(kCreateFileText)) << no_folder.error().message;
}

}  // namespace
}  // namespace tw::media::audio
