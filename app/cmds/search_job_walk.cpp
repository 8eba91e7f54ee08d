#include "app/cmds/search_job_walk.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "base/io_kind.h"
#include "base/path_names.h"
#include "base/utf8.h"
#include "core/fs/location.h"
#include "core/fs/walk.h"
#include "core/search/backend_content.h"
#include "core/search/matchers.h"
#include "core/vpath/vpath.h"
#include "platform/fs.h"

namespace tw::app {

namespace {

std::optional<std::int64_t> unix_millis(const std::optional<fs::FileTime>& ft) {
  if (!ft) return std::nullopt;
  const platform::Timestamp t = platform::from_filetime(*ft);
  if (t.sec < 0) return std::nullopt;
  return t.sec * 1000 + t.nsec / 1'000'000;
}

class Filter {
 public:
  Filter(const search::SearchQuery& query, search::NameMatchers matchers,
         std::optional<search::ContentMatcher> content, const search::HitSink& sink,
         const CancelToken& cancel, const WalkSearchBounds& bounds)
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
    if (is_dir && (content_ || !query_.dirs || query_.min_size || query_.max_size)) return true;
    const std::string shown = utf8_lossy(name);
    if (!matchers_.matches(shown)) return true;
    search::SearchHit hit;
    hit.is_dir = is_dir;
    hit.size = is_dir ? 0 : meta.size;
    hit.modified = unix_millis(meta.modified);
    if (!is_dir) {
      // A size bound cannot hold for an item whose size nobody knows.
      if ((query_.min_size || query_.max_size) && !meta.size_known) return true;
      if (query_.min_size && hit.size < *query_.min_size) return true;
      if (query_.max_size && hit.size > *query_.max_size) return true;
    }
    if (query_.modified_after && (!hit.modified || *hit.modified < *query_.modified_after))
      return true;
    if (query_.modified_before && (!hit.modified || *hit.modified > *query_.modified_before))
      return true;
    hit.path = utf8_lossy(location);
    hit.name = shown;
    if (!content_) return emit(std::move(hit));
    return search_content(std::move(hit), meta, backend, path);
  }

  const search::SearchStats& stats() const { return stats_; }
  // A folder, an entry or a listed item that could not be read.
  void unreadable() { ++stats_.unreadable; }

 private:
  bool emit(search::SearchHit hit) {
    if (stats_.hits >= limit_) {
      stats_.truncated = true;
      return false;
    }
    ++stats_.hits;
    sink_(std::move(hit));
    return true;
  }

  // One hit per matching line of the file, read through its backend.
  bool search_content(search::SearchHit hit, const fs::ItemMeta& meta, fs::FileBackend& backend,
                      std::string_view path) {
    switch (search::search_backend_file(backend, path, meta, *content_, query_.skip_binary, budget_,
                                        cancel_, pending_)) {
      case search::BackendContent::Searched:
        break;
      case search::BackendContent::SkippedBinary:
        ++stats_.skipped_binary;
        return true;
      case search::BackendContent::NotSearched:
        ++stats_.remote_content_skipped;
        return true;
      case search::BackendContent::Unreadable:
        ++stats_.unreadable;
        return true;
      case search::BackendContent::Cancelled:
        return false;
      case search::BackendContent::Exhausted:
        stats_.truncated = true;
        return false;
    }
    for (auto& line : pending_) {
      search::SearchHit one = hit;
      one.line = line.line;
      one.snippet = std::move(line.snippet);
      if (!emit(std::move(one))) return false;
    }
    return true;
  }

  const search::SearchQuery& query_;
  const search::NameMatchers matchers_;
  const std::optional<search::ContentMatcher> content_;
  const search::HitSink& sink_;
  const CancelToken& cancel_;
  const std::uint64_t limit_;
  const std::uint64_t item_cap_;
  search::SearchStats stats_;
  search::BackendReadBudget budget_;
  std::vector<search::LineMatch> pending_;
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

WalkSearchBounds sftp_search_bounds(const vpath::RemoteUrl& root) {
  WalkSearchBounds b;
  b.hit_cap = 3000;
  b.default_depth = 32;
  b.depth_cap = 128;
  b.item_cap = 100000;
  b.items_below = root;
  return b;
}

Result<search::SearchStats> walk_search(const search::SearchQuery& query,
                                        const fs::ResolvedPath& root, fs::OpContext& op,
                                        const search::HitSink& sink,
                                        const WalkSearchBounds& bounds) {
  auto matchers = TW_TRY(search::NameMatchers::build(query));
  auto content = TW_TRY(search::ContentMatcher::build(query));
  Filter filter(query, std::move(matchers), std::move(content), sink, op.cancel, bounds);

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

}  // namespace tw::app
