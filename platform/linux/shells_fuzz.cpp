// Fuzz target: any text through the /etc/shells reader and the PATH splitter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/terminals.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tw::platform::parse_shells(text);
  (void)tw::platform::path_folders(text);
  return 0;
}
