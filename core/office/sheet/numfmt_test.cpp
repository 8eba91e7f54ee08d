/*
 * Pins the number-format language by example: a code and a value go in, and the shown text,
 * colour, sections or tokens are compared with fixed expectations. The first tests check whole
 * results, from numbers and dates to the text section; the later group checks the splitting and
 * tokenizing those results rest on. Tables carry the broad cases, so a new rule usually needs just
 * one more row. No test leaves state behind for another, so their order is free.
 */
#include "core/office/sheet/numfmt.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::office::sheet {
namespace {

using Kind = NumFmtToken::Kind;

struct Case {
  const char* code;
  double value;
  const char* shown;
};

TEST(NumberFormat, ValuesAreShownAsTheCodeAsks) {
  const Case cases[] = {
      {"#,##0.00", 1234.5, "1,234.50"},
      {"#,##0.00", -1234.5, "-1,234.50"},
      {"#,##0.00;(#,##0.00)", -1234.5, "(1,234.50)"},
      {"0;-0;\"zero\"", 0, "zero"},
      {"0;;", -5, ""},
      {"0", -0.4, "-0"},
      {"#", 0, "0"},
      {"#.##", 0.5, ".5"},
      {"#.##", 5, "5."},
      {"[>=100]0;[<0]\"neg \"0;0", 150, "150"},
      {"[>=100]0;[<0]\"neg \"0;0", -5, "-neg 5"},
      {"[>=100]0;[<0]\"neg \"0;0", 50, "50"},
      {"0%", 0.256, "26%"},
      {"0.0%", 0.256, "25.6%"},
      {"#,##0,", 1234567, "1,235"},
      {"0.0,,", 1234567, "1.2"},
      {"000-0000", 5551234, "555-1234"},
      {"000-0000", 12, "000-0012"},
      {"0.0??", 1.5, "1.5  "},
      {"0.00##", 1.5, "1.50"},
      {"# ?/?", 1.5, "1 1/2"},
      {"# ?/?", 2, "2"},
      {"# ?/?", 0, "0/1"},
      {"?/?", 1.5, "3/2"},
      {"# ?\?/?\?", 3.14159, "3 14/99"},
      {"# ?/8", 1.3, "1 2/8"},
      // A remainder that rounds to a whole carries instead of showing "2 1/1".
      {"# ?/?", 2.9999, "3"},
      {"# ?/4", 1.99, "2"},
      {"0.00E+00", 12345, "1.23E+04"},
      {"0.00E+00", 0.000123, "1.23E-04"},
      {"0.00E+00", 0, "0.00E+00"},
      // A mantissa that rounds up to 10 moves into the exponent.
      {"0.00E+00", 9.999, "1.00E+01"},
      {"##0.0E+0", 12345, "12.3E+3"},
      {"##0.0E+0", 999999, "1.0E+6"},
      {"0.0E-0", 12345, "1.2E4"},
      {"yyyy/m/d h:mm", 45292.75, "2024/1/1 18:00"},
      {"h:mm AM/PM", 0.75, "6:00 PM"},
      {"h:mm AM/PM", 0, "12:00 AM"},
      {"上午/下午 hh\"時\"mm\"分\"", 0.25, "上午 06時00分"},
      {"yyyy-mm-dd ddd", 60, "1900-02-29 Wed"},
      {"yyyy-mm-dd", 59, "1900-02-28"},
      {"yyyy-mm-dd", 61, "1900-03-01"},
      {"yyyy-mm-dd", 0, "1899-12-31"},
      {"hh:mm:ss", 0.999999999, "00:00:00"},
      {"ss.00", 1.5 / 86400, "01.50"},
      {"[h]:mm", 1.5, "36:00"},
      {"[mm]:ss", 0.5, "720:00"},
      {"dddd", 45292, "Monday"},
      {"ddd", 45292, "Mon"},
      {"[$-407]dddd", 45292, "Montag"},
      {"mmmmm", 45292, "J"},
      {"[$-404]mmmm dddd", 45292, "一月 星期一"},
      {"[$-404]aaa", 45292, "一"},
      {"aaaa", 45292, "星期一"},
      {"yyyy-mm-dd", -1, "########"},
      {"yyyy;yyyy", -45292, "2024"},
      {"[Red]0.0", 3, "3.0"},
      {"General", 0.5, "0.5"},
      // "General" inside a longer code is the general format, not a run of date letters.
      {"\"Total: \"General", 1234.5, "Total: 1234.5"},
      {"General;-General", -2.25, "-2.25"},
      {"[$€-407]#,##0", 1234, "€1,234"},
      {"[Color10]0", 7, "7"},
      {"[DBNum1]0", 7, "7"},
      {"mm:ss.0", 1.25 / 1440, "01:15.0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(numfmt_format(c.value, c.code, false).text, c.shown)
        << c.code << " with " << c.value;
  }
  // The largest values are written out in full, not cut or left as an exponent.
  EXPECT_EQ(numfmt_format(1e308, "0.000", false).text.size(), 309u + 4u);
}

TEST(NumberFormat, TheDateSystemsStartWhereTheyShould) {
  // Serial 0 is the first day of the 1904 system, while the 1900 system shows it as 1899-12-31.
  EXPECT_EQ(numfmt_format(0, "yyyy-mm-dd dddd", true).text, "1904-01-01 Friday");
  EXPECT_EQ(iso_date_text(45292, false), "2024-01-01");
  EXPECT_EQ(iso_date_text(45292.5, false), "2024-01-01 12:00:00");
  // A negative serial gives no text here, whereas numfmt_format fills the cell with "########".
  EXPECT_EQ(iso_date_text(-1, false), std::nullopt);
}

TEST(NumberFormat, ColourAndNonFiniteValues) {
  const FormattedNumber red = numfmt_format(3, "[Red]0.0", false);
  EXPECT_EQ(red.color_set, 1u);
  // Colours are alpha, red, green, blue from the high byte down, so opaque red is FF FF 00 00.
  EXPECT_EQ(red.color, 0xFFFF0000u);
  EXPECT_EQ(numfmt_format(1.0 / 0.0, "0.00", false).text, "#NUM!");
  EXPECT_EQ(numfmt_format(std::nan(""), "yyyy", false).text, "#NUM!");
}

TEST(NumberFormat, GeneralFormatAndRounding) {
  // Eleven integer digits still fit; twelve switch to an exponent with six significant digits, so
  // 123456789012 becomes 1.23457E+11.
  const std::pair<double, const char*> general[] = {
      {0.1 + 0.2, "0.3"},          {1.0 / 3, "0.333333333"}, {12345678901, "12345678901"},
      {123456789012, "1.23457E+11"}, {1e-10, "1E-10"},       {-5, "-5"},
      {-2.5e12, "-2.5E+12"},
  };
  for (const auto& [v, text] : general) EXPECT_EQ(general_format(v), text) << v;
  // 2.5 and 0.125 are exact in binary, so these are true ties. They go away from zero; rounding
  // half to even would give "2" and "0.12".
  EXPECT_EQ(round_fixed(2.5, 0), "3");
  EXPECT_EQ(round_fixed(0.125, 2), "0.13");
  EXPECT_EQ(numfmt_apply(0.5, ""), "0.5");
  EXPECT_EQ(numfmt_apply(0.5, "GENERAL"), "0.5");
  EXPECT_EQ(numfmt_apply(0.5, "0%"), "50%");
}

TEST(NumberFormat, TextSections) {
  // Text passes through unchanged when a lone number section has no @. A fourth section replaces
  // it, and a last section holding @ takes it even in second place.
  const std::pair<const char*, const char*> cases[] = {
      {"\"Name: \"@", "Name: abc"}, {"0.00", "abc"}, {"0;0;0;\"x\"", "x"}, {"0;@", "abc"}};
  for (const auto& [code, shown] : cases) EXPECT_EQ(text_section_format("abc", code), shown) << code;
}

TEST(NumberFormatCodes, SectionsSplitOutsideQuotesBracketsAndEscapes) {
  // The empty third section must be kept, or @ would move from fourth place to third.
  EXPECT_EQ(numfmt_split_sections("0;-0;;@"), (std::vector<std::string>{"0", "-0", "", "@"}));
  EXPECT_EQ(numfmt_split_sections("0\\;0").size(), 1u);
  EXPECT_EQ(numfmt_split_sections("\"a;b\"0").size(), 1u);
  EXPECT_EQ(numfmt_split_sections("[<;0]0").size(), 1u);
  EXPECT_EQ(numfmt_split_sections("").size(), 1u);
}

TEST(NumberFormatCodes, Tokens) {
  const NumFmtSection money = numfmt_tokenize("[Red](#,##0.00)");
  EXPECT_EQ(money.color, 0xFFFF0000u);
  // The colour bracket sets a field and leaves no token, so the parenthesis comes first.
  EXPECT_EQ(money.tokens.front().text, "(");
  EXPECT_EQ(money.tokens.back().text, ")");
  const NumFmtSection spaced = numfmt_tokenize("#,##0.00_)");
  // An underscore consumes the character after it and leaves one space.
  EXPECT_EQ(spaced.tokens.back().text, " ");

  const NumFmtSection cond = numfmt_tokenize("[>=100][Blue]0");
  ASSERT_TRUE(cond.condition);
  EXPECT_EQ(cond.condition->op, ">=");
  EXPECT_EQ(cond.condition->threshold, 100);
  EXPECT_EQ(cond.color, 0xFF0000FFu);
  EXPECT_EQ(numfmt_tokenize("[<>0]0").condition->op, "<>");
  EXPECT_FALSE(numfmt_tokenize("[>abc]0").condition);

  const NumFmtSection euro = numfmt_tokenize("[$€-407]#,##0");
  EXPECT_EQ(euro.tokens[0].text, "€");
  EXPECT_EQ(euro.tokens[1].kind, Kind::Locale);
  // The locale is hexadecimal and its low bits give the language: 407 leaves 7, and F800 leaves 0.
  EXPECT_EQ(euro.tokens[1].language, 7);
  EXPECT_EQ(numfmt_tokenize("[$-F800]").tokens.at(0).language, 0);
  EXPECT_EQ(numfmt_tokenize("[$USD]").tokens.at(0).text, "USD");

  // Collects the date letters so that month, m, can be told from minutes, M. A one- or two-letter
  // m turns into minutes after an hour or before seconds, even across a literal; mmm stays a
  // month.
  const auto letters = [](std::string_view code) {
    std::string out;
    for (const NumFmtToken& t : numfmt_tokenize(code).tokens)
      if (t.kind == Kind::DatePart || t.kind == Kind::Elapsed) out += t.letter;
    return out;
  };
  EXPECT_EQ(letters("yyyy-mm-dd hh:mm:ss"), "ymdhMs");
  EXPECT_EQ(letters("mm:ss"), "Ms");
  EXPECT_EQ(letters("h\" h \"mm"), "hM");
  EXPECT_EQ(letters("[h]:mm"), "hM");
  EXPECT_EQ(letters("mmm h"), "mh");

  const NumFmtSection secs = numfmt_tokenize("ss.000");
  // The point and zeros after seconds fold into one token; in 0.000 each character keeps its own.
  ASSERT_EQ(secs.tokens.size(), 2u);
  EXPECT_EQ(secs.tokens[1].kind, Kind::FracSeconds);
  EXPECT_EQ(secs.tokens[1].count, 3u);
  EXPECT_EQ(numfmt_tokenize("0.000").tokens.size(), 5u);

  EXPECT_EQ(numfmt_tokenize("am/pm").tokens[0].text2, "PM");
  EXPECT_EQ(numfmt_tokenize("a/p").tokens[0].text, "a");
  // The first letter sets the case of both halves, so A/p gives a capital P.
  EXPECT_EQ(numfmt_tokenize("A/p").tokens[0].text2, "P");

  const NumFmtSection fraction = numfmt_tokenize("# ?/?");
  EXPECT_EQ(fraction.tokens[3].kind, Kind::FractionSlash);
  // Without a placeholder after it, the slash is literal text.
  EXPECT_EQ(numfmt_tokenize("0?/").tokens.back().text, "/");
  EXPECT_EQ(numfmt_tokenize("1/2").tokens.size(), 1u);
  EXPECT_TRUE(numfmt_tokenize("0.00E+00").tokens[4].plus);
  // E is an exponent only when a sign follows; alone it is a date letter.
  EXPECT_EQ(numfmt_tokenize("E").tokens[0].kind, Kind::DatePart);
}

TEST(NumberFormatCodes, DateFormatsAreToldByTheirFirstSection) {
  for (const char* code : {"yyyy/m/d", "h:mm AM/PM", "[h]:mm:ss", "上午/下午 hh"})
    EXPECT_TRUE(is_date_format(code)) << code;
  // A date in a later section does not count, so 0;yyyy is a number format.
  for (const char* code : {"0.00", "@", "0;yyyy", "General", "\"x\"General"})
    EXPECT_FALSE(is_date_format(code)) << code;
}

TEST(NumberFormatCodes, LongCodesAreCutAndCachedOnce) {
  // A megabyte of code is read as its first 255 characters, once per request.
  const std::string huge = "0" + std::string(1 << 20, '0');
  NumFmtCache cache;
  const NumFmtCode& first = cache.get(huge);
  // Equal addresses show that the second lookup returned the stored parse instead of a new one.
  EXPECT_EQ(&first, &cache.get(huge));
  ASSERT_EQ(first.sections.size(), 1u);
  EXPECT_EQ(first.sections[0].tokens.size(), kMaxFormatCodeChars);
  // Each 0 is a required digit, so 7 is padded with zeros to 255 characters.
  EXPECT_EQ(numfmt_format(7, first, false).text.size(), kMaxFormatCodeChars);
}

}  // namespace
}  // namespace tw::office::sheet
