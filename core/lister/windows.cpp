/*
 * Reads one part of a file as decoded text or as rows of bytes. Both view functions first go
 * through open_and_resolve, which opens the source, reads a sample from its front and settles the
 * encoding from it. The text path then moves the requested offset to a line or character boundary,
 * reads one range and cuts it so that it ends or starts cleanly; the rows path works on a fixed
 * grid counted from byte 0. Offsets are byte positions in the file, and nothing is kept between
 * calls.
 */
#include "core/lister/windows.h"

#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "core/textlist/decode.h"

namespace tw::lister {

namespace {

using Kind = ListerEncoding::Kind;

constexpr std::size_t kSample = 65536;
constexpr std::size_t kBinaryWindow = 8192;
// Rows are padded to 3 × width − 1 characters in hex; wider rows than this are brought down.
constexpr std::uint64_t kMaxWidth = 21845;

struct Opened {
  textlist::ReadableSource source;
  std::uint64_t size;
  std::string sample;
  ResolvedEncoding resolved;
};

// An absent, empty or "auto" label skips the check below and reaches resolve_lister_encoding
// unchanged, together with the sample and the language.
Result<Opened> open_and_resolve(std::string_view path, std::optional<std::string_view> label,
                                const platform::CodePages& pages, std::string_view language) {
  // An unknown label fails before any window is read.
  if (label && !label->empty() && *label != "auto" && !encoding_by_label(*label, pages))
    return fail(std::string(kUnsupportedEncodingText) + std::string(*label),
                std::string("invalid-input"));
  textlist::ReadableSource source = TW_TRY(textlist::open_file_or_stream(path));
  const std::uint64_t size = source.size();
  std::string sample = TW_TRY(read_range(source, 0, kSample));
  const ResolvedEncoding resolved = TW_TRY(resolve_lister_encoding(label, sample, pages, language));
  return Opened{std::move(source), size, std::move(sample), resolved};
}

// Dividing first detects the overflow without causing it, and the test of b keeps the division
// from zero. With a = 2^63 and b = 4 the plain product would wrap to 0; this gives the largest
// value instead.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b != 0 && a > kMax / b ? kMax : a * b;
}

// Characters that take two columns. Those outside these ranges count as one, so U+1F600 gets one
// column and render_row_cells adds three spaces for its four UTF-8 bytes.
bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
         (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
         (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x20000 && c <= 0x3FFFD);
}

// The one character `bytes` decode to without any malformed piece, else nothing.
std::optional<char32_t> one_character(const ListerEncoding& encoding, std::string_view bytes) {
  std::string text;
  switch (encoding.kind) {
    case Kind::Utf8:
      if (!utf8_valid(bytes)) return std::nullopt;
      text = std::string(bytes);
      break;
    case Kind::Utf16Le:
    case Kind::Utf16Be: {
      const bool le = encoding.kind == Kind::Utf16Le;
      auto unit = [&](std::size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]);
        const auto b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<char16_t>(le ? (b << 8 | a) : (a << 8 | b));
      };
      if (bytes.size() == 2) {
        const char16_t u = unit(0);
        // Half of a surrogate pair is no character by itself; returning nothing lets
        // render_row_cells try again with four bytes.
        if (u >= 0xD800 && u <= 0xDFFF) return std::nullopt;
        return u;
      }
      if (bytes.size() != 4) return std::nullopt;
      const char16_t hi = unit(0), lo = unit(2);
      if (hi < 0xD800 || hi > 0xDBFF || lo < 0xDC00 || lo > 0xDFFF) return std::nullopt;
      // For the units D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      return 0x10000 + ((char32_t(hi) - 0xD800) << 10) + (lo - 0xDC00);
    }
    case Kind::Cp437:
      if (bytes.size() != 1) return std::nullopt;
      text = textlist::decode_cp437(bytes);
      break;
    case Kind::Legacy:
      text = textlist::decode_without_bom(encoding.legacy, bytes);
      // A malformed piece decodes to U+FFFD: strict decoding fails there.
      if (text.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
      break;
  }
  std::size_t pos = 0;
  if (text.empty()) return std::nullopt;
  const char32_t c = utf8_next(text, pos);
  // Bytes left over mean that more than one character was decoded, which counts as a failure too.
  if (pos != text.size()) return std::nullopt;
  return c;
}

// Zero produces no digits in the loop and consists of padding alone. min_digits is no maximum:
// larger values simply get longer.
std::string hex_of(std::uint64_t v, std::size_t min_digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (; v != 0; v >>= 4) out.insert(out.begin(), kHex[v & 0xF]);
  if (out.size() < min_digits) out.insert(0, min_digits - out.size(), '0');
  return out;
}

}  // namespace

Result<TextWindow> view_text_window(std::string_view path, const TextWindowArgs& args,
                                    const platform::CodePages& pages) {
  const std::optional<std::string_view> label =
      args.encoding ? std::optional<std::string_view>(*args.encoding) : std::nullopt;
  Opened opened = TW_TRY(open_and_resolve(path, label, pages, args.language));
  auto& source = opened.source;
  const ListerEncoding& enc = opened.resolved.encoding;
  const std::uint64_t d = opened.resolved.data_start;
  const std::uint64_t size = opened.size;
  // A file that shrank below its mark since the sample was read leaves an empty window.
  const std::uint64_t data_end = std::max(size, d);
  // std::clamp requires its lower bound not to exceed the upper one, which data_end guarantees
  // even when size is below d.
  auto clamp = [&](std::uint64_t x) { return std::clamp(x, d, data_end); };

  TextWindow out;
  out.encoding = std::string(enc.label());
  out.size = size;
  out.bom = d > 0;
  // UTF-16 is left out because its plain ASCII characters already contain zero bytes.
  out.binary = !enc.utf16() &&
               std::string_view(opened.sample).substr(0, kBinaryWindow).find('\0') !=
                   std::string_view::npos;
  // The minimum leaves room for whole characters, so dropping one that is split at the end does
  // not empty a full window.
  const std::uint64_t m = std::max<std::uint64_t>(args.max_bytes, 16);
  const std::uint64_t n = args.max_lines;

  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (!args.before) {
    bool at_line_start = true;
    if (args.exact || args.offset <= d) {
      start = clamp(args.offset);
      at_line_start = start == d ? true : TW_TRY(is_line_start(source, enc, start, d));
    } else {
      // On a very long line the position found may be a character inside the line; at_line_start
      // is then false.
      std::tie(start, at_line_start) =
          TW_TRY(line_start_before(source, enc, std::min(args.offset, size), d));
    }
    const std::uint64_t stop = start < size ? std::min(size - start, m) : 0;
    std::string buffer = TW_TRY(read_range(source, start, stop));
    const auto starts = line_starts(enc, buffer);
    std::size_t cut = buffer.size();
    // starts[n - 1] lies just after the n-th line feed. The test is > and not >=, so that at the
    // end of the file an unfinished last line comes along: "a\nb\nc\nd" with n = 3 has starts 2,
    // 4, 6 and is kept whole.
    if (n > 0 && starts.size() > n) {
      cut = starts[n - 1];
    } else if (start + m < size) {
      // The byte limit ended this window before the end of the file, so it goes back to the last
      // complete line.
      if (!starts.empty()) {
        cut = starts.back();
      } else {
        cut = char_start_before(enc, buffer, buffer.size());
        // A trailing carriage return is left for the next window, as its line feed may follow: 15
        // letters and "\r\n" with a limit of 16 end after the letters. The byte test holds only
        // for one-byte units; in UTF-16 the same byte can be half of another character.
        if (enc.unit() == 1 && cut > 0 && buffer[cut - 1] == '\r') --cut;
      }
    }
    buffer.resize(cut);
    end = start + cut;
    out.text = decode_in_encoding(enc, buffer);
    out.line_start = at_line_start;
  } else {
    end = args.exact ? clamp(args.offset)
                     : TW_TRY(line_start_before(source, enc, std::min(args.offset, size), d)).first;
    std::uint64_t w = std::max(end > m ? end - m : 0, d);
    // UTF-16 units are counted from d, so an odd distance would split one. With d = 2, end = 101
    // and m = 16, w moves from 85 to 86.
    if (enc.utf16() && (w - d) % 2 == 1) ++w;
    if (w > end) w = end;
    const std::string buffer = TW_TRY(read_range(source, w, end - w));
    const auto starts = line_starts(enc, buffer);
    std::vector<std::size_t> candidates;
    // The buffer's first byte counts as a line start only at the data start; elsewhere it may lie
    // inside a line, and that piece is dropped.
    if (w == d) candidates.push_back(0);
    for (std::size_t s : starts)
      if (s < buffer.size()) candidates.push_back(s);
    const std::size_t parity = static_cast<std::size_t>((w - d) % 2);
    std::size_t chosen = 0;
    bool at_line_start = true;
    if (candidates.empty()) {
      // No line starts inside the window, so it begins at a character within a long line.
      chosen = char_start_after(enc, buffer, parity);
      at_line_start = false;
    } else if (n > 0 && !starts.empty()) {
      const bool open_last = starts.back() != buffer.size();
      chosen = candidates.back();
      // Takes the earliest line start with at most n lines from there to the end. For ten 7-byte
      // lines and n = 3, offset 42 still has four line feeds after it, while 49 has three and is
      // chosen. A last line without a line feed counts as one more.
      for (std::size_t c : candidates) {
        // Line feeds at or after c end the lines from c on.
        const auto after = static_cast<std::uint64_t>(
            starts.end() - std::upper_bound(starts.begin(), starts.end(), c));
        if (after + (open_last ? 1 : 0) <= n) {
          chosen = c;
          break;
        }
      }
    } else {
      chosen = candidates.front();
    }
    // substr throws for a position past the end.
    chosen = std::min(chosen, buffer.size());
    start = w + chosen;
    out.text = decode_in_encoding(enc, std::string_view(buffer).substr(chosen));
    out.line_start = at_line_start;
  }
  out.start = start;
  out.end = end;
  return out;
}

// Tries growing lengths at each position and takes the first that forms a character. Each step
// adds as many columns as it consumes bytes, which keeps the cells lined up with the hex bytes.
std::string render_row_cells(const ListerEncoding& encoding, std::string_view row) {
  const std::size_t u = encoding.unit();
  std::string out;
  std::size_t i = 0;
  while (i < row.size()) {
    if (row.size() - i < u) {
      // Less than one unit remains, such as a single byte of UTF-16.
      out.append(row.size() - i, '.');
      break;
    }
    std::optional<char32_t> c;
    std::size_t len = 0;
    for (std::size_t l = u; l <= 4 && i + l <= row.size(); l += u) {
      // Every CP437 character is one byte, so longer pieces cannot succeed.
      if (encoding.kind == Kind::Cp437 && l > 1) break;
      c = one_character(encoding, row.substr(i, l));
      if (c) {
        len = l;
        break;
      }
    }
    if (!c) {
      // Moves on by one unit only, so a valid character right after a bad byte is still found.
      out.append(u, '.');
      i += u;
      continue;
    }
    if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F) || *c == 0xFEFF) {
      out.append(len, '.');
    } else {
      utf8_append(out, *c);
      const std::size_t columns = is_wide(*c) ? 2 : 1;
      // "中" in UTF-8 has three bytes and two columns, so one space follows. The comparison also
      // keeps the unsigned difference from wrapping.
      if (len > columns) out.append(len - columns, ' ');
    }
    i += len;
  }
  return out;
}

Result<RowsPage> view_rows_page(std::string_view path, std::uint64_t offset, std::uint64_t rows,
                                std::uint64_t width, bool hex,
                                std::optional<std::string_view> encoding,
                                const platform::CodePages& pages, std::string_view language) {
  Opened opened = TW_TRY(open_and_resolve(path, encoding, pages, language));
  const ListerEncoding& enc = opened.resolved.encoding;
  width = std::clamp<std::uint64_t>(width, 2, kMaxWidth);
  // Rounds down to a row boundary, after limiting the offset to the size: with width 80 and 200
  // bytes, offset 85 gives 80 and offset 5000 gives 160.
  const std::uint64_t first = std::min(offset, opened.size) / width * width;
  const std::string bytes =
      TW_TRY(read_range(opened.source, first, saturating_mul(rows, width)));
  RowsPage page;
  page.encoding = std::string(enc.label());
  page.offset = first;
  page.size = opened.size;
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::size_t at = 0; at < bytes.size(); at += w) {
    const std::string_view row = std::string_view(bytes).substr(at, w);
    if (!hex) {
      page.rows.push_back(render_row_cells(enc, row));
      continue;
    }
    std::string line = hex_of(first + at, 8) + "  ";
    std::string column;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i) column.push_back(' ');
      column += hex_of(static_cast<unsigned char>(row[i]), 2);
    }
    // A short last row is padded to the full hex width so its text cells stay aligned: at w = 4
    // the column has 11 characters, and "0a" gets nine spaces.
    column.resize(std::max(column.size(), 3 * w - 1), ' ');
    line += column;
    line += "  ";
    line += render_row_cells(enc, row);
    page.rows.push_back(std::move(line));
  }
  return page;
}

}  // namespace tw::lister
