#pragma once
// JPEG XR decoded in a worker process of its own: the JPEG XR library ends the process on some
// damaged files (a failed assertion) instead of reporting an error, so the loader runs it in a
// child whose end, however it comes, is a reading failure of that one picture. The worker is this
// program started with `--tw-jxr`: it reads the file's bytes from its standard input, decodes them
// with decode_jxr and writes a fixed header and the pixels to its standard output, or the
// decoder's error text. It leaves no core dump.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "core/imgedit/hdr/hdr_image.h"

namespace tw::imgedit {

// The answer's header: "TWJX", then width, height and the pixel form (0: 8-bit RGBA, 1: linear
// RGBA floats), each a little-endian u32. The pixels follow, row by row, 4 or 16 bytes each.
inline constexpr std::size_t kJxrAnswerHeaderBytes = 16;
// The most an error text of the worker may hold.
inline constexpr std::size_t kJxrErrorTextLimit = 4096;

// The worker's exit codes: 0 after the pixels; kJxrRefused when the decoder refused the file (its
// error text is the output); kJxrFailed when the file could not be read or the answer written.
inline constexpr int kJxrRefused = 1;
inline constexpr int kJxrFailed = 2;

// Runs `--tw-jxr` over standard input and output.
int jxr_worker_main();

struct JxrWorkerOptions {
  // Empty: this program's own executable with `--tw-jxr`.
  std::vector<std::string> argv;
  // A decode still running then is killed with its process group.
  std::chrono::milliseconds time_limit = std::chrono::seconds(120);
  // A further bound on the size the answer's header gives, tested before its pixels are read.
  HdrSizeCheck size_check = nullptr;
};

// decode_jxr in a worker. The header's size is held to kHdrPlatformMaxPixels (and the options'
// size check) before anything is allocated, and exactly the bytes it implies are read. A worker that cannot start, ends by a
// signal or an unknown code, runs out of time or answers short or long gives kHdrReadFailedText
// with a short reason.
Result<HeifPixels> decode_jxr_in_worker(std::span<const std::uint8_t> bytes,
                                        const JxrWorkerOptions& options = {});

}  // namespace tw::imgedit
