// Fuzz target: any bytes as an MP3 file, cut to a few ranges taken from its first bytes; the
// cut must stay inside the data and lead with a frame the frame reader accepts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/kinds/mpeg_frame.h"
#include "core/media/audio/export.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<tw::media::audio::TimeRange> ranges;
  if (size >= 2) {
    const double scale = 0.01;
    for (std::size_t i = 0; i + 1 < std::min<std::size_t>(size, 8); i += 2)
      ranges.emplace_back(data[i] * scale, (data[i] + data[i + 1]) * scale);
  }
  for (const auto& r : {std::vector<tw::media::audio::TimeRange>{}, ranges}) {
    auto out = tw::media::audio::trim_mp3_frames(bytes, r);
    if (out && !tw::kinds::mpeg_audio_frame(*out)) std::abort();
  }
  return 0;
}
