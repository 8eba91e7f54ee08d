// Fuzz target: any bytes through the photo cleaner and the orientation reader. A cleaned result
// must itself clean to the same bytes (nothing the cleaner keeps is something it would drop).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/photoclean/photoclean.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tw::photoclean::exif_orientation(bytes);
  if (auto once = tw::photoclean::clean_photo_metadata(bytes)) {
    auto twice = tw::photoclean::clean_photo_metadata(*once);
    if (!twice || *twice != *once) __builtin_trap();
  }
  return 0;
}
