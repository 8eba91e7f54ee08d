#pragma once
// Changing the length of an open file.

#include <cstdint>

#include "platform/fs.h"

namespace tw::platform {

// Cuts the open file `f` to `length` bytes, or extends it with zeros to that length.
Result<void> set_file_length(File& f, std::uint64_t length);

}  // namespace tw::platform
