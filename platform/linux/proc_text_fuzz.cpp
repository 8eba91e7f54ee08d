// Fuzz target: any text through the /proc/locks and /proc/<pid>/cgroup readers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/process_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)tw::platform::parse_proc_locks(text);
  (void)tw::platform::service_unit_of_cgroup(text);
  return 0;
}
