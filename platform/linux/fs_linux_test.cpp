/*
 * Runs the platform layer's file calls on real files, links and mounts, then checks the outcome on
 * disk through the standard library, raw system calls and small helpers. Errors are compared by
 * Windows number, although the work underneath is done by Linux calls. Tests that touch the disk
 * set up their own temporary folder or mount, so they share no files with each other. Much of the
 * checking is about refusals: the call has to fail with the right code and leave both source and
 * target as they were. Tests that need a special mount skip themselves with the reason when it
 * cannot be made.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/io_kind.h"
#include "platform/fs.h"
#include "platform/linux/test_dirs.h"

namespace tw::platform {
namespace {

using tw::testing::exists_nofollow;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// The number is translated but the text is not: ENOENT gives strerror's own words followed by "
// (os error 2)". Several errno values may share one number, as EACCES and EPERM share 5, so the
// number cannot be turned back into the errno.
TEST(OsError, ErrnoBecomesTheWindowsNumberTheTextsKeyOn) {
  struct Case {
    int err;
    // Only EEXIST is tried with both values, since Windows has two numbers for it: 80 when a file
    // was being made, 183 when a folder was.
    ExistsAs as;
    int code;
    std::string_view kind;
  } cases[] = {
      {ENOENT, ExistsAs::File, 2, io_kind::kNotFound},
      {ENOTDIR, ExistsAs::File, 3, io_kind::kNotFound},
      {EACCES, ExistsAs::File, 5, io_kind::kPermissionDenied},
      {EPERM, ExistsAs::File, 5, io_kind::kPermissionDenied},
      {EXDEV, ExistsAs::File, 17, io_kind::kCrossesDevices},
      {EROFS, ExistsAs::File, 19, io_kind::kReadOnlyFilesystem},
      {EBUSY, ExistsAs::File, 32, io_kind::kResourceBusy},
      {ETXTBSY, ExistsAs::File, 32, io_kind::kResourceBusy},
      {EEXIST, ExistsAs::File, 80, io_kind::kAlreadyExists},
      {EEXIST, ExistsAs::Folder, 183, io_kind::kAlreadyExists},
      {EINVAL, ExistsAs::File, 87, io_kind::kInvalidInput},
      {ENOSPC, ExistsAs::File, 112, io_kind::kStorageFull},
      {EDQUOT, ExistsAs::File, 112, io_kind::kStorageFull},
      {ENOTEMPTY, ExistsAs::File, 145, io_kind::kDirectoryNotEmpty},
      {ENAMETOOLONG, ExistsAs::File, 206, io_kind::kInvalidFilename},
      // No Windows counterpart: out of the Windows range, the system's message kept.
      {EIO, ExistsAs::File, kForeignErrnoBase + EIO, io_kind::kOther},
  };
  for (const auto& c : cases) {
    Error e = os_error(c.err, c.as);
    EXPECT_EQ(e.os_code, c.code) << c.err;
    EXPECT_EQ(e.kind, c.kind) << c.err;
    EXPECT_EQ(e.message,
              std::string(strerror(c.err)) + " (os error " + std::to_string(c.code) + ")");
  }
}

// A file time counts 100 ns ticks from 1601, a Timestamp seconds and nanoseconds from 1970. The
// epochs lie 11644473600 seconds apart, which is 116444736000000000 ticks. So {1, 999} adds
// 10000000 ticks for the second and 9 for the nanoseconds, and the remaining 99 ns are dropped.
TEST(FileTimes, ConvertBothWaysAroundTheEpochs) {
  EXPECT_EQ(to_filetime({0, 0}), 116444736000000000);
  EXPECT_EQ(to_filetime({-11644473600, 0}), 0);
  EXPECT_EQ(to_filetime({1, 999}), 116444736010000009);  // below 100 ns is cut
  // One tick before 1970 is the last 100 ns of 1969.
  Timestamp t = from_filetime(116444736000000000 - 1);
  // The seconds round down, not towards zero, so that the nanoseconds stay positive: minus one
  // tick is -1 s plus 999999900 ns. Plain integer division would give second 0 and a negative
  // rest, which the unsigned field cannot hold.
  EXPECT_EQ(t.sec, -1);
  EXPECT_EQ(t.nsec, 999999900u);
  EXPECT_EQ(to_filetime(t), 116444736000000000 - 1);
}

// The attributes are compared as whole values, so a stray extra bit fails too. Hidden comes from
// the leading dot of the name, read-only from the mode 0444, and the normal attribute stands only
// where no other applies.
TEST(Metadata, AttributesFollowTheLinuxReading) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / "plain", "x");
  write_text(d / ".dot", "x");
  write_text(d / "ro", "x");
  ::chmod((d / "ro").c_str(), 0444);
  ::mkdir((d / "dir").c_str(), 0755);
  ::symlink("dir", (d / "link").c_str());
  struct Case {
    std::string name;
    // Matters for "link" alone: unfollowed it is a reparse point without the directory bit,
    // followed it is the plain folder it points to.
    bool follow;
    std::uint32_t attrs;
  } cases[] = {
      {"plain", false, kAttrNormal},      {".dot", false, kAttrHidden},
      {"ro", false, kAttrReadonly},       {"dir", false, kAttrDirectory},
      {"link", false, kAttrReparsePoint}, {"link", true, kAttrDirectory},
  };
  for (const auto& c : cases) {
    auto st = stat_path(d / c.name, c.follow);
    ASSERT_TRUE(st) << c.name;
    EXPECT_EQ(windows_attributes(*st, c.name), c.attrs) << c.name << " follow=" << c.follow;
  }
  auto missing = stat_path(d / "nope", false);
  ASSERT_FALSE(missing);
  // Without following, the missing name itself is what is reported, as code 2 and not as a missing
  // path.
  EXPECT_EQ(missing.error().os_code, kErrFileNotFound);
}

// The walk's look at an entry tells what a stat of the same item tells: the entry itself (a
// link as the link), the open folder itself with an empty name, a missing one as not found.
TEST(Metadata, ExamineAtAgreesWithStatAt) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / "plain", "12345");
  ::mkdir((d / "dir").c_str(), 0755);
  ::symlink("dir", (d / "link").c_str());
  const int fd = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const char* name : {"plain", "dir", "link"}) {
    // Both looks start from the same open folder, so a difference between them can only come from
    // how each reads the item.
    auto seen = examine_at(fd, name);
    auto st = stat_at(fd, name);
    ASSERT_TRUE(seen && st) << name;
    EXPECT_EQ(stamp_of(*seen), stamp_of(*st)) << name;
    EXPECT_EQ(seen->mode, st->mode) << name;
    EXPECT_EQ(seen->mount_root, st->mount_root) << name;
  }
  // The empty name stands for the folder behind the descriptor; the inode comparison below proves
  // that it is this folder and not, say, the current directory.
  auto self = examine_at(fd, "");
  ASSERT_TRUE(self);
  EXPECT_TRUE(self->is_dir());
  EXPECT_EQ(self->ino, stat_fd(fd)->ino);
  auto missing = examine_at(fd, "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code, kErrFileNotFound);
  ::close(fd);
}

// The file systems the moves are tried on: the disk under the temporary folder, and a tmpfs.
std::vector<std::string> scratch_bases() {
  return {std::filesystem::temp_directory_path(), "/dev/shm"};
}

// Every pair has to give the same "exists" error, whatever kinds of item meet. A plain rename(2)
// would replace "file" and "dangling" with "src" and "emptydir" with "srcdir", and would answer
// the mismatched kinds with errors of their own.
TEST(RenameNoReplace, NeverReplacesAnythingAndChangesNothingOnRefusal) {
  for (const auto& base : scratch_bases()) {
    TempDir d(base);
    ASSERT_TRUE(d.ok()) << base;
    write_text(d / "src", "source");
    ::mkdir((d / "srcdir").c_str(), 0755);
    write_text(d / "file", "old");
    ::mkdir((d / "emptydir").c_str(), 0755);
    ::symlink("nowhere", (d / "dangling").c_str());
    // The dangling link is the trap among the targets: a check that follows links would find
    // nothing there, yet the name is taken.
    struct Case {
      std::string from, to;
    } cases[] = {
        {"src", "file"},    {"src", "emptydir"},    {"src", "dangling"},
        {"srcdir", "file"}, {"srcdir", "emptydir"}, {"srcdir", "dangling"},
    };
    // The sources are used again from case to case, so a refused move must also leave its source
    // in place for the next one.
    for (const auto& c : cases) {
      auto r = rename_no_replace(d / c.from, d / c.to);
      ASSERT_FALSE(r) << base << ": " << c.from << " -> " << c.to;
      EXPECT_EQ(r.error().os_code, kErrFileExists);
      EXPECT_EQ(r.error().kind, io_kind::kAlreadyExists);
    }
    EXPECT_EQ(read_text(d / "src"), "source");
    EXPECT_EQ(read_text(d / "file"), "old");
    EXPECT_TRUE(std::filesystem::is_directory(d / "srcdir"));
    EXPECT_TRUE(std::filesystem::is_directory(d / "emptydir"));
    EXPECT_TRUE(std::filesystem::is_symlink(d / "dangling"));

    // The same source then moves to a free name, which shows that the refusals came from the
    // targets and not from the source.
    ASSERT_TRUE(rename_no_replace(d / "src", d / "fresh")) << base;
    EXPECT_EQ(read_text(d / "fresh"), "source");
    EXPECT_FALSE(exists_nofollow(d / "src"));
  }
}

// A check for the target followed by a separate rename would pass the single-threaded test above
// but fail here: two threads could both see the name free, and the later one would overwrite the
// earlier. The check and the move have to be one step.
TEST(RenameNoReplace, RacingMovesOntoOneNameLetExactlyOneWin) {
  constexpr int kThreads = 8, kRounds = 40;
  for (const auto& base : scratch_bases()) {
    TempDir d(base);
    ASSERT_TRUE(d.ok());
    for (int round = 0; round < kRounds; ++round) {
      // Each round has a fresh target and fresh sources. A source holds its thread's index as
      // text, so the target's content later tells whose file arrived.
      std::string target = d / ("t" + std::to_string(round));
      for (int i = 0; i < kThreads; ++i)
        write_text(d / ("s" + std::to_string(round) + "_" + std::to_string(i)), std::to_string(i));
      // Holds the threads in a spin until all are started; otherwise the first could finish its
      // move before the last one exists and there would be no race.
      std::atomic<bool> go{false};
      std::atomic<int> wins{0}, winner{-1};
      std::vector<std::thread> threads;
      for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
          while (!go) std::this_thread::yield();
          auto r = rename_no_replace(d / ("s" + std::to_string(round) + "_" + std::to_string(i)),
                                     target);
          if (r) {
            // The order of these two stores does not matter, as both are read only after the join.
            // Should two threads win, the count shows it before winner is used.
            ++wins;
            winner = i;
          } else {
            EXPECT_EQ(r.error().os_code, kErrFileExists);
          }
        });
      go = true;
      // Joined before the first ASSERT, because a failed ASSERT returns from the test and
      // destroying a running std::thread ends the whole process.
      for (auto& t : threads) t.join();
      ASSERT_EQ(wins, 1) << base << " round " << round;
      EXPECT_EQ(read_text(target), std::to_string(winner.load()));
      // The losers must still have their sources: a refused move may not consume the file.
      for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(exists_nofollow(d / ("s" + std::to_string(round) + "_" + std::to_string(i))),
                  i != winner);
    }
  }
}

TEST(Renames, AcrossFileSystemsReportTheCrossDeviceKind) {
  TempDir disk, shm("/dev/shm");
  ASSERT_TRUE(disk.ok() && shm.ok());
  struct stat a, b;
  ASSERT_EQ(::stat(disk.path().c_str(), &a), 0);
  ASSERT_EQ(::stat(shm.path().c_str(), &b), 0);
  // The device numbers decide, not the paths, since the temporary folder may itself be on the
  // tmpfs. A rename would then simply succeed.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "the temporary folder lies on /dev/shm's file system";
  write_text(shm / "f", "x");
  // Both moves can use the same "f", because a refused move leaves it where it was. Neither may
  // fall back to copying, which would leave an "f" on the disk side.
  for (auto* move : {&rename_no_replace, &rename_replace}) {
    auto r = (*move)(shm / "f", disk / "f");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_code, kErrNotSameDevice);
    EXPECT_EQ(r.error().kind, io_kind::kCrossesDevices);
    EXPECT_TRUE(exists_nofollow(shm / "f"));
    EXPECT_FALSE(exists_nofollow(disk / "f"));
  }
}

// Replacing is meant for a file onto a file. A folder is refused on either side, and a file aimed
// at a folder answers access denied.
TEST(RenameReplace, ReplacesFilesButNeverFolders) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / "a", "new");
  write_text(d / "b", "old");
  ASSERT_TRUE(rename_replace(d / "a", d / "b"));
  EXPECT_EQ(read_text(d / "b"), "new");

  ::mkdir((d / "dir").c_str(), 0755);
  auto onto_dir = rename_replace(d / "b", d / "dir");
  ASSERT_FALSE(onto_dir);
  EXPECT_EQ(onto_dir.error().os_code, kErrAccessDenied);

  // rename(2) would let a folder replace an empty folder; this move must not.
  ::mkdir((d / "other").c_str(), 0755);
  // Gives the folder content, so the later read shows that it stayed at its old name whole.
  write_text(d / "other/keep", "k");
  ::mkdir((d / "empty").c_str(), 0755);
  EXPECT_FALSE(rename_replace(d / "other", d / "empty"));
  EXPECT_FALSE(rename_replace(d / "other", d / "b"));
  EXPECT_EQ(read_text(d / "other/keep"), "k");
  EXPECT_TRUE(std::filesystem::is_directory(d / "empty"));
}

TEST(DirStream, ListsEntriesAsTheyAreWithoutFollowingLinks) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / "f", "12345");
  ::mkdir((d / "sub").c_str(), 0755);
  ::symlink("sub", (d / "l").c_str());
  auto dir = DirStream::open(d.path());
  ASSERT_TRUE(dir);
  std::vector<std::pair<std::string, DirEntry>> seen;
  // The result has two layers: an empty outer value is the end of the listing, while an error
  // inside is a failed read. The loop must test the inner one before using the entry.
  while (auto e = dir->next()) {
    ASSERT_TRUE(*e);
    seen.emplace_back((*e)->name, **e);
  }
  // The system returns entries in no fixed order, so they are sorted before being checked by
  // position.
  std::sort(seen.begin(), seen.end(), [](auto& x, auto& y) { return x.first < y.first; });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].first, "f");
  EXPECT_EQ(seen[0].second.stat->size, 5u);
  EXPECT_EQ(seen[1].first, "l");
  EXPECT_TRUE(seen[1].second.stat->is_symlink());
  // The link points to a folder, but is_dir speaks of the entry itself; a recursive walk trusting
  // it therefore does not descend through links.
  EXPECT_FALSE(seen[1].second.is_dir);
  EXPECT_EQ(seen[2].first, "sub");
  EXPECT_TRUE(seen[2].second.is_dir);

  // Opening a file as a folder is ENOTDIR, which becomes "path not found" and not "file not
  // found".
  auto not_dir = DirStream::open(d / "f");
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().os_code, kErrPathNotFound);
}

// A large folder is read ahead in batches that several threads describe: every entry still comes
// once with its own description, an entry removed before its batch was described is left out,
// and a stream moved half way goes on where it was.
TEST(DirStream, LargeFoldersComeWholeAndWithoutWhatWasRemoved) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  constexpr int kCount = 6000;
  auto name_of = [](int i) { return "e" + std::to_string(i); };
  for (int i = 0; i < kCount; ++i) {
    const std::string path = d / name_of(i);
    // The index alone fixes the kind: multiples of 10 are folders, other multiples of 17 are
    // links, the rest are files of i % 50 bytes. So 170 is a folder, 34 a link and 57 a file of 7
    // bytes, and the reader can check each entry from its name.
    if (i % 10 == 0)
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
    else if (i % 17 == 0)
      ASSERT_EQ(::symlink("elsewhere", path.c_str()), 0);
    else
      write_text(path, std::string(std::size_t(i % 50), 'x'));
  }
  auto dir = DirStream::open(d.path());
  ASSERT_TRUE(dir);
  std::set<std::string> seen;
  // Takes up to count entries and checks each against its index. It returns false only at the end
  // of the stream; an entry that comes as an error is recorded as a failure and the reading goes
  // on.
  auto take = [&](DirStream& stream, int count) {
    for (int k = 0; k < count; ++k) {
      auto e = stream.next();
      if (!e) return false;
      EXPECT_TRUE(*e);
      if (!*e) continue;
      EXPECT_TRUE(seen.insert((*e)->name).second) << (*e)->name << " came twice";
      const int i = std::stoi((*e)->name.substr(1));
      EXPECT_TRUE((*e)->stat.has_value()) << (*e)->name;
      if (!(*e)->stat) continue;
      EXPECT_EQ((*e)->is_dir, i % 10 == 0) << (*e)->name;
      EXPECT_EQ((*e)->stat->is_symlink(), i % 10 != 0 && i % 17 == 0) << (*e)->name;
      if (i % 10 != 0 && i % 17 != 0) {
        EXPECT_EQ((*e)->stat->size, std::uint64_t(i % 50));
      }
    }
    return true;
  };
  // Three entries are enough to set the reading going before anything is removed.
  ASSERT_TRUE(take(*dir, 3));
  // Files not seen yet are removed: wherever the reading is, they are gone before their batch
  // is described.
  std::set<std::string> removed;
  for (int i = 0; i < kCount; ++i)
    if (i % 10 != 0 && i % 3 == 0 && !seen.contains(name_of(i))) {
      // Folders are left out because unlink cannot remove them; a link such as 51 goes as the link
      // itself. About 1800 of the 6000 names disappear.
      ASSERT_EQ(::unlink((d / name_of(i)).c_str()), 0);
      removed.insert(name_of(i));
    }
  ASSERT_TRUE(take(*dir, 1500));
  // Some 4200 entries remain and about 1500 have been read, so the move falls in the middle of the
  // listing, where buffered entries and position must come along.
  DirStream moved = std::move(*dir);
  while (take(moved, 1000)) {
  }
  // Together with the check for doubles in take, the count proves that no entry was lost, either
  // at a batch border or in the move.
  EXPECT_EQ(seen.size(), std::size_t(kCount) - removed.size());
  for (const std::string& name : removed) EXPECT_FALSE(seen.contains(name)) << name;
}

TEST(RemoveTree, StopsAtAFileSystemMountedBelow) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / "a", "abc");
  ::mkdir((d / "mnt").c_str(), 0755);
  // Declared after d and so destroyed before it: a folder cannot be removed while something is
  // still mounted on it.
  tw::testing::Unmount unmount{d / "mnt"};
  if (auto reason = tw::testing::mount_tmpfs(d / "mnt")) GTEST_SKIP() << *reason;
  write_text(d / "mnt/c", "1234567");
  // Removing the tree stops at the mount point and leaves the mounted files alone.
  auto r = remove_tree(d.path());
  ASSERT_FALSE(r);
  // EBUSY, the system's answer for a mount point in use, arrives as the sharing violation. Whether
  // "a" is already gone by then depends on the order of the walk, so the test does not ask.
  EXPECT_EQ(r.error().os_code, kErrSharingViolation);
  EXPECT_EQ(read_text(d / "mnt/c"), "1234567");
}

// A link is met in both places: inside the tree, and as the very path given to remove_tree. In
// each case only the link may go, and "keep" must survive with its content.
TEST(RemoveTree, RemovesLinksAsLinks) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  ::mkdir((d / "keep").c_str(), 0755);
  write_text(d / "keep/k", "k");
  ::mkdir((d / "tree").c_str(), 0755);
  ::mkdir((d / "tree/deep").c_str(), 0755);
  write_text(d / "tree/deep/x", "x");
  ::symlink("../keep", (d / "tree/to-keep").c_str());
  ::symlink("keep", (d / "dirlink").c_str());
  ASSERT_TRUE(remove_tree(d / "dirlink"));
  ASSERT_TRUE(remove_tree(d / "tree"));
  EXPECT_FALSE(exists_nofollow(d / "tree"));
  EXPECT_FALSE(exists_nofollow(d / "dirlink"));
  EXPECT_EQ(read_text(d / "keep/k"), "k");
}

// Here the mount point is the root of the removal and not something found below it. The refusal
// has to come before any file inside is deleted, not only when the folder itself cannot be removed
// at the end.
TEST(RemoveTree, AMountPointIsNeverEmptied) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  ::mkdir((d / "mnt").c_str(), 0755);
  if (auto skip = tw::testing::mount_tmpfs(d / "mnt")) GTEST_SKIP() << *skip;
  tw::testing::Unmount unmount{d / "mnt"};
  write_text(d / "mnt/kept", "k");
  auto r = remove_tree(d / "mnt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, kErrSharingViolation);
  EXPECT_EQ(read_text(d / "mnt/kept"), "k");
}

// A folder inside the tree is swapped with a link to a folder outside it, over and over, while
// the tree is removed: whatever the timing, nothing outside the tree is ever removed.
TEST(RemoveTree, NeverFollowsALinkSwappedIn) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  ::mkdir((d / "outside").c_str(), 0755);
  for (int round = 0; round < 200; ++round) {
    // Written anew each round, so that a loss in one round cannot be mistaken for one in another.
    for (int i = 0; i < 5; ++i) write_text(d / "outside/o" + std::to_string(i), "o");
    ::mkdir((d / "tree").c_str(), 0755);
    ::mkdir((d / "tree/sub").c_str(), 0755);
    // Twenty files make the removal of "sub" last long enough for swaps to fall between looking at
    // the name, opening it and deleting inside it.
    for (int i = 0; i < 20; ++i) write_text(d / "tree/sub/f" + std::to_string(i), "f");
    ::symlink((d / "outside").c_str(), (d / "tree/swap").c_str());
    std::atomic<bool> stop{false};
    // RENAME_EXCHANGE swaps the two names in one step, so "sub" is either the folder or the link
    // and never absent because of the swap. Once one of them is deleted the call just fails, which
    // is ignored.
    std::thread swapper([&] {
      const std::string a = d / "tree/sub", b = d / "tree/swap";
      while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    (void)remove_tree(d / "tree");
    // The removal's own result is not checked, since the swapping may rightly make it fail. The
    // swapper is stopped and joined before the files are read, so the checks see a settled state.
    stop = true;
    swapper.join();
    for (int i = 0; i < 5; ++i)
      ASSERT_EQ(read_text(d / "outside/o" + std::to_string(i)), "o") << "round " << round;
    // Clears what an interrupted removal left, so the next round can make the same names again;
    // remove_all deletes links without following them.
    std::filesystem::remove_all(d / "tree");
  }
}

// An existing folder counts as success, but a file under that name does not; it gives the "exists"
// code for folders, not the one for files.
TEST(CreateDirAll, MakesParentsAndAcceptsAnExistingFolder) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  ASSERT_TRUE(create_dir_all(d / "a/b/c"));
  EXPECT_TRUE(std::filesystem::is_directory(d / "a/b/c"));
  EXPECT_TRUE(create_dir_all(d / "a/b"));
  write_text(d / "file", "");
  auto r = create_dir_all(d / "file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, kErrAlreadyExists);
}

// The deletion goes by the open file and not by the path it was opened with. Deleting by the
// remembered path would remove "newcomer" and leave the held file at "moved".
TEST(DeleteOpenFile, RemovesTheHeldFileEvenAfterItsNameWasReused) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  write_text(d / "f", "held");
  auto f = File::open_read(d / "f");
  ASSERT_TRUE(f);
  // Someone moves the file away and puts another one under its old name.
  ASSERT_EQ(::rename((d / "f").c_str(), (d / "moved").c_str()), 0);
  write_text(d / "f", "newcomer");
  ASSERT_TRUE(unlink_open_file(*f));
  EXPECT_FALSE(exists_nofollow(d / "moved"));
  EXPECT_EQ(read_text(d / "f"), "newcomer");
  // Only the newcomer is left, so the deletion leaves no helper file behind either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(d.path()), {}), 1);
  // Gone already: nothing left to delete.
  EXPECT_FALSE(unlink_open_file(*f));
}

TEST(NameComparison, ExactOnDiskAndTmpfs) {
  for (const auto& base : scratch_bases()) {
    TempDir d(base);
    ASSERT_TRUE(d.ok());
    EXPECT_FALSE(names_fold_case(d.path())) << base;
    // The question can be asked about a path whose last folders do not exist yet, as for a target
    // still to be made.
    EXPECT_FALSE(names_fold_case(d / "not/yet/made")) << base;
    EXPECT_FALSE(is_network_path(d.path())) << base;
  }
  EXPECT_FALSE(seek_penalty("/dev/shm").has_value());  // no block device behind a tmpfs
}

TEST(NameComparison, FoldedOnFat) {
  tw::testing::FatMount fat;
  if (!fat.ok()) GTEST_SKIP() << fat.reason();
  EXPECT_TRUE(names_fold_case(fat.path()));
  write_text(fat.path() + "/Readme.txt", "one");
  write_text(fat.path() + "/other", "two");
  // Proves first that the mount itself folds case; without that the refusal below would mean
  // nothing.
  EXPECT_EQ(read_text(fat.path() + "/README.TXT"), "one");
  // Another name in a different case is the same name: never replaced.
  auto r = rename_no_replace(fat.path() + "/other", fat.path() + "/readme.TXT");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code, kErrFileExists);
  EXPECT_EQ(read_text(fat.path() + "/Readme.txt"), "one");
  EXPECT_EQ(read_text(fat.path() + "/other"), "two");
}

}  // namespace
}  // namespace tw::platform

namespace tw::platform {
namespace {

using tw::testing::TempDir;

// The result must be what the kernel would reach, not what the text suggests. For
// dir/lnk/../settings.json, lnk leads to data/sub and ".." then to data, giving
// data/settings.json; cutting the text would give dir/settings.json.
TEST(ResolvePath, FollowsLinksBeforeApplyingDotDot) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  // Links in the path of the temporary folder are resolved first; otherwise the expected texts,
  // built from root, would differ from the results.
  const std::string root = *canonical_path(d.path());
  ::mkdir((root + "/data").c_str(), 0700);
  ::mkdir((root + "/data/sub").c_str(), 0700);
  ::mkdir((root + "/dir").c_str(), 0700);
  tw::testing::write_text(root + "/data/settings.json", "{}");
  ::symlink((root + "/data/sub").c_str(), (root + "/dir/lnk").c_str());
  ::symlink("../data/settings.json", (root + "/dir/file-link").c_str());
  ::symlink((root + "/none").c_str(), (root + "/dir/dangling").c_str());
  const struct {
    std::string path;
    // Concerns a link only as the last part. With "/." or "/.." after it, lnk is no longer last
    // and is followed even when this is false.
    bool follow_last;
    // Empty means the path is refused; the comparison does not look at which error is given.
    std::optional<std::string> want;
  } cases[] = {
      {root + "/dir/lnk/../settings.json", false, root + "/data/settings.json"},
      {root + "/dir/lnk/../x", false, root + "/data/x"},
      {root + "/dir/lnk", false, root + "/dir/lnk"},
      {root + "/dir/lnk", true, root + "/data/sub"},
      {root + "/dir/lnk/.", false, root + "/data/sub"},
      {root + "/dir/lnk/..", false, root + "/data"},
      {root + "/dir/file-link", true, root + "/data/settings.json"},
      {root + "/dir/x/../y", false, root + "/dir/y"},  // nothing was there: the text decides
      {root + "/dir/x/./y/../../z//", false, root + "/dir/z"},
      {root + "/dir/dangling/../q", false, root + "/dir/q"},
      {root + "/data/settings.json/x", false, std::nullopt},  // a file is no folder
      {root + "/data/settings.json/..", false, std::nullopt},
      {"/..", false, "/"},
      {"relative/x", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = resolve_path(c.path, c.follow_last);
    EXPECT_EQ(got ? std::optional(*got) : std::nullopt, c.want) << c.path;
  }
}

// Works through an open folder's descriptor and single names, so later changes to the path above
// cannot redirect the calls. The folder's own path must be free of links, which is why root is
// made canonical.
TEST(OpenFolderWithoutLinks, RefusesALinkAnywhereOnTheWay) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  const std::string root = *canonical_path(d.path());
  ::mkdir((root + "/a").c_str(), 0700);
  ::mkdir((root + "/a/b").c_str(), 0700);
  ::symlink((root + "/a").c_str(), (root + "/l").c_str());
  ASSERT_TRUE(open_folder_without_links(root + "/a/b"));
  // The link is refused in the middle of the path as well as at its end, where O_NOFOLLOW alone
  // would only guard the last part.
  EXPECT_FALSE(open_folder_without_links(root + "/l/b"));
  EXPECT_FALSE(open_folder_without_links(root + "/l"));

  auto folder = open_folder_without_links(root + "/a");
  ASSERT_TRUE(folder);
  EXPECT_TRUE(make_dir_at(*folder, "new"));
  auto again = make_dir_at(*folder, "new");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().os_code, kErrAlreadyExists);
  // A name with a slash or ".." would lead out of the open folder, so it has to be refused even
  // where the target is free.
  EXPECT_FALSE(make_dir_at(*folder, "../escape"));
  EXPECT_FALSE(make_dir_at(*folder, ".."));
  ::symlink((root + "/a/b").c_str(), (root + "/a/lb").c_str());
  // The link leads to a folder right beside it, and is still refused: being a link counts, not
  // where it points.
  EXPECT_FALSE(open_child_folder(*folder, "lb"));
  EXPECT_TRUE(open_child_folder(*folder, "b"));
  EXPECT_TRUE(rename_no_replace_at(*folder, "new", *folder, "renamed"));
  EXPECT_EQ(rename_no_replace_at(*folder, "renamed", *folder, "b").error().os_code,
            kErrFileExists);
  EXPECT_TRUE(remove_dir_at(*folder, "renamed"));
  EXPECT_FALSE(tw::testing::exists_nofollow(root + "/a/renamed"));

  // New files only, never through a link or out of the folder; and the folder listed by its
  // descriptor.
  EXPECT_TRUE(create_file_at(*folder, "f"));
  // The code for a taken name depends on what was being made: 80 for this file, 183 for the folder
  // above.
  EXPECT_EQ(create_file_at(*folder, "f").error().os_code, kErrFileExists);
  EXPECT_EQ(create_file_at(*folder, "lb").error().os_code, kErrFileExists);
  EXPECT_FALSE(create_file_at(*folder, "../escape"));
  auto listing = DirStream::open_at(*folder);
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  while (auto e = listing->next()) names.push_back((*e)->name);
  std::sort(names.begin(), names.end());
  // "new" became "renamed" and was removed, so these three are all that remain; "." and ".." are
  // not listed.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "f", "lb"}));
  EXPECT_TRUE(remove_file_at(*folder, "f"));
  // Removing a file must not remove a folder, even an empty one like this.
  EXPECT_FALSE(remove_file_at(*folder, "b"));
  EXPECT_FALSE(tw::testing::exists_nofollow(root + "/a/f"));
}

TEST(NamesInOpenFolders, LinkCopyPermissionsAndReplace) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  const std::string root = *canonical_path(d.path());
  tw::testing::write_text(root + "/f", std::string(100000, 'x'));
  ::symlink((root + "/f").c_str(), (root + "/lf").c_str());
  auto folder = open_folder_without_links(root);
  ASSERT_TRUE(folder);
  // A hard link shares the file; an existing name is never replaced.
  ASSERT_TRUE(link_at(*folder, "f", *folder, "hard"));
  // The same inode number means a second name for one file, not a copy with equal content.
  EXPECT_EQ(stat_path(root + "/hard", false)->ino, stat_path(root + "/f", false)->ino);
  EXPECT_EQ(link_at(*folder, "f", *folder, "hard").error().os_code, kErrFileExists);
  // Permissions are set on the file itself, never through a link in its place.
  EXPECT_TRUE(set_permissions_at(*folder, "f", 0640));
  EXPECT_EQ(stat_path(root + "/f", false)->mode & 07777, 0640u);
  EXPECT_FALSE(set_permissions_at(*folder, "lf", 0777));
  // Read again because a call could report failure and still have changed the target through the
  // link; the mode must be 0640, not 0777.
  EXPECT_EQ(stat_path(root + "/f", false)->mode & 07777, 0640u);
  EXPECT_FALSE(open_read_at(*folder, "lf"));
  EXPECT_TRUE(may_write_at(*folder, "f"));
  // A copy answers the bytes it copied.
  auto from = open_read_at(*folder, "f");
  auto to = create_file_at(*folder, "copy");
  ASSERT_TRUE(from && to);
  // A failed copy counts as 0 bytes here and so fails the comparison.
  EXPECT_EQ(copy_file_data(*from, *to).value_or(0), 100000u);
  EXPECT_EQ(tw::testing::read_text(root + "/copy"), std::string(100000, 'x'));
  // Replacing puts the file in the other's place in one step.
  tw::testing::write_text(root + "/new", "new");
  EXPECT_TRUE(rename_replace_at(*folder, "new", *folder, "copy"));
  EXPECT_EQ(tw::testing::read_text(root + "/copy"), "new");
  EXPECT_FALSE(tw::testing::exists_nofollow(root + "/new"));
}

TEST(PrivateFiles, AreMadeOrTightenedForTheUserAlone) {
  TempDir d;
  ASSERT_TRUE(d.ok());
  // With no mask the modes on disk are exactly those asked for. A usual mask of 077 would make a
  // carelessly created folder look private and hide the mistake.
  const mode_t old_mask = ::umask(0);
  // A path that cannot be read gives 0, as the struct starts zeroed, and that matches none of the
  // expected modes.
  auto mode = [](const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  EXPECT_TRUE(ensure_private_dir(d / "x/y/z"));
  // The parents made on the way must be closed as well, not only the last folder.
  EXPECT_EQ(mode(d / "x"), 0700u);
  EXPECT_EQ(mode(d / "x/y/z"), 0700u);
  ::mkdir((d / "open").c_str(), 0755);
  EXPECT_TRUE(ensure_private_dir(d / "open"));
  EXPECT_EQ(mode(d / "open"), 0700u);
  // A folder the user closed further stays as it is.
  ::mkdir((d / "closed").c_str(), 0500);
  EXPECT_TRUE(ensure_private_dir(d / "closed"));
  // 0500 gives nothing to group or others, so there is nothing to tighten; setting 0700 would hand
  // back a write right the user took away.
  EXPECT_EQ(mode(d / "closed"), 0500u);
  tw::testing::write_text(d / "file", "x");
  EXPECT_FALSE(ensure_private_dir(d / "file"));
  // An ordinary user does not own "/" and cannot close it, so the call must fail. Root is left out
  // because there the call could really change the mode of "/".
  if (::geteuid() != 0) {
    EXPECT_FALSE(ensure_private_dir("/"));
  }

  auto f = create_private_file(d / "secret");
  ASSERT_TRUE(f);
  EXPECT_EQ(mode(d / "secret"), 0600u);
  // A second call must not reopen the file: an existing one could have other permissions or
  // already be open elsewhere.
  EXPECT_FALSE(create_private_file(d / "secret"));
  ::umask(old_mask);

  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) names.insert(random_name(8));
  // A set drops doubles, so 1000 entries mean that no name came twice; the argument is the length
  // of the name in characters.
  EXPECT_EQ(names.size(), 1000u);
  EXPECT_EQ(random_name(12).size(), 12u);
}

}  // namespace
}  // namespace tw::platform
