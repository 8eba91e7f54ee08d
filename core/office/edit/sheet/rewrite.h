#pragma once
// The streaming rewrites of a workbook's parts: a worksheet with the cells one save writes put
// in their places (new rows and cells inserted in order, old values and formulas of written
// cells dropped, formats set, every row and cell numbered explicitly, the dimension widened),
// and the workbook part asking for a full recalculation when the file is next opened. Both copy
// everything they do not change byte for byte and never build a tree, so a large worksheet
// costs one pass and one output buffer.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "core/office/edit/sheet/input.h"

namespace tw::office::edit::sheet {

// The heading of every error text of a workbook save that carries a detail on the next line.
inline constexpr std::string_view kSheetSaveHeading = "無法儲存這個活頁簿的變更";
std::string sheet_save_error(std::string_view detail);

struct CellWrite {
  std::optional<std::uint64_t> style;  // set only when this save changes the cell's format
  std::optional<CellValue> value;      // set only when this save gives the cell a value
};
// By row, then column (both from 1).
using CellWrites = std::map<std::uint32_t, std::map<std::uint32_t, CellWrite>>;

struct CellInfo {
  std::uint64_t style = 0;
  bool formula = false;
};
inline std::uint64_t cell_key(std::uint32_t row, std::uint32_t col) {
  return (std::uint64_t(row) << 32) | col;
}
using CellInfos = std::unordered_map<std::uint64_t, CellInfo>;

// The namespace prefix of a qualified name with its ':' ("x:"), empty without one.
std::string edit_name_prefix(std::string_view qualified);

// 1 -> "A", 27 -> "AA", 0 -> "".
std::string column_letters(std::uint32_t column);
// The shortest plain decimal text that reads back as `value`, never with an exponent.
std::string number_text(double value);

Result<std::string> rewrite_worksheet(std::string_view bytes, const CellWrites& writes,
                                      const CellInfos& infos);

// The workbook part with fullCalcOnLoad="1" on its calcPr, which is created where missing.
Result<std::string> mark_full_calc_on_load(std::string_view bytes);

}  // namespace tw::office::edit::sheet
