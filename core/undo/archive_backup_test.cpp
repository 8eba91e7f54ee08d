/*
 * Checks pruning and restoring of archive backups on real files in a temporary data folder. The
 * base fixture makes the backup folder and files whose names carry a chosen age; the derived one
 * adds an archive with its backup and the version the undo expects. The pruning cases count what
 * is deleted and look at what survives, and the restore cases compare the message, the contents
 * and the leftover names.
 */
#include "core/undo/archive_backup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/clock.h"
#include "base/testing/temp_dir.h"
#include "core/journal/journal.h"
#include "core/undo/texts.h"

namespace tw::undo {
namespace {

namespace stdfs = std::filesystem;
using tw::testing::read_text;
using tw::testing::TempDir;
using tw::testing::write_text;

// The same length as the grace period, so half of it gives a young backup and twice it an old one.
constexpr std::uint64_t kHourNs = 3'600'000'000'000;


// Sorted, because a directory iterator gives the names in no fixed order.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class ArchiveBackups : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    stdfs::create_directories(folder());
  }
  std::string folder() const { return archive_backups_dir(dir_.path()); }
  // A backup file named by a time `age_ns` before now.
  std::string backup(std::uint64_t age_ns, std::string_view name) {
    // Age comes from the name alone, so a file written just now can pass for an old backup without
    // changing its file times.
    const std::string path = folder() + "/" + std::to_string(unix_time_ns() - age_ns) + "-" +
                             std::string(name);
    write_text(path, "old archive");
    return path;
  }
  TempDir dir_;
};

TEST_F(ArchiveBackups, PruningKeepsTheNewestReferencesAndYoungFiles) {
  // Twenty-one changes within the hour: nothing goes.
  std::vector<std::string> young;
  // With 20 references kept, the first of the 21 is protected by its age of half an hour and by
  // nothing else.
  for (int i = 0; i < 21; ++i) young.push_back(backup(kHourNs / 2, fmt::format("a{}.zip", i)));
  EXPECT_EQ(prune_archive_backups(folder(), young, kKeptArchiveBackups), 0u);
  EXPECT_EQ(names_in(folder()).size(), 21u);
  stdfs::remove_all(folder());
  stdfs::create_directories(folder());

  // The same an hour later: only the oldest reference is unprotected.
  std::vector<std::string> old;
  // The offset shrinks from 21 ns to 1 ns, so the names differ and their times rise with the
  // index, oldest first, although the suffix is the same.
  for (int i = 0; i < 21; ++i) old.push_back(backup(2 * kHourNs + std::uint64_t(21 - i), "a.zip"));
  const std::string stray = folder() + "/notes.txt";
  write_text(stray, "x");
  // One minute short of an hour: 59 minutes old, so the grace period still covers it without a
  // reference.
  const std::string unreferenced = backup(kHourNs - 60'000'000'000, "b.zip");
  const std::string future = backup(0, "c.zip");  // its name's time is now: not yet an hour old
  const std::string signed_old = folder() + "/+" + std::to_string(unix_time_ns() - 2 * kHourNs) + "-d";
  write_text(signed_old, "x");
  const std::string huge = folder() + "/" + std::string(40, '9') + "-e";  // beyond 2^128
  write_text(huge, "x");
  // A time of 0 is as old as a name can say, so the folder and the link below survive because of
  // their type, not their age.
  stdfs::create_directories(folder() + "/0-folder");
  stdfs::create_symlink(stray, folder() + "/0-link");

  // The four are the oldest reference, the stray note, the signed name and the name whose number
  // is too large.
  EXPECT_EQ(prune_archive_backups(folder(), old, kKeptArchiveBackups), 4u);
  EXPECT_FALSE(stdfs::exists(old.front()));
  for (std::size_t i = 1; i < old.size(); ++i) EXPECT_TRUE(stdfs::exists(old[i])) << i;
  EXPECT_FALSE(stdfs::exists(stray));
  EXPECT_FALSE(stdfs::exists(signed_old));
  EXPECT_FALSE(stdfs::exists(huge));
  EXPECT_TRUE(stdfs::exists(unreferenced));
  EXPECT_TRUE(stdfs::exists(future));
  EXPECT_TRUE(stdfs::is_directory(folder() + "/0-folder"));
  EXPECT_TRUE(stdfs::is_symlink(folder() + "/0-link"));

  // References compare name by name, and a missing folder prunes nothing.
  const std::string spelled = dir_.path() + "//archive-backups/./" + stdfs::path(old[1]).filename().string();
  // Of the 20 old backups left, the one spelled differently is kept and 19 go. The two young files
  // stay, as their age still protects them.
  EXPECT_EQ(prune_archive_backups(folder(), std::vector{spelled}, 1), 19u);
  EXPECT_TRUE(stdfs::exists(old[1]));
  EXPECT_EQ(prune_archive_backups(dir_ / "none", old, 20), 0u);
}

TEST_F(ArchiveBackups, TheJournalsNewestTwentyReferencesAreKept) {
  using namespace journal;
  std::vector<std::string> paths;
  for (int i = 0; i < 25; ++i) {
    // Two hours is past the grace period, so references alone decide what survives here.
    paths.push_back(backup(2 * kHourNs + std::uint64_t(25 - i), "a.zip"));
    Action rewrite{act::ArchiveRewrite{dir_ / "a.zip", paths.back(), {}}};
    // Every fifth change is a move into the archive: the backup sits inside a batch.
    Action action = i % 5 == 0 ? Action{act::Batch{{rewrite, {act::Trash{{dir_ / "t"}}}}}}
                               : rewrite;
    ASSERT_NE(journal_append(dir_.path(), "change", std::move(action), nullptr), 0u);
  }
  prune_journal_archive_backups(dir_.path());
  // 25 references less the 20 kept leave the first five to go. Index 5 is inside a batch and must
  // survive, which shows that nested references count.
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(stdfs::exists(paths[i]), i >= 5) << i;
}

TEST_F(ArchiveBackups, AnUnreadableJournalLeavesTheFolderAlone) {
  // This file has neither a time nor a reference, so a pruning that went on with an empty
  // reference list would delete it.
  const std::string stray = folder() + "/notes.txt";
  write_text(stray, "x");
  write_text(journal::journal_path(dir_.path()), "{not a journal");
  prune_journal_archive_backups(dir_.path());
  EXPECT_TRUE(stdfs::exists(stray));
}

class ArchiveRestore : public ArchiveBackups {
 protected:
  // An archive rewritten once: its backup holds "before", the archive "after".
  void SetUp() override {
    // Must come first: it makes the folder that the backup is written into.
    ArchiveBackups::SetUp();
    archive_ = dir_ / "a.zip";
    backup_ = backup(0, "a.zip");
    write_text(archive_, "after");
    // Taken while the archive holds "after", so it stands for the state the rewrite left. The
    // first star unwraps the result, the second the optional that is empty for a missing file.
    after_ = **journal::file_version_of_path(archive_);
    write_text(backup_, "before");
  }
  // Folds success and failure into one string, so a case can compare either text with the same
  // call.
  std::string message_of(const Result<std::string>& r) const { return r ? *r : r.error().message; }
  std::string archive_, backup_;
  journal::Version after_;
};

TEST_F(ArchiveRestore, TheBackupTakesTheArchivesPlace) {
  EXPECT_EQ(message_of(restore_archive_backup(archive_, backup_, after_)), kArchiveRestoredText);
  EXPECT_EQ(read_text(archive_), "before");
  EXPECT_FALSE(stdfs::exists(backup_));
  // The whole listing is compared, so a leftover temporary file would show up as a third name.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"a.zip", "archive-backups"}));
}

TEST_F(ArchiveRestore, ADeletedArchiveIsMadeAgain) {
  stdfs::remove(archive_);
  EXPECT_EQ(message_of(restore_archive_backup(archive_, backup_, after_)), kArchiveRestoredText);
  EXPECT_EQ(read_text(archive_), "before");
}

TEST_F(ArchiveRestore, RefusalsLeaveArchiveAndBackup) {
  // Edited again by another program.
  write_text(archive_, "edited again");
  EXPECT_EQ(message_of(restore_archive_backup(archive_, backup_, after_)),
            fmt::format(fmt::runtime(kArchiveChangedSinceText), archive_));
  EXPECT_EQ(read_text(archive_), "edited again");
  EXPECT_EQ(read_text(backup_), "before");

  // The backup was pruned, or is no plain file.
  const std::string link = folder() + "/link";
  stdfs::create_symlink(backup_, link);
  // The archive is still the edited one, so getting this text shows that the backup is checked
  // before the archive's version. The link is refused although its target is a good backup.
  for (const std::string& gone : {dir_ / "pruned", folder(), link})
    EXPECT_EQ(message_of(restore_archive_backup(archive_, gone, after_)), kArchiveBackupGoneText);
}

TEST_F(ArchiveRestore, AcrossFileSystemsTheBackupIsCopiedAndRemoved) {
  // /dev/shm is a memory file system: when it is another device than the scratch folder, the
  // move fails and the copy takes over.
  TempDir other("/dev/shm");
  struct stat a{}, b{};
  if (!other.ok() || ::stat(other.path().c_str(), &a) != 0 ||
      ::stat(dir_.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  const std::string far = other / "1-a.zip";
  write_text(far, "before");
  ::chmod(far.c_str(), 0640);
  EXPECT_EQ(message_of(restore_archive_backup(archive_, far, after_)), kArchiveRestoredText);
  EXPECT_EQ(read_text(archive_), "before");
  // A copy leaves its source in place, so here the backup is gone only because it was removed
  // separately.
  EXPECT_FALSE(stdfs::exists(far));
  // No temporary file is left beside the archive.
  EXPECT_EQ(names_in(dir_.path()), (std::vector<std::string>{"a.zip", "archive-backups"}));
}

}  // namespace
}  // namespace tw::undo
