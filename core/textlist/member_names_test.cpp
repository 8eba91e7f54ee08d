#include "core/textlist/member_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tw::textlist {
namespace {

using namespace std::string_literals;
using Kind = NameEncoding::Kind;

TEST(ParseNameEncoding, LabelsTrimmedAndLowerCased) {
  struct Case {
    std::optional<std::string> label;
    NameEncoding want;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"  ", {}},
      {"AUTO", {}},
      {"utf8", {Kind::Utf8}},
      {"UTF-8", {Kind::Utf8}},
      {" Big5 ", {Kind::Named, Encoding::Big5}},
      {"BIG5", {Kind::Named, Encoding::Big5}},
      // Unicode white space (an ideographic space) is trimmed too.
      {"\xE3\x80\x80" "big5", {Kind::Named, Encoding::Big5}},
      {"gbk", {Kind::Named, Encoding::Gbk}},
      {"GB2312", {Kind::Named, Encoding::Gbk}},
      {"gb18030", {Kind::Named, Encoding::Gbk}},
      {"sjis", {Kind::Named, Encoding::ShiftJis}},
      {"Shift_JIS", {Kind::Named, Encoding::ShiftJis}},
      {"shift-jis", {Kind::Named, Encoding::ShiftJis}},
      {"EUCKR", {Kind::Named, Encoding::EucKr}},
      {"euc-kr", {Kind::Named, Encoding::EucKr}},
      {"cp437", {Kind::Cp437}},
      {"IBM437", {Kind::Cp437}},
  };
  for (const auto& c : cases) {
    const auto got = parse_name_encoding(c.label);
    ASSERT_TRUE(got) << c.label.value_or("(absent)");
    EXPECT_EQ(*got, c.want) << c.label.value_or("(absent)");
  }
}

TEST(ParseNameEncoding, OtherLabelsFailWithTheCleanedLabel) {
  struct Case {
    std::string label;
    std::string text;
  };
  const Case cases[] = {
      {"utf-16", "不支援的檔名編碼:utf-16"},
      {" UTF-16 ", "不支援的檔名編碼:utf-16"},
      {"windows-1252", "不支援的檔名編碼:windows-1252"},
      // Lower-casing is Unicode's, not only ASCII's.
      {"\xCE\xA3JIS", "不支援的檔名編碼:\xCF\x83jis"},
  };
  for (const auto& c : cases) {
    const auto got = parse_name_encoding(c.label);
    ASSERT_FALSE(got) << c.label;
    EXPECT_EQ(got.error().message, c.text);
  }
}

TEST(DecodeMemberName, EachKind) {
  const NameEncoding autod{};
  const NameEncoding sjis{Kind::Named, Encoding::ShiftJis};
  struct Case {
    std::string raw;
    NameEncoding encoding;
    Encoding guessed;
    std::string text;
  };
  const Case cases[] = {
      {"docs/readme.txt", sjis, Encoding::Big5, "docs/readme.txt"},
      {"\x83\x65", sjis, Encoding::Big5, "\xE3\x83\x86"},
      // A trail byte 0x5C is part of the character, not a separator; an ASCII '\' is one.
      {"\x95\x5C.txt", sjis, Encoding::Big5, "\xE8\xA1\xA8.txt"},
      {"dir\\file.txt", sjis, Encoding::Big5, "dir/file.txt"},
      {"a\xFF" "b", {Kind::Utf8}, Encoding::Big5, "a\xEF\xBF\xBD" "b"},
      {"\x80\\x", {Kind::Cp437}, Encoding::Big5, "\xC3\x87/x"},
      // Automatic: valid UTF-8 is taken whatever the guess, a mark included.
      {"caf\xC3\xA9.txt", autod, Encoding::ShiftJis, "caf\xC3\xA9.txt"},
      {"\xEF\xBB\xBF" "abc", autod, Encoding::ShiftJis, "\xEF\xBB\xBF" "abc"},
      {"dir\\file.txt", autod, Encoding::Big5, "dir/file.txt"},
      {"\xA4\xA4\xA4\xE5\\x", autod, Encoding::Big5, "\xE4\xB8\xAD\xE6\x96\x87/x"},
      {"\xA4", autod, Encoding::Big5, "\xEF\xBF\xBD"},
      // A mark in front of a name that is not UTF-8 picks the decoder and is dropped.
      {"\xEF\xBB\xBF" "a\xFF", autod, Encoding::Big5, "a\xEF\xBF\xBD"},
      {"\xFF\xFE" "a\0\\\0"s, autod, Encoding::Big5, "a/"},
      {"\xFE\xFF\0a\xD8"s, autod, Encoding::Big5, "a\xEF\xBF\xBD"},
      {"", autod, Encoding::Big5, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_member_name(c.raw, c.encoding, c.guessed), c.text)
        << ::testing::PrintToString(c.raw);
}

// Names as an old Chinese zip tool stores them: GBK beside plain ASCII and UTF-8 names.
const std::string kGbkReport = "\xD6\xD0\xCE\xC4\xCE\xC4\xBC\xFE\xC3\xFB\xB3\xC6/";  // 中文文件名称/
const std::string kGbkData =
    "\xB1\xA8\xB8\xE6\xCA\xE9\xCA\xFD\xBE\xDD\xBC\xD0\xB5\xC4\xC4\xDA\xC8\xDD.txt";  // 报告书数据夹的内容.txt

TEST(DecodeZipNames, AutoGuessesOnlyForTheNamesThatAreNotUtf8) {
  const std::vector<std::string> raw = {"readme.txt", kGbkReport, kGbkReport + kGbkData,
                                        "caf\xC3\xA9.txt", "dir\\sub.txt"};
  const std::vector<std::string> want = {"readme.txt", "中文文件名称/",
                                         "中文文件名称/报告书数据夹的内容.txt", "café.txt",
                                         "dir/sub.txt"};
  EXPECT_EQ(decode_zip_names(raw, std::nullopt), want);
  // A refused label counts as automatic here.
  EXPECT_EQ(decode_zip_names(raw, "utf-16"), want);
  // A named encoding decodes every name that is not pure ASCII, UTF-8 ones too.
  auto as_gbk = want;
  as_gbk[3] = "caf\xE8\x8C\x85.txt";
  EXPECT_EQ(decode_zip_names(raw, "gbk"), as_gbk);
  const auto as_utf8 = decode_zip_names(raw, "utf8");
  EXPECT_EQ(as_utf8[0], "readme.txt");
  EXPECT_NE(as_utf8[1].find("\xEF\xBF\xBD"), std::string::npos);
}

TEST(DecodeZipNames, AllUtf8NamesStayUtf8) {
  const std::vector<std::string> raw = {"\xE4\xB8\xAD\xE6\x96\x87/", "\xE3\x83\x86.txt", "a"};
  EXPECT_EQ(decode_zip_names(raw, "auto"), raw);
}

TEST(NameSample, StopsOnceAbout64KiBAreGathered) {
  struct Case {
    std::size_t first;  // bytes of the first name, none of them UTF-8
    bool wants_more;
  };
  const Case cases[] = {{1, true}, {65534, true}, {65535, false}, {70000, false}};
  for (const auto& c : cases) {
    NameSample sample;
    EXPECT_EQ(sample.add(std::string(c.first, '\xB0')), c.wants_more) << c.first;
    // Valid UTF-8 names never count.
    NameSample utf8;
    EXPECT_TRUE(utf8.add(std::string(c.first, 'a')));
    EXPECT_TRUE(utf8.empty());
  }
}

// Runs each case under a time zone of its own and puts the old one back.
class DosTime : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  static void zone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  static std::uint16_t date(int y, int m, int d) { return ((y - 1980) << 9) | (m << 5) | d; }
  static std::uint16_t time(int h, int m, int s) { return (h << 11) | (m << 5) | (s / 2); }
  std::optional<std::string> saved_;
};

TEST_F(DosTime, FieldsMustFormARealDateAndTime) {
  zone("UTC0");
  struct Case {
    std::uint16_t date;
    std::uint16_t time;
    std::optional<std::int64_t> ms;
  };
  const Case cases[] = {
      {0, 0, std::nullopt},  // 1980-00-00, also RAR's "no time"
      {date(1980, 1, 1), 0, 315532800000},
      {0xFF9F, 0xBF7D, 4354819198000},  // 2107-12-31 23:59:58, the latest
      {date(2020, 2, 29), time(10, 20, 30), 1582971630000},
      {date(2021, 2, 29), 0, std::nullopt},
      {date(2100, 2, 29), 0, std::nullopt},
      {date(2021, 4, 31), 0, std::nullopt},
      {date(2021, 1, 0), 0, std::nullopt},
      {static_cast<std::uint16_t>(date(2021, 1, 1) + (12 << 5)), 0, std::nullopt},  // month 13
      {date(2021, 1, 1), static_cast<std::uint16_t>(24 << 11), std::nullopt},
      {date(2021, 1, 1), static_cast<std::uint16_t>(60 << 5), std::nullopt},
      {date(2021, 1, 1), 30, std::nullopt},  // 60 seconds
      {date(2021, 1, 1), 29, 1609459258000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dos_time_to_unix_ms(c.date, c.time), c.ms) << c.date << " " << c.time;
}

TEST_F(DosTime, LocalTimeInsideAGapOrOverlapHasNoInstant) {
  zone("EST5EDT,M3.2.0,M11.1.0");
  EXPECT_EQ(dos_time_to_unix_ms(date(2024, 7, 1), time(12, 0, 0)), 1719849600000);
  EXPECT_EQ(dos_time_to_unix_ms(date(2024, 1, 15), time(7, 0, 0)), 1705320000000);
  EXPECT_EQ(dos_time_to_unix_ms(date(2024, 3, 10), time(2, 30, 0)), std::nullopt);  // gap
  EXPECT_EQ(dos_time_to_unix_ms(date(2024, 11, 3), time(1, 30, 0)), std::nullopt);  // overlap
  EXPECT_EQ(dos_time_to_unix_ms(date(2024, 11, 3), time(2, 30, 0)), 1730619000000);
}

}  // namespace
}  // namespace tw::textlist
