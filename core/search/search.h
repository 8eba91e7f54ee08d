#pragma once
// The file search of any place: the one entry every caller uses. A local folder is searched by
// the local file system's own walk (local_search.h: several walk threads, ignore files); a folder
// on a server or inside an archive is walked through the backend the location seam gives for it
// (backend_search.h), a folder on an SFTP server within the server's bounds. Both apply the same
// item filters (item_filter.h) and content matcher, and report the same counts.

#include "base/error.h"
#include "core/fs/location.h"
#include "core/fs/place.h"
#include "core/fs/walk.h"
#include "core/search/local_search.h"
#include "core/search/query.h"

namespace tw::search {

// Searches `root` (the place `query.root` names, its text normalised) until the search ends or
// `op.cancel` is raised; `sink` is called on the calling thread only. A local search's walk
// threads beyond the first take `slots` when given. `respectGitignore` holds only in local
// folders: elsewhere it fails with kIgnoreFilesNotBuiltText. A cancel before the root's backend
// is open searched nothing (no hits, nothing scanned); a root that cannot be opened or listed
// fails the search.
Result<SearchStats> search_place(const SearchQuery& query, const fs::Place& root, fs::OpContext& op,
                                 const HitSink& sink, fs::WorkerSlots* slots = nullptr);

}  // namespace tw::search
