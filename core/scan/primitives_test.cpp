/*
 * Exercises the folder listing, storage and size functions on small trees and on the real paths
 * "/" and "/dev/shm", so some results depend on the Linux host running them.
 */
#include "core/scan/primitives.h"

#include <gtest/gtest.h>

#include "core/scan/scan_testing.h"

namespace tw::scan {
namespace {

using testing::Tree;

TEST(ReadDirFiltered, FoldersOnlyInByteOrderWithoutLinks) {
  Tree t;
  // Created out of order, so the expected list shows the sorting: uppercase bytes come before
  // lowercase ones.
  for (const char* name : {"a", "B", "Profile 1", "Default", "c"}) t.dir(name);
  t.file("file.txt", 1);
  t.link("link-to-a", "a");
  const auto all = read_dir_filtered(t.root(), [](std::string_view) { return true; });
  EXPECT_EQ(all, (std::vector<std::string>{t.path("B"), t.path("Default"), t.path("Profile 1"),
                                           t.path("a"), t.path("c")}));
  const auto profiles = read_dir_filtered(t.root(), [](std::string_view name) {
    return name == "Default" || name.starts_with("Profile ");
  });
  EXPECT_EQ(profiles, (std::vector<std::string>{t.path("Default"), t.path("Profile 1")}));
  // A missing folder gives an empty list, not a failure.
  EXPECT_TRUE(read_dir_filtered(t.path("gone"), [](std::string_view) { return true; }).empty());
}

TEST(ScanThreadCount, FollowsTheStorage) {
  EXPECT_EQ(scan_thread_count("relative/path"), 8u);
  // A memory file system has no disk behind it: no seek penalty is known.
  EXPECT_EQ(device_seek_penalty("/dev/shm"), SeekPenalty::Unknown);
  EXPECT_EQ(scan_thread_count("/dev/shm"), 8u);
  // The answer for a disk is asked once and then kept.
  const SeekPenalty first = device_seek_penalty("/");
  EXPECT_EQ(device_seek_penalty("/"), first);
  // No and Unknown both lead to 8 workers, so only a rotating disk changes the expected count.
  EXPECT_EQ(scan_thread_count("/"), first == SeekPenalty::Yes ? 2u : 8u);
  EXPECT_FALSE(is_network_path("/"));
}

TEST(SizeOneFolder, MeasuresAndStops) {
  Tree t;
  // The second file lies one level deeper: 100 + 23 = 123 bytes shows that sub-folders are
  // included.
  t.file("x/a", 100);
  t.file("x/y/b", 23);
  const auto size = size_one_folder(t.root(), CancelToken());
  EXPECT_EQ(size.bytes, 123u);
  EXPECT_EQ(size.files, 2u);
  EXPECT_FALSE(size.cancelled);
  CancelSource source;
  // Cancelled before the scan starts, so the outcome does not depend on timing.
  source.cancel();
  EXPECT_TRUE(size_one_folder(t.root(), source.token()).cancelled);
  EXPECT_TRUE(disk_free_space(t.root()).has_value());
  EXPECT_FALSE(disk_free_space(t.path("gone")).has_value());
}

}  // namespace
}  // namespace tw::scan
