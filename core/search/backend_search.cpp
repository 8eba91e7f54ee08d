#include "core/search/backend_search.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/io_kind.h"
#include "base/path_names.h"
#include "base/utf8.h"
#include "core/fs/walk.h"
#include "core/search/backend_content.h"
#include "core/search/item_filter.h"
#include "core/search/matchers.h"

namespace tw::search {

namespace {

class BackendFilter {
 public:
  BackendFilter(const SearchQuery& query, NameMatchers matchers,
                std::optional<ContentMatcher> content, const HitSink& sink,
                const CancelToken& cancel, const SearchBounds& bounds)
      : query_(query),
        matchers_(std::move(matchers)),
        content_(std::move(content)),
        sink_(sink),
        cancel_(cancel),
        limit_(
            std::min(std::max<std::uint64_t>(query.limit, 1), bounds.hit_cap.value_or(UINT64_MAX))),
        item_cap_(bounds.item_cap.value_or(UINT64_MAX)) {}

  // False once the limit is passed or the content reads are used up: the walk may stop. `path`
  // is the item's path in `backend`, whose content a content search reads.
  bool visit(std::string_view location, std::string_view name, const fs::ItemMeta& meta,
             bool is_dir, fs::FileBackend& backend, std::string_view path) {
    if (stats_.scanned + stats_.unreadable >= item_cap_) {
      stats_.truncated = true;
      return false;
    }
    ++stats_.scanned;
    std::optional<SearchHit> found = filter_item(
        query_, matchers_, content_.has_value(),
        ItemFacts{name, is_dir, meta.size, meta.size_known, unix_millis(meta.modified)});
    if (!found) return true;
    SearchHit hit = std::move(*found);
    hit.path = utf8_lossy(location);
    if (!content_) return emit(std::move(hit));
    return search_content(std::move(hit), meta, backend, path);
  }

  const SearchStats& stats() const { return stats_; }
  // A folder, an entry or a listed item that could not be read.
  void unreadable() { ++stats_.unreadable; }

 private:
  bool emit(SearchHit hit) {
    if (stats_.hits >= limit_) {
      stats_.truncated = true;
      return false;
    }
    ++stats_.hits;
    sink_(std::move(hit));
    return true;
  }

  // One hit per matching line of the file, read through its backend.
  bool search_content(SearchHit hit, const fs::ItemMeta& meta, fs::FileBackend& backend,
                      std::string_view path) {
    switch (search_backend_file(backend, path, meta, *content_, query_.skip_binary, budget_,
                                cancel_, pending_)) {
      case BackendContent::Searched:
        break;
      case BackendContent::SkippedBinary:
        ++stats_.skipped_binary;
        return true;
      case BackendContent::NotSearched:
        ++stats_.remote_content_skipped;
        return true;
      case BackendContent::Unreadable:
        ++stats_.unreadable;
        return true;
      case BackendContent::Cancelled:
        return false;
      case BackendContent::Exhausted:
        stats_.truncated = true;
        return false;
    }
    for (auto& line : pending_) {
      SearchHit one = hit;
      one.line = line.line;
      one.snippet = std::move(line.snippet);
      if (!emit(std::move(one))) return false;
    }
    return true;
  }

  const SearchQuery& query_;
  const NameMatchers matchers_;
  const std::optional<ContentMatcher> content_;
  const HitSink& sink_;
  const CancelToken& cancel_;
  const std::uint64_t limit_;
  const std::uint64_t item_cap_;
  SearchStats stats_;
  BackendReadBudget budget_;
  std::vector<LineMatch> pending_;
};

// Whether `item` names something below `root` on the same connection (kind, user, host and
// port), the root itself excluded.
bool lies_below(const vpath::RemoteUrl& root, std::string_view item) {
  auto url = vpath::parse_remote_url(item);
  if (!url || url->kind != root.kind || url->user != root.user || url->host != root.host ||
      url->port != root.port || url->segments.size() <= root.segments.size())
    return false;
  return std::equal(root.segments.begin(), root.segments.end(), url->segments.begin());
}

}  // namespace

SearchBounds sftp_search_bounds(const vpath::RemoteUrl& root) {
  SearchBounds b;
  b.hit_cap = 3000;
  b.default_depth = 32;
  b.depth_cap = 128;
  b.item_cap = 100000;
  b.items_below = root;
  return b;
}

Result<SearchStats> backend_search(const SearchQuery& query, const fs::ResolvedPath& root,
                                   fs::OpContext& op, const HitSink& sink,
                                   const SearchBounds& bounds) {
  auto matchers = TW_TRY(NameMatchers::build(query));
  auto content = TW_TRY(ContentMatcher::build(query));
  BackendFilter filter(query, std::move(matchers), std::move(content), sink, op.cancel, bounds);

  if (query.only_files) {
    // Listed items come from the page: on a server they must be results of this very folder, so
    // a list never sends the search to another server or outside the folder searched.
    if (bounds.items_below)
      for (const std::string& text : *query.only_files)
        if (!lies_below(*bounds.items_below, text))
          return fail(std::string(kSftpItemsOutsideText), std::string(io_kind::kInvalidInput));
    // An item of the list is searched as it is; a folder among them is not entered. One that
    // cannot be reached is counted as unreadable.
    for (const std::string& text : *query.only_files) {
      if (op.cancel.cancelled()) break;
      auto at = fs::resolve(text, op);
      if (!at) {
        if (is_cancelled(at.error())) break;
        filter.unreadable();
        continue;
      }
      auto meta = at->backend->stat(at->path, false, op.cancel);
      if (!meta) {
        if (is_cancelled(meta.error())) break;
        filter.unreadable();
        continue;
      }
      if (!filter.visit(text, last_name(at->path), *meta, meta->is_dir, *at->backend, at->path))
        break;
    }
    return filter.stats();
  }

  fs::WalkOptions options;
  options.include_hidden = query.include_hidden;
  std::optional<std::uint64_t> depth = query.max_depth;
  if (!depth && bounds.default_depth) depth = *bounds.default_depth;
  if (depth && bounds.depth_cap) depth = std::clamp<std::uint64_t>(*depth, 1, *bounds.depth_cap);
  if (depth)
    options.max_depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(*depth, UINT32_MAX));
  options.follow_root_link = true;
  // Folders and items that cannot be read are left out and counted.
  options.on_error = [&filter](const fs::WalkError&) {
    filter.unreadable();
    return true;
  };
  auto walked = fs::walk(
      root, options,
      [&](const fs::WalkItem& item) {
        const bool is_dir =
            item.kind == fs::WalkKind::Folder || item.kind == fs::WalkKind::MountPoint;
        const std::string location = vpath::vpath_join_relative(query.root, item.relative_path());
        return filter.visit(location, item.name(), item.meta, is_dir, *root.backend, item.path)
                   ? fs::WalkAction::Continue
                   : fs::WalkAction::Stop;
      },
      op.cancel);
  // A root that cannot be listed is the search's failure, not an empty result; a cancel keeps
  // what was found.
  if (!walked && !is_cancelled(walked.error())) return std::unexpected(std::move(walked.error()));
  return filter.stats();
}

}  // namespace tw::search
