// The runner's reader of a worker's answer lines over any bytes: it never crashes, and what it
// keeps of the answer is either nothing, a size, or a text that is valid UTF-8.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/utf8.h"
#include "core/media/convert/runner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::memfd_create("answer", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (::write(fd, data, size) != ssize_t(size) || ::lseek(fd, 0, SEEK_SET) != 0) {
    ::close(fd);
    return 0;
  }
  tw::media::WorkerProgress progress;
  tw::media::WorkerResult result;
  tw::media::read_worker_output(tw::platform::File(fd), progress, result);
  if (result.size && result.error) std::abort();
  if (result.error && !tw::utf8_valid(*result.error)) std::abort();
  return 0;
}
