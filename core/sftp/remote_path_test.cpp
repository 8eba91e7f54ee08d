// The remote path rules and the Windows-safe name filter of the SFTP backend.
#include "core/sftp/remote_path.h"

#include <gtest/gtest.h>

#include "base/io_kind.h"

namespace tw::sftp {
namespace {

// Feeds fixed inputs to the text functions for remote paths and names and compares the answers
// exactly, with no server involved. Most tests walk a table of cases and stream the input into the
// failure message, so a failing row can be found. The cases fix two directions: what is normalised
// or accepted, and what is refused with which text and error kind.
TEST(SftpRemotePath, LocationPathsBecomeRootedPosixPaths) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"a\\b", "/a/b"},       {"/a/b", "/a/b"}, {"\\a\\.\\b", "/a/b"},
      {"/a/c/../b", "/a/b"},  {"", "/"},        {"/", "/"},
      {"/a/../../b", "/b"},   {"../x", "/x"},   {"//a//b/", "/a/b"},
      {"/a b/ c", "/a b/ c"},
  };
  for (const auto& c : cases) {
    auto got = sftp_remote_path(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(*got, c.out) << c.in;
  }
}

// Two leading backslashes are refused as a Windows share, while the table above lets two leading
// slashes collapse into one. A drive letter is refused even without a slash after it, as in
// C:relative.
TEST(SftpRemotePath, DrivesAndBadNamesAreRefused) {
  struct Case {
    std::string_view in, text;
  } cases[] = {
      {"C:\\x", kDriveLetterPathText},
      {"C:relative", kDriveLetterPathText},
      {"\\\\srv\\share\\x", kDriveLetterPathText},
      {"\\\\?\\C:\\x", kDriveLetterPathText},
      {"/a/\xff\xfe/b", kPathNotUtf8Text},
  };
  for (const auto& c : cases) {
    auto got = sftp_remote_path(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().message, c.text) << c.in;
    EXPECT_EQ(got.error().kind, io_kind::kInvalidInput) << c.in;
  }
}

// The root has itself as parent and an empty name, and a bare name gets the root as its parent.
TEST(SftpRemotePath, SplitsIntoFolderAndName) {
  struct Case {
    std::string_view in, parent, name;
  } cases[] = {{"/data/a.txt", "/data", "a.txt"},
               {"/a.txt", "/", "a.txt"},
               {"/", "/", ""},
               {"x.bin", "/", "x.bin"}};
  for (const auto& c : cases) {
    auto [parent, name] = split_remote_path(c.in);
    EXPECT_EQ(parent, c.parent) << c.in;
    EXPECT_EQ(name, c.name) << c.in;
  }
}

TEST(SftpRemotePath, TemporarySiblingsStayHiddenAndBounded) {
  EXPECT_EQ(sibling_temp_path("/data/a.txt", ".twpart"), "/data/.a.txt.twpart");
  EXPECT_EQ(sibling_temp_path("x.bin", ".twpart"), "/.x.bin.twpart");
  EXPECT_EQ(sibling_temp_path("/a.txt", ".twpart.src"), "/.a.txt.twpart.src");
  // 200 bytes is the longest name that still appears readable in the temporary name.
  const std::string exactly(200, 'n');
  EXPECT_EQ(sibling_temp_path("/d/" + exactly, ".twpart"), "/d/." + exactly + ".twpart");
  // Longer names switch to the hashed form of fixed length; names that differ only past the
  // 200th byte still get different temporary names.
  const std::string long_a = std::string(201, 'n') + "a", long_b = std::string(201, 'n') + "b";
  const std::string ta = sibling_temp_path("/d/" + long_a, ".twpart");
  const std::string tb = sibling_temp_path("/d/" + long_b, ".twpart");
  EXPECT_TRUE(ta.starts_with("/d/.tw-")) << ta;
  // The 20 bytes are the four of ".tw-" and 16 more, so the whole path here has 3 + 20 + 7 = 30
  // bytes.
  EXPECT_EQ(ta.size(), std::string("/d/").size() + 20 + std::string(".twpart").size());
  EXPECT_NE(ta, tb);
}

// The long names put the bad byte at the edges of the eight-byte groups: the colon in "abcdefg:h"
// is the eighth byte, the slash in "abcdefgh/ijklmnop" the ninth. Control characters written as
// two UTF-8 bytes, such as c2 85, are refused, yet c3 a4 is an ordinary letter and passes.
TEST(SftpRemotePath, WindowsSafeNames) {
  struct Case {
    std::string_view name;
    bool safe;
  } cases[] = {
      {"CON", false},
      {"con.txt", false},
      {"a.", false},
      {"a ", false},
      {"a:b", false},
      {"...", false},
      {"a\tb", false},
      {"line\nbreak", false},
      {"", false},
      {".", false},
      {"..", false},
      {"a\xc2\x85", false},
      {"bad\xff", false},
      {"q?", false},
      {"..a", true},
      {".profile", true},
      {"\xc3\xa4\xc3\xb6", true},
      {"plain name.txt", true},
      // Long names are passed eight bytes at a time: what is refused is found wherever it lies.
      {"abcdefg:h", false},
      {"abcdefgh/ijklmnop", false},
      {"abcdefghijklmn\x7f", false},
      {"abcdefgh\xc2\x9fz", false},
      {"entry-000001.txt", true},
      {"abcdefgh\xc3\xa4ijklmnop", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_safe_windows_name(c.name), c.safe) << c.name;
}

// A byte that is not valid UTF-8 becomes a hex escape, while a valid two-byte letter is shown as
// it is.
TEST(SftpRemotePath, QuotedNamesShowEveryByte) {
  EXPECT_EQ(quoted_name("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quoted_name("line\nbreak"), "\"line\\nbreak\"");
  EXPECT_EQ(quoted_name("bad\xff"), "\"bad\\xff\"");
  EXPECT_EQ(quoted_name("\xc3\xa4"), "\"\xc3\xa4\"");
}

// A missing item can arrive as an error kind or as system code 2 or 3; code 5 must not count as
// missing.
TEST(SftpRemotePath, NotFoundInEveryForm) {
  EXPECT_TRUE(is_not_found_error(Error("x", std::string(io_kind::kNotFound))));
  EXPECT_TRUE(is_not_found_error(Error::os(2, "gone")));
  EXPECT_TRUE(is_not_found_error(Error::os(3, "no path")));
  EXPECT_FALSE(is_not_found_error(Error("x", std::string(io_kind::kPermissionDenied))));
  EXPECT_FALSE(is_not_found_error(Error::os(5, "denied")));
}

}  // namespace
}  // namespace tw::sftp
