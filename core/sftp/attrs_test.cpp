/*
 * Checks how permission records are split from raw attributes, compared, and written as JSON.
 */
#include "core/sftp/attrs.h"

#include <gtest/gtest.h>

namespace tw::sftp {
namespace {

TEST(SftpPermRecord, SplitsModeAndTypeAndKnowsWhatCanBeEdited) {
  struct Case {
    const char* what;
    FileAttrs in;
    SftpAttrs out;
  };
  FileAttrs file;
  // Larger than 32 bits can hold, so a size cut short on its way to text would show.
  file.size = 5'000'000'000;
  file.uid = 1000;
  file.gid = 100;
  file.permissions = 0104755;  // a regular file with the set-user-id bit
  file.mtime = 1'700'000'000;
  // The record has no field for the access time, so this must not affect the result.
  file.atime = 1;
  FileAttrs folder;
  folder.permissions = 040700;
  FileAttrs link;
  link.permissions = 0120777;
  const Case cases[] = {
      {"regular file", file, {"5000000000", 04755, 1000, 100, 1'700'000'000, 0x8000, true}},
      {"folder",
       folder,
       {std::nullopt, 0700, std::nullopt, std::nullopt, std::nullopt, 0x4000, true}},
      {"link", link, {std::nullopt, 0777, std::nullopt, std::nullopt, std::nullopt, 0xA000, false}},
      {"nothing known", FileAttrs{}, SftpAttrs{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Relies on `sftp_attrs_equal`, which the next test checks by itself.
    EXPECT_TRUE(sftp_attrs_equal(sftp_perm_record(c.in), c.out));
  }
}

TEST(SftpAttrsEqual, AnAbsentFieldEqualsOnlyAnAbsentOne) {
  // The zero ids matter: resetting `gid` below shows that absent is not the same as 0.
  SftpAttrs base{"1", 0644, 0, 0, 5, 0x8000, true};
  EXPECT_TRUE(sftp_attrs_equal(base, base));
  // Changes a copy, so each case differs from `base` in one field, and asks in both directions so
  // that a one-sided comparison fails.
  auto differs = [&](auto change) {
    SftpAttrs other = base;
    change(other);
    return !sftp_attrs_equal(base, other) && !sftp_attrs_equal(other, base);
  };
  EXPECT_TRUE(differs([](SftpAttrs& a) { a.size.reset(); }));
  EXPECT_TRUE(differs([](SftpAttrs& a) { a.mode.reset(); }));
  EXPECT_TRUE(differs([](SftpAttrs& a) { a.uid = 1; }));
  EXPECT_TRUE(differs([](SftpAttrs& a) { a.gid.reset(); }));
  EXPECT_TRUE(differs([](SftpAttrs& a) { a.mtime = 6; }));
  EXPECT_TRUE(differs([](SftpAttrs& a) { a.file_type.reset(); }));
  EXPECT_TRUE(differs([](SftpAttrs& a) { a.editable = false; }));
}

TEST(SftpAttrs, WritesItsKeysInOrderWithNullForAbsentParts) {
  // Numbers come out in decimal: 0755 is 493 and 0x4000 is 16384, while the size stays a string.
  SftpAttrs a{"12", 0755, std::nullopt, 7, std::nullopt, 0x4000, true};
  EXPECT_EQ(
      record_json(a).dump(),
      R"({"size":"12","mode":493,"uid":null,"gid":7,"mtime":null,"fileType":16384,"editable":true})");
}

}  // namespace
}  // namespace tw::sftp
