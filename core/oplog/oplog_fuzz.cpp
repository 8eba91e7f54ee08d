// Fuzz target: any bytes as the settings file the writer reads before every entry.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/oplog/oplog.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tw::oplog::level_from_settings_text(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
