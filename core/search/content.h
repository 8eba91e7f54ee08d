#pragma once
// Content search of one local file: the matcher built from the query's content text, the test
// that tells binary, UTF-8 and other text apart, and the line search that turns up to five
// matching lines of a file into (line number, snippet) pairs.
//
// Lines end at a line feed; a carriage return before it is not part of the line's text. A
// match never crosses a line end. Files are read in pieces of 4 MiB with plain reads, never
// memory-mapped: a file cut short while it is searched just ends early (a mapping would kill
// the program with SIGBUS).

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/search/folded_literal.h"
#include "core/search/query.h"

namespace re2 {
class RE2;
}

namespace tw::search {

inline constexpr std::string_view kBadContentPatternText = "內容的規則運算式有誤:";

// The most matching lines one file yields.
inline constexpr std::size_t kMaxLinesPerFile = 5;
// A snippet keeps this many characters of its line.
inline constexpr std::size_t kSnippetChars = 240;
// Only this much of a file in another encoding than UTF-8 is decoded and searched.
inline constexpr std::uint64_t kDecodeLimit = 64ull << 20;
// The head that decides between binary, UTF-8 and decoding.
inline constexpr std::size_t kClassifyWindow = 65536;
// Files are read and searched in pieces of this size.
inline constexpr std::size_t kPieceBytes = 4u << 20;
// A line longer than this is searched in parts of this size, so one line without a line feed
// cannot make a search hold a whole huge file.
inline constexpr std::size_t kMaxLineBytes = 64u << 20;

class ContentMatcher {
 public:
  ~ContentMatcher();
  ContentMatcher(ContentMatcher&&) noexcept;
  ContentMatcher& operator=(ContentMatcher&&) noexcept;

  // From `content`, `contentRegex`, `caseSensitive` and `wholeWord`; nothing when `content` is
  // empty (it is not trimmed: spaces are a pattern). A pattern RE2 refuses fails with
  // kBadContentPatternText followed by RE2's description.
  static Result<std::optional<ContentMatcher>> build(const SearchQuery& query);

  // Whether the line (its text without line feed or the carriage return before it) matches.
  bool line_matches(std::string_view line) const;

  // Calls `found(start, end)` for every matching line of `text` in order, `end` at the line feed
  // or the end of `text`, while it answers true.
  template <class F>
  void each_matching_line(std::string_view text, F&& found) const;

 private:
  ContentMatcher();
  // Where the scans of one text last found what they look for (npos: none left); each is
  // looked for again only once the search has passed it, so a text is scanned once for each.
  struct Cursor {
    std::size_t folded = 0;
    std::size_t kelvin = 0;
    std::size_t long_s = 0;
    bool started = false;
  };
  struct Candidate {
    std::size_t start = 0;  // the start of a line that may match, or npos for none left
    std::size_t at = 0;     // where in it the scan stopped (the line feed lies beyond)
    bool sure = false;      // the line matches: no need to check it
  };
  // The first line at or after `from` (a line start) that may match.
  Candidate next_candidate(std::string_view text, std::size_t from, Cursor& cursor) const;

  std::unique_ptr<re2::RE2> line_;
  // The same pattern over a whole buffer in multi-line mode, so that the first match gives the
  // first line worth checking; absent when its anchors could differ from a single line's.
  std::unique_ptr<re2::RE2> buffer_;
  // A literal compared byte for byte: found with memmem. With `literal_decides_` (no whole
  // words) a line holding it matches.
  std::string literal_;
  bool plain_literal_ = false;
  bool literal_decides_ = false;
  // A literal whose letter case is ignored, or its longest ASCII piece: every matching line
  // holds the piece with its ASCII letters in any case, unless one of its 'k' or 's' is spelt
  // as the Kelvin sign or the long s (`kelvin_`, `long_s_`: lines holding one are checked too).
  // With `folded_decides_` (the piece is the whole literal, no whole words, no line ends in it)
  // a line holding the piece matches.
  std::optional<FoldedLiteral> folded_;
  bool folded_decides_ = false;
  bool kelvin_ = false;
  bool long_s_ = false;
};

enum class TextClass : std::uint8_t { Binary, Utf8, NeedsDecoding };

// UTF-16 byte-order mark: NeedsDecoding. With `check_nul`, a zero byte among the first 8192
// bytes: Binary. Valid UTF-8, or valid but cut in its last character: Utf8. Else NeedsDecoding.
TextClass classify_text_bytes(std::string_view bytes, bool check_nul);

struct LineMatch {
  std::uint32_t line = 0;  // from 1
  std::string snippet;
  bool operator==(const LineMatch&) const = default;
};

// A matching line as a hit shows it: lossy text without surrounding white space, at most
// kSnippetChars characters.
std::string line_snippet(std::string_view line);

// Searches `text` (its first line numbered `line_base` + 1) and appends its matching lines to
// `pending` until it holds kMaxLinesPerFile or `stop` is raised.
void search_text(const ContentMatcher& matcher, std::string_view text, std::uint64_t line_base,
                 std::vector<LineMatch>& pending, const std::atomic<bool>& stop);

struct FileSearchFlags {
  bool skipped_binary = false;
  bool legacy_truncated = false;
  bool operator==(const FileSearchFlags&) const = default;
};

// Searches the regular file at `path` (a link or anything else is not opened) and fills
// `pending` with its first matching lines. `buffer` is reused between files. A file that cannot
// be opened or read yields what was found before the failure.
FileSearchFlags search_file_content(std::string_view path, const ContentMatcher& matcher,
                                    bool skip_binary, const std::atomic<bool>& stop,
                                    std::string& buffer, std::vector<LineMatch>& pending);

// --- inline --------------------------------------------------------------------------------------

template <class F>
void ContentMatcher::each_matching_line(std::string_view text, F&& found) const {
  std::size_t at = 0;
  Cursor cursor;
  while (at < text.size()) {
    const Candidate c = next_candidate(text, at, cursor);
    if (c.start == std::string_view::npos) return;
    std::size_t end = text.find('\n', c.at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(c.start, end - c.start);
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if ((c.sure || line_matches(line)) && !found(c.start, end)) return;
    at = end + 1;
  }
}

}  // namespace tw::search
