// Fuzz target: any bytes as an image whose EXIF capture date is looked for. Whatever comes back
// must be a real calendar date.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/rename/exif_date.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto date = tw::rename::exif_date_from_bytes(bytes)) {
    if (date->month < 1 || date->month > 12 || date->day < 1 || date->day > 31 ||
        date->hour > 23 || date->minute > 59 || date->second > 59)
      __builtin_trap();
  }
  return 0;
}
