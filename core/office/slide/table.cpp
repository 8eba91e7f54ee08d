// Tables of graphic frames: an XHTML table in a foreignObject over the frame, with its grid,
// merged cells, table style parts, fills, borders and cell text.
#include <algorithm>
#include <charconv>

#include "base/utf8.h"
#include "core/office/slide/text.h"

namespace tw::office::slide {

namespace {

// Both limits bound the output for hostile or broken input twice over: columns and rows past them
// are dropped, and gridSpan and rowSpan are cut to the same values.
constexpr std::size_t kMaxColumns = 256;
constexpr std::size_t kMaxRows = 2000;

// A missing node and a missing attribute both count as false, so callers can pass the result of a
// failed lookup.
bool attr_flag(const Node* node, std::string_view key) {
  const auto value = node ? attr(*node, key) : std::nullopt;
  return value && flag_true(*value);
}

// table_svg fills this by position, so the order of the members has to match the order of its
// initialisers.
struct TableFlags {
  bool first_row = false, last_row = false, first_col = false, last_col = false, band_row = false,
       band_col = false;
};

// Writes a table style as XML text, so that a built-in style runs through the same lookups as one
// from the file. The element names carry no prefix because those lookups use bare names. There is
// no band2H or band2V: the even bands find nothing and fall through to wholeTbl, whose tint is
// 20000 against 40000 for the odd bands. The thin lines are 12700 EMU, 1 point, and the thick ones
// 38100, 3 points.
std::string builtin_style_text(std::string_view k) {
  const std::string key(k);
  std::string borders;
  for (std::string_view side : {"left", "right", "top", "bottom", "insideH", "insideV"})
    borders += "<" + std::string(side) +
               "><ln w=\"12700\"><solidFill><schemeClr val=\"lt1\"/></solidFill></ln></" +
               std::string(side) + ">";
  const auto tint = [&](std::string_view t) {
    return "<fill><solidFill><schemeClr val=\"" + key + "\"><tint val=\"" + std::string(t) +
           "\"/></schemeClr></solidFill></fill>";
  };
  const std::string bold_light = "<tcTxStyle b=\"on\"><schemeClr val=\"lt1\"/></tcTxStyle>";
  const std::string accent = "<fill><solidFill><schemeClr val=\"" + key + "\"/></solidFill></fill>";
  const std::string thick = "<ln w=\"38100\"><solidFill><schemeClr val=\"lt1\"/></solidFill></ln>";
  return "<tblStyle><wholeTbl><tcTxStyle><schemeClr val=\"dk1\"/></tcTxStyle><tcStyle><tcBdr>" +
         borders + "</tcBdr>" + tint("20000") + "</tcStyle></wholeTbl><band1H><tcStyle>" +
         tint("40000") + "</tcStyle></band1H><band1V><tcStyle>" + tint("40000") +
         "</tcStyle></band1V><lastCol>" + bold_light + "<tcStyle>" + accent +
         "</tcStyle></lastCol><firstCol>" + bold_light + "<tcStyle>" + accent +
         "</tcStyle></firstCol><lastRow>" + bold_light + "<tcStyle><tcBdr><top>" + thick +
         "</top></tcBdr>" + accent + "</tcStyle></lastRow><firstRow>" + bold_light +
         "<tcStyle><tcBdr><bottom>" + thick + "</bottom></tcBdr>" + accent +
         "</tcStyle></firstRow></tblStyle>";
}

// Maps a style id to the scheme colour its built-in style is drawn with. The id is upper-cased
// first, so case does not matter. An entry with an empty keyword means no style at all, while an
// id that is not listed gets accent1, so a table with an unknown style is still drawn with one.
std::optional<std::string_view> builtin_keyword(std::string id) {
  for (char& c : id)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static constexpr std::pair<std::string_view, std::string_view> kStyles[] = {
      {"{21E4AEA4-8DFA-4A89-87EB-49C32662AFE8}", "accent2"},
      {"{F5AB1C69-6EDB-4FF4-983F-18BD219EF322}", "accent3"},
      {"{00A15C55-8517-42AA-B614-E9B94910E393}", "accent4"},
      {"{7DF18680-E054-41AD-8BC1-D1AEF772440D}", "accent5"},
      {"{93296810-A885-4BE3-A3E7-6D5BEEA58F35}", "accent6"},
      {"{073A0DAA-6AF3-43AB-8588-CEC1D06C72B9}", "dk1"},
      {"{2D5ABB26-0587-4C30-8999-92F81FD0307C}", ""},
      {"{5940675A-B579-460E-94D1-54222C63F5DA}", ""},
  };
  for (const auto& [key, keyword] : kStyles)
    if (id == key) return keyword.empty() ? std::nullopt : std::optional(keyword);
  return "accent1";
}

// Finds the style in order of precedence: one written inside tblPr, then the id in tblPr, or the
// file's default id when tblPr names none. The id is looked up among the file's own styles before
// the built-in ones. Null means the table is drawn from its cells' own properties alone. The
// returned node belongs to the slide, to ctx.table_styles or to a tree held in ctx.
const Node* table_style(SlideRenderCtx& ctx, const Node* tbl_pr) {
  if (const Node* inline_style = tbl_pr ? child(*tbl_pr, "tableStyle") : nullptr)
    return inline_style;
  std::optional<std::string> id;
  if (const Node* id_node = tbl_pr ? child(*tbl_pr, "tableStyleId") : nullptr)
    id = std::string(id_node->text);
  else if (ctx.table_styles)
    if (const auto def = attr(ctx.table_styles->root(), "def")) id = std::string(*def);
  if (!id) return nullptr;
  if (ctx.table_styles) {
    // Counts every child, not just tblStyle, so the key is unique to this node. The leading #
    // keeps it apart from the keywords, which share the cache.
    std::size_t position = 0;
    for (const Node& c : ctx.table_styles->root().children) {
      if (c.name == "tblStyle") {
        const auto style_id = attr(c, "styleId");
        if (style_id && ascii_iequal(*style_id, *id)) {
          const std::string key = "#file" + std::to_string(position);
          ctx.table_style_cache.try_emplace(key, &c);
          return ctx.table_style_cache[key];
        }
      }
      ++position;
    }
  }
  const auto keyword = builtin_keyword(*id);
  if (!keyword) return nullptr;
  // A hit may be null: a failed parse is cached as well, so it is not tried again for each table.
  if (const auto hit = ctx.table_style_cache.find(*keyword); hit != ctx.table_style_cache.end())
    return hit->second;
  const Node* parsed = nullptr;
  if (auto tree = xml::xml_parse_tree(builtin_style_text(*keyword))) {
    // The context has to hold the tree, since the cached node points into it and would dangle once
    // the local result is gone.
    ctx.table_style_trees.push_back(*tree);
    parsed = &(*tree)->root();
  }
  ctx.table_style_cache.emplace(std::string(*keyword), parsed);
  return parsed;
}

// A span attribute: a decimal with optional sign; missing, unreadable or below 1 is 1.
std::int64_t span_attr(const Node& tc, std::string_view key, std::int64_t most) {
  const auto text = attr(tc, key);
  if (!text) return 1;
  std::string_view t = *text;
  // from_chars takes a minus sign but not a plus, so the plus is removed by hand.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // The whole text has to be a number: "2x" gives 1, and so does a value too large for 64 bits,
  // which reports an error and never reaches the clamp. A readable 300 with a limit of 256 gives
  // 256.
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size() || value < 1) return 1;
  return std::min(value, most);
}

// An absent line is written out as none, so every side is stated. Lines are at least 0.5 px wide,
// and each dash pattern other than solid becomes the one CSS dashed style.
std::string border_css(const std::optional<LineStyle>& line, std::string_view side) {
  if (!line) return ";border-" + std::string(side) + ":none";
  const bool dashed = line->dash && *line->dash != "solid";
  return ";border-" + std::string(side) + ":" + fmt_num(std::max(line->width, 0.5)) + "px " +
         (dashed ? "dashed " : "solid ") + css_color(line->color);
}

// Resolves a reference to a theme line: the colour comes from the reference's first child that
// parses as one, the width from entry idx of lnStyleLst. Without a colour there is no result, and
// the caller goes on to the next style part. Without an entry, as with the default idx of 0, the
// width stays 1 point.
std::optional<LineStyle> line_ref(SlideRenderCtx& ctx, const Node& ref) {
  std::optional<std::uint32_t> color;
  for (const Node& c : ref.children)
    if ((color = parse_color(ctx.colors(), c, std::nullopt))) break;
  if (!color) return std::nullopt;
  LineStyle line;
  line.color = *color;
  line.width = 1;
  const Node* entry =
      theme_style_entry(ctx, "lnStyleLst", xml::xml_attr_i64(ref.attributes, "idx", 0));
  if (const auto w = entry ? attr(*entry, "w") : std::nullopt) {
    // Trimmed because strtod skips leading space but stops at trailing space, and the check below
    // demands that the whole text is consumed. "19050 " thus gives 1.5 points. The finite check is
    // needed because strtod also accepts inf and nan.
    std::string text(*w);
    const auto first = text.find_first_not_of(" \t\r\n");
    text =
        first == text.npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(value))
      line.width = value / kEmuPerPoint;
  }
  return line;
}

}  // namespace

// Appends the table to ctx.out, or nothing when it has no grid columns or no rows. Each tr is
// walked with a running grid column, and for each cell that is not merged away the style parts are
// collected by precedence; fill, borders and text style are then searched separately through that
// list, after the cell's own properties. One cell may therefore take its fill from firstRow and
// its borders from wholeTbl.
void table_svg(SlideRenderCtx& ctx, const ShapeCtx& sc, std::span<const Node> tbl, const Box& box,
               const GroupXform& xf, std::int64_t shape_id) {
  std::vector<double> widths;
  if (const Node* grid = xml::xml_find_child(tbl, "tblGrid"))
    for (const Node& c : grid->children) {
      if (c.name != "gridCol") continue;
      if (widths.size() == kMaxColumns) break;
      // A gridCol without a width still adds a column of 0, because the number of entries decides
      // which cells lie inside the grid and which touch its right edge.
      widths.push_back(static_cast<double>(xml::xml_attr_i64(c.attributes, "w", 0)) * xf.sx /
                       kEmuPerPoint);
    }
  std::vector<const Node*> rows;
  for (const Node& c : tbl) {
    if (c.name != "tr") continue;
    if (rows.size() == kMaxRows) break;
    rows.push_back(&c);
  }
  if (widths.empty() || rows.empty()) return;
  double table_width = 0;
  for (double w : widths) table_width += w;

  const Node* tbl_pr = xml::xml_find_child(tbl, "tblPr");
  const TableFlags flags{attr_flag(tbl_pr, "firstRow"), attr_flag(tbl_pr, "lastRow"),
                         attr_flag(tbl_pr, "firstCol"), attr_flag(tbl_pr, "lastCol"),
                         attr_flag(tbl_pr, "bandRow"),  attr_flag(tbl_pr, "bandCol")};
  const Node* style = table_style(ctx, tbl_pr);

  // Table cells are not placeholders, so their text inherits from the master's otherStyle and then
  // the presentation's defaultTextStyle; either may be null.
  const Node* tx_styles =
      ctx.master && ctx.master->tree ? child(ctx.master->tree->root(), "txStyles") : nullptr;
  const Node* other_style = tx_styles ? child(*tx_styles, "otherStyle") : nullptr;
  const Node* default_style =
      ctx.presentation ? child(ctx.presentation->root(), "defaultTextStyle") : nullptr;

  const std::size_t ncols = widths.size(), nrows = rows.size();
  // The fixed layout makes the browser keep the col widths instead of fitting them to the text.
  std::string html =
      "<table style=\"border-collapse:collapse;table-layout:fixed;width:" + fmt_num(table_width) +
      "px\"><colgroup>";
  for (double w : widths) html += "<col style=\"width:" + fmt_num(w) + "px\"/>";
  html += "</colgroup><tbody>";

  for (std::size_t ri = 0; ri < nrows; ++ri) {
    const Node& tr = *rows[ri];
    html += "<tr style=\"height:" +
            fmt_num(static_cast<double>(xml::xml_attr_i64(tr.attributes, "h", 0)) * xf.sy /
                    kEmuPerPoint) +
            "px\">";
    // c is the grid column where the next cell starts; covered is how many of the following hMerge
    // cells the last gridSpan has already counted. A cell with gridSpan 3 at column 0 sets c to 3
    // and covered to 2, so its two hMerge cells are skipped without moving c, and the next real
    // cell starts at column 3.
    std::size_t c = 0;
    std::int64_t covered = 0;
    for (const Node& tc : tr.children) {
      if (tc.name != "tc") continue;
      const std::int64_t span = span_attr(tc, "gridSpan", static_cast<std::int64_t>(kMaxColumns));
      const bool h_merge = attr_flag(&tc, "hMerge");
      if (h_merge && covered > 0) {
        --covered;
        continue;
      }
      // These cells write no td, since a row span from above fills the place or it lies outside
      // the grid, but they still move c by their span so that later cells keep their columns.
      if (h_merge || attr_flag(&tc, "vMerge") || c >= ncols) {
        c += static_cast<std::size_t>(span);
        covered = span - 1;
        continue;
      }
      const std::int64_t row_span = span_attr(tc, "rowSpan", static_cast<std::int64_t>(kMaxRows));

      // The style parts that apply, most specific first.
      std::vector<const Node*> parts;
      // A part the style does not define is left out, so the searches below meet only nodes that
      // exist.
      const auto add = [&](bool applies, std::string_view name) {
        if (!applies || !style) return;
        if (const Node* p = child(*style, name)) parts.push_back(p);
      };
      add(flags.first_row && ri == 0, "firstRow");
      add(flags.last_row && ri + 1 == nrows, "lastRow");
      add(flags.first_col && c == 0, "firstCol");
      add(flags.last_col && c + 1 == ncols, "lastCol");
      if (flags.band_row) {
        // Banding starts after the header row: with first_row set, row 1 has k = 0 and takes
        // band1H, row 2 takes band2H, and the header's k of -1 takes neither. Columns work the
        // same way with first_col.
        const std::int64_t k = static_cast<std::int64_t>(ri) - (flags.first_row ? 1 : 0);
        if (k >= 0) add(true, k % 2 == 0 ? "band1H" : "band2H");
      }
      if (flags.band_col) {
        const std::int64_t k = static_cast<std::int64_t>(c) - (flags.first_col ? 1 : 0);
        if (k >= 0) add(true, k % 2 == 0 ? "band1V" : "band2V");
      }
      add(true, "wholeTbl");

      const Node* tc_pr = child(tc, "tcPr");
      // These are the defaults of the margin attributes in points, 45720 / 12700 = 3.6 and 91440 /
      // 12700 = 7.2, for a cell without tcPr.
      double top = 3.6, right = 7.2, bottom = 3.6, left = 7.2;
      std::string_view align = "top";
      if (tc_pr) {
        top =
            static_cast<double>(xml::xml_attr_i64(tc_pr->attributes, "marT", 45720)) / kEmuPerPoint;
        bottom =
            static_cast<double>(xml::xml_attr_i64(tc_pr->attributes, "marB", 45720)) / kEmuPerPoint;
        right =
            static_cast<double>(xml::xml_attr_i64(tc_pr->attributes, "marR", 91440)) / kEmuPerPoint;
        left =
            static_cast<double>(xml::xml_attr_i64(tc_pr->attributes, "marL", 91440)) / kEmuPerPoint;
        const auto anchor = attr(*tc_pr, "anchor");
        if (anchor == "b")
          align = "bottom";
        else if (anchor == "ctr")
          align = "middle";
      }
      std::string css = "padding:" + fmt_num(top) + "px " + fmt_num(right) + "px " +
                        fmt_num(bottom) + "px " + fmt_num(left) +
                        "px;vertical-align:" + std::string(align) + ";overflow:visible";

      std::optional<Paint> fill;
      if (tc_pr)
        for (const Node& f : tc_pr->children)
          if ((fill = parse_fill(ctx, f, sc.part, std::nullopt))) break;
      // Stops at the first part that yields a fill. A part whose fill cannot be parsed does not
      // end the search.
      for (std::size_t i = 0; !fill && i < parts.size(); ++i) {
        const Node* tc_style = child(*parts[i], "tcStyle");
        if (!tc_style) continue;
        if (const Node* f = child(*tc_style, "fill")) {
          for (const Node& x : f->children)
            if ((fill = parse_fill(ctx, x, sc.part, std::nullopt))) break;
        } else if (const Node* ref = child(*tc_style, "fillRef")) {
          // Only the colour inside the reference is used; the theme's fill list is not consulted.
          for (const Node& x : ref->children)
            if (auto color = parse_color(ctx.colors(), x, std::nullopt)) {
              fill = SolidPaint{*color};
              break;
            }
        }
      }
      if (fill) {
        // A background colour holds one value, so a gradient is reduced to its first colour. Any
        // other kind of fill writes nothing here, though it has already ended the search above.
        if (const auto* solid = std::get_if<SolidPaint>(&*fill))
          css += ";background-color:" + css_color(solid->color);
        else if (const auto* gradient = std::get_if<GradientPaint>(&*fill);
                 gradient && !gradient->colors.empty())
          css += ";background-color:" + css_color(gradient->colors.front());
      }

      struct Side {
        std::string_view css, own, edge, inside;
        bool on_edge;
      };
      // A side on the table's rim uses the style's outer border, the others the inside one. The
      // spans count: a cell at column 1 with span 2 in a grid of 3 reaches 1 + 2 >= 3, so its
      // right side is on the rim.
      const Side sides[] = {
          {"left", "lnL", "left", "insideV", c == 0},
          {"right", "lnR", "right", "insideV", c + static_cast<std::size_t>(span) >= ncols},
          {"top", "lnT", "top", "insideH", ri == 0},
          {"bottom", "lnB", "bottom", "insideH", ri + static_cast<std::size_t>(row_span) >= nrows},
      };
      for (const Side& side : sides) {
        std::optional<LineStyle> line;
        bool decided = false;
        // A line element in the cell settles the side even when it yields no line, which is how a
        // cell switches off a border of the style.
        if (const Node* own = tc_pr ? child(*tc_pr, side.own) : nullptr) {
          line = cell_border_line(ctx, *own, sc.part);
          decided = true;
        }
        const std::string_view name = side.on_edge ? side.edge : side.inside;
        for (std::size_t i = 0; !decided && i < parts.size(); ++i) {
          const Node* tc_style = child(*parts[i], "tcStyle");
          const Node* bdr = tc_style ? child(*tc_style, "tcBdr") : nullptr;
          const Node* edge = bdr ? child(*bdr, name) : nullptr;
          // An empty edge element says nothing, so the search moves on. An ln settles the side
          // whatever it yields, whereas an lnRef does so only when it has a colour.
          if (!edge || edge->children.empty()) continue;
          if (const Node* ln = child(*edge, "ln")) {
            line = cell_border_line(ctx, *ln, sc.part);
            decided = true;
          } else if (const Node* ref = child(*edge, "lnRef")) {
            if ((line = line_ref(ctx, *ref))) decided = true;
          }
        }
        css += border_css(line, side.css);
      }

      TextStyleOverride text_style;
      // Colours written directly in tcTxStyle are tried in all parts before any colour inside a
      // fontRef, so a direct colour in wholeTbl beats a fontRef colour in firstRow.
      for (const Node* p : parts) {
        const Node* tx = child(*p, "tcTxStyle");
        if (!tx) continue;
        for (const Node& x : tx->children) {
          if (x.name == "font" || x.name == "fontRef") continue;
          if ((text_style.color = parse_color(ctx.colors(), x, std::nullopt))) break;
        }
        if (text_style.color) break;
      }
      for (std::size_t i = 0; !text_style.color && i < parts.size(); ++i) {
        const Node* tx = child(*parts[i], "tcTxStyle");
        const Node* ref = tx ? child(*tx, "fontRef") : nullptr;
        if (!ref) continue;
        for (const Node& x : ref->children)
          if ((text_style.color = parse_color(ctx.colors(), x, std::nullopt))) break;
      }
      for (const Node* p : parts) {
        const Node* tx = child(*p, "tcTxStyle");
        const auto b = tx ? attr(*tx, "b") : std::nullopt;
        if (!b) continue;
        // The first part with the attribute decides, and a value other than "on" is an explicit
        // false. Without the attribute in any part, bold stays unset and the inherited styles
        // decide.
        text_style.bold = *b == "on";
        break;
      }

      std::string text;
      if (const Node* body = child(tc, "txBody")) {
        ListStyleChain lists;
        lists.styles = {child(*body, "lstStyle"), other_style, default_style};
        // The body's own lstStyle is the one local entry. Its slot stays in the list even when
        // null, so this count holds.
        lists.local = 1;
        lists.override_style = text_style;
        text = paragraphs_html(ctx, body->children, lists, 1, 0, true, shape_id, sc.level);
      }
      html += "<td";
      if (span > 1) html += " colspan=\"" + std::to_string(span) + "\"";
      if (row_span > 1) html += " rowspan=\"" + std::to_string(row_span) + "\"";
      html += " style=\"" + html_escape(css) + "\">" + text + "</td>";
      c += static_cast<std::size_t>(span);
      covered = span - 1;
    }
    html += "</tr>";
  }
  html += "</tbody></table>";
  // The width is the sum of the columns, not that of the frame. Visible overflow lets rows that
  // grow with their text run past the frame's height.
  ctx.out += "<foreignObject x=\"" + emu_pt(box.x) + "\" y=\"" + emu_pt(box.y) + "\" width=\"" +
             fmt_num(std::max(table_width, 1.0)) + "\" height=\"" +
             fmt_num(std::max(box.h / kEmuPerPoint, 1.0)) +
             "\" style=\"overflow:visible\"><div xmlns=\"http://www.w3.org/1999/xhtml\">" + html +
             "</div></foreignObject>";
}

}  // namespace tw::office::slide
