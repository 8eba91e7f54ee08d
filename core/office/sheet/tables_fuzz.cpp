// Fuzz target: any bytes as a table part, whose root also serves as the styles part (its
// tableStyles and dxfs children), and as a pivot table part; the regions are asked for the
// formats of their cells and drawn over a small grid, which must stay free of script.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/office/sheet/table_styles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::office;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto tree = tw::xml::xml_parse_tree(bytes);
  if (!tree) return 0;
  const tw::xml::XmlNode& root = (*tree)->root();
  const sheet::Stylesheet styles = sheet::read_stylesheet(&root, read_theme_colors(nullptr));
  std::vector<sheet::TableStyleRegion> regions;
  if (auto r = sheet::table_part_region(root, &root, styles)) regions.push_back(std::move(*r));
  if (auto r = sheet::pivot_part_region(root, styles)) regions.push_back(std::move(*r));
  for (const sheet::TableStyleRegion& r : regions) {
    if (r.first_row > r.last_row || r.first_col > r.last_col || r.header_rows > 1 ||
        r.total_rows > 1 || r.special_rows.size() > sheet::kMaxPivotRowItems)
      std::abort();
    for (const auto& [name, element] : r.style)
      if (element.band_size < 1 || element.band_size > sheet::kMaxBandSize) std::abort();
    // The corners and a window from the first cell.
    for (std::uint64_t dr = 0; dr < 12; ++dr)
      for (std::uint64_t dc = 0; dc < 12; ++dc) {
        const std::uint64_t row = r.first_row + std::min(dr, r.last_row - r.first_row);
        const std::uint64_t col = r.first_col + std::min(dc, r.last_col - r.first_col);
        if (!sheet::table_style_cell(regions, row, col)) std::abort();
      }
    (void)sheet::table_style_cell(regions, r.last_row, r.last_col);
  }
  static const sheet::ParsedSheet grid = [] {
    static const sheet::Stylesheet plain = sheet::read_stylesheet(nullptr, read_theme_colors(nullptr));
    auto parsed = sheet::sheet_parse(
        "<worksheet><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>"
        "<c r=\"D1\"><v>1</v></c></row><row r=\"6\"><c r=\"F6\"><v>2</v></c></row></sheetData>"
        "</worksheet>",
        {}, plain, false);
    return parsed ? std::move(*parsed) : sheet::ParsedSheet{};
  }();
  const std::string html = sheet::sheet_grid_html(grid, styles, {}, regions).html;
  if (html.find("<script") != html.npos || html.find("javascript:") != html.npos) std::abort();
  return 0;
}
