/*
 * Turns a list of cell edits into replaced parts of a spreadsheet package and saves them through
 * save_office_package. sheet_save_edits sets up the steps; its edit step calls sheet_apply_edits,
 * which finds the workbook, merges the edits by sheet and cell, scans each edited worksheet for
 * what its cells hold now, and rewrites worksheets, tables, styles and workbook as needed. The
 * list `touched` links two steps: the edit fills it with sheet positions, and the check of the
 * written file reads those sheets back. An error at one cell fails the whole save.
 */
#include "core/office/edit/sheet/apply.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <unordered_set>

#include "base/utf8.h"
#include "core/office/edit/package/relationships.h"
#include "core/office/edit/sheet/events.h"
#include "core/office/edit/sheet/grid.h"
#include "core/office/edit/sheet/input.h"
#include "core/office/edit/sheet/rewrite.h"
#include "core/office/edit/sheet/styles.h"
#include "core/office/edit/sheet/tables.h"
#include "core/office/edit/xml/names.h"
#include "core/office/edit/xml/tree.h"
#include "core/xml/text.h"
#include "core/xml/xml.h"

namespace tw::office::edit::sheet {

// Puts the text in double quotes for error messages, with quotes, backslashes and control
// characters escaped.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

namespace {

using xml::EventKind;
constexpr std::size_t kMaxWorksheets = 32;

// Reads a whole decimal number or nothing: "12x", "-5", an empty text and a value too large for T
// all give nullopt. One leading '+' is removed first because from_chars does not take it.
template <typename T>
std::optional<T> read_unsigned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = *text;
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

struct WorkbookScan {
  std::vector<std::string> worksheets;
  bool date1904 = false;
};

// Lists the worksheets' part names in workbook order. Sheets whose relationship is missing,
// external or of another type are left out, so a position counts worksheets only: with a chart
// sheet between two worksheets, the second worksheet is position 1.
WorkbookScan scan_workbook(std::string_view bytes, const PartRelationships& rels) {
  WorkbookScan out;
  xml::Reader reader(bytes);
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    if (e.kind == EventKind::End) break;
    if (e.kind != EventKind::StartTag && e.kind != EventKind::EmptyTag) continue;
    const std::string_view local = xml::local_name(e.name);
    if (local == "workbookPr") {
      const auto v = xml_attr_value(tag_inner(bytes, e), "date1904");
      out.date1904 =
          v == std::optional<std::string>("true") || v == std::optional<std::string>("1");
    } else if (local == "sheet" && out.worksheets.size() < kMaxWorksheets) {
      for (const xml::Attribute& a : e.attributes) {
        const std::size_t colon = a.name.find(':');
        // The relationship id is the attribute with a prefix, such as r:id; this passes over
        // `sheetId` and an `id` without a prefix. The first match decides, whether or not it leads
        // to a worksheet.
        if (colon == std::string_view::npos || a.name.substr(colon + 1) != "id") continue;
        const auto id = xml::attribute_value(a.value);
        if (!id) break;
        const auto rel = rels.find(*id);
        if (rel != rels.end() && rel->second.type == "worksheet" && !rel->second.external)
          out.worksheets.push_back(rel->second.target);
        break;
      }
    }
  }
  return out;
}

struct ColumnStyle {
  std::uint32_t first = 0, last = 0;
  std::uint64_t style = 0;
};

// What the worksheet says about its edited cells, and the formats of rows and columns.
void prescan(std::string_view bytes,
             const std::map<std::pair<std::uint32_t, std::uint32_t>, CellChange>& edits,
             CellInfos& infos, std::map<std::uint32_t, std::uint64_t>& row_styles,
             std::vector<ColumnStyle>& col_styles) {
  std::unordered_set<std::uint64_t> edited;
  for (const auto& [pos, change] : edits) edited.insert(cell_key(pos.first, pos.second));
  xml::Reader reader(bytes);
  std::uint32_t row = 0, col = 0;
  CellInfo* inside = nullptr;
  std::string scratch;
  // The returned view may point into `scratch`, which the next call that has to decode an entity
  // overwrites. Callers therefore parse or compare one value before asking for the next.
  const auto attr = [&](const xml::Event& e,
                        std::string_view name) -> std::optional<std::string_view> {
    for (const xml::Attribute& a : e.attributes) {
      if (a.name != name) continue;
      if (a.value.find('&') == std::string_view::npos) return a.value;
      auto v = xml::attribute_value(a.value);
      if (!v) return std::nullopt;
      scratch = std::move(*v);
      return std::string_view(scratch);
    }
    return std::nullopt;
  };
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    if (e.kind == EventKind::End) break;
    const std::string_view local = xml::local_name(e.name);
    if (e.kind == EventKind::EndTag) {
      if (local == "c") inside = nullptr;
      continue;
    }
    if (e.kind != EventKind::StartTag && e.kind != EventKind::EmptyTag) continue;
    if (local == "row") {
      const auto r = read_unsigned<std::uint32_t>(attr(e, "r"));
      // A row without a number follows the one before it, so the first such row is 1. Columns work
      // the same way and start again with each row.
      row = r ? *r : row + 1;
      col = 0;
      const auto custom = attr(e, "customFormat");
      // A row's format counts only when customFormat is on; an `s` without it is ignored.
      if (custom && (*custom == "true" || *custom == "1")) {
        const std::optional<std::string> custom_copy(custom ? std::optional(std::string(*custom))
                                                            : std::nullopt);
        if (const auto s = read_unsigned<std::uint64_t>(attr(e, "s"))) row_styles[row] = *s;
      }
    } else if (local == "c") {
      const auto r = attr(e, "r");
      const auto ref = r ? parse_cell_ref(*r) : std::nullopt;
      // Only the column is taken from the cell's reference; the row comes from the enclosing row
      // element.
      col = ref ? ref->col : col + 1;
      inside = nullptr;
      // Only edited cells get an entry, so afterwards an edited position without one means the
      // worksheet has no such cell.
      if (edited.count(cell_key(row, col))) {
        CellInfo& info = infos[cell_key(row, col)];
        info.style = read_unsigned<std::uint64_t>(attr(e, "s")).value_or(0);
        info.formula = false;
        // Only a cell with content can hold an `f`. The pointer is cleared at every new cell
        // before `infos` can grow, so it refers to the current entry alone.
        if (e.kind == EventKind::StartTag) inside = &info;
      }
    } else if (local == "f" && inside) {
      inside->formula = true;
    } else if (local == "col") {
      const auto min = read_unsigned<std::uint32_t>(attr(e, "min"));
      const auto max = read_unsigned<std::uint32_t>(attr(e, "max"));
      const auto style = read_unsigned<std::uint64_t>(attr(e, "style"));
      if (min && max && style) col_styles.push_back({*min, *max, *style});
    }
  }
}

}  // namespace

// Builds the replacements from the loaded package without altering it. `touched` receives the
// position of each rewritten sheet in ascending order, and the caller needs it for the check after
// writing.
Result<PackageChanges> sheet_apply_edits(const EditPackage& package,
                                         const std::vector<CellEdit>& edits,
                                         std::vector<std::uint64_t>& touched) {
  PackageChanges changes;
  std::string workbook;
  // The map is ordered by Id, so with several internal officeDocument relationships the one with
  // the lowest Id in byte order is used.
  for (const auto& [id, rel] : part_relationships(package, "")) {
    if (rel.type == "officeDocument" && !rel.external) {
      workbook = rel.target;
      break;
    }
  }
  if (workbook.empty()) return fail(sheet_save_error("no workbook"));
  const PartRelationships rels = part_relationships(package, workbook);
  WorkbookScan scan;
  const auto workbook_part = package.parts.find(workbook);
  // If the workbook part is not in the package the scan stays empty, and every edit is then
  // refused by the position check below.
  if (workbook_part != package.parts.end()) scan = scan_workbook(workbook_part->second, rels);

  bool formats_wanted = false;
  for (const CellEdit& e : edits)
    if (e.style &&
        (e.style->bold || e.style->italic || e.style->color || e.style->fill || e.style->align))
      formats_wanted = true;
  PreparedStyles styles =
      TW_TRY(prepare_styles(package, workbook, rels, formats_wanted, changes.replaced));

  using SheetEdits = std::map<std::pair<std::uint32_t, std::uint32_t>, CellChange>;
  // Ordered by sheet, then row, then column, so edits are handled in that order whatever order
  // they came in.
  std::map<std::uint64_t, SheetEdits> by_sheet;
  for (const CellEdit& e : edits) {
    std::string upper = e.cell;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    const auto ref = parse_cell_ref(upper);
    if (!ref) return fail(sheet_save_error("cell " + quoted_text(e.cell)));
    // Several edits of one cell merge into one change: an input for "b2" and a fill for "B2" are
    // both applied. Where two edits set the same property, the later one wins.
    CellChange& change = by_sheet[e.sheet][{ref->row, ref->col}];
    if (e.input) change.input = e.input;
    if (e.style) {
      if (e.style->bold) change.bold = e.style->bold;
      if (e.style->italic) change.italic = e.style->italic;
      if (e.style->color) change.color = e.style->color;
      if (e.style->fill) change.fill = e.style->fill;
      if (e.style->align) change.align = e.style->align;
    }
  }

  bool values_changed = false;
  for (const auto& [position, cells] : by_sheet) {
    if (position >= scan.worksheets.size())
      return fail(sheet_save_error(fmt::format("sheet {}", position)));
    const std::string& name = scan.worksheets[position];
    const auto part = package.parts.find(name);
    if (part == package.parts.end()) return fail(sheet_save_error("part " + name));
    const std::string_view bytes = part->second;

    CellInfos infos;
    std::map<std::uint32_t, std::uint64_t> row_styles;
    std::vector<ColumnStyle> col_styles;
    prescan(bytes, cells, infos, row_styles, col_styles);
    for (const auto& [pos, change] : cells) {
      const std::uint64_t key = cell_key(pos.first, pos.second);
      // Cells that the worksheet lacks still need an entry, because the loop that builds the
      // writes looks up each edited cell with at(). A new cell takes its row's format if there is
      // one, else that of the first column range that covers it.
      if (infos.count(key)) continue;
      CellInfo info;
      if (const auto rs = row_styles.find(pos.first); rs != row_styles.end()) {
        info.style = rs->second;
      } else {
        for (const ColumnStyle& cs : col_styles) {
          if (cs.first <= pos.second && pos.second <= cs.last) {
            info.style = cs.style;
            break;
          }
        }
      }
      infos.emplace(key, info);
    }
    std::vector<SheetTable> tables = read_sheet_tables(package, name);

    CellWrites writes;
    for (const auto& [pos, change] : cells) {
      const CellInfo& info = infos.at(cell_key(pos.first, pos.second));
      CellWrite write;
      // The format is settled before the input is converted, since whether the input is read as a
      // date depends on the format the cell ends up with.
      std::uint64_t format = info.style;
      if (change.has_format()) {
        if (!styles.plan) return fail(std::string(kNoStylesText));
        format = TW_TRY(derive_cell_format(*styles.plan, info.style, change));
        write.style = format;
      }
      if (change.input) {
        // Only a new input is refused on a formula cell; a change of format alone goes through.
        if (info.formula) return fail(std::string(kFormulaCellText));
        if (SheetTable* table = header_table_of(tables, pos.first, pos.second)) {
          // Index of the column within its table: with first_column 3, a cell in column 5 gives
          // columns[2]. An index past the list gives an empty old name.
          const std::size_t at = pos.second - table->first_column;
          const std::string old = at < table->columns.size() ? table->columns[at] : std::string();
          std::string name = TW_TRY(rename_table_column(*table, pos.second, *change.input));
          // Renaming is refused when formulas in the package use the old name, as they would go on
          // referring to a column that no longer exists. An unchanged name passes.
          if (name != old && column_named_by_formulas(package, old))
            return fail(std::string(kReferencedColumnText));
          // The cell gets the name that the rename returned, not the raw input, so the header cell
          // and the table's column list agree.
          write.value = CellValue(std::move(name));
        } else {
          const std::vector<bool>& dates = styles.plan ? styles.plan->dates : styles.dates;
          // A format index beyond the list counts as not a date.
          const bool date_cell = format < dates.size() && dates[format];
          write.value = TW_TRY(convert_cell_input(*change.input, date_cell, scan.date1904));
        }
        values_changed = true;
      }
      writes[pos.first][pos.second] = std::move(write);
    }
    changes.replaced[name] = TW_TRY(rewrite_worksheet(bytes, writes, infos));
    // Written after all cells of the sheet, so several renames in one table end up in a single
    // rewrite of its part.
    for (const SheetTable& table : tables) {
      if (!table.renamed) continue;
      changes.replaced[table.part] = TW_TRY(write_table_names(package.parts.at(table.part), table));
    }
    touched.push_back(position);
  }

  // Left until every sheet is done because formats derived for any of them are collected in the
  // one plan.
  if (styles.plan && !styles.plan->new_cell_xfs.empty() && styles.part && styles.bytes)
    changes.replaced[*styles.part] = TW_TRY(rewrite_styles_part(*styles.plan, *styles.bytes));
  // Other cells may hold results computed from the old values, so the workbook is marked for full
  // calculation on load. Edits of format alone leave it as it was.
  if (values_changed && workbook_part != package.parts.end())
    changes.replaced[workbook] = TW_TRY(mark_full_calc_on_load(workbook_part->second));
  return changes;
}

Result<void> sheet_check_saved(const std::vector<std::uint64_t>& touched,
                               std::string_view written) {
  // The grids are thrown away; what counts is that each edited sheet can be read from the written
  // file. The first failure ends the check.
  for (const std::uint64_t position : touched) TW_TRY(read_sheet_grid(written, position));
  return {};
}

// Limits and file kinds are checked before anything is opened. The steps capture local variables
// by reference, which holds because save_office_package runs them before it returns.
Result<SavedOfficeFile> sheet_save_edits(std::string_view source, std::string_view destination,
                                         const std::vector<CellEdit>& edits,
                                         const output::ReplaceArg& replace,
                                         const std::optional<std::string>& version) {
  if (edits.size() > kMaxSheetEdits) return fail(sheet_save_error("too many edits"));
  const auto source_kind = extension_lower_opt(source);
  if (!source_kind) return fail(std::string("OPEN_FORMAT_REFUSED"));
  if (extension_lower_opt(destination) != source_kind) return fail(std::string(kOtherKindText));
  std::vector<std::uint64_t> touched;
  SaveSteps steps;
  if (version) {
    // The very bytes the save edits are the ones the grid was read from.
    steps.check_source = [&](const platform::File& file, std::uint64_t size) -> Result<void> {
      if (TW_TRY(file_version(file, size)) != *version)
        return fail(std::string(kWorkbookChangedText));
      return {};
    };
  }
  steps.edit = [&](const EditPackage& package) -> Result<PackageChanges> {
    // Runs after the source has been loaded and, when a version is given, compared, so a changed
    // workbook is reported ahead of a wrong kind.
    if (*source_kind != PackageKind::Sheet) return fail(std::string("OPEN_FORMAT_REFUSED"));
    PackageChanges changes = TW_TRY(sheet_apply_edits(package, edits, touched));
    if (changes.replaced.empty() && changes.removed.empty())
      return fail(std::string(kNoChangesText));
    return changes;
  };
  // Runs after the edit step, when `touched` already holds the positions to read back.
  steps.check_written_file = [&](std::string_view written) {
    return sheet_check_saved(touched, written);
  };
  return save_office_package(source, destination, replace, steps);
}

}  // namespace tw::office::edit::sheet
