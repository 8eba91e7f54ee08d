/*
 * Checks the path, version and folder helpers of the transfer code. The first three tests are pure
 * comparisons on literal values. The last one builds real trees in a temporary folder and prunes
 * them through the local backend, so it also depends on how that backend lists and removes
 * folders.
 */
#include "core/transfer/small_ops.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/testing/temp_dir.h"
#include "core/fs/local_backend.h"

namespace tw::transfer {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;
namespace stdfs = std::filesystem;

// A reserved name counts only without a dot, so CON fails while CON.txt and con.d pass. The root
// has no names to test, and the steps "." and ".." are exempt from the trailing dot rule.
TEST(SmallOps, UnsafeNames) {
  struct Case {
    std::string path;
    bool unsafe;
  } cases[] = {
      {"/home/a/report.", true},  {"/home/a /x", true},       {"/home/a/CON", true},
      {"/home/a/lpt1", true},     {"/home/a/CON.txt", false}, {"/home/con.d/x", false},
      {"/home/a/b.txt", false},   {"/", false},               {"/home/./a/../b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_has_unsafe_name(c.path), c.unsafe) << c.path;
}

// The trailing slash of "/a/" adds no name, and "/" has none at all, so it contains every absolute
// path. Case matters: "/A" does not hold "/a/b".
TEST(SmallOps, WithinByComponents) {
  struct Case {
    std::string ancestor, path;
    bool within;
  } cases[] = {
      {"/a", "/a/b", true},  {"/a", "/ab", false}, {"/a/b", "/a", false},
      {"/a", "/a", true},    {"/a/", "/a/b", true}, {"/A", "/a/b", false},
      {"/", "/x/y", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(path_is_within(c.ancestor, c.path), c.within) << c.ancestor << " " << c.path;
}

TEST(SmallOps, VersionEquality) {
  journal::Version base;
  base.len = 10;
  base.modified_ns = 5;
  base.change_time = 7;
  journal::FileId id;
  id.volume = 3;
  id.id[0] = 9;
  // Each call changes a fresh copy, so base stays the same for every comparison.
  auto with = [&](auto change) {
    journal::Version v = base;
    change(v);
    return std::optional<journal::Version>(v);
  };
  const std::optional<journal::Version> none;
  EXPECT_TRUE(version_eq(none, none));
  EXPECT_FALSE(version_eq(none, base));
  EXPECT_TRUE(version_eq(base, with([](auto&) {})));
  EXPECT_FALSE(version_eq(base, with([](auto& v) { v.change_time = 8; })));
  EXPECT_FALSE(version_eq(base, with([](auto& v) { v.change_time.reset(); })));
  EXPECT_FALSE(version_eq(base, with([](auto& v) { v.len = 11; })));
  EXPECT_FALSE(version_eq(base, with([&](auto& v) { v.id = id; })));
  EXPECT_TRUE(version_eq(with([&](auto& v) { v.id = id; }), with([&](auto& v) { v.id = id; })));
  // The id must be assigned first, since v.id is empty in base and v.id->id needs a value.
  EXPECT_FALSE(version_eq(with([&](auto& v) { v.id = id; }),
                          with([&](auto& v) { v.id = id, v.id->id[1] = 1; })));
}

TEST(SmallOps, PruneKeepsFoldersWithFilesOrLinks) {
  TempDir dir;
  auto local = fs::make_local_backend();
  stdfs::create_directories(dir / "t/empty/deeper");
  stdfs::create_directories(dir / "t/full");
  write_text(dir / "t/full/f", "x");
  stdfs::create_directories(dir / "t/linked");
  stdfs::create_directories(dir / "target/inner");
  // The link's target holds only folders, so entering the link would let the prune remove
  // target/inner.
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "t/linked/l").c_str()), 0);

  std::vector<std::string> leftovers;
  auto removed = prune_empty_folders(*local, dir / "t", leftovers, {});
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_FALSE(*removed);
  // Leftovers come in listing order, which the file system does not fix.
  std::sort(leftovers.begin(), leftovers.end());
  EXPECT_EQ(leftovers, (std::vector<std::string>{dir / "t/full/f", dir / "t/linked/l"}));
  EXPECT_FALSE(stdfs::exists(dir / "t/empty"));
  EXPECT_TRUE(stdfs::exists(dir / "target/inner"));  // the link was not entered

  // The prune appends to the vector, so earlier entries would remain.
  leftovers.clear();
  stdfs::create_directories(dir / "e/a/b");
  removed = prune_empty_folders(*local, dir / "e", leftovers, {});
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_FALSE(stdfs::exists(dir / "e"));
}

}  // namespace
}  // namespace tw::transfer
