/*
 * Checks the conversion worker at two levels. The first tests call the job reader, the progress
 * line and the JPEG metadata copiers directly, on byte strings built by small helpers, so the
 * expected result can be given byte for byte. The later ones start the separate worker program on
 * files in a fresh temporary folder and judge its exit code, its answer lines and the produced
 * file. They need ffmpeg, ffprobe, sox, lame, exiftool and identify under /usr/bin.
 */
#include "core/media/convert/worker.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/media/convert/worker_job.h"

namespace tw::media {
namespace {

using tw::testing::TempDir;

// --- the job -------------------------------------------------------------------------------

TEST(ConvertWorkerJob, ReadsObjectsArraysAndDefaults) {
  ConvertSettings defaults;
  ConvertSettings mp3;
  mp3.audio_fmt = "mp3";
  // 0 differs from the default of 85, so the array case shows that an explicit zero is not taken
  // for an absent key.
  mp3.image_quality = 0;
  struct Case {
    const char* text;
    WorkerJob want;
  } cases[] = {
      {R"({"kind":"image","src":"/a/p.png","out":"/a/o.jpg","settings":{}})",
       {ConvertKind::Image, "/a/p.png", "/a/o.jpg", defaults}},
      {" \n[\"audio\",\"/m/s.flac\",\"/m/o.mp3\",{\"audioFmt\":\"mp3\",\"imageQuality\":0}]\t",
       {ConvertKind::Audio, "/m/s.flac", "/m/o.mp3", mp3}},
      {R"({"extra":[1,2],"settings":{"other":true},"out":"o","src":"s","kind":"video"})",
       {ConvertKind::Video, "s", "o", defaults}},
  };
  for (const auto& c : cases) {
    auto job = parse_worker_job(c.text);
    ASSERT_TRUE(job) << c.text << ": " << job.error().message;
    EXPECT_EQ(*job, c.want) << c.text;
    auto again = parse_worker_job(worker_job_text(*job));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *job);
  }
  // The whole text is compared, which fixes the key order and the written-out defaults; changing a
  // default setting breaks this check.
  EXPECT_EQ(worker_job_text({ConvertKind::Image, "s", "o", defaults}),
            R"({"kind":"image","src":"s","out":"o","settings":{"goal":"save","imageQuality":85,)"
            R"("audioFmt":"m4a","audioKbps":192,"videoFactor":0.6}})");
}

TEST(ConvertWorkerJob, RefusesBadJobs) {
  // Apart from the empty text, each entry breaks one rule of an otherwise good job. The array has
  // three of its four values, and 256 is one more than eight bits can hold.
  const char* bad[] = {
      R"({"kind":"image","src":"s","settings":{}})",                      // no out
      R"({"kind":"image","src":"s","src":"t","out":"o","settings":{}})",  // a key twice
      R"({"kind":"image","src":"s","out":"o","settings":{}} x)",          // text after it
      R"({"kind":"sound","src":"s","out":"o","settings":{}})",            // no such kind
      R"({"kind":"image","src":1,"out":"o","settings":{}})",
      R"(["image","s","o"])",
      R"({"kind":"image","src":"s","out":"o","settings":{"imageQuality":256}})",
      "",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_worker_job(text)) << text;
  auto missing = parse_worker_job(bad[0]);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("out"), std::string::npos);
}

TEST(ConvertWorkerAnswer, ProgressLinesRoundHalfAwayAndSaturate) {
  // 2.5 and -2.5 tell rounding away from zero from rounding to even, which would give 2 and -2.
  // 1e300 and minus infinity do not fit 64 bits and must stop at the largest and smallest value.
  const std::pair<double, const char*> cases[] = {
      {0.0, "P 0"},
      {2.5, "P 3"},
      {-2.5, "P -3"},
      {99.4, "P 99"},
      {100.0, "P 100"},
      {std::nan(""), "P 0"},
      {1e300, "P 9223372036854775807"},
      {-std::numeric_limits<double>::infinity(), "P -9223372036854775808"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(progress_line(value), want) << value;
}

// --- EXIF carry-over ---------------------------------------------------------------------------

std::string seg(std::uint8_t marker, const std::string& body) {
  // The length counts its own two bytes but not the marker: a 65-byte body gives 67, stored high
  // byte first as 00 43.
  const std::size_t len = body.size() + 2;
  return std::string{'\xFF', char(marker), char(len >> 8), char(len & 0xFF)} + body;
}

// An EXIF block with one directory holding the orientation (tag 0x0112, type SHORT) set to 6.
std::string exif_body(bool little_endian) {
  auto u16 = [&](unsigned v) {
    return little_endian ? std::string{char(v & 0xFF), char(v >> 8)}
                         : std::string{char(v >> 8), char(v & 0xFF)};
  };
  auto u32 = [&](unsigned v) {
    return little_endian ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
  };
  std::string tiff = (little_endian ? std::string("II") : std::string("MM")) + u16(42) + u32(8);
  // One 12-byte entry: tag, type 3, count 1, then the value 6 filled up to the four-byte value
  // field by a zero u16. The closing u32 says that no further directory follows.
  tiff += u16(1) + u16(0x0112) + u16(3) + u32(1) + u16(6) + u16(0) + u32(0);
  return std::string("Exif\0\0", 6) + tiff;
}

const std::string kSoi = "\xFF\xD8";
// Start marker, one table segment, end marker. kSoi must stay above it, since constants of one
// file are initialised in their order.
const std::string kOutput = kSoi + seg(0xDB, std::string(65, '\1')) + "\xFF\xD9";

TEST(ConvertWorkerExif, CopiesTheExifBlockWithOrientationOne) {
  for (bool le : {true, false}) {
    const std::string source =
        kSoi + seg(0xDB, std::string(65, '\2')) + seg(0xE1, exif_body(le)) + "\xFF\xDA" + "data";
    std::string out = kOutput;
    copy_jpeg_exif(source, out);
    // The 10 below is marker, length and Exif mark (2 + 2 + 6), so the value sits at 28 and 29.
    // Little endian turns 06 00 into 01 00, big endian turns 00 06 into 00 01.
    std::string want_exif = seg(0xE1, exif_body(le));
    // The value of the orientation entry: 10 (header) + 8 + 2 (count) + 8 into the entry.
    want_exif[10 + 8 + 2 + 8] = le ? 1 : 0;
    want_exif[10 + 8 + 2 + 9] = le ? 0 : 1;
    EXPECT_EQ(out, kSoi + want_exif + kOutput.substr(2)) << (le ? "II" : "MM");
  }
}

TEST(ConvertWorkerExif, LeavesOutputWithoutAReachableExifBlock) {
  const std::string exif = seg(0xE1, exif_body(true));
  const std::string not_exif = seg(0xE1, std::string("http://ns.example/\0", 19));
  // Four of the six hold a complete EXIF block behind something the walk must not pass, so merely
  // searching for the Exif mark would fail here.
  const std::string cases[] = {
      kSoi + seg(0xDB, "q") + "\xFF\xDA" + exif,         // after the start of scan
      kSoi + not_exif + "\xFF\xD9",                      // an APP1 that is no EXIF block
      kSoi + std::string("\x00\x00", 2) + exif,          // not a marker where one must be
      "\xFF\xD8\xFF",                                    // too short
      "\x89PNG\r\n\x1a\n" + exif,                        // not a JPEG
      kSoi + std::string("\xFF\xE1\x00\x01", 4) + exif,  // a length below 2
  };
  for (const auto& source : cases) {
    std::string out = kOutput;
    copy_jpeg_exif(source, out);
    EXPECT_EQ(out, kOutput);
  }
  // An output that is no JPEG is left as it is.
  std::string not_jpeg = "GIF89a";
  copy_jpeg_exif(kSoi + exif + "\xFF\xD9", not_jpeg);
  EXPECT_EQ(not_jpeg, "GIF89a");
}

TEST(ConvertWorkerExif, CarriesTheColourProfileOfJpegAndPngSources) {
  // The two bytes after the zero are the segment's number and the total: 1 of 2, then 2 of 2.
  const std::string icc1 = seg(0xE2, std::string("ICC_PROFILE\0\x01\x02", 14) + "first");
  const std::string icc2 = seg(0xE2, std::string("ICC_PROFILE\0\x02\x02", 14) + "second");
  std::string out = kOutput;
  // A table segment stands between the two parts; the copy must gather both in order and leave the
  // table out.
  copy_icc_profile(kSoi + icc1 + seg(0xDB, "q") + icc2 + "\xFF\xDA" + "data", out);
  EXPECT_EQ(out, kSoi + icc1 + icc2 + kOutput.substr(2));

  // A PNG's iCCP chunk: its name, a zero, the method 0, the profile compressed.
  const std::string profile(70000, 'p');  // more than one segment holds
  std::string packed(compressBound(uLong(profile.size())), '\0');
  uLongf packed_size = uLongf(packed.size());
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                     reinterpret_cast<const Bytef*>(profile.data()), uLong(profile.size())),
            Z_OK);
  packed.resize(packed_size);
  // The length counts the data alone, high byte first. The four closing bytes stand where the
  // checksum belongs and are zero, so the copy expected below is reached only if the copier does
  // not check it.
  auto chunk = [](std::string_view type, const std::string& data) {
    const std::size_t n = data.size();
    return std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n)} + std::string(type) +
           data + std::string(4, '\0');
  };
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) +
                          chunk("IHDR", std::string(13, '\1')) +
                          chunk("iCCP", std::string("sRGB\0\0", 6) + packed) + chunk("IDAT", "x");
  out = kOutput;
  copy_icc_profile(png, out);
  // The length field ends at 65535; less its own 2 bytes and the 14-byte heading, 65519 profile
  // bytes fit. Of the 70000, 4481 are left for the second segment.
  const std::string first = std::string("ICC_PROFILE\0\x01\x02", 14) + profile.substr(0, 65519);
  const std::string second = std::string("ICC_PROFILE\0\x02\x02", 14) + profile.substr(65519);
  EXPECT_EQ(out, kSoi + seg(0xE2, first) + seg(0xE2, second) + kOutput.substr(2));

  // A damaged profile adds nothing.
  out = kOutput;
  copy_icc_profile(
      std::string("\x89PNG\r\n\x1a\n", 8) + chunk("iCCP", std::string("sRGB\0\0", 6) + "not zlib"),
      out);
  EXPECT_EQ(out, kOutput);
}

// --- the worker process -------------------------------------------------------------------------

struct WorkerRun {
  int code = -1;
  std::string output;
};

WorkerRun run_worker(const std::string& job, std::map<std::string, std::string> env = {}) {
  tw::testing::Child child(TW_CONVERT_TEST_WORKER, {"--tw-convert", job},
                           tw::testing::environment_with(env));
  WorkerRun run;
  // -1 stands for no exit code, apart from the worker's own 0, 1 and 2. The output is taken after
  // the wait because the checks compare the complete answer.
  run.code = child.wait(std::chrono::seconds(120)).value_or(-1);
  run.output = child.output();
  return run;
}

std::string job_json(std::string_view kind, const std::string& src, const std::string& out,
                     std::string_view settings = "{}") {
  // The paths go in without JSON escaping, so they must not hold quotes or backslashes; settings
  // is pasted as it is and must be valid JSON.
  return R"({"kind":")" + std::string(kind) + R"(","src":")" + src + R"(","out":")" + out +
         R"(","settings":)" + std::string(settings) + "}";
}

// Makes a test picture with ffmpeg; true when it was made.
bool make_picture(const TempDir& dir, const std::string& path, const char* size = "64x32") {
  // One frame of ffmpeg's test pattern. The default size is wider than high, so a turn by 90°
  // shows in the dimensions.
  return tw::testing::run_tool(
             "/usr/bin/ffmpeg",
             {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
              std::string("testsrc=size=") + size + ":rate=1", "-frames:v", "1", "-y", path},
             dir.path()) == 0;
}

std::string exiftool(const TempDir& dir, const std::vector<std::string>& args) {
  std::string out;
  tw::testing::run_tool("/usr/bin/exiftool", args, dir.path(), &out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(ConvertWorkerProcess, AnswersABadJobWithAnInternalError) {
  const WorkerRun run = run_worker(R"({"kind":"image","src":"/x","settings":{}})");
  EXPECT_EQ(run.code, 1);
  // rfind from position 0 can match at the beginning alone, so this asks for a prefix; the
  // reader's message follows it.
  EXPECT_EQ(run.output.rfind("ERR 內部錯誤:", 0), 0u) << run.output;
  EXPECT_NE(run.output.find("out"), std::string::npos);
  EXPECT_EQ(run.output.back(), '\n');
}

TEST(ConvertWorkerProcess, PicturesBecomeJpegsWithTheSourcesExifUpright) {
  TempDir dir;
  const std::string jpeg = dir / "photo.jpg", png = dir / "shot.png";
  ASSERT_TRUE(make_picture(dir, jpeg));
  ASSERT_TRUE(make_picture(dir, png));
  // The pixels lie on their side: the viewer turns them by 90° (orientation 6).
  exiftool(dir, {"-q", "-overwrite_original", "-n", "-Orientation=6", "-Artist=Tester", jpeg});
  // Shows that the tagging worked; without it the later orientation check would prove nothing.
  ASSERT_EQ(exiftool(dir, {"-s3", "-n", "-Orientation", jpeg}), "6");

  struct Case {
    std::string src;
    std::string settings;
    bool exif;
  } cases[] = {{jpeg, "{}", true}, {png, R"({"imageQuality":0})", false}};
  for (const auto& c : cases) {
    const std::string out = c.src + ".out.jpg";
    const WorkerRun run = run_worker(job_json("image", c.src, out, c.settings));
    ASSERT_EQ(run.code, 0) << run.output;
    const std::string size = std::to_string(std::filesystem::file_size(out));
    // The whole output is compared: one progress line, then the size, which must be that of the
    // file on disk.
    EXPECT_EQ(run.output, "P 100\nOK " + size + "\n");
    EXPECT_EQ(exiftool(dir, {"-s3", "-FileType", out}), "JPEG");
    if (c.exif) {
      // Pixels and tag must agree: the picture is already turned, so a kept 6 would make a viewer
      // turn it again.
      EXPECT_EQ(exiftool(dir, {"-s3", "-n", "-Orientation", out}), "1");
      EXPECT_EQ(exiftool(dir, {"-s3", "-Artist", out}), "Tester");
      // Turned upright by the loader: 32 wide, 64 high.
      EXPECT_EQ(exiftool(dir, {"-s3", "-ImageSize", out}), "32x64");
    } else {
      EXPECT_EQ(exiftool(dir, {"-s3", "-EXIF:all", out}), "");
      EXPECT_EQ(exiftool(dir, {"-s3", "-ImageSize", out}), "64x32");
    }
    // ImageMagick decodes the whole picture without a warning, at the size the header gives.
    std::string decoded;
    // With -regard-warnings a mere warning also makes the exit code nonzero, so damage the decoder
    // can work around still counts.
    EXPECT_EQ(
        tw::testing::run_tool("/usr/bin/identify", {"-regard-warnings", "-format", "%wx%h", out},
                              dir.path(), &decoded),
        0);
    EXPECT_EQ(decoded, c.exif ? "32x64" : "64x32");
    // No scratch folder is left beside the output.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().rfind(".twout-", 0), std::string::npos);
  }
}

TEST(ConvertWorkerProcess, DamagedOrMissingSourcesFailWithOneErrorLine) {
  TempDir dir;
  const std::string damaged = dir / "broken.png";
  // The signature is right, but the 40 bytes after it form no valid chunk. Together they make the
  // 48 bytes checked at the end, which shows the source kept its size.
  tw::testing::write_text(damaged, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(40, '\x07'));
  const std::string cases[] = {damaged, dir / "missing.png"};
  for (const auto& src : cases) {
    const WorkerRun run = run_worker(job_json("image", src, dir / "o.jpg"));
    EXPECT_EQ(run.code, 1) << run.output;
    ASSERT_EQ(run.output.rfind("ERR ", 0), 0u) << run.output;
    // The first newline is also the last character, so the answer is a single line with no
    // progress before the error.
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "o.jpg"));
  }
  EXPECT_EQ(std::filesystem::file_size(damaged), 48u);
}

std::string probe_field(const TempDir& dir, const std::string& path, const char* entry) {
  std::string out;
  // The options strip section names and keys, leaving bare values one per line; two streams
  // therefore answer with two lines.
  tw::testing::run_tool(
      "/usr/bin/ffprobe",
      {"-v", "error", "-show_entries", entry, "-of", "default=noprint_wrappers=1:nokey=1", path},
      dir.path(), &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(ConvertWorkerProcess, MusicIsEncodedAgainWithItsTags) {
  TempDir dir;
  const std::string flac = dir / "song.flac", mp3 = dir / "song.mp3";
  ASSERT_EQ(tw::testing::run_tool(
                "/usr/bin/ffmpeg",
                {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                 "sine=frequency=440:duration=2", "-ac", "2", "-metadata", "title=Tune", flac},
                dir.path()),
            0);
  const std::string wav = dir / "song.wav";
  ASSERT_EQ(tw::testing::run_tool(
                "/usr/bin/sox", {"-n", "-r", "44100", "-c", "2", wav, "synth", "2", "sine", "440"},
                dir.path()),
            0);
  // Encoded at 320 kbit/s, well above the 96 asked for later, so the result's bit rate tells a new
  // encoding from a copied stream.
  ASSERT_EQ(tw::testing::run_tool("/usr/bin/lame",
                                  {"--quiet", "-b", "320", "--tt", "Old", wav, mp3}, dir.path()),
            0);
  // The first case asks for MP3 in capitals and expects AAC: that spelling must not count as mp3.
  struct Case {
    std::string src, settings, codec, format, title;
  } cases[] = {
      {flac, R"({"audioFmt":"MP3","audioKbps":128})", "aac", "ipod", "Tune"},
      // An MP3 kept as MP3 is still encoded again at the asked bit rate.
      {mp3, R"({"audioFmt":"mp3","audioKbps":96})", "mp3", "mp3", "Old"},
  };
  for (const auto& c : cases) {
    // The name ends in .out in both cases, so the extension cannot tell the worker which format to
    // produce.
    const std::string out = c.src + ".out";
    const WorkerRun run = run_worker(job_json("audio", c.src, out, c.settings));
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.output, "P 100\nOK " + std::to_string(std::filesystem::file_size(out)) + "\n");
    EXPECT_EQ(probe_field(dir, out, "stream=codec_name"), c.codec);
    EXPECT_EQ(probe_field(dir, out, "format_tags=title"), c.title);
  }
  const std::string bit_rate = probe_field(dir, mp3 + ".out", "format=bit_rate");
  // 96 kbit/s is 96000, and the limit leaves room for tags and headers; a copy of the source would
  // exceed it.
  EXPECT_LT(std::stoul(bit_rate), 120000u) << bit_rate;
}

TEST(ConvertWorkerProcess, VideosReportRisingProgress) {
  TempDir dir;
  const std::string src = dir / "clip.mkv";
  ASSERT_EQ(tw::testing::run_tool("/usr/bin/ffmpeg",
                                  {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=320x240:rate=25:duration=4", "-f", "lavfi", "-i",
                                   "sine=duration=4", "-c:v", "mpeg4", "-c:a", "flac", src},
                                  dir.path()),
            0);
  const std::string out = dir / "clip.out.mp4";
  const WorkerRun run = run_worker(job_json("video", src, out));
  ASSERT_EQ(run.code, 0) << run.output;
  const std::string tail = "P 100\nOK " + std::to_string(std::filesystem::file_size(out)) + "\n";
  ASSERT_TRUE(run.output.ends_with(tail)) << run.output;
  // Starts below 0 so that a first P 0 passes. Equal neighbours pass too, and with no lines before
  // the tail the loop has nothing to check.
  std::int64_t last = -1;
  std::string_view lines(run.output);
  lines.remove_suffix(tail.size());
  while (!lines.empty()) {
    const auto nl = lines.find('\n');
    const std::string_view line = lines.substr(0, nl);
    ASSERT_TRUE(line.starts_with("P ")) << line;
    const std::int64_t v = std::stoll(std::string(line.substr(2)));
    EXPECT_GE(v, last);
    last = v;
    lines.remove_prefix(nl + 1);
  }
  EXPECT_EQ(probe_field(dir, out, "stream=codec_name"), "h264\naac");
}

// A video whose codec ffmpeg has no decoder for is explained by the codec its track names.
TEST(ConvertWorkerProcess, AVideoWithoutADecoderNamesItsCodec) {
  TempDir dir;
  const std::string made = dir / "made.mp4";
  ASSERT_EQ(tw::testing::run_tool("/usr/bin/ffmpeg",
                                  {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
                                   "-pix_fmt", "yuv420p", made},
                                  dir.path()),
            0);
  // The track's sample entry renamed to a code no decoder knows.
  std::string bytes;
  {
    std::ifstream in(made, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The search starts at the sample description box because ffmpeg also writes avc1 among the
  // brands at the start of the file. Without an stsd it starts at npos, finds nothing, and the
  // next line stops the test.
  const auto entry = bytes.find("avc1", bytes.find("stsd"));
  ASSERT_NE(entry, std::string::npos);
  // Four letters replace four, so the box sizes and offsets in the file stay right.
  bytes.replace(entry, 4, "qqqq");
  const std::string src = dir / "odd.mp4";
  std::ofstream(src, std::ios::binary) << bytes;

  const std::string out = dir / "odd.out.mp4";
  const WorkerRun run = run_worker(job_json("video", src, out));
  EXPECT_EQ(
      run.output.substr(run.output.rfind("ERR ")),
      "ERR "
      "這台電腦沒有「qqqq」影片的解碼器，無法轉檔。請安裝對應的解碼器後再試，或改用其他程式轉成 "
      "H.264。\n")
      << run.output;
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ConvertWorkerProcess, HangSwitchReportsOneProgressLineAndWaits) {
  TempDir dir;
  const std::string png = dir / "p.png";
  ASSERT_TRUE(make_picture(dir, png));
  tw::testing::Child child(TW_CONVERT_TEST_WORKER,
                           {"--tw-convert", job_json("image", png, dir / "o.jpg")},
                           tw::testing::environment_with({{"TW_CONVERT_TEST", "hang"}}));
  // Up to 20 seconds are allowed for a slow start. After that, 700 ms without further output and a
  // process still running show that it waits instead of converting.
  EXPECT_TRUE(child.read_until([](const std::string& s) { return s == "P 1\n"; },
                               std::chrono::seconds(20)));
  EXPECT_FALSE(child.read_until([](const std::string& s) { return s != "P 1\n"; },
                                std::chrono::milliseconds(700)));
  EXPECT_FALSE(child.exited());
}

}  // namespace
}  // namespace tw::media
