#pragma once
// The text lister's encodings and the position routines that keep every cut of a window on a
// character and, where possible, on a line boundary.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/textlist/encoding.h"
#include "core/textlist/source.h"
#include "platform/locale_code_pages.h"

namespace tw::lister {

struct ListerEncoding {
  enum class Kind : std::uint8_t { Utf8, Utf16Le, Utf16Be, Cp437, Legacy };
  Kind kind = Kind::Utf8;
  textlist::Encoding legacy = textlist::Encoding::Windows1252;  // for Legacy only

  // "UTF-8", "UTF-16 LE", "UTF-16 BE", "CP437" or the legacy encoding's name.
  std::string_view label() const;
  // Bytes per code unit: 2 for UTF-16, else 1.
  std::size_t unit() const;
  bool utf16() const { return kind == Kind::Utf16Le || kind == Kind::Utf16Be; }
  // The legacy encodings whose characters span several bytes; in them a byte below 0x30 is
  // taken as a character of its own, so a character starts right after it.
  bool multi_byte() const;

  bool operator==(const ListerEncoding&) const = default;
};

inline constexpr std::string_view kUnsupportedEncodingText = "不支援的編碼:";

// A Windows code page number as the lister shows it (the DOS code pages all through CP437; an
// unknown number as windows-1252).
ListerEncoding encoding_by_code_page(std::uint32_t code_page);

// "ANSI" and "OEM" (exactly) name the system's code pages; "UTF-8", "UTF-8 BOM", "UTF-16 LE",
// "UTF-16 BE" and "CP437"/"cp437"/"IBM437"/"ibm437" the lister's own; anything else is a label
// of the web's standard. Nothing for an unknown label or the replacement encoding.
std::optional<ListerEncoding> encoding_by_label(std::string_view label,
                                                const platform::CodePages& pages);

struct EncodingChoice {
  std::string id;    // sent back by the page as its encoding
  std::string name;  // the label it resolves to
  std::uint32_t cp = 0;
};

// ANSI, OEM, then the fixed choices of the encoding menu.
std::vector<EncodingChoice> list_encodings(const platform::CodePages& pages);

struct ResolvedEncoding {
  ListerEncoding encoding;
  std::uint64_t data_start = 0;  // the byte-order mark's length: no window starts before it
};

// The encoding for a label (absent, "" or "auto": found from the sample, the file's first
// 64 KiB, the interface `language` settling what a short text leaves open) and the data start.
// An unknown label fails with "不支援的編碼:<label>".
Result<ResolvedEncoding> resolve_lister_encoding(std::optional<std::string_view> label,
                                                 std::string_view sample,
                                                 const platform::CodePages& pages,
                                                 std::string_view language = {});

// Decodes without looking at a byte-order mark; malformed input becomes U+FFFD.
std::string decode_in_encoding(const ListerEncoding& encoding, std::string_view bytes);

// The offsets just after each line feed of the buffer (UTF-16: aligned units).
std::vector<std::size_t> line_starts(const ListerEncoding& encoding, std::string_view buffer);

// A cut at or before `end` that does not split a character.
std::size_t char_start_before(const ListerEncoding& encoding, std::string_view buffer,
                              std::size_t end);
// How many bytes at the buffer's start to skip to reach a character start; `parity` (0 or 1)
// brings UTF-16 back to an even distance from the data start.
std::size_t char_start_after(const ListerEncoding& encoding, std::string_view buffer,
                             std::size_t parity);

// Bytes from `position`, at most `length` (fewer at the end of the data).
Result<std::string> read_range(textlist::ReadableSource& source, std::uint64_t position,
                               std::uint64_t length);

// Whether `position` starts a line: it lies within the first unit of the data, or the unit
// before it is a line feed.
Result<bool> is_line_start(textlist::ReadableSource& source, const ListerEncoding& encoding,
                           std::uint64_t position, std::uint64_t data_start);

// The start of the line holding `position`, looked for in the 16 KiB before it, and whether one
// was found; without one, `position` moved to a character start.
Result<std::pair<std::uint64_t, bool>> line_start_before(textlist::ReadableSource& source,
                                                         const ListerEncoding& encoding,
                                                         std::uint64_t position,
                                                         std::uint64_t lower_bound);

}  // namespace tw::lister
