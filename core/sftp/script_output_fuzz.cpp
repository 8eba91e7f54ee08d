// Feeds arbitrary server output through the readers of the server-side scripts' output.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/sftp/script_output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::sftp;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)parse_sha256_line(bytes);
  const std::vector<std::uint32_t> ids{0, 1, 1000, 65534, 4294967294u, kUnknownId};
  const auto wanted = requested_id_set(ids);
  (void)parse_account_lines(bytes, wanted, wanted);
  return 0;
}
