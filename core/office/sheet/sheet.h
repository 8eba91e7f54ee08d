#pragma once
// One worksheet of a workbook drawn as an HTML grid for the viewer: the worksheet part streamed
// into the kept rows, columns, merges and view settings, every cell's shown text already
// formatted; the grid written from that with frozen panes, merges and cell styles; and the
// entry that opens the package, gathers the workbook's styles, theme and shared strings and
// reports what the grid leaves out as hints.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "core/office/package/package.h"
#include "core/office/plain/plain.h"
#include "core/office/sheet/styles.h"

namespace tw::office::sheet {

inline constexpr std::size_t kMaxSheetRows = 3000;
inline constexpr std::uint64_t kMaxSheetCols = 200;
inline constexpr std::size_t kMaxSheetCells = 120'000;
inline constexpr std::size_t kMaxCellText = 32'768;
inline constexpr std::size_t kMaxColumnDefs = 4096;
inline constexpr std::size_t kMaxMerges = 20'000;
inline constexpr std::size_t kMaxGridHtml = 41'943'040;
inline constexpr std::uint32_t kMaxSheetIndex = 31;

enum class CellKind : std::uint8_t { Text = 0, Number = 1, Boolean = 2, Error = 3 };

struct SheetCell {
  std::optional<std::uint64_t> shared_index;
  std::string text;
  std::string raw;
  std::optional<Argb> color;
  std::uint64_t col = 0;
  std::uint64_t style = 0;
  bool has_formula = false;
  CellKind kind = CellKind::Text;
};

struct SheetRow {
  std::optional<double> height;
  std::optional<std::uint64_t> style;
  std::vector<SheetCell> cells;
  std::uint64_t number = 0;
  bool hidden = false;
};

struct ColumnDef {
  std::optional<double> width;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  bool hidden = false;
};

struct MergeRange {
  std::uint64_t first_row = 0, first_col = 0, last_row = 0, last_col = 0;
};

struct ParsedSheet {
  std::optional<double> default_col_width;
  std::optional<double> base_col_width;
  std::optional<double> default_row_height;
  std::vector<SheetRow> rows;
  std::vector<ColumnDef> cols;
  std::vector<MergeRange> merges;
  std::vector<std::optional<std::string>> shared_string_html;
  std::uint64_t frozen_rows = 0;
  std::uint64_t frozen_cols = 0;
  std::uint64_t missing_results = 0;
  bool show_grid_lines = true;
  bool truncated = false;
  bool volatile_formulas = false;
  bool has_conditional = false;
  bool has_drawing = false;
};

// An A1 reference ("$B$12"): (row as written, column from 0).
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_cell_ref(std::string_view text);

// The worksheet part in one pass. Limit for nesting past 64, Refused for anything the XML
// reader refuses, a document type, a processing instruction or an unresolved reference.
std::expected<ParsedSheet, PackageError> sheet_parse(std::string_view xml,
                                                     const std::vector<std::string>& shared,
                                                     const Stylesheet& styles, bool date1904);

// The same for a part of a package, streamed: a part past the part limit or the budget is
// read up to there and the result truncated, instead of being refused.
std::expected<ParsedSheet, PackageError> sheet_parse_part(OoxmlPackage& package,
                                                          const std::string& part,
                                                          const std::vector<std::string>& shared,
                                                          const Stylesheet& styles, bool date1904);

// The HTML of the rich shared strings, by index; none for an item without a formatted run.
std::vector<std::optional<std::string>> rich_shared_strings(
    const std::vector<std::optional<std::vector<SharedRun>>>& runs, const Stylesheet& styles);
std::optional<std::string> rich_shared_string_html(const std::vector<SharedRun>& runs,
                                                   const Stylesheet& styles);

// Where a drawing object sits: an optional to-marker, the from-marker and the extent (EMU).
struct SheetMarker {
  std::int64_t col = 0, col_off = 0, row = 0, row_off = 0;
};
struct SheetAnchor {
  std::optional<SheetMarker> to;
  SheetMarker from;
  std::int64_t cx = 0, cy = 0;
};
struct AnchorPosition {
  bool placed = false;
  double x = 0, y = 0, width = 0, height = 0;
};

struct GridHtml {
  std::string html;
  bool truncated = false;
  std::vector<AnchorPosition> positions;
};

// The grid as the workbook editor edits it, filled while the same grid is written as HTML: the
// columns, rows and cells drawn with their styles and spans, and per cell the text offered for
// editing and its current look.
struct GridCellLook {
  std::uint64_t c = 0;
  std::string text, style, class_names;
  std::uint64_t rs = 1, cs = 1;
  std::string input;
  bool formula = false;
  std::string kind;
  bool bold = false, italic = false;
  std::optional<std::string> color, fill;
  std::string align;
};
inline auto record_fields(const GridCellLook*) {
  using C = GridCellLook;
  return record<C>("GridCell", field("c", &C::c), field("text", &C::text),
                   field("style", &C::style), field("class", &C::class_names), field("rs", &C::rs),
                   field("cs", &C::cs), field("input", &C::input), field("formula", &C::formula),
                   field("kind", &C::kind), field("bold", &C::bold), field("italic", &C::italic),
                   field("color", &C::color), field("fill", &C::fill), field("align", &C::align));
}
struct GridColumnLook {
  std::uint64_t c = 0;
  std::string name;
  double w = 0;
  std::optional<double> left;
};
inline auto record_fields(const GridColumnLook*) {
  using C = GridColumnLook;
  return record<C>("GridColumn", field("c", &C::c), field("name", &C::name), field("w", &C::w),
                   field("left", &C::left));
}
struct GridRowLook {
  std::uint64_t r = 0;
  double h = 0;
  std::optional<double> top;
  std::vector<GridCellLook> cells;
};
inline auto record_fields(const GridRowLook*) {
  using R = GridRowLook;
  return record<R>("GridRow", field("r", &R::r), field("h", &R::h), field("top", &R::top),
                   field("cells", &R::cells));
}
struct SheetGridCollector {
  std::vector<std::string> sheets;
  std::string font;
  double size = 0;
  bool lines = false;
  double head = 0;
  double num_w = 0;
  std::vector<GridColumnLook> cols;
  std::vector<GridRowLook> rows;
};

// The grid of a parsed sheet. `anchors` are the drawing objects laid over it (their positions
// come back in the same order).
GridHtml sheet_grid_html(const ParsedSheet& sheet, const Stylesheet& styles,
                         const std::vector<SheetAnchor>& anchors);
// The same with the sheet's tables and pivot tables drawn in their styles (table_styles.h).
struct TableStyleRegion;
GridHtml sheet_grid_html(const ParsedSheet& sheet, const Stylesheet& styles,
                         const std::vector<SheetAnchor>& anchors,
                         const std::vector<TableStyleRegion>& regions,
                         SheetGridCollector* collector = nullptr);

// Column letters: 0 is A, 26 is AA.
std::string column_letters(std::uint64_t index);

// What the page command answers.
struct SheetHtml {
  std::string html;
  bool truncated = false;
  std::vector<std::string> hints;
  std::uint64_t missing_results = 0;
  std::uint64_t max_rows = kMaxSheetRows;
  std::uint64_t max_cols = kMaxSheetCols;
};

inline auto record_fields(const SheetHtml*) {
  return record<SheetHtml>(
      "SheetHtml", field("html", &SheetHtml::html), field("truncated", &SheetHtml::truncated),
      field("hints", &SheetHtml::hints), field("missingResults", &SheetHtml::missing_results),
      field("maxRows", &SheetHtml::max_rows), field("maxCols", &SheetHtml::max_cols));
}

// The worksheet names of the first 32 `sheet` entries that are worksheets: the same list the
// index counts, so a chosen name and the sheet drawn always agree.
std::vector<std::string> sheet_names(const xml::XmlNode& workbook, const PartRels& rels);

// The sheet `index` (counting worksheets only) of an opened workbook package.
// With a collector, the grid is also gathered into it (with the worksheet names).
std::expected<SheetHtml, PackageError> sheet_to_html_package(
    OoxmlPackage& package, std::uint32_t index, SheetGridCollector* collector = nullptr);
// The command body: the extension and index checked, the open gate, then the package.
Result<SheetHtml> sheet_to_html(std::string_view path, std::uint32_t index,
                                SheetGridCollector* collector = nullptr);

}  // namespace tw::office::sheet
