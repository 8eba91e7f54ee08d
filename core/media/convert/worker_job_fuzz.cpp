// The worker's job reader over any bytes: it answers a job or an error and never crashes, and a
// job it accepts is written in a form that reads back to the same job.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/media/convert/worker_job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto job = tw::media::parse_worker_job(text);
  if (!job) return 0;
  auto again = tw::media::parse_worker_job(tw::media::worker_job_text(*job));
  if (!again || !(*again == *job)) std::abort();
  return 0;
}
