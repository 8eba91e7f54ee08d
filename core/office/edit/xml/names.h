#pragma once
// The small readers every office editor shares, so that their limits are the same everywhere: an
// A1-style cell reference read into its row and column, and the local name and attributes of a
// start tag as the XML reader hands it out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/xml/xml.h"

namespace tw::office::edit {

// Rows and columns counted from 1 (A1 is row 1, column 1).
struct CellPos {
  std::uint32_t row = 0;
  std::uint32_t col = 0;
  bool operator==(const CellPos&) const = default;
};

inline constexpr std::uint32_t kMaxColumn = 16384;  // XFD
inline constexpr std::uint32_t kMaxRow = 1048576;

// One to three upper-case letters and a row number without leading zero (one leading '+'
// allowed), inside the sheet's limits; none for anything else ("$A$1", "a1", "A01").
std::optional<CellPos> parse_cell_ref(std::string_view text);

// The tag's name after its first ':' ("a:b:c" gives "b:c"); the whole name without one.
std::string xml_local_name(const xml::Event& tag);

// The unescaped value of the first attribute whose name after its first ':' is `name`; none when
// there is none or its value holds a reference that does not resolve.
std::optional<std::string> xml_attr_local(const xml::Event& tag, std::string_view name);

}  // namespace tw::office::edit
