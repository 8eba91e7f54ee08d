#pragma once
// The error of an upload's replace whose outcome is unknown, worded alike by the FTP and WebDAV
// uploads.

#include <string_view>

#include "base/error.h"

namespace tw::remote {

inline constexpr std::string_view kUncertainCommitKind = "uncertain-commit";

// `cause`, and that the new content stays in the temporary file `temp_name`.
Error uncertain_replace_error(const Error& cause, std::string_view temp_name);

}  // namespace tw::remote
