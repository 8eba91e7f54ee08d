#pragma once
// The search of a local folder tree: a parallel walk (the tree walker) whose threads filter every
// item by name, kind, size and time, search the content of regular files when the query has
// content text (up to five matching lines a file, each a hit of its own), and hand the hits over
// to the caller's thread, which passes them on one at a time and asks at least every 10 ms
// whether the search was cancelled. With `respectGitignore` the walk leaves out what ignore files
// exclude (core/search/ignore.h).
//
// The walk does not follow links, does not enter mounted file systems below the root, leaves
// hidden items (a name starting with '.') out unless asked, and ends once the hit limit is
// passed (`truncated`). Items that cannot be read are left out; only a root that cannot be
// listed fails the search.

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/cancel.h"
#include "base/error.h"
#include "core/fs/walk.h"
#include "core/search/query.h"

namespace tw::search {

using HitSink = std::function<void(SearchHit&&)>;

// The refusal of searches that do not apply ignore files (the walks of backends other than the
// local file system).
inline constexpr std::string_view kIgnoreFilesNotBuiltText =
    "這個版本的搜尋還不能套用 .gitignore,請取消該選項再搜尋";

// Runs the search of `query` (its root and every listed item an absolute local path) until it
// ends or `cancel` is raised. `sink` is called on the calling thread only. `threads` 0 picks the
// number of walk threads from the machine; each walk thread beyond the first takes one of `slots`
// when set.
Result<SearchStats> local_search(const SearchQuery& query, const HitSink& sink,
                                 const CancelToken& cancel, std::size_t threads = 0,
                                 fs::WorkerSlots* slots = nullptr);

}  // namespace tw::search
