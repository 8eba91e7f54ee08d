#pragma once
// Opening files in the ways the plain opens of fs.h do not cover: reading an item that must be a
// regular file without letting a pipe or a device under its name block the caller, and
// appending to a log file that a link must not redirect.

#include <cstdint>
#include <optional>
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

// Opens `path` for reading only when it is a regular file: a final link is refused (never
// followed), a named pipe or a device under the name is refused without being opened (or, when
// one is put in place meanwhile, without waiting on it), and a folder is refused; these fail
// with EINVAL. The
// descriptor is switched back to ordinary (blocking) reads before it is handed over, and the
// metadata is the opened file's own, so a file swapped in under the name afterwards is never the
// one read.
Result<OpenedFile> open_regular_no_follow(std::string_view path);

// Whether another open of the file (in any process, this one included) has it open for writing:
// a read lease on it is refused with EAGAIN exactly then. None when the system cannot tell (a
// lease needs the caller to own the file). The lease is given back at once.
std::optional<bool> open_for_writing_elsewhere(const File& file);

// Whether the open file carries the mark of a download from the web (the user.xdg.origin.url
// attribute that browsers set): true or false, none when the attribute cannot be asked for
// another reason than its absence (a file system without such attributes counts as absence).
std::optional<bool> has_web_origin_mark(const File& file);
// Opens `path` for appending, creating it with `perms` (less the umask) when it is missing. A
// link in its place is refused, so the appends cannot be led to another file.
Result<File> open_append(std::string_view path, std::uint32_t perms);

// Opens the existing regular file at `path` (links followed) for reading and writing and takes an
// open-file-description write lock on all of it, so that no other locker writes it while the
// descriptor is open; readers are not held back. A file held locked elsewhere fails with the
// file-in-use error (32); a folder or another non-regular item with access denied (5).
Result<File> open_write_locked(std::string_view path);

// A new anonymous file (no name, gone when closed) on the file system of `path`: made in the
// folder that holds `path` with O_TMPFILE, or, where that file system has none, as a fresh name
// there that is removed at once. Readable and writable, mode 0600.
Result<File> open_anonymous_beside(std::string_view path);

}  // namespace tw::platform
