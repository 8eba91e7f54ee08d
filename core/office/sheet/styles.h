#pragma once
// The styles part of a workbook read into what drawing cells as HTML needs: custom number
// formats, fonts, fills (one colour each), borders (CSS line styles in pixels) and the cell
// formats that cells point at by index. Every workbook colour, from a style or a run of rich
// text, is resolved here to opaque ARGB. Reading never fails: what does not read takes its
// field's default, so positions stay aligned with the document.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/office/drawing/colors.h"
#include "core/xml/tree.h"

namespace tw::office::sheet {

using Argb = std::uint32_t;

struct CellFormat {
  std::optional<std::string> horizontal;
  std::optional<std::string> vertical;
  std::uint64_t font_id = 0;
  std::uint64_t fill_id = 0;
  std::uint64_t border_id = 0;
  std::uint32_t num_fmt_id = 0;
  std::uint32_t indent = 0;  // at most 60
  bool wrap = false;
};

struct StyleFont {
  std::string name = "Calibri";
  std::optional<Argb> color;
  double size = 11;  // points, 1 to 409
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
};

struct BorderSide {
  std::string style;  // solid, dotted, double or dashed
  double width = 1;   // CSS pixels
  Argb color = 0xFF000000;
  bool operator==(const BorderSide&) const = default;
};

struct StyleBorder {
  std::optional<BorderSide> top, right, bottom, left;
};

struct Stylesheet {
  std::vector<CellFormat> cell_formats;
  std::vector<StyleFont> fonts;
  std::vector<std::optional<Argb>> fills;
  std::vector<StyleBorder> borders;
  // lt1, dk1, lt2, dk2, accent1 to accent6, hlink, folHlink: the slots a `theme` index counts.
  std::vector<Argb> theme_colors;
  std::map<std::uint32_t, std::string> number_formats;
};

inline constexpr std::size_t kMaxStyleEntries = 4000;
inline constexpr std::size_t kMaxCellFormats = 64000;

// `root` is the styles part's root element, null when the workbook has none.
Stylesheet read_stylesheet(const xml::XmlNode* root, const OfficeTheme& theme);

// The format code of a number-format id: the workbook's own first, then the built-in table,
// then "General".
std::string number_format_code(const Stylesheet& sheet, std::uint32_t id);

// One colour element's attributes (rgb, theme, indexed, tint) as opaque ARGB.
std::optional<Argb> color_from_attrs(std::span<const Argb> theme_colors,
                                     std::span<const std::pair<std::string_view, std::string_view>> attrs);
std::optional<Argb> color_from_attrs(std::span<const Argb> theme_colors,
                                     std::span<const xml::XmlAttr> attrs);

// One side element of a border (top, left, ...).
std::optional<BorderSide> border_side(std::span<const Argb> theme_colors, const xml::XmlNode& side);

// Unsigned decimal text of at most `max`, one leading "+" allowed and nothing else.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);
// A finite decimal number (sign, digits, fraction, exponent), nothing around it.
std::optional<double> parse_finite(std::string_view text);

}  // namespace tw::office::sheet
