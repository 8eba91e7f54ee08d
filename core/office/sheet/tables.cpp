// The table parts and pivot table parts of a worksheet read into styled regions.
#include <algorithm>

#include "core/office/sheet/table_styles.h"

namespace tw::office::sheet {

namespace {

// The returned view points into the node's own value, so it is valid only while the XML tree
// lives. A missing key gives nullopt, which callers can tell from an empty value; with duplicate
// keys the first one wins.
std::optional<std::string_view> attr(const xml::XmlNode& node, std::string_view key) {
  for (const auto& a : node.attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

const xml::XmlNode* child(const xml::XmlNode& node, std::string_view name) {
  return xml::xml_find_child(node.children, name);
}

// An absent attribute counts as off. The match is exact and case-sensitive, so "TRUE" is off too.
bool on(std::optional<std::string_view> v) { return v && (*v == "true" || *v == "on" || *v == "1"); }

// A range reference ("B2:F20", or one cell "B2") into the region's inclusive bounds.
bool read_range(std::string_view ref, TableStyleRegion& region) {
  const auto colon = ref.find(':');
  const std::string_view a = ref.substr(0, colon);
  // With no colon, both substrings are the whole reference, so "B2" gives a region of one cell.
  const std::string_view b = colon == ref.npos ? ref : ref.substr(colon + 1);
  const auto first = parse_cell_ref(a);
  const auto last = parse_cell_ref(b);
  // Both corners must parse before any bound is written, so a failed read leaves the region
  // untouched.
  if (!first || !last) return false;
  // The corners may come in any order: "F20:B2" gives the same bounds as "B2:F20". Code that
  // subtracts first from last in unsigned arithmetic needs first <= last.
  region.first_row = std::min(first->first, last->first);
  region.last_row = std::max(first->first, last->first);
  region.first_col = std::min(first->second, last->second);
  region.last_col = std::max(first->second, last->second);
  return true;
}

// "PivotStyleLight1" to "PivotStyleLight28" are drawn in one design in the colour of N.
std::optional<TableStyle> pivot_style(std::string_view name, const Stylesheet& styles) {
  constexpr std::string_view kPrefix = "PivotStyleLight";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  const auto n = parse_unsigned(name.substr(kPrefix.size()), UINT64_MAX);
  if (!n || *n < 1 || *n > 28) return std::nullopt;
  const std::uint64_t k = (*n - 1) % 7;
  // The colours repeat every seven styles. N = 1, 8, 15 and 22 give k = 0 and index 1; N = 2 gives
  // k = 1 and index 4; N = 7 gives k = 6 and index 9. Indexes 2 and 3 are never chosen.
  const std::uint64_t index = k == 0 ? 1 : 3 + k;
  const std::span<const Argb> palette(styles.theme_colors);
  const ColorResolver resolve = [palette](const xml::XmlNode& node) {
    return color_from_attrs(palette, std::span<const xml::XmlAttr>(node.attributes));
  };
  const auto line = theme_tint_color(index, 0.4, resolve);
  const auto fill = theme_tint_color(index, 0.8, resolve);
  // Without a resolved line colour the side stays empty, and the elements below keep only their
  // bold and, for the header, its fill.
  std::optional<BorderSide> side;
  if (line) side = BorderSide{"solid", 1, *line};
  TableStyle out;
  TableStyleElement header;
  header.fill = fill;
  header.bottom = side;
  header.bold = true;
  out.emplace("headerRow", header);
  TableStyleElement ruled;
  ruled.top = side;
  ruled.bold = true;
  out.emplace("firstRowSubheading", ruled);
  out.emplace("totalRow", ruled);
  return out;
}

}  // namespace

std::optional<TableStyleRegion> table_part_region(const xml::XmlNode& root,
                                                  const xml::XmlNode* styles_root,
                                                  const Stylesheet& styles) {
  TableStyleRegion region;
  const auto ref = attr(root, "ref");
  if (!ref || !read_range(*ref, region)) return std::nullopt;
  const xml::XmlNode* info = child(root, "tableStyleInfo");
  // A table that names no style, or one that cannot be resolved, yields no region at all, not a
  // region with an empty style.
  if (!info) return std::nullopt;
  const auto name = attr(*info, "name");
  if (!name || name->empty()) return std::nullopt;
  auto style = resolve_table_style(*name, styles_root, styles);
  if (!style) return std::nullopt;
  region.style = std::move(*style);
  const auto header = attr(root, "headerRowCount");
  const auto header_count = header ? parse_unsigned(*header, UINT64_MAX) : std::nullopt;
  // Only a readable count of zero removes the header; a missing or unreadable count means one row,
  // and a count of 3 is also held to 1.
  region.header_rows = header_count && *header_count == 0 ? 0 : 1;
  const auto totals = attr(root, "totalsRowCount");
  const auto total_count = totals ? parse_unsigned(*totals, UINT64_MAX) : std::nullopt;
  // The default is the reverse of the header's: a missing or unreadable count means no total row.
  region.total_rows = total_count && *total_count != 0 ? 1 : 0;
  region.show_first_column = on(attr(*info, "showFirstColumn"));
  region.show_last_column = on(attr(*info, "showLastColumn"));
  region.show_row_stripes = on(attr(*info, "showRowStripes"));
  region.show_column_stripes = on(attr(*info, "showColumnStripes"));
  return region;
}

std::optional<TableStyleRegion> pivot_part_region(const xml::XmlNode& root, const Stylesheet& styles) {
  TableStyleRegion region;
  const xml::XmlNode* location = child(root, "location");
  if (!location) return std::nullopt;
  const auto ref = attr(*location, "ref");
  if (!ref || !read_range(*ref, region)) return std::nullopt;
  const xml::XmlNode* info = child(root, "pivotTableStyleInfo");
  const auto name = info ? attr(*info, "name") : std::nullopt;
  if (!name) return std::nullopt;
  auto style = pivot_style(*name, styles);
  if (!style) return std::nullopt;
  region.style = std::move(*style);
  const auto first_data = attr(*location, "firstDataRow");
  const auto parsed = first_data ? parse_unsigned(*first_data, UINT64_MAX) : std::nullopt;
  // A missing or unreadable offset counts as 1, and the cap bounds what is added to the row
  // numbers below.
  const std::uint64_t offset = std::min(parsed.value_or(1), kMaxPivotFirstDataRow);
  region.header_rows = offset == 0 ? 0 : 1;
  // Grand totals are marked by row in special_rows instead, from the row items.
  region.total_rows = 0;
  std::size_t row_fields = 0;
  if (const xml::XmlNode* fields = child(root, "rowFields"))
    for (const xml::XmlNode& f : fields->children)
      if (f.name == "field") ++row_fields;
  if (const xml::XmlNode* items = child(root, "rowItems")) {
    std::uint64_t k = 0;
    for (const xml::XmlNode& item : items->children) {
      if (item.name != "i") continue;
      // This cap also bounds the size of special_rows, since each item adds at most one entry.
      if (k >= kMaxPivotRowItems) break;
      // k advances for each "i" item, even one that gets no mark, so items stay in step with sheet
      // rows. With first_row 3 and offset 1, the first item is row 4 and the second row 5.
      const std::uint64_t row = region.first_row + offset + k++;
      const auto t = attr(item, "t");
      const auto r = attr(item, "r");
      if (t == "grand")
        region.special_rows[row] = SpecialRow::Total;
      else if (row_fields > 1 && !t && (!r || *r == "0"))
        region.special_rows[row] = SpecialRow::Subheading;
    }
  }
  return region;
}

// Tables come before pivot tables in the result, each in the order its targets are listed. A sheet
// without relationships gives an empty list, and a part that cannot be read or gives no region is
// skipped without affecting the others.
std::vector<TableStyleRegion> sheet_table_regions(OoxmlPackage& package,
                                                  const std::string& sheet_part,
                                                  const xml::XmlNode* styles_root,
                                                  const Stylesheet& styles) {
  std::vector<TableStyleRegion> out;
  const auto rels = package.package_rels(sheet_part);
  if (!rels) return out;
  for (const std::string& target : rels_targets_of_type(*rels, "table")) {
    const auto tree = package.package_xml(target);
    if (!tree) continue;
    if (auto region = table_part_region(tree->root(), styles_root, styles))
      out.push_back(std::move(*region));
  }
  for (const std::string& target : rels_targets_of_type(*rels, "pivotTable")) {
    const auto tree = package.package_xml(target);
    if (!tree) continue;
    if (auto region = pivot_part_region(tree->root(), styles)) out.push_back(std::move(*region));
  }
  return out;
}

}  // namespace tw::office::sheet
