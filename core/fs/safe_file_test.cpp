/*
 * These GoogleTest cases run the file operations on real files in temporary folders and check what
 * is left on disk as well as the returned result. Most follow one pattern: set up names and
 * contents, make the call, then read the files back and sometimes list the whole folder. The
 * folder listing catches leftovers that a look at the target alone would miss. One case forks a
 * writer and kills it; the error-text cases mostly compare messages, kinds and codes.
 */
#include "core/fs/safe_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/io_kind.h"
#include "platform/linux/test_dirs.h"

namespace tw::fs {
namespace {

using tw::testing::exists_nofollow;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// Iteration order is unspecified, so the names are sorted before they are compared with a literal
// list. Dot names are included, which is how a leftover ".tmp" file shows up.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(folder)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(MoveFileNoReplace, MovesOnlyOntoAFreeNameAndRefusesOtherVolumes) {
  TempDir d, shm("/dev/shm");
  ASSERT_TRUE(d.ok() && shm.ok());
  write_text(d / "src", "s");
  write_text(d / "file", "f");
  ::mkdir((d / "folder").c_str(), 0755);
  for (std::string target : {"file", "folder"}) {
    auto r = move_file_no_replace(d / "src", d / target);
    ASSERT_FALSE(r) << target;
    EXPECT_EQ(r.error().kind, io_kind::kAlreadyExists);
  }
  EXPECT_EQ(read_text(d / "src"), "s");
  EXPECT_EQ(read_text(d / "file"), "f");

  auto relative = move_file_no_replace("src", d / "x");
  ASSERT_FALSE(relative);
  EXPECT_FALSE(move_file_no_replace("", d / "x"));

  // The refusal can be provoked only where /dev/shm and the temporary folder are on different
  // devices; on a shared one the move would be an ordinary rename.
  if (platform::stat_path(shm.path(), false)->dev != platform::stat_path(d.path(), false)->dev) {
    auto far = move_file_no_replace(d / "src", shm / "src");
    ASSERT_FALSE(far);
    EXPECT_EQ(far.error().os_code, 17);
    EXPECT_EQ(far.error().kind, io_kind::kCrossesDevices);
    EXPECT_TRUE(exists_nofollow(d / "src"));
  }

  // The folder goes first because the next move puts "src" inside it. Both sources are still there
  // only because the refused moves above left them alone.
  ASSERT_TRUE(move_file_no_replace(d / "folder", d / "moved"));
  ASSERT_TRUE(move_file_no_replace(d / "src", d / "moved/src"));
  EXPECT_EQ(read_text(d / "moved/src"), "s");
}

TEST(ReplaceFileAtomic, SwapsInTheNewContentKeepingPermissions) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / ".settings", "old");
  ::chmod((d / ".settings").c_str(), 0640);
  ASSERT_TRUE(replace_file_atomic(d / ".settings", "new"));
  EXPECT_EQ(read_text(d / ".settings"), "new");
  EXPECT_EQ(std::filesystem::status(d / ".settings").permissions(), std::filesystem::perms(0640));
  ASSERT_TRUE(replace_file_atomic(d / "created", "c"));
  EXPECT_EQ(read_text(d / "created"), "c");
  // An exact list, so a temporary file left by either call fails here. ".settings" sorts first
  // because '.' comes before the letters.
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{".settings", "created"}));
}

TEST(ReplaceFileAtomic, PrivateFilesAreTheUsersAloneWhateverTheyWereBefore) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  const mode_t old_mask = ::umask(0);  // the mode must not depend on the caller's mask
  write_text(d / "settings.json", "old");
  ::chmod((d / "settings.json").c_str(), 0644);
  // EXPECT rather than ASSERT until the mask is restored: a fatal failure would return early and
  // leave the whole process with mask 0.
  EXPECT_TRUE(replace_file_atomic(d / "settings.json", "new", FileAccess::Private));
  EXPECT_TRUE(replace_file_atomic(d / "lang.txt", "en", FileAccess::Private));
  ::umask(old_mask);
  EXPECT_EQ(read_text(d / "settings.json"), "new");
  EXPECT_EQ(std::filesystem::status(d / "settings.json").permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(std::filesystem::status(d / "lang.txt").permissions(), std::filesystem::perms(0600));
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"lang.txt", "settings.json"}));
}

TEST(ReplaceFileAtomic, TemporaryNamesAreRecognisedForTheSweep) {
  // Accepted names are ".tmp" plus exactly six letters or digits: five, seven, a '-' among them or
  // a missing leading dot is refused.
  for (auto [name, ours] : std::initializer_list<std::pair<std::string_view, bool>>{
           {".tmpAbc123", true}, {".tmp000000", true}, {".tmpAbc12", false},
           {".tmpAbc1234", false}, {".tmpAb-123", false}, {"tmpAbc123", false}, {"", false}})
    EXPECT_EQ(is_replace_temp_name(name), ours) << name;
}

TEST(ReplaceFileAtomic, FailuresLeaveTheTargetAndNoTemporaryFile) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / "ro", "kept");
  ::chmod((d / "ro").c_str(), 0444);
  // On Linux a rename needs write permission on the folder, not on the file it replaces, so mode
  // 0444 alone would not make a rename fail.
  auto r = replace_file_atomic(d / "ro", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, 5);
  EXPECT_EQ(read_text(d / "ro"), "kept");

  ::mkdir((d / "dir").c_str(), 0755);
  EXPECT_FALSE(replace_file_atomic(d / "dir", "new"));
  EXPECT_TRUE(std::filesystem::is_directory(d / "dir"));
  EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"dir", "ro"}));

  EXPECT_FALSE(replace_file_atomic(d / "missing-folder/x", "new"));
}

// A writer killed in the middle of its write leaves the old file whole.
TEST(ReplaceFileAtomic, KilledMidWriteLeavesTheOldFileWhole) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  const std::string target = d / "data";
  // The old content is 4096 bytes and the smallest new one 64 MiB, so the size alone tells which
  // version is in place.
  const std::string old(4096, 'o');
  write_text(target, old);
  bool killed_before_swap = false;
  // Up to four rounds (64, 128, 256, 512 MiB): each doubling gives the kill a longer write to land
  // in.
  for (std::size_t mib = 64; mib <= 512 && !killed_before_swap; mib *= 2) {
    // A killed writer cannot remove its temporary file. Left here, it would look like the next
    // child's data and trigger the kill too early.
    for (auto& name : names_in(d.path()))
      if (name.starts_with(".tmp")) std::filesystem::remove(d / name);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither runs the TempDir destructor on the shared
    // folder nor carries on with the test run.
    if (child == 0) {
      std::string big(mib << 20, 'n');
      (void)replace_file_atomic(target, big);
      ::_exit(0);
    }
    // Kill it as soon as its temporary file holds data.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      bool writing = false;
      for (auto& e : std::filesystem::directory_iterator(d.path())) {
        // The file may be renamed away between the listing and the size query. With an error code
        // that does not throw, but the size returned is then the largest value, so `ec` must be
        // checked too.
        std::error_code ec;
        if (e.path().filename().string().starts_with(".tmp") && e.file_size(ec) > 0 && !ec)
          writing = true;
      }
      if (writing) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Both halves are needed: a child that finished first was not signalled, and one killed just
    // after the swap leaves the new size.
    killed_before_swap = WIFSIGNALED(status) && read_text(target).size() == old.size();
    // Whatever the moment of the kill, the target is one whole version.
    std::string now = read_text(target);
    EXPECT_TRUE(now == old || now == std::string(mib << 20, 'n'))
        << "a torn file of " << now.size();
    // This round was lost, so the target may hold the new content; the next round compares against
    // the old one.
    if (!killed_before_swap) write_text(target, old);
  }
  ASSERT_TRUE(killed_before_swap) << "the writer always finished before it could be killed";
  EXPECT_EQ(read_text(target), old);
}

TEST(DeleteOpenFile, DeletesTheComparedFileOnly) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / "out.mp4", "ours");
  auto f = platform::File::open_read(d / "out.mp4");
  ASSERT_TRUE(f);
  // The open handle now belongs to "renamed.mp4", while a different file takes its former name.
  // Deleting by the original path would remove the wrong one.
  ASSERT_TRUE(move_file_no_replace(d / "out.mp4", d / "renamed.mp4"));
  write_text(d / "out.mp4", "theirs");
  ASSERT_TRUE(delete_open_file(*f));
  EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"out.mp4"});
  EXPECT_EQ(read_text(d / "out.mp4"), "theirs");
}

TEST(WriteFailureError, SaysWhetherTheEarlierContentIsBack) {
  Error write = platform::os_error(ENOSPC);
  // No rollback error means the earlier content is back, and the kind stays that of the write.
  // With one, both messages are joined and the rollback's kind wins.
  Error restored = write_failure_error(write, std::nullopt);
  EXPECT_EQ(restored.message, "寫入失敗，已還原寫入前的內容：" + write.message);
  EXPECT_EQ(restored.kind, io_kind::kStorageFull);

  Error rollback = platform::os_error(EACCES);
  Error lost = write_failure_error(write, rollback);
  EXPECT_EQ(lost.message, "寫入失敗，且無法完整還原：" + write.message + " / " + rollback.message);
  EXPECT_EQ(lost.kind, io_kind::kPermissionDenied);
}

TEST(RecycleTexts, CheckGoneAndInUseDescriptions) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / "still", "");
  EXPECT_TRUE(recycle_check_gone(d / "gone"));
  // A missing parent folder counts as gone too, not as a failed check.
  EXPECT_TRUE(recycle_check_gone(d / "gone/deeper"));
  auto r = recycle_check_gone(d / "still");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "資源回收筒沒有移走這個項目");
  EXPECT_EQ(r.error().kind, io_kind::kOther);

  // Different descriptions, by words or by number, all come back as code 32; unmatched text below
  // keeps its message and gets code 0.
  for (std::string in_use : {"The file is in use by another process", "error -2144927705",
                             "HRESULT -2147024864", "Device or resource busy (os error 32)"})
    EXPECT_EQ(recycle_error_text(in_use).os_code, 32) << in_use;
  Error other = recycle_error_text("trash folder missing");
  EXPECT_EQ(other.message, "trash folder missing");
  EXPECT_EQ(other.kind, io_kind::kOther);
  EXPECT_EQ(other.os_code, 0);
}

}  // namespace
}  // namespace tw::fs

namespace tw::fs {
namespace {

TEST(CreateFileExclusive, MakesOnlyNewFilesAndNamesTheTakenPath) {
  tw::testing::TempDir d;
  tw::testing::write_text(d / "taken.zip", "keep");
  // A dangling link: its name is taken although its target does not exist. Creating through it
  // would make "nowhere", which is checked below.
  ASSERT_EQ(::symlink((d / "nowhere").c_str(), (d / "link.zip").c_str()), 0);
  for (std::string name : {"taken.zip", "link.zip"}) {
    auto r = create_file_exclusive(d / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "已有同名檔案，沒有覆蓋:" + (d / name)) << name;
  }
  EXPECT_EQ(tw::testing::read_text(d / "taken.zip"), "keep");
  EXPECT_FALSE(std::filesystem::exists(d / "nowhere"));

  auto made = create_file_exclusive(d / "new.zip");
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(made->write_all("PK"));
  // Writing left the position at 2, so without the seek the read would find the end of the file.
  ASSERT_TRUE(made->seek(0));
  char buf[2];
  EXPECT_EQ(made->read(buf).value_or(0), 2u);
  // A missing folder must give the system's error text, not the message about a taken name.
  EXPECT_NE(create_file_exclusive(d / "missing/x.zip").error().message.find("os error"),
            std::string::npos);
}

}  // namespace
}  // namespace tw::fs
