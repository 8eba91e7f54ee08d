#pragma once
// The content search of one file on a backend other than the local file system (a server, the
// inside of an archive), for the search walk over any backend. The file is read whole through
// one `open_read` stream, only when it is small (kBackendFileBytes) and fits in what is left of
// the search's byte budget, and only while it stays the file the listing showed: its size and
// time are looked at before the read, on the opened stream and after the read, and a file that
// changed meanwhile is not searched with partial content. One search reads at most
// kBackendFiles files and kBackendBudgetBytes bytes in all.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "core/fs/backend.h"
#include "core/search/content.h"

namespace tw::search {

inline constexpr std::uint64_t kBackendFileBytes = 4u << 20;
inline constexpr std::uint32_t kBackendFiles = 4096;
inline constexpr std::uint64_t kBackendBudgetBytes = 256u << 20;

// What one search may still read; shared by all the files it searches.
struct BackendReadBudget {
  std::uint32_t files_read = 0;
  std::uint64_t bytes_left = kBackendBudgetBytes;
};

enum class BackendContent : std::uint8_t {
  Searched,       // `pending` holds its matching lines (none: no match)
  SkippedBinary,  // looked binary
  NotSearched,    // a link, too large, beyond the budget, or changed while read
  Unreadable,     // the backend could not read it
  Cancelled,
  Exhausted,  // the search read as many files or bytes as it may: it stops here
};

// Searches the file `path` of `backend` (`listed`: what the listing showed of it) and fills
// `pending` with its first matching lines (at most kMaxLinesPerFile).
BackendContent search_backend_file(fs::FileBackend& backend, std::string_view path,
                                   const fs::ItemMeta& listed, const ContentMatcher& matcher,
                                   bool skip_binary, BackendReadBudget& budget,
                                   const CancelToken& cancel, std::vector<LineMatch>& pending);

}  // namespace tw::search
