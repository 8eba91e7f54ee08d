#pragma once
// Opening files in the ways the plain opens of fs.h do not cover: reading an item that must be a
// regular file without letting a pipe or a device under its name block the caller, and
// appending to a log file that a link must not redirect.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "platform/fs.h"

namespace tw::platform {

// An open file with what it was when opened.
struct OpenedFile {
  File file;
  FileStat stat;
};

// Opens `path` for reading without waiting (a named pipe or a device under the name would block
// the open and the reads) and describes what was opened, so the caller takes it only when it is
// the kind of item it expects. With `follow_links` false a final link is refused with the
// system's error instead of being followed. Reads of a regular file opened this way behave as
// usual.
Result<OpenedFile> open_read_no_wait(std::string_view path, bool follow_links = true);

// Opens `path` for appending, creating it with `perms` (less the umask) when it is missing. A
// link in its place is refused, so the appends cannot be led to another file.
Result<File> open_append(std::string_view path, std::uint32_t perms);

}  // namespace tw::platform
