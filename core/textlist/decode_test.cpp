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
      // Invalid UTF-8 before the last three bytes: the detector's legacy encoding.
      {"Le caf\xE9 est tr\xE8s chaud, d\xE9j\xE0 vu \xE0 la fen\xEAtre.",
       "Le caf\xC3\xA9 est tr\xC3\xA8s chaud, d\xC3\xA9j\xC3\xA0 vu \xC3\xA0 la "
       "fen\xC3\xAAtre.",
       "windows-1252"},
      {"\xA4\xA4\xA4\xE5\xC0\xC9\xAE\xD7\xA6\x57\xBA\xD9/\xB3\xF8\xA7\x69\xAE\xD1"
       "\xB8\xEA\xAE\xC6\xA7\xA8/\xA4\xA4\xA4\xE5\xC0\xC9\xAE\xD7\xA6\x57\xBA\xD9",
       "中文檔案名稱/報告書資料夾/中文檔案名稱", "Big5"},
  };
  for (const auto& c : cases) {
    const auto got = decode_text_auto(c.bytes);
    EXPECT_EQ(got.text, c.text) << ::testing::PrintToString(c.bytes);
    EXPECT_EQ(got.encoding, c.encoding) << ::testing::PrintToString(c.bytes);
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

// The detector sees only the first 64 KiB: behind valid UTF-8 there, the whole text is decoded
// as UTF-8 with replacements; behind a Latin-1 sample, the UTF-8 further on becomes mojibake.
TEST(DecodeTextAuto, DetectorSeesTheFirst64KiB) {
  const std::string ascii(kDetectorSample, 'a');
  const auto late = decode_text_auto(ascii + "\xE9 and more text");
  EXPECT_EQ(late.encoding, kUtf8Label);
  EXPECT_EQ(late.text, ascii + "\xEF\xBF\xBD and more text");

  const std::string latin = "Le caf\xE9 est tr\xE8s chaud, d\xE9j\xE0 vu \xE0 la fen\xEAtre. ";
  const auto early = decode_text_auto(latin + "\xC3\xA9t\xC3\xA9 ok");
  EXPECT_EQ(early.encoding, "windows-1252");
  EXPECT_TRUE(early.text.ends_with("\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9 ok")) << early.text;
}

TEST(LooksLikeText, ControlBytesOtherThanLayoutFail) {
  struct Case {
    std::string bytes;
    bool text;
  };
  const Case cases[] = {
      {"", true},
      {"a\x0B" "b", false},
      {"a\x0C" "b", true},
      {"a\tb\r\nc", true},
      {"a\0b"s, false},
      {"\x1B[0m", false},
      {"\x7F\x80\xFF not UTF-8", true},
      {"\xFF\xFE" "a\0\t\0b\0"s, true},
      {"\xFE\xFF" "\0a\0\x01"s, false},
      // The same UTF-16 without its mark is full of zero bytes.
      {"a\0\t\0b\0"s, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(looks_like_text(c.bytes), c.text) << ::testing::PrintToString(c.bytes);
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
