/*
 * Checks codec naming, the MP4 box walk and the replacement of failure texts. Small helpers nest
 * boxes into byte strings that form minimal MP4 files, which are written to a temporary folder and
 * read back through the path overload, so the file reading is exercised along with the parsing.
 * The error text test relies on the same files to show when a message is replaced and when it is
 * left alone.
 */
#include "core/media/video/codec_text.h"

#include <gtest/gtest.h>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::media::video {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;

// The size field is big-endian and counts its own 8-byte header, so 4 bytes of content give 00 00
// 00 0C.
std::string box(std::string_view type, std::string_view content) {
  const std::uint32_t size = static_cast<std::uint32_t>(8 + content.size());
  std::string out;
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  return out + std::string(type) + std::string(content);
}

// A track whose handler is `handler` and whose first sample entry has the code `fourcc`.
std::string trak(std::string_view handler, std::string_view fourcc) {
  // The 8 leading zero bytes put the handler at offset 8, where fourcc_in_moov looks for it.
  const std::string hdlr =
      box("hdlr", std::string(8, '\0') + std::string(handler) + std::string(12, '\0'));
  // The explicit length of 12 is needed because the literal holds NUL bytes. It places the code at
  // offset 12 of the content.
  const std::string stsd = box("stsd", std::string("\0\0\0\0\0\0\0\1\0\0\0\x56", 12) +
                                           std::string(fourcc) + std::string(8, '\0'));
  return box("trak", box("tkhd", std::string(20, '\0')) +
                         box("mdia", box("mdhd", std::string(24, '\0')) + hdlr +
                                         box("minf", box("stbl", stsd))));
}

std::string ftyp() { return box("ftyp", "isom\0\0\0\0isom"); }

TEST(CodecNames, KnownCodesAndOthersAsText) {
  // "AVC1" shows that lookup is case-sensitive. In the last case the invalid byte FF becomes the
  // three bytes EF BF BD while the NUL survives, so 4 bytes grow to 6.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"avc1", "H.264"},
      {"hvc1", "HEVC (H.265)"},
      {"dvh1", "Dolby Vision (HEVC)"},
      {"apcn", "Apple ProRes"},
      {"vp09", "VP9"},
      {"mjpb", "Motion JPEG"},
      {"AVC1", "AVC1"},
      {" xy ", "xy"},
      {std::string("a\xff\0b", 4), std::string("a\xef\xbf\xbd\0b", 6)}};
  for (const auto& [code, name] : cases) EXPECT_EQ(codec_display_name(code), name) << code;
}

TEST(CodecFourcc, WalksToTheFirstVideoTrack) {
  TempDir dir;
  struct Case {
    std::string name, bytes;
    std::optional<std::string> expected;
  };
  // One MiB of data in front of moov has to be skipped by its size.
  const std::string big_mdat = box("mdat", std::string(1 << 20, 'x'));
  // A 64-bit sized box before the moov box.
  std::string wide = std::string("\0\0\0\1free\0\0\0\0\0\0\0\x18", 16) + std::string(8, 'z');
  // The broken case has a child that claims 0x1000 (4096) bytes, more than its moov holds. The
  // short-header case claims 4 bytes, less than the 8 of its own header.
  const std::vector<Case> cases = {
      {"audio-then-video.mp4", ftyp() + box("moov", trak("soun", "mp4a") + trak("vide", "hvc1")),
       "hvc1"},
      {"moov-after-mdat.mov", ftyp() + big_mdat + wide + box("moov", trak("vide", "apcn")), "apcn"},
      {"moov-to-end.mp4", ftyp() + std::string("\0\0\0\0moov", 8) + trak("vide", "avc1"), "avc1"},
      {"no-video.mp4", ftyp() + box("moov", trak("soun", "mp4a")), std::nullopt},
      {"no-moov.mkv", std::string("\x1A\x45\xDF\xA3", 4) + std::string(100, '\0'), std::nullopt},
      // A child that runs past its parent ends the walk.
      {"broken.mp4", ftyp() + box("moov", std::string("\0\0\x10\0trak", 8) + trak("vide", "avc1")),
       std::nullopt},
      {"short-header.mp4", ftyp() + std::string("\0\0\0\4moov", 8), std::nullopt},
      {"empty.mp4", "", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text(dir / c.name, c.bytes);
    EXPECT_EQ(mp4_video_fourcc(dir / c.name), c.expected) << c.name;
  }
  EXPECT_EQ(mp4_video_fourcc(dir / "missing.mp4"), std::nullopt);
}

TEST(CodecErrorText, ReplacesMissingDecoderFailuresOnly) {
  TempDir dir;
  write_text(dir / "hevc.mp4", ftyp() + box("moov", trak("vide", "hvc1")));
  write_text(dir / "dv.mp4", ftyp() + box("moov", trak("vide", "dvh1")));
  // Read as a box size, the first four bytes give 440786851, far past this 68-byte file, so no
  // code is found and the general text is expected.
  write_text(dir / "clip.mkv", std::string("\x1A\x45\xDF\xA3", 4) + std::string(64, '\0'));
  const std::string hevc =
      "這台電腦沒有「HEVC "
      "(H.265)」影片的解碼器，無法轉檔。請安裝對應的解碼器後再試，或改用其他程式轉成 H.264。";
  EXPECT_EQ(video_codec_error_text("無法讀取這個影片:Decoder not found (CODECNOTFOUND)",
                                   dir / "hevc.mp4"),
            hevc);
  // The trigger is in lower case here, which checks that the search ignores ASCII case.
  EXPECT_EQ(video_codec_error_text("x (0xc00d36c4)", dir / "hevc.mp4"), hevc);
  EXPECT_NE(video_codec_error_text("codecNotFound", dir / "dv.mp4").find("「Dolby Vision (HEVC)」"),
            std::string::npos);
  EXPECT_EQ(video_codec_error_text("0XC00D5212", dir / "clip.mkv"), kNoDecoderText);
  EXPECT_EQ(video_codec_error_text("已取消", dir / "hevc.mp4"), "已取消");
  // An error number that is not a trigger leaves the text as it is, even though the source has a
  // readable codec.
  EXPECT_EQ(
      video_codec_error_text("編碼失敗:Invalid argument (AVERROR(0xFFFFFFEA))", dir / "hevc.mp4"),
      "編碼失敗:Invalid argument (AVERROR(0xFFFFFFEA))");
}

}  // namespace
}  // namespace tw::media::video
