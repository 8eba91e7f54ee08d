#include "core/undo/save_backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/testing/temp_dir.h"
#include "platform/lock_file.h"

namespace tw::undo {
namespace {

namespace stdfs = std::filesystem;
using tw::testing::random_bytes;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

std::vector<std::string> scratch_test_entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

bool named_as_backup(const std::string& name) {
  return name.find(".backup-") != std::string::npos && name.ends_with(".zip");
}

// A backup killed while its archive is written leaves nothing under a backup's name; what it
// left goes with the next backup in that folder, which is whole.
TEST(SaveBackup, AKilledBackupLeavesNoArchiveAndTheNextOneSweepsItsScratch) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "big.bin";
  write_text(path, random_bytes(48u << 20, 7));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    (void)save_with_backup(path);
    ::_exit(0);
  }
  // Killed as soon as the archive has bytes on the disk.
  bool writing = false;
  int status = 0;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!writing && std::chrono::steady_clock::now() < give_up) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    for (const auto& e : stdfs::directory_iterator(dir.path())) {
      std::error_code ec;
      if (e.path() != path && e.file_size(ec) > 0 && !ec) writing = true;
    }
    if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (!writing) {
    ::waitpid(child, &status, 0);
    GTEST_SKIP() << "the backup was done before it could be cut short";
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);

  const auto left = scratch_test_entries(dir.path());
  for (const auto& name : left) EXPECT_FALSE(named_as_backup(name)) << name;
  EXPECT_GT(left.size(), 1u) << "the scratch file is there to be swept";

  auto again = save_with_backup(path);
  ASSERT_TRUE(again) << again.error().message;
  const auto after = scratch_test_entries(dir.path());
  ASSERT_EQ(after.size(), 2u) << ::testing::PrintToString(after);
  EXPECT_EQ(dir.path() + "/" + after[1], *again);
  EXPECT_TRUE(named_as_backup(after[1]));
  EXPECT_EQ(std::system(("unzip -tq '" + *again + "' >/dev/null").c_str()), 0);
}

// The sweep removes scratch files no writer holds, and leaves a backup in the making alone.
TEST(SaveBackup, TheSweepSparesAScratchFileItsWriterHolds) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir / "a.txt";
  write_text(path, "old\n");
  const std::string orphan = dir / (std::string(kBackupScratchPrefix) + "orphan");
  const std::string live = dir / (std::string(kBackupScratchPrefix) + "inwork");
  const std::string other = dir / ".tw-new-keepme";
  for (const auto& p : {orphan, live, other}) write_text(p, "partial");
  auto held = platform::LockFile::acquire(live);
  ASSERT_TRUE(held);

  auto made = save_with_backup(path);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_FALSE(stdfs::exists(orphan));
  EXPECT_EQ(read_text(live), "partial");
  EXPECT_TRUE(stdfs::exists(other));
  EXPECT_TRUE(named_as_backup(made->substr(dir.path().size() + 1)));
  // Two backups in one second get two names; neither is a scratch file.
  auto second = save_with_backup(path);
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *made);
  EXPECT_EQ(scratch_test_entries(dir.path()).size(), 5u);
}

}  // namespace
}  // namespace tw::undo
