/*
 * Renders a parsed worksheet as an HTML table with inline CSS, and turns the formatted runs of
 * shared strings into HTML spans. sheet_grid_html builds a Grid, whose constructor indexes rows
 * and cells; write then measures the used range, lists the visible rows, resolves merges and
 * frozen panes, and emits the table. These steps share member state and keep that order, since the
 * later ones read the extents the first one sets. Markup, frozen offsets and drawing positions use
 * the same width and height functions, so objects laid over the table line up with it. With a
 * collector, the same pass also records the look of what it draws.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "core/office/fonts/fonts.h"
#include "core/office/markup/markup.h"
#include "core/office/sheet/sheet.h"
#include "core/office/sheet/table_styles.h"

namespace tw::office::sheet {

namespace {

// Must equal the height the style text in write gives the thead cells, which is a literal 20
// there: frozen rows and drawings are measured from it.
constexpr double kHeaderHeight = 20;
// Drawing sizes and offsets divided by this give pixels: 1905000 becomes 200 px.
constexpr double kEmuPerPixel = 9525;

// Packs a position into one map key, which is unique only while col stays below 256: row 2, column
// 3 gives 515. A column of 256 would give the key of column 0 in the next row.
std::uint64_t cell_key(std::uint64_t row, std::uint64_t col) { return row * 256 + col; }

std::string fmt_plain(std::uint64_t n) { return std::to_string(n); }

// "#rrggbb" of an ARGB colour, as a colour picker shows it.
std::string hex_color(Argb argb) { return fmt::format("#{:06x}", argb & 0xFFFFFF); }

// Counts of visible rows and columns under a merge, not its raw extent; neither goes below 1.
struct Span {
  std::uint64_t rows = 1, cols = 1;
};

// Keeps references to the sheet, styles and regions, and pointers into the sheet's rows and cells,
// so these must outlive the grid and the sheet must not change meanwhile. Rows count from 1 here,
// columns from 0.
class Grid {
 public:
  Grid(const ParsedSheet& sheet, const Stylesheet& styles,
       const std::vector<TableStyleRegion>& regions, SheetGridCollector* collector)
      : sheet_(sheet), styles_(styles), regions_(regions), collector_(collector) {
    // The font of cell format 0 is the base for the whole table, and cells only declare what
    // differs from it. Without a usable format 0 a default font stands in.
    if (!styles.cell_formats.empty() && styles.cell_formats[0].font_id < styles.fonts.size())
      grid_font_ = styles.fonts[styles.cell_formats[0].font_id];
    else
      grid_font_ = StyleFont{};
    if (styles.cell_formats.empty() || styles.cell_formats[0].font_id >= styles.fonts.size())
      grid_font_.color.reset();
    // An 11 pt font gives 7 px per digit; sizes below 6 pt count as 6, so columns keep a usable
    // width.
    digit_width_ = std::max(grid_font_.size, 6.0) * 7 / 11;
    // An explicit default wins, then the base width plus 0.71, then 8.71, in character units that
    // width() turns into pixels.
    default_width_ = sheet.default_col_width ? *sheet.default_col_width
                     : sheet.base_col_width  ? *sheet.base_col_width + 0.71
                                             : 8.71;
    default_height_ = std::clamp(
        sheet.default_row_height ? *sheet.default_row_height : 1.36 * grid_font_.size, 1.0, 409.0);
    // For a repeated row number emplace keeps the first row, while the cells of both are indexed
    // and the last one at a position wins.
    for (const SheetRow& row : sheet.rows) {
      rows_.emplace(row.number, &row);
      for (const SheetCell& c : row.cells) cells_[cell_key(row.number, c.col)] = &c;
    }
  }

  // Call it once per Grid: list_rows and the merge maps add to members that are not cleared in
  // between.
  GridHtml write(const std::vector<SheetAnchor>& anchors) {
    GridHtml out;
    used_range(anchors, out.truncated);
    list_rows(out.truncated);
    merges();
    frozen();
    std::string& h = out.html;
    // The row-number column is sized by how many rows are listed: 8 px per digit plus 14, at least
    // 32. So 9 rows give 32 and 3000 rows give 46. It must be set before frozen_left or
    // column_offset is used, because both start from it.
    const std::uint64_t count = listed_.size();
    const std::uint64_t digits = fmt_plain(count).size();
    num_width_ = std::max<double>(32, 8.0 * static_cast<double>(digits) + 14);
    // The table is as wide as its columns: with an intrinsic width the browser lays the columns
    // out by their content, and cells and drawings leave the places measured here.
    double table_width = num_width_;
    for (std::uint64_t c = 0; c < cols_; ++c) table_width += width(c);
    // Doubled braces are literal ones for fmt. The z-index values rise from frozen cells over row
    // and column headers to the corner, so that scrolled content passes beneath. Frozen cells get
    // a white background, since scrolled text would otherwise show through them; a cell's own
    // fill, being inline, overrides it.
    h += fmt::format(
        "<style>table.sh{{border-collapse:collapse;table-layout:fixed;background:#fff;color:#000;"
        "font-family:{};font-size:{}pt;width:{}px}}.sh td{{border:{};padding:0 3px;"
        "white-space:pre;overflow:hidden;vertical-align:bottom;line-height:1.2;"
        "box-sizing:border-box}}.sh td.w{{white-space:pre-wrap;overflow-wrap:anywhere}}"
        ".sh td.o{{overflow:visible}}.sh th{{background:#f0f0f0;color:#555;font:11px 'Segoe UI',"
        "sans-serif;border:1px solid #d4d4d4;padding:0 4px;position:sticky;z-index:2}}"
        ".sh thead th{{top:0;height:{}px;z-index:3}}.sh tbody th{{left:0;text-align:center}}"
        ".sh thead th.c{{left:0;z-index:4}}.sh td.f{{position:sticky;z-index:1;"
        "background-color:#fff}}</style><table class=\"sh\"><colgroup><col style=\"width:{}px\"/>",
        css_font_family(grid_font_.name, ""), fmt_num(grid_font_.size), fmt_num(table_width),
        sheet_.show_grid_lines ? "1px solid #e2e2e2" : "none", "20", fmt_num(num_width_));
    // A column of zero width gets no col, no header and no td; these loops must use the same test,
    // or cells would slide under the wrong header.
    for (std::uint64_t c = 0; c < cols_; ++c)
      if (width(c) > 0) h += "<col style=\"width:" + fmt_num(width(c)) + "px\"/>";
    if (collector_) {
      collector_->font = grid_font_.name;
      collector_->size = grid_font_.size;
      collector_->lines = sheet_.show_grid_lines;
      collector_->head = kHeaderHeight;
      // The row-number column fits the last row number shown (hidden rows leave gaps).
      const std::uint64_t last = listed_.empty() ? 1 : listed_.back();
      // Based on the last row number rather than the row count, so it can exceed num_width_: three
      // listed rows ending at row 1000 give 46 here and 32 there.
      collector_->num_w =
          std::max<double>(32, 8.0 * static_cast<double>(fmt_plain(last).size()) + 14);
      for (std::uint64_t c = 0; c < cols_; ++c) {
        if (width(c) <= 0) continue;
        std::optional<double> left;
        if (c < frozen_cols_) left = frozen_left(c);
        collector_->cols.push_back({c, column_letters(c), width(c), left});
      }
    }
    h += "</colgroup><thead><tr><th class=\"c\"></th>";
    for (std::uint64_t c = 0; c < cols_; ++c)
      if (width(c) > 0) h += "<th scope=\"col\">" + column_letters(c) + "</th>";
    h += "</tr></thead><tbody>";
    for (std::uint64_t r : listed_) {
      // Tested before a row starts, so no row is cut in half and the text can pass the limit by
      // one row plus the closing tags.
      if (h.size() > kMaxGridHtml) {
        out.truncated = true;
        break;
      }
      h += "<tr style=\"height:" + fmt_num(height(r)) + "px\"><th scope=\"row\"";
      if (const auto t = frozen_top_.find(r); t != frozen_top_.end())
        h += " style=\"top:" + fmt_num(t->second) + "px;z-index:3\"";
      h += ">" + fmt_plain(r) + "</th>";
      if (collector_) {
        // The row must be pushed before its cells are written, because write_cell appends to the
        // collector's last row.
        GridRowLook row{r, height(r), std::nullopt, {}};
        if (const auto t = frozen_top_.find(r); t != frozen_top_.end()) row.top = t->second;
        collector_->rows.push_back(std::move(row));
      }
      for (std::uint64_t c = 0; c < cols_; ++c) {
        if (width(c) <= 0 || covered_.contains(cell_key(r, c))) continue;
        write_cell(h, r, c);
      }
      h += "</tr>";
    }
    h += "</tbody></table>";
    // Where each drawing object lies over the table, for the layer laid over it.
    const std::uint64_t last_row = listed_.empty() ? 0 : listed_.back();
    // Each anchor yields exactly one entry, placed or not, so positions can be matched to anchors
    // by index. Marker rows count from 0, hence the plus one when compared with a row number.
    for (const SheetAnchor& a : anchors) {
      AnchorPosition p;
      if (a.from.row < 0 || a.from.col < 0 ||
          static_cast<std::uint64_t>(a.from.row) + 1 > last_row ||
          static_cast<std::uint64_t>(a.from.col) >= cols_) {
        out.positions.push_back(p);
        continue;
      }
      p.x = column_offset(static_cast<std::uint64_t>(a.from.col), a.from.col_off);
      p.y = row_offset(static_cast<std::uint64_t>(a.from.row), a.from.row_off);
      // With an end marker the size is the distance between two offsets, cut at the last listed
      // row and last column. Otherwise it comes from the drawing's own extent.
      if (a.to) {
        const auto to_col = static_cast<std::uint64_t>(std::max<std::int64_t>(a.to->col, 0));
        const auto to_row = static_cast<std::uint64_t>(std::max<std::int64_t>(a.to->row, 0));
        p.width = column_offset(std::min(to_col, cols_), a.to->col_off) - p.x;
        p.height = row_offset(std::min(to_row, last_row), a.to->row_off) - p.y;
      } else {
        p.width = static_cast<double>(a.cx) / kEmuPerPixel;
        p.height = static_cast<double>(a.cy) / kEmuPerPixel;
      }
      // A drawing may be flat in one direction, like a horizontal line, but needs at least a pixel
      // in the other. An end marker before the start gives a negative size and leaves the object
      // unplaced.
      p.placed = p.height >= 0 && p.width >= 0 && p.height < 200000 && p.width < 40000 &&
                 (p.width >= 1 || p.height >= 1);
      out.positions.push_back(p);
    }
    return out;
  }

 private:
  // Finds how far the table reaches, from cells, merges, frozen panes and drawings, with at least
  // one row and one column.
  void used_range(const std::vector<SheetAnchor>& anchors, bool& truncated) {
    std::uint64_t last_row = 0, used_cols = 0;
    for (const SheetRow& row : sheet_.rows) {
      // A styled row without cells still counts as a row, but columns are counted only for cells
      // with text or a nonzero style.
      if (!row.cells.empty() || row.style) last_row = std::max(last_row, row.number);
      for (const SheetCell& c : row.cells)
        if (!c.text.empty() || c.style != 0) used_cols = std::max(used_cols, c.col + 1);
    }
    for (const MergeRange& m : sheet_.merges) {
      // Merges starting over 200 rows below the content are ignored, so a stray one does not add
      // long empty stretches: with content to row 10, the first row may be at most 210. Each
      // accepted merge moves last_row, so list order matters.
      if (m.first_row > std::max<std::uint64_t>(last_row, 1) + 200) continue;
      used_cols = std::max(used_cols, m.last_col + 1);
      last_row = std::max(last_row, m.last_row);
    }
    std::uint64_t rows = std::max<std::uint64_t>({sheet_.frozen_rows, last_row, 1});
    std::uint64_t cols = std::max<std::uint64_t>({sheet_.frozen_cols, used_cols, 1});
    for (const SheetAnchor& a : anchors) {
      // Without an end marker the reach is estimated with 64 px columns and 20 px rows. A drawing
      // 200 px wide starting in column 1 spans 4 columns, ends at column 5 and so needs 6 columns.
      const auto span_cols = static_cast<std::uint64_t>(
          std::ceil(static_cast<double>(std::max<std::int64_t>(a.cx, 0)) / kEmuPerPixel / 64));
      const auto span_rows = static_cast<std::uint64_t>(
          std::ceil(static_cast<double>(std::max<std::int64_t>(a.cy, 0)) / kEmuPerPixel / 20));
      const auto from_row = static_cast<std::uint64_t>(std::max<std::int64_t>(a.from.row, 0));
      const auto from_col = static_cast<std::uint64_t>(std::max<std::int64_t>(a.from.col, 0));
      std::uint64_t end_row, end_col;
      if (a.to) {
        end_row = static_cast<std::uint64_t>(std::max<std::int64_t>(a.to->row, 0)) + 1;
        end_col = static_cast<std::uint64_t>(std::max<std::int64_t>(a.to->col, 0));
      } else {
        end_row = from_row + span_rows + 1;
        end_col = from_col + span_cols;
      }
      // Drawings are clamped to the limits here and so do not by themselves mark the output
      // truncated.
      rows = std::max(rows, std::min<std::uint64_t>(end_row, kMaxSheetRows));
      cols = std::max(cols, std::min<std::uint64_t>(end_col + 1, kMaxSheetCols));
    }
    rows_total_ = rows;
    cols_ = std::min<std::uint64_t>(cols, kMaxSheetCols);
    // Rows beyond the limit are reported later by list_rows, which does not count hidden ones.
    if (cols > kMaxSheetCols || sheet_.truncated) truncated = true;
  }

  const SheetRow* row_of(std::uint64_t r) const {
    const auto it = rows_.find(r);
    return it == rows_.end() ? nullptr : it->second;
  }

  // A row with no record counts as shown; one with an explicit height of 0 is treated as hidden.
  bool shown(std::uint64_t r) const {
    const SheetRow* row = row_of(r);
    return !(row && (row->hidden || (row->height && *row->height == 0)));
  }

  // The limit applies to visible rows only, and truncated is set only when one more visible row
  // exists past it.
  void list_rows(bool& truncated) {
    for (std::uint64_t r = 1; r <= rows_total_; ++r) {
      if (!shown(r)) continue;
      if (listed_.size() >= kMaxSheetRows) {
        truncated = true;
        break;
      }
      listed_.push_back(r);
      listed_set_.insert(r);
    }
  }

  // Fills spans_ with the top-left cell of each merge and covered_ with the others, which write
  // then skips. rowspan and colspan must count visible rows and columns only, since hidden ones
  // have no markup: B2:D4 with column C and row 3 hidden spans 2 by 2.
  void merges() {
    for (const MergeRange& m : sheet_.merges) {
      const double area = static_cast<double>(m.last_row - m.first_row) *
                          static_cast<double>(m.last_col - m.first_col);
      // Keeps covered_ from growing without bound. A merge over the limit gets no span and no
      // covered cells, so its cells are drawn singly.
      if (area > 200000) continue;
      Span span;
      std::uint64_t rows = 0;
      const std::uint64_t row_end = std::min(m.last_row, rows_total_);
      for (std::uint64_t r = m.first_row; r <= m.last_row && r <= m.first_row + 200000; ++r)
        if (shown(r)) ++rows;
      span.rows = std::max<std::uint64_t>(rows, 1);
      std::uint64_t cols = 0;
      const std::uint64_t col_end = cols_ == 0 ? 0 : std::min(m.last_col, cols_ - 1);
      for (std::uint64_t c = m.first_col; c <= col_end; ++c)
        if (width(c) > 0) ++cols;
      span.cols = m.first_col >= cols_ ? 1 : std::max<std::uint64_t>(cols, 1);
      const std::uint64_t key = cell_key(m.first_row, std::min<std::uint64_t>(m.first_col, 255));
      // When two merges share a top-left cell, the first one's span stays.
      if (m.first_col < cols_ && !spans_.contains(key)) spans_[key] = span;
      for (std::uint64_t r = m.first_row; r <= row_end; ++r)
        for (std::uint64_t c = m.first_col; c <= col_end && c < cols_; ++c)
          if (r != m.first_row || c != m.first_col) covered_.insert(cell_key(r, c));
    }
  }

  // Stores the sticky offset of each frozen row: the header height plus the heights of the rows
  // above it. Rows of 15 pt are 20 px high, so the first two stick at 20 and 40.
  void frozen() {
    double top = kHeaderHeight;
    for (std::uint64_t r = 1; r <= std::min(sheet_.frozen_rows, rows_total_); ++r) {
      frozen_top_[r] = top;
      top += raw_height(r);
    }
    frozen_cols_ = std::min(sheet_.frozen_cols, cols_);
  }

  double frozen_left(std::uint64_t c) const {
    double left = num_width_;
    for (std::uint64_t i = 0; i < c; ++i) left += width(i);
    return left;
  }

  // The pixel width of a column by its definition (0 for hidden and zero-width columns).
  double width(std::uint64_t c) const {
    double chars = default_width_;
    // The first definition covering the column wins, and one without a width falls back to the
    // default.
    for (const ColumnDef& d : sheet_.cols) {
      if (d.first <= c && c <= d.last) {
        if (d.hidden) return 0;
        chars = d.width ? *d.width : default_width_;
        break;
      }
    }
    chars = std::clamp(chars, 0.0, 255.0);
    if (chars == 0) return 0;
    // With 7 px digits the default 8.71 gives 65.97, rounded to 66; the added 5 px are padding.
    return std::round(chars * digit_width_ + 5);
  }

  double raw_height(std::uint64_t r) const {
    const SheetRow* row = row_of(r);
    const double pt = row && row->height ? *row->height : default_height_;
    // Points to CSS pixels at 96 per 72: 15 pt is 20 px.
    return pt * 4 / 3;
  }
  double height(std::uint64_t r) const { return raw_height(r); }

  // The x of a point inside column n, measured from the table's left edge. The offset is limited
  // to that column's width, so a hidden column adds nothing and the point stays at its left edge.
  double column_offset(std::uint64_t n, std::int64_t offset) const {
    double x = num_width_;
    for (std::uint64_t c = 0; c < n; ++c) x += width(c);
    return x + std::min(static_cast<double>(std::max<std::int64_t>(offset, 0)) / kEmuPerPixel,
                        width(n));
  }

  // Here n is the zero-based marker row, which is also the number of the row just above it:
  // summing listed rows up to n gives the top of row n + 1.
  double row_offset(std::uint64_t n, std::int64_t offset) const {
    double y = kHeaderHeight;
    for (std::uint64_t r : listed_) {
      if (r > n) break;
      y += height(r);
    }
    // The offset stays within its own row, and is dropped when that row is hidden.
    const double own = shown(n + 1) ? height(n + 1) : 0;
    return y + std::min(static_cast<double>(std::max<std::int64_t>(offset, 0)) / kEmuPerPixel, own);
  }

  const SheetCell* cell_at(std::uint64_t r, std::uint64_t c) const {
    const auto it = cells_.find(cell_key(r, c));
    return it == cells_.end() ? nullptr : it->second;
  }

  // The style index of a position: its cell's, else its row's; none without either.
  std::optional<std::uint64_t> style_at(std::uint64_t r, std::uint64_t c) const {
    if (const SheetCell* cell = cell_at(r, c)) return cell->style;
    if (const SheetRow* row = row_of(r)) return row->style;
    return std::nullopt;
  }

  // An index past the cell formats gives null and does not fall back to the row's style, since
  // style_at has already chosen the cell's.
  const CellFormat* format_at(std::uint64_t r, std::uint64_t c) const {
    const auto s = style_at(r, c);
    return s && *s < styles_.cell_formats.size() ? &styles_.cell_formats[*s] : nullptr;
  }

  StyleBorder borders_at(std::uint64_t r, std::uint64_t c) const {
    const CellFormat* f = format_at(r, c);
    // A position without a format still takes border 0, as an unformatted cell would.
    const std::uint64_t id = f ? f->border_id : 0;
    return id < styles_.borders.size() ? styles_.borders[id] : StyleBorder{};
  }

  // The cell's own sides completed by its table style's.
  StyleBorder shown_borders(std::uint64_t r, std::uint64_t c) const {
    return combine_cell_borders(borders_at(r, c), table_style_cell(regions_, r, c));
  }

  // A table style's text colour shows where the cell's font has no colour of its own, or the
  // grid font's colour.
  bool table_font_color(const std::optional<TableCellStyle>& table, const StyleFont& font) const {
    if (!table || !table->font_color) return false;
    return !font.color || (grid_font_.color && *font.color == *grid_font_.color);
  }

  // Appends one td and, with a collector, its matching look. The caller has already left out
  // hidden columns and covered cells.
  void write_cell(std::string& h, std::uint64_t r, std::uint64_t c) {
    const SheetCell* cell = cell_at(r, c);
    const CellFormat* format = format_at(r, c);
    static const CellFormat kNone;
    const CellFormat& f = format ? *format : kNone;
    const StyleFont& font =
        f.font_id < styles_.fonts.size() ? styles_.fonts[f.font_id] : grid_font_;
    const CellKind kind = cell ? cell->kind : CellKind::Text;
    std::string css;
    if (font.name != grid_font_.name) css += "font-family:" + css_font_family(font.name, "") + ";";
    // The tolerance avoids needless declarations: 11.005 pt in an 11 pt grid adds nothing.
    if (std::fabs(font.size - grid_font_.size) > 0.01)
      css += "font-size:" + fmt_num(font.size) + "pt;";
    const std::optional<TableCellStyle> table = table_style_cell(regions_, r, c);
    if (font.bold || (table && table->bold)) css += "font-weight:700;";
    if (font.italic) css += "font-style:italic;";
    if (font.underline && font.strike)
      css += "text-decoration:underline line-through;";
    else if (font.underline)
      css += "text-decoration:underline;";
    else if (font.strike)
      css += "text-decoration:line-through;";
    // The cell's own colour comes first, then the table style's, then the font's. Black is not
    // written, because the table's colour is already black.
    if (cell && cell->color)
      css += "color:" + css_color(*cell->color) + ";";
    else if (table_font_color(table, font))
      css += "color:" + css_color(*table->font_color) + ";";
    else if (font.color && (*font.color & 0xFFFFFF) != 0)
      css += "color:" + css_color(*font.color) + ";";
    if (f.fill_id < styles_.fills.size() && styles_.fills[f.fill_id])
      css += "background-color:" + css_color(*styles_.fills[f.fill_id]) + ";";
    else if (table && table->fill)
      css += "background-color:" + css_color(*table->fill) + ";";
    StyleBorder b = combine_cell_borders(borders_at(r, c), table);
    // Neighbours share an edge under collapsed borders, so a missing bottom or right side is taken
    // from the facing side next door. With a thin top border on A4, A3 draws it as its bottom.
    if (!b.bottom) b.bottom = shown_borders(r + 1, c).top;
    if (!b.right) b.right = shown_borders(r, c + 1).left;
    const auto side = [&](std::string_view name, const std::optional<BorderSide>& s) {
      if (s)
        css += fmt::format("border-{}:{}px {} {};", name, fmt_num(s->width), s->style,
                           css_color(s->color));
    };
    side("top", b.top);
    side("right", b.right);
    side("bottom", b.bottom);
    side("left", b.left);
    const std::string_view halign = f.horizontal ? std::string_view(*f.horizontal) : "";
    std::string_view align;
    if (halign == "right")
      align = "right";
    else if (halign == "center" || halign == "centerContinuous")
      align = "center";
    else if (halign == "justify" || halign == "distributed")
      align = "justify";
    else if (halign == "left" || halign == "fill")
      align = "left";
    else
      align = kind == CellKind::Number                               ? "right"
              : kind == CellKind::Boolean || kind == CellKind::Error ? "center"
                                                                     : "left";
    if (align != "left") css += "text-align:" + std::string(align) + ";";
    // Each indent step is 9 px on top of the usual 3, on the side the text is aligned to: 2 steps
    // give 21 px.
    if (f.indent != 0)
      css += fmt::format("padding-{}:{}px;", align == "right" ? "right" : "left", f.indent * 9 + 3);
    if (f.vertical && *f.vertical == "top")
      css += "vertical-align:top;";
    else if (f.vertical &&
             (*f.vertical == "center" || *f.vertical == "justify" || *f.vertical == "distributed"))
      css += "vertical-align:middle;";
    const auto top = frozen_top_.find(r);
    const bool frozen_row = top != frozen_top_.end();
    const bool frozen_col = c < frozen_cols_;
    if (frozen_row) css += "top:" + fmt_num(top->second) + "px;";
    if (frozen_col) css += "left:" + fmt_num(frozen_left(c)) + "px;";
    // Raises frozen rows above cells frozen only by column, which keep z-index 1 from the style
    // sheet.
    if (frozen_row) css += "z-index:2;";

    const auto span = spans_.find(cell_key(r, c));
    const bool top_left = span != spans_.end();
    std::string classes;
    const auto add = [&](std::string_view name) {
      if (!classes.empty()) classes += ' ';
      classes += name;
    };
    if (f.wrap) add("w");
    // Only unwrapped, left-aligned text outside a merge may spill over, and only when the next
    // visible column is free; otherwise the default overflow:hidden clips it.
    if (!f.wrap && cell && !cell->text.empty() && !top_left && align == "left" &&
        kind == CellKind::Text && free_right(r, c))
      add("o");
    if (frozen_row || frozen_col) add("f");

    if (collector_ && !collector_->rows.empty()) {
      GridCellLook look;
      look.c = c;
      look.text = cell ? cell->text : std::string();
      // The collector gets the CSS unescaped, while the td attribute below is escaped.
      look.style = css;
      look.class_names = classes;
      look.rs = top_left ? span->second.rows : 1;
      look.cs = top_left ? span->second.cols : 1;
      look.input = cell ? cell->raw : std::string();
      look.formula = cell && cell->has_formula;
      look.kind = !cell                       ? ""
                  : kind == CellKind::Number  ? "n"
                  : kind == CellKind::Boolean ? "b"
                  : kind == CellKind::Error   ? "e"
                                              : "s";
      // These fields describe the cell's own format; bold, colour or fill that comes from a table
      // style shows only in the style text.
      look.bold = font.bold;
      look.italic = font.italic;
      if (font.color && (*font.color & 0xFFFFFF) != 0) look.color = hex_color(*font.color);
      if (f.fill_id < styles_.fills.size() && styles_.fills[f.fill_id])
        look.fill = hex_color(*styles_.fills[f.fill_id]);
      // Only alignments set explicitly to left, center or right are reported; one derived from the
      // kind stays empty.
      look.align = halign == "left" || halign == "center" || halign == "right" ? std::string(halign)
                                                                               : std::string();
      collector_->rows.back().cells.push_back(std::move(look));
    }
    h += "<td";
    if (top_left && span->second.rows > 1) h += " rowspan=\"" + fmt_plain(span->second.rows) + "\"";
    if (top_left && span->second.cols > 1) h += " colspan=\"" + fmt_plain(span->second.cols) + "\"";
    if (!classes.empty()) h += " class=\"" + classes + "\"";
    if (!css.empty()) h += " style=\"" + html_escape(css) + "\"";
    h += '>';
    if (cell) {
      const auto& rich = sheet_.shared_string_html;
      // The rich markup is used only if the displayed text equals the raw one. A number format
      // that adds a prefix changes the text, and the stored markup would lose that prefix. It is
      // inserted as it stands, so it must already be escaped, as rich_shared_string_html does.
      if (kind == CellKind::Text && cell->shared_index && *cell->shared_index < rich.size() &&
          rich[*cell->shared_index] && cell->text == cell->raw)
        h += *rich[*cell->shared_index];
      else
        h += html_escape(cell->text);
    }
    h += "</td>";
  }

  // The next visible column to the right is empty, so left-aligned text may run into it.
  bool free_right(std::uint64_t r, std::uint64_t c) const {
    for (std::uint64_t n = c + 1; n < cols_; ++n) {
      // Hidden columns are passed over, so the first visible one decides; with none left the text
      // may run on.
      if (width(n) <= 0) continue;
      const SheetCell* next = cell_at(r, n);
      if (next && !next->text.empty()) return false;
      // A merge blocks the text even when it is empty.
      if (covered_.contains(cell_key(r, n)) || spans_.contains(cell_key(r, n))) return false;
      return true;
    }
    return true;
  }

  const ParsedSheet& sheet_;
  const Stylesheet& styles_;
  const std::vector<TableStyleRegion>& regions_;
  // Null when only the HTML is wanted.
  SheetGridCollector* collector_ = nullptr;
  StyleFont grid_font_;
  double digit_width_ = 7;
  double default_width_ = 8.71;
  double default_height_ = 15;
  double num_width_ = 32;
  std::uint64_t rows_total_ = 1;
  std::uint64_t cols_ = 1;
  std::uint64_t frozen_cols_ = 0;
  std::unordered_map<std::uint64_t, const SheetRow*> rows_;
  std::unordered_map<std::uint64_t, const SheetCell*> cells_;
  // Visible row numbers in ascending order; row_offset relies on that order to stop early.
  std::vector<std::uint64_t> listed_;
  std::unordered_set<std::uint64_t> listed_set_;
  std::unordered_map<std::uint64_t, Span> spans_;
  std::unordered_set<std::uint64_t> covered_;
  std::unordered_map<std::uint64_t, double> frozen_top_;
};

// Returns the first property of that name, or null; the pointer is valid only as long as the run's
// property list is unchanged.
const RunProperty* prop(const SharedRun& run, std::string_view name) {
  for (const RunProperty& p : run.props)
    if (p.name == name) return &p;
  return nullptr;
}

std::optional<std::string_view> val(const RunProperty* p) {
  if (!p) return std::nullopt;
  for (const auto& [k, v] : p->attrs)
    if (k == "val") return std::string_view(v);
  return std::nullopt;
}

std::string run_css(const SharedRun& run, const Stylesheet& styles) {
  std::string css;
  // A switch property that is present without a val means on: only "0" and "false" turn it off.
  const auto on_off = [&](std::string_view name) {
    const RunProperty* p = prop(run, name);
    if (!p) return false;
    const auto v = val(p);
    return !v || (*v != "false" && *v != "0");
  };
  if (on_off("b")) css += "font-weight:700;";
  if (on_off("i")) css += "font-style:italic;";
  const RunProperty* u = prop(run, "u");
  // An underline element without a val counts as single.
  const bool underline = u && val(u).value_or("single") != "none";
  const bool strike = on_off("strike");
  if (underline && strike)
    css += "text-decoration:underline line-through;";
  else if (underline)
    css += "text-decoration:underline;";
  else if (strike)
    css += "text-decoration:line-through;";
  if (const auto sz = val(prop(run, "sz"))) {
    std::string_view s = *sz;
    // Surrounding whitespace is trimmed before parsing; a size that still does not parse is
    // dropped, and others are held to 1 to 409 pt.
    while (!s.empty() &&
           (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
      s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
      s.remove_suffix(1);
    if (const auto n = parse_finite(s))
      css += "font-size:" + fmt_num(std::clamp(*n, 1.0, 409.0)) + "pt;";
  }
  if (const RunProperty* c = prop(run, "color")) {
    std::vector<std::pair<std::string_view, std::string_view>> attrs;
    for (const auto& [k, v] : c->attrs) attrs.emplace_back(k, v);
    if (const auto color = color_from_attrs(styles.theme_colors, attrs))
      css += "color:" + css_color(*color) + ";";
  }
  if (const auto font = val(prop(run, "rFont")))
    css += "font-family:" + css_font_family(*font, "") + ";";
  if (const auto v = val(prop(run, "vertAlign"))) {
    if (*v == "subscript") css += "vertical-align:sub;font-size:smaller;";
    if (*v == "superscript") css += "vertical-align:super;font-size:smaller;";
  }
  return css;
}

}  // namespace

std::string column_letters(std::uint64_t n) {
  std::string out;
  // There is no zero digit, so each step subtracts one after dividing. For 199, the remainder 17
  // gives R and 199 / 26 - 1 = 6 gives G, so the reversed result is GR; 0 is A and 26 is AA.
  for (;;) {
    out += static_cast<char>('A' + n % 26);
    if (n < 26) break;
    n = n / 26 - 1;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

GridHtml sheet_grid_html(const ParsedSheet& sheet, const Stylesheet& styles,
                         const std::vector<SheetAnchor>& anchors) {
  // The empty region list is a temporary that lives until the call returns, which is long enough
  // for the reference Grid keeps.
  return sheet_grid_html(sheet, styles, anchors, {});
}

GridHtml sheet_grid_html(const ParsedSheet& sheet, const Stylesheet& styles,
                         const std::vector<SheetAnchor>& anchors,
                         const std::vector<TableStyleRegion>& regions,
                         SheetGridCollector* collector) {
  Grid grid(sheet, styles, regions, collector);
  return grid.write(anchors);
}

std::optional<std::string> rich_shared_string_html(const std::vector<SharedRun>& runs,
                                                   const Stylesheet& styles) {
  // Without any formatted run there is no markup to keep, and the nullopt lets the caller show the
  // plain escaped text.
  const bool rich =
      std::any_of(runs.begin(), runs.end(), [](const SharedRun& r) { return r.has_props; });
  if (!rich) return std::nullopt;
  std::string out;
  for (const SharedRun& run : runs) {
    if (run.text.empty()) continue;
    // The CSS is escaped too, since font names can bring quotes into the attribute.
    if (run.has_props)
      out += "<span style=\"" + html_escape(run_css(run, styles)) + "\">" + html_escape(run.text) +
             "</span>";
    else
      out += html_escape(run.text);
  }
  return out;
}

std::vector<std::optional<std::string>> rich_shared_strings(
    const std::vector<std::optional<std::vector<SharedRun>>>& runs, const Stylesheet& styles) {
  std::vector<std::optional<std::string>> out;
  out.reserve(runs.size());
  // Plain and absent entries stay as nullopt, so that indices still match the shared string index
  // of the cells.
  for (const auto& item : runs)
    out.push_back(item ? rich_shared_string_html(*item, styles) : std::nullopt);
  return out;
}

}  // namespace tw::office::sheet
