#include "core/textlist/encoding.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <random>
#include <string>
#include <vector>

namespace tw::textlist {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// `utf8` in the named ICU encoding: fixtures for the detector, made without any decoder of ours.
std::string encode(std::string_view utf8, const char* converter) {
  UErrorCode status = U_ZERO_ERROR;
  std::string out(utf8.size() * 4 + 16, '\0');
  const int32_t n = ucnv_convert(converter, "UTF-8", out.data(), static_cast<int32_t>(out.size()),
                                 utf8.data(), static_cast<int32_t>(utf8.size()), &status);
  EXPECT_TRUE(U_SUCCESS(status)) << converter << ": " << u_errorName(status);
  out.resize(n);
  return out;
}

TEST(EncodingForLabel, MatchesAsTheStandardDoes) {
  struct Case {
    std::string label;
    std::optional<std::string_view> name;
  };
  const Case cases[] = {
      {" Big5 ", "Big5"},
      {"\t\n\f\rbig5-HKSCS", "Big5"},
      {"LATIN1", "windows-1252"},
      {"iso-8859-1", "windows-1252"},
      {"ascii", "windows-1252"},
      {"gb2312", "GBK"},
      {"GB18030", "gb18030"},
      {"sjis", "Shift_JIS"},
      {"windows-949", "EUC-KR"},
      {"utf-16", "UTF-16LE"},
      {"unicodefffe", "UTF-16BE"},
      {"unicode11utf8", "UTF-8"},
      {"iso-2022-kr", "replacement"},
      {"iso-8859-8-i", "ISO-8859-8-I"},
      {"x-user-defined", "x-user-defined"},
      // Only ASCII white space is trimmed and only ASCII letters fold.
      {"\xC2\xA0utf-8", std::nullopt},
      {"utf 8", std::nullopt},
      {"", std::nullopt},
      {"cp437", std::nullopt},
      {"utf-8\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = encoding_for_label(c.label);
    EXPECT_EQ(got ? std::optional(encoding_name(*got)) : std::nullopt, c.name) << c.label;
  }
}

TEST(DecodeWithoutBom, LegacyTablesAndMalformedInput) {
  struct Case {
    Encoding encoding;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {Encoding::Windows1252, "caf\xE9 \x80", "caf\xC3\xA9 \xE2\x82\xAC"},
      // The standard keeps the bytes code page 1252 leaves open as the C1 controls.
      {Encoding::Windows1252, "\x81", "\xC2\x81"},
      {Encoding::ShiftJis, "\x83\x65", "\xE3\x83\x86"},
      // A lead byte with nothing behind it.
      {Encoding::ShiftJis, "a\x83", "a\xEF\xBF\xBD"},
      {Encoding::Gbk, "\xD6\xD0\xCE\xC4", "\xE4\xB8\xAD\xE6\x96\x87"},
      // GB18030's four-byte form decodes under either GB label.
      {Encoding::Gbk, "\x81\x30\x81\x30", "\xC2\x80"},
      {Encoding::Big5, "\xA4\xA4\xA4\xE5", "\xE4\xB8\xAD\xE6\x96\x87"},
      {Encoding::EucKr, "\xB0\xA1", "\xEA\xB0\x80"},
      {Encoding::Iso8859_16, "\xA4\xAA", "\xE2\x82\xAC\xC8\x98"},
      {Encoding::XUserDefined, "a\x80\xFF", "a\xEF\x9E\x80\xEF\x9F\xBF"},
      {Encoding::Replacement, "abc", "\xEF\xBF\xBD"},
      {Encoding::Replacement, "", ""},
      // A mark is a character like any other here.
      {Encoding::Utf8, "\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},
      {Encoding::Utf16Le, "a\0"s, "a"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_without_bom(c.encoding, c.bytes), c.text)
        << encoding_name(c.encoding) << " " << ::testing::PrintToString(c.bytes);
}

// The double-byte encodings convert through tables taken from their converters as far as the
// tables reach; what the converters give must not change by a byte: for every byte alone and
// every pair from a lead byte up, and for long runs of the characters that come back exactly, in
// random order, whole, with a bad byte in the middle and with a lead byte cut off at the end.
TEST(CodeTables, ConvertAsTheConvertersDo) {
  const Encoding encodings[] = {Encoding::Big5,     Encoding::Gbk,   Encoding::Gb18030,
                                Encoding::ShiftJis, Encoding::EucKr, Encoding::EucJp};
  std::mt19937 rng(11);
  for (const Encoding e : encodings) {
    SCOPED_TRACE(encoding_name(e));
    // Whether `bytes` come back exactly, after checking both ways agree on them and that the
    // decoder claims no way back that is not there.
    auto agree = [&](const std::string& bytes) {
      const std::string text = decode_by_converter(e, bytes);
      bool claimed = false;
      EXPECT_EQ(decode_without_bom(e, bytes, &claimed), text) << ::testing::PrintToString(bytes);
      const auto want = encode_by_converter(e, text);
      EXPECT_EQ(encode_strict(e, text), want) << ::testing::PrintToString(bytes);
      const bool back = want && *want == bytes;
      EXPECT_TRUE(back || !claimed) << ::testing::PrintToString(bytes);
      return back;
    };
    std::vector<std::string> exact;
    for (int b = 0; b < 0x100; ++b)
      if (agree(std::string(1, static_cast<char>(b)))) exact.emplace_back(1, static_cast<char>(b));
    for (int lead = 0x80; lead < 0x100 && !HasFailure(); ++lead) {
      for (int trail = 0; trail < 0x100; ++trail) {
        const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
        if (agree(pair)) exact.push_back(pair);
      }
    }
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(exact.size(), 5000u);

    for (const std::string_view damage : {""sv, "\xFF"sv, "cut"sv}) {
      SCOPED_TRACE(damage);
      std::vector<std::string> pieces;
      for (int k = 0; k < 20000; ++k) pieces.push_back(exact[rng() % exact.size()]);
      std::string bytes;
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        if (damage == "\xFF" && k == pieces.size() / 2) bytes += '\xFF';
        bytes += pieces[k];
      }
      if (damage == "cut") bytes += exact.back()[0];
      const bool back = agree(bytes);
      const std::string text = decode_by_converter(e, bytes);
      EXPECT_EQ(encodes_back_to(e, text, bytes), back);
      if (damage.empty()) {
        EXPECT_TRUE(back);
      }
    }
  }
}

TEST(DecodeWithBomSniffing, MarkOverridesTheFallback) {
  EXPECT_EQ(decode_with_bom_sniffing(Encoding::Windows1252, "\xFF\xFE" "a\0"s), "a");
  EXPECT_EQ(decode_with_bom_sniffing(Encoding::ShiftJis, "\xFE\xFF\0a"s), "a");
  EXPECT_EQ(decode_with_bom_sniffing(Encoding::Windows1252, "\xEF\xBB\xBF\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(decode_with_bom_sniffing(Encoding::Windows1252, "\xC3\xA9"), "\xC3\x83\xC2\xA9");
}

TEST(DetectEncoding, GuessesLegacyEncodingsOfRealText) {
  struct Case {
    std::string text;  // UTF-8
    const char* converter;
    std::string_view name;
  };
  const Case cases[] = {
      {"中文檔案名稱/報告書資料夾/會議記錄.txt/中文檔案名稱/報告書資料夾/會議記錄.txt/",
       "Big5", "Big5"},
      {"文件/中文文件名称报告书数据夹/中文文件名称报告书数据夹/中文文件名称报告书数据夹/", "GBK",
       "GBK"},
      {"テスト/日本語のファイル名.txt/テスト/日本語のファイル名.txt/", "Shift_JIS", "Shift_JIS"},
      {"한국어 파일 이름.txt/문서/한국어 파일 이름.txt/문서/", "EUC-KR", "EUC-KR"},
      {"Le café est très chaud, déjà vu à la fenêtre.", "windows-1252", "windows-1252"},
  };
  for (const auto& c : cases) {
    const std::string bytes = encode(c.text, c.converter);
    EXPECT_EQ(encoding_name(detect_encoding(bytes, true)), c.name) << c.converter;
    EXPECT_EQ(encoding_name(detect_encoding(bytes, false)), c.name) << c.converter;
  }
}

TEST(DetectEncoding, Utf8OnlyWhereAllowed) {
  for (const std::string& sample : {"plain ascii"s, "d\xC3\xA9j\xC3\xA0 vu, tr\xC3\xA8s"s}) {
    EXPECT_EQ(detect_encoding(sample, true), Encoding::Utf8) << sample;
    EXPECT_NE(detect_encoding(sample, false), Encoding::Utf8) << sample;
  }
  // Whatever the detector makes of data full of zero bytes, it is no encoding that would lose
  // the bytes.
  for (const std::string& sample : {"a\0b\0c\0\xE9\0"s, "\x1b$)C\x0e!!\x0f"s, ""s}) {
    const Encoding e = detect_encoding(sample, true);
    EXPECT_NE(e, Encoding::Utf16Le);
    EXPECT_NE(e, Encoding::Utf16Be);
    EXPECT_NE(e, Encoding::Replacement);
  }
}

// Short texts give the detector too little to go on: its guess is checked against how the bytes
// read, and the interface language settles what reads equally well either way.
TEST(DetectEncoding, ShortTextsByHowTheyReadAndTheInterfaceLanguage) {
  struct Case {
    std::string text;  // UTF-8
    const char* converter;
    std::string_view language;
    std::string_view name;
  };
  const Case cases[] = {
      // Simplified Chinese in GBK, which the detector alone reads as KOI8-R or cannot name.
      {"中文测试文件", "GBK", "zh-TW", "GBK"},
      {"中文测试文件", "GBK", "en", "GBK"},
      {"你好，世界", "GBK", "zh-TW", "GBK"},
      {"你好，世界", "GBK", "en", "GBK"},
      {"请把文件发给我", "GBK", "", "GBK"},
      {"这是一个简短的中文文本。", "GBK", "en", "GBK"},
      // Traditional Chinese in Big5.
      {"繁體中文測試", "Big5", "zh-TW", "Big5"},
      {"繁體中文測試", "Big5", "en", "Big5"},
      {"這是一個簡短的繁體中文文字。", "Big5", "en", "Big5"},
      // Bytes that are everyday characters in both Chinese encodings: the language decides.
      {"你好", "GBK", "zh-TW", "Big5"},
      {"你好", "GBK", "zh-CN", "GBK"},
      {"你好", "GBK", "en", "GBK"},
      // Japanese, Korean.
      {"日本語のテキストです。", "Shift_JIS", "zh-TW", "Shift_JIS"},
      {"こんにちは", "Shift_JIS", "en", "Shift_JIS"},
      {"안녕하세요 세계", "EUC-KR", "en", "EUC-KR"},
      // Real Russian keeps its code page whatever the interface.
      {"Привет, мир", "KOI8-R", "zh-TW", "KOI8-R"},
      {"Это короткий русский текст для проверки кодировки.", "KOI8-R", "en", "KOI8-R"},
      {"Это короткий русский текст для проверки кодировки.", "KOI8-R", "zh-TW", "KOI8-R"},
      {"Это короткий русский текст для проверки кодировки.", "windows-1251", "zh-TW",
       "windows-1251"},
      // Four bytes only: as KOI8-R a word without a vowel.
      {"中文", "GBK", "zh-TW", "GBK"},
      {"中文", "GBK", "en", "GBK"},
      {"會議記錄", "Big5", "en", "Big5"},
      // As windows-1252, katakana become a rare letter between ASCII ones.
      {"テスト", "Shift_JIS", "zh-TW", "Shift_JIS"},
      // Thai: its vowel and tone marks follow letters, as marks of real text do.
      {"ภาษาไทยสำหรับทดสอบการตรวจจับการเข้ารหัส", "windows-874", "zh-TW", "windows-874"},
      // Latin-1, a one-letter word of its own included; a Russian interface does not make
      // Cyrillic of a Latin word.
      {"Ñandú", "ISO-8859-1", "ru", "windows-1252"},
      {"Café déjà vu", "ISO-8859-1", "zh-TW", "windows-1252"},
      {"Le garçon a mangé une crème brûlée à la fenêtre.", "ISO-8859-1", "en", "windows-1252"},
      {"Müßiggang ist aller Laster Anfang", "ISO-8859-1", "zh-TW", "windows-1252"},
  };
  for (const auto& c : cases) {
    const std::string bytes = encode(c.text, c.converter);
    EXPECT_EQ(encoding_name(detect_encoding(bytes, true, c.language)), c.name)
        << c.text << " in " << c.converter << ", interface " << c.language;
  }
  // UTF-8 the detector names stays UTF-8 in every interface.
  for (std::string_view language : {"zh-TW", "en", ""})
    EXPECT_EQ(detect_encoding("d\xC3\xA9j\xC3\xA0 vu", true, language), Encoding::Utf8);
}

}  // namespace
}  // namespace tw::textlist
