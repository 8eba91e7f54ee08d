#include "core/search/content.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstring>
#include <semaphore>

#include "base/utf8.h"
#include "core/search/bytes16.h"
#include "core/textlist/decode.h"
#include "platform/open_file.h"

namespace tw::search {

namespace {

// The sizes RE2 may use for one content pattern (its program and its lazy automata).
constexpr std::int64_t kPatternMemory = 100ll << 20;

// Letters, marks, decimal digits and connectors make words; RE2's own \w and \b know ASCII only.
constexpr std::string_view kNotWordClass = R"([^\p{L}\p{M}\p{Nd}\p{Pc}])";

// Decoding a large file in another encoding holds it whole; two such files at a time keep the
// memory of a search with many walk threads bounded.
std::counting_semaphore<2> g_large_decodes{2};

RE2::Options pattern_options(bool case_sensitive) {
  RE2::Options o;
  o.set_case_sensitive(case_sensitive);
  o.set_log_errors(false);
  o.set_max_mem(kPatternMemory);
  return o;
}

// Whether a pattern could match a line alone but not the same line inside a buffer: anchors at
// the text's ends (`$` before a carriage return, \A, \z) and flag groups that could turn the
// buffer's multi-line mode off.
bool anchors_may_differ(std::string_view pattern) {
  return pattern.find('$') != std::string_view::npos ||
         pattern.find("\\A") != std::string_view::npos ||
         pattern.find("\\z") != std::string_view::npos ||
         pattern.find("(?") != std::string_view::npos;
}

std::size_t line_start_of(std::string_view text, std::size_t from, std::size_t pos) {
  if (pos <= from) return from;
  const void* lf = memrchr(text.data() + from, '\n', pos - from);
  return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : from;
}

std::uint64_t count_line_feeds(std::string_view text) {
  std::uint64_t n = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (!lf) break;
    ++n;
    p = static_cast<const char*>(lf) + 1;
  }
  return n;
}

// The longest run of ASCII bytes in `text` (the first of the longest).
std::string_view longest_ascii_run(std::string_view text) {
  std::string_view best;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) continue;
    if (i - start > best.size()) best = text.substr(start, i - start);
    start = i + 1;
  }
  return best;
}

// The place of `seq` (whose first byte is rare in most text) in `text` at or after `from`.
std::size_t find_sequence(std::string_view text, std::size_t from, std::string_view seq) {
  while (from < text.size()) {
    const void* at = std::memchr(text.data() + from, seq[0], text.size() - from);
    if (!at) break;
    const auto pos = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
    if (text.substr(pos, seq.size()) == seq) return pos;
    from = pos + 1;
  }
  return std::string_view::npos;
}

constexpr std::string_view kKelvinSign = "\xE2\x84\xAA";  // U+212A, folds with 'k'
constexpr std::string_view kLongS = "\xC5\xBF";           // U+017F, folds with 's'

// utf8_valid with a fast path over ASCII, which is most of what a search reads.
bool valid_utf8(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    while (end - p >= 32 && top_bits(load16(p) | load16(p + 16)) == 0) p += 32;
    while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
    if (p == end) return true;
    // One character from its lead byte; U+FFFD stands for a malformed one unless spelt out.
    const std::string_view rest(p, static_cast<std::size_t>(end - p));
    std::size_t pos = 0;
    if (utf8_next(rest, pos) == 0xFFFD && rest.substr(0, pos) != "\xEF\xBF\xBD") return false;
    p += pos;
  }
  return true;
}

}  // namespace

ContentMatcher::ContentMatcher() = default;
ContentMatcher::~ContentMatcher() = default;
ContentMatcher::ContentMatcher(ContentMatcher&&) noexcept = default;
ContentMatcher& ContentMatcher::operator=(ContentMatcher&&) noexcept = default;

Result<std::optional<ContentMatcher>> ContentMatcher::build(const SearchQuery& query) {
  if (query.content.empty()) return std::optional<ContentMatcher>();
  ContentMatcher m;
  std::string pattern = query.content_regex ? query.content : RE2::QuoteMeta(query.content);
  if (query.whole_word)
    pattern = "(?:^|" + std::string(kNotWordClass) + ")(?:" + pattern + ")(?:" +
              std::string(kNotWordClass) + "|$)";
  const RE2::Options options = pattern_options(query.case_sensitive);
  m.line_ = std::make_unique<RE2>(pattern, options);
  if (!m.line_->ok()) return fail(std::string(kBadContentPatternText) + m.line_->error());
  // Literals are found by a scan for their bytes; only the lines it turns up are checked.
  // A literal ignoring case is found through its longest ASCII piece (its letters in either
  // case), as long as that piece is the whole literal or long enough to be worth a scan.
  const std::string_view piece = longest_ascii_run(query.content);
  const bool all_ascii = piece.size() == query.content.size();
  if (!query.content_regex && query.case_sensitive) {
    m.literal_ = query.content;
    m.plain_literal_ = true;
    m.literal_decides_ = !query.whole_word;
  } else if (!query.content_regex && (all_ascii || piece.size() >= 3)) {
    m.folded_.emplace(piece);
    m.folded_decides_ =
        all_ascii && !query.whole_word && piece.find_first_of("\r\n") == std::string_view::npos;
    m.kelvin_ = piece.find_first_of("kK") != std::string_view::npos;
    m.long_s_ = piece.find_first_of("sS") != std::string_view::npos;
  } else if (!query.content_regex || !anchors_may_differ(query.content)) {
    m.buffer_ = std::make_unique<RE2>("(?m:" + pattern + ")", options);
    if (!m.buffer_->ok()) m.buffer_.reset();  // each line is then tried alone
  }
  return std::optional<ContentMatcher>(std::move(m));
}

bool ContentMatcher::line_matches(std::string_view line) const {
  if (literal_decides_)
    return memmem(line.data(), line.size(), literal_.data(), literal_.size()) != nullptr;
  return RE2::PartialMatch(line, *line_);
}

// Any line that matches alone also holds a match of the buffer pattern at the same place (both
// see a line feed or a text end around it), so the first match of the whole buffer never lies
// beyond the first matching line; its line is then checked alone.
ContentMatcher::Candidate ContentMatcher::next_candidate(std::string_view text, std::size_t from,
                                                         Cursor& cursor) const {
  constexpr std::size_t npos = std::string_view::npos;
  auto line_at = [&](std::size_t pos, bool sure) {
    if (pos == npos) return Candidate{npos, npos, false};
    return Candidate{line_start_of(text, from, pos), pos, sure};
  };
  if (folded_) {
    // Each scan runs on only once the search has passed the place it found last.
    auto behind = [&](std::size_t pos) { return !cursor.started || (pos != npos && pos < from); };
    if (behind(cursor.folded)) cursor.folded = folded_->find(text, from);
    if (kelvin_ && behind(cursor.kelvin)) cursor.kelvin = find_sequence(text, from, kKelvinSign);
    if (long_s_ && behind(cursor.long_s)) cursor.long_s = find_sequence(text, from, kLongS);
    if (!cursor.started) {
      if (!kelvin_) cursor.kelvin = npos;
      if (!long_s_) cursor.long_s = npos;
      cursor.started = true;
    }
    const std::size_t other = std::min(cursor.kelvin, cursor.long_s);
    if (cursor.folded <= other) return line_at(cursor.folded, folded_decides_);
    return line_at(other, false);
  }
  if (plain_literal_) {
    const void* at = memmem(text.data() + from, text.size() - from, literal_.data(),
                            literal_.size());
    if (!at) return line_at(npos, false);
    return line_at(static_cast<std::size_t>(static_cast<const char*>(at) - text.data()),
                   literal_decides_ && literal_.find_first_of("\r\n") == std::string::npos);
  }
  if (buffer_) {
    re2::StringPiece match;
    if (!buffer_->Match(re2::StringPiece(text.data(), text.size()), from, text.size(),
                        RE2::UNANCHORED, &match, 1))
      return line_at(npos, false);
    return line_at(static_cast<std::size_t>(match.data() - text.data()), false);
  }
  return Candidate{from, from, false};
}

TextClass classify_text_bytes(std::string_view bytes, bool check_nul) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)))
    return TextClass::NeedsDecoding;
  if (check_nul && std::memchr(b, 0, std::min<std::size_t>(n, textlist::kBinaryWindow)))
    return TextClass::Binary;
  if (valid_utf8(bytes)) return TextClass::Utf8;
  // Cut inside its last character: the lead byte wants more bytes than are left.
  std::size_t i = n;
  for (int k = 0; k < 3 && i > 0 && (b[i - 1] & 0xC0) == 0x80; ++k) --i;
  if (i > 0) {
    const unsigned char lead = b[i - 1];
    const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (lead >= 0xC2 && lead <= 0xF4 && need > n - (i - 1) && valid_utf8(bytes.substr(0, i - 1)))
      return TextClass::Utf8;
  }
  return TextClass::NeedsDecoding;
}

std::string line_snippet(std::string_view line) {
  const std::string text = utf8_lossy(line);
  const std::string_view trimmed = trim_white_space(text);
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < kSnippetChars && pos < trimmed.size(); ++chars)
    utf8_next(trimmed, pos);
  return std::string(trimmed.substr(0, pos));
}

void search_text(const ContentMatcher& matcher, std::string_view text, std::uint64_t line_base,
                 std::vector<LineMatch>& pending, const std::atomic<bool>& stop) {
  if (pending.size() >= kMaxLinesPerFile || stop.load(std::memory_order_relaxed)) return;
  std::size_t counted_to = 0;
  std::uint64_t line = line_base + 1;
  matcher.each_matching_line(text, [&](std::size_t start, std::size_t end) {
    line += count_line_feeds(text.substr(counted_to, start - counted_to));
    counted_to = start;
    pending.push_back({static_cast<std::uint32_t>(std::min<std::uint64_t>(line, UINT32_MAX)),
                       line_snippet(text.substr(start, end - start))});
    return pending.size() < kMaxLinesPerFile && !stop.load(std::memory_order_relaxed);
  });
}

FileSearchFlags search_file_content(std::string_view path, const ContentMatcher& matcher,
                                    bool skip_binary, const std::atomic<bool>& stop,
                                    std::string& buffer, std::vector<LineMatch>& pending) {
  FileSearchFlags flags;
  auto opened = platform::open_read_no_wait(path, false);
  if (!opened || !opened->stat.is_regular() || opened->stat.size == 0) return flags;
  platform::File& file = opened->file;
  const std::uint64_t size = opened->stat.size;

  // Fills the buffer from `have` with up to `want` more bytes; false once the file ended (or
  // could not be read on), so nothing more is to come.
  std::size_t have = 0;
  auto fill = [&](std::size_t want) {
    if (buffer.size() < have + want) buffer.resize(have + want);
    std::size_t got_total = 0;
    while (got_total < want) {
      auto got = file.read(std::span(buffer.data() + have, want - got_total));
      if (!got || *got == 0) return false;
      have += *got;
      got_total += *got;
    }
    return true;
  };

  bool more = fill(kPieceBytes);
  if (have == 0) return flags;
  switch (classify_text_bytes(std::string_view(buffer.data(), std::min(have, kClassifyWindow)),
                              skip_binary)) {
    case TextClass::Binary:
      flags.skipped_binary = true;
      return flags;
    case TextClass::NeedsDecoding: {
      flags.legacy_truncated = size > kDecodeLimit;
      const bool large = size > kPieceBytes;
      if (large) g_large_decodes.acquire();
      while (more && have < kDecodeLimit && !stop.load(std::memory_order_relaxed))
        more = fill(std::min<std::size_t>(kPieceBytes, kDecodeLimit - have));
      const textlist::DecodedText decoded =
          textlist::decode_text_auto(std::string_view(buffer.data(), std::min(have, kDecodeLimit)));
      search_text(matcher, decoded.text, 0, pending, stop);
      if (large) g_large_decodes.release();
      return flags;
    }
    case TextClass::Utf8:
      break;
  }

  // UTF-8: piece by piece, each piece up to its last line feed; the rest of a line waits for
  // the next piece.
  std::size_t begin = std::string_view(buffer.data(), have).starts_with("\xEF\xBB\xBF") ? 3 : 0;
  std::uint64_t line_base = 0;
  while (true) {
    std::string_view data(buffer.data() + begin, have - begin);
    std::size_t cut = data.size();
    if (more) {
      const std::size_t lf = data.rfind('\n');
      if (lf != std::string_view::npos)
        cut = lf + 1;
      else if (data.size() < kMaxLineBytes)
        cut = 0;  // a long line: read on
    }
    const std::string_view piece = data.substr(0, cut);
    search_text(matcher, piece, line_base, pending, stop);
    if (pending.size() >= kMaxLinesPerFile || stop.load(std::memory_order_relaxed) || !more) break;
    line_base += count_line_feeds(piece);
    const std::size_t rest = data.size() - cut;
    std::memmove(buffer.data(), data.data() + cut, rest);
    have = rest;
    begin = 0;
    more = fill(kPieceBytes);
  }
  return flags;
}

}  // namespace tw::search
