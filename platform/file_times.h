#pragma once
// Times of an open file that its usual metadata (FileStat) leaves out.

#include <optional>

#include "platform/fs.h"

namespace tw::platform {

// The last-access time of the open file `f`; none when it cannot be read.
std::optional<Timestamp> access_time(const File& f);

}  // namespace tw::platform
