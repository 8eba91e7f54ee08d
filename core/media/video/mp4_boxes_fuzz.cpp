// Fuzz target: any bytes as an MP4 or MOV file, walked for the codec of its first video track.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/media/video/codec_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto code = tw::media::video::mp4_video_fourcc(
      [&](std::uint64_t offset, std::span<char> buf) -> std::optional<std::size_t> {
        if (offset >= bytes.size()) return 0;
        const std::size_t n = std::min<std::size_t>(buf.size(), bytes.size() - offset);
        std::memcpy(buf.data(), bytes.data() + offset, n);
        return n;
      },
      bytes.size());
  if (code) (void)tw::media::video::codec_display_name(*code);
  return 0;
}
