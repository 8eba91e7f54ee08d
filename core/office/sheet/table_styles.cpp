/*
 * Turns a table style name into formats per element type, and works out what such a style gives
 * one cell. resolve_table_style tries the workbook's own styles first, whose elements point into
 * the list of dxf formats, and then the embedded JSON; both routes yield the same map keyed by
 * element type. table_style_cell picks the first region holding the cell and lays the elements
 * over each other in a fixed order, the later ones winning, and cell_borders fills the cell's
 * missing sides from that answer. The parsed JSON is the only shared state and is not changed
 * after its first use.
 */
#include "core/office/sheet/table_styles.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tw::office::sheet {

// Generated at build time from builtin_table_styles.json.
std::string_view builtin_table_styles_text();

namespace {

std::optional<std::string_view> attr(const xml::XmlNode& node, std::string_view key) {
  for (const auto& a : node.attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

const xml::XmlNode* child(const xml::XmlNode& node, std::string_view name) {
  return xml::xml_find_child(node.children, name);
}

// The shortest decimal text that reads back as the same number ("0.4", "-0.25").
std::string shortest(double value) {
  // A double's shortest form takes at most 24 characters, so 32 are enough. to_chars ignores the
  // locale, which keeps the decimal mark a point.
  std::array<char, 32> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  return ec == std::errc() ? std::string(buf.data(), end) : "0";
}

// JSON colours arrive here as attribute pairs, so they follow the same theme, tint and rgb rules
// as a color element in XML.
std::optional<Argb> color_element(std::span<const Argb> theme,
                                  std::span<const std::pair<std::string_view, std::string_view>> attrs) {
  return color_from_attrs(theme, attrs);
}

// Never 0, since table_style_cell takes a remainder by the sum of two band sizes: a missing or
// zero size gives 1, and 12 gives 9.
std::uint64_t band_size_of(std::optional<std::uint64_t> size) {
  if (!size || *size == 0) return 1;
  return std::min(*size, kMaxBandSize);
}

// One element object of the built-in description.
TableStyleElement builtin_element(const json& value, std::span<const Argb> theme) {
  TableStyleElement out;
  if (!value.is_object()) return out;
  if (const auto it = value.find("fill"); it != value.end()) out.fill = style_json_color(theme, *it);
  if (const auto it = value.find("font"); it != value.end())
    out.font_color = style_json_color(theme, *it);
  if (const auto it = value.find("b"); it != value.end())
    out.bold = it->is_number_integer() && it->get<std::int64_t>() == 1;
  if (const auto bd = value.find("bd"); bd != value.end() && bd->is_object()) {
    const auto side = [&](std::string_view key, std::optional<BorderSide>& slot) {
      const auto it = bd->find(key);
      if (it == bd->end()) return;
      BorderSide s{"solid", 1, 0xFF000000};
      if (it->is_object()) {
        if (const auto st = it->find("s"); st != it->end() && st->is_string()) {
          const auto& text = st->get_ref<const std::string&>();
          if (text == "double" || text == "dashed" || text == "dotted") s.style = text;
        }
        if (const auto w = it->find("w"); w != it->end() && w->is_number()) s.width = w->get<double>();
      }
      s.color = style_json_color(theme, *it).value_or(0xFF000000);
      slot = std::move(s);
    };
    side("top", out.top);
    side("right", out.right);
    side("bottom", out.bottom);
    side("left", out.left);
    side("insideH", out.inside_h);
    side("insideV", out.inside_v);
  }
  if (const auto it = value.find("size"); it != value.end() && it->is_number_unsigned())
    out.band_size = band_size_of(it->get<std::uint64_t>());
  return out;
}

// The workbook's own table style of that name, when its styles part defines one.
std::optional<TableStyle> workbook_table_style(std::string_view name, const xml::XmlNode& root,
                                               const Stylesheet& styles) {
  const xml::XmlNode* table_styles = child(root, "tableStyles");
  if (!table_styles) return std::nullopt;
  const xml::XmlNode* found = nullptr;
  for (const xml::XmlNode& s : table_styles->children)
    if (s.name == "tableStyle" && attr(s, "name") == name) {
      found = &s;
      break;
    }
  if (!found) return std::nullopt;

  const std::span<const Argb> palette(styles.theme_colors);
  const ColorResolver color = [palette](const xml::XmlNode& n) {
    return color_from_attrs(palette, std::span<const xml::XmlAttr>(n.attributes));
  };
  const SideResolver side = [palette](const xml::XmlNode& n) { return border_side(palette, n); };
  std::vector<TableStyleElement> formats;
  // dxfId is a position in this list, so other children are skipped without taking a place, while
  // a dxf with nothing in it still takes one. Formats past the limit have no valid id.
  if (const xml::XmlNode* dxfs = child(root, "dxfs"))
    for (const xml::XmlNode& d : dxfs->children) {
      if (d.name != "dxf") continue;
      if (formats.size() >= kMaxTableStyleFormats) break;
      formats.push_back(dxf_style_element(d, color, side));
    }

  TableStyle out;
  std::size_t considered = 0;
  for (const xml::XmlNode& e : found->children) {
    if (e.name != "tableStyleElement") continue;
    // Counted before the checks below, so elements that are dropped use up the limit too.
    if (considered++ >= kMaxTableStyleElements) break;
    const auto id_text = attr(e, "dxfId");
    const auto id = id_text ? parse_unsigned(*id_text, UINT64_MAX) : std::nullopt;
    if (!id || *id >= formats.size()) continue;
    const auto type = attr(e, "type");
    if (!type) continue;
    TableStyleElement element = formats[*id];
    const auto size = attr(e, "size");
    // A dxf holds no band size; it stands on the element that points at the dxf, so it is set on
    // the copy.
    element.band_size = band_size_of(size ? parse_unsigned(*size, UINT64_MAX) : std::nullopt);
    // A repeated type replaces the earlier element whole; nothing is merged.
    out.insert_or_assign(std::string(*type), std::move(element));
  }
  return out;
}

}  // namespace

std::string_view builtin_table_styles_json() { return builtin_table_styles_text(); }

const json& builtin_table_styles() {
  // A function-local static: concurrent first calls wait for the one parse.
  static const json parsed = [] {
    auto value = parse_json(builtin_table_styles_text());
    return value && value->is_object() ? std::move(*value) : json::object();
  }();
  return parsed;
}

std::optional<Argb> style_json_color(std::span<const Argb> theme, const json& value) {
  if (!value.is_object()) return std::nullopt;
  // Unsigned is tested first because a value above the signed range would turn negative when read
  // as int64. A negative or non-integer index is passed over and rgb gets its turn.
  if (const auto t = value.find("t"); t != value.end() && t->is_number_integer() &&
                                     (t->is_number_unsigned() || t->get<std::int64_t>() >= 0)) {
    const std::string index = std::to_string(t->get<std::uint64_t>());
    double tint = 0;
    if (const auto n = value.find("n"); n != value.end() && n->is_number()) tint = n->get<double>();
    const std::string tint_text = shortest(tint);
    const std::array<std::pair<std::string_view, std::string_view>, 2> attrs = {
        {{"theme", index}, {"tint", tint_text}}};
    return color_element(theme, attrs);
  }
  if (const auto rgb = value.find("rgb"); rgb != value.end()) {
    if (!rgb->is_string()) return std::nullopt;
    const std::array<std::pair<std::string_view, std::string_view>, 1> attrs = {
        {{"rgb", rgb->get_ref<const std::string&>()}}};
    return color_element(theme, attrs);
  }
  return std::nullopt;
}

std::optional<Argb> theme_tint_color(std::uint64_t index, double tint, const ColorResolver& resolve) {
  xml::XmlNode node;
  node.name = "color";
  node.attributes.emplace_back("theme", std::to_string(index));
  node.attributes.emplace_back("tint", shortest(tint));
  return resolve(node);
}

std::vector<std::string> rels_targets_of_type(const PartRels& rels, std::string_view type) {
  std::vector<std::string> out;
  for (const auto& [id, rel] : rels)
    if (!rel.external && rel.type == type && !rel.target.empty()) out.push_back(rel.target);
  // Sorting before the cut makes the 200 that stay depend on the names and not on the map's order.
  // Byte order puts table10.xml before table2.xml.
  std::sort(out.begin(), out.end());
  if (out.size() > kMaxTablePartsOfType) out.resize(kMaxTablePartsOfType);
  return out;
}

TableStyleElement dxf_style_element(const xml::XmlNode& dxf, const ColorResolver& color,
                                    const SideResolver& side) {
  TableStyleElement out;
  if (const xml::XmlNode* fill = child(dxf, "fill"))
    if (const xml::XmlNode* pattern = child(*fill, "patternFill"))
      if (attr(*pattern, "patternType") != "none") {
        const xml::XmlNode* c = child(*pattern, "bgColor");
        if (!c) c = child(*pattern, "fgColor");
        if (c) out.fill = color(*c);
      }
  if (const xml::XmlNode* font = child(dxf, "font")) {
    if (const xml::XmlNode* c = child(*font, "color")) out.font_color = color(*c);
    if (const xml::XmlNode* b = child(*font, "b")) {
      const auto v = attr(*b, "val");
      out.bold = !v || (*v != "false" && *v != "0");
    }
  }
  if (const xml::XmlNode* border = child(dxf, "border")) {
    // The second name is looked up only when the first element is absent: a right element without
    // a visible line still hides end.
    const auto one = [&](std::string_view name, std::string_view alt) -> std::optional<BorderSide> {
      const xml::XmlNode* c = child(*border, name);
      if (!c && !alt.empty()) c = child(*border, alt);
      return c ? side(*c) : std::nullopt;
    };
    out.top = one("top", "");
    out.right = one("right", "end");
    out.bottom = one("bottom", "");
    out.left = one("left", "start");
    out.inside_h = one("horizontal", "");
    out.inside_v = one("vertical", "");
  }
  out.band_size = 1;
  return out;
}

std::optional<TableStyle> resolve_table_style(std::string_view name, const xml::XmlNode* styles_root,
                                              const Stylesheet& styles) {
  // A workbook style of that name ends the search even when it resolved to no elements at all,
  // since an empty map is still a value.
  if (styles_root)
    if (auto own = workbook_table_style(name, *styles_root, styles)) return own;
  const json& builtin = builtin_table_styles();
  const auto it = builtin.find(name);
  if (it == builtin.end() || !it->is_object()) return std::nullopt;
  TableStyle out;
  for (const auto& [type, element] : it->items())
    out.insert_or_assign(type, builtin_element(element, styles.theme_colors));
  return out;
}

void apply_table_style_element(TableCellStyle& out, const TableStyleElement& e, std::uint64_t row,
                               std::uint64_t col, std::uint64_t r1, std::uint64_t c1,
                               std::uint64_t r2, std::uint64_t c2) {
  if (e.fill) out.fill = e.fill;
  if (e.font_color) out.font_color = e.font_color;
  out.bold = out.bold || e.bold;
  const auto take = [](std::optional<BorderSide>& slot, const std::optional<BorderSide>& side) {
    if (side) slot = side;
  };
  // On an edge of the area the outer side applies, elsewhere the inside one. For rows 3 to 7, row
  // 3 takes top above and inside_h below; an area of one row takes top and bottom. An absent side
  // leaves what earlier elements gave.
  take(out.top, row == r1 ? e.top : e.inside_h);
  take(out.bottom, row == r2 ? e.bottom : e.inside_h);
  take(out.left, col == c1 ? e.left : e.inside_v);
  take(out.right, col == c2 ? e.right : e.inside_v);
}

std::optional<TableCellStyle> table_style_cell(const std::vector<TableStyleRegion>& regions,
                                               std::uint64_t row, std::uint64_t col) {
  const TableStyleRegion* region = nullptr;
  for (const TableStyleRegion& r : regions)
    if (r.first_row <= row && row <= r.last_row && r.first_col <= col && col <= r.last_col) {
      region = &r;
      break;
    }
  if (!region) return std::nullopt;
  const TableStyleRegion& g = *region;
  const std::uint64_t r1 = g.first_row, c1 = g.first_col, r2 = g.last_row, c2 = g.last_col;
  const std::uint64_t h = r1 + g.header_rows;                           // the first data row
  // Guards the unsigned subtraction against wrapping. With rows 2 to 8, one header and one total
  // row, h is 3 and t is 7.
  const std::uint64_t t = r2 >= g.total_rows ? r2 - g.total_rows : 0;  // the last data row
  TableCellStyle out;
  const auto element = [&](std::string_view name) -> const TableStyleElement* {
    const auto it = g.style.find(name);
    return it == g.style.end() ? nullptr : &it->second;
  };
  const auto apply = [&](std::string_view name, std::uint64_t a1, std::uint64_t b1, std::uint64_t a2,
                         std::uint64_t b2) {
    if (const TableStyleElement* e = element(name))
      apply_table_style_element(out, *e, row, col, a1, b1, a2, b2);
  };
  // A stripe element the style lacks still counts as one row or column, so a lone firstRowStripe
  // leaves plain rows between its bands.
  const auto size = [&](std::string_view name) {
    const TableStyleElement* e = element(name);
    return e && e->band_size > 0 ? e->band_size : std::uint64_t{1};
  };

  // The order of the calls is the precedence: whole table, column stripes, row stripes, first and
  // last column, header row, marked rows, total row, with the corner cells after their row.
  apply("wholeTable", r1, c1, r2, c2);
  if (h <= row && row <= t) {
    if (g.show_column_stripes) {
      const std::uint64_t s1 = size("firstColumnStripe"), s2 = size("secondColumnStripe");
      const std::uint64_t n = (col - c1) % (s1 + s2);
      if (n < s1) {
        const std::uint64_t start = col - n;
        // The band is cut at c2, so a last band that does not fit still gets its right side at the
        // table's edge.
        apply("firstColumnStripe", h, start, t, std::min(c2, start + s1 - 1));
      } else {
        const std::uint64_t start = col - n + s1;
        apply("secondColumnStripe", h, start, t, std::min(c2, start + s2 - 1));
      }
    }
    if (g.show_row_stripes) {
      const std::uint64_t s1 = size("firstRowStripe"), s2 = size("secondRowStripe");
      // With sizes 3 and 1 and h = 3, row 6 gives n = 3, so it is in the second band, starting at
      // 6 - 3 + 3 = 6; row 7 gives n = 0 and opens a new first band.
      const std::uint64_t n = (row - h) % (s1 + s2);
      if (n < s1) {
        const std::uint64_t start = row - n;
        apply("firstRowStripe", start, c1, std::min(t, start + s1 - 1), c2);
      } else {
        const std::uint64_t start = row - n + s1;
        apply("secondRowStripe", start, c1, std::min(t, start + s2 - 1), c2);
      }
    }
  }
  const bool first_column = g.show_first_column && col == c1;
  const bool last_column = g.show_last_column && col == c2;
  if (first_column) apply("firstColumn", r1, c1, r2, c1);
  if (last_column) apply("lastColumn", r1, c2, r2, c2);
  if (row < h) {
    // h - 1 is not below r1, as row < h with row at least r1 needs a header row.
    apply("headerRow", r1, c1, h - 1, c2);
    // One column wide, so the cell takes both the left and right sides instead of inside_v.
    if (first_column) apply("firstHeaderCell", r1, col, h - 1, col);
    if (last_column) apply("lastHeaderCell", r1, col, h - 1, col);
  }
  if (const auto special = g.special_rows.find(row); special != g.special_rows.end())
    apply(special->second == SpecialRow::Total ? "totalRow" : "firstRowSubheading", row, c1, row, c2);
  if (row > t) {
    apply("totalRow", t + 1, c1, r2, c2);
    if (first_column) apply("firstTotalCell", t + 1, col, r2, col);
    if (last_column) apply("lastTotalCell", t + 1, col, r2, col);
  }
  return out;
}

StyleBorder combine_cell_borders(const StyleBorder& own, const std::optional<TableCellStyle>& table) {
  if (!table) return own;
  StyleBorder out = own;
  if (!out.top) out.top = table->top;
  if (!out.right) out.right = table->right;
  if (!out.bottom) out.bottom = table->bottom;
  if (!out.left) out.left = table->left;
  return out;
}

StyleBorder cell_borders(const ParsedSheet& sheet, const Stylesheet& styles,
                         const std::vector<TableStyleRegion>& regions, std::uint64_t row,
                         std::uint64_t col) {
  std::optional<std::uint64_t> index;
  for (const SheetRow& r : sheet.rows) {
    if (r.number != row) continue;
    // The row's style serves only columns that have no cell; a cell that is there decides with its
    // own.
    index = r.style;
    for (const SheetCell& c : r.cells)
      if (c.col == col) {
        index = c.style;
        break;
      }
    break;
  }
  StyleBorder own;
  // An index or border id outside its list leaves the cell without sides of its own, and the
  // table's show.
  if (index && *index < styles.cell_formats.size()) {
    const std::uint64_t id = styles.cell_formats[*index].border_id;
    if (id < styles.borders.size()) own = styles.borders[id];
  }
  return combine_cell_borders(own, table_style_cell(regions, row, col));
}

}  // namespace tw::office::sheet
