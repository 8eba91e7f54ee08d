/*
 * Turns a code page number, a label or a sample of bytes into an encoding, then decodes bytes by
 * it and finds the places where a window may be cut. Resolving comes first: it gives the encoding
 * together with the data start, and the position routines count UTF-16 units from that start.
 * line_start_before joins the pieces: it reads a stretch before a position, looks for the last
 * line feed in it and otherwise settles for a character start. No state is kept here between
 * calls, but each read moves the source's own position.
 */
#include "core/lister/encodings.h"

#include <algorithm>
#include <limits>

#include "base/io_kind.h"
#include "base/utf16.h"
#include "base/utf8.h"
#include "core/textlist/decode.h"

namespace tw::lister {

using textlist::Encoding;
using Kind = ListerEncoding::Kind;

namespace {

constexpr ListerEncoding legacy(Encoding e) { return {Kind::Legacy, e}; }

bool starts_with(std::string_view bytes, std::string_view mark) { return bytes.starts_with(mark); }

// The high byte of the UTF-16 unit at `at`.
unsigned char high_byte(const ListerEncoding& encoding, std::string_view buffer, std::size_t at) {
  return static_cast<unsigned char>(encoding.kind == Kind::Utf16Le ? buffer[at + 1] : buffer[at]);
}

bool is_line_feed_unit(const ListerEncoding& encoding, std::string_view unit) {
  // The length is given because the literal holds a zero byte. Without it the view would stop
  // there: one byte for little-endian, none for big-endian, and no two-byte unit would ever match.
  if (encoding.kind == Kind::Utf16Le) return unit == std::string_view("\n\0", 2);
  if (encoding.kind == Kind::Utf16Be) return unit == std::string_view("\0\n", 2);
  return unit == "\n";
}

}  // namespace

std::string_view ListerEncoding::label() const {
  switch (kind) {
    case Kind::Utf8:
      return "UTF-8";
    case Kind::Utf16Le:
      return "UTF-16 LE";
    case Kind::Utf16Be:
      return "UTF-16 BE";
    case Kind::Cp437:
      return "CP437";
    case Kind::Legacy:
      break;
  }
  return textlist::encoding_name(legacy);
}

std::size_t ListerEncoding::unit() const { return utf16() ? 2 : 1; }

bool ListerEncoding::multi_byte() const {
  if (kind != Kind::Legacy) return false;
  switch (legacy) {
    case Encoding::Big5:
    case Encoding::EucJp:
    case Encoding::EucKr:
    case Encoding::Gbk:
    case Encoding::Gb18030:
    case Encoding::ShiftJis:
    case Encoding::Iso2022Jp:
      return true;
    // The single-byte pages end here, so the position routines may cut their text at any byte.
    default:
      return false;
  }
}

ListerEncoding encoding_by_code_page(std::uint32_t cp) {
  switch (cp) {
    case 65001:
      return {Kind::Utf8};
    case 1200:
      return {Kind::Utf16Le};
    case 1201:
      return {Kind::Utf16Be};
    // 866 is not in this group because it has an encoding of its own. The others share CP437, so
    // page 850 is labelled "CP437" and not by its number.
    case 437: case 720: case 737: case 775: case 850: case 852: case 855: case 857: case 858:
    case 860: case 861: case 862: case 863: case 864: case 865: case 869:
      return {Kind::Cp437};
    case 866:
      return legacy(Encoding::Ibm866);
    case 874:
      return legacy(Encoding::Windows874);
    case 932:
      return legacy(Encoding::ShiftJis);
    case 936:
      return legacy(Encoding::Gbk);
    case 949: case 51949:
      return legacy(Encoding::EucKr);
    case 950:
      return legacy(Encoding::Big5);
    case 1250:
      return legacy(Encoding::Windows1250);
    case 1251:
      return legacy(Encoding::Windows1251);
    case 1253:
      return legacy(Encoding::Windows1253);
    case 1254:
      return legacy(Encoding::Windows1254);
    case 1255:
      return legacy(Encoding::Windows1255);
    case 1256:
      return legacy(Encoding::Windows1256);
    case 1257:
      return legacy(Encoding::Windows1257);
    case 1258:
      return legacy(Encoding::Windows1258);
    case 20866:
      return legacy(Encoding::Koi8R);
    case 21866:
      return legacy(Encoding::Koi8U);
    case 20932: case 51932:
      return legacy(Encoding::EucJp);
    case 28592:
      return legacy(Encoding::Iso8859_2);
    case 28595:
      return legacy(Encoding::Iso8859_5);
    case 28597:
      return legacy(Encoding::Iso8859_7);
    case 54936:
      return legacy(Encoding::Gb18030);
    // 1252 itself has no case and ends here too, so it and an unknown number such as 12345 give
    // the same answer.
    default:
      return legacy(Encoding::Windows1252);
  }
}

std::optional<ListerEncoding> encoding_by_label(std::string_view label,
                                                const platform::CodePages& pages) {
  // The case must match: "ansi" passes by these two lines, goes on to the lookup of the standard's
  // labels and is refused there.
  if (label == "OEM") return encoding_by_code_page(pages.oem);
  if (label == "ANSI") return encoding_by_code_page(pages.ansi);
  if (label == "UTF-8" || label == "UTF-8 BOM") return ListerEncoding{Kind::Utf8};
  if (label == "UTF-16 LE") return ListerEncoding{Kind::Utf16Le};
  if (label == "UTF-16 BE") return ListerEncoding{Kind::Utf16Be};
  // The web's standard has no label for CP437, so its spellings have to be caught before the
  // lookup below.
  if (label == "CP437" || label == "cp437" || label == "IBM437" || label == "ibm437")
    return ListerEncoding{Kind::Cp437};
  const auto found = textlist::encoding_for_label(label);
  if (!found) return std::nullopt;
  switch (*found) {
    case Encoding::Utf8:
      return ListerEncoding{Kind::Utf8};
    case Encoding::Utf16Le:
      return ListerEncoding{Kind::Utf16Le};
    case Encoding::Utf16Be:
      return ListerEncoding{Kind::Utf16Be};
    // The standard maps labels such as "iso-2022-kr" to this encoding, whose decoder yields only
    // an error and no text, so the label is treated as unknown.
    case Encoding::Replacement:
      return std::nullopt;
    default:
      return legacy(*found);
  }
}

std::vector<EncodingChoice> list_encodings(const platform::CodePages& pages) {
  // Each id is sent back later as a label, so it must be one that encoding_by_label accepts. The
  // number beside it is only passed on; the name is resolved from the id.
  static constexpr std::pair<std::string_view, std::uint32_t> kFixed[] = {
      {"UTF-8", 65001},        {"UTF-16 LE", 1200},     {"UTF-16 BE", 1201},
      {"Big5", 950},           {"GBK", 936},            {"gb18030", 54936},
      {"Shift_JIS", 932},      {"EUC-JP", 20932},       {"EUC-KR", 949},
      {"windows-1252", 1252},  {"windows-1250", 1250},  {"windows-1251", 1251},
      {"windows-1253", 1253},  {"windows-1254", 1254},  {"windows-1255", 1255},
      {"windows-1256", 1256},  {"windows-1257", 1257},  {"windows-1258", 1258},
      {"windows-874", 874},    {"ISO-8859-2", 28592},   {"ISO-8859-5", 28595},
      {"ISO-8859-7", 28597},   {"KOI8-R", 20866},       {"IBM866", 866},
      {"CP437", 437},
  };
  std::vector<EncodingChoice> out;
  out.push_back({"ANSI", std::string(encoding_by_code_page(pages.ansi).label()), pages.ansi});
  out.push_back({"OEM", std::string(encoding_by_code_page(pages.oem).label()), pages.oem});
  for (const auto& [id, cp] : kFixed) {
    const auto e = encoding_by_label(id, pages);
    out.push_back({std::string(id), std::string(e ? e->label() : id), cp});
  }
  return out;
}

Result<ResolvedEncoding> resolve_lister_encoding(std::optional<std::string_view> label,
                                                 std::string_view sample,
                                                 const platform::CodePages& pages,
                                                 std::string_view language) {
  if (!label || label->empty() || *label == "auto") {
    // A mark settles the encoding before any guessing. The empty braces are the default encoding,
    // UTF-8, and the data starts after the three bytes of the mark.
    if (sample.size() >= 3 && starts_with(sample, "\xEF\xBB\xBF")) return ResolvedEncoding{{}, 3};
    if (starts_with(sample, "\xFF\xFE")) return ResolvedEncoding{{Kind::Utf16Le}, 2};
    if (starts_with(sample, "\xFE\xFF")) return ResolvedEncoding{{Kind::Utf16Be}, 2};
    // Reached only without a mark, hence the data start of 0. The detector's answer is a label and
    // takes the same path as a chosen one; if it does not resolve, UTF-8 is used.
    const auto found =
        encoding_by_label(textlist::decode_text_auto(sample, language).encoding, pages);
    return ResolvedEncoding{found.value_or(ListerEncoding{}), 0};
  }
  const auto found = encoding_by_label(*label, pages);
  if (!found)
    return fail(std::string(kUnsupportedEncodingText) + std::string(*label),
                std::string(io_kind::kInvalidInput));
  // A chosen encoding wins over the sample, and a mark is skipped only when it is that encoding's
  // own. With "UTF-16 LE" chosen and FE FF in front, the start stays 0 and the two bytes remain
  // part of the text.
  std::uint64_t data_start = 0;
  if (found->kind == Kind::Utf8 && sample.size() >= 3 && starts_with(sample, "\xEF\xBB\xBF"))
    data_start = 3;
  else if (found->kind == Kind::Utf16Le && starts_with(sample, "\xFF\xFE"))
    data_start = 2;
  else if (found->kind == Kind::Utf16Be && starts_with(sample, "\xFE\xFF"))
    data_start = 2;
  return ResolvedEncoding{*found, data_start};
}

std::string decode_in_encoding(const ListerEncoding& encoding, std::string_view bytes) {
  switch (encoding.kind) {
    case Kind::Utf8:
      return utf8_lossy(bytes);
    case Kind::Utf16Le:
      return decode_utf16(bytes, false);
    case Kind::Utf16Be:
      return decode_utf16(bytes, true);
    case Kind::Cp437:
      return textlist::decode_cp437(bytes);
    case Kind::Legacy:
      break;
  }
  // A window may begin in the middle of a file, so leading bytes that happen to look like a mark
  // must not change the encoding.
  return textlist::decode_without_bom(encoding.legacy, bytes);
}

// Units are counted from the buffer's first byte, so a UTF-16 buffer must begin on a unit
// boundary; an odd byte at the end is ignored. A line feed that ends the buffer gives an offset
// equal to its size: "a\nb\n" gives 2 and 4.
std::vector<std::size_t> line_starts(const ListerEncoding& encoding, std::string_view buffer) {
  std::vector<std::size_t> out;
  const std::size_t unit = encoding.unit();
  for (std::size_t i = 0; i + unit <= buffer.size(); i += unit)
    if (is_line_feed_unit(encoding, buffer.substr(i, unit))) out.push_back(i + unit);
  return out;
}

std::size_t char_start_before(const ListerEncoding& encoding, std::string_view buffer,
                              std::size_t end) {
  end = std::min(end, buffer.size());
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(buffer[i]); };
  auto continuation = [](unsigned char b) { return b >= 0x80 && b <= 0xBF; };
  switch (encoding.kind) {
    case Kind::Utf8: {
      if (end == 0) return 0;
      const unsigned char b1 = byte(end - 1);
      // A lead byte in last place lacks the rest of its character, so the cut goes before it.
      if (b1 >= 0xC0) return end - 1;
      // An ASCII byte completes its own character, and a continuation byte alone in the buffer has
      // no lead to go back to; in both cases the end stands.
      if (!continuation(b1) || end < 2) return end;
      const unsigned char b2 = byte(end - 2);
      // Two bytes are at hand. After C3 that is a whole character and the end stands; E4 needs
      // three, so "a E4 B8" with end 3 is cut at 1.
      if (b2 >= 0xC0) return b2 >= 0xE0 ? end - 2 : end;
      if (!continuation(b2) || end < 3) return end;
      const unsigned char b3 = byte(end - 3);
      // With three bytes at hand only a four-byte lead, F0 or above, is still incomplete.
      if (b3 >= 0xC0) return b3 >= 0xF0 ? end - 3 : end;
      return end;
    }
    case Kind::Utf16Le:
    case Kind::Utf16Be: {
      // Offsets here count from the buffer's start, so it must lie on a unit boundary; an odd end
      // of 3 becomes 2.
      std::size_t even = end & ~std::size_t{1};
      if (even >= 2) {
        const unsigned char high = high_byte(encoding, buffer, even - 2);
        // D8 to DB marks the first half of a surrogate pair whose second half lies beyond the cut,
        // so the whole unit is left for the next window.
        if (high >= 0xD8 && high <= 0xDB) even -= 2;
      }
      return even;
    }
    case Kind::Cp437:
      return end;
    case Kind::Legacy:
      break;
  }
  if (!encoding.multi_byte()) return end;
  // A byte of 0x30 or above may be the second half of a character, so only lower ones serve as
  // landmarks. The limit cannot be raised past the digits, which gb18030 uses inside its four-byte
  // characters. "ab A4 A4 A4" with end 6 is cut at 3, after the space; with no such byte in the
  // last 64 the end stays.
  const std::size_t floor = end > 64 ? end - 64 : 0;
  for (std::size_t i = end; i > floor; --i)
    if (byte(i - 1) < 0x30) return i;
  return end;
}

std::size_t char_start_after(const ListerEncoding& encoding, std::string_view buffer,
                             std::size_t parity) {
  switch (encoding.kind) {
    case Kind::Utf8: {
      std::size_t n = 0;
      // A UTF-8 character has at most three bytes after its lead, so a longer run is malformed and
      // is not skipped further.
      while (n < 3 && n < buffer.size() && (static_cast<unsigned char>(buffer[n]) & 0xC0) == 0x80)
        ++n;
      return n;
    }
    case Kind::Utf16Le:
    case Kind::Utf16Be: {
      // Never past the buffer's end, so a cut at the end of the data stays there.
      std::size_t skip = std::min<std::size_t>(parity & 1, buffer.size());
      if (buffer.size() >= skip + 2) {
        const unsigned char high = high_byte(encoding, buffer, skip);
        // DC to DF marks the second half of a pair whose first half lies before the buffer; it
        // cannot be decoded alone and is skipped.
        if (high >= 0xDC && high <= 0xDF) skip += 2;
      }
      return skip;
    }
    case Kind::Cp437:
      return 0;
    case Kind::Legacy:
      break;
  }
  if (!encoding.multi_byte()) return 0;
  // The mirror of the search in char_start_before: 83 65 20 78 gives 3, just after the space.
  for (std::size_t i = 0; i < std::min<std::size_t>(64, buffer.size()); ++i)
    if (static_cast<unsigned char>(buffer[i]) < 0x30) return i + 1;
  return 0;
}

Result<std::string> read_range(textlist::ReadableSource& source, std::uint64_t position,
                               std::uint64_t length) {
  std::string bytes;
  // File offsets are signed 64-bit, so a position beyond their range counts as past the end and
  // gives no bytes, not an error.
  if (length == 0 ||
      position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return bytes;
  TW_TRY(source.seek(position));
  constexpr std::size_t kChunk = 1 << 16;
  // The string grows by one chunk at a time, so a length far beyond the end of the data does not
  // allocate all of it up front.
  while (bytes.size() < length) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - bytes.size()));
    const std::size_t at = bytes.size();
    bytes.resize(at + want);
    const std::size_t got = TW_TRY(source.read_full(std::span<char>(bytes.data() + at, want)));
    bytes.resize(at + got);
    if (got < want) break;
  }
  return bytes;
}

Result<bool> is_line_start(textlist::ReadableSource& source, const ListerEncoding& encoding,
                           std::uint64_t position, std::uint64_t data_start) {
  const std::size_t unit = encoding.unit();
  // This also keeps the subtraction below from wrapping under zero, and keeps the byte-order mark
  // from being read as the unit before.
  if (position < data_start + unit) return true;
  const std::string before = TW_TRY(read_range(source, position - unit, unit));
  return is_line_feed_unit(encoding, before);
}

Result<std::pair<std::uint64_t, bool>> line_start_before(textlist::ReadableSource& source,
                                                         const ListerEncoding& encoding,
                                                         std::uint64_t p, std::uint64_t d) {
  if (p <= d) return std::pair{d, true};
  // Moves back to a whole unit counted from the data start: with d = 2, a p of 7 becomes 6.
  if (encoding.utf16() && (p - d) % 2 == 1) --p;
  std::uint64_t w = p > d + 16384 ? p - 16384 : d;
  if (encoding.utf16() && (w - d) % 2 == 1) ++w;
  const std::string buffer = TW_TRY(read_range(source, w, p > w ? p - w : 0));
  const auto starts = line_starts(encoding, buffer);
  // The last line feed before p wins. When it stands directly before p, the answer is p itself.
  if (!starts.empty()) return std::pair{w + starts.back(), true};
  // The window reached the data start without a line feed, so this is the first line.
  if (w == d) return std::pair{d, true};
  // The line is longer than the window: for d = 0 and p = 20000 nothing was found from 3616 on.
  // The answer then moves forward from p, by at most the 64 bytes read here, which is as far as
  // char_start_after looks.
  const std::string ahead = TW_TRY(read_range(source, p, 64));
  return std::pair{p + char_start_after(encoding, ahead, (p - d) % 2), false};
}

}  // namespace tw::lister
