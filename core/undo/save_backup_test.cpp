/*
 * Exercises the ZIP backup and the pruning against real temporary folders. One case forks a child
 * and kills it while it writes, to see what is left and what the next backup removes; another
 * holds a scratch file's lock itself, as a live writer would. The rest look at names, permission
 * bits and the age rules. Some checks run the unzip tool, so it must be installed.
 */
#include "core/undo/save_backup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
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

// Sorted because directory order is not fixed, and the killed-backup case picks an entry by its
// index.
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
  // 48 MiB of random bytes hardly compress, so writing lasts long enough for the parent to catch
  // it midway.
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
  // Polls until a file other than the source has bytes, the child ends or 60 seconds pass.
  while (!writing && std::chrono::steady_clock::now() < give_up) {
    if (::waitpid(child, &status, WNOHANG) == child) break;
    for (const auto& e : stdfs::directory_iterator(dir.path())) {
      std::error_code ec;
      // On error file_size answers the largest possible value, which passes the test for > 0; `ec`
      // is therefore looked at after the call.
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
  // More than one entry means the source plus at least one leftover.
  EXPECT_GT(left.size(), 1u) << "the scratch file is there to be swept";

  auto again = save_with_backup(path);
  ASSERT_TRUE(again) << again.error().message;
  const auto after = scratch_test_entries(dir.path());
  ASSERT_EQ(after.size(), 2u) << ::testing::PrintToString(after);
  // "big.bin" is a prefix of the archive's name and so sorts before it, which puts the archive at
  // index 1.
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
  // Starts with another prefix, so the sweep must pass it over although nobody holds its lock.
  const std::string other = dir / ".tw-new-keepme";
  for (const auto& p : {orphan, live, other}) write_text(p, "partial");
  // Must stay alive through both backups below, since each of them sweeps the folder.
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
  // Five entries: the source, the held scratch file, the file with the other prefix and two
  // archives.
  EXPECT_EQ(scratch_test_entries(dir.path()).size(), 5u);
}

// Makes three backups in quick succession, so the counter is normally needed; the names must
// differ even if the clock moves on between them.
TEST(SaveBackup, TwoBackupsInOneSecondKeepTwoArchives) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  const std::string out = dir / "report.docx";
  write_text(out, "first");
  // 0640 differs from the 0600 a scratch file is created with, so the check below fails unless the
  // source's bits are copied.
  stdfs::permissions(out, stdfs::perms(0640));
  std::set<std::string> names;
  std::string first;
  for (int i = 0; i < 3; ++i) {
    auto archive = save_with_backup(out);
    ASSERT_TRUE(archive) << archive.error().message;
    if (first.empty()) first = *archive;
    names.insert(*archive);
    EXPECT_EQ(stdfs::status(*archive).permissions() & stdfs::perms::all, stdfs::perms(0640));
  }
  EXPECT_EQ(names.size(), 3u);
  // Within one second the later names carry a counter; the first has none.
  EXPECT_EQ(first.find("-2.zip"), std::string::npos);
  // Unpacks the first archive and matches the whole line, so a changed or longer content fails.
  EXPECT_EQ(std::system(("unzip -p '" + first + "' report.docx | grep -qx first").c_str()), 0);
}

TEST(SaveBackupsPrune, KeepsWhatTheJournalNamesAndWhatIsYoung) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // A fixed present time makes each age exact and independent of the real clock.
  constexpr std::uint64_t kNow = 2'000'000'000'000'000'000ull;
  constexpr std::uint64_t kMinute = 60'000'000'000ull;
  auto name = [&](std::uint64_t age, std::string_view rest) {
    return std::to_string(kNow - age) + "-" + std::string(rest);
  };
  // The two-hour-old copies are past the free hour, so they stay only if named or undone. At 25
  // hours "undone" no longer helps, and at 8 days not even the journal does.
  struct Case {
    std::string name;
    bool referenced;
    bool kept;
  } cases[] = {
      {name(120 * kMinute, "file-old.txt"), false, false},
      {name(120 * kMinute, "file-named.txt"), true, true},
      {name(120 * kMinute, "undone-file-u.txt"), false, true},
      {name(25 * 60 * kMinute, "undone-file-v.txt"), false, false},
      {name(kMinute / 2, "file-fresh.txt"), false, true},
      {name(8 * 24 * 60 * kMinute, "file-week.txt"), true, false},
      {"notanumber-file-x.txt", false, false},
  };
  std::vector<std::string> referenced;
  for (const auto& c : cases) {
    write_text(dir.path() + "/" + c.name, "x");
    if (c.referenced) referenced.push_back(dir.path() + "/" + c.name);
  }
  prune_save_backups(dir.path(), referenced, kNow);
  for (const auto& c : cases) EXPECT_EQ(stdfs::exists(dir.path() + "/" + c.name), c.kept) << c.name;

  // Only 50 young copies stay: the 51st youngest goes however young it is.
  TempDir many;
  // Ages run from 1000 to 51000 nanoseconds, all far below an hour, so the count alone decides and
  // the copy of age 51000 is the one to go.
  for (int i = 0; i < 51; ++i)
    write_text(many.path() + "/" + name(std::uint64_t(i + 1) * 1000, "file-n.txt"), "x");
  EXPECT_EQ(prune_save_backups(many.path(), {}, kNow), 1u);
  EXPECT_FALSE(stdfs::exists(many.path() + "/" + name(51000, "file-n.txt")));
}

}  // namespace
}  // namespace tw::undo
