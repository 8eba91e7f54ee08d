// Fuzz target: any bytes as each of the /proc, os-release and process status texts the system
// report reads. The readers must neither crash nor claim more load than 100 percent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/sysreport/sysreport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::sysreport;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ticks = parse_cpu_ticks(text);
  for (const auto& t : ticks) {
    if (t.busy > t.total) __builtin_trap();
    if (cpu_load(CpuTicks{}, t) > 100.0f) __builtin_trap();
  }
  (void)parse_cpuinfo(text);
  (void)parse_meminfo(text);
  (void)os_release_name(text);
  if (auto s = parse_process_status(1, text)) (void)group_processes({*s, *s});
  (void)full_process_name(text.substr(0, kCutNameLength), text, text);
  return 0;
}
