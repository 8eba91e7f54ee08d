/*
 * Turns the text typed into a cell into a cleared value, text, a boolean or a number. The
 * conversion tries one reading after another and falls back to the text exactly as typed, so a
 * failed date or number is no error; only a leading equals sign is refused. The small readers
 * return nothing for input they do not fully consume. Dates go through the civil calendar
 * functions, which also serve to detect days that do not exist.
 */
#include "core/office/edit/sheet/input.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "base/utf8.h"

namespace tw::office::edit::sheet {

// Counts with years that start in March, so that the leap day is the last day of a year and needs
// no special case. For 1970-01-01 the shifted year is 1969, era 4, year of era 369, day of year
// 306 and day of era 135080; 4 * 146097 + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t y, std::uint32_t m, std::uint32_t d) {
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted by 399 first to round down; year
  // -1 must fall in era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (std::int64_t(m) + 9) % 12;
  // The fraction 153 / 5 reproduces the run of 31 and 30 day months from March on: month 1 (April)
  // starts at day 31, month 2 (May) at day 61.
  const std::int64_t doy = (153 * mp + 2) / 5 + std::int64_t(d) - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far before dividing by 365; the last term keeps the final
  // day of the 400-year era in year 399 instead of 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Back from March-based months: 0 to 9 are March to December, 10 and 11 are January and
  // February, which belong to the next civil year.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (m <= 2), std::uint32_t(m), std::uint32_t(d)};
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal integer with one optional leading '+' (and '-' when `sign_minus`), digits only.
template <typename T>
std::optional<T> read_integer(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Checked here because from_chars would take a minus sign for a signed type; a value too large
  // for T fails below.
  for (char c : text)
    if (!is_digit(c)) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split_any(std::string_view text, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // The end of the text counts as a separator, so the last field is stored too. Empty fields are
    // kept: ",123" gives an empty field and "123", and empty text gives one empty field.
    if (i == text.size() || seps.find(text[i]) != std::string_view::npos) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// A decimal floating-point number: optional sign, digits with an optional point and fraction
// (at least one digit), an optional exponent; rounded to the nearest double.
std::optional<double> read_decimal(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t mantissa = i;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && is_digit(text[i])) ++i, ++digits;
  }
  // Demanding a digit also refuses "inf" and "nan", which from_chars would read as numbers.
  if (digits == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  // from_chars takes no '+' and reads the exponent's own sign.
  std::string body(text.substr(mantissa));
  if (!body.empty() && body[0] == '.') body.insert(body.begin(), '0');
  double value = 0;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // A magnitude beyond the range of double, such as 1e400, ends here, and the cell then keeps the
  // typed text.
  if (ec != std::errc() || end != body.data() + body.size()) return std::nullopt;
  return negative ? -value : value;
}

// Reads a number with optional grouping commas and an optional percent sign at the end: "1,234.5"
// is 1234.5 and "50 %" is 0.5.
std::optional<double> read_number(std::string_view t) {
  bool percent = false;
  if (!t.empty() && t.back() == '%') {
    t.remove_suffix(1);
    t = trim_white_space(t);
    if (t.empty()) return std::nullopt;
    percent = true;
  }
  std::size_t signs = 0;
  while (signs < t.size() && (t[signs] == '+' || t[signs] == '-')) ++signs;
  if (signs > 1 || signs == t.size()) return std::nullopt;
  const std::string_view after_sign = t.substr(signs);
  const std::string_view integer = after_sign.substr(0, after_sign.find_first_of(".eE"));
  if (integer.find(',') != std::string_view::npos) {
    const auto groups = split_any(integer, ",");
    // The first group has one to three digits and each later one exactly three, so "12,34" and
    // ",123" are no numbers. The sign was cut off before, so it does not count as a digit here.
    if (groups[0].empty() || groups[0].size() > 3) return std::nullopt;
    for (std::size_t g = 1; g < groups.size(); ++g)
      if (groups[g].size() != 3) return std::nullopt;
  }
  // Grouping commas belong to the integer part only: "1.2,5" is no number.
  if (after_sign.substr(integer.size()).find(',') != std::string_view::npos) return std::nullopt;
  std::string plain;
  plain.reserve(t.size());
  for (char c : t)
    if (c != ',') plain += c;
  for (char c : plain)
    if (!is_digit(c) && c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return std::nullopt;
  std::optional<double> value = read_decimal(plain);
  if (!value) return std::nullopt;
  if (percent) *value /= 100;
  if (!std::isfinite(*value)) return std::nullopt;
  return value;
}

std::optional<double> read_time(std::string_view text) {
  const auto fields = split_any(text, ":");
  if (fields.size() < 2 || fields.size() > 3) return std::nullopt;
  const auto hours = read_integer<std::uint32_t>(fields[0]);
  const auto minutes = read_integer<std::uint32_t>(fields[1]);
  if (!hours || !minutes || *hours >= 24 || *minutes >= 60) return std::nullopt;
  double seconds = 0;
  if (fields.size() == 3) {
    const auto s = read_decimal(fields[2]);
    if (!s || !(*s >= 0 && *s < 60)) return std::nullopt;
    seconds = *s;
  }
  // The fraction of a day: 13:30 is 48600 / 86400 = 0.5625.
  return (double(*hours) * 3600 + double(*minutes) * 60 + seconds) / 86400;
}

std::optional<double> read_date(std::string_view t, bool date1904) {
  std::string_view date = t;
  std::optional<std::string_view> time;
  if (const std::size_t cut = t.find_first_of("T "); cut != std::string_view::npos) {
    date = t.substr(0, cut);
    time = trim_white_space(t.substr(cut + 1));
  }
  const auto fields = split_any(date, "-/");
  if (fields.size() != 3) return std::nullopt;
  const auto year = read_integer<std::int64_t>(fields[0]);
  const auto month = read_integer<std::uint32_t>(fields[1]);
  const auto day = read_integer<std::uint32_t>(fields[2]);
  if (!year || !month || !day) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *year < 1900 || *year > 9999) return std::nullopt;
  const std::int64_t days = days_from_civil(*year, *month, *day);
  // A day past the end of its month spills into the next, so the way back differs: 2023-02-29
  // returns as 2023-03-01 and is refused.
  if (civil_from_days(days) != CivilDate{*year, *month, *day}) return std::nullopt;
  // Offsets from 1970-01-01 to day 0 of each date system: 2024-02-29 is day 19782 and becomes
  // 45351 in the 1900 system.
  double serial = double(days + (date1904 ? 24107 : 25569));
  // The 1900 system counts a 29 February 1900 that never existed as serial 60, so this day count
  // matches it only from 1 March 1900, serial 61, on.
  if (serial < (date1904 ? 0.0 : 61.0)) return std::nullopt;
  if (time) {
    const auto fraction = read_time(*time);
    if (!fraction) return std::nullopt;
    serial += *fraction;
  }
  return serial;
}

bool ascii_equal_nocase(std::string_view a, std::string_view b) { return ascii_iequal(a, b); }

}  // namespace

Result<CellValue> convert_cell_input(std::string_view input, bool date_cell, bool date1904) {
  if (input.empty()) return CellValue(ClearValue{});
  // Tested before trimming, so everything after the apostrophe is kept, spaces and a leading
  // equals sign included.
  if (input.front() == '\'') return CellValue(std::string(input.substr(1)));
  const std::string_view t = trim_white_space(input);
  if (t.empty()) return CellValue(std::string(input));
  if (t.front() == '=') return fail(std::string(kFormulaInputText));
  if (ascii_equal_nocase(t, "true")) return CellValue(true);
  if (ascii_equal_nocase(t, "false")) return CellValue(false);
  // Tried before the number, and a text that is no date still gets its chance as a plain number.
  if (date_cell)
    if (const auto serial = read_date(t, date1904)) return CellValue(*serial);
  if (const auto number = read_number(t)) return CellValue(*number);
  // Stores the untrimmed input, so "abc " keeps its space.
  return CellValue(std::string(input));
}

}  // namespace tw::office::edit::sheet
