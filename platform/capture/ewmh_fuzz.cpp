// Fuzz target: any property value through the window-manager property readers. The first byte
// picks the format; the rest is the value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/capture/ewmh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t format = data[0];
  const std::span<const std::uint8_t> value(data + 1, size - 1);
  (void)tw::capture::title_of(value, format, false);
  (void)tw::capture::title_of(value, format, true);
  const auto cards = tw::capture::cardinals_of(value, 32);
  (void)tw::capture::strut_rects(cards, 1920, 1080);
  (void)tw::capture::strut_rects(cards, 0, 0);
  return 0;
}
