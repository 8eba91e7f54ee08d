#pragma once
// What a file search is asked (the query), what it finds (hits) and what it reports at its end.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/record.h"

namespace tw::search {

struct SearchQuery {
  std::string root;  // the folder searched
  std::string name;  // the name pattern; empty matches every name
  bool name_regex = false;
  std::string content;  // text to find inside files; empty searches names only
  bool content_regex = false;
  bool case_sensitive = false;
  bool include_hidden = true;
  bool dirs = true;  // folders may be hits
  std::optional<std::uint64_t> min_size;
  std::optional<std::uint64_t> max_size;
  std::optional<std::int64_t> modified_after;   // Unix milliseconds, inclusive
  std::optional<std::int64_t> modified_before;  // Unix milliseconds, inclusive
  std::optional<std::uint64_t> max_depth;       // folder levels below the root
  std::uint64_t limit = 20000;
  bool respect_gitignore = false;
  bool skip_binary = true;
  bool whole_word = false;
  // Search exactly these items instead of walking the root.
  std::optional<std::vector<std::string>> only_files;
};

// The query's keys as the page sends them, each of which it may leave out (the command's own
// reader keeps the default then).
inline auto record_fields(const SearchQuery*) {
  using Q = SearchQuery;
  return record<Q>(
      "SearchQuery", defaulted("root", &Q::root), defaulted("name", &Q::name),
      defaulted("nameRegex", &Q::name_regex), defaulted("content", &Q::content),
      defaulted("contentRegex", &Q::content_regex), defaulted("caseSensitive", &Q::case_sensitive),
      defaulted("includeHidden", &Q::include_hidden), defaulted("dirs", &Q::dirs),
      defaulted("minSize", &Q::min_size), defaulted("maxSize", &Q::max_size),
      defaulted("modifiedAfter", &Q::modified_after),
      defaulted("modifiedBefore", &Q::modified_before), defaulted("maxDepth", &Q::max_depth),
      defaulted("limit", &Q::limit), defaulted("respectGitignore", &Q::respect_gitignore),
      defaulted("skipBinary", &Q::skip_binary), defaulted("wholeWord", &Q::whole_word),
      defaulted("onlyFiles", &Q::only_files));
}

struct SearchHit {
  std::string path;
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;                // 0 for folders
  std::optional<std::int64_t> modified;  // Unix milliseconds; none before 1970 or unknown
  std::optional<std::uint32_t> line;     // content hits only
  std::optional<std::string> snippet;    // content hits only
};

inline auto record_fields(const SearchHit*) {
  using H = SearchHit;
  return record<H>("SearchHit", field("path", &H::path), field("name", &H::name),
                   field("isDir", &H::is_dir), field("size", &H::size),
                   field("modified", &H::modified), field("line", &H::line),
                   field("snippet", &H::snippet));
}

struct SearchStats {
  std::uint64_t scanned = 0;
  std::uint64_t hits = 0;
  bool truncated = false;  // stopped at the hit limit
  std::uint64_t skipped_binary = 0;
  std::uint64_t legacy_truncated = 0;
  std::uint64_t mapped = 0;
  std::uint64_t unreadable = 0;
  std::uint64_t remote_content_skipped = 0;
};

inline auto record_fields(const SearchStats*) {
  using S = SearchStats;
  return record<S>("SearchStats", field("scanned", &S::scanned), field("hits", &S::hits),
                   field("truncated", &S::truncated), field("skippedBinary", &S::skipped_binary),
                   field("legacyTruncated", &S::legacy_truncated), field("mapped", &S::mapped),
                   field("unreadable", &S::unreadable, Absent::omit_empty),
                   field("remoteContentSkipped", &S::remote_content_skipped, Absent::omit_empty));
}

// [{path, name, isDir, size, modified, line, snippet}, ...]; absent values are null. (Event
// payloads and job data are plain JSON documents.)
json search_hits_json(std::span<const SearchHit> hits);
// {scanned, hits, truncated, skippedBinary, legacyTruncated, mapped, [unreadable],
// [remoteContentSkipped]}: the last two only when not 0.
json search_stats_json(const SearchStats& stats);

}  // namespace tw::search
