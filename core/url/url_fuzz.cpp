// Fuzz target: any text as a URL; a parsed URL's serialisation parses to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto url = tw::url::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!url) return 0;
  const auto again = tw::url::parse(url->href());
  if (!again || again->href() != url->href()) __builtin_trap();
  return 0;
}
