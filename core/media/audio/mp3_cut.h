#pragma once
// The frame walk of the MP3 cut, split from its assembly so that a long file's kept frames are
// written straight from the bytes read, without a second copy in memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/media/audio/decode.h"

namespace tw::media::audio::detail {

struct Mp3Cut {
  std::string info_frame;  // the new Info/Xing frame that leads the output
  // Byte stretches of the input to copy after it, in order (touching frames joined).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> slices;
  std::uint64_t frames = 0;  // kept frames
  std::uint64_t bytes = 0;   // their bytes
};

Result<Mp3Cut> plan_mp3_cut(std::string_view data, const std::vector<TimeRange>& ranges);

}  // namespace tw::media::audio::detail
