// The picture header reader over any bytes: an answer or an error, never a crash or a read
// beyond what it asked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/media/convert/picture_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)tw::media::read_picture_header(
      [&](std::uint64_t at, std::size_t len) -> tw::Result<std::string> {
        return at >= bytes.size() ? std::string() : bytes.substr(at, len);
      });
  return 0;
}
