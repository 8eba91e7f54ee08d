// The screenshot and recording commands through the main command table (their refusals, made
// before anything touches the screen), and the recording registry's phases.
#include "app/cmds/screen_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/cmds/main_table.h"
#include "app/cmds/panel_guard.h"
#include "app/entry/gated_entry.h"
#include "app/state/app_state.h"
#include "app/testing/entry_harness.h"
#include "base/testing/temp_dir.h"
#include "platform/capture/capture.h"
#include "platform/capture/linux/portal_testing.h"

namespace tw::app {
namespace {

using testing::call_entry;
using tw::testing::ScopedEnv;
using tw::testing::TempDir;

// Repeats the text because the command's constant is private to its source file; a change of
// wording has to be made in both places.
constexpr std::string_view kRemote =
    "這個功能尚不支援遠端位置(請先把遠端檔案複製到本機;F3 檢視與 F4 編輯遠端檔案可直接使用)";

TEST(ScreenCaptureNames, NumberedFromTheSecondShot) {
  EXPECT_EQ(screenshot_name("2025-03-09-141502", 1), "TW-2025-03-09-141502.png");
  EXPECT_EQ(screenshot_name("2025-03-09-141502", 2), "TW-2025-03-09-141502 (2).png");
  EXPECT_EQ(screenshot_name("2025-03-09-141502", 3), "TW-2025-03-09-141502 (3).png");
}

TEST(ScreenCaptureNames, Mp4PathsAreAbsoluteWithAnMp4Extension) {
  // The false cases each miss in one way: a letter too many or too few, a name that is nothing but
  // the extension, a relative path, no extension, and a dot that belongs to the folder.
  const struct {
    const char* path;
    bool ok;
  } cases[] = {
      {"/tmp/clip.mp4", true},   {"/tmp/clip.Mp4", true},    {"/tmp/a.b.MP4", true},
      {"/tmp/clip.MP4x", false}, {"/tmp/.mp4", false},       {"clip.mp4", false},
      {"/tmp/clip", false},      {"/tmp/x.mp4/clip", false}, {"/tmp/clip.mp", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_mp4_path(c.path), c.ok) << c.path;
}

// Takes one registry through three recordings: one that ends well, one that fails and one that is
// forgotten. The mirror's log is compared at the end, so a call that should change nothing also
// shows up if it does.
TEST(RecordingRegistry, PhasesRevisionsAndTheStopFlag) {
  RecordingRegistry reg;
  std::vector<std::string> mirrored;
  // Runs under the registry's lock, so it just appends to a local list and does not ask the
  // registry for anything.
  reg.mirror = [&](const RecordingStatus* s) {
    mirrored.push_back(s ? s->phase + "/" + std::to_string(s->revision) : "empty");
  };
  // Nothing current: a stop and a report change nothing.
  reg.stop();
  EXPECT_FALSE(reg.report({}));
  EXPECT_FALSE(reg.current());

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto first = reg.begin("/tmp/a.mp4", 30, stop);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->id, 1u);
  EXPECT_EQ(first->revision, 0u);
  EXPECT_EQ(first->phase, "starting");
  EXPECT_FALSE(first->progress);

  // 640 by 480 at 500 ms, with the hotkey flag set and neither finishing nor frames behind.
  RecordingProgress p{640, 480, 500, true, false, false};
  auto r1 = reg.report(p);
  // The same report again: the revision rises even when nothing in it differs.
  auto r2 = reg.report(p);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->phase, "recording");
  EXPECT_EQ(r2->revision, r1->revision + 1);
  p.finishing = true;
  EXPECT_EQ(reg.report(p)->phase, "finishing");

  // A second start while the first is finishing is refused and changes nothing.
  auto refused = reg.begin("/tmp/b.mp4", 60, std::make_shared<std::atomic<bool>>(false));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kRecordingRunningText);
  EXPECT_EQ(reg.current()->path, "/tmp/a.mp4");
  // A stop during finishing raises the flag (again) without harm.
  reg.stop();
  reg.stop();
  EXPECT_TRUE(stop->load());

  // The file was placed under another name than the one asked for, and the status takes over that
  // path.
  auto done = reg.finish(std::nullopt, "stopped", "/tmp/a (2).mp4");
  ASSERT_TRUE(done);
  EXPECT_EQ(done->phase, "done");
  EXPECT_EQ(done->reason, "stopped");
  EXPECT_EQ(done->path, "/tmp/a (2).mp4");
  EXPECT_EQ(done->progress->elapsed_ms, 500u);
  // Three reports and the end make 4; the refused start and the stops do not count.
  EXPECT_EQ(done->revision, 4u);
  // Once done, nothing moves it but a new start, which takes the next id.
  EXPECT_FALSE(reg.report(p));
  auto stop2 = std::make_shared<std::atomic<bool>>(false);
  // The first recording is done, so this stop finds nothing to raise.
  reg.stop();
  auto second = reg.begin("/tmp/b.mp4", 60, stop2);
  ASSERT_TRUE(second);
  // The refused start in between took no id, so this is 2 and not 3.
  EXPECT_EQ(second->id, 2u);
  EXPECT_EQ(second->revision, 0u);
  // Without a placed path, the status keeps the path that was asked for.
  auto failed = reg.finish("audioUnavailable", std::nullopt, std::nullopt);
  EXPECT_EQ(failed->phase, "failed");
  EXPECT_EQ(failed->error, "audioUnavailable");
  EXPECT_EQ(failed->path, "/tmp/b.mp4");
  // A recording whose thread could not start leaves the registry (and the shell's slot) empty;
  // a forget of another id changes nothing.
  auto third = reg.begin("/tmp/c.mp4", 30, std::make_shared<std::atomic<bool>>(false));
  ASSERT_TRUE(third);
  reg.forget(third->id + 1);
  EXPECT_TRUE(reg.current());
  reg.forget(third->id);
  EXPECT_FALSE(reg.current());
  // Nine changes, with no entry for the refused start, the late report or the forget of a wrong
  // id.
  EXPECT_EQ(mirrored,
            (std::vector<std::string>{"starting/0", "recording/1", "recording/2", "finishing/3",
                                      "done/4", "starting/0", "failed/1", "starting/0", "empty"}));
}

// Runs the commands through the main table with the settings folder moved into a temporary
// directory and with no display, so no test touches the user's own settings or screen.
class ScreenCaptureCommands : public ::testing::Test {
 protected:
  ScreenCaptureCommands()
      : config_env_("XDG_CONFIG_HOME", config_.path().c_str()),
        display_env_("DISPLAY", ""),
        wayland_env_("WAYLAND_DISPLAY", nullptr),
        session_env_("XDG_SESSION_TYPE", nullptr),
        entry_(command_table(Program::tarnwright), host_, {}) {}

  // The order of the members matters: `config_` must exist before its path goes into the
  // environment, and the environment must be set before the entry is built.
  TempDir dir_, config_;
  // No window system at all, neither X11 nor Wayland.
  ScopedEnv config_env_, display_env_, wayland_env_, session_env_;
  testing::RecordingHost host_;
  GatedEntry entry_;
};

// Each row breaks one rule and expects that rule's text as the whole answer. The checks afterwards
// show that no refused start left a status, an event or a changed file behind.
TEST_F(ScreenCaptureCommands, RefusalsComeBeforeAnyCaptureAndLeaveNoRecording) {
  // The settings folder really exists here, so the two rows that point into it are refused because
  // of where they lead and not because the folder is missing.
  std::filesystem::create_directories(config_ / "tarnwright");
  tw::testing::write_text(dir_ / "old.mp4", "keep");
  // One byte past the limit of 100.
  const std::string long_target(101, 'x');
  const std::string bad_settings(kBadRecordingSettingsText), mp4(kNeedMp4PathText);
  // The first row has a relative path as well as 45 fps, which pins the settings check ahead of
  // the MP4 check. The remote recording starts with a space, so it covers the trimming too.
  const struct {
    const char* what;
    std::string command;
    json args;
    std::string answer;
  } cases[] = {
      {"fps 45",
       "screen_recording_start",
       {{"target", "screen:1"}, {"fps", 45}, {"excludeTaskbar", false}, {"path", "rel.mp4"}},
       bad_settings},
      {"target of 101 bytes",
       "screen_recording_start",
       {{"target", long_target}, {"fps", 30}, {"excludeTaskbar", false}, {"path", dir_ / "a.mp4"}},
       bad_settings},
      {"relative path",
       "screen_recording_start",
       {{"target", "screen:1"}, {"fps", 30}, {"excludeTaskbar", false}, {"path", "clip.mp4"}},
       mp4},
      {"not mp4",
       "screen_recording_start",
       {{"target", "screen:1"}, {"fps", 60}, {"excludeTaskbar", false}, {"path", dir_ / "a.MP4x"}},
       mp4},
      {"existing file",
       "screen_recording_start",
       {{"target", "screen:1"}, {"fps", 30}, {"excludeTaskbar", true}, {"path", dir_ / "old.mp4"}},
       std::string(kRecordingExistsText)},
      {"settings folder",
       "screen_recording_start",
       {{"target", "screen:1"},
        {"fps", 30},
        {"excludeTaskbar", false},
        {"path", config_ / "tarnwright/a.mp4"}},
       std::string(kSettingsFolderText)},
      {"remote recording",
       "screen_recording_start",
       {{"target", "screen:1"},
        {"fps", 30},
        {"excludeTaskbar", false},
        {"path", " sftp://h/a.mp4"}},
       std::string(kRemote)},
      {"remote folder",
       "screen_capture",
       {{"target", "screen:1"}, {"excludeTaskbar", false}, {"folder", "sftp://h/pics"}},
       std::string(kRemote)},
      {"relative folder",
       "screen_capture",
       {{"target", "screen:1"}, {"excludeTaskbar", false}, {"folder", "pics"}},
       std::string(kBadScreenshotSettingsText)},
      {"long screenshot target",
       "screen_capture",
       {{"target", long_target}, {"excludeTaskbar", false}, {"folder", dir_.path()}},
       std::string(kBadScreenshotSettingsText)},
      {"screenshot into the settings folder",
       "screen_capture",
       {{"target", "screen:1"}, {"excludeTaskbar", false}, {"folder", config_ / "tarnwright"}},
       std::string(kSettingsFolderText)},
  };
  for (const auto& c : cases) {
    auto r = call_entry(entry_, c.command, c.args.dump());
    EXPECT_EQ(r.body, c.answer) << c.what;
  }
  // Null means that no recording is known, not even a failed one.
  EXPECT_EQ(call_entry(entry_, "screen_recording_status").body, "null");
  // A stop with nothing running is no error.
  EXPECT_EQ(call_entry(entry_, "screen_recording_stop").body, "null");
  EXPECT_TRUE(host_.events.empty());
  EXPECT_EQ(tw::testing::read_text(dir_ / "old.mp4"), "keep");
}

// The arguments are valid here, so the screenshot command does not fail: it answers a result with
// an empty path and the error name, which a caller has to look at.
TEST_F(ScreenCaptureCommands, WithoutADisplayNothingIsListedOrWritten) {
  EXPECT_EQ(call_entry(entry_, "screen_recording_targets").body, "[]");
  EXPECT_EQ(
      call_entry(
          entry_, "screen_capture",
          json{{"target", "screen:1"}, {"excludeTaskbar", false}, {"folder", dir_.path()}}.dump())
          .body,
      R"({"path":"","width":0,"height":0,"error":"unavailable"})");
  // A file name was already chosen by then, but nothing may be created under it.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// The start succeeds even without a display, because the target is opened on the recorder's
// thread. The failure follows as an event with revision 1.
TEST_F(ScreenCaptureCommands, ARecordingThatCannotOpenItsTargetEndsFailedWithAnEvent) {
  const json args{
      {"target", "screen:1"}, {"fps", 30}, {"excludeTaskbar", false}, {"path", dir_ / "clip.mp4"}};
  // The id is 1 because the fixture's entry has its own states and thus a new registry.
  EXPECT_EQ(call_entry(entry_, "screen_recording_start", args.dump()).body,
            R"({"id":1,"revision":0,"phase":"starting","path":")" + (dir_ / "clip.mp4") +
                R"(","fps":30,"progress":null,"reason":null,"error":null})");
  // The recorder's thread is detached and cannot be joined, so the test polls for its event and
  // gives up after ten seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    {
      // The lock ends with this block; held through the sleep, it would keep the recorder from
      // filing the event.
      std::lock_guard lock(host_.mu);
      if (!host_.events.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), end);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(host_.mu);
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0].name, "screen-recording-status");
  // Compared as parsed values, so spacing in the text does not matter.
  EXPECT_EQ(*parse_json(host_.events[0].payload_json),
            *parse_json(R"({"id":1,"revision":1,"phase":"failed","path":")" + (dir_ / "clip.mp4") +
                        R"(","fps":30,"progress":null,"reason":null,"error":"unavailable"})"));
  // The failed recording leaves no partial file behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// A Wayland session: the stand-in portal on a private session bus answers the screenshots.
class ScreenCaptureUnderWayland : public ScreenCaptureCommands {
 protected:
  // Checked here and not in a constructor: a fatal failure in `SetUp` keeps the test body from
  // running.
  void SetUp() override { ASSERT_TRUE(capture::PortalTestBed::shared().ready()); }
  // Built after the members of the base class, so this value replaces the one set there.
  ScopedEnv wayland_{"WAYLAND_DISPLAY", "tw-test-wayland"};
};

// The same format as the command's own stamp, but for a given time, so that a test can work out
// names in advance.
std::string stamp_at(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &tm);
  return text;
}

TEST_F(ScreenCaptureUnderWayland, ThePortalIsTheTargetAndItsStillTakesTheNextFreeName) {
  EXPECT_EQ(
      call_entry(entry_, "screen_recording_targets").body,
      R"([{"id":"screen:portal","name":"1","screen":true,"primary":true,"width":0,"height":0}])");
  // Kept apart from the target folder, so the portal's own picture is not counted among the
  // screenshots.
  TempDir portal_files;
  // 20 × 18 pixels of four bytes make 1440 bytes. The loop below sets bytes 3, 7, 11 and so on,
  // the alpha values, to 255, which makes the picture opaque.
  capture::Picture shot{20, 18, std::vector<std::uint8_t>(20 * 18 * 4, 0x7f)};
  for (std::size_t i = 3; i < shot.rgba.size(); i += 4) shot.rgba[i] = 255;
  const std::string png = portal_files / "shot.png";
  tw::testing::write_text(png, *capture::png_bytes(shot));
  auto portal = capture::PortalTestBed::shared().start_portal({"--png", png});
  ASSERT_TRUE(portal);
  // This second's name and the next one's are taken: the shot takes number 2 of either.
  const std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  // The command reads the clock itself and may do so one second later than the test. With both
  // names taken, the shot needs the suffix in either case.
  for (std::time_t t : {now, now + 1}) {
    taken.push_back("TW-" + stamp_at(t) + ".png");
    tw::testing::write_text(dir_ / taken.back(), "keep");
  }
  const json args{{"target", "screen:portal"}, {"excludeTaskbar", false}, {"folder", dir_.path()}};
  const auto shot_answer = parse_json(call_entry(entry_, "screen_capture", args.dump()).body);
  ASSERT_TRUE(shot_answer);
  const std::string path = (*shot_answer)["path"].get<std::string>();
  // Either second is right; what matters is the "(2)".
  EXPECT_TRUE(path == dir_ / ("TW-" + stamp_at(now) + " (2).png") ||
              path == dir_ / ("TW-" + stamp_at(now + 1) + " (2).png"))
      << path;
  EXPECT_EQ((*shot_answer)["width"], 20);
  EXPECT_EQ((*shot_answer)["height"], 18);
  EXPECT_TRUE((*shot_answer)["error"].is_null());
  // The same pixels through the same encoder give the same bytes, so this shows that the picture
  // was not altered on its way from the portal to the file.
  EXPECT_EQ(tw::testing::read_text(path), *capture::png_bytes(shot));
  // The files that held the names are untouched: the shot moved on to another number and did not
  // overwrite them.
  for (const auto& name : taken) EXPECT_EQ(tw::testing::read_text(dir_ / name), "keep");

  // The user closes the portal's dialog: nothing is written.
  portal.reset();
  portal = capture::PortalTestBed::shared().start_portal({"--png", png, "--code", "1"});
  ASSERT_TRUE(portal);
  // Two files that held the names and the first shot are here already, so the test compares the
  // count before and after instead of expecting an empty folder.
  const auto before = std::distance(std::filesystem::directory_iterator(dir_.path()), {});
  // "targetLost" sets a closed dialog apart from a missing window system, which answers
  // "unavailable".
  EXPECT_EQ(call_entry(entry_, "screen_capture", args.dump()).body,
            R"({"path":"","width":0,"height":0,"error":"targetLost"})");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), before);
}

}  // namespace
}  // namespace tw::app
