#pragma once
// What the text a user typed into a cell is stored as: nothing (the value cleared), text, a
// boolean or a number, with dates and times typed into date-formatted cells turned into date
// serial numbers and percentages into fractions. Formulas cannot be entered; an apostrophe in
// front stores any text as it stands.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace tw::office::edit::sheet {

struct ClearValue {
  bool operator==(const ClearValue&) const = default;
};
// Clear, Text, Boolean, Number.
using CellValue = std::variant<ClearValue, std::string, bool, double>;

inline constexpr std::string_view kFormulaInputText =
    "內建編輯器不能輸入公式。要輸入以 = 開頭的文字，前面加一個 ' 。";

// `date_cell`: the cell's number format shows a date; `date1904`: the workbook's date system.
Result<CellValue> convert_cell_input(std::string_view input, bool date_cell, bool date1904);

// Days since 1970-01-01 in the proleptic Gregorian calendar, and back.
std::int64_t days_from_civil(std::int64_t year, std::uint32_t month, std::uint32_t day);
struct CivilDate {
  std::int64_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  bool operator==(const CivilDate&) const = default;
};
CivilDate civil_from_days(std::int64_t days);

}  // namespace tw::office::edit::sheet
