/*
 * Fixes the exact characters of the markup helpers, since other output is built from these strings
 * and a changed digit or entity would show there. Each test is a table run through one function,
 * with rows placed at the edges of its rules: rounding ties, opaque against nearly opaque colours,
 * characters XML can't hold, and the last number of each label style. The tests share no state.
 */
#include "core/office/markup/markup.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tw::office {
namespace {

// Ties are decided by the stored binary value: 0.125 is exact and goes to the even digit, while
// 0.005 is stored slightly above its decimal value and 0.015 slightly below, so both give "0.01".
TEST(OfficeMarkup, Numbers) {
  const struct {
    double value;
    std::string want;
  } cases[] = {
      {12.0, "12"},
      {12.5, "12.5"},
      {612.345, "612.35"},  // the binary value lies above the tie
      {-3.456, "-3.46"},
      {-0.004, "0"},
      {-0.0, "0"},
      {100.004, "100"},
      {0.0000001, "0"},
      {0.125, "0.12"},  // an exact tie goes to the even digit
      {0.375, "0.38"},
      {0.005, "0.01"},
      {0.015, "0.01"},
      {1.5, "1.5"},
      {1e20, "100000000000000000000"},
      {std::numeric_limits<double>::quiet_NaN(), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_num(c.value), c.want) << c.value;
  const std::string big = fmt_num(1e300);
  // 1e300 has 301 digits before the point, so the size shows that no exponent was used and nothing
  // was cut off.
  EXPECT_EQ(big.size(), 301u);
  EXPECT_EQ(big.find('.'), std::string::npos);
}

// Alpha 0xFE rounds to 1 but keeps the rgba form, because the short form is chosen by the byte and
// not by the rounded value.
TEST(OfficeMarkup, Colours) {
  const struct {
    std::uint32_t argb;
    std::string want;
  } cases[] = {
      {0xFF4472C4, "#4472c4"},
      {0xFF000000, "#000000"},
      {0x80FF0000, "rgba(255,0,0,0.5)"},
      {0x00FFFFFF, "rgba(255,255,255,0)"},
      {0x400A141E, "rgba(10,20,30,0.25)"},
      {0xFE0A141E, "rgba(10,20,30,1)"},
      {0xFFABCDEF, "#abcdef"},
  };
  for (const auto& c : cases) EXPECT_EQ(css_color(c.argb), c.want) << std::hex << c.argb;
}

// U+FFFD differs from the two dropped characters only in its last byte, 0xBD, and must stay. The
// row with a zero byte gives its length, or the string would end there.
TEST(OfficeMarkup, EscapedText) {
  const struct {
    std::string text, want;
  } cases[] = {
      {"", ""},
      {"a\vb", "a b"},
      {std::string("a\0b\fc", 5), "abc"},
      {"\t\n\r", "\t\n\r"},
      {"\u00A0", "\u00A0"},
      {"it's <a href=\"x\">&</a>", "it&#39;s &lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;"},
      {"x\uFFFEy\uFFFFz\uFFFD", "xyz\uFFFD"},
      {"\x7F\u0085\U0001F600\uE000", "\x7F\u0085\U0001F600\uE000"},
  };
  for (const auto& c : cases) EXPECT_EQ(html_escape(c.text), c.want) << c.text;
}

// 702 is 26 * 26 + 26, the last two-letter label, and 703 starts the three-letter ones. Likewise
// 3999 is the last Roman label and 4000 is decimal.
TEST(OfficeMarkup, AutomaticNumberingLabels) {
  struct Case {
    std::string_view scheme;
    std::int64_t n;
    std::string want;
  } cases[] = {
      {"arabicPeriod", 3, "3."},
      {"arabicParenR", 28, "28)"},
      {"arabicParenBoth", 3, "(3)"},
      {"arabicPlain", 28, "28"},
      {"alphaLcPeriod", 28, "ab."},
      {"alphaUcParenR", 3, "C)"},
      {"alphaLcPlain", 702, "zz"},
      {"alphaLcPlain", 703, "aaa"},
      {"alphaLcPlain", 0, ""},
      {"romanLcPeriod", 28, "xxviii."},
      {"romanUcParenBoth", 3, "(III)"},
      {"romanUcPlain", 3999, "MMMCMXCIX"},
      {"romanLcPlain", 4000, "4000"},
      {"circleNumDbPlain", 3, "\u2462"},
      {"circleNumDbPlain", 28, "28"},
      {"ea1JpnKorPlain", 3, "3"},
      {"hindiNumParenR", 3, "3)"},
      {"thaiAlphaPeriod", 28, "28."},
      {"arabic", 5, "5."},
  };
  for (const Case& c : cases) {
    // Names scheme and number in a failure message, as many rows share one or the other.
    SCOPED_TRACE(std::string(c.scheme) + " " + std::to_string(c.n));
    EXPECT_EQ(auto_num_label(c.scheme, c.n), c.want);
  }
}

}  // namespace
}  // namespace tw::office
