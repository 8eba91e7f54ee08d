/*
 * Runs typed texts through the cell conversion and compares the stored values, then checks the
 * refusal of formulas and the calendar arithmetic. The conversion cases form one table, where the
 * two flags default to a plain cell in the 1900 system. Text that fails as a number or date is
 * expected back unchanged, spaces included.
 */
#include "core/office/edit/sheet/input.h"

#include <gtest/gtest.h>

namespace tw::office::edit::sheet {
namespace {

struct Case {
  std::string input;
  CellValue want;
  bool date = false;
  bool date1904 = false;
};

TEST(CellInput, Conversions) {
  const std::string text = "";
  // Numbers are compared exactly, so fractions in the table must be sums that double arithmetic
  // reproduces: 08:00:30.5 is 28830.5 seconds of 86400. The same date text appears with and
  // without the date flag, since only a date cell may turn it into a serial number.
  const Case cases[] = {
      {"", ClearValue{}},
      {"   ", std::string("   ")},
      {"'=1+1", std::string("=1+1")},
      {"'", std::string("")},
      {"' 7", std::string(" 7")},
      {"'=A1", std::string("=A1")},
      {"TRUE", true},
      {"False", false},
      {" true ", true},
      {"yes", std::string("yes")},
      {"1", 1.0},
      {"1,234.5", 1234.5},
      {"-1,000", -1000.0},
      {"12,34", std::string("12,34")},
      {"1,2345", std::string("1,2345")},
      {",123", std::string(",123")},
      {"1 000", std::string("1 000")},
      // A comma after the decimal point is no grouping: the text stays as typed.
      {"1.2,5", std::string("1.2,5")},
      {"+5", 5.0},
      {"--5", std::string("--5")},
      {"-", std::string("-")},
      {"+-5", std::string("+-5")},
      {"50%", 0.5},
      {"50 %", 0.5},
      {"%", std::string("%")},
      {"12.5%", 0.125},
      {"1e3", 1000.0},
      {"1E-2", 0.01},
      {"5.", 5.0},
      {".5", 0.5},
      {".", std::string(".")},
      {"1e400", std::string("1e400")},
      {"inf", std::string("inf")},
      {"NaN", std::string("NaN")},
      {"0x10", std::string("0x10")},
      {" 42 ", 42.0},
      {"abc ", std::string("abc ")},
      {"2024-01-05", std::string("2024-01-05")},
      {"2024-02-29", 45351.0, true},
      {"2024/1/5 13:30", 45296.5625, true},
      {"2024-01-05T08:00:30.5", 45296 + 28830.5 / 86400, true},
      {"1900-03-01", 61.0, true},
      {"1900-02-28", std::string("1900-02-28"), true},
      {"2023-02-29", std::string("2023-02-29"), true},
      {"2024-04-31", std::string("2024-04-31"), true},
      {"2024-01-05 24:00", std::string("2024-01-05 24:00"), true},
      {"2024-01-05t08:00", std::string("2024-01-05t08:00"), true},
      {"2024-01-05 8:00:60", std::string("2024-01-05 8:00:60"), true},
      {"2024-1-5-1", std::string("2024-1-5-1"), true},
      {"1904-01-01", 0.0, true, true},
      {"1903-12-31", std::string("1903-12-31"), true, true},
  };
  for (const Case& c : cases) {
    const auto got = convert_cell_input(c.input, c.date, c.date1904);
    // Malformed input must still succeed, as text; only formulas give an error.
    ASSERT_TRUE(got) << c.input;
    EXPECT_EQ(*got, c.want) << c.input;
  }
}

TEST(CellInput, FormulasAreRefused) {
  // White space in front of the equals sign does not hide it, because the test for it runs on the
  // trimmed text.
  for (const char* input : {"=A1", "  =A1", "=", "\t=SUM(A1:A3)"}) {
    const auto got = convert_cell_input(input, false, false);
    ASSERT_FALSE(got) << input;
    EXPECT_EQ(got.error().message, kFormulaInputText);
  }
}

TEST(CellInput, CivilDaysRoundTrip) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // The first day of a 400-year era in the March-based count, right after a leap day.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  // Starts before year 0, so the rounding of negative eras is covered as well, and runs past year
  // 9999; the step of 997 days lands on varying months and days.
  for (std::int64_t d = -800000; d < 3000000; d += 997) {
    const CivilDate c = civil_from_days(d);
    EXPECT_EQ(days_from_civil(c.year, c.month, c.day), d);
  }
}

}  // namespace
}  // namespace tw::office::edit::sheet
