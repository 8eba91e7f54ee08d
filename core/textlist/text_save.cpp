/*
 * Turns a document's text into file bytes in two steps, line ends first and encoding second. The
 * probe goes the other way: it encodes a file's decoded text again, compares the result with the
 * file's own bytes, then looks for mixed line ends, since a save writes a single style.
 */
#include "core/textlist/text_save.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/utf8.h"
#include "core/textlist/decode.h"
#include "core/textlist/encoding.h"

namespace tw::textlist {

namespace {

void append_utf16(std::string& out, std::string_view text, bool big_endian) {
  out.reserve(out.size() + text.size() * 2);
  auto unit = [&](char16_t u) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    if (big_endian) {
      out.push_back(hi);
      out.push_back(lo);
    } else {
      out.push_back(lo);
      out.push_back(hi);
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = utf8_next(text, i);
    if (c >= 0x10000) {
      // Characters above U+FFFF become a surrogate pair. U+1F600 less 0x10000 is 0xF600: its top
      // bits 0x3D give D83D and its low ten bits 0x200 give DE00.
      unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      unit(static_cast<char16_t>(c));
    }
  }
}

// How many times `c` occurs in `text`, eight bytes a step: a byte equal to `c` is the one whose
// XOR with it is zero, told by the carry trick without branching.
std::size_t count_byte(std::string_view text, char c) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const std::uint64_t pattern = 0x0101010101010101ull * static_cast<unsigned char>(c);
  std::size_t count = 0, i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // Adding 7F to the low seven bits of a byte gives at most FE, so no carry reaches the
    // neighbouring byte and the count stays exact.
    const std::uint64_t x = w ^ pattern;
    // The high bit of each byte of `nonzero` is set where that byte of x is not zero.
    const std::uint64_t nonzero = ((x & kLow7) + kLow7) | x;
    // One in the low bit of each matching byte; the multiply adds the eight bytes up in the top.
    const std::uint64_t ones = (~nonzero & ~kLow7) >> 7;
    // Eight matches at most fit easily in the top byte, so the sum cannot overflow.
    count += static_cast<std::size_t>((ones * 0x0101010101010101ull) >> 56);
  }
  for (; i < text.size(); ++i) count += text[i] == c;
  return count;
}

}  // namespace

std::string unsupported_encoding_text(std::string_view label) {
  return fmt::format("不支援的編碼:{}", label);
}

std::string unmappable_text(std::string_view label) {
  return fmt::format("內容含有無法用 {} 表示的字元,請改用 UTF-8 儲存", label);
}

std::string unmappable_text(std::string_view label, char32_t character) {
  if (!u_hasBinaryProperty(static_cast<UChar32>(character), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
    return unmappable_text(label);
  return fmt::format("內容含有無法用 {} 表示的字元,請改用 UTF-8 儲存(看不見的字元 U+{:04X})", label,
                     static_cast<std::uint32_t>(character));
}

std::string with_line_ends(std::string_view text, std::string_view eol) {
  const std::string_view end = eol == "crlf" ? "\r\n" : eol == "cr" ? "\r" : "\n";
  const char* const base = text.data();
  const std::size_t n = text.size();
  // The two line-end bytes are looked for with memchr, many bytes a step, and the runs between
  // them copied whole.
  auto next = [&](char c, std::size_t from) -> std::size_t {
    const void* at = from < n ? std::memchr(base + from, c, n - from) : nullptr;
    return at ? static_cast<std::size_t>(static_cast<const char*>(at) - base) : n;
  };
  // Each holds the position of the next such byte at or after `pos`, or n when none is left.
  std::size_t cr = next('\r', 0), lf = next('\n', 0);
  if (cr == n && end == "\n") return std::string(text);
  std::string out;
  out.reserve(n + (end.size() == 2 ? n / 16 : 0));
  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t at = std::min(cr, lf);
    out.append(base + pos, at - pos);
    if (at == n) break;
    out.append(end);
    pos = at + 1;
    // The "\n" of a "\r\n" belongs to the end just written. In "a\r\r\nb" the first "\r" is
    // followed by another "\r" and stands alone, while the second takes the "\n" with it, so two
    // ends come out.
    if (at == cr && pos < n && base[pos] == '\n') ++pos;
    // Only a position already passed is searched for again, so a far-off byte is not rescanned for
    // at every line. A stale one would make `at - pos` wrap around; a "\n" skipped as part of a
    // pair is the usual case for `lf`.
    if (cr < pos) cr = next('\r', pos);
    if (lf < pos) lf = next('\n', pos);
  }
  return out;
}

Result<std::string> encode_text(std::string_view text, std::string_view encoding) {
  if (encoding == kUtf8Label) return std::string(text);
  if (encoding == kUtf8BomLabel) return "\xEF\xBB\xBF" + std::string(text);
  // These labels are matched exactly, before the label lookup: "UTF-16 LE" writes UTF-16 with its
  // mark, while "utf-16le" goes on to the lookup below.
  if (encoding == kUtf16LeLabel || encoding == kUtf16BeLabel) {
    const bool be = encoding == kUtf16BeLabel;
    std::string out = be ? "\xFE\xFF" : "\xFF\xFE";
    append_utf16(out, text, be);
    return out;
  }
  auto found = encoding_for_label(encoding);
  if (!found) return fail(unsupported_encoding_text(encoding));
  char32_t unmappable = 0;
  auto bytes = encode_strict(*found, text, &unmappable);
  if (!bytes) return fail(unmappable_text(encoding, unmappable));
  return std::move(*bytes);
}

Result<std::string> encode_text_for_save(std::string_view text, std::string_view eol,
                                         std::string_view encoding) {
  // Line ends must be changed while the text is still UTF-8: in UTF-16 a 0D or 0A byte can be half
  // of another character.
  return encode_text(with_line_ends(text, eol), encoding);
}

std::optional<std::string_view> text_doc_probe(std::string_view bytes) {
  if (looks_binary(bytes)) return "binary";
  return text_doc_probe(bytes, decode_text_auto(bytes));
}

std::optional<std::string_view> text_doc_probe(std::string_view bytes, const DecodedText& decoded) {
  if (looks_binary(bytes)) return "binary";
  const std::string_view label = decoded.encoding;
  const bool marked = label == kUtf8Label || label == kUtf8BomLabel || label == kUtf16LeLabel ||
                      label == kUtf16BeLabel;
  if (marked) {
    auto again = encode_text(decoded.text, label);
    // The byte-order mark is written again too, so it takes part in the comparison. A bad byte
    // shows up here: FF decoded to U+FFFD comes back as EF BF BD.
    if (!again || *again != bytes) return "bytes";
  } else {
    // A legacy encoding: re-encoded piece by piece against the file's bytes.
    if (!decoded.encodes_back) {
      auto found = encoding_for_label(label);
      if (!found || !encodes_back_to(*found, decoded.text, bytes)) return "bytes";
    }
  }
  const std::string_view t = decoded.text;
  const std::size_t lf = count_byte(t, '\n');
  std::size_t crlf = 0, cr = 0;
  for (auto at = t.find('\r'); at != std::string_view::npos; at = t.find('\r', at + 1)) {
    ++cr;
    if (at + 1 < t.size() && t[at + 1] == '\n') ++crlf;
  }
  // `cr` and `lf` both include the bytes of "\r\n" pairs, so a difference from `crlf` means lone
  // ones exist. "a\r\nb\n" has lf 2, crlf 1 and cr 1, which makes two styles; a text without line
  // ends has none.
  const int styles = (crlf != 0) + (lf != crlf) + (cr != crlf);
  if (styles >= 2) return "eol";
  return std::nullopt;
}

}  // namespace tw::textlist
