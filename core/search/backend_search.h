#pragma once
// The search of a folder on any backend the location seam gives (a server, the inside of an
// archive): the tree walker over that backend on the caller's thread, with the filters every
// search applies (item_filter.h: name, kind, size, time), hidden items, depth and the hit limit.
// With content text each file that passes is read through the backend (backend_content.h: small
// files only, within the search's byte budget) and every matching line is a hit of its own.

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/cancel.h"
#include "core/fs/backend.h"
#include "core/fs/location.h"
#include "core/search/local_search.h"
#include "core/search/query.h"
#include "core/vpath/vpath.h"

namespace tw::search {

// What keeps a search of a server bounded beyond the query's own limits. Without any of them a
// search runs as far as the query asks.
struct SearchBounds {
  // The most hits whatever the query's limit.
  std::optional<std::uint64_t> hit_cap;
  // The folder levels listed when the query names none, and the most it may name.
  std::optional<std::uint32_t> default_depth;
  std::optional<std::uint32_t> depth_cap;
  // The most items looked at (seen or unreadable); the next one ends the search as truncated.
  std::optional<std::uint64_t> item_cap;
  // The folder every item of `query.only_files` must lie below, on the same connection.
  std::optional<vpath::RemoteUrl> items_below;
};

inline constexpr std::string_view kSftpItemsOutsideText =
    "搜尋結果項目必須位於同一個 SFTP 搜尋目錄內";

// The bounds of a search on an SFTP server below `root`: 3,000 hits, 32 folder levels unless the
// query says otherwise (128 at most), 100,000 items, and listed items only below the root.
SearchBounds sftp_search_bounds(const vpath::RemoteUrl& root);

// Searches below `root` (the seam's answer for `query.root`); hits name their items as location
// texts below `query.root`, the items of `query.only_files` by their own texts, each resolved
// through `op`. Only a root that cannot be listed, and a listed item outside
// `bounds.items_below`, fail the search; folders and items that cannot be read are counted as
// unreadable.
Result<SearchStats> backend_search(const SearchQuery& query, const fs::ResolvedPath& root,
                                   fs::OpContext& op, const HitSink& sink,
                                   const SearchBounds& bounds = {});

}  // namespace tw::search
