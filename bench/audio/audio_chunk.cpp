// Decodes one 16-second chunk of one audio track ROUNDS times and prints the seconds of the
// fastest and the median run, and the bytes of a chunk.
//   tw-bench-audio-chunk FILM TRACK START ROUNDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/media/probe/probe.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s FILM TRACK START ROUNDS\n", argv[0]);
    return 2;
  }
  const auto track = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const auto start = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const int rounds = std::max(1, std::atoi(argv[4]));
  std::vector<double> times;
  std::size_t bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto chunk = tw::media::decode_audio_chunk(argv[1], track, start, {});
    const auto t1 = std::chrono::steady_clock::now();
    if (!chunk) {
      std::fprintf(stderr, "%s\n", chunk.error().message.c_str());
      return 1;
    }
    bytes = chunk->size();
    times.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(times.begin(), times.end());
  std::printf("%.6f %.6f %zu\n", times.front(), times[times.size() / 2], bytes);
  return 0;
}
