#pragma once
// Parts of a large local text file picked for a reader or an assistant: the lines of a log whose
// time stamps fall between two times (up to a byte budget), and numbered excerpts around the
// lines that hold a keyword. Both stream the file through a line reader that turns the file's
// encoding into UTF-8 and never hold more than one stretch of lines (at most 4 MiB a line).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/record.h"
#include "core/textlist/file_reads.h"

namespace tw::search {

inline constexpr std::string_view kBadTimeRangeText = "請指定有效的起訖時間";
inline constexpr std::string_view kBadKeywordText = "請輸入一個較短的單行關鍵字";
inline constexpr std::string_view kUnknownEncodingPrefix = "grep config error: unknown encoding: ";
// A line may hold at most this many bytes.
inline constexpr std::size_t kDocumentLineLimit = 4u << 20;

// The lines of the file whose time stamps ("YYYY-MM-DD HH:MM:SS" or with a "T", after leading
// white space) lie between `from` and `to`, both included; a line without a stamp goes with the
// last stamped line before it. Whole lines with their line ends until the next would pass
// `max_bytes` (`clipped`). A raised `cancel` answers an empty slice.
Result<textlist::DocumentSlice> document_time_slice(std::string_view path,
                                                    std::string_view encoding_label,
                                                    std::string_view from, std::string_view to,
                                                    std::uint64_t max_bytes,
                                                    const CancelToken& cancel);

struct Excerpt {
  std::uint64_t first_line = 0;
  std::uint64_t last_line = 0;
  std::uint64_t match_line = 0;
  std::string text;  // "<n>: <line>\n" for each line, long lines cut to a window with "…"
  bool operator==(const Excerpt&) const = default;
};

inline auto record_fields(const Excerpt*) {
  using E = Excerpt;
  return record<E>("Excerpt", field("firstLine", &E::first_line), field("lastLine", &E::last_line),
                   field("matchLine", &E::match_line), field("text", &E::text));
}

struct DocumentSearchResult {
  std::vector<Excerpt> excerpts;
  bool reached_limit = false;
};

inline auto record_fields(const DocumentSearchResult*) {
  using R = DocumentSearchResult;
  return record<R>("DocumentSearchResult", field("excerpts", &R::excerpts),
                   field("reachedLimit", &R::reached_limit));
}

// The lines that hold `keyword` (trimmed; literal, any letter case) with 8 lines around each, as
// excerpts; the search ends 8 lines after the 12th matching line (`reached_limit`). A raised
// `cancel` answers no excerpts.
Result<DocumentSearchResult> document_keyword_search(std::string_view path,
                                                     std::string_view keyword,
                                                     std::string_view encoding_label,
                                                     const CancelToken& cancel);

}  // namespace tw::search
