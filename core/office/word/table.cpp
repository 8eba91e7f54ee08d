// The block walk of every story, and tables: their style and conditional formats, the grid of
// rows and merged cells, borders, shading, margins and vertical text.
#include <algorithm>
#include <array>
#include <charconv>

#include "core/office/markup/markup.h"
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// These limits bound the work and memory a document can demand through its rows, cells, spans and
// nesting. Whatever lies beyond the row and cell limits is dropped.
constexpr std::size_t kMaxRows = 5000;
constexpr std::size_t kMaxCells = 512;
constexpr std::size_t kMaxGrid = 512;
constexpr int kMaxTableDepth = 12;

std::optional<std::uint64_t> unsigned_of(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (t.starts_with('+')) t.remove_prefix(1);
  if (t.empty() || t.front() == '-' || t.front() == '+') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// Descends one child per name and returns null as soon as a step is missing, so callers need not
// test the levels in between. A null start is allowed.
const Node* path(const Node* node, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (!node) return nullptr;
    node = child(*node, n);
  }
  return node;
}

// Collects rows or cells in document order, looking through content controls, insertions and
// custom XML wrappers. It does not enter other elements, so the rows of a nested table are not
// mixed in.
void table_children(const Node& node, std::string_view name, std::vector<const Node*>& out) {
  for (const Node& c : node.children) {
    if (c.name == name)
      out.push_back(&c);
    else if (c.name == "sdt" || c.name == "sdtContent" || c.name == "ins" || c.name == "customXml")
      table_children(c, name, out);
  }
}

// A named attribute decides first, then the bit in the hexadecimal "val", then the fallback. With
// "04A0", bits 0x0020, 0x0080 and 0x0400 are set: first row and first column are on and vertical
// bands are off.
bool look_flag(const Node* look, std::string_view name, std::uint32_t bit, bool fallback) {
  if (!look) return fallback;
  if (const auto v = attr(*look, name)) return *v == "1" || *v == "true";
  if (auto v = attr(*look, "val")) {
    std::string_view t = *v;
    if (t.starts_with('+')) t.remove_prefix(1);
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 16);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size()) return fallback;
    return (value & bit) != 0;
  }
  return fallback;
}

// The first of a style chain, most derived first, whose tblPr (or the style itself) has `name`.
const Node* from_chain(const std::vector<const Node*>& chain,
                       std::initializer_list<std::string_view> names) {
  // The chain is stored base first, so it is walked backwards. The element found is taken whole;
  // parts it lacks are not filled in from a base style.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    if (const Node* found = path(*it, names)) return found;
  return nullptr;
}

// Returns the block of the given type from the most derived style that has one, without merging it
// with the same block in base styles.
const Node* conditional(const std::vector<const Node*>& chain, std::string_view type) {
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const Node& c : (*it)->children)
      if (c.name == "tblStylePr" && attr(c, "type") == std::optional<std::string_view>(type))
        return &c;
  return nullptr;
}

const Node* side_of(const Node& borders, std::string_view side, std::string_view alias) {
  const Node* found = child(borders, side);
  if (!found && !alias.empty()) found = child(borders, alias);
  return found;
}

// The column is a position in the table grid, counting gridBefore and the spans to the left, not
// the cell's index in its row. Vertical merges and the choice of borders depend on this.
struct Cell {
  std::size_t column = 0, span = 1;
  const Node* tc = nullptr;
};

}  // namespace

// Walks the blocks in order and appends their HTML to ctx.out. Elements not named here produce
// nothing. The layers carry table style formatting down to the paragraphs of a cell and are empty
// where none applies.
void render_word_blocks(WordRenderContext& ctx, std::string_view part, const Node& container,
                        const std::vector<TableStyleLayer>& layers, int depth) {
  for (const Node& c : container.children) {
    // Tested before each block, so output stops between blocks and the truncated flag records that
    // content was left out.
    if (ctx.over_soft_limit()) {
      ctx.truncated = true;
      return;
    }
    const std::string_view name = c.name;
    if (name == "p") {
      word_paragraph_html(ctx, part, c, layers);
    } else if (name == "tbl") {
      // A table nested too deeply is skipped, but the blocks after it are still rendered.
      if (depth >= kMaxTableDepth) continue;
      // The table restores the paragraph state after each cell, so this reset is what the
      // paragraph after the table meets; it does not see the one before the table.
      reset_previous_paragraph(ctx);
      render_word_table(ctx, part, c, depth + 1);
    } else if (name == "sdt") {
      if (const Node* content = child(c, "sdtContent"))
        render_word_blocks(ctx, part, *content, layers, depth);
    } else if (name == "ins" || name == "moveTo" || name == "customXml") {
      // Wrappers keep the same depth, because only tables count as nesting.
      render_word_blocks(ctx, part, c, layers, depth);
    }
  }
}

// Resolves the style first, then lays out all rows on the grid, and only then writes HTML, since
// the column count and row spans need rows further down. The markup is built in a local string and
// appended to ctx.out at the end.
void render_word_table(WordRenderContext& ctx, std::string_view part, const Node& table,
                       int depth) {
  const Node* tbl_pr = child(table, "tblPr");
  const Node* style_ref = tbl_pr ? child(*tbl_pr, "tblStyle") : nullptr;
  const auto style_id = style_ref ? attr_val(*style_ref) : std::nullopt;
  const Node* style = style_id ? find_style_by_id(ctx.styles, *style_id) : nullptr;
  // An absent or unknown style id falls back to the default table style, which may be missing too;
  // the chain is then empty and the lookups find nothing.
  if (!style) style = find_default_style(ctx.styles, "table");
  const std::vector<const Node*> chain = style_chain(ctx.styles, style);

  // Table borders, top right bottom left insideH insideV.
  std::array<BorderSlot, 6> borders;
  const Node* tbl_borders = tbl_pr ? child(*tbl_pr, "tblBorders") : nullptr;
  // The table's own border element replaces the style's as a whole. Sides it leaves out are not
  // taken from the style.
  if (!tbl_borders) tbl_borders = from_chain(chain, {"tblPr", "tblBorders"});
  if (tbl_borders) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 6> sides = {
        {{"top", ""},
         {"right", "end"},
         {"bottom", ""},
         {"left", "start"},
         {"insideH", ""},
         {"insideV", ""}}};
    for (std::size_t i = 0; i < 6; ++i)
      if (const Node* s = side_of(*tbl_borders, sides[i].first, sides[i].second))
        borders[i] = {true, docx_border_css(*s, ctx)};
  }

  // Top, right, bottom, left in points. The side padding of 5.4pt applies when neither the table
  // nor its style states margins.
  std::array<double, 4> margins = {0, 5.4, 0, 5.4};
  const Node* cell_mar = tbl_pr ? child(*tbl_pr, "tblCellMar") : nullptr;
  if (!cell_mar) cell_mar = from_chain(chain, {"tblPr", "tblCellMar"});
  // Writes only the sides that carry a width, so values already in the target survive. Cells rely
  // on this to override single sides of the table's margins.
  const auto margins_of = [](const Node& mar, std::array<double, 4>& into) {
    constexpr std::array<std::pair<std::string_view, std::string_view>, 4> sides = {
        {{"top", ""}, {"right", "end"}, {"bottom", ""}, {"left", "start"}}};
    for (std::size_t i = 0; i < 4; ++i)
      if (const Node* s = side_of(mar, sides[i].first, sides[i].second))
        if (const auto w = xml::xml_attr_f64(s->attributes, "w")) into[i] = *w * 0.05;
  };
  if (cell_mar) {
    margins = {0, 5.4, 0, 5.4};
    margins_of(*cell_mar, margins);
  }

  const Node* look = tbl_pr ? child(*tbl_pr, "tblLook") : nullptr;
  // The fallbacks describe a table without a usable look element: first row and first column
  // formatted, horizontal bands on, vertical bands off. The two band flags are negative, so true
  // turns the bands off.
  const bool first_row = look_flag(look, "firstRow", 0x0020, true);
  const bool last_row = look_flag(look, "lastRow", 0x0040, false);
  const bool first_col = look_flag(look, "firstColumn", 0x0080, true);
  const bool last_col = look_flag(look, "lastColumn", 0x0100, false);
  const bool no_hband = look_flag(look, "noHBand", 0x0200, false);
  const bool no_vband = look_flag(look, "noVBand", 0x0400, true);

  const Node* style_tcpr = from_chain(chain, {"tcPr"});
  const Node* style_ppr = from_chain(chain, {"pPr"});
  const Node* style_rpr = from_chain(chain, {"rPr"});

  std::vector<double> grid;
  if (const Node* tbl_grid = child(table, "tblGrid"))
    for (const Node& g : tbl_grid->children) {
      if (g.name != "gridCol") continue;
      if (grid.size() >= kMaxGrid) break;
      // Negative widths become 0 so that the sum used for the percentages cannot be reduced by
      // them.
      grid.push_back(std::max(0.0, xml::xml_attr_f64(g.attributes, "w").value_or(0)) * 0.05);
    }

  std::vector<const Node*> rows;
  table_children(table, "tr", rows);
  if (rows.size() > kMaxRows) rows.resize(kMaxRows);
  std::vector<std::vector<Cell>> cells(rows.size());
  std::size_t columns = grid.size();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const Node* before = path(rows[r], {"trPr", "gridBefore"});
    // gridBefore leaves empty grid columns at the start of a row, so the first cell begins further
    // right.
    std::size_t at = std::min<std::uint64_t>(
        unsigned_of(before ? attr_val(*before) : std::nullopt).value_or(0), kMaxGrid);
    std::vector<const Node*> tcs;
    table_children(*rows[r], "tc", tcs);
    if (tcs.size() > kMaxCells) tcs.resize(kMaxCells);
    for (const Node* tc : tcs) {
      const Node* span_el = path(tc, {"tcPr", "gridSpan"});
      std::uint64_t span = unsigned_of(span_el ? attr_val(*span_el) : std::nullopt).value_or(1);
      // A span of 0 counts as 1, so each cell advances the position and no two cells in a row
      // share a column.
      span = std::clamp<std::uint64_t>(span == 0 ? 1 : span, 1, kMaxGrid);
      cells[r].push_back({at, static_cast<std::size_t>(span), tc});
      at += span;
    }
    // A row may be wider than the declared grid. With gridBefore 1 and spans of 2 and 1, the cells
    // start at columns 1 and 3 and the table needs 4 columns.
    if (!cells[r].empty())
      columns = std::max(columns, cells[r].back().column + cells[r].back().span);
  }
  // At least one column, because the even split below divides by this number.
  columns = std::max<std::size_t>(columns, 1);

  double grid_sum = 0;
  for (double w : grid) grid_sum += w;
  std::string width;
  if (const Node* w = tbl_pr ? child(*tbl_pr, "tblW") : nullptr) {
    const auto type = attr(*w, "type");
    const std::string_view text = attr(*w, "w").value_or("");
    // Without a percent sign the value counts fiftieths of a percent, so "2500" and "50%" both
    // give 50%. Text that does not parse leaves the width empty for the fallback below.
    if (type == std::optional<std::string_view>("pct")) {
      std::string_view digits = text;
      const bool percent = digits.ends_with('%');
      while (digits.ends_with('%')) digits.remove_suffix(1);
      double v = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
      if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size())
        width = fmt_num(percent ? v : v / 50) + "%";
    } else if (type == std::optional<std::string_view>("dxa")) {
      if (const auto v = xml::xml_attr_f64(w->attributes, "w")) width = fmt_num(*v * 0.05) + "pt";
    }
  }
  // Without a usable width the sum of the grid columns is used, or the full width if that is zero.
  if (width.empty()) width = grid_sum > 0 ? fmt_num(grid_sum) + "pt" : "100%";
  // An outermost table in the body may reach into the right margin; others stay within their
  // container.
  const std::string max_width =
      depth == 1 && ctx.in_body && ctx.nesting == 0 && ctx.margin_right > 0
          ? "calc(100% + " + fmt_num(ctx.margin_right) + "pt)"
          : "100%";
  std::string style_text =
      "border-collapse:collapse;table-layout:fixed;width:" + width + ";max-width:" + max_width;
  const Node* jc = tbl_pr ? child(*tbl_pr, "jc") : nullptr;
  const auto jc_val = jc ? attr_val(*jc) : std::nullopt;
  if (jc_val == std::optional<std::string_view>("center")) {
    style_text += ";margin-left:auto;margin-right:auto";
  } else if (jc_val == std::optional<std::string_view>("right") ||
             jc_val == std::optional<std::string_view>("end")) {
    style_text += ";margin-left:auto";
  } else if (const Node* ind = tbl_pr ? child(*tbl_pr, "tblInd") : nullptr) {
    // The indent applies only when the table is neither centred nor right-aligned, since those
    // cases set the left margin themselves.
    if (const auto w = xml::xml_attr_f64(ind->attributes, "w"); w && *w != 0)
      style_text += ";margin-left:" + fmt_num(*w * 0.05) + "pt";
  }

  std::string html = "<table";
  push_style_attr(html, style_text);
  html += "><colgroup>";
  for (std::size_t j = 0; j < columns; ++j) {
    // Widths become shares of the grid: columns of 100pt and 300pt give 25% and 75%. Columns past
    // the declared grid get 0%, and without any widths the table is split evenly.
    const double pct = grid_sum > 0 ? (j < grid.size() ? grid[j] : 0) / grid_sum * 100
                                    : 100.0 / static_cast<double>(columns);
    html += "<col style=\"width:" + fmt_num(pct) + "%\"/>";
  }
  html += "</colgroup>";

  const std::size_t row_count = rows.size();
  // Raised while cells are rendered and lowered after the loop. Stopping early uses break, not
  // return, so the count stays balanced and the table is still closed.
  ++ctx.table_depth;
  for (std::size_t r = 0; r < row_count; ++r) {
    if (ctx.over_soft_limit()) {
      ctx.truncated = true;
      break;
    }
    const Node* tr_pr = child(*rows[r], "trPr");
    const Node* height = tr_pr ? child(*tr_pr, "trHeight") : nullptr;
    const auto height_read = height ? xml::xml_attr_f64(height->attributes, "val") : std::nullopt;
    const bool has_height = height_read.has_value();
    const double height_pt = height_read.value_or(0) * 0.05;
    bool header = false;
    // A row's own tblHeader decides even when it is off. Only a first row without one asks the
    // style's firstRow block.
    if (const Node* th = tr_pr ? child(*tr_pr, "tblHeader") : nullptr) {
      header = xml::xml_attr_on(th->attributes);
    } else if (r == 0 && first_row) {
      if (const Node* fr = conditional(chain, "firstRow"))
        if (const Node* th2 = path(fr, {"trPr", "tblHeader"}))
          header = xml::xml_attr_on(th2->attributes);
    }
    html += "<tr";
    if (header) html += " data-th=\"1\"";
    if (has_height) push_style_attr(html, "height:" + fmt_num(height_pt) + "pt");
    html += '>';

    for (const Cell& cell : cells[r]) {
      const Node* tc_pr = child(*cell.tc, "tcPr");
      std::size_t row_span = 1;
      if (const Node* vm = tc_pr ? child(*tc_pr, "vMerge") : nullptr) {
        // A vMerge without a value means "continue". Such a cell writes no td, because the row
        // span of the cell above already covers its place.
        const std::string_view v = attr_val(*vm).value_or("continue");
        if (v == "continue") continue;
        if (v == "restart") {
          // Counts the continuing cells directly below that start in the same grid column. A
          // restart in row 2 with continuations in rows 3 and 4 gives a span of 3; a row without a
          // matching cell ends it.
          for (std::size_t next = r + 1; next < row_count; ++next) {
            const auto it = std::find_if(cells[next].begin(), cells[next].end(),
                                         [&](const Cell& c) { return c.column == cell.column; });
            if (it == cells[next].end()) break;
            const Node* nvm = path(it->tc, {"tcPr", "vMerge"});
            if (!nvm || attr_val(*nvm).value_or("continue") != "continue") break;
            ++row_span;
          }
        }
      }
      // Signed numbers are needed because a header row or column gives -1, which marks it as
      // outside the bands. Banding starts after the header, so the first body row is band1Horz.
      const long fr = first_row ? 1 : 0, fc = first_col ? 1 : 0;
      const long rr = static_cast<long>(r) - fr, cc = static_cast<long>(cell.column) - fc;
      // Takes the merged height into account, so a cell reaching down to the bottom row gets the
      // lastRow formatting.
      const bool at_last_row = r + row_span >= row_count;
      // Listed from weakest to strongest, since later blocks override earlier ones below. In the
      // top left corner, firstRow therefore wins over firstCol.
      std::vector<std::string_view> names = {"wholeTable"};
      if (!no_hband && rr >= 0 && !(last_row && at_last_row))
        names.push_back(rr % 2 == 0 ? "band1Horz" : "band2Horz");
      if (!no_vband && cc >= 0) names.push_back(cc % 2 == 0 ? "band1Vert" : "band2Vert");
      if (first_col && cell.column == 0) names.push_back("firstCol");
      if (last_col && cell.column + cell.span >= columns) names.push_back("lastCol");
      if (last_row && at_last_row) names.push_back("lastRow");
      if (first_row && r == 0) names.push_back("firstRow");
      std::vector<const Node*> blocks;
      for (std::string_view n : names)
        if (const Node* b = conditional(chain, n)) blocks.push_back(b);

      std::vector<TableStyleLayer> layers;
      // The style's general formatting comes first and the conditional blocks follow in the order
      // of names, so paragraphs receive their layers weakest first.
      if (style_ppr || style_rpr) layers.push_back({style_ppr, style_rpr});
      for (const Node* b : blocks) {
        const Node* bp = child(*b, "pPr");
        const Node* br = child(*b, "rPr");
        if (bp || br) layers.push_back({bp, br});
      }

      std::optional<std::uint32_t> background;
      // Replaces the background only when a colour is found. The calls run from table style
      // through conditional blocks to the cell itself, so the most specific usable shading
      // remains.
      const auto shade = [&](const Node* tcpr) {
        if (const Node* shd = tcpr ? child(*tcpr, "shd") : nullptr)
          if (const auto [found, color] = word_shading_color(ctx, *shd); found) background = color;
      };
      shade(style_tcpr);
      for (const Node* b : blocks) shade(child(*b, "tcPr"));
      shade(tc_pr);

      std::string css;
      constexpr std::array<std::pair<std::string_view, std::string_view>, 4> sides = {
          {{"top", ""}, {"right", "end"}, {"bottom", ""}, {"left", "start"}}};
      for (std::size_t i = 0; i < 4; ++i) {
        BorderSlot slot;
        // Edges on the outside of the table take its outer borders, the others insideH or insideV.
        // Row and column spans are included, so a merged cell touching the bottom gets the bottom
        // border.
        if (i == 0) slot = r > 0 ? borders[4] : borders[0];
        if (i == 2) slot = r + row_span < row_count ? borders[4] : borders[2];
        if (i == 1) slot = cell.column + cell.span < columns ? borders[5] : borders[1];
        if (i == 3) slot = cell.column > 0 ? borders[5] : borders[3];
        // Replaces the slot when this side is present, even with "nil", which removes the line.
        // The cell's own borders are applied last and win.
        const auto override_from = [&](const Node* tcpr) {
          const Node* b = tcpr ? child(*tcpr, "tcBorders") : nullptr;
          if (!b) return;
          if (const Node* s = side_of(*b, sides[i].first, sides[i].second))
            slot = {true, docx_border_css(*s, ctx)};
        };
        for (const Node* b : blocks) override_from(child(*b, "tcPr"));
        override_from(tc_pr);
        css += "border-" + std::string(sides[i].first) + ":" +
               border_css_value(slot.stated ? slot.spec : std::nullopt) + ";";
      }

      const Node* dir = tc_pr ? child(*tc_pr, "textDirection") : nullptr;
      const std::string_view d = dir ? attr_val(*dir).value_or("") : "";
      const bool upward = d == "btLr" || d == "btLrV";
      const bool downward = d == "tbRl" || d == "tbRlV" || d == "tbLrV";
      const Node* valign = tc_pr ? child(*tc_pr, "vAlign") : nullptr;
      const std::string_view va = valign ? attr_val(*valign).value_or("") : "";
      std::string_view v;
      if (!upward && !downward) {
        v = va == "center" ? "middle" : va == "bottom" ? "bottom" : "top";
      } else {
        // In turned text the lines run vertically, so the first paragraph's justification sets the
        // vertical position. "right" means the end of the line: the bottom for downward text, the
        // top for upward text.
        const Node* first_p = child(*cell.tc, "p");
        const Node* pjc = first_p ? path(first_p, {"pPr", "jc"}) : nullptr;
        const std::string_view j = pjc ? attr_val(*pjc).value_or("") : "";
        if (j == "center")
          v = "middle";
        else if (j == "end" || j == "right")
          v = upward ? "top" : "bottom";
        else
          v = upward ? "bottom" : "top";
      }
      // Starts from the table's margins, then lets tcMar replace single sides.
      std::array<double, 4> pad = margins;
      if (const Node* mar = tc_pr ? child(*tc_pr, "tcMar") : nullptr) margins_of(*mar, pad);
      css += "padding:" + fmt_num(pad[0]) + "pt " + fmt_num(pad[1]) + "pt " + fmt_num(pad[2]) +
             "pt " + fmt_num(pad[3]) + "pt;vertical-align:" + std::string(v);
      if (background) css += ";background-color:" + css_color(*background);
      // An exact height clips the content. For other rules the height stands on the row alone,
      // which HTML lets grow with its content.
      if (has_height && attr(*height, "hRule") == std::optional<std::string_view>("exact"))
        css += ";height:" + fmt_num(height_pt) + "pt;overflow:hidden";

      // The cell's content goes into a buffer of its own.
      std::string saved = std::exchange(ctx.out, std::string());
      // The cell starts with fresh paragraph state, and the outer state is put back afterwards, so
      // neighbouring cells do not affect each other's spacing.
      const double saved_after = ctx.prev_after;
      const auto saved_style = ctx.prev_style;
      reset_previous_paragraph(ctx);
      render_word_blocks(ctx, part, *cell.tc, layers, depth);
      // Takes the cell's HTML and gives ctx.out its former content back in one step. A nested
      // table also writes into this buffer and so ends up inside the cell.
      std::string content = std::exchange(ctx.out, std::move(saved));
      ctx.prev_after = saved_after;
      ctx.prev_style = saved_style;

      if (upward || downward) {
        // For turned text vAlign acts across the page, so it becomes a horizontal margin. "bottom"
        // pushes downward text to the left and upward text to the right.
        const std::string margin = va == "center"   ? "0 auto"
                                   : va == "bottom" ? (upward ? "0 0 0 auto" : "0 auto 0 0")
                                                    : (upward ? "0 auto 0 0" : "0 0 0 auto");
        // vertical-rl reads downwards; a half turn makes it read upwards.
        content = "<div style=\"writing-mode:vertical-rl;" +
                  std::string(upward ? "transform:rotate(180deg);" : "") +
                  "width:max-content;margin:" + margin + ";text-align:center\">" + content +
                  "</div>";
      }
      html += "<td";
      if (cell.span > 1) html += " colspan=\"" + std::to_string(cell.span) + "\"";
      if (row_span > 1) html += " rowspan=\"" + std::to_string(row_span) + "\"";
      push_style_attr(html, css);
      html += '>' + content + "</td>";
      // The table's markup reaches ctx.out only at the end, so the size of the cell's style is
      // added to ctx.charged as each cell is written.
      ctx.charged += css.size() + 16;
    }
    html += "</tr>";
  }
  --ctx.table_depth;
  html += "</table>";
  ctx.out += html;
  ++ctx.blocks;
}

}  // namespace tw::office::word
