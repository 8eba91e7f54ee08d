#include "core/ftp/listing_parse.h"

#include <gtest/gtest.h>

namespace tw::ftp {
namespace {

FileTime at(std::int64_t y, unsigned mo, unsigned d, unsigned h = 0, unsigned mi = 0,
            unsigned s = 0, std::uint64_t ns = 0) {
  return *ftp_time_from_parts(y, mo, d, h, mi, s, ns);
}

// What one listing line gives: an entry, nothing, or an error item starting with `error`.
struct Expect {
  std::string line;
  std::optional<FtpListEntry> entry;
  std::string error;  // empty and no entry: skipped
};

FtpListEntry dir(std::string name, std::optional<FileTime> t = std::nullopt) {
  return FtpListEntry{name, true, false, 0, t, name.starts_with('.')};
}
FtpListEntry file(std::string name, std::uint64_t size, std::optional<FileTime> t = std::nullopt) {
  return FtpListEntry{name, false, false, size, t, name.starts_with('.')};
}
FtpListEntry link(std::string name, std::optional<FileTime> t = std::nullopt,
                  std::optional<std::string> target = std::nullopt) {
  return FtpListEntry{name, false, true, std::nullopt, t, name.starts_with('.'), target};
}

void check(FtpListContext& ctx, const Expect& c) {
  SCOPED_TRACE(c.line);
  std::vector<FtpListItem> out;
  ftp_parse_list_line(ctx, c.line, out);
  if (c.entry) {
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<FtpListEntry>(out[0])) << std::get<Error>(out[0]).message;
    EXPECT_EQ(std::get<FtpListEntry>(out[0]), *c.entry);
  } else if (!c.error.empty()) {
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<Error>(out[0]));
    const Error& e = std::get<Error>(out[0]);
    EXPECT_TRUE(e.message.starts_with(c.error)) << e.message;
    EXPECT_EQ(e.kind, "invalid-data");
  } else {
    EXPECT_TRUE(out.empty());
  }
}

const std::string kUnreadable = "FTP 伺服器的清單有無法解讀的行:";
const std::string kSkip = std::string(kSkipPrefix);

TEST(FtpListLines, UnixForm) {
  FtpListContext ctx;
  ctx.now = at(2024, 6, 15, 12);
  const Expect cases[] = {
      {"total 48\r\n", std::nullopt, ""},
      {"TOTAL 48\r\n", std::nullopt, ""},
      {"total\r\n", std::nullopt, kUnreadable},
      {"   \t \r\n", std::nullopt, ""},
      {"drwxr-xr-x 2 ann staff 4096 Mar 5 14:02 my folder\r\n",
       dir("my folder", at(2024, 3, 5, 14, 2))},
      {"drwxr-xr-x 2 ann staff 4096 Mar 5 14:02  lead\r\n", dir(" lead", at(2024, 3, 5, 14, 2))},
      {"-rw-r--r-- 1 ann 12 Jan 10 2020 no-group.txt\r\n",
       file("no-group.txt", 12, at(2020, 1, 10))},
      {"-rw-r--r-- 1 ann staff 7 jul 4 1969 old\r\n", file("old", 7)},
      {"lrwxrwxrwx 1 a b 6 Mar 5 2021 link -> target\r\n", link("link", at(2021, 3, 5), "target")},
      {"lrwxrwxrwx 1 a b 6 Mar 5 2021 a -> b -> c\r\n", std::nullopt,
       kSkip + "(清單行無法確定名稱):a -> b -> c"},
      {"-rw-r--r-- 1 a b 5 Apr 31 2023 rolls\r\n", file("rolls", 5, at(2023, 5, 1))},
      {"-rw-r--r-- 1 a b 5 Apr 3 25:00 badtime\r\n", file("badtime", 5)},
      {"drwxr-xr-x 2 a b 4096 Mar 5 14:02 .\r\n", std::nullopt, ""},
      {"drwxr-xr-x 2 a b 4096 Mar 5 14:02 ..\r\n", std::nullopt, ""},
      {"-rw-r--r-- 1 a b 5 Mar 5 2021 .hidden\r\n", file(".hidden", 5, at(2021, 3, 5))},
      {"xrw-r--r-- 1 a b 5 Mar 5 2021 odd\r\n", std::nullopt, kUnreadable},
      {"-rw-r--r-- 1 a b five Mar 5 2021 nosize\r\n", std::nullopt, kUnreadable},
      {"-rw-r--r-- 1 a b 5 Mar 5 2021\r\n", std::nullopt, kUnreadable},
      {"-rw-r--r-- 1 a b 5 Mar 5 2021 a:b\r\n", std::nullopt, kSkip + ":a:b"},
      {"-rw-r--r-- 1 a b 5 Mar 5 2021 bad\xff\r\n", std::nullopt, kSkip + "(名稱的編碼無法辨識"},
  };
  for (const Expect& c : cases) check(ctx, c);
}

TEST(FtpListLines, UnixYearlessDatesNearTheTurnOfTheYear) {
  FtpListContext ctx;
  ctx.now = at(2024, 1, 1, 10);
  check(ctx,
        {"-rw-r--r-- 1 a b 1 Dec 31 23:59 late\r\n", file("late", 1, at(2023, 12, 31, 23, 59))});
  // Less than a day ahead stays in this year.
  check(ctx, {"-rw-r--r-- 1 a b 1 Jan 2 09:00 soon\r\n", file("soon", 1, at(2024, 1, 2, 9))});
}

TEST(FtpListLines, DosForm) {
  FtpListContext ctx;
  const Expect cases[] = {
      {"01-23-24  10:15AM       <DIR>          Program Files\r\n",
       dir("Program Files", at(2024, 1, 23, 10, 15))},
      {"01-23-24  12:00AM       <DIR>          midnight\r\n",
       dir("midnight", at(2024, 1, 23, 0, 0))},
      {"01-23-24  12:30PM                 1234 noon.txt\r\n",
       file("noon.txt", 1234, at(2024, 1, 23, 12, 30))},
      {"01-23-24  01:30PM                 1234  two spaces\r\n",
       file(" two spaces", 1234, at(2024, 1, 23, 13, 30))},
      {"12/31/1999 23:59 <dir> short\r\n", dir("short", at(1999, 12, 31, 23, 59))},
      {"01-23-99  10:15AM 5 y99\r\n", file("y99", 5, at(1999, 1, 23, 10, 15))},
      {"01-23-24 10:15AM <DIR>  spaced\r\n", std::nullopt, kSkip + "(清單行無法確定名稱):  spaced"},
      {"01-23-24  10:15AM <DIR> .\r\n", std::nullopt, ""},
      {"01-23  10:15AM <DIR> nodate\r\n", std::nullopt, kUnreadable},
      {"01-23-24  1015AM <DIR> nocolon\r\n", std::nullopt, kUnreadable},
      {"01-23-24  10:15AM big name\r\n", std::nullopt, kUnreadable},
      {"13-45-24  10:15AM 7 badday\r\n", file("badday", 7)},
  };
  for (const Expect& c : cases) check(ctx, c);
}

TEST(FtpListLines, MlsdFacts) {
  FtpListContext ctx;
  ctx.mlsd = true;
  const Expect cases[] = {
      {"type=file;size=12;modify=20240102030405.5; a file\r\n",
       file("a file", 12, at(2024, 1, 2, 3, 4, 5, 500000000))},
      {"Type=DIR;Modify=20240102030405; docs\r\n", dir("docs", at(2024, 1, 2, 3, 4, 5))},
      {"type=OS.unix=slink:/x;size=3; ln\r\n", link("ln")},
      {"type=file;perm=r; nosize\r\n",
       FtpListEntry{"nosize", false, false, std::nullopt, {}, false}},
      {"type=file;size=x; badsize\r\n",
       FtpListEntry{"badsize", false, false, std::nullopt, {}, false}},
      {"type=cdir; /pub\r\n", std::nullopt, ""},
      {"type=pdir; ..\r\n", std::nullopt, ""},
      {"type=dir; .\r\n", std::nullopt, ""},
      {"size=1; untyped\r\n", std::nullopt, kUnreadable},
      {"type=file;broken; x\r\n", std::nullopt, kUnreadable},
      {"type=file;size=1;\r\n", std::nullopt, kUnreadable},
      {"\r\n", std::nullopt, ""},
  };
  for (const Expect& c : cases) check(ctx, c);
  // The fact line of an MLST reply starts with a space.
  FtpLineResult mlst = ftp_parse_facts(" type=file;size=9; /pub/x");
  EXPECT_EQ(mlst.kind, FtpLineResult::Kind::SizedEntry);
  EXPECT_EQ(mlst.name, "/pub/x");
}

TEST(FtpListLines, DuplicatesAndUnsafeNamesAreReportedOnce) {
  FtpListContext ctx;
  ctx.mlsd = true;
  std::vector<FtpListItem> out;
  for (const char* line :
       {"type=file;size=1; same\r\n", "type=file;size=1; same\r\n", "type=file;size=1; CON\r\n",
        "type=file;size=1; trailing.\r\n", "type=file;size=1; q?\r\n"})
    ftp_parse_list_line(ctx, line, out);
  ASSERT_EQ(out.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<FtpListEntry>(out[0]));
  EXPECT_EQ(std::get<Error>(out[1]).message, kSkip + "(伺服器重複列出同一個名稱):same");
  EXPECT_EQ(std::get<Error>(out[2]).message, kSkip + ":CON");
  EXPECT_EQ(std::get<Error>(out[3]).message, kSkip + ":trailing.");
  EXPECT_EQ(std::get<Error>(out[4]).message, kSkip + ":q?");
}

TEST(FtpListLines, UnreadableLinesAreCutTo120Bytes) {
  FtpListContext ctx;
  std::vector<FtpListItem> out;
  ftp_parse_list_line(ctx, "?" + std::string(200, 'x') + "\r\n", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<Error>(out[0]).message, kUnreadable + "?" + std::string(119, 'x'));
}

TEST(FtpListLines, NamesInALegacyEncoding) {
  FtpListContext ctx;
  ctx.mlsd = true;
  ctx.name_encoding = "gbk";
  std::vector<FtpListItem> out;
  ftp_parse_list_line(ctx, "type=file;size=1; \xd6\xd0\xce\xc4.txt\r\n", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::get<FtpListEntry>(out[0]).name, "中文.txt");
  EXPECT_EQ(*ftp_encode_name(ctx.name_encoding, "中文.txt"), "\xd6\xd0\xce\xc4.txt");
  auto unmappable = ftp_encode_name(std::string("windows-1252"), "中");
  ASSERT_FALSE(unmappable);
  EXPECT_EQ(unmappable.error().message, "名稱含有伺服器編碼(windows-1252)無法表示的字元");
}

TEST(FtpTimes, ParsingAndFormatting) {
  EXPECT_EQ(ftp_parse_time(" 20240102030405 "), at(2024, 1, 2, 3, 4, 5));
  EXPECT_EQ(ftp_parse_time("20240102030405.123"), at(2024, 1, 2, 3, 4, 5, 123000000));
  EXPECT_EQ(ftp_parse_time("20231231235960"), at(2024, 1, 1, 0, 0, 0));
  for (const char* bad : {"2024010203040", "20240102030405.", "20240102030405.1234567890",
                          "20241302030405", "1969123123595", "2024010203040x", ""})
    EXPECT_EQ(ftp_parse_time(bad), std::nullopt) << bad;
  EXPECT_EQ(ftp_mdtm_time(FtpReply{213, {"213 20240102030405"}}), at(2024, 1, 2, 3, 4, 5));
  EXPECT_EQ(ftp_format_time(at(2024, 1, 2, 3, 4, 5)), "20240102030405");
  EXPECT_EQ(ftp_format_time(kUnixEpochTicks - 1), std::nullopt);
  EXPECT_EQ(ftp_format_time(at(9999, 12, 31, 23, 59, 59)), "99991231235959");
  EXPECT_EQ(ftp_time_from_parts(1970, 1, 1, 0, 0, 0, 0), kUnixEpochTicks);
  EXPECT_EQ(ftp_parse_decimal("+12", 0, 3), 12u);
  EXPECT_EQ(ftp_parse_decimal("+", 0, 1), std::nullopt);
  EXPECT_EQ(ftp_parse_decimal("4294967296", 0, 10), std::nullopt);
  EXPECT_EQ(ftp_find_arrow("a -> b"), 1u);
}

}  // namespace
}  // namespace tw::ftp
