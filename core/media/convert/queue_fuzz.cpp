// The queue file's reader over any bytes: it answers a batch or an error and never crashes, and
// a batch it accepts is written in a form that reads back to the same batch and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/media/convert/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto queue = tw::media::parse_convert_queue(text);
  if (!queue) return 0;
  const std::string written = tw::media::convert_queue_text(*queue);
  auto again = tw::media::parse_convert_queue(written);
  if (!again || !(*again == *queue) || tw::media::convert_queue_text(*again) != written)
    std::abort();
  return 0;
}
