#pragma once
// Two small routines the FTP and WebDAV clients share: the segments of a remote location's path,
// and whether a host text names this computer.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::remote {

// The path's segments ("/" and "\" both separate): the root and "." skipped, ".." drops the last
// segment (never above the root). A drive or UNC prefix, or a segment that is not UTF-8, fails
// with invalid input. No segments: the server's root folder.
Result<std::vector<std::string>> remote_path_segments(std::string_view path);

// True when the host text, its brackets removed, is "localhost" in any ASCII case, an IPv4
// address in 127.0.0.0/8, or the IPv6 address ::1. Text only: a name is never resolved.
bool is_local_host_name(std::string_view host);

}  // namespace tw::remote
