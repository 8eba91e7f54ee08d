#include "core/textlist/decode.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <string>

namespace tw::textlist {
namespace {

using namespace std::string_literals;

TEST(DecodeTextAuto, MarksValidityAndFallback) {
  struct Case {
    std::string bytes;
    std::string text;
    std::string_view encoding;
  };
  const Case cases[] = {
      {"", "", kUtf8Label},
      {"plain\r\ntext", "plain\r\ntext", kUtf8Label},
      {"\xEF\xBB\xBFh\xC3\xA9", "h\xC3\xA9", kUtf8BomLabel},
      {"\xEF\xBB\xBF", "", kUtf8BomLabel},
      {"\xEF\xBB\xBF\xFFok", "\xEF\xBF\xBDok", kUtf8BomLabel},
      {"\xFF\xFE", "", kUtf16LeLabel},
      {"\xFF\xFE" "a\0b\0"s, "ab", kUtf16LeLabel},
      {"\xFE\xFF" "\0a\0b"s, "ab", kUtf16BeLabel},
      // A second mark right behind the first switches the rest to its encoding.
      {"\xFF\xFE\xEF\xBB\xBF" "abc", "abc", kUtf16LeLabel},
      {"\xFF\xFE\xFE\xFF" "\0a"s, "a", kUtf16LeLabel},
      // Surrogates: a pair, a lead broken by a letter, a lone trail, an open lead, an odd byte.
      {"\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80", kUtf16LeLabel},
      {"\xFF\xFE\x3D\xD8" "a\0"s, "\xEF\xBF\xBD" "a", kUtf16LeLabel},
      {"\xFE\xFF\xDC\x00"s, "\xEF\xBF\xBD", kUtf16BeLabel},
      {"\xFF\xFE\x3D\xD8"s, "\xEF\xBF\xBD", kUtf16LeLabel},
      {"\xFF\xFE" "a\0b"s, "a\xEF\xBF\xBD", kUtf16LeLabel},
      // A character cut by a read limit keeps the text UTF-8.
      {"abc\xE9", "abc\xEF\xBF\xBD", kUtf8Label},
      {"ab\xE2\x82", "ab\xEF\xBF\xBD", kUtf8Label},
      {"\xC3", "\xEF\xBF\xBD", kUtf8Label},
      // Invalid UTF-8 before the last three bytes: every byte as code page 437.
      {"caf\xE9 au lait", "caf\xCE\x98 au lait", kCp437Label},
      {"\x80\xFF" "abcd", "\xC3\x87\xC2\xA0" "abcd", kCp437Label},
      {"\xC0\xAF" "xyz", "\xE2\x94\x94\xC2\xBB" "xyz", kCp437Label},
  };
  for (const auto& c : cases) {
    const auto got = decode_text_auto(c.bytes);
    EXPECT_EQ(got.text, c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(got.encoding, c.encoding) << testing::PrintToString(c.bytes);
  }
}

// The upper half of code page 437 against ICU's table of it. The lower half stays ASCII (ICU's
// IBM table moves a few control bytes), and 0xE6 is the micro sign, as in the code page's
// published mapping, where ICU has the Greek letter mu.
TEST(DecodeCp437, MatchesIcuTable) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("ibm-437", &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  for (int b = 0; b < 128; ++b) {
    const char byte = static_cast<char>(b);
    EXPECT_EQ(decode_cp437(std::string_view(&byte, 1)), std::string(1, byte));
  }
  EXPECT_EQ(decode_cp437("\xE6"), "\xC2\xB5");
  for (int b = 128; b < 256; ++b) {
    if (b == 0xE6) continue;
    const char byte = static_cast<char>(b);
    std::string expected;
    icu::UnicodeString(&byte, 1, conv, status).toUTF8String(expected);
    ASSERT_TRUE(U_SUCCESS(status));
    EXPECT_EQ(decode_cp437(std::string_view(&byte, 1)), expected) << "byte " << b;
  }
  ucnv_close(conv);
}

TEST(LooksBinary, ZeroBytesInTheWindowUnlessUtf16Marked) {
  struct Case {
    std::string bytes;
    bool binary;
  };
  const Case cases[] = {
      {"", false},
      {"\0"s, true},
      {"text\0more"s, true},
      {"\xFF\xFE" "a\0"s, false},
      {"\xFE\xFF" "\0a"s, false},
      {"a\0"s, true},
      {std::string(kBinaryWindow - 1, 'a') + '\0', true},
      {std::string(kBinaryWindow, 'a') + '\0', false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(looks_binary(c.bytes), c.binary) << c.bytes.size() << " bytes";
}

}  // namespace
}  // namespace tw::textlist
