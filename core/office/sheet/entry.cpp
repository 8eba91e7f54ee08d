/*
 * Renders one worksheet of an Excel workbook as an HTML grid with its drawings on top, plus hint
 * words drawn from what the sheet holds. The path entry point checks and opens the file, then
 * hands the package to the package entry point, which follows relationships from the workbook to
 * the sheet. Inputs are read in dependency order: theme, styles, shared strings, cells. Drawing
 * anchors go into the grid, and the positions it returns place the overlay.
 */
#include <algorithm>

#include "core/kinds/gate.h"
#include "core/office/drawing/colors.h"
#include "core/office/sheet/drawings.h"
#include "core/office/sheet/sheet.h"
#include "core/office/sheet/table_styles.h"

namespace tw::office::sheet {

namespace {

using Unexpected = std::unexpected<PackageError>;

// The content type of a plain xlsx workbook part; macro-enabled workbooks and templates carry
// others.
constexpr std::string_view kWorkbookType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// The returned view points into the node, so it must not outlive the XML tree.
std::optional<std::string_view> attr(const xml::XmlNode& node, std::string_view key) {
  for (const auto& a : node.attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

// The worksheet part a `sheet` entry names through its r:id; none for a chart sheet, a missing
// or external relationship.
std::optional<std::string> sheet_part_target(const PartRels& rels, const xml::XmlNode& sheet) {
  const auto id = xml::xml_attr_prefixed(sheet.attributes, "id");
  if (!id) return std::nullopt;
  const auto it = rels.find(std::string(*id));
  // A chart sheet's relationship has another type, so comparing with "worksheet" drops it.
  if (it == rels.end() || it->second.external || it->second.type != "worksheet" ||
      it->second.target.empty())
    return std::nullopt;
  return it->second.target;
}

// The first 32 `sheet` entries that are worksheets, with their names and parts.
std::vector<std::pair<std::string, std::string>> worksheets(const xml::XmlNode& workbook,
                                                            const PartRels& rels) {
  std::vector<std::pair<std::string, std::string>> out;
  const xml::XmlNode* sheets = xml::xml_find_child(workbook.children, "sheets");
  if (!sheets) return out;
  std::size_t looked = 0;
  for (const xml::XmlNode& s : sheets->children) {
    if (s.name != "sheet") continue;
    // Entries are counted before their target is looked up, so a chart sheet uses up one of the 32
    // places. The 33rd entry finds `looked` at 32 and ends the loop.
    if (looked++ >= kMaxSheetIndex + 1) break;
    // Skipped entries leave no gap: with a chart sheet second, the third entry gets index 1.
    if (auto target = sheet_part_target(rels, s))
      out.emplace_back(std::string(attr(s, "name").value_or("")), std::move(*target));
  }
  return out;
}

// True when serial dates count from 1904 instead of 1900, which makes the same number 1462 days
// later. A missing element or attribute means 1900.
bool workbook_date1904(const xml::XmlNode& workbook) {
  const xml::XmlNode* pr = xml::xml_find_child(workbook.children, "workbookPr");
  if (!pr) return false;
  const auto v = attr(*pr, "date1904");
  return v && (*v == "true" || *v == "on" || *v == "1");
}

bool has_rel_type(const PartRels& rels, std::string_view type) {
  return std::any_of(rels.begin(), rels.end(), [&](const auto& entry) {
    return !entry.second.external && entry.second.type == type;
  });
}

// The request's package for the renderers that hold it by pointer; the caller keeps owning it.
std::shared_ptr<OoxmlPackage> borrowed_package(OoxmlPackage& package) {
  // Aliasing an empty owner gives a pointer with no control block: it never deletes the package,
  // and copies of it don't extend the package's life.
  return std::shared_ptr<OoxmlPackage>(std::shared_ptr<void>(), &package);
}

}  // namespace

// Takes its list from the same helper as the renderer, so a name's position here is the index to
// ask for.
std::vector<std::string> sheet_names(const xml::XmlNode& workbook, const PartRels& rels) {
  std::vector<std::string> out;
  for (auto& [name, part] : worksheets(workbook, rels)) out.push_back(std::move(name));
  return out;
}

std::expected<SheetHtml, PackageError> sheet_to_html_package(OoxmlPackage& package,
                                                             std::uint32_t index,
                                                             SheetGridCollector* collector) {
  const std::string main = TW_TRY(package.find_main_part(kWorkbookType));
  const auto workbook = package.package_xml(main);
  if (!workbook || workbook->root().name != "workbook") return Unexpected(PackageError::Refused);
  const auto rels = package.package_rels(main);
  const auto sheets = worksheets(workbook->root(), *rels);
  if (index >= sheets.size()) return Unexpected(PackageError::Refused);
  // A reference into `sheets`, which has to stay alive and unchanged until the end.
  const std::string& part = sheets[index].second;
  const bool date1904 = workbook_date1904(workbook->root());
  // Names are added before the sheet is parsed, so a collector may hold them even when a later
  // step fails.
  if (collector)
    for (const auto& [name, sheet_part] : sheets) collector->sheets.push_back(name);

  std::shared_ptr<const xml::XmlTree> theme_tree;
  if (const auto theme = package.rel_target_of_type(main, "theme"))
    theme_tree = package.package_xml(*theme);
  const OfficeTheme theme = read_theme_colors(theme_tree);
  std::shared_ptr<const xml::XmlTree> styles_tree;
  if (const auto styles = package.rel_target_of_type(main, "styles"))
    styles_tree = package.package_xml(*styles);
  const Stylesheet styles = read_stylesheet(styles_tree ? &styles_tree->root() : nullptr, theme);

  // The shared strings are read once: their texts and their rich runs in the same pass.
  SharedStrings shared;
  // Cells store only an index into this table, so it has to be read before the sheet. Having no
  // such part is fine, but failing to read one ends the render.
  if (const auto strings = package.rel_target_of_type(main, "sharedStrings")) {
    const std::string bytes = TW_TRY(package.zip_read_budgeted(*strings, kPartEntryBytes));
    shared = TW_TRY(read_shared_strings_with_runs(bytes, true));
  }
  ParsedSheet parsed = TW_TRY(sheet_parse_part(package, part, shared.texts, styles, date1904));
  parsed.shared_string_html = rich_shared_strings(shared.runs, styles);

  // The drawing's pictures, charts, shapes and slicers, laid over the grid at their anchors,
  // and the table and pivot table styles painted under the cells they cover.
  const auto drawing_part = package.rel_target_of_type(part, "drawing");
  const auto drawing = drawing_part ? package.package_xml(*drawing_part) : nullptr;
  SheetDrawings drawings;
  if (drawing)
    drawings = collect_sheet_drawings(package, main, part, *drawing_part, drawing->root(), theme);
  const std::vector<TableStyleRegion> regions =
      sheet_table_regions(package, part, styles_tree ? &styles_tree->root() : nullptr, styles);
  // Has to run before the overlay, which needs the positions computed here.
  GridHtml grid = sheet_grid_html(parsed, styles, drawings.anchors, regions, collector);
  if (drawing && !drawings.anchors.empty())
    grid.html = lay_over_drawings(std::move(grid.html), drawings, grid.positions,
                                  borrowed_package(package), main, *drawing_part, drawing->root());

  const auto sheet_rels = package.package_rels(part);
  const bool comments = has_rel_type(*sheet_rels, "comments");
  // Cell notes bring a vmlDrawing of their own, so that relationship counts as a legacy drawing
  // only on a sheet without comments. A sheet with just notes thus gives "notes" and not
  // "drawings".
  const bool legacy = has_rel_type(*sheet_rels, "image") || has_rel_type(*sheet_rels, "control") ||
                      (!comments && has_rel_type(*sheet_rels, "vmlDrawing"));
  const bool drawing_rel = has_rel_type(*sheet_rels, "drawing");

  SheetHtml out;
  out.html = std::move(grid.html);
  out.truncated = grid.truncated;
  out.missing_results = parsed.missing_results;
  // Hints are added in a fixed order, each at most once; the tests compare the whole list.
  if (out.truncated) out.hints.emplace_back("limit");
  if (out.missing_results > 0) out.hints.emplace_back("formulas");
  if (parsed.volatile_formulas) out.hints.emplace_back("volatile");
  if (drawings.skipped > 0 || legacy || (!comments && parsed.has_drawing && !drawing_rel))
    out.hints.emplace_back("drawings");
  if (parsed.has_conditional) out.hints.emplace_back("conditional");
  if (comments) out.hints.emplace_back("notes");
  return out;
}

Result<SheetHtml> sheet_to_html(std::string_view path, std::uint32_t index,
                                SheetGridCollector* collector) {
  if (office_kind_of(path) != OfficeKind::Excel || index > kMaxSheetIndex)
    return fail(std::string(kOpenFormatRefused));
  // The package is opened from the file handle that was checked, not by looking the path up again.
  auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  auto package = OoxmlPackage::open(std::move(checked.file), checked.size);
  if (!package) return fail(std::string(kOpenFormatRefused));
  auto html = sheet_to_html_package(**package, index, collector);
  // Only an exceeded limit keeps its own message; other package errors become the general refusal.
  if (!html)
    return fail(std::string(html.error() == PackageError::Limit ? kOfficePreviewLimit
                                                                : kOpenFormatRefused));
  return std::move(*html);
}

}  // namespace tw::office::sheet
