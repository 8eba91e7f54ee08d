#pragma once
// A new, empty file as the zip library's write target, so that the library never makes a scratch
// file of its own: it writes where it asks (it goes back to fill in local headers), and keeping,
// renaming or dropping the file stays with the caller.

#include <zip.h>

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::archive {

struct ZipTargetFile {
  platform::File& file;
  std::uint64_t at = 0;
  std::uint64_t size = 0;
  zip_error_t error{};
  std::optional<Error> failure;  // the system's error of a failed write

  explicit ZipTargetFile(platform::File& f) : file(f) { zip_error_init(&error); }
  ~ZipTargetFile() { zip_error_fini(&error); }
  ZipTargetFile(const ZipTargetFile&) = delete;
  ZipTargetFile& operator=(const ZipTargetFile&) = delete;

  zip_int64_t fail_with(Error e) {
    failure = std::move(e);
    zip_error_set(&error, ZIP_ER_WRITE, 0);
    return -1;
  }
};

// The source callback over a `ZipTargetFile` (its state), for zip_source_function_create.
zip_int64_t zip_target_callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd);

}  // namespace tw::archive
