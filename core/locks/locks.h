#pragma once
// Who holds the selected files: the selection expanded into files (folders walked breadth
// first, links and other mounted file systems not entered, at most 4,000 files), the processes
// that hold any of them, and a kind for each process that tells the user what it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/process_files.h"

namespace tw::locks {

inline constexpr std::size_t kMaxCheckedFiles = 4000;

struct CollectedFiles {
  std::vector<std::string> files;
  bool truncated = false;
};
CollectedFiles collect_lock_check_files(const std::vector<std::string>& paths);

// "service", "explorer" (the desktop's file manager), "system", "app" or "other".
std::string locker_kind(const platform::FileHolder& holder);

// The report for the page: {lockers: [{pid, name, exe, service, kind, files}], checked,
// truncated}.
Result<ojson> lock_report(const std::vector<std::string>& paths);

}  // namespace tw::locks
