#pragma once
// What the parts of the Linux file-system layer (fs_linux*.cpp) share: errors from errno and
// checked path texts. Not for use outside them.

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::platform {
namespace linux_fs {

// The error of `err` (errno) or of errno now.
std::unexpected<Error> fail_errno(int err, ExistsAs exists = ExistsAs::File);
std::unexpected<Error> fail_last(ExistsAs exists = ExistsAs::File);

// A NUL-terminated copy of a path; a path holding NUL cannot name anything.
Result<std::string> c_path(std::string_view path);

// A single name inside an open folder: never empty, ".", ".." or holding '/' or NUL.
Result<std::string> child_name(std::string_view name);

// statx of `path` below `dirfd`, as a FileStat.
Result<FileStat> statx_at(int dirfd, const char* path, int flags);

}  // namespace linux_fs

using linux_fs::c_path;
using linux_fs::child_name;
using linux_fs::fail_errno;
using linux_fs::fail_last;
using linux_fs::statx_at;

}  // namespace tw::platform
