// Fuzz target: any text through the user-dirs.dirs reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/known_folders.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)tw::platform::parse_user_dirs({reinterpret_cast<const char*>(data), size}, "/home/u");
  return 0;
}
