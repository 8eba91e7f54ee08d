#pragma once
// Which processes hold files open: the counterpart of asking the system who uses a file. Read
// from /proc: each process's open descriptors (compared by device and inode with the files
// asked about) and the table of file locks. Only this user's processes are looked at, unless
// the program runs as root.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::platform {

// Which file: its device (as stat gives it) and inode.
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};

// One process that holds at least one of the files.
struct FileHolder {
  std::uint32_t pid = 0;
  std::string name;                 // the process's name (/proc/<pid>/comm)
  std::optional<std::string> exe;   // its program's path, when it can be read
  std::optional<std::string> unit;  // the system service it runs as part of, when there is one
  std::uint32_t files = 0;          // how many of the files it holds (open or locked)
};

// The processes holding any of `files`, in ascending process id. Fails only when /proc cannot
// be read at all; a process that ends or hides its details during the scan is skipped or
// reported with what could be read.
Result<std::vector<FileHolder>> file_holders(const std::vector<FileId>& files);

// One line of /proc/locks: the process that holds the lock (none for a lock that belongs to an
// open file description rather than a process) and the locked file.
struct LockLine {
  std::optional<std::uint32_t> pid;
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint64_t ino = 0;
};
// The held locks of a /proc/locks text; lines of waiters ("->") and lines it cannot read are
// left out.
std::vector<LockLine> parse_proc_locks(std::string_view text);

// The system service a /proc/<pid>/cgroup text places the process in: the name of the unit
// ("ssh" for ".../ssh.service") when the innermost group is a service unit.
std::optional<std::string> service_unit_of_cgroup(std::string_view text);

}  // namespace tw::platform
