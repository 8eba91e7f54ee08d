// The SRT reader, the tag filter and the writer over any text: whatever is read writes back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/media/subtitle/srt.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tw::media::clean_subtitle_text(text);
  if (auto cues = tw::media::parse_srt(text)) (void)tw::media::write_srt(*cues);
  return 0;
}
