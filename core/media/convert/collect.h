#pragma once
// The files of the user's selection for a batch conversion: every file below each picked path,
// in one flat list, in a fixed order (depth first, each folder's entries sorted by their bytes),
// bounded in length. Blocks on file I/O: run it on the blocking pool.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"

namespace tw::media {

// The most paths one selection yields; the walk stops quietly there.
inline constexpr std::size_t kMaxCollectedFiles = 20000;

// Appends every file below `path` to `files`. A folder is walked (the picked path may be a link
// to a folder; links found inside are listed as they are, never followed, and a folder reached
// twice is walked once); anything else, a path that cannot be examined included, is appended as
// it is, unless its name begins with ".twconv-" (a conversion's own output). Folders that cannot
// be read and entries that cannot be described are left out. Never grows `files` beyond
// kMaxCollectedFiles; stops when `cancel` is raised.
void collect_files_sorted(std::string_view path, std::vector<std::string>& files,
                          const CancelToken& cancel = {});

}  // namespace tw::media
