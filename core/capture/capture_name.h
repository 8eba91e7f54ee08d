#pragma once
// The file a screenshot is saved to: "TW-<stamp>.png" in the folder, or "TW-<stamp> (n).png"
// with the first n from 2 that names nothing yet. The file is created (empty) as the name is
// chosen, so two captures of the same second never pick the same name and none overwrites a file.
#include <string>
#include <string_view>

#include "base/error.h"

namespace tw::capture {

// `stamp` is the capture time as "%Y-%m-%d-%H%M%S". Fails when the folder refuses a new file for
// any reason other than the name being taken.
Result<std::string> unique_capture_path(std::string_view folder, std::string_view stamp);

}  // namespace tw::capture
