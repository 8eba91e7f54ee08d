// The ffprobe report reader over any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/media/probe/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tw::media::de_ffprobe_output(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
