/*
 * Checks the output plan and the crop rule without any media, then runs real exports on clips made
 * by the ffmpeg command line and reads the results back with ffprobe, so the exporter is judged by
 * tools other than itself. The clips are made once, before the first fixture test, and shared
 * through a static folder; the tests write their outputs beside them under names of their own.
 * Both tools are expected in /usr/bin. The last test raises a cancel while an export runs on a
 * second thread.
 */
#include "core/media/video/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <regex>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::media::video {
namespace {

using tw::testing::TempDir;

// Fails the running test when ffmpeg exits with anything but 0 and prints the tool's text. The
// ASSERT returns from this helper only, so the caller goes on, with `out` untouched.
void ffmpeg(const TempDir& home, std::vector<std::string> args, std::string* out = nullptr) {
  // The info level is needed by CropMatchesFfmpegsCrop, which searches this text for the average
  // that the psnr filter reports. `-y` overwrites an existing file instead of asking.
  args.insert(args.begin(), {"-loglevel", "info", "-y", "-nostats"});
  std::string text;
  ASSERT_EQ(tw::testing::run_tool("/usr/bin/ffmpeg", args, home.path(), &text), 0) << text;
  if (out) *out = text;
}

// One value of a stream ("v:0", "a:0") or of the format (stream empty), as ffprobe prints it.
std::string probe(const TempDir& home, const std::string& path, const std::string& stream,
                  const std::string& entry) {
  std::vector<std::string> args = {"-v", "error"};
  if (!stream.empty()) args.insert(args.end(), {"-select_streams", stream});
  // These writer options leave the bare value, "1280" rather than "width=1280" between section
  // marks.
  args.insert(args.end(), {"-show_entries", (stream.empty() ? "format=" : "stream=") + entry, "-of",
                           "default=noprint_wrappers=1:nokey=1", path});
  std::string out;
  // A failed ffprobe does not end the test here: its text takes the place of the value, so the
  // caller's comparison fails and shows the reason.
  if (tw::testing::run_tool("/usr/bin/ffprobe", args, home.path(), &out) != 0)
    return "failed: " + out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The length of the container, not of one stream. The text of a failed probe is no number, so
// std::stod throws and the test fails.
double seconds(const TempDir& home, const std::string& path) {
  return std::stod(probe(home, path, "", "duration"));
}

bool present(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

TEST(VideoPlan, SizeProfileAndBitRate) {
  struct Case {
    std::uint32_t w, h;
    std::uint64_t rate;
    std::optional<VideoCrop> crop;
    double q;
    VideoProfile profile;
    std::uint32_t out_w, out_h, out_rate;
  };
  using P = VideoProfile;
  // Rows without a source rate start from 4 bits per pixel: 1280 x 720 x 4 = 3,686,400. For 4096 x
  // 2160 the area is 8,847,360 against a limit of 8,294,400, so both sides shrink by the root of
  // the ratio, about 0.9682, to 3965.9 and 2091.4, which end as the even 3964 and 2090. The row
  // with 100 Mbit/s and q 0.5 fixes the order: the 80 Mbit/s cap comes first and gives 40, where
  // halving first would give 50.
  const std::vector<Case> cases = {
      {1920, 1080, 5'000'000, {}, 1.0, P::Hd1080p, 1920, 1080, 5'000'000},
      {3840, 2160, 0, {}, 1.0, P::Uhd2160p, 3840, 2160, 33'177'600},
      {4096, 2160, 0, {}, 1.0, P::Uhd2160p, 3964, 2090, 33'139'040},
      {1920, 1080, 100'000'000, {}, 1.0, P::Hd1080p, 1920, 1080, 80'000'000},
      {1920, 1080, 100'000'000, {}, 0.5, P::Hd1080p, 1920, 1080, 40'000'000},
      {1280, 720, 0, {}, 1.0, P::Hd1080p, 1280, 720, 3'686'400},
      {1280, 720, 0, {}, 0.01, P::Hd1080p, 1280, 720, 368'640},  // q is at least 0.1
      {1280, 720, 0, {}, 7.0, P::Hd1080p, 1280, 720, 3'686'400},
      {64, 48, 0, {}, 1.0, P::Hd1080p, 64, 48, 150'000},  // never below 150 kbit/s
      {1920, 1080, 0, VideoCrop{1280, 720, 640, 360}, 1.0, P::Hd1080p, 640, 360, 921'600},
      // A crop is never shrunk, and picks the profile by its own size.
      {4096, 2160, 0, VideoCrop{0, 0, 4096, 2160}, 1.0, P::Uhd2160p, 4096, 2160, 35'389'440},
  };
  for (const auto& c : cases) {
    const auto plan = plan_video_output(c.w, c.h, c.rate, c.crop, c.q);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " q " + std::to_string(c.q));
    EXPECT_EQ(plan.profile, c.profile);
    EXPECT_EQ(plan.width, c.out_w);
    EXPECT_EQ(plan.height, c.out_h);
    EXPECT_EQ(plan.bit_rate, c.out_rate);
  }
}

TEST(VideoPlan, CropMustFitAndBeEven) {
  struct Case {
    VideoCrop crop;
    bool valid;
  };
  // The refusals cover an odd width (1281), sides under 16, 1281 + 640 = 1921 past the right edge,
  // 721 + 360 = 1081 past the bottom and a width above the source's. In the last row x + w would
  // wrap to 15 in 32 bits and seem to fit, so the check must not overflow.
  const std::vector<Case> cases = {
      {{1280, 720, 640, 360}, true},  // touches the right and bottom edges
      {{0, 0, 1920, 1080}, true},    {{0, 0, 1281, 720}, false},        {{0, 0, 14, 14}, false},
      {{0, 0, 16, 16}, true},        {{1281, 720, 640, 360}, false},    {{0, 721, 640, 360}, false},
      {{0, 0, 1922, 1080}, false},   {{4294967295u, 0, 16, 16}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(crop_is_valid(c.crop, 1920, 1080), c.valid)
        << c.crop.x << "," << c.crop.y << " " << c.crop.w << "x" << c.crop.h;
}

// Sources made once by ffmpeg: 720p at 60 fps with sound (nearly lossless, so its bit rate is
// high and a crop can be compared with ffmpeg's), 24 fps Matroska without sound, a short
// 4096 x 2160 clip, and an MP4 holding only sound.
class VideoExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    const TempDir& d = *dir_;
    ffmpeg(d, {"-f",      "lavfi",     "-i",        "testsrc=s=1280x720:r=60:d=4",
               "-f",      "lavfi",     "-i",        "sine=f=440:r=44100:d=4",
               "-c:v",    "libx264",   "-qp",       "0",
               "-preset", "ultrafast", "-pix_fmt",  "yuv420p",
               "-c:a",    "aac",       "-shortest", d / "src60.mp4"});
    ffmpeg(d, {"-f", "lavfi", "-i", "testsrc=s=640x360:r=24:d=3", "-c:v", "libx264", "-pix_fmt",
               "yuv420p", d / "src24.mkv"});
    // A quarter of a second at 24 fps is six frames, enough for a test that looks only at the
    // frame size.
    ffmpeg(d, {"-f", "lavfi", "-i", "testsrc=s=4096x2160:r=24:d=0.25", "-c:v", "libx264", "-preset",
               "ultrafast", "-pix_fmt", "yuv420p", d / "dci4k.mp4"});
    ffmpeg(d, {"-f", "lavfi", "-i", "sine=d=1", "-c:a", "aac", d / "sound.mp4"});
  }
  static void TearDownTestSuite() { delete dir_; }
  static TempDir* dir_;

  // Exports at full quality on a token that is not raised, for tests that look only at the file or
  // the error.
  static Result<void> run(const std::string& source, const std::string& out,
                          const std::vector<TimeRange>& ranges,
                          const std::optional<VideoCrop>& crop = {}) {
    CancelSource never;
    return video_trim_export(
        source, out, ranges, crop, [](double) {}, never.token(), 1.0);
  }
};
TempDir* VideoExport::dir_ = nullptr;

TEST_F(VideoExport, ClipInformation) {
  const TempDir& d = *dir_;
  auto info = video_clip_info(d / "src60.mp4");
  ASSERT_TRUE(info) << info.error().message;
  // The tolerance allows for AAC sound, which comes in whole frames of 1024 samples, about 23 ms
  // at 44100 Hz.
  EXPECT_NEAR(info->duration, 4.0, 0.05);
  EXPECT_EQ(info->width, 1280u);
  EXPECT_EQ(info->height, 720u);
  // This file is readable media but has no video stream. Only the start of the message is
  // compared, because a reason may follow it.
  auto sound = video_clip_info(d / "sound.mp4");
  ASSERT_FALSE(sound);
  EXPECT_TRUE(sound.error().message.starts_with(std::string(kReadVideoText)));
}

TEST_F(VideoExport, WholeAndRangedExportsKeepTheFrameRate) {
  const TempDir& d = *dir_;
  // Filled on the transcode's own thread, but read only after the export has returned, so it needs
  // no lock.
  std::vector<double> progress;
  CancelSource never;
  auto whole = video_trim_export(
      d / "src60.mp4", d / "whole.mp4", {}, {}, [&](double p) { progress.push_back(p); },
      never.token(), 1.0);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(probe(d, d / "whole.mp4", "v:0", "codec_name"), "h264");
  EXPECT_EQ(probe(d, d / "whole.mp4", "a:0", "codec_name"), "aac");
  // The source sound has 44100 Hz, so this value shows that it was resampled and encoded anew, not
  // copied.
  EXPECT_EQ(probe(d, d / "whole.mp4", "a:0", "sample_rate"), "48000");
  EXPECT_EQ(probe(d, d / "whole.mp4", "v:0", "width"), "1280");
  EXPECT_EQ(probe(d, d / "whole.mp4", "v:0", "r_frame_rate"), "60/1");
  EXPECT_NEAR(seconds(d, d / "whole.mp4"), 4.0, 0.1);
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(progress.back(), 100.0);

  ASSERT_TRUE(run(d / "src60.mp4", d / "two.mp4", {{0, 1}, {2, 3}}));
  EXPECT_NEAR(seconds(d, d / "two.mp4"), 2.0, 0.1);
  // Each range keeps 60 frames at 60 fps. A higher count would point to an end point being kept as
  // well, such as the frame at 1.0 s.
  EXPECT_EQ(probe(d, d / "two.mp4", "v:0", "nb_frames"), "120");
  EXPECT_NEAR(std::stod(probe(d, d / "two.mp4", "a:0", "duration")), 2.0, 0.05);

  // A last range that runs past the end keeps what there is.
  ASSERT_TRUE(run(d / "src60.mp4", d / "tail.mp4", {{0, 1}, {3.5, 100}}));
  // 1 s comes from the first range and 4.0 - 3.5 = 0.5 s from the second.
  EXPECT_NEAR(seconds(d, d / "tail.mp4"), 1.5, 0.1);

  // This source has no sound, so the export has to work with a video stream alone.
  ASSERT_TRUE(run(d / "src24.mkv", d / "film.mp4", {{0.5, 2.5}}));
  EXPECT_EQ(probe(d, d / "film.mp4", "v:0", "r_frame_rate"), "24/1");
  EXPECT_NEAR(seconds(d, d / "film.mp4"), 2.0, 0.1);
}

TEST_F(VideoExport, LargeSourcesAreShrunkToTheLargestOutput) {
  const TempDir& d = *dir_;
  // Takes the 4096 x 2160 row of the plan table through a real encode; shrinking applies because
  // no crop is given.
  ASSERT_TRUE(run(d / "dci4k.mp4", d / "shrunk.mp4", {}));
  EXPECT_EQ(probe(d, d / "shrunk.mp4", "v:0", "width"), "3964");
  EXPECT_EQ(probe(d, d / "shrunk.mp4", "v:0", "height"), "2090");
}

TEST_F(VideoExport, CropMatchesFfmpegsCrop) {
  const TempDir& d = *dir_;
  // The rectangle covers x 640 to 960 and y 360 to 540. It lies away from the origin, so ignored
  // offsets would show up as a different picture below.
  ASSERT_TRUE(run(d / "src60.mp4", d / "crop.mp4", {{1, 2}}, VideoCrop{640, 360, 320, 180}));
  EXPECT_EQ(probe(d, d / "crop.mp4", "v:0", "width"), "320");
  EXPECT_EQ(probe(d, d / "crop.mp4", "v:0", "height"), "180");
  EXPECT_EQ(probe(d, d / "crop.mp4", "v:0", "r_frame_rate"), "60/1");
  std::string log;
  // `-ss 1 -t 1` stands before the second input and so cuts only the source, to the second that
  // the export kept. setpts starts both streams at 0, so that psnr pairs frames of the same
  // moment.
  ffmpeg(d,
         {"-i", d / "crop.mp4", "-ss", "1", "-t", "1", "-i", d / "src60.mp4", "-lavfi",
          "[1:v]crop=320:180:640:360,setpts=PTS-STARTPTS[r];[0:v]setpts=PTS-STARTPTS[o];[o][r]psnr",
          "-f", "null", "-"},
         &log);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("average:([0-9.]+|inf)"))) << log;
  // Identical pictures have no error and print "inf", which is taken as 100 dB to pass the
  // threshold.
  const double psnr = m[1] == "inf" ? 100 : std::stod(m[1]);
  EXPECT_GE(psnr, 40.0) << log;
}

TEST_F(VideoExport, Refusals) {
  const TempDir& d = *dir_;
  for (const VideoCrop& bad :
       {VideoCrop{0, 0, 1281, 720}, VideoCrop{0, 0, 14, 14}, VideoCrop{1000, 0, 640, 360}}) {
    auto r = run(d / "src60.mp4", d / "bad.mp4", {}, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, kBadCropText);
  }
  for (const std::string& out : {std::string("/"), d / "..", d / "x/", std::string("rel.mp4")}) {
    auto r = run(d / "src60.mp4", out, {});
    ASSERT_FALSE(r) << out;
    EXPECT_EQ(r.error().message, kBadOutputPathText) << out;
  }
  // Here the path is well formed and only its folder is absent, which has a text of its own.
  auto no_folder = run(d / "src60.mp4", d / "missing/out.mp4", {});
  ASSERT_FALSE(no_folder);
  EXPECT_TRUE(no_folder.error().message.starts_with(std::string(kOpenOutputFolderText)));
  auto sound = run(d / "sound.mp4", d / "sound-out.mp4", {});
  ASSERT_FALSE(sound);
  EXPECT_TRUE(sound.error().message.starts_with(std::string(kReadVideoText)));
}

TEST_F(VideoExport, CancelStopsAndDeletesTheOutput) {
  const TempDir& d = *dir_;
  const std::string out = d / "cancelled.mp4";
  CancelSource cancel;
  // Set on the encoding thread and polled here, hence atomic. The first call shows that the export
  // is under way, so the cancel meets running work.
  std::atomic<bool> progressed{false};
  std::optional<Result<void>> result;
  std::thread worker([&] {
    result = video_trim_export(
        d / "src60.mp4", out, {}, {}, [&](double) { progressed = true; }, cancel.token(), 1.0);
  });
  while (!progressed && worker.joinable() && !result)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  cancel.cancel();
  worker.join();
  ASSERT_TRUE(result && !*result);
  EXPECT_EQ(result->error().message, "已取消");
  EXPECT_FALSE(present(out));
}

}  // namespace
}  // namespace tw::media::video
