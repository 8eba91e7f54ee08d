#pragma once
// Whole-file reads and writes of the small files in the data folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::settings {

// The bytes of a regular file (a final link is followed; anything else is refused). With `limit`, a
// file that turns out larger fails (file too large) without being read further. Errors carry the
// system's message.
Result<std::string> read_file_bytes(std::string_view path,
                                    std::optional<std::uint64_t> limit = std::nullopt);

// Writes a whole file through a temporary file beside it and a rename, so a reader sees the old
// or the new content, never a part. The files of the data folder hold settings and remote
// profiles: the file is written with mode 0600 and its folder made or tightened to 0700.
Result<void> write_file_atomic(std::string_view path, std::string_view data);

// One leading UTF-8 byte-order mark removed.
std::string_view skip_bom(std::string_view text);

}  // namespace tw::settings
