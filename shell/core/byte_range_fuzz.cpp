// Range header values of any bytes against files of several sizes: a range the parser accepts
// lies within the file and carries at most one mebibyte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/core/checked.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  for (std::uint64_t file :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1000}, std::uint64_t{1048576},
        std::uint64_t{10485760}, std::uint64_t{UINT64_MAX}}) {
    const auto r = tw::shell::parse_byte_range(value, file);
    if (!r) continue;
    if (r->first > r->last || r->last >= file || r->last - r->first >= tw::shell::kMaxRangeBytes)
      std::abort();
  }
  return 0;
}
