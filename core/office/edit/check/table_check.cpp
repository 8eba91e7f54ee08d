/*
 * Compares each table part related to a worksheet with the sheet itself. check_tables follows the
 * relationships and reads each table into a TableInfo; check_table then tests the range, the
 * column count and the header texts, in that order, and a failure in either of the first two ends
 * the check of that table. For the header texts the sheet is scanned again by scan_header_cells,
 * which looks shared strings up in a list loaded on first use.
 */
#include "core/office/edit/check/table_check.h"

#include <fmt/format.h>

#include <functional>

#include "base/utf8.h"
#include "core/office/edit/check/common.h"
#include "core/office/edit/package/relationships.h"
#include "core/office/edit/xml/names.h"
#include "core/xml/text.h"

namespace tw::office::edit {

namespace {

// An empty element counts as a tag here but brings no end tag, so code that sets a flag until the
// end tag must look at the kind as well.
bool is_tag(const xml::Event& e) {
  return e.kind == xml::EventKind::StartTag || e.kind == xml::EventKind::EmptyTag;
}

// Character data with its line ends made LF, and the characters of character references and of
// the five predefined entities; other references (and CDATA sections) add nothing.
void append_collected(std::string& text, const xml::Event& e) {
  // Wider than the value check in check_sheet, which takes Text events alone: "&#49;" adds "1"
  // here and nothing there.
  if (e.kind == xml::EventKind::Text || e.kind == xml::EventKind::CharRef ||
      e.kind == xml::EventKind::EntityRef)
    (void)xml::push_entity_text(text, e);
}

// On an XML error the table keeps what was read up to that point and is checked with it.
TableInfo read_table(std::string_view part) {
  TableInfo info;
  xml::Reader reader(xml_body(part));
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    if (e.kind == xml::EventKind::End) break;
    if (is_tag(e)) read_table_element(e, info);
  }
  return info;
}

// The header row cell between its start tag and its end tag. `type` stays empty when the cell has
// no `t`.
struct PendingCell {
  std::uint32_t column = 0;
  std::string type;
  std::string text;
};

void check_table(std::string_view table_name, const TableInfo& info, std::string_view sheet,
                 const std::function<const std::vector<std::string>&()>& shared_strings,
                 ProblemList& problems) {
  const std::size_t colon = info.ref.find(':');
  const std::string_view ref = info.ref;
  // A range without a colon is a single cell: both corners are read from the same text, which
  // gives a width of 1.
  const auto first = parse_cell_ref(colon == std::string_view::npos ? ref : ref.substr(0, colon));
  const auto second = parse_cell_ref(colon == std::string_view::npos ? ref : ref.substr(colon + 1));
  if (!first || !second) {
    problems.push_back(fmt::format("{}: bad range {}", table_name, quote_text(info.ref)));
    return;
  }
  // Unsigned arithmetic on purpose: a second corner left of the first wraps.
  const std::uint32_t width = second->col - first->col + 1;
  // For B1:D9 the width is 4 - 2 + 1 = 3. For C1:A9 it is 1 - 3 + 1, which wraps to 4294967295 and
  // so shows up as a wrong number of columns.
  if (info.column_names.size() != width) {
    problems.push_back(
        fmt::format("{}: {} columns for range {}", table_name, info.column_names.size(), info.ref));
    return;
  }
  if (!info.header_row) return;
  // The header is the first row of the range. The shared strings are asked for only at this point,
  // so tables that fail earlier or have no header row do not load them.
  const HeaderCells header = scan_header_cells(sheet, first->row, shared_strings());
  for (std::size_t i = 0; i < info.column_names.size(); ++i) {
    // The column names are in table order, so entry i belongs to the sheet column i places right
    // of the first corner. A column missing from the map counts as an empty text.
    const auto it = header.find(first->col + std::uint32_t(i));
    const std::string_view text = it == header.end() ? std::string_view() : it->second;
    if (info.column_names[i] != text)
      problems.push_back(fmt::format("{}: column {} but header cell {}", table_name,
                                     quote_text(info.column_names[i]), quote_text(text)));
  }
}

}  // namespace

void read_table_element(const xml::Event& tag, TableInfo& info) {
  const std::string name = xml_local_name(tag);
  if (name == "table") {
    info.ref = edit::xml_attr_local(tag, "ref").value_or(std::string());
    // A missing attribute also differs from "0", so a table has a header row unless it says
    // otherwise.
    info.header_row = edit::xml_attr_local(tag, "headerRowCount") != "0";
  } else if (name == "tableColumn") {
    // A column without a name still adds an entry; without it the count and the positions of the
    // later names would shift.
    info.column_names.push_back(edit::xml_attr_local(tag, "name").value_or(std::string()));
  }
}

std::vector<std::string> read_shared_string_texts(std::string_view part) {
  std::vector<std::string> texts;
  bool collecting = false, phonetic = false;
  xml::Reader reader(xml_body(part));
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    if (e.kind == xml::EventKind::End) break;
    if (is_tag(e) || e.kind == xml::EventKind::EndTag) {
      const std::string name = xml_local_name(e);
      if (name == "si" && e.kind != xml::EventKind::EndTag) {
        // Each `si` gets an entry, even an empty one, because cells refer to the strings by
        // position.
        texts.emplace_back();
      } else if (name == "t") {
        // Text is appended to the latest entry, so the `t` elements of several runs in one `si`
        // join into one string.
        if (e.kind == xml::EventKind::StartTag && !phonetic) collecting = true;
        if (e.kind == xml::EventKind::EndTag) collecting = false;
      } else if (name == "rPh" && e.kind != xml::EventKind::EmptyTag) {
        // Set from the start tag of `rPh` to its end tag, which keeps the `t` inside it out. An
        // empty `rPh` is left aside, as no end tag would clear the flag.
        phonetic = e.kind == xml::EventKind::StartTag;
      }
      continue;
    }
    if (collecting && !texts.empty()) append_collected(texts.back(), e);
  }
  return texts;
}

// Follows row and column numbers as check_sheet does, counting on where `r` is missing or
// unreadable, but reports nothing. Cells outside the header row only move the column on.
HeaderCells scan_header_cells(std::string_view sheet, std::uint32_t header_row,
                              const std::vector<std::string>& shared_strings) {
  HeaderCells cells;
  std::uint32_t row = 0, column = 0;
  std::optional<PendingCell> pending;
  bool collecting = false;
  xml::Reader reader(xml_body(sheet));
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    if (e.kind == xml::EventKind::End) break;
    if (is_tag(e)) {
      const std::string name = xml_local_name(e);
      if (name == "row") {
        const auto r = edit::xml_attr_local(e, "r");
        const auto number = r ? read_unsigned32(*r) : std::nullopt;
        row = number ? *number : row + 1;
        column = 0;
        // Only the top of the sheet is read again.
        if (row > header_row) break;
      } else if (name == "c") {
        const auto r = edit::xml_attr_local(e, "r");
        const auto pos = r ? parse_cell_ref(*r) : std::nullopt;
        column = pos ? pos->col : column + 1;
        // A cell written as an empty element has no end tag to store it. The next cell replaces
        // it, and its column stays out of the map, which check_table reads as an empty text.
        if (row == header_row)
          pending = PendingCell{column, edit::xml_attr_local(e, "t").value_or(std::string()), {}};
      } else if ((name == "v" || name == "t") && pending) {
        // An empty element has nothing to collect; left on, collecting would take the blanks
        // in front of the next cell's value into its text.
        collecting = e.kind == xml::EventKind::StartTag;
      }
      continue;
    }
    if (e.kind == xml::EventKind::EndTag) {
      const std::string name = xml_local_name(e);
      if (name == "v" || name == "t") {
        collecting = false;
      } else if (name == "c" && pending) {
        std::string text;
        if (pending->type == "s") {
          const auto index = read_unsigned64(trim_white_space(pending->text));
          // An index that is unreadable or past the end leaves the text empty, so the fault
          // appears as a header mismatch.
          if (index && *index < shared_strings.size()) text = shared_strings[*index];
        } else {
          text = std::move(pending->text);
        }
        // When two cells claim the same column, the later one wins.
        cells.insert_or_assign(pending->column, std::move(text));
        pending.reset();
      }
      continue;
    }
    if (collecting && pending) append_collected(pending->text, e);
  }
  return cells;
}

void check_tables(const EditPackage& package, std::string_view sheet_name, std::string_view sheet,
                  const std::optional<std::string>& shared_strings_part, ProblemList& problems) {
  std::optional<std::vector<std::string>> shared;
  // Read at most once per worksheet, and only when a header row is compared.
  auto shared_strings = [&]() -> const std::vector<std::string>& {
    if (!shared) {
      shared.emplace();
      // A shared strings part that is not named or not found leaves an empty list, which is kept,
      // so the lookup is not repeated for the next table.
      if (shared_strings_part)
        if (const auto bytes = package_part(package, *shared_strings_part))
          shared = read_shared_string_texts(*bytes);
    }
    return *shared;
  };
  for (const auto& [id, rel] : part_relationships(package, sheet_name)) {
    // An external target lies outside the package, so there is no part to read.
    if (rel.type != "table" || rel.external) continue;
    const auto bytes = package_part(package, rel.target);
    // A table part that the package does not hold is passed over without a text.
    if (!bytes) continue;
    check_table(rel.target, read_table(*bytes), sheet, shared_strings, problems);
  }
}

}  // namespace tw::office::edit
