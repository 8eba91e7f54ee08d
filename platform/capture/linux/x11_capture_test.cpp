// The target list and still pictures on a private X server with a window manager: windows made
// here, one minimised, one a panel that reserves the bottom of the screen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "platform/capture/capture.h"
#include "platform/capture/linux/recording_testing.h"
#include "platform/capture/recorder.h"

namespace tw::capture {
namespace {

using namespace std::chrono_literals;

class X11Capture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testing::TempDir();
    server_ = new testing::Child(
        "/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1600x600x24", "-nolisten", "tcp"},
        testing::environment_with({}));
    // The server writes its display number on a line of its own once it listens; its warnings
    // (a display already taken by a server started beside it) come on the same stream first.
    static const std::regex number_line("(^|\n)([0-9]+)\n");
    server_->read_until([](const std::string& s) { return std::regex_search(s, number_line); },
                        20s);
    std::smatch m;
    const std::string out = server_->output();
    ASSERT_TRUE(std::regex_search(out, m, number_line)) << out;
    display_ = ":" + m[2].str();
    ::setenv("DISPLAY", display_.c_str(), 1);
    wm_ = new testing::Child(
        "/usr/bin/openbox", {},
        testing::environment_with({{"HOME", home_->path()}, {"DISPLAY", display_}}));
  }
  static void TearDownTestSuite() {
    delete wm_;
    delete server_;
    delete home_;
  }

  void SetUp() override {
    c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c_));
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    // The window manager is up once it names itself on the root.
    ASSERT_TRUE(
        wait_for([&] { return property_length(screen_->root, "_NET_SUPPORTING_WM_CHECK"); }));
    // It names itself a moment before it takes the windows mapped from then on: a first window
    // is mapped again until it manages it.
    if (!wm_ready_) {
      const auto probe = make_window("probe", 0, 0, 50, 50, 0);
      for (int i = 0; i < 20 && !wm_ready_; ++i) {
        wm_ready_ = wait_for([&] { return listed(probe).has_value(); }, 500ms);
        if (!wm_ready_) {
          xcb_unmap_window(c_, probe);
          xcb_map_window(c_, probe);
          xcb_flush(c_);
        }
      }
      xcb_destroy_window(c_, probe);
      xcb_flush(c_);
      ASSERT_TRUE(wm_ready_);
      ASSERT_TRUE(wait_for([&] { return !listed(probe).has_value(); }));
    }
  }
  void TearDown() override { xcb_disconnect(c_); }

  template <class Pred>
  bool wait_for(Pred done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::uint16_t(strlen(name)), name),
                                    nullptr);
    const xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
  }
  std::uint32_t property_length(xcb_window_t w, const char* name) {
    auto* r = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    const std::uint32_t n = r ? std::uint32_t(xcb_get_property_value_length(r)) : 0;
    free(r);
    return n;
  }
  void set_cardinals(xcb_window_t w, const char* name, xcb_atom_t type,
                     const std::vector<std::uint32_t>& v) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(name), type, 32, std::uint32_t(v.size()),
                        v.data());
  }

  // A window of one colour with a title, mapped; `dock` makes it a panel reserving the bottom
  // 40 pixels of the screen.
  xcb_window_t make_window(const std::string& title, std::int16_t x, std::int16_t y,
                           std::uint16_t w, std::uint16_t h, std::uint32_t colour,
                           bool dock = false, bool undecorated = false) {
    const xcb_window_t win = xcb_generate_id(c_);
    const std::uint32_t values[] = {colour};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, screen_->root, x, y, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"),
                        8, std::uint32_t(title.size()), title.data());
    if (dock) {
      set_cardinals(win, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM, {atom("_NET_WM_WINDOW_TYPE_DOCK")});
      set_cardinals(win, "_NET_WM_STRUT_PARTIAL", XCB_ATOM_CARDINAL,
                    {0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 1599});
    }
    if (undecorated) {
      // Motif hints asking for no decorations, so the frame is the window's own size.
      set_cardinals(win, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"), {2, 0, 0, 0, 0});
    }
    xcb_map_window(c_, win);
    xcb_flush(c_);
    return win;
  }

  std::optional<CaptureTarget> listed(xcb_window_t w) {
    for (auto& t : list_capture_targets())
      if (!t.screen && t.handle == w) return t;
    return std::nullopt;
  }

  void minimise(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("WM_CHANGE_STATE");
    ev.data.data32[0] = 3;  // IconicState
    xcb_send_event(c_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  static inline testing::TempDir* home_ = nullptr;
  static inline testing::Child* server_ = nullptr;
  static inline testing::Child* wm_ = nullptr;
  static inline std::string display_;
  static inline bool wm_ready_ = false;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

TEST_F(X11Capture, ListsTheScreenThenVisibleWindowsTopFirstLeavingOutPanelsAndMinimised) {
  const auto lower = make_window("lower", 10, 10, 300, 200, 0xff0000);
  ASSERT_TRUE(wait_for([&] { return listed(lower).has_value(); }));
  const auto upper = make_window("upper \xe2\x80\x94 two", 100, 100, 320, 240, 0x00ff00);
  ASSERT_TRUE(wait_for([&] { return listed(upper).has_value(); }));
  const auto hidden = make_window("hidden", 50, 50, 200, 200, 0x0000ff);
  ASSERT_TRUE(wait_for([&] { return listed(hidden).has_value(); }));
  minimise(hidden);
  ASSERT_TRUE(wait_for([&] { return !listed(hidden).has_value(); }));
  const auto panel = make_window("panel", 0, 560, 1600, 40, 0x808080, true);
  const auto untitled = make_window("", 400, 300, 100, 100, 0xffffff);
  std::this_thread::sleep_for(300ms);

  const auto targets = list_capture_targets();
  ASSERT_FALSE(targets.empty());
  EXPECT_TRUE(targets[0].screen);
  EXPECT_TRUE(targets[0].primary);
  EXPECT_EQ(targets[0].name, "1");
  EXPECT_EQ(targets[0].id.rfind("screen:", 0), 0u);
  EXPECT_EQ(targets[0].width, 1600);
  EXPECT_EQ(targets[0].height, 600);
  std::vector<std::string> windows;
  for (const auto& t : targets)
    if (!t.screen) windows.push_back(t.name);
  // Newest on top comes first; the minimised window, the panel and the untitled one are left out.
  EXPECT_EQ(windows, (std::vector<std::string>{"upper \xe2\x80\x94 two", "lower"}));
  const auto up = listed(upper);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->id, "window:" + std::to_string(upper) + ":0");
  EXPECT_EQ(up->width, 320);
  EXPECT_EQ(up->height, 240);
  (void)panel;
  (void)untitled;
}

TEST_F(X11Capture, StillPicturesOfTheScreenCutThePanelAndOfAWindowShowIt) {
  const auto panel = make_window("panel", 0, 560, 1600, 40, 0x808080, true);
  const auto win = make_window("green", 200, 100, 64, 48, 0x00ff00);
  ASSERT_TRUE(wait_for([&] { return listed(win).has_value(); }));
  std::this_thread::sleep_for(200ms);
  const auto targets = list_capture_targets();
  ASSERT_FALSE(targets.empty());
  const std::string screen = targets[0].id;

  auto whole = grab_target(screen, false);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 1600u);
  EXPECT_EQ(whole->height, 600u);
  auto cut = grab_target(screen, true);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width, 1600u);
  EXPECT_EQ(cut->height, 560u);
  EXPECT_EQ(cut->rgba[3], 255);

  // A window over a corner of it does not show in its picture.
  const auto cover = make_window("cover", 0, 0, 100, 100, 0xff0000);
  ASSERT_TRUE(wait_for([&] { return listed(cover).has_value(); }));
  const auto at_root = [&](xcb_window_t w) {
    auto* r = xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, w, screen_->root, 0, 0), nullptr);
    std::pair<int, int> xy{r ? r->dst_x : -1, r ? r->dst_y : -1};
    free(r);
    return xy;
  };
  const auto [gx, gy] = at_root(win);
  const std::uint32_t where[] = {std::uint32_t(gx - 20), std::uint32_t(gy - 50)};
  xcb_configure_window(c_, cover, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, where);
  xcb_flush(c_);
  ASSERT_TRUE(wait_for([&] {
    const auto [cx, cy] = at_root(cover);
    return cx <= gx + 5 && cx + 100 > gx + 5 && cy <= gy + 5 && cy + 100 > gy + 5;
  })) << "the cover is not over the window";
  std::this_thread::sleep_for(200ms);
  testing::TempDir dir;
  const auto id = listed(win)->id;
  auto shot = capture_screen_png(id, true, dir / "w.png");
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->width, 64u);
  EXPECT_EQ(shot->height, 48u);
  std::string out;
  ASSERT_EQ(
      testing::run_tool("/usr/bin/convert", {dir / "w.png", "-format", "%[pixel:p{5,5}]", "info:"},
                        dir.path(), &out),
      0);
  EXPECT_NE(out.find("0,255,0"), std::string::npos) << out;
  // The name is taken now: nothing is written over it.
  EXPECT_EQ(capture_screen_png(id, true, dir / "w.png").error(), RecordingError::kWriteFailed);

  xcb_destroy_window(c_, cover);
  xcb_destroy_window(c_, win);
  xcb_flush(c_);
  ASSERT_TRUE(wait_for([&] { return !listed(win).has_value(); }));
  EXPECT_EQ(grab_target(id, false).error(), RecordingError::kTargetLost);
  EXPECT_EQ(prepare_capture_target(id).error(), RecordingError::kTargetLost);
  EXPECT_TRUE(prepare_capture_target(screen));
  xcb_destroy_window(c_, panel);
  xcb_flush(c_);
}

TEST_F(X11Capture, TinyWindowsAreRefusedAndForegroundWaitsEnd) {
  // Undecorated: a title bar would make its frame tall enough to record.
  const auto tiny = make_window("tiny", 300, 300, 200, 10, 0x123456, false, true);
  ASSERT_TRUE(wait_for([&] { return listed(tiny).has_value(); }));
  // Refused once the window manager has given it its place (until then the window can still
  // report the size of its frame).
  EXPECT_TRUE(wait_for([&] {
    const auto grabbed = grab_target(listed(tiny)->id, false);
    return !grabbed && grabbed.error() == RecordingError::kInvalidSize;
  }));

  std::atomic<bool> stop{true};
  EXPECT_EQ(wait_for_foreground(tiny, stop), 8);
  stop = false;
  EXPECT_EQ(wait_for_foreground(tiny, stop), 255);
  minimise(tiny);
  ASSERT_TRUE(wait_for([&] { return !listed(tiny).has_value(); }));
  EXPECT_EQ(wait_for_foreground(tiny, stop), 1);
}

TEST_F(X11Capture, MonitorsComePrimaryFirstInTheServersOrder) {
  testing::TempDir home;
  const auto xrandr = [&](std::vector<std::string> args) {
    return testing::run_tool("/usr/bin/xrandr", args, home.path());
  };
  // Two monitors side by side; the right one, made second, is the primary one.
  ASSERT_EQ(xrandr({"--setmonitor", "left", "600/160x600/160+0+0", "none"}), 0);
  ASSERT_EQ(xrandr({"--setmonitor", "*right", "1000/260x600/160+600+0", "none"}), 0);
  const auto targets = list_capture_targets();
  xrandr({"--delmonitor", "left"});
  xrandr({"--delmonitor", "right"});
  // The server's own monitor of the whole screen stays, after the left one in the server's order.
  std::vector<std::string> screens;
  for (const auto& t : targets)
    if (t.screen)
      screens.push_back(t.name + ":" + std::to_string(t.width) + (t.primary ? "*" : ""));
  EXPECT_EQ(screens, (std::vector<std::string>{"1:1000*", "2:600", "3:1600"}));
}

// A private sound server with a null sink that plays a steady tone: its monitor is what the
// recorder records.
class Recording : public X11Capture {
 protected:
  void SetUp() override {
    X11Capture::SetUp();
    sound_ = std::make_unique<SoundServer>(
        runtime_.path(), std::vector<std::string>{"-L", "module-sine sink=twnull frequency=440"},
        true);
    ASSERT_TRUE(sound_->ready()) << sound_->output();
  }
  void TearDown() override {
    sound_.reset();
    X11Capture::TearDown();
  }

  struct Run {
    RecorderOutcome outcome;
    std::vector<RecorderProgress> progress;
  };
  // Records `id` until `during` has run and then (unless it stopped the recording itself) the
  // stop flag is raised.
  template <class During>
  Run record(const std::string& id, const std::string& path, std::uint32_t fps, During during,
             std::string audio = "twnull.monitor") {
    Run run;
    std::mutex mu;
    RecorderRequest req;
    req.target = id;
    req.path = path;
    req.fps = fps;
    req.stop = std::make_shared<std::atomic<bool>>(false);
    req.audio_source = audio;
    req.progress = [&](const RecorderProgress& p) {
      std::lock_guard lock(mu);
      run.progress.push_back(p);
    };
    std::thread t([&] { run.outcome = record_screen(req); });
    during();
    req.stop->store(true);
    t.join();
    return run;
  }

  std::string probe(const std::string& path, const std::string& stream,
                    const std::string& entries) {
    return probe_stream(path, stream, entries, runtime_.path());
  }

  testing::TempDir runtime_;
  std::unique_ptr<SoundServer> sound_;
};

TEST_F(Recording, AWindowAtAHeldFrameRateWithTheToneStoppedByTheHotkey) {
  const auto win = make_window("recorded", 100, 100, 65, 49, 0x3366cc);
  ASSERT_TRUE(wait_for([&] { return listed(win).has_value(); }));
  testing::TempDir out;
  const std::string path = out / "clip.mp4";
  auto run = record(listed(win)->id, path, 30, [&] {
    std::this_thread::sleep_for(2s);
    // Another file takes the name meanwhile: the recording goes beside it.
    testing::write_text(path, "taken");
    testing::run_tool("/usr/bin/xdotool", {"key", "ctrl+shift+F11"}, out.path());
    // The hotkey alone ends it: the stop flag is raised only after the file is done.
    for (int i = 0; i < 500 && !std::filesystem::exists(out / "clip (2).mp4"); ++i)
      std::this_thread::sleep_for(10ms);
  });
  ASSERT_FALSE(run.outcome.error) << recording_error_name(*run.outcome.error);
  EXPECT_EQ(run.outcome.reason, StopReason::kStopped);
  EXPECT_EQ(run.outcome.path, out / "clip (2).mp4");
  EXPECT_EQ(testing::read_text(path), "taken");
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(out.path()))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"clip (2).mp4", "clip.mp4"}));

  ASSERT_FALSE(run.progress.empty());
  EXPECT_EQ(run.progress.front().width, 66u);
  EXPECT_EQ(run.progress.front().height, 50u);
  EXPECT_TRUE(run.progress.front().hotkey);
  EXPECT_FALSE(run.progress.front().finishing);
  EXPECT_TRUE(run.progress.back().finishing);
  const auto stop_ms = run.progress.back().elapsed_ms;
  // The clock starts at the first frame, after the recorder's preparation (slow under the
  // sanitizers): the two seconds the test waited, less that.
  EXPECT_GE(stop_ms, 1000u);
  EXPECT_LT(stop_ms, 4000u) << "the hotkey did not stop the recording";

  const std::string file = run.outcome.path;
  EXPECT_EQ(probe(file, "v:0", "stream=codec_name,width,height,r_frame_rate"), "h264,66,50,30/1");
  // The frames held to the clock: one per 1/30 s up to the stop point.
  const auto frames = std::stoul(probe(file, "v:0", "stream=nb_read_frames"));
  EXPECT_NEAR(double(frames), double(stop_ms) * 30 / 1000, 2.0);
  EXPECT_EQ(probe(file, "a:0", "stream=codec_name,sample_rate,channels"), "aac,48000,2");
  std::string volume;
  testing::run_tool("/usr/bin/ffmpeg",
                    {"-hide_banner", "-i", file, "-af", "volumedetect", "-vn", "-f", "null", "-"},
                    runtime_.path(), &volume);
  const auto at = volume.find("mean_volume: ");
  ASSERT_NE(at, std::string::npos) << volume;
  EXPECT_GT(std::stod(volume.substr(at + 13)), -40.0) << "the tone is missing";
}

// The frames show the target as it is at their time: a colour change mid-way is in the last
// frame and not in the first, for a window of odd size (its padding repeats its edge) and for
// the screen around it. The recorder reuses its picture buffers from frame to frame; a stale or
// swapped buffer shows here.
TEST_F(Recording, TheFramesFollowWhatTheTargetShows) {
  constexpr std::uint32_t kBlue = 0x3366cc, kRed = 0xcc3333;
  const auto win = make_window("changing", 200, 150, 65, 49, kBlue, false, true);
  ASSERT_TRUE(wait_for([&] { return listed(win).has_value(); }));
  auto* at = xcb_translate_coordinates_reply(
      c_, xcb_translate_coordinates(c_, win, screen_->root, 0, 0), nullptr);
  ASSERT_TRUE(at);
  const int left = at->dst_x, top = at->dst_y;
  free(at);

  const struct {
    const char* what;
    std::string id;
    int width, height;
    std::vector<std::pair<int, int>> points;  // inside the window, in the video
  } cases[] = {
      {"window", listed(win)->id, 66, 50, {{32, 24}, {0, 0}, {65, 49}}},
      {"screen", list_capture_targets()[0].id, 1600, 600, {{left + 32, top + 24}}},
  };
  for (const auto& c : cases) {
    std::uint32_t back = kBlue;
    xcb_change_window_attributes(c_, win, XCB_CW_BACK_PIXEL, &back);
    xcb_clear_area(c_, 0, win, 0, 0, 0, 0);
    xcb_flush(c_);
    testing::TempDir out;
    auto run = record(c.id, out / "clip.mp4", 30, [&] {
      std::this_thread::sleep_for(1s);
      back = kRed;
      xcb_change_window_attributes(c_, win, XCB_CW_BACK_PIXEL, &back);
      xcb_clear_area(c_, 0, win, 0, 0, 0, 0);
      xcb_flush(c_);
      std::this_thread::sleep_for(1s);
    });
    ASSERT_FALSE(run.outcome.error) << c.what << ": " << recording_error_name(*run.outcome.error);
    const std::string raw = out / "frames.rgb";
    ASSERT_EQ(testing::run_tool("/usr/bin/ffmpeg",
                                {"-v", "error", "-i", run.outcome.path, "-f", "rawvideo",
                                 "-pix_fmt", "rgb24", raw},
                                out.path()),
              0)
        << c.what;
    const std::string frames = testing::read_text(raw);
    const std::size_t frame_bytes = std::size_t(c.width) * c.height * 3;
    ASSERT_GE(frames.size(), 20 * frame_bytes) << c.what;
    ASSERT_EQ(frames.size() % frame_bytes, 0u) << c.what;
    // The colour at `x`, `y` of frame `n` is near `rgb` (the video's sampling blurs it a little).
    const auto near = [&](std::size_t n, int x, int y, std::uint32_t rgb) {
      const auto* p = reinterpret_cast<const unsigned char*>(frames.data()) + n * frame_bytes +
                      (std::size_t(y) * c.width + x) * 3;
      for (int k = 0; k < 3; ++k)
        if (std::abs(int(p[k]) - int((rgb >> (16 - 8 * k)) & 0xff)) > 40) return false;
      return true;
    };
    const std::size_t last = frames.size() / frame_bytes - 1;
    for (const auto& [x, y] : c.points) {
      EXPECT_TRUE(near(0, x, y, kBlue)) << c.what << " first frame at " << x << "," << y;
      EXPECT_TRUE(near(last, x, y, kRed)) << c.what << " last frame at " << x << "," << y;
    }
  }
}

TEST_F(Recording, AMinimisedWindowEndsTheRecordingWithItsReasonAndFailuresLeaveNoFile) {
  const auto win = make_window("leaving", 300, 100, 80, 60, 0xcc6633);
  ASSERT_TRUE(wait_for([&] { return listed(win).has_value(); }));
  const std::string id = listed(win)->id;
  testing::TempDir out;
  auto run = record(id, out / "gone.mp4", 60, [&] {
    std::this_thread::sleep_for(1s);
    minimise(win);
    std::this_thread::sleep_for(1500ms);
  });
  ASSERT_FALSE(run.outcome.error) << recording_error_name(*run.outcome.error);
  EXPECT_EQ(run.outcome.reason, StopReason::kTargetChanged);
  EXPECT_EQ(probe(out / "gone.mp4", "v:0", "stream=r_frame_rate"), "60/1");

  const struct {
    const char* what;
    std::string id;
    std::uint32_t fps;
    std::string audio;
    RecordingError error;
  } cases[] = {
      {"fps 45", id, 45, "twnull.monitor", RecordingError::kEncoderUnavailable},
      {"minimised window", id, 30, "twnull.monitor", RecordingError::kTargetLost},
      {"unknown target", "window:1:1", 30, "twnull.monitor", RecordingError::kTargetLost},
      {"no such sound source", list_capture_targets()[0].id, 30, "nosuch",
       RecordingError::kAudioUnavailable},
  };
  for (const auto& c : cases) {
    testing::TempDir empty;
    auto failed = record(
        c.id, empty / "x.mp4", c.fps, [] {}, c.audio);
    ASSERT_TRUE(failed.outcome.error) << c.what;
    EXPECT_EQ(*failed.outcome.error, c.error) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(empty.path())) << c.what;
  }
}

TEST_F(Recording, AStopKeyHeldByAnotherProgramLeavesTheRecordingWithoutIt) {
  // This connection takes Ctrl+Shift+F11 first, as another program would.
  const auto* setup = xcb_get_setup(c_);
  auto* map = xcb_get_keyboard_mapping_reply(
      c_,
      xcb_get_keyboard_mapping(c_, setup->min_keycode,
                               std::uint8_t(setup->max_keycode - setup->min_keycode + 1)),
      nullptr);
  ASSERT_TRUE(map);
  const auto* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t f11 = 0;
  for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(map) && !f11; ++i)
    if (syms[i] == 0xffc8) f11 = xcb_keycode_t(setup->min_keycode + i / map->keysyms_per_keycode);
  free(map);
  ASSERT_NE(f11, 0);
  ASSERT_FALSE(xcb_request_check(
      c_, xcb_grab_key_checked(c_, 1, screen_->root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, f11,
                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
  testing::TempDir out;
  auto run = record(list_capture_targets()[0].id, out / "screen.mp4", 30,
                    [] { std::this_thread::sleep_for(1s); });
  xcb_ungrab_key(c_, f11, screen_->root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT);
  xcb_flush(c_);
  ASSERT_FALSE(run.outcome.error) << recording_error_name(*run.outcome.error);
  ASSERT_FALSE(run.progress.empty());
  EXPECT_FALSE(run.progress.front().hotkey);
  EXPECT_EQ(probe(out / "screen.mp4", "v:0", "stream=width,height"), "1600,600");
}

}  // namespace
}  // namespace tw::capture
