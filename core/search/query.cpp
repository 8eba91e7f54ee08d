#include "core/search/query.h"

namespace tw::search {

namespace {

template <class T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

json search_hits_json(std::span<const SearchHit> hits) {
  json out = json::array();
  for (const auto& hit : hits) {
    json h = json::object();
    h["path"] = hit.path;
    h["name"] = hit.name;
    h["isDir"] = hit.is_dir;
    h["size"] = hit.size;
    h["modified"] = or_null(hit.modified);
    h["line"] = or_null(hit.line);
    h["snippet"] = or_null(hit.snippet);
    out.push_back(std::move(h));
  }
  return out;
}

json search_stats_json(const SearchStats& stats) {
  json out = json::object();
  out["scanned"] = stats.scanned;
  out["hits"] = stats.hits;
  out["truncated"] = stats.truncated;
  out["skippedBinary"] = stats.skipped_binary;
  out["legacyTruncated"] = stats.legacy_truncated;
  out["mapped"] = stats.mapped;
  if (stats.unreadable != 0) out["unreadable"] = stats.unreadable;
  if (stats.remote_content_skipped != 0) out["remoteContentSkipped"] = stats.remote_content_skipped;
  return out;
}

}  // namespace tw::search
