/*
 * Searches one text document line by line, either for lines whose time stamp falls in a range or
 * for a keyword, shown in numbered excerpts with context. Both entry points check the range or
 * keyword first, then hand a callback to each_line, which reads the file in pieces and passes on
 * UTF-8 lines until the callback answers false. The time slice appends lines to one text under a
 * byte budget. The keyword search holds back a few earlier lines and sends matches and context to
 * ExcerptCollector, whose finish must come last. An early stop or a cancellation ends each_line
 * without an error, so the entry points look at the cancel token before its result.
 */
#include "core/search/document.h"

#include <re2/re2.h>

#include <array>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>

#include "base/utf8.h"
#include "core/textlist/encoding.h"
#include "core/textlist/source.h"

namespace tw::search {

namespace {

constexpr std::size_t kReadPiece = 1u << 20;
constexpr std::size_t kContextLines = 8;
constexpr std::size_t kMaxMatches = 12;
constexpr std::size_t kWindowBytes = 1024;
// How much of a long line is kept before its match. 341 bytes plus a keyword of the full 512 make
// 853, so a match spelt as typed fits in the 1024.
constexpr std::size_t kWindowLead = 341;
constexpr std::size_t kExcerptBytes = 38672;
constexpr std::size_t kMaxKeywordBytes = 512;

// The labels of the text views name their encodings a little differently from the standard.
Result<textlist::Encoding> resolve_label(std::string_view label) {
  std::string_view name = label;
  if (label == "UTF-8 BOM") name = "UTF-8";
  else if (label == "UTF-16 LE") name = "UTF-16LE";
  else if (label == "UTF-16 BE") name = "UTF-16BE";
  auto encoding = textlist::encoding_for_label(name);
  // The standard's replacement encoding turns any non-empty input into a lone U+FFFD, which leaves
  // no text to search, so it is refused like an unknown label.
  if (!encoding || *encoding == textlist::Encoding::Replacement)
    return fail(std::string(kUnknownEncodingPrefix) + std::string(name));
  return *encoding;
}

std::string allocation_limit_text() {
  return "configured allocation limit (" + std::to_string(kDocumentLineLimit) + ") exceeded";
}

// Where the last line feed of `bytes` ends (the byte after it), or 0 without one.
std::size_t after_last_line_feed(std::string_view bytes, textlist::Encoding encoding) {
  if (encoding == textlist::Encoding::Utf16Le || encoding == textlist::Encoding::Utf16Be) {
    const bool le = encoding == textlist::Encoding::Utf16Le;
    // Whole two-byte units are compared because a 0x0A byte may be half of another character:
    // U+010A is 0A 01 in little-endian. An odd last byte is masked off, so 61 00 0A 00 62 gives 4.
    // `bytes` must start on a unit; each_line ensures this by skipping the mark and cutting at
    // even offsets.
    for (std::size_t i = bytes.size() & ~std::size_t{1}; i >= 2; i -= 2) {
      const char lo = bytes[i - 2], hi = bytes[i - 1];
      if (le ? (lo == '\n' && hi == '\0') : (lo == '\0' && hi == '\n')) return i;
    }
    return 0;
  }
  const std::size_t lf = bytes.rfind('\n');
  return lf == std::string_view::npos ? 0 : lf + 1;
}

// Reads the file as UTF-8 lines (each with its line feed), after a byte-order mark (which also
// decides the encoding). UTF-8 passes through as it is. `on_line` answers whether to go on.
Result<void> each_line(std::string_view path, textlist::Encoding encoding,
                       const CancelToken& cancel,
                       const std::function<bool(std::string_view)>& on_line) {
  auto source = TW_TRY(textlist::open_file_or_stream(path));
  std::string raw;
  std::size_t have = 0;
  bool first = true;
  bool more = true;
  while (more) {
    if (cancel.cancelled()) return {};
    // The first `have` bytes are an unfinished line from the pass before; the new piece goes
    // behind them.
    raw.resize(have + kReadPiece);
    const std::size_t got =
        TW_TRY(source.read_full(std::span(raw.data() + have, kReadPiece)));
    // A short read marks the end. A file of exactly one piece takes a second read, which gets 0
    // bytes.
    more = got == kReadPiece;
    have += got;
    std::size_t begin = 0;
    if (first) {
      first = false;
      const std::string_view head(raw.data(), have);
      if (head.starts_with("\xEF\xBB\xBF")) {
        encoding = textlist::Encoding::Utf8;
        begin = 3;
      } else if (head.starts_with("\xFF\xFE")) {
        encoding = textlist::Encoding::Utf16Le;
        begin = 2;
      } else if (head.starts_with("\xFE\xFF")) {
        encoding = textlist::Encoding::Utf16Be;
        begin = 2;
      }
    }
    const std::string_view data(raw.data() + begin, have - begin);
    // While more may come, only whole lines are decoded, so no character is split between two
    // decode calls. At the end all that is left is taken, with or without a line feed.
    const std::size_t cut = more ? after_last_line_feed(data, encoding) : data.size();
    if (cut == 0 && more) {
      // A line that has not ended yet is gathered only up to the limit, so a file without line
      // feeds cannot fill the memory. This counts raw bytes; the later check counts the decoded
      // line.
      if (data.size() > kDocumentLineLimit) return fail(allocation_limit_text());
      // The mark has to be removed now: later passes no longer skip it and would take it for text.
      if (begin) {
        std::memmove(raw.data(), data.data(), data.size());
        have = data.size();
      }
      continue;
    }
    const std::string_view lines_bytes = data.substr(0, cut);
    std::string decoded;
    std::string_view text = lines_bytes;
    if (encoding != textlist::Encoding::Utf8) {
      decoded = textlist::decode_without_bom(encoding, lines_bytes);
      text = decoded;
    }
    while (!text.empty()) {
      const auto lf = text.find('\n');
      const std::size_t len = lf == std::string_view::npos ? text.size() : lf + 1;
      if (len > kDocumentLineLimit) return fail(allocation_limit_text());
      // Stopping on request counts as success, so a callback that stops for an error must keep
      // that error itself.
      if (!on_line(text.substr(0, len))) return {};
      text.remove_prefix(len);
    }
    const std::size_t rest = data.size() - cut;
    // The two ranges may overlap. UTF-8 lines are views into `raw`, so a callback that keeps a
    // line must copy it before this.
    std::memmove(raw.data(), data.data() + cut, rest);
    have = rest;
  }
  return {};
}

// The standard library's UTF-8 check and its wording: where the valid part ends and how long
// the bad sequence is (nothing when the text ends inside a character).
std::optional<std::string> utf8_error(std::string_view text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // Width 0 marks bytes that start no character: continuation bytes, C0 and C1 (only overlong
    // forms) and everything from F5 up.
    std::size_t width = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
                        : c >= 0xF0 && c <= 0xF4                         ? 4
                                                                          : 0;
    std::size_t bad = 0;  // bytes of the bad sequence; 0: cut by the end
    if (width == 0) {
      bad = 1;
    } else {
      for (std::size_t k = 1; k < width; ++k) {
        if (i + k >= n) break;
        const unsigned char t = b[i + k];
        unsigned char lo = 0x80, hi = 0xBF;
        // Only the second byte has narrower limits. They shut out overlong forms (E0, F0),
        // surrogates (ED) and values above U+10FFFF (F4).
        if (k == 1) {
          if (c == 0xE0) lo = 0xA0;
          if (c == 0xED) hi = 0x9F;
          if (c == 0xF0) lo = 0x90;
          if (c == 0xF4) hi = 0x8F;
        }
        if (t < lo || t > hi) {
          // The bad sequence is the part that was still well formed: E4 B8 62 fails at k = 2 and
          // is reported as 2 bytes, without the 62.
          bad = k;
          break;
        }
      }
      if (bad == 0 && i + width <= n) {
        i += width;
        continue;
      }
    }
    if (bad == 0)
      return "incomplete utf-8 byte sequence from index " + std::to_string(i);
    return "invalid utf-8 sequence of " + std::to_string(bad) + " bytes from index " +
           std::to_string(i);
  }
  return std::nullopt;
}

// A date and time as a number that orders like it: YYYYMMDDhhmmss.
using Stamp = std::uint64_t;

// The caller must make sure that `at + count` lies within `s`. After false, `out` may hold part of
// a number.
bool digits(std::string_view s, std::size_t at, std::size_t count, unsigned& out) {
  out = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const char c = s[at + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// The first 19 bytes as "%Y-%m-%d %H:%M:%S" or "%Y-%m-%dT%H:%M:%S", a real calendar day.
std::optional<Stamp> parse_stamp(std::string_view s) {
  if (s.size() < 19) return std::nullopt;
  if (s[4] != '-' || s[7] != '-' || (s[10] != ' ' && s[10] != 'T') || s[13] != ':' ||
      s[16] != ':')
    return std::nullopt;
  unsigned y, mo, d, h, mi, se;
  if (!digits(s, 0, 4, y) || !digits(s, 5, 2, mo) || !digits(s, 8, 2, d) ||
      !digits(s, 11, 2, h) || !digits(s, 14, 2, mi) || !digits(s, 17, 2, se))
    return std::nullopt;
  static constexpr std::array<unsigned, 12> kDays = {31, 29, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // The month is checked before it indexes kDays. February has 29 days there, so the leap test
  // refuses 2023-02-29. Second 60 is let through, as in a leap second.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || (mo == 2 && d == 29 && !leap) ||
      h > 23 || mi > 59 || se > 60)
    return std::nullopt;
  // Each field after the year takes two decimal places: 2024-02-29 13:05:09 becomes
  // 20240229130509.
  return ((((static_cast<Stamp>(y) * 100 + mo) * 100 + d) * 100 + h) * 100 + mi) * 100 + se;
}

// A stamp at the start of `s` when the 20th byte, if any, starts a character.
std::optional<Stamp> leading_stamp(std::string_view s) {
  if (s.size() < 19) return std::nullopt;
  if (s.size() > 19 && (static_cast<unsigned char>(s[19]) & 0xC0) == 0x80) return std::nullopt;
  // Text after the 19 bytes is ignored: 12:00:00.900 counts as 12:00:00 and still lies in a range
  // that ends there.
  return parse_stamp(s);
}

std::size_t char_start_at_or_before(std::string_view s, std::size_t at) {
  // An offset at or past the end gives the end. Any other steps back over continuation bytes, so
  // that a cut splits no character: in 61 C3 A9, offset 2 gives 1.
  if (at >= s.size()) return s.size();
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(utf8_next(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view strip_line_end(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The excerpts being built, line by line as the search reports them.
class ExcerptCollector {
 public:
  explicit ExcerptCollector(const RE2& keyword) : keyword_(keyword) {}

  // A matching line or a context line; false once the search may end.
  bool line(std::uint64_t n, std::string_view bytes, bool matched) {
    if (matched && stop_line_ == 0 && ++matches_ == kMaxMatches) {
      result_.reached_limit = true;
      stop_line_ = n > UINT64_MAX - kContextLines ? UINT64_MAX : n + kContextLines;
    }
    const std::string text(strip_line_end(utf8_lossy(bytes)));
    std::size_t start = 0;
    if (matched && text.size() > kWindowBytes) {
      re2::StringPiece found;
      // The match is looked for again in the cleaned text, where replaced bytes can shift its
      // offset. `found` points into `text`, so the difference is that offset: 5000 gives start
      // 4659 and, in a long enough line of ASCII, end 5683.
      if (keyword_.Match(text, 0, text.size(), RE2::UNANCHORED, &found, 1)) {
        const auto s = static_cast<std::size_t>(found.data() - text.data());
        start = s > kWindowLead ? s - kWindowLead : 0;
      }
      start = char_start_at_or_before(text, start);
    }
    std::size_t end = text.size();
    if (end - start > kWindowBytes) end = char_start_at_or_before(text, start + kWindowBytes);
    // A full excerpt is closed only when another matching line comes, so the context after a match
    // stays with it and the text may grow past kExcerptBytes.
    if (matched && current_ && current_->text.size() >= kExcerptBytes) close();
    if (!current_) current_ = Excerpt{n, n, 0, {}};
    current_->last_line = n;
    // Lines count from 1, so 0 can stand for no match yet. Later matches leave the first one's
    // number in place.
    if (matched && current_->match_line == 0) current_->match_line = n;
    std::string& out = current_->text;
    out += std::to_string(n);
    out += ": ";
    if (start > 0) out += "…";
    out.append(text, start, end - start);
    if (end < text.size()) out += "…";
    out += '\n';
    return stop_line_ == 0 || n < stop_line_;
  }

  // Lines were left out before the next one.
  bool context_break() {
    close();
    return stop_line_ == 0;
  }

  DocumentSearchResult finish() {
    close();
    return std::move(result_);
  }

 private:
  void close() {
    if (current_ && current_->match_line != 0) result_.excerpts.push_back(std::move(*current_));
    // Moving the excerpt out leaves the optional engaged; without the reset the next line would be
    // added to the moved-from excerpt.
    current_.reset();
  }

  const RE2& keyword_;
  DocumentSearchResult result_;
  std::optional<Excerpt> current_;
  std::size_t matches_ = 0;
  std::uint64_t stop_line_ = 0;
};

}  // namespace

Result<textlist::DocumentSlice> document_time_slice(std::string_view path,
                                                    std::string_view encoding_label,
                                                    std::string_view from, std::string_view to,
                                                    std::uint64_t max_bytes,
                                                    const CancelToken& cancel) {
  const auto start = leading_stamp(from);
  const auto end = leading_stamp(to);
  if (!start || !end || *start > *end) return fail(std::string(kBadTimeRangeText));
  const textlist::Encoding encoding = TW_TRY(resolve_label(encoding_label));
  textlist::DocumentSlice slice;
  std::optional<std::string> bad_text;
  bool in_range = false;
  auto read = each_line(path, encoding, cancel, [&](std::string_view line) {
    // Lines outside the range are checked too, so bad bytes before it fail the whole call. The
    // index in the message counts from the start of the line.
    if (auto error = utf8_error(line)) {
      bad_text = std::move(error);
      return false;
    }
    if (cancel.cancelled()) return false;
    if (const auto stamp = leading_stamp(trim_start(line))) {
      // Lines without a stamp follow the last stamped one, which keeps a message of several lines
      // together; those before the first stamp are left out. A stamp past the end does not stop
      // the reading, since a later one may lie in the range again.
      in_range = *start <= *stamp && *stamp <= *end;
      if (!in_range) return true;
    } else if (!in_range) {
      return true;
    }
    if (slice.text.size() + line.size() <= max_bytes) {
      slice.text.append(line);
      return true;
    }
    // The first line that does not fit ends the slice: with a budget of 100, 90 bytes and a line
    // of 20 stay at 90. Only when nothing has been taken yet is a line cut.
    slice.clipped = true;
    if (slice.text.empty())
      slice.text.append(line.substr(0, char_start_at_or_before(line, max_bytes)));
    return false;
  });
  if (cancel.cancelled()) return textlist::DocumentSlice{};
  if (!read) return std::unexpected(std::move(read.error()));
  if (bad_text) return fail(std::move(*bad_text));
  return slice;
}

Result<DocumentSearchResult> document_keyword_search(std::string_view path,
                                                     std::string_view keyword,
                                                     std::string_view encoding_label,
                                                     const CancelToken& cancel) {
  const std::string_view trimmed = trim_white_space(keyword);
  // Lines are tested one at a time, so a keyword with a line feed inside could never match. Line
  // ends around it are already trimmed.
  if (trimmed.empty() || trimmed.size() > kMaxKeywordBytes ||
      trimmed.find_first_of("\r\n") != std::string_view::npos)
    return fail(std::string(kBadKeywordText));
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  options.set_max_mem(100ll << 20);
  const RE2 matcher(RE2::QuoteMeta(re2::StringPiece(trimmed.data(), trimmed.size())), options);
  if (!matcher.ok()) return fail(matcher.error());
  const textlist::Encoding encoding = TW_TRY(resolve_label(encoding_label));

  ExcerptCollector collector(matcher);
  // The lines before a match that may still become its context, and how many lines after the
  // last match are context.
  std::deque<std::pair<std::uint64_t, std::string>> before;
  std::uint64_t n = 0;
  std::uint64_t last_reported = 0;
  std::size_t after = 0;
  auto report = [&](std::uint64_t line_no, std::string_view bytes, bool matched) {
    if (last_reported != 0 && line_no > last_reported + 1 && !collector.context_break())
      return false;
    last_reported = line_no;
    return collector.line(line_no, bytes, matched);
  };
  auto read = each_line(path, encoding, cancel, [&](std::string_view line) {
    ++n;
    std::string_view text = line;
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    if (RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), matcher)) {
      for (auto& [number, bytes] : before)
        if (!report(number, bytes, false)) return false;
      before.clear();
      after = kContextLines;
      return report(n, line, true);
    }
    if (after > 0) {
      --after;
      return report(n, line, false);
    }
    // Only lines not yet reported get here, so none is shown twice.
    before.emplace_back(n, std::string(line));
    if (before.size() > kContextLines) before.pop_front();
    return true;
  });
  // A cancelled read looks like a success, so this test comes first and drops the excerpts
  // gathered so far.
  if (cancel.cancelled()) return DocumentSearchResult{};
  if (!read) return std::unexpected(std::move(read.error()));
  return collector.finish();
}

}  // namespace tw::search
