#pragma once
// The form of a local path handed to the operating system, and hex digests.

#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::vpath {

// The path as the file system calls take it. Local paths must be absolute POSIX paths: an
// empty path fails with "cannot make an empty path absolute", a relative one (which would
// silently depend on the current folder) and one holding a NUL (which the system would cut
// short) are refused. Linux needs no long-path prefix, so an absolute path is returned as is.
Result<std::string> to_wide_long_path(std::string_view path);

// The MD5 (32 digits) or SHA-256 (64 digits) digest of `bytes` as lower-case hexadecimal.
std::string hex_digest(bool use_sha256, std::string_view bytes);

}  // namespace tw::vpath
