/*
 * Feeds the capture helpers literal inputs and compares what they return with literal results, so
 * nearly all of these tests touch neither a display nor a file. The exception is the PNG test,
 * which writes into its own temporary directory and has ImageMagick's identify read the result
 * back. Tests with many inputs loop over a table and put the row's text or input into the failure
 * message. No state passes between tests, so they can run in any order.
 */
#include "platform/capture/capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "platform/capture/ewmh.h"
#include "platform/capture/recording_timing.h"

namespace tw::capture {
namespace {

TEST(TaskbarCropBox, PanelsTrimTheirSideOfTheMonitor) {
  struct Case {
    const char* what;
    Rect monitor;
    std::vector<Rect> bars;
    CaptureBox box;
  };
  // A box is relative to its monitor, not to the desktop. In the left bar row the bar ends at 1982
  // on a monitor that starts at 1920, so the box starts at 1982 - 1920 = 62 and ends at 3200 -
  // 1920 = 1280.
  const Case cases[] = {
      {"bottom bar 48 high", {0, 0, 1920, 1080}, {{0, 1032, 1920, 1080}}, {0, 0, 0, 1920, 1032, 1}},
      {"top bar", {0, 0, 1920, 1080}, {{0, 0, 1920, 30}}, {0, 30, 0, 1920, 1080, 1}},
      {"left bar on the second monitor",
       {1920, 0, 3200, 1024},
       {{1920, 0, 1982, 1024}},
       {62, 0, 0, 1280, 1024, 1}},
      {"right bar", {0, 0, 1920, 1080}, {{1870, 0, 1920, 1080}}, {0, 0, 0, 1870, 1080, 1}},
      {"bar on the other monitor leaves it whole",
       {0, 0, 1920, 1080},
       {{1920, 1032, 3840, 1080}},
       {0, 0, 0, 1920, 1080, 1}},
      {"short bar (less than half the width)",
       {0, 0, 1920, 1080},
       {{0, 1032, 800, 1080}},
       {0, 0, 0, 1920, 1080, 1}},
      {"no bars", {0, 0, 800, 600}, {}, {0, 0, 0, 800, 600, 1}},
  };
  for (const auto& c : cases) {
    const auto w = std::uint32_t(c.monitor.right - c.monitor.left);
    const auto h = std::uint32_t(c.monitor.bottom - c.monitor.top);
    auto box = taskbar_crop_box(c.monitor, c.bars, w, h);
    ASSERT_TRUE(box) << c.what;
    EXPECT_EQ(*box, c.box) << c.what;
  }
  // The image width has to match the monitor: 1280 against a monitor 1920 wide is refused, even
  // with no bars to trim.
  EXPECT_EQ(taskbar_crop_box({0, 0, 1920, 1080}, {}, 1280, 1080).error(),
            RecordingError::kInvalidSize);
}

TEST(BgraToRgba, ScreensAreOpaqueWindowsKeepStraightAlpha) {
  // The alpha byte arrives as 0 and must leave as 255, or the whole screenshot would be
  // transparent.
  std::vector<std::uint8_t> screen{10, 20, 30, 0};
  bgra_to_rgba(screen, true);
  EXPECT_EQ(screen, (std::vector<std::uint8_t>{30, 20, 10, 255}));
  // Premultiplied 64 at alpha 128 is straight 128; alpha 0 and 255 keep their colours.
  std::vector<std::uint8_t> window{64, 64, 200, 128, 5, 6, 7, 0, 1, 2, 3, 255, 200, 0, 0, 100};
  // Straight colour is c × 255 / alpha, capped at 255: 64 at alpha 128 gives 127.5, rounded to
  // 128, while 200 at alpha 128 would give 398 and 200 at alpha 100 would give 510. Alpha 0 cannot
  // be divided by, so 5, 6, 7 is merely reordered.
  bgra_to_rgba(window, false);
  EXPECT_EQ(window, (std::vector<std::uint8_t>{255, 128, 128, 128, 7, 6, 5, 0, 3, 2, 1, 255, 0, 0,
                                               255, 100}));
}

TEST(EwmhReaders, KeepOnlyWellFormedValues) {
  // Nine bytes hold two whole values; the trailing 9 is dropped.
  const std::uint8_t two[] = {1, 0, 0, 0, 2, 0, 0, 0, 9};
  EXPECT_EQ(cardinals_of(two, 32), (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(cardinals_of(two, 8).empty());

  // The literal is split because a hex escape takes every hex digit after it, so "\xffc" would be
  // read as one escape.
  const std::string bad =
      "ab\xff"
      "c";
  EXPECT_EQ(title_of({reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()}, 8, false),
            "ab\xef\xbf\xbd"
            "c");
  // The 0xE9 becomes the two bytes C3 A9, and the NUL keeps the x out of the title.
  const std::uint8_t latin[] = {'c', 0xE9, 0, 'x'};
  EXPECT_EQ(title_of(latin, 8, true), "c\xc3\xa9");
  EXPECT_EQ(title_of(latin, 32, true), "");
  // Long titles keep whole characters up to 511 UTF-16 units: an astral character that would
  // cross the limit is dropped whole.
  std::string long_title(510, 'a');
  // This character needs two UTF-16 units, so the title would be 510 + 2 = 512 units long.
  long_title += "\xf0\x9f\x98\x80";
  auto t = title_of({reinterpret_cast<const std::uint8_t*>(long_title.data()), long_title.size()},
                    8, false);
  EXPECT_EQ(t, std::string(510, 'a'));
}

TEST(EwmhReaders, StrutsBecomeReservedRectangles) {
  // Partial: a bottom strut 40 high over x 0..799 of a 1600 × 600 root.
  const std::vector<std::uint32_t> partial{0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 799};
  // The end of a strut is inclusive, so 799 becomes a right edge of 800; the top is 600 - 40 =
  // 560.
  EXPECT_EQ(strut_rects(partial, 1600, 600), (std::vector<Rect>{{0, 560, 800, 600}}));
  // Plain: a left strut spans the whole edge.
  EXPECT_EQ(strut_rects(std::vector<std::uint32_t>{30, 0, 0, 0}, 1600, 600),
            (std::vector<Rect>{{0, 0, 30, 600}}));
  // Values past the root are clamped, reversed spans give nothing.
  const std::vector<std::uint32_t> wild{0, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0, 900, 100, 0, 0};
  // The top strut is cut to the root's 600, but its span runs from 900 back to 100, which leaves
  // no width.
  EXPECT_TRUE(strut_rects(wild, 1600, 600).empty());
  EXPECT_TRUE(strut_rects(std::vector<std::uint32_t>{1, 2}, 1600, 600).empty());
}

TEST(WritePngNew, WritesANewFileAndNeverTouchesAnOldOne) {
  testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Only the first pixel has a non-zero alpha, so the alpha channel is not uniform and identify
  // must report srgba.
  Picture p{17, 2, std::vector<std::uint8_t>(17 * 2 * 4, 0)};
  p.rgba[3] = 128;
  ASSERT_TRUE(write_png_new(fd, "a.png", p));
  std::string out;
  ASSERT_EQ(testing::run_tool("/usr/bin/identify", {"-format", "%w %h %[channels]", dir / "a.png"},
                              dir.path(), &out),
            0);
  EXPECT_EQ(out, "17 2 srgba");

  { std::ofstream(dir / "old.png") << "keep"; }
  // The file must keep its text as well as cause the error, so both are checked.
  auto again = write_png_new(fd, "old.png", p);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), EEXIST);
  std::ifstream in(dir / "old.png");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");

  // A picture whose pixels do not fit its size is refused before anything is created.
  Picture wrong{4, 4, std::vector<std::uint8_t>(3)};
  EXPECT_EQ(write_png_new(fd, "b.png", wrong).error(), EINVAL);
  EXPECT_NE(::access((dir / "b.png").c_str(), F_OK), 0);
  ::close(fd);
}

TEST(RecordingTiming, ConstantFrameRateTimestampsAndDurations) {
  // Times are in units of 100 ns. A start is n × 10,000,000 / fps rounded down, and a duration is
  // the gap to the next start, so rounding never adds up: frame 2 at 30 fps lasts 1,000,000 -
  // 666,666 = 333,334.
  const struct {
    std::uint32_t fps;
    std::vector<std::int64_t> starts, durations;
  } cases[] = {
      {30, {0, 333333, 666666, 1000000}, {333333, 333333, 333334, 333333}},
      {60, {0, 166666, 333333, 500000}, {166666, 166667, 166667, 166666}},
  };
  for (const auto& c : cases)
    for (std::size_t n = 0; n < c.starts.size(); ++n) {
      EXPECT_EQ(video_interval(n, c.fps).start, c.starts[n]) << c.fps << " fps, frame " << n;
      EXPECT_EQ(video_interval(n, c.fps).duration(), c.durations[n])
          << c.fps << " fps, frame " << n;
    }
  // Stopping at 2.5 s at 30 fps: frame 74 ends exactly there, frame 75 after it.
  EXPECT_EQ(video_interval(74, 30).end, 25'000'000);
  EXPECT_GT(video_interval(75, 30).end, 25'000'000);
  EXPECT_EQ(audio_interval(0).end, 100'000);
  EXPECT_EQ(audio_interval(7).start, 700'000);
}

TEST(RecordingTiming, FramesBehindBitRateAndEvenSizes) {
  // Ten seconds at 30 fps are 300 frames, so this pins the boundary: 8 missing frames count as
  // behind, 7 do not.
  EXPECT_TRUE(frames_behind(10'000, 292, 30));
  EXPECT_FALSE(frames_behind(10'000, 293, 30));
  // The first rate is 1920 × 1080 × 30 / 9. The same ratio would give 1,024,000 for the second row
  // and about 221 million for the third, so those two show the lower and upper limits.
  const struct {
    std::uint32_t w, h, fps;
    std::uint64_t rate;
  } rates[] = {
      {1920, 1080, 30, 6'912'000}, {640, 480, 30, 2'000'000}, {7680, 4320, 60, 75'000'000}};
  for (const auto& r : rates) EXPECT_EQ(video_bit_rate(r.w, r.h, r.fps), r.rate) << r.w;
  EXPECT_EQ(even_up(1001), 1002u);
  EXPECT_EQ(even_up(602), 602u);
}

TEST(OwnWindows, AScreenshotMinimisesTheVisibleOnesButNotTheCapturedWindow) {
  const std::vector<OwnWindow> windows{
      {1, true, false},          // kept
      {2, false, false},         // not visible
      {3, true, true},           // already minimised
      {4, std::nullopt, false},  // visibility unknown
      {5, true, std::nullopt},   // state unknown
      {6, true, false},          // kept, unless it is the captured window
  };
  EXPECT_EQ(windows_to_minimise(windows, std::nullopt), (std::vector<std::uint64_t>{1, 6}));
  // Window 6 was listed above and drops out only because it is now the captured one.
  EXPECT_EQ(windows_to_minimise(windows, 6), (std::vector<std::uint64_t>{1}));
}

TEST(OwnWindows, TargetIdsNameAWindowHandle) {
  // The second handle is the largest 64-bit value and the third is one more, which must be refused
  // rather than wrap to 0. The part after the handle may be absent.
  const struct {
    const char* id;
    std::optional<std::uint64_t> handle;
  } cases[] = {
      {"window:4194311:1234", 4194311},
      {"window:18446744073709551615", 18446744073709551615ull},
      {"window:18446744073709551616:1", std::nullopt},
      {"window::1", std::nullopt},
      {"window:12a:1", std::nullopt},
      {"screen:5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(target_window_handle(c.id), c.handle) << c.id;
}

}  // namespace
}  // namespace tw::capture
