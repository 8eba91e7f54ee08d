#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/ocr/worker/worker.h"
#include "platform/fs.h"
#include "platform/this_process.h"

namespace tw::ocr {

namespace {

// Standard input or output, borrowed for the platform file's read and write loops.
struct StdStream {
  explicit StdStream(int fd) : file(fd) {}
  ~StdStream() { file.release(); }
  platform::File file;
};

// Reads standard input up to the worker's input limit; what lies past it is never read.
Result<std::string> read_request_bytes() {
  StdStream in(platform::kStandardInput);
  std::string bytes(kOcrInputLimit, '\0');
  std::size_t have = 0;
  while (have < bytes.size()) {
    const std::size_t n = TW_TRY(in.file.read(std::span(bytes).subspan(have)));
    if (n == 0) break;
    have += n;
  }
  bytes.resize(have);
  return bytes;
}

int refuse(const std::string& why) {
  // Standard output stays empty: the launcher takes an empty reply as a failed worker.
  std::fprintf(stderr, "OCR worker: %s\n", why.c_str());
  return 1;
}

}  // namespace

int ocr_worker_main() {
  // A launcher that went away makes the reply's write fail, which ends the worker with 1.
  platform::ignore_broken_pipe_signal();
  auto bytes = read_request_bytes();
  // errno still holds the failed read's cause.
  if (!bytes) return refuse(std::string("cannot read the request: ") + std::strerror(errno));
  auto request = read_ocr_request(*bytes);
  if (!request) {
    // Input cut at the limit: the request was larger than any the worker reads.
    if (bytes->size() == kOcrInputLimit)
      return refuse("the request is larger than 6 MiB (6,291,456 bytes)");
    return refuse(request.error().message);
  }
  bytes = std::string();
  const std::string reply = ocr_reply_json(perform_ocr_request(*request, {}));
  return StdStream(platform::kStandardOutput).file.write_all(reply) ? 0 : 1;
}

}  // namespace tw::ocr
