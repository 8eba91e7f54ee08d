// Fuzz target: any text through the trash folder's info file and directorysizes readers, and
// what they read back through the writers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/trash.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto info = tw::platform::parse_trash_info(text)) {
    auto again = tw::platform::parse_trash_info(tw::platform::trash_info_text(
        tw::platform::percent_encode_path(info->path), "2000-01-01T00:00:00"));
    if (!again || again->path != info->path) __builtin_trap();
  }
  auto sizes = tw::platform::parse_directory_sizes(text);
  if (tw::platform::parse_directory_sizes(tw::platform::directory_sizes_text(sizes)) != sizes)
    __builtin_trap();
  return 0;
}
