// Feeds arbitrary server output through the reader of the TAR helper's preview reply.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sftp/server_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)tw::sftp::server_tar_parse_preview(bytes);
  return 0;
}
