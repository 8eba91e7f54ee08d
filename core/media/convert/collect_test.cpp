// The files of a selection: the walk's order, the hidden outputs left out, links, and the bound.
#include "core/media/convert/collect.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/testing/temp_dir.h"

namespace tw::media {
namespace {

using tw::testing::TempDir;
using tw::testing::write_text;

std::vector<std::string> collect(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& p : paths) collect_files_sorted(p, files);
  return files;
}

TEST(CollectFilesSorted, WalksDepthFirstInByteOrder) {
  TempDir dir;
  std::filesystem::create_directories(dir / "C/D");
  for (const char* name :
       {"B.jpg", "a.jpg", "C/x.png", "C/D/y.png", "C/.twconv-1-2-3.jpg", "é.png", "Z.png"})
    write_text(dir / name, "x");
  const std::vector<std::string> want = {dir / "B.jpg", dir / "C/D/y.png", dir / "C/x.png",
                                         dir / "Z.png", dir / "a.jpg",     dir / "é.png"};
  EXPECT_EQ(collect({dir.path()}), want);
  // A trailing slash walks the same folder.
  EXPECT_EQ(collect({dir.path() + "/"}).size(), want.size());

  // Single paths: a file as it is, a hidden output not at all, a missing path as it is (the
  // planner reports it), and the selections one after the other.
  EXPECT_EQ(collect({dir / "a.jpg"}), std::vector<std::string>{dir / "a.jpg"});
  EXPECT_TRUE(collect({dir / "C/.twconv-1-2-3.jpg"}).empty());
  EXPECT_EQ(collect({dir / "gone.png"}), std::vector<std::string>{dir / "gone.png"});
  EXPECT_EQ(collect({dir / "a.jpg", dir / "C/D"}),
            (std::vector<std::string>{dir / "a.jpg", dir / "C/D/y.png"}));
}

// A picked link to a folder is walked; links met inside are listed as they are and never
// followed, so a link back up cannot make the walk loop or leave the selection.
TEST(CollectFilesSorted, FollowsOnlyThePickedLink) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real/sub");
  write_text(dir / "real/sub/p.png", "x");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "picked").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "real/sub/up").c_str()), 0);
  EXPECT_EQ(collect({dir / "picked"}),
            (std::vector<std::string>{dir / "picked/sub/p.png", dir / "picked/sub/up"}));
}

TEST(CollectFilesSorted, StopsAtTheBound) {
  TempDir dir;
  std::filesystem::create_directories(dir / "a");
  std::filesystem::create_directories(dir / "b");
  // 25,000 files in two folders; the walk order is a/00000..a/14999, then b/...
  for (int i = 0; i < 25000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s/%05d", i < 15000 ? "a" : "b", i);
    write_text(dir / name, "");
  }
  std::vector<std::string> files = {"already"};
  collect_files_sorted(dir.path(), files);
  ASSERT_EQ(files.size(), kMaxCollectedFiles);
  EXPECT_EQ(files[1], dir / "a/00000");
  EXPECT_EQ(files.back(), dir / "b/19998");
  // A full list takes nothing more, not even a single file.
  collect_files_sorted(dir / "a/00000", files);
  EXPECT_EQ(files.size(), kMaxCollectedFiles);
}

}  // namespace
}  // namespace tw::media
