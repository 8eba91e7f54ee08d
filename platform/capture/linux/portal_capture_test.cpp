// The capture in a Wayland session against a stand-in portal on a private session bus, with a
// private PipeWire daemon carrying the screen cast and a private PulseAudio for the sound.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "platform/capture/capture.h"
#include "platform/capture/linux/portal_testing.h"
#include "platform/capture/linux/recording_testing.h"
#include "platform/capture/recorder.h"

namespace tw::capture {
namespace {

using namespace std::chrono_literals;

// Tests `pred` before the clock, so a condition that already holds succeeds whatever the limit,
// and a false one is retried every 10 ms. `pred` runs on the calling thread: state that another
// thread writes needs a lock or an atomic inside it.
template <class Pred>
bool portal_wait_for(Pred pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Sorted because directory_iterator gives no order, while callers compare with fixed lists. Only
// the folder's own entries are listed, not those of subfolders.
std::vector<std::string> folder_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The stand-in portal is started per test with that test's answers.
class PortalCapture : public ::testing::Test {
 protected:
  // The first call of bed() in the process starts the daemons and sets the environment. Later
  // tests reuse that bed, so a bed that did not come up fails each of them here, before its body
  // runs.
  void SetUp() override { ASSERT_TRUE(bed().ready()); }
  static PortalTestBed& bed() { return PortalTestBed::shared(); }

  // Starts the stand-in with `args`; false when it does not come up.
  bool start_portal(std::vector<std::string> args) {
    portal_ = bed().start_portal(std::move(args));
    return portal_ != nullptr;
  }
  // What the stand-in printed, once it printed `line`.
  std::string portal_said(const std::string& line) {
    // The result of the wait is dropped: after 5 s without `line` the output so far is returned,
    // so callers still have to look for the text themselves.
    portal_->read_until([&](const std::string& s) { return s.find(line) != std::string::npos; },
                        5s);
    return portal_->output();
  }

  void TearDown() override { portal_.reset(); }

  std::unique_ptr<tw::testing::Child> portal_;
};

TEST_F(PortalCapture, ThePortalIsTheOneTargetAndNeedsNoPreparation) {
  const auto targets = list_capture_targets();
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_EQ(targets[0].id, "screen:portal");
  EXPECT_EQ(targets[0].name, "1");
  EXPECT_TRUE(targets[0].screen);
  EXPECT_TRUE(targets[0].primary);
  EXPECT_EQ(targets[0].width, 0);
  EXPECT_EQ(targets[0].height, 0);
  EXPECT_TRUE(prepare_capture_target("screen:portal"));
  EXPECT_EQ(prepare_capture_target("screen:123").error(), RecordingError::kTargetLost);
  EXPECT_TRUE(own_windows().empty());
  // Without a portal on the bus there is nothing to capture with.
  EXPECT_EQ(grab_target("screen:portal", false).error(), RecordingError::kUnavailable);
}

TEST_F(PortalCapture, StillsComeFromTheScreenshotPortalsFile) {
  testing::TempDir files;
  Picture shot{40, 24, std::vector<std::uint8_t>(40 * 24 * 4)};
  // Three different channel values make a mixed-up byte order visible. Alpha is 255 because the
  // PNG reader makes every pixel opaque; any other value could not come back unchanged in the
  // comparison below.
  for (std::size_t i = 0; i < shot.rgba.size(); i += 4) {
    shot.rgba[i] = 10;
    shot.rgba[i + 1] = 120;
    shot.rgba[i + 2] = 230;
    shot.rgba[i + 3] = 255;
  }
  const std::string png = files / "portal shot.png";
  testing::write_text(png, *png_bytes(shot));
  testing::write_text(files / "note.png", "not a picture");
  // The link leads to the good picture, so its refusal can only come from its being a link and not
  // from what it holds.
  std::filesystem::create_symlink(png, files / "link.png");

  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<RecordingError> error;
  } cases[] = {
      {"answered", {"--png", png}, std::nullopt},
      {"answered before the reply", {"--png", png, "--early"}, std::nullopt},
      {"cancelled", {"--png", png, "--code", "1"}, RecordingError::kTargetLost},
      {"failed", {"--png", png, "--code", "2"}, RecordingError::kCaptureFailed},
      {"not a file address",
       {"--uri", "https://example.invalid/x.png"},
       RecordingError::kCaptureFailed},
      {"not a PNG", {"--png", files / "note.png"}, RecordingError::kCaptureFailed},
      {"a link", {"--png", files / "link.png"}, RecordingError::kCaptureFailed},
      {"missing", {"--png", files / "gone.png"}, RecordingError::kCaptureFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(start_portal(c.args));
    // A new folder for each case, so that the listing below shows only what this capture left
    // behind.
    testing::TempDir out;
    const auto size = capture_screen_png("screen:portal", false, out / "shot.png");
    EXPECT_NE(portal_said("Screenshot").find("Screenshot interactive=false"), std::string::npos);
    if (c.error) {
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error(), *c.error);
      EXPECT_TRUE(folder_names(out.path()).empty());
    } else {
      ASSERT_TRUE(size) << recording_error_name(size.error());
      EXPECT_EQ(size->width, 40u);
      EXPECT_EQ(size->height, 24u);
      // Compared byte for byte with `shot` as encoded by png_bytes, so reading the portal's file
      // and writing the result may change no pixel.
      EXPECT_EQ(testing::read_text(out / "shot.png"), *png_bytes(shot));
    }
    portal_.reset();
    // The portal's files are its own: none is removed.
    EXPECT_EQ(folder_names(files.path()),
              (std::vector<std::string>{"link.png", "note.png", "portal shot.png"}));
  }
  // With a working portal on the bus, the error must come from the unknown id. Without one, it
  // could not be told from the kUnavailable case in the test above.
  ASSERT_TRUE(start_portal({"--png", png}));
  EXPECT_EQ(grab_target("screen:1", false).error(), RecordingError::kTargetLost);
}

// A private PulseAudio with a null sink: its monitor is the recording's sound.
class PortalRecording : public PortalCapture {
 protected:
  void SetUp() override {
    PortalCapture::SetUp();
    sound_ = std::make_unique<SoundServer>(runtime_.path(), std::vector<std::string>{}, false);
    ASSERT_TRUE(sound_->ready()) << "no sound server: " << sound_->output();
  }
  void TearDown() override {
    PortalCapture::TearDown();
    sound_.reset();
  }

  struct Run {
    RecorderOutcome outcome;
    std::vector<RecorderProgress> progress;
  };
  // Records the portal's target for `length` from its first frame (or from the start when
  // `from_first_frame` is false), unless it ends by itself first.
  Run record(const std::string& path, std::chrono::milliseconds length,
             bool from_first_frame = true) {
    // `run`, `mu` and `done` are locals that the recording thread uses by reference. They stay
    // valid because the thread is joined before this method returns.
    Run run;
    std::mutex mu;
    RecorderRequest req;
    req.target = "screen:portal";
    req.path = path;
    req.fps = 30;
    req.stop = std::make_shared<std::atomic<bool>>(false);
    req.audio_source = "twnull.monitor";
    req.progress = [&](const RecorderProgress& p) {
      // The callback may run while this thread polls `run.progress`, so both take `mu`. After the
      // join the vector is read without it.
      std::lock_guard lock(mu);
      run.progress.push_back(p);
    };
    std::atomic<bool> done{false};
    std::thread t([&] {
      run.outcome = record_screen(req);
      done = true;
    });
    // The clock runs from the first frame on.
    if (from_first_frame)
      portal_wait_for(
          [&] {
            // `done` ends the wait too, so a recording that fails before its first frame does not
            // cost the full 20 s.
            std::lock_guard lock(mu);
            return !run.progress.empty() || done.load();
          },
          20s);
    // Running into the limit is the normal case here: it means `length` has passed and the
    // recording is to be stopped. The wait ends early only when record_screen returned by itself.
    portal_wait_for([&] { return done.load(); }, length);
    req.stop->store(true);
    t.join();
    return run;
  }

  std::string probe(const std::string& path, const std::string& entries) {
    return probe_stream(path, "v:0", entries, runtime_.path());
  }

  testing::TempDir runtime_;
  std::unique_ptr<SoundServer> sound_;
};

TEST_F(PortalRecording, TheCastStreamIsRecordedAtItsSizeAndTheHeldRate) {
  // Bytes 0x20, 0x80, 0xE0 read as blue, green, red give the first colour, and read as red, green,
  // blue the second. A missed swap therefore shows in the outer channels.
  const struct {
    const char* format;
    const char* size;
    const char* video;  // what ffprobe reads
    std::uint32_t width, height;
    std::uint8_t rgb[3];  // the stand-in's colour as it must come out
  } cases[] = {
      {"BGRx", "320x240", "h264,320,240,30/1", 320, 240, {0xE0, 0x80, 0x20}},
      // Odd sides are rounded up to even ones; the other byte order is turned around.
      {"RGBA", "161x97", "h264,162,98,30/1", 162, 98, {0x20, 0x80, 0xE0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    ASSERT_TRUE(start_portal(
        {"--pipewire", bed().pipewire_socket(), "--format", c.format, "--size", c.size}));
    testing::TempDir out;
    const std::string path = out / "cast.mp4";
    auto run = record(path, 2s);
    ASSERT_FALSE(run.outcome.error) << recording_error_name(*run.outcome.error) << "\n"
                                    << portal_->output() << sound_->output();
    EXPECT_EQ(run.outcome.reason, StopReason::kStopped);
    EXPECT_EQ(run.outcome.path, path);
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front().width, c.width);
    EXPECT_EQ(run.progress.front().height, c.height);
    // No global key on Wayland: the page offers only its button.
    EXPECT_FALSE(run.progress.front().hotkey);
    EXPECT_TRUE(run.progress.back().finishing);
    EXPECT_EQ(probe(path, "stream=codec_name,width,height,r_frame_rate"), c.video);
    const auto stop_ms = run.progress.back().elapsed_ms;
    const auto frames = std::stoul(probe(path, "stream=nb_read_frames"));
    // At the held rate, 2000 ms of recording make 2000 * 30 / 1000 = 60 frames, and 58 to 62 pass.
    // The recorder's own last elapsed time is used, since the real length differs a little from
    // the 2 s asked for.
    EXPECT_NEAR(double(frames), double(stop_ms) * 30 / 1000, 2.0);
    EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"cast.mp4"});
    const std::string rgb = runtime_ / "frame.rgb";
    // One frame as raw rgb24, so the first three bytes of the file are the top left pixel. "-y"
    // lets the second case overwrite the first one's file.
    testing::run_tool("/usr/bin/ffmpeg",
                      {"-v", "error", "-y", "-i", path, "-frames:v", "1", "-f", "rawvideo",
                       "-pix_fmt", "rgb24", rgb},
                      runtime_.path());
    const std::string pixels = testing::read_text(rgb);
    ASSERT_GE(pixels.size(), 3u);
    // H.264 and its colour conversion are lossy, hence the tolerance of 12. The cast matters where
    // char is signed: 0xE0 would otherwise compare as -32.
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(std::uint8_t(pixels[i]), c.rgb[i], 12) << "channel " << i;
    // Monitors and windows offered, the pointer left out; the session closed at the end.
    const std::string said = portal_said("session closed");
    EXPECT_NE(said.find("SelectSources types=3 cursor_mode=1 multiple=false"), std::string::npos)
        << said;
    EXPECT_NE(said.find("session closed"), std::string::npos) << said;
    portal_.reset();
  }
}

TEST_F(PortalRecording, ASessionThePortalEndsFinishesTheFile) {
  ASSERT_TRUE(start_portal({"--pipewire", bed().pipewire_socket(), "--close-after", "1500"}));
  testing::TempDir out;
  // The 15 s are only an upper bound. kTargetChanged instead of kStopped shows that the session's
  // end finished the file, not the stop flag.
  auto run = record(out / "ended.mp4", 15s);
  ASSERT_FALSE(run.outcome.error) << recording_error_name(*run.outcome.error) << "\n"
                                  << sound_->output();
  EXPECT_EQ(run.outcome.reason, StopReason::kTargetChanged);
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"ended.mp4"});
  EXPECT_EQ(probe(out / "ended.mp4", "stream=width,height"), "320,240");
}

TEST_F(PortalRecording, AChooserCancelledOrStoppedWhileOpenLeavesNoFile) {
  const struct {
    const char* name;
    const char* answer;
    RecordingError error;
  } cases[] = {
      {"cancelled by the user", "--code", RecordingError::kTargetLost},
      // The stop button while the portal's chooser is still open ends the wait at once.
      {"stopped while open", "--hold", RecordingError::kNoFrames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--pipewire", bed().pipewire_socket(), c.answer};
    // "--code" takes a value, and 1 is the answer of a user who cancelled; "--hold" stands alone.
    if (std::string(c.answer) == "--code") args.push_back("1");
    ASSERT_TRUE(start_portal(args));
    testing::TempDir out;
    const auto started = std::chrono::steady_clock::now();
    // No frame ever comes here, so the clock must run from the start: waiting for a first frame
    // would hold the stop back for up to 20 s in the "--hold" case.
    auto run = record(out / "none.mp4", 1s, false);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    ASSERT_TRUE(run.outcome.error);
    EXPECT_EQ(*run.outcome.error, c.error);
    EXPECT_TRUE(run.progress.empty());
    EXPECT_TRUE(folder_names(out.path()).empty());
    portal_.reset();
  }
}

}  // namespace
}  // namespace tw::capture
