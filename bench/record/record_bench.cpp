// Records the first screen of the display for SECONDS through the screen recorder, into PATH,
// with the sound of SOURCE, and prints what the recorder reported: its frames-behind flag (how
// many of its progress reports raised it) and the size of the video.
//   tw-bench-record PATH SECONDS FPS SOURCE
// The stop is raised SECONDS after the first frame (the recorder's own start of the timeline),
// so the file should hold SECONDS × FPS frames.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/capture/capture.h"
#include "platform/capture/recorder.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s PATH SECONDS FPS SOURCE\n", argv[0]);
    return 2;
  }
  using namespace tw::capture;
  const double seconds = std::strtod(argv[2], nullptr);
  std::string screen;
  for (const auto& t : list_capture_targets())
    if (t.screen) {
      screen = t.id;
      break;
    }
  if (screen.empty()) {
    std::fprintf(stderr, "no screen to record\n");
    return 1;
  }

  std::mutex mu;
  std::condition_variable started;
  bool first = false, ended = false;
  unsigned reports = 0, behind = 0;
  RecorderProgress last;
  RecorderRequest req;
  req.target = screen;
  req.path = argv[1];
  req.fps = std::uint32_t(std::strtoul(argv[3], nullptr, 10));
  req.audio_source = argv[4];
  req.grab_hotkey = false;
  req.stop = std::make_shared<std::atomic<bool>>(false);
  req.progress = [&](const RecorderProgress& p) {
    std::lock_guard lock(mu);
    if (!p.finishing) {
      ++reports;
      if (p.frames_behind) ++behind;
    }
    last = p;
    first = true;
    started.notify_all();
  };
  RecorderOutcome outcome;
  std::thread recorder([&] {
    outcome = record_screen(req);
    std::lock_guard lock(mu);
    ended = true;  // a recording that failed ends the waits at once
    started.notify_all();
  });
  {
    std::unique_lock lock(mu);
    started.wait(lock, [&] { return first || ended; });
    started.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return ended; });
  }
  req.stop->store(true);
  recorder.join();
  if (outcome.error) {
    std::fprintf(stderr, "recording failed: %s\n",
                 std::string(recording_error_name(*outcome.error)).c_str());
    return 1;
  }
  std::printf("%u %u %ux%u %s\n", behind, reports, last.width, last.height, outcome.path.c_str());
  return 0;
}
