// Fuzz target: any bytes as an audio file; the first byte picks the container by extension.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/media/tags/listing_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::array<std::string_view, 10> kExts = {"mp3", "m4a", "ogg",  "wma",  "wav",
                                                             "aac", "ape", "flac", "opus", "wv"};
  if (size == 0) return 0;
  const std::string_view ext = kExts[data[0] % kExts.size()];
  (void)tw::media::read_audio_tags_bytes(
      std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), ext);
  return 0;
}
