// The Matroska subtitle reader over any bytes: the track list, then every listed track read
// whole and in a window.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/media/subtitle/mkv_subtitles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto tracks = tw::media::mkv_subtitle_tracks_of_bytes(bytes);
  if (!tracks) return 0;
  for (const auto& t : *tracks) {
    (void)tw::media::mkv_subtitle_cues_of_bytes(bytes, t.number, std::nullopt, true);
    (void)tw::media::mkv_subtitle_cues_of_bytes(bytes, t.number, 120.0, false);
  }
  return 0;
}
