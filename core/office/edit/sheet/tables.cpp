/*
 * Finds the tables of a worksheet, renames their columns in memory and writes the names back into
 * the table part. read_sheet_tables fills the SheetTable values, header_table_of picks the one
 * whose header holds a given cell, and rename_table_column checks and stores the typed name.
 * write_table_names then matches names to tableColumn elements by position, so it needs the bytes
 * of the part the table was read from. The search for formulas that use a column is separate:
 * renaming does not run it, so a caller has to ask first.
 */
#include "core/office/edit/sheet/tables.h"

#include "base/utf8.h"
#include "core/office/edit/package/relationships.h"
#include "core/office/edit/sheet/events.h"
#include "core/office/edit/sheet/rewrite.h"
#include "core/office/edit/xml/names.h"
#include "core/office/edit/xml/tree.h"
#include "core/xml/xml.h"

namespace tw::office::edit::sheet {

std::vector<SheetTable> read_sheet_tables(const EditPackage& package, std::string_view worksheet) {
  std::vector<SheetTable> tables;
  for (const auto& [id, rel] : part_relationships(package, worksheet)) {
    if (rel.type != "table" || rel.external) continue;
    const auto part = package.parts.find(rel.target);
    if (part == package.parts.end()) continue;
    SheetTable table;
    table.part = rel.target;
    bool ref_read = false;
    const std::string_view bytes = part->second;
    xml::Reader reader(bytes);
    // A read error ends the loop just as the end of the part does; a table whose ref was already
    // read is kept with the columns seen so far.
    while (reader.advance()) {
      const xml::Event& e = reader.event();
      if (e.kind == xml::EventKind::End) break;
      if (e.kind != xml::EventKind::StartTag && e.kind != xml::EventKind::EmptyTag) continue;
      const std::string_view local = xml::local_name(e.name);
      const std::string_view inner = tag_inner(bytes, e);
      if (local == "tableColumn") {
        // A column without a name still takes a slot, because the index in `columns` is the
        // column's offset from the left edge of the table.
        table.columns.push_back(xml_attr_value(inner, "name").value_or(""));
      } else if (local == "table") {
        const auto ref = xml_attr_value(inner, "ref");
        if (ref) {
          // A single-cell ref has no colon, so both corners are that cell: "D5" gives row 5 and
          // columns 4 to 4, "A1:C10" gives row 1 and columns 1 to 3.
          const std::size_t colon = ref->find(':');
          const auto first = parse_cell_ref(std::string_view(*ref).substr(0, colon));
          const auto second =
              parse_cell_ref(colon == std::string::npos ? std::string_view(*ref)
                                                        : std::string_view(*ref).substr(colon + 1));
          if (first && second) {
            table.first_row = first->row;
            table.first_column = first->col;
            table.last_column = second->col;
            ref_read = true;
          }
        }
        // An absent headerRowCount means there is a header; just the literal "0" turns it off.
        table.header = xml_attr_value(inner, "headerRowCount") != std::optional<std::string>("0");
      }
    }
    if (ref_read) tables.push_back(std::move(table));
  }
  return tables;
}

// The result points into `tables` and is valid only while that vector is not resized. Both column
// bounds are inclusive; null means the cell is no table header.
SheetTable* header_table_of(std::vector<SheetTable>& tables, std::uint32_t row, std::uint32_t col) {
  for (SheetTable& t : tables)
    if (t.header && t.first_row == row && t.first_column <= col && col <= t.last_column) return &t;
  return nullptr;
}

// Drops one leading apostrophe, the mark for text input, and returns the name as stored. Trimming
// serves the blank test alone, so outer spaces stay in the name. On failure the table is
// unchanged.
Result<std::string> rename_table_column(SheetTable& table, std::uint32_t col,
                                        std::string_view input) {
  std::string name(!input.empty() && input.front() == '\'' ? input.substr(1) : input);
  // The subtraction is unsigned: a column left of the table wraps to a huge position, which the
  // size check below refuses.
  const std::size_t position = col - table.first_column;
  bool bad = trim_white_space(name).empty() || name.find_first_of("\r\n") != std::string::npos ||
             position >= table.columns.size();
  // The column's own slot is skipped, so keeping a name or changing just its case is allowed.
  for (std::size_t k = 0; !bad && k < table.columns.size(); ++k)
    if (k != position && ascii_iequal(table.columns[k], name)) bad = true;
  if (bad) return fail(std::string(kBadColumnNameText));
  table.columns[position] = name;
  table.renamed = true;
  return name;
}

namespace {

bool formula_element(std::string_view local) {
  return local == "f" || local == "calculatedColumnFormula" || local == "totalsRowFormula" ||
         local == "definedName" || local == "formula" || local == "formula1" || local == "formula2";
}

// Bytes outside A to Z stay as they are, so UTF-8 sequences remain intact and can be compared
// bytewise.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

}  // namespace

// The table in front of the bracket is not looked at, so a formula using a column of the same name
// in another table counts too.
bool column_named_by_formulas(const EditPackage& package, std::string_view name) {
  // A structured reference writes the column as [Name] or [@Name], with ', [, ] and # escaped
  // by a leading apostrophe.
  std::string escaped;
  for (char c : name) {
    if (c == '\'' || c == '[' || c == ']' || c == '#') escaped += '\'';
    escaped += c;
  }
  const std::string plain = ascii_lower(name), quoted = ascii_lower(escaped);
  // The closing bracket belongs to each needle, so "qty" does not match "[qty2]". An inner "[unit
  // price]" in a nested reference does match.
  const std::vector<std::string> needles{"[" + plain + "]", "[@" + plain + "]", "[" + quoted + "]",
                                         "[@" + quoted + "]"};
  for (const auto& [part, bytes] : package.parts) {
    // The length test comes first because size() - 4 would wrap for shorter names.
    if (part.size() < 4 || !ascii_iequal(std::string_view(part).substr(part.size() - 4), ".xml"))
      continue;
    if (bytes.find('[') == std::string::npos) continue;
    xml::Reader reader(bytes);
    // Depth within a formula element: child elements raise it too, so it returns to 0 at the
    // formula's own end tag.
    std::size_t inside = 0;
    while (reader.advance()) {
      const xml::Event& e = reader.event();
      if (e.kind == xml::EventKind::End) break;
      if (e.kind == xml::EventKind::StartTag) {
        if (inside || formula_element(xml::local_name(e.name))) ++inside;
      } else if (e.kind == xml::EventKind::EndTag) {
        if (inside) --inside;
      } else if (inside && (e.kind == xml::EventKind::Text || e.kind == xml::EventKind::CData)) {
        const std::string lower = ascii_lower(e.text);
        for (const std::string& needle : needles)
          if (lower.find(needle) != std::string::npos) return true;
      }
    }
  }
  return false;
}

// Copies the bytes unchanged except for the tableColumn tags, which are rebuilt with the stored
// names, renamed or not. A part that cannot be read to its end gives an error and no partial
// output.
Result<std::string> write_table_names(std::string_view bytes, const SheetTable& table) {
  std::string out;
  out.reserve(bytes.size() + 64);
  std::size_t copied = 0, k = 0;
  xml::Reader reader(bytes);
  for (;;) {
    if (!reader.advance()) return fail(sheet_save_error(reader.error().message));
    const xml::Event& e = reader.event();
    if (e.kind == xml::EventKind::End) break;
    if ((e.kind != xml::EventKind::StartTag && e.kind != xml::EventKind::EmptyTag) ||
        xml::local_name(e.name) != "tableColumn")
      continue;
    const AttrChange change{
        "name", k < table.columns.size() ? std::optional(table.columns[k]) : std::nullopt};
    ++k;
    out.append(bytes.data() + copied, e.offset - copied);
    out += '<';
    out += start_tag_set_attrs(tag_inner(bytes, e), {&change, 1});
    // A tag that was not self-closing stays open, since its children and end tag are copied later
    // from the source.
    out += e.kind == xml::EventKind::EmptyTag ? "/>" : ">";
    copied = event_end(bytes, e);
  }
  out.append(bytes.substr(copied));
  return out;
}

}  // namespace tw::office::edit::sheet
