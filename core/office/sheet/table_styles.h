#pragma once
// Worksheet tables and pivot tables drawn in their table styles. A sheet's table parts and pivot
// parts are gathered once per rendered sheet into regions, each with its cell range, the
// optional parts it shows and its style resolved into one format per style element: from the
// workbook's own table styles (built from the styles part's differential formats), from the
// built-in styles carried as embedded JSON, or, for pivot tables, from one small design built
// here. For every cell the grid then asks which format the covering region gives and which
// border sides the cell shows once its own and the table's sides are combined. A table style
// gives only fills, font colours, bold and borders.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/office/package/package.h"
#include "core/office/sheet/sheet.h"
#include "core/office/sheet/styles.h"
#include "core/xml/tree.h"

namespace tw::office::sheet {

// What one element of a table style ("wholeTable", "headerRow", ...) gives the cells it covers.
struct TableStyleElement {
  std::optional<Argb> fill;
  std::optional<Argb> font_color;
  std::optional<BorderSide> top, right, bottom, left;
  std::optional<BorderSide> inside_h, inside_v;
  std::uint64_t band_size = 1;  // rows or columns per band of a stripe element, 1 to 9
  bool bold = false;
};

// A resolved table style: its elements by element type name.
using TableStyle = std::map<std::string, TableStyleElement, std::less<>>;

enum class SpecialRow : std::uint8_t { Subheading = 0, Total = 1 };

// One table or pivot table of a sheet. Rows are numbered as written in references, columns
// from 0; the range is inclusive.
struct TableStyleRegion {
  TableStyle style;
  std::map<std::uint64_t, SpecialRow> special_rows;  // pivot tables only
  std::uint64_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
  std::uint64_t header_rows = 1;  // 0 or 1
  std::uint64_t total_rows = 0;   // 0 or 1
  bool show_first_column = false;
  bool show_last_column = false;
  bool show_row_stripes = false;
  bool show_column_stripes = false;
};

// What a table style gives one cell.
struct TableCellStyle {
  std::optional<Argb> fill;
  std::optional<Argb> font_color;
  std::optional<BorderSide> top, right, bottom, left;
  bool bold = false;
};

// Bounds on what a workbook may make us read.
inline constexpr std::size_t kMaxTablePartsOfType = 200;
inline constexpr std::size_t kMaxTableStyleFormats = 4000;
inline constexpr std::size_t kMaxTableStyleElements = 64;
inline constexpr std::size_t kMaxPivotRowItems = 3000;
inline constexpr std::uint64_t kMaxPivotFirstDataRow = 1000;
inline constexpr std::uint64_t kMaxBandSize = 9;

using ColorResolver = std::function<std::optional<Argb>(const xml::XmlNode&)>;
using SideResolver = std::function<std::optional<BorderSide>(const xml::XmlNode&)>;

// The built-in table styles as parsed JSON: an object from style name to style object, parsed
// from the embedded text on the first call and shared read-only afterwards. An empty object
// when the text does not parse.
const json& builtin_table_styles();
// The embedded text itself.
std::string_view builtin_table_styles_json();

// One colour of the built-in description ({"t": theme, "n": tint} or {"rgb": hex}) over the
// theme palette; none when it does not resolve.
std::optional<Argb> style_json_color(std::span<const Argb> theme_colors, const json& value);

// The colour the resolver gives a `color` element of this theme index and tint.
std::optional<Argb> theme_tint_color(std::uint64_t index, double tint, const ColorResolver& resolve);

// The targets of a part's internal relationships of `type`, in byte order, at most 200.
std::vector<std::string> rels_targets_of_type(const PartRels& rels, std::string_view type);

// One differential format (`dxf`) as a table style element.
TableStyleElement dxf_style_element(const xml::XmlNode& dxf, const ColorResolver& color,
                                    const SideResolver& side);

// A table style by its exact name: the workbook's own `tableStyles` first (`styles_root` may be
// null), then the built-in styles; none when neither has it.
std::optional<TableStyle> resolve_table_style(std::string_view name, const xml::XmlNode* styles_root,
                                              const Stylesheet& styles);

// The region of one table part's root element, and of one pivot table part's; none when the
// part is passed over (no usable range or style name, a style that resolves to nothing).
std::optional<TableStyleRegion> table_part_region(const xml::XmlNode& root,
                                                  const xml::XmlNode* styles_root,
                                                  const Stylesheet& styles);
std::optional<TableStyleRegion> pivot_part_region(const xml::XmlNode& root, const Stylesheet& styles);

// The styled regions of a sheet: its tables in byte order of their part names, then its pivot
// tables. Never fails: what does not read is left out.
std::vector<TableStyleRegion> sheet_table_regions(OoxmlPackage& package,
                                                  const std::string& sheet_part,
                                                  const xml::XmlNode* styles_root,
                                                  const Stylesheet& styles);

// Merges one element, applied over the area (r1, c1)-(r2, c2), into the answer for the cell
// (row, col): colours replace, bold adds, and each side the element has for the cell's place in
// the area replaces the answer's.
void apply_table_style_element(TableCellStyle& out, const TableStyleElement& element,
                               std::uint64_t row, std::uint64_t col, std::uint64_t r1,
                               std::uint64_t c1, std::uint64_t r2, std::uint64_t c2);

// What the first region holding the cell gives it; none when no region holds it.
std::optional<TableCellStyle> table_style_cell(const std::vector<TableStyleRegion>& regions,
                                               std::uint64_t row, std::uint64_t col);

// The cell's own sides, each completed by the table style's side when the cell has none.
StyleBorder combine_cell_borders(const StyleBorder& own, const std::optional<TableCellStyle>& table);

// The four sides a cell shows: its own (from its style index, else its row's) completed by the
// table style's.
StyleBorder cell_borders(const ParsedSheet& sheet, const Stylesheet& styles,
                         const std::vector<TableStyleRegion>& regions, std::uint64_t row,
                         std::uint64_t col);

}  // namespace tw::office::sheet
