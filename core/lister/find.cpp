#include "core/lister/find.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "base/utf8.h"

namespace tw::lister {

namespace {

constexpr std::size_t kSegment = 262144;
constexpr std::size_t kPiece = 131072;
constexpr std::uint64_t kMinWindow = 65536;
constexpr std::size_t kReadAlign = 64;

std::vector<char32_t> characters(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) out.push_back(utf8_next(text, pos));
  return out;
}

// The character's lower-case form when that is one character, else the character itself.
char32_t lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  UChar in[2];
  int32_t in_len = 0;
  U16_APPEND_UNSAFE(in, in_len, static_cast<UChar32>(c));
  UChar out[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(out, 8, in, in_len, "", &status);
  if (U_FAILURE(status) || n <= 0) return c;
  UChar32 first;
  int32_t at = 0;
  U16_NEXT(out, at, n, first);
  return at == n ? static_cast<char32_t>(first) : c;
}

bool is_word(char32_t c) {
  if (c < 0x80)
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::uint64_t utf16_length(std::span<const char32_t> chars) {
  std::uint64_t n = 0;
  for (char32_t c : chars) n += c > 0xFFFF ? 2 : 1;
  return n;
}

// What every line holding a match must hold in its bytes, for the encodings and needles where
// that can be told without decoding: in UTF-8 the needle's own bytes, exactly, or with ASCII
// case ignored when the needle is ASCII without 'i' and 'k' (the only letters that non-ASCII
// characters lower to: U+0130 and the Kelvin sign). A needle holding U+FFFD could match bytes
// that do not decode, so it gets no sieve.
struct MatchSieve {
  std::string bytes;  // lower-cased when !exact
  bool exact = true;
  // Where the first place that may start a match lies; npos when there is none.
  std::size_t find(std::string_view text) const {
    if (bytes.size() >= 2) return find_by_ends(text);
    if (exact) return text.find(bytes);
    return find_from(text, 0);
  }
  bool may_match(std::string_view line) const { return find(line) != std::string_view::npos; }

 private:
  bool matches_at(const char* p) const {
    if (exact) return std::memcmp(p, bytes.data(), bytes.size()) == 0;
    for (std::size_t k = 0; k < bytes.size(); ++k)
      if (ascii_lower(p[k]) != bytes[k]) return false;
    return true;
  }

  std::size_t find_from(std::string_view text, std::size_t from) const {
    for (std::size_t i = from; i + bytes.size() <= text.size(); ++i)
      if (matches_at(text.data() + i)) return i;
    return std::string_view::npos;
  }

  // The library's find stops at every occurrence of the needle's first byte, which in ordinary
  // text (a needle starting with "e" or "N" in lines holding "INFO") is every few bytes. Here 32
  // places are tested at once on the needle's first and last bytes together, which seldom both
  // match where the needle does not; only those places are compared in full.
  std::size_t find_by_ends(std::string_view text) const {
    return exact ? find_by_ends_as<false>(text) : find_by_ends_as<true>(text);
  }

  template <bool kFold>
  std::size_t find_by_ends_as(std::string_view text) const {
    using Bytes16 = unsigned char __attribute__((vector_size(16)));
    using Words16 = unsigned long long __attribute__((vector_size(16)));
    const std::size_t n = bytes.size(), last = n - 1;
    if (text.size() < n) return std::string_view::npos;
    // Case is ignored by setting the 0x20 bit of ASCII letters only; the full compare decides.
    auto fold_of = [](unsigned char c) -> unsigned char {
      return kFold && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) ? 0x20 : 0;
    };
    const auto head = static_cast<unsigned char>(bytes[0]);
    const auto tail = static_cast<unsigned char>(bytes[last]);
    const Bytes16 head_fold = Bytes16{} + fold_of(head), tail_fold = Bytes16{} + fold_of(tail);
    const Bytes16 head_want = Bytes16{} + head, tail_want = Bytes16{} + tail;
    auto places = [&](const char* at) {
      Bytes16 a, b;
      std::memcpy(&a, at, 16);
      std::memcpy(&b, at + last, 16);
      if constexpr (kFold) {
        a |= head_fold;
        b |= tail_fold;
      }
      return (Bytes16)((a == head_want) & (b == tail_want));
    };
    auto any = [](Bytes16 v) {
      const auto w = (Words16)v;
      return (w[0] | w[1]) != 0;
    };
    const char* p = text.data();
    const std::size_t starts = text.size() - last;  // the places a match may start
    std::size_t i = 0;
    for (; i + 32 <= starts; i += 32) {
      const Bytes16 x = places(p + i), y = places(p + i + 16);
      if (!any(x | y)) continue;
      for (std::size_t k = 0; k < 32; ++k)
        if ((k < 16 ? x[k] : y[k - 16]) != 0 && matches_at(p + i + k)) return i + k;
    }
    return find_from(text, i);
  }
};

std::optional<MatchSieve> match_sieve(const ListerEncoding& enc, std::string_view needle,
                                      bool match_case) {
  if (enc.kind != ListerEncoding::Kind::Utf8 || !utf8_valid(needle) ||
      needle.find("\xEF\xBF\xBD") != std::string_view::npos)
    return std::nullopt;
  if (match_case) return MatchSieve{std::string(needle), true};
  const bool plain_ascii = std::ranges::all_of(needle, [](char c) {
    const char low = ascii_lower(c);
    return static_cast<unsigned char>(c) < 0x80 && low != 'i' && low != 'k';
  });
  if (!plain_ascii) return std::nullopt;
  return MatchSieve{ascii_lowered(needle), false};
}

struct Segment {
  std::uint64_t start = 0;
  std::string bytes;
  std::uint64_t next = 0;
};

// Cuts [from, to) into lines (and overlapping pieces of lines longer than kSegment), reading
// the file in pieces as it goes.
class Segmenter {
 public:
  Segmenter(textlist::ReadableSource& source, const ListerEncoding& encoding, std::uint64_t from,
            std::uint64_t to, std::uint64_t overlap)
      : source_(source), enc_(encoding), pos_(from), to_(to), buf_start_(from), overlap_(overlap) {
    // Room for what next() may hold (a piece passed over, a segment and the piece it reads
    // into), so the buffer is not moved while the walk goes on.
    buffer_.reserve(3 * kPiece + kSegment + kReadAlign);
  }

  std::uint64_t position() const { return pos_; }

  // Moves past the whole lines ahead (within `max_bytes`) that hold no place where `sieve` may
  // match, without cutting them into segments: they could give no hit. Lines are whole lines
  // here, so the segments that follow are the ones a walk through every line would make. Only
  // for encodings of one byte a unit. Answers the bytes passed over.
  Result<std::uint64_t> skip_clear_lines(const MatchSieve& sieve, std::uint64_t max_bytes) {
    if (enc_.unit() != 1 || pos_ >= to_ || max_bytes == 0) return std::uint64_t{0};
    if (pos_ - buf_start_ >= kPiece) drop_passed();
    const std::size_t off = static_cast<std::size_t>(pos_ - buf_start_);
    const std::uint64_t end = buf_start_ + buffer_.size();
    if (buffer_.size() < off + kPiece && end < to_) {
      if (TW_TRY(fill(std::min<std::uint64_t>(kPiece, to_ - end))) == 0) {
        to_ = end;
        return std::uint64_t{0};
      }
    }
    const std::size_t avail = buffer_.size() > off ? buffer_.size() - off : 0;
    const std::string_view region = std::string_view(buffer_).substr(
        off, static_cast<std::size_t>(std::min<std::uint64_t>(avail, max_bytes)));
    const std::size_t candidate = std::min(sieve.find(region), region.size());
    const std::size_t cut = region.substr(0, candidate).rfind('\n');
    if (cut == std::string_view::npos) return std::uint64_t{0};
    pos_ += cut + 1;
    return std::uint64_t{cut + 1};
  }

  bool is_line_feed(std::string_view unit) const {
    switch (enc_.kind) {
      case ListerEncoding::Kind::Utf16Le:
        return unit == std::string_view("\n\0", 2);
      case ListerEncoding::Kind::Utf16Be:
        return unit == std::string_view("\0\n", 2);
      default:
        return unit == "\n";
    }
  }

  Result<std::optional<Segment>> next() {
    if (pos_ >= to_) return std::optional<Segment>();
    // Bytes before the current position are dropped once they make up a whole piece, so short
    // lines are not paid for with a move of the buffer each.
    if (pos_ - buf_start_ >= kPiece) drop_passed();
    const std::size_t off = static_cast<std::size_t>(pos_ - buf_start_);
    const std::size_t unit = enc_.unit();
    auto available = [&] { return buffer_.size() > off ? buffer_.size() - off : 0; };
    std::size_t searched = 0;  // bytes from `off` already looked through for a line feed
    std::optional<std::size_t> line_end;
    for (;;) {
      const std::size_t reach = std::min(available(), kSegment);
      const std::string_view here = std::string_view(buffer_).substr(off, reach);
      if (unit == 1) {
        // One byte a unit: the line feed is found by the library's fast byte search.
        if (const auto at = here.find('\n', searched); at != std::string_view::npos)
          line_end = at + 1;
      } else {
        for (std::size_t i = searched; i + unit <= reach; i += unit) {
          if (is_line_feed(here.substr(i, unit))) {
            line_end = i + unit;
            break;
          }
        }
      }
      if (line_end) break;
      searched = reach - reach % unit;
      if (available() >= kSegment || buf_start_ + buffer_.size() >= to_) break;
      const std::uint64_t want =
          std::min<std::uint64_t>(kPiece, to_ - (buf_start_ + buffer_.size()));
      if (TW_TRY(fill(want)) == 0) {
        // The file became shorter: what was read is the rest of the range.
        to_ = buf_start_ + buffer_.size();
        break;
      }
    }
    const std::string_view rest = std::string_view(buffer_).substr(std::min(off, buffer_.size()));
    Segment seg;
    seg.start = pos_;
    const std::uint64_t remaining = to_ > pos_ ? to_ - pos_ : 0;
    if (line_end) {
      seg.bytes = std::string(rest.substr(0, *line_end));
      seg.next = pos_ + *line_end;
    } else if (remaining > kSegment) {
      const std::size_t end =
          std::max<std::size_t>(char_start_before(enc_, rest.substr(0, kSegment), kSegment), unit);
      seg.bytes = std::string(rest.substr(0, end));
      std::size_t next = end > overlap_ ? end - static_cast<std::size_t>(overlap_) : 0;
      if (enc_.utf16()) next &= ~std::size_t{1};
      next += char_start_after(enc_, rest.substr(next, 64), 0);
      next = std::clamp<std::size_t>(next, unit, end);
      seg.next = pos_ + next;
    } else {
      seg.bytes = std::string(rest.substr(
          0, static_cast<std::size_t>(std::min<std::uint64_t>(remaining, rest.size()))));
      if (seg.bytes.empty()) {
        pos_ = to_;
        return std::optional<Segment>();
      }
      seg.next = pos_ + seg.bytes.size();
    }
    pos_ = seg.next;
    return std::optional<Segment>(std::move(seg));
  }

 private:
  // Drops the bytes before the position, all but the few (under kReadAlign) that put the end of
  // what stays on a kReadAlign boundary of memory: the system's copy into a read buffer is
  // several times slower to an address off such a boundary.
  void drop_passed() {
    const std::size_t passed =
        static_cast<std::size_t>(std::min<std::uint64_t>(pos_ - buf_start_, buffer_.size()));
    if (passed == buffer_.size()) {
      buffer_.clear();
      buf_start_ = pos_;
      return;
    }
    const auto end = reinterpret_cast<std::uintptr_t>(buffer_.data()) + (buffer_.size() - passed);
    std::size_t lead = (kReadAlign - end % kReadAlign) % kReadAlign;
    if (lead > passed) lead = 0;
    buffer_.erase(0, passed - lead);
    buf_start_ += passed - lead;
  }

  // Reads up to `want` bytes of the file that follow the buffer straight onto its end: no piece
  // string of its own, no second copy, no zero fill, and the buffer's memory is kept from piece
  // to piece, so a long walk costs one copy from the system per byte. Answers the bytes read, 0
  // at the end of the file.
  Result<std::size_t> fill(std::uint64_t want) {
    const std::uint64_t at = buf_start_ + buffer_.size();
    if (want == 0 || at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::size_t{0};
    TW_TRY(source_.seek(at));
    const std::size_t old = buffer_.size();
    const auto n = static_cast<std::size_t>(want);
    Result<std::size_t> got = std::size_t{0};
    buffer_.resize_and_overwrite(old + n, [&](char* p, std::size_t) {
      got = source_.read_full(std::span<char>(p + old, n));
      return old + (got ? *got : 0);
    });
    return got;
  }

  textlist::ReadableSource& source_;
  const ListerEncoding& enc_;
  std::uint64_t pos_;
  std::uint64_t to_;
  std::uint64_t buf_start_;
  std::string buffer_;
  std::uint64_t overlap_;
};

// Reads up to `length` bytes at `position` into `bytes`, in place of what it held and into its
// memory when that is large enough; fewer at the end of the file.
Result<void> read_window(textlist::ReadableSource& source, std::uint64_t position,
                         std::size_t length, std::string& bytes) {
  bytes.clear();
  if (length == 0 ||
      position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return {};
  TW_TRY(source.seek(position));
  Result<std::size_t> got = std::size_t{0};
  bytes.resize_and_overwrite(length, [&](char* p, std::size_t) {
    got = source.read_full(std::span<char>(p, length));
    return got ? *got : 0;
  });
  if (!got) return fail(got.error());
  return {};
}

}  // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> find_in_line(std::string_view text,
                                                                    std::string_view needle,
                                                                    bool match_case,
                                                                    bool whole_word, bool last) {
  std::vector<char32_t> want = characters(needle);
  if (want.empty()) return std::nullopt;
  const std::vector<char32_t> original = characters(text);
  std::vector<char32_t> folded = original;
  if (!match_case) {
    for (auto& c : want) c = lower(c);
    for (auto& c : folded) c = lower(c);
  }
  if (folded.size() < want.size()) return std::nullopt;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i + want.size() <= folded.size(); ++i) {
    if (!std::equal(want.begin(), want.end(), folded.begin() + i)) continue;
    if (whole_word) {
      if (i > 0 && is_word(original[i - 1])) continue;
      const std::size_t after = i + want.size();
      if (after < original.size() && is_word(original[after])) continue;
    }
    found = i;
    if (!last) break;
  }
  if (!found) return std::nullopt;
  const std::span<const char32_t> all(original);
  return std::pair{utf16_length(all.subspan(0, *found)),
                   utf16_length(all.subspan(*found, want.size()))};
}

Result<FindStep> view_find_step(std::string_view path, const FindArgs& args,
                                const platform::CodePages& pages) {
  const std::optional<std::string_view> label =
      args.encoding ? std::optional<std::string_view>(*args.encoding) : std::nullopt;
  if (label && !label->empty() && *label != "auto" && !encoding_by_label(*label, pages))
    return fail(std::string(kUnsupportedEncodingText) + std::string(*label),
                std::string("invalid-input"));
  textlist::ReadableSource source = TW_TRY(textlist::open_file_or_stream(path));
  const std::uint64_t size = source.size();
  const std::string sample = TW_TRY(read_range(source, 0, 65536));
  const ResolvedEncoding resolved =
      TW_TRY(resolve_lister_encoding(label, sample, pages, args.language));
  const ListerEncoding& enc = resolved.encoding;
  const std::uint64_t d = resolved.data_start;

  FindStep step;
  step.encoding = std::string(enc.label());
  const std::size_t needle_chars = characters(args.needle).size();
  if (needle_chars == 0) {
    step.next = args.origin;
    step.done = true;
    return step;
  }
  const std::uint64_t overlap = 4 * static_cast<std::uint64_t>(needle_chars) + 8;
  const std::uint64_t window = std::max(args.budget, kMinWindow);

  const auto sieve = match_sieve(enc, args.needle, args.match_case);
  auto search = [&](const Segment& seg, bool last) -> std::optional<FindHit> {
    // A line whose bytes cannot hold a match is not decoded at all.
    if (sieve && !sieve->may_match(seg.bytes)) return std::nullopt;
    const auto match = find_in_line(decode_in_encoding(enc, seg.bytes), args.needle,
                                    args.match_case, args.whole_word, last);
    if (!match) return std::nullopt;
    return FindHit{seg.start, match->first, match->second};
  };

  if (args.backward) {
    const std::uint64_t lo = std::max(d, args.limit);
    const std::uint64_t hi = std::min(args.origin, size);
    if (lo >= hi) {
      step.next = lo;
      step.done = true;
      return step;
    }
    std::uint64_t from = hi > window ? hi - window : 0;
    if (from > lo)
      from = std::max(TW_TRY(line_start_before(source, enc, from, d)).first, lo);
    else
      from = lo;
    Segmenter segments(source, enc, from, hi, overlap);
    for (;;) {
      if (sieve) TW_TRY(segments.skip_clear_lines(*sieve, UINT64_MAX));
      auto seg = TW_TRY(segments.next());
      if (!seg) break;
      if (auto hit = search(*seg, true)) step.hit = hit;
    }
    step.next = from;
    step.done = !step.hit && from <= lo;
    return step;
  }

  const std::uint64_t lo = std::max(d, args.origin);
  const std::uint64_t hi = std::min(args.limit, size);
  if (lo >= hi) {
    step.next = hi;
    step.done = true;
    return step;
  }
  Segmenter segments(source, enc, lo, hi, overlap);
  std::uint64_t searched = 0;
  std::uint64_t stop = hi;
  for (;;) {
    // Clear lines are passed over within what is left of the budget, so the step ends at the
    // line end where a walk through every line would end it.
    if (sieve)
      searched +=
          TW_TRY(segments.skip_clear_lines(*sieve, window > searched ? window - searched : 0));
    auto seg = TW_TRY(segments.next());
    if (!seg) {
      stop = std::min(segments.position(), hi);
      break;
    }
    if (auto hit = search(*seg, false)) {
      step.hit = hit;
      stop = seg->next;
      break;
    }
    searched += seg->bytes.size();
    if (searched >= window || seg->next >= hi) {
      stop = std::min(seg->next, hi);
      break;
    }
  }
  step.next = stop;
  step.done = !step.hit && stop >= hi;
  return step;
}

Result<std::optional<std::uint64_t>> find_bytes(std::string_view path, std::string_view pattern,
                                                std::uint64_t from, bool backward) {
  constexpr std::uint64_t kStep = 1048576;
  if (pattern.empty()) return std::optional<std::uint64_t>();
  textlist::ReadableSource source = TW_TRY(textlist::open_file_or_stream(path));
  const std::uint64_t size = source.size();
  const std::uint64_t p = pattern.size();
  const std::uint64_t window = p + kStep;
  if (!backward) {
    // One buffer serves every window (no allocation, zero fill or page faults per window), and
    // the pattern's first and last bytes are sieved together rather than stopping at every
    // occurrence of its first byte, which in binary data comes every few hundred bytes.
    const MatchSieve sieve{std::string(pattern), true};
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(window));
    while (from < size) {
      TW_TRY(read_window(source, from, static_cast<std::size_t>(window), bytes));
      if (const auto at = sieve.find(bytes); at != std::string_view::npos)
        return std::optional<std::uint64_t>(from + at);
      // A window no longer than the pattern reached the end of the data.
      if (bytes.size() <= p) break;
      from += kStep;
    }
    return std::optional<std::uint64_t>();
  }
  std::uint64_t end = std::min(from, size);
  while (end > 0) {
    const std::uint64_t start = end > window ? end - window : 0;
    const std::string bytes = TW_TRY(read_range(source, start, end - start));
    if (const auto at = std::string_view(bytes).rfind(pattern); at != std::string_view::npos)
      return std::optional<std::uint64_t>(start + at);
    if (start == 0) break;
    // The next window ends where a match would still take in the start of this one.
    end = start + p - 1;
  }
  return std::optional<std::uint64_t>();
}

}  // namespace tw::lister
