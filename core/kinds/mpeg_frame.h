#pragma once
// The header of one MPEG audio Layer III frame (MPEG-1, 2 and 2.5), the one frame reader of the
// program: the file probe checks frames with it and the MP3 cut walks a file's frames with it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tw::kinds {

struct MpegAudioFrame {
  std::uint32_t length = 0;   // bytes, header included
  std::uint32_t samples = 0;  // 1152 (MPEG-1) or 576
  std::uint32_t rate = 0;     // Hz
  std::uint32_t kbps = 0;
  bool mpeg1 = false;
  bool mono = false;  // channel mode 3
};

// The frame whose 4-byte header starts `h`, or none when those bytes are no Layer III header
// (sync, layer, version, bit-rate index 1-14 and sample-rate index checked).
std::optional<MpegAudioFrame> mpeg_audio_frame(std::string_view h);

}  // namespace tw::kinds
