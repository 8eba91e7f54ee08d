/*
 * Checks the row helpers at their edges: where a folder or root stops covering a path, what an
 * absent side or time looks like in JSON, and when two files count as one. The path and JSON tests
 * work on plain values, while the identity test needs real files in a temporary folder.
 */
#include "core/compare/rows.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::compare {
namespace {

TEST(FindCoveringDir, WholeComponentsOnlyAndExactCase) {
  const std::vector<std::string> dirs{"a/b"};
  EXPECT_EQ(find_covering_dir(dirs, "a/b/c.txt"), "a/b");
  EXPECT_EQ(find_covering_dir(dirs, "a/b"), "a/b");
  // "a/b" is a prefix of "a/bc", but the next byte is 'c' and not '/'.
  EXPECT_EQ(find_covering_dir(dirs, "a/bc"), std::nullopt);
  const std::vector<std::string> upper{"A/B"};
  EXPECT_EQ(find_covering_dir(upper, "a/b"), std::nullopt);
  EXPECT_EQ(find_covering_dir({}, "a"), std::nullopt);
}

TEST(RelativeText, UnderAndOutsideTheRoot) {
  EXPECT_EQ(relative_text("/root", "/root/x/y"), "x/y");
  EXPECT_EQ(relative_text("/root/", "/root/x"), "x");
  EXPECT_EQ(relative_text("/root", "/root"), "");
  // Outside the root the whole path comes back, leading '/' included.
  EXPECT_EQ(relative_text("/root", "/rootx/y"), "/rootx/y");
  EXPECT_EQ(relative_text("/", "/etc/x"), "etc/x");
  // The lone byte FF is not valid UTF-8; EF BF BD is U+FFFD encoded.
  EXPECT_EQ(relative_text("/r", "/r/\xFF"), "\xEF\xBF\xBD");
}

TEST(CompareRow, JsonOfOneSidedAndFolderRows) {
  const ScanEntry dir{"d", 1000, 0, SideKind::Dir};
  const ScanEntry file{"d/f", std::nullopt, 5, SideKind::File};
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(compare_row_json(
                compare_row_new("d", &dir, nullptr, CompareVerdict::OnlyLeft, false, std::nullopt))
                .dump(),
            R"({"rel":"d","verdict":"onlyLeft","verified":false,)"
            R"("left":{"kind":"dir","size":0,"modified":1000},"right":null,"reason":null})");
  EXPECT_EQ(compare_row_json(
                compare_row_new("d/f", &file, &file, CompareVerdict::Incomplete, false, "why"))
                .dump(),
            R"({"rel":"d/f","verdict":"incomplete","verified":false,)"
            R"("left":{"kind":"file","size":5,"modified":null},)"
            R"("right":{"kind":"file","size":5,"modified":null},"reason":"why"})");
}

TEST(FileIdentity, HardLinksShareOneAndVersionKeysFollowWrites) {
  testing::TempDir dir;
  const std::string a = dir / "a", b = dir / "b", c = dir / "c";
  testing::write_text(a, "x");
  testing::write_text(c, "x");
  std::filesystem::create_hard_link(a, b);
  EXPECT_EQ(file_identity(a), file_identity(b));
  // Equal content is not enough: c was written as a file of its own, with another inode.
  EXPECT_NE(file_identity(a), file_identity(c));
  EXPECT_EQ(file_identity(dir / "none"), std::nullopt);

  auto f = platform::File::open_read(a);
  ASSERT_TRUE(f);
  const auto before = file_version_key(*f);
  ASSERT_TRUE(before);
  // Five fields joined by ':' give four separators.
  EXPECT_EQ(std::count(before->begin(), before->end(), ':'), 4);
  // The handle opened before this write is asked again, so the key must follow the file while it
  // stays open.
  testing::write_text(a, "xy");
  EXPECT_NE(file_version_key(*f), before);
}

}  // namespace
}  // namespace tw::compare
