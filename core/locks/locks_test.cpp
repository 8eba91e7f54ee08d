// The selection's files and their holders, over scratch trees and real child processes.
#include "core/locks/locks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::locks {
namespace {

using testing::TempDir;
using testing::write_text;

// Depth decides the order here: the two selected files come first although the folder is named
// before them, and the missing path counts as a file because it cannot be examined.
TEST(CollectFiles, BreadthFirstWithoutLinks) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  std::filesystem::create_directories(d / "top/sub");
  write_text(d / "top/sub/deep", "");
  write_text(d / "top/a", "");
  write_text(d / "lone", "");
  std::filesystem::create_directory(d / "empty");
  // Followed, this link would lead the walk back into its own parent, and the one to lone would
  // list that file a second time.
  std::filesystem::create_directory_symlink(d / "top", d / "top/loop");
  std::filesystem::create_symlink(d / "lone", d / "top/link");
  const auto got = collect_lock_check_files({d / "top", d / "lone", d / "empty", d / "missing"});
  EXPECT_EQ(got.files,
            (std::vector<std::string>{d / "lone", d / "missing", d / "top/a", d / "top/sub/deep"}));
  EXPECT_FALSE(got.truncated);
  // A selected link is not followed either.
  EXPECT_TRUE(collect_lock_check_files({d / "top/loop"}).files.empty());
}

TEST(CollectFiles, StopsAtFourThousand) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  for (int i = 0; i < 5000; ++i) write_text(d / std::to_string(i), "");
  // All 5,000 files lie at one depth, so the 4,000th fills the count and a later one only marks
  // the result as truncated.
  const auto got = collect_lock_check_files({d.path()});
  EXPECT_EQ(got.files.size(), kMaxCheckedFiles);
  EXPECT_TRUE(got.truncated);
  // The files nearest to the selection are the ones checked: a deeper one waits for room.
  std::filesystem::create_directories(d / "sub/deeper");
  write_text(d / "sub/deeper/far", "");
  const auto near = collect_lock_check_files({d.path()});
  EXPECT_EQ(near.files.size(), kMaxCheckedFiles);
  EXPECT_TRUE(near.truncated);
  EXPECT_EQ(std::count(near.files.begin(), near.files.end(), d / "sub/deeper/far"), 0);
  // Removing 1,001 leaves 3,999 files at the top, so the far one makes exactly 4,000. Reaching the
  // limit is not truncation; only a further file or a folder too deep to enter would be.
  for (int i = 0; i < 1001; ++i) std::filesystem::remove(d / std::to_string(i));
  const auto room = collect_lock_check_files({d.path()});
  EXPECT_FALSE(room.truncated);
  EXPECT_EQ(room.files.back(), d / "sub/deeper/far");
}

TEST(LockerKind, FirstRuleThatApplies) {
  using platform::FileHolder;
  struct Case {
    FileHolder holder;
    std::string kind;
  };
  // The fields are pid, name, exe, unit and files. The row with pid 3 has no exe, so its low pid
  // alone makes it "system".
  const Case cases[] = {
      {{900, "sshd", "/usr/sbin/sshd", "ssh", 1}, "service"},
      {{901, "nautilus", "/usr/bin/nautilus", {}, 1}, "explorer"},
      {{902, "nautilus", {}, {}, 1}, "other"},  // unknown program: only pid and readability
      {{1, "systemd", "/usr/lib/systemd/systemd", {}, 1}, "system"},
      {{3, "x", {}, {}, 1}, "system"},
      {{903, "Xwayland", "/usr/bin/Xwayland", {}, 1}, "system"},
      {{904, "vim", "/usr/bin/vim", {}, 1}, "app"},
  };
  for (const auto& c : cases) EXPECT_EQ(locker_kind(c.holder), c.kind) << c.holder.name;
}

TEST(LockReport, AChildHoldingAFileInTheSelection) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  std::filesystem::create_directory(d / "dir");
  write_text(d / "dir/held", "x");
  write_text(d / "dir/other", "y");
  // The path after the script becomes $0. Both exec calls keep the shell's process, so descriptor
  // 3 stays open in sleep under the pid that child.pid() gives.
  testing::Child child("/bin/sh", {"-c", "exec 3<\"$0\"; exec sleep 30", d / "dir/held"},
                       testing::environment_with({}));
  ASSERT_TRUE(child.started());
  ojson report;
  // The child needs time to open the file and become sleep; before that the report may be empty or
  // name the shell. The pauses add up to at most 3 seconds.
  for (int i = 0; i < 300; ++i) {
    auto r = lock_report({d / "dir"});
    ASSERT_TRUE(r) << r.error().message;
    report = record_json(*r);
    if (report["lockers"].size() == 1 && report["lockers"][0]["name"] == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(report["lockers"].size(), 1u) << report.dump();
  const auto& locker = report["lockers"][0];
  EXPECT_EQ(locker["pid"], child.pid());
  EXPECT_EQ(locker["name"], "sleep");
  EXPECT_EQ(locker["kind"], "app");
  EXPECT_EQ(locker["files"], 1);
  // Both files in the folder were checked, though just one is held.
  EXPECT_EQ(report["checked"], 2);
  EXPECT_EQ(report["truncated"], false);
  // Keys in the page's order.
  std::vector<std::string> keys;
  for (auto it = locker.begin(); it != locker.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"pid", "name", "exe", "service", "kind", "files"}));

  std::filesystem::create_directory(d / "empty");
  // With no files there are no ids to look up, so the report is empty and not an error.
  auto empty = lock_report({d / "empty"});
  ASSERT_TRUE(empty);
  EXPECT_EQ(record_json(*empty).dump(), R"({"lockers":[],"checked":0,"truncated":false})");
}

}  // namespace
}  // namespace tw::locks
