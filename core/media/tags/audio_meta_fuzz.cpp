// Fuzz target: any bytes as an audio file, its type found from the content, its properties,
// text fields and cover read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/media/tags/audio_meta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto file = tw::media::open_audio_tags_bytes(bytes, true)) {
    const auto content = tw::media::read_tag_content(*file);
    if (content.cover) (void)tw::media::cover_extension(tw::media::cover_mime(*content.cover));
  }
  return 0;
}
