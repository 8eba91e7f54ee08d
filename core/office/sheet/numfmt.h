#pragma once
// The spreadsheet number-format language: a code ("#,##0.00", "[Red]0;-0", "yyyy/m/d h:mm", "@")
// split into sections and tokens, and values written the way a spreadsheet shows them under it:
// the general format, fixed point with grouping, scaling and percent, fractions, scientific
// notation, dates and times in the 1900 and 1904 systems, and the text section.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tw::office::sheet {

struct NumFmtToken {
  enum class Kind : std::uint8_t {
    Locale,
    Literal,
    DatePart,
    Elapsed,
    AmPm,
    FracSeconds,
    Digit,
    DecimalPoint,
    Comma,
    Percent,
    Exponent,
    FractionSlash,
    Text,
    General,  // "General" inside a longer code: the value in the general format
  };
  Kind kind = Kind::Literal;
  std::string text;   // Literal: the text; AmPm: the morning text
  std::string text2;  // AmPm: the afternoon text
  std::uint64_t count = 0;  // DatePart, Elapsed, FracSeconds
  char letter = 0;  // DatePart (d m M y h s e a), Elapsed (h m s); Digit: 0 # ?
  bool plus = false;  // Exponent
  std::uint16_t language = 0;  // Locale
};

struct NumFmtCondition {
  std::string op;  // < = > <= >= <>
  double threshold = 0;
};

struct NumFmtSection {
  std::vector<NumFmtToken> tokens;
  std::optional<NumFmtCondition> condition;
  std::uint32_t color_set = 0;
  std::uint32_t color = 0;
};

// A whole code, its sections tokenized; `general` for an empty code or "General".
struct NumFmtCode {
  std::vector<NumFmtSection> sections;
  bool general = false;
};

struct FormattedNumber {
  std::string text;
  std::uint32_t color_set = 0;
  std::uint32_t color = 0;
};

// Codes longer than this many characters are read as their first 255 characters.
inline constexpr std::size_t kMaxFormatCodeChars = 255;

std::vector<std::string> numfmt_split_sections(std::string_view code);
NumFmtSection numfmt_tokenize(std::string_view section);
void numfmt_push_literal(NumFmtSection& section, std::string_view text);
NumFmtCode numfmt_parse(std::string_view code);
// The first section holds a date, time or elapsed-time token.
bool is_date_format(std::string_view code);
bool is_date_format(const NumFmtCode& code);

FormattedNumber numfmt_format(double value, const NumFmtCode& code, bool date1904);
FormattedNumber numfmt_format(double value, std::string_view code, bool date1904);
// Charts: "" and "general" in any case give the general format; the colour is dropped.
std::string numfmt_apply(double value, std::string_view code);
std::string general_format(double value);
std::string text_section_format(std::string_view text, const NumFmtCode& code);
std::string text_section_format(std::string_view text, std::string_view code);
std::optional<std::string> format_datetime(double serial, const std::vector<NumFmtToken>& tokens,
                                           bool date1904);
// "yyyy-mm-dd", or "yyyy-mm-dd hh:mm:ss" when the serial has a time of day.
std::optional<std::string> iso_date_text(double serial, bool date1904);
std::string round_fixed(double value, unsigned decimals);

// The codes of one request, each tokenized once however many cells use it.
class NumFmtCache {
 public:
  const NumFmtCode& get(const std::string& code);

 private:
  std::unordered_map<std::string, std::unique_ptr<NumFmtCode>> codes_;
};

}  // namespace tw::office::sheet
