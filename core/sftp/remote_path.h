#pragma once
// How a location path inside an SFTP connection becomes the absolute POSIX path the server
// reads, how such a path splits into folder and name, the hidden sibling names that uploads and
// copies write to first, and which names a server lists are safe to show and to create on
// Windows. Pure text routines: no I/O, no state.

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace tw::sftp {

inline constexpr std::string_view kDriveLetterPathText = "這不是遠端路徑(含磁碟代號)";
inline constexpr std::string_view kPathNotUtf8Text = "路徑不是有效的 UTF-8";

// The remote path of a location path: "/" and "\" both separate, the root and "." vanish, ".."
// drops the last name (never above the root). A drive letter, UNC, verbatim or device prefix
// fails with kDriveLetterPathText, a name that is not UTF-8 with kPathNotUtf8Text (both of kind
// invalid input). The result begins with "/" and ends with one only when it is the root.
Result<std::string> sftp_remote_path(std::string_view location_path);

// The folder and name of a remote path, both views into it: the folder is "/" when nothing but
// the root stands before the name ("/" itself gives "/" and an empty name).
std::pair<std::string_view, std::string_view> split_remote_path(std::string_view remote_path);

// The hidden temporary file next to `target` that carries `suffix`: ".<name><suffix>", or, for a
// name longer than 200 bytes, ".tw-<16 hex digits of the name's BLAKE3><suffix>".
std::string sibling_temp_path(std::string_view target, std::string_view suffix);

// Whether a name a server lists can be shown and created on Windows as it stands: not empty,
// "." or "..", no control character and none of " * / : < > ? \ |, no trailing space or dot,
// no reserved device name, and valid UTF-8.
bool is_safe_windows_name(std::string_view name);

// The name written for a message: between double quotes, with backslash escapes for quotes,
// backslashes, control characters and bytes that are not UTF-8.
std::string quoted_name(std::string_view name);

// Whether `e` means "not found", whether as the kind or as the system's error number.
bool is_not_found_error(const Error& e);

}  // namespace tw::sftp
