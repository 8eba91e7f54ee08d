#pragma once
// The checks of a worksheet's table parts against the worksheet: the table's range must be
// readable, its number of columns must match the range's width and, with a header row, each
// column's name must be the text of the header cell above it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/office/edit/package/package.h"
#include "core/xml/xml.h"

namespace tw::office::edit {

struct TableInfo {
  std::string ref;  // empty without one
  bool header_row = true;
  std::vector<std::string> column_names;  // empty for a column without a name
};

// Column number (1 for A) to the header cell's text.
using HeaderCells = std::map<std::uint32_t, std::string>;

// One start or empty-element tag of a table part read into `info`.
void read_table_element(const xml::Event& tag, TableInfo& info);

// The texts of the shared strings part, phonetic runs left out.
std::vector<std::string> read_shared_string_texts(std::string_view part);

// The cells of `header_row` up to the first row below it.
HeaderCells scan_header_cells(std::string_view sheet, std::uint32_t header_row,
                              const std::vector<std::string>& shared_strings);

// The table parts of the worksheet checked, in relationship Id order. `shared_strings_part` is
// the workbook's shared strings part name, none when it has none.
void check_tables(const EditPackage& package, std::string_view sheet_name, std::string_view sheet,
                  const std::optional<std::string>& shared_strings_part, ProblemList& problems);

}  // namespace tw::office::edit
