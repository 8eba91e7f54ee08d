#pragma once
// The timeline of a recording: constant frame rate video whose n-th frame has the timestamp
// n / fps, sound in blocks of 10 ms, both in 100-ns units from the first captured frame.

#include <algorithm>
#include <cstdint>

namespace tw::capture {

struct SampleInterval {
  std::int64_t start = 0, end = 0;  // 100-ns units, end exclusive
  std::int64_t duration() const { return end - start; }
};

inline SampleInterval video_interval(std::uint64_t n, std::uint32_t fps) {
  return {std::int64_t(n * 10'000'000 / fps), std::int64_t((n + 1) * 10'000'000 / fps)};
}

inline constexpr std::uint32_t kAudioRate = 48'000;
inline constexpr std::uint32_t kAudioBlockBytes = 1'920;   // 10 ms of 16-bit stereo
inline constexpr std::uint32_t kAudioRingBytes = 192'000;  // one second

inline SampleInterval audio_interval(std::uint64_t m) {
  return {std::int64_t(m * 100'000), std::int64_t((m + 1) * 100'000)};
}

// The encoder lags the clock: more than 250 ms of wall time beyond the delivered frames.
inline bool frames_behind(std::uint64_t elapsed_ms, std::uint64_t frames, std::uint32_t fps) {
  return elapsed_ms > frames * 1000 / fps + 250;
}

// Width and height of the video: rounded up to even numbers.
inline std::uint32_t even_up(std::uint32_t v) { return v + (v & 1); }

// The video bit rate: W × H × F / 9, kept within 2 and 75 Mbit/s.
inline std::uint64_t video_bit_rate(std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
  return std::clamp<std::uint64_t>(std::uint64_t(w) * h * fps / 9, 2'000'000, 75'000'000);
}

}  // namespace tw::capture
