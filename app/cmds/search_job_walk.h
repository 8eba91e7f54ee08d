#pragma once
// The search of a folder on any backend (a server, an archive): the tree walker over the backend
// the seam resolved, on the job's own thread, with the filters of the local search (name, kind,
// size, time, hidden items, depth, the hit limit). With content text each file that passes is
// read through the backend (core/search/backend_content.h: small files only, within the search's
// byte budget) and every matching line is a hit of its own.

#include <string_view>

#include "base/cancel.h"
#include "core/fs/backend.h"
#include "core/search/local_search.h"
#include "core/search/query.h"

namespace tw::app {

// Searches below `root` (the seam's answer for `query.root`); hits name their items as location
// texts below `query.root`, the items of `query.only_files` by their own texts, each resolved
// through `op`. Only a root that cannot be listed fails the search.
Result<search::SearchStats> walk_search(const search::SearchQuery& query,
                                        const fs::ResolvedPath& root, fs::OpContext& op,
                                        const search::HitSink& sink);

}  // namespace tw::app
