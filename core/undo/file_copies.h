#pragma once
// Whole-file copies made by the restores: byte copies through open descriptors, so a restore
// never depends on a copy facility of the file system.

#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::undo {

// Copies what `from` holds from its current position to its end into `to`.
Result<void> copy_content(platform::File& from, platform::File& to);
// A flushed copy of `from` under the new name `to`, with the permission bits of `from`; nothing
// is left at `to` when it fails.
Result<void> copy_file_to_new(std::string_view from, std::string_view to);

}  // namespace tw::undo
