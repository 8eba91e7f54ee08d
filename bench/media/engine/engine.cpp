// Times the audio and video engine on files that run.sh makes: the loudness curve of a sound
// file, an MP3 cut without re-encoding, and a number of video clips exported from one source.
// Prints the seconds of the fastest and the median of ROUNDS runs.
//   tw-bench-media-engine peaks FILE ROUNDS
//   tw-bench-media-engine cut FILE.mp3 OUT.mp3 START END ROUNDS
//   tw-bench-media-engine clips SOURCE OUT_FOLDER COUNT LENGTH ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/media/audio/decode.h"
#include "core/media/audio/export.h"
#include "core/media/video/export.h"

namespace {

int timed(int rounds, const std::function<tw::Result<void>()>& work) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto done = work();
    const auto t1 = std::chrono::steady_clock::now();
    if (!done) {
      std::fprintf(stderr, "%s\n", done.error().message.c_str());
      return 1;
    }
    times.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.6f %.6f\n", times.front(), times[times.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  const auto rounds = [&](std::size_t i) { return std::max(1, std::atoi(a[i].c_str())); };
  if (a.size() == 3 && a[0] == "peaks")
    return timed(rounds(2), [&]() -> tw::Result<void> {
      TW_TRY(tw::media::audio::audio_wave_peaks(a[1]));
      return {};
    });
  if (a.size() == 6 && a[0] == "cut") {
    tw::media::audio::ExportSpec spec;
    spec.ranges = {{std::atof(a[3].c_str()), std::atof(a[4].c_str())}};
    return timed(rounds(5), [&] {
      return tw::media::audio::export_audio(a[1], spec, tw::media::audio::ExportFormat::Mp3, a[2]);
    });
  }
  if (a.size() == 6 && a[0] == "clips") {
    const int count = std::atoi(a[3].c_str());
    const double length = std::atof(a[4].c_str());
    tw::CancelSource never;
    return timed(rounds(5), [&]() -> tw::Result<void> {
      for (int i = 0; i < count; ++i) {
        const std::string out = a[2] + "/ours-" + std::to_string(i) + ".mp4";
        TW_TRY(tw::media::video::video_trim_export(
            a[1], out, {{i * length, (i + 1) * length}}, {}, [](double) {}, never.token(), 1.0));
      }
      return {};
    });
  }
  std::fprintf(stderr, "usage: see the head of engine.cpp\n");
  return 2;
}
