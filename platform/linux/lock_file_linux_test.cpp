#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/testing/temp_dir.h"
#include "platform/lock_file.h"

namespace tw::platform {
namespace {

using namespace std::chrono_literals;

TEST(LockFile, CreatesAPrivateLockFile) {
  testing::TempDir dir;
  auto lock = LockFile::acquire(dir / "a.lock");
  ASSERT_TRUE(lock) << lock.error().message;
  struct stat st;
  ASSERT_EQ(::stat((dir / "a.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The lock belongs to the opened file, not to the process: a second acquisition in the same
// process waits until the first is released (a per-process lock would be granted at once).
TEST(LockFile, SecondHolderWaitsForTheFirst) {
  testing::TempDir dir;
  auto first = LockFile::acquire(dir / "a.lock");
  ASSERT_TRUE(first);
  std::atomic<bool> granted = false;
  std::thread other([&] {
    auto second = LockFile::acquire(dir / "a.lock");
    EXPECT_TRUE(second);
    granted = true;
  });
  std::this_thread::sleep_for(150ms);
  EXPECT_FALSE(granted) << "the lock was granted twice";
  first->release();
  other.join();
  EXPECT_TRUE(granted);
}

TEST(LockFile, RefusesALinkAndAFolder) {
  testing::TempDir dir;
  testing::write_text(dir / "target", "");
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link.lock").c_str()), 0);
  EXPECT_FALSE(LockFile::acquire(dir / "link.lock"));
  ASSERT_EQ(::mkdir((dir / "dir.lock").c_str(), 0700), 0);
  EXPECT_FALSE(LockFile::acquire(dir / "dir.lock"));
  EXPECT_FALSE(LockFile::acquire(dir / "missing/x.lock"));
}

// Trying is for telling whether a holder is alive: a held lock answers "nothing" at once, a free
// one is taken, and a missing file is not made.
TEST(LockFile, TryingNeverWaitsAndNeverCreates) {
  testing::TempDir dir;
  EXPECT_FALSE(LockFile::try_acquire(dir / "a.lock"));
  EXPECT_NE(::access((dir / "a.lock").c_str(), F_OK), 0);

  auto first = LockFile::acquire(dir / "a.lock");
  ASSERT_TRUE(first);
  auto busy = LockFile::try_acquire(dir / "a.lock");
  ASSERT_TRUE(busy) << busy.error().message;
  EXPECT_FALSE(busy->has_value());

  first->release();
  auto taken = LockFile::try_acquire(dir / "a.lock");
  ASSERT_TRUE(taken && taken->has_value());
  auto again = LockFile::try_acquire(dir / "a.lock");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->has_value()) << "the lock was granted twice";

  ASSERT_EQ(::symlink((dir / "a.lock").c_str(), (dir / "link.lock").c_str()), 0);
  EXPECT_FALSE(LockFile::try_acquire(dir / "link.lock"));
}

// Creating and trying makes a missing lock file and is busy against another descriptor of this
// same process, so one program's own long holder shuts out its short commands too.
TEST(LockFile, CreatingAndTryingMakesTheFileAndNeverWaits) {
  testing::TempDir dir;
  auto made = LockFile::create_and_try(dir / "q.lock");
  ASSERT_TRUE(made && made->has_value());
  EXPECT_EQ(::access((dir / "q.lock").c_str(), F_OK), 0);
  auto busy = LockFile::create_and_try(dir / "q.lock");
  ASSERT_TRUE(busy);
  EXPECT_FALSE(busy->has_value());
  (*made)->release();
  auto again = LockFile::create_and_try(dir / "q.lock");
  ASSERT_TRUE(again && again->has_value());
  ASSERT_EQ(::symlink((dir / "q.lock").c_str(), (dir / "qlink.lock").c_str()), 0);
  EXPECT_FALSE(LockFile::create_and_try(dir / "qlink.lock"));
}

}  // namespace
}  // namespace tw::platform
