#pragma once
// The tables of a worksheet as a save sees them: a typed header cell renames its column, the
// name is checked (not blank, no line break, unique in the table) and the table part is written
// back with the new names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/office/edit/package/package.h"

namespace tw::office::edit::sheet {

struct SheetTable {
  std::string part;
  std::vector<std::string> columns;
  std::uint32_t first_row = 0, first_column = 0, last_column = 0;
  bool header = true;
  bool renamed = false;
};

inline constexpr std::string_view kBadColumnNameText = "表格的欄名不能空白、重複或換行。";
inline constexpr std::string_view kReferencedColumnText =
    "表格的欄名有公式在用，不能在內建編輯器改名。";

// The tables the worksheet's relationships point to, in relationship order; a table without a
// readable ref is left out.
std::vector<SheetTable> read_sheet_tables(const EditPackage& package, std::string_view worksheet);
SheetTable* header_table_of(std::vector<SheetTable>& tables, std::uint32_t row, std::uint32_t col);
Result<std::string> rename_table_column(SheetTable& table, std::uint32_t col,
                                        std::string_view input);
// Whether any formula of the package (cell formulas, calculated and totals columns, defined
// names, conditional and validation formulas) names the column `name` in a structured
// reference; renaming such a column would leave those formulas pointing at nothing.
bool column_named_by_formulas(const EditPackage& package, std::string_view name);
Result<std::string> write_table_names(std::string_view bytes, const SheetTable& table);

}  // namespace tw::office::edit::sheet
