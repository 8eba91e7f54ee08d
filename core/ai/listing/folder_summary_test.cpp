/*
 * Builds small trees on disk and compares what scan_folder_tree reports about them: names, totals,
 * newest date and extensions. The tests put files and folders into the fixture's temporary folder
 * through its helpers, scan one subfolder of it, and check the fields of the returned
 * FolderSummary. Where the limits themselves matter, a test passes its own budget or deadline.
 * Permission cases switch the file system user around the scan and back before anything else is
 * touched. Mount cases need a tmpfs and have a fallback for when it cannot be mounted, and one
 * case takes du and find as the reference.
 */
#include "core/ai/listing/folder_summary.h"

#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/testing/temp_dir.h"
#include "platform/linux/test_dirs.h"

namespace tw::ai {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Names = std::vector<std::string>;

// In order: two levels of names, then byte and file totals, newest date and extension ranking. The
// later tests turn these on one at a time, as in {0, false, true} for the date alone.
constexpr ScopeOpts kAllTotals{2, true, true, true};

class FolderSummaryTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so no case works on a missing folder.
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    // Open to everyone, so the cases that read as another user reach the folders inside.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  }

  std::string path(std::string_view rel) const { return dir_ / rel; }
  // Makes the parent folders as well. The content is `bytes` times 'x', so the expected totals are
  // plain sums of these arguments.
  void file(std::string_view rel, std::size_t bytes = 0) {
    stdfs::create_directories(stdfs::path(path(rel)).parent_path());
    tw::testing::write_text(path(rel), std::string(bytes, 'x'));
  }
  void folder(std::string_view rel) { stdfs::create_directories(path(rel)); }

  // The budget is a copy here, so what a scan uses up is lost to the caller; tests that follow the
  // budget call scan_folder_tree themselves. The default deadline is worked out anew at each call
  // and lies too far off to matter.
  FolderSummary scan(std::string_view rel, ScopeOpts scope, std::uint64_t budget = 1000,
                     Deadline deadline = Clock::now() + std::chrono::minutes(5)) {
    return scan_folder_tree(path(rel), scope, budget, deadline);
  }

  // GoogleTest makes a new fixture object for each test, so several tests can use the same names,
  // such as "f", without meeting each other's files.
  tw::testing::TempDir dir_;
};

// Comparing with a default FolderSummary checks that no field at all is set. "link" points to a
// readable folder, so its empty result shows that the starting path itself is not followed.
TEST_F(FolderSummaryTest, WhatIsNotAReadableFolderGivesNoField) {
  file("plain.txt", 3);
  folder("target/inside");
  stdfs::create_directory_symlink(path("target"), path("link"));
  folder("locked/inside");
  ASSERT_EQ(::chmod(path("locked").c_str(), 0), 0);
  for (const char* rel : {"plain.txt", "missing", "link"})
    EXPECT_EQ(scan(rel, kAllTotals), FolderSummary{}) << rel;
  // As root the permission check is made as another user, so the folder refuses us too.
  const bool root = ::geteuid() == 0;
  // Linux checks file access by this id, and leaving 0 also drops root's right to bypass the mode
  // bits. It must be set back before the test goes on, or later file work would run as the other
  // user.
  if (root) ::setfsuid(65534);
  const FolderSummary locked = scan("locked", kAllTotals);
  if (root) ::setfsuid(0);
  EXPECT_EQ(locked, FolderSummary{});
}

// The whole struct is compared, so the 20 hidden bytes must not show up in any total either.
TEST_F(FolderSummaryTest, EmptyFoldersGiveOnlyEmpty) {
  folder("empty");
  file("hidden/.cache", 10);
  file("hidden/.git/config", 10);
  FolderSummary only_empty;
  only_empty.empty = true;
  EXPECT_EQ(scan("empty", kAllTotals), only_empty);
  EXPECT_EQ(scan("hidden", kAllTotals), only_empty);
}

// Hidden entries are never named, but once the folder has a visible entry the totals count
// everything inside it.
TEST_F(FolderSummaryTest, TotalsCountHiddenEntriesOfAFolderThatIsNotEmpty) {
  file("f/visible.txt", 5);
  file("f/.hidden.txt", 7);
  file("f/.git/objects/pack.bin", 11);
  const FolderSummary s = scan("f", kAllTotals);
  EXPECT_EQ(s.empty, false);
  EXPECT_EQ(s.children, Names{"visible.txt"});
  // 5 + 7 + 11, the file inside .git included. ".hidden.txt" also counts as a txt below, since its
  // extension starts at the last dot.
  EXPECT_EQ(s.dir_bytes, 23u);
  EXPECT_EQ(s.dir_files, 3u);
  EXPECT_EQ(s.top_exts, (Names{"txt x2", "bin x1"}));
  EXPECT_FALSE(s.partial);
}

// Upper and lower case alternate, so a plain byte order would put F001, F003 and so on before
// f000. With case ignored the first 64 are numbers 0 to 63, and the last, being odd, is F063.
TEST_F(FolderSummaryTest, NamesAreCutAtSixtyFourEntriesByLowerCasedName) {
  for (int i = 0; i < 100; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 2 ? "F%03d" : "f%03d", i);
    file(std::string("many/") + name);
  }
  // Exactly 64 entries: nothing is cut, so children_total must stay unset.
  for (int i = 0; i < 64; ++i) file("few/" + std::to_string(1000 + i));
  const FolderSummary many = scan("many", {1});
  ASSERT_TRUE(many.children);
  ASSERT_EQ(many.children->size(), 64u);
  EXPECT_EQ(many.children->front(), "f000");
  EXPECT_EQ((*many.children)[1], "F001");
  EXPECT_EQ(many.children->back(), "F063");
  EXPECT_EQ(many.children_total, 100u);
  EXPECT_FALSE(scan("few", {1}).children_total);
  EXPECT_EQ(scan("few", {1}).children->size(), 64u);
}

// Names come one level at a time, not folder by folder: first those of top, then those inside a/
// and Sub/. The marker stands right after its folder's own name, ahead of the names from inside
// it; 70 entries less the 64 listed leaves 6.
TEST_F(FolderSummaryTest, DeeperNamesFollowLevelByLevelWithTheNotListedMarker) {
  file("top/b.txt");
  for (int i = 0; i < 70; ++i) file("top/Sub/" + std::to_string(100 + i));
  file("top/a/inner/deep.txt");
  const FolderSummary s = scan("top", {2});
  ASSERT_TRUE(s.children);
  const Names& c = *s.children;
  ASSERT_EQ(c.size(), 3u + 1u + 1u + 64u);
  EXPECT_EQ(Names(c.begin(), c.begin() + 5),
            (Names{"a/", "b.txt", "Sub/", "Sub/ (+6 not listed)", "a/inner/"}));
  EXPECT_EQ(c[5], "Sub/100");
  EXPECT_EQ(c.back(), "Sub/163");
  // depth 2 lists names two levels down, so a/inner/ is named but not opened
  EXPECT_EQ(std::count(c.begin(), c.end(), "a/inner/deep.txt"), 0);
  // The third level comes after the whole second one, so the deep file follows even Sub/163.
  EXPECT_EQ(scan("top", {3}).children->back(), "a/inner/deep.txt");
  // above 3 acts as 3
  EXPECT_EQ(scan("top", {9}), scan("top", {3}));
}

TEST_F(FolderSummaryTest, TheNameBudgetIsSharedAndTotalsStillCome) {
  file("f/Sub/x");
  for (int i = 0; i < 70; ++i) file("f/Sub/y" + std::to_string(i));
  file("f/z", 4);
  // scan_folder_tree lowers this variable itself, so the second call starts with what the first
  // one left, which is 0.
  std::uint64_t budget = 1;
  const auto far = Clock::now() + std::chrono::minutes(5);
  FolderSummary one = scan_folder_tree(path("f"), {2, true}, budget, far);
  EXPECT_EQ(one.children, Names{"Sub/"});  // no room left for the marker
  EXPECT_EQ(budget, 0u);
  FolderSummary none = scan_folder_tree(path("f"), {2, true}, budget, far);
  EXPECT_FALSE(none.children);
  EXPECT_EQ(none.empty, false);
  // x, the 70 y files and z; only z has any content, hence 4 bytes.
  EXPECT_EQ(none.dir_files, 72u);
  EXPECT_EQ(none.dir_bytes, 4u);

  for (int i = 0; i < 70; ++i) file("wide/n" + std::to_string(i));
  budget = 0;
  // The number of entries is reported even when there is no budget to name one of them.
  EXPECT_EQ(scan_folder_tree(path("wide"), {1}, budget, far).children_total, 70u);
}

TEST_F(FolderSummaryTest, LongNamesAreCutToEightyCharactersBeforeTheSlash) {
  const std::string long_name = std::string(50, 'a') + std::string(50, 'b');
  folder("f/" + long_name);
  // a character of several bytes counts once
  const std::string wide(100, 'x');
  file("g/" + std::string("\xc3\xa9") + wide.substr(0, 99));
  // 50 times 'a' and 30 times 'b'; the slash comes on top of the 80.
  EXPECT_EQ(scan("f", {1}).children, Names{long_name.substr(0, 80) + "/"});
  // The first character takes two bytes, so 80 characters are 81 bytes here. A cut by bytes would
  // keep one 'x' fewer.
  EXPECT_EQ(scan("g", {1}).children, Names{"\xc3\xa9" + wide.substr(0, 79)});
}

TEST_F(FolderSummaryTest, ExtensionsAreRankedByCountThenByName) {
  for (const char* name : {"a.JPG", "b.jpg", "c", "d.", ".profile"}) file(std::string("e/") + name);
  // "c", "d." and ".profile" all count as having no extension: a final dot or a single leading one
  // does not start one. JPG and jpg are counted together.
  EXPECT_EQ(scan("e", {0, false, false, true}).top_exts, (Names{"(none) x3", "jpg x2"}));
  // Created from g down to a, so creation order cannot pass for the ranking. With the long one
  // there are eight extensions at one file each; only six are kept, and the tie is settled by
  // name.
  for (const char* ext : {"g", "f", "e", "d", "c", "b", "a"}) file(std::string("s/x.") + ext);
  file("s/y.VeryLongExtensionName");
  EXPECT_EQ(scan("s", {0, false, false, true}).top_exts,
            (Names{"a x1", "b x1", "c x1", "d x1", "e x1", "f x1"}));
  file("t/x.VeryLongExtensionName");
  // Lower-cased and cut to 12 characters.
  EXPECT_EQ(scan("t", {0, false, false, true}).top_exts, Names{"verylongexte x1"});
}

TEST_F(FolderSummaryTest, NewestIsTheUtcDateOfTheNewestFile) {
  file("n/old", 1);
  file("n/sub/new", 1);
  file("n/before1970", 1);
  // ASSERT_EQ returns from the lambda only, so a failed stamp is reported but the test runs on.
  auto stamp = [&](const char* rel, std::int64_t sec) {
    const timespec times[2] = {{sec, 0}, {sec, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  stamp("n/old", 1'000'000'000);      // 2001-09-09
  stamp("n/sub/new", 1'709'596'799);  // 2024-03-04 23:59:59 UTC
  stamp("n/before1970", -86400 * 400);
  // The folders n and n/sub carry the time of the test run, which is later, so this also shows
  // that only files are looked at. One second more would be March 5.
  EXPECT_EQ(scan("n", {0, false, true}).newest, "2024-03-04");
  stamp("n/old", -5);
  stamp("n/sub/new", -5);
  // All three files now date from before 1970, which leaves the field unset instead of giving a
  // negative time's date.
  EXPECT_FALSE(scan("n", {0, false, true}).newest);
  EXPECT_EQ(utc_date(0), "1970-01-01");
  EXPECT_EQ(utc_date(951'782'400), "2000-02-29");
}

// Links and other mounted file systems are listed but never entered: not named with "/", and
// nothing behind them counted.
TEST_F(FolderSummaryTest, LinksAndMountPointsAreNeverEntered) {
  file("outside/big.bin", 1000);
  file("tree/a.txt", 5);
  stdfs::create_directory_symlink(path("outside"), path("tree/dirlink"));
  stdfs::create_symlink(path("outside/big.bin"), path("tree/filelink"));
  folder("tree/mnt");
  // Holds the reason when the mount fails and is empty when it succeeds.
  std::optional<std::string> no_mount = tw::testing::mount_tmpfs(path("tree/mnt"));
  std::unique_ptr<tw::testing::Unmount> unmount;
  if (!no_mount) {
    // A local object, so it is destroyed before the fixture's dir_. The file is written after the
    // mount and therefore lies on the tmpfs, not in the folder beneath.
    unmount.reset(new tw::testing::Unmount{path("tree/mnt")});
    file("tree/mnt/inside.bin", 500);
  }
  const FolderSummary s = scan("tree", {2, true});
  EXPECT_EQ(s.children, (Names{"a.txt", "dirlink", "filelink", no_mount ? "mnt/" : "mnt"}));
  EXPECT_EQ(s.dir_bytes, 5u);
  EXPECT_EQ(s.dir_files, 1u);
  // Comes last so that the checks on links count even where mounting is not possible.
  if (no_mount) GTEST_SKIP() << "the mount point part: " << *no_mount;
}

TEST_F(FolderSummaryTest, TheTotalsWalkStopsAtTheDeadline) {
  for (int i = 0; i < 1000; ++i) file("f/" + std::to_string(i), 1);
  // The deadline has already passed, yet entries are counted until the clock is first read; the
  // tree needs more than 256 of them for that to happen.
  const FolderSummary s = scan("f", {0, true}, 0, Clock::now() - std::chrono::seconds(1));
  EXPECT_EQ(s.partial, true);
  EXPECT_EQ(s.dir_files, 255u);  // the clock is read at the 256th entry
}

// A folder inside that cannot be read makes the totals lower bounds.
TEST_F(FolderSummaryTest, AnUnreadableFolderInsideMarksTheTotalsPartial) {
  file("f/a.txt", 5);
  file("f/locked/b.txt", 7);
  ASSERT_EQ(::chmod(path("f/locked").c_str(), 0), 0);
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  const FolderSummary s = scan("f", {0, true});
  // Root again before the chmod, which only the folder's owner or root may do.
  if (root) ::setfsuid(0);
  ::chmod(path("f/locked").c_str(), 0755);
  EXPECT_EQ(s.dir_bytes, 5u);
  EXPECT_EQ(s.partial, true);
}

// Returns the command's standard output, or an empty string if it could not be started; number()
// below reads that as 0.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The totals agree with du and find (neither crossing into another file system) over a tree of
// hidden files, links, deep and locked folders, odd names and a mounted tmpfs.
TEST_F(FolderSummaryTest, TotalsAgreeWithDuAndFind) {
  for (int i = 0; i < 40; ++i)
    file("t/d" + std::to_string(i % 7) + "/f" + std::to_string(i), i * 3);
  file("t/.hidden/x", 17);
  file("t/deep/a/b/c/d/e", 123);
  file("t/name with\nnewline", 9);
  file("t/locked/inside", 31);
  ASSERT_EQ(::chmod(path("t/locked").c_str(), 0), 0);
  stdfs::create_symlink(path("t/deep/a/b/c/d/e"), path("t/lnk"));
  folder("t/mnt");
  std::unique_ptr<tw::testing::Unmount> unmount;
  // Without the mount t/mnt stays an ordinary empty folder, and the comparison holds all the same.
  if (!tw::testing::mount_tmpfs(path("t/mnt"))) {
    unmount.reset(new tw::testing::Unmount{path("t/mnt")});
    file("t/mnt/elsewhere", 1000);
  }
  const FolderSummary s = scan("t", {0, true});
  const std::string q = "'" + path("t") + "'";
  const auto number = [](const std::string& text) {
    return std::stoull(text.empty() ? "0" : text);
  };
  // du counts folders and links at their own sizes too (not the mount point, which is of the
  // other file system); what is left is the files'.
  const std::uint64_t du = number(run("du -sbx --apparent-size " + q + " | cut -f1"));
  // find still prints the mount point itself under -xdev, with the device number of the tmpfs. The
  // awk filter drops it because du does not count it, so the subtraction stays even.
  const std::uint64_t others =
      number(run("find " + q + " -xdev ! -type f -printf '%D %s\\n' | awk -v d=$(stat -c %d " + q +
                 ") '$1 == d {s += $2} END {print s+0}'"));
  const std::uint64_t files_bytes =
      number(run("find " + q + " -xdev -type f -printf '%s\\n' | awk '{s+=$1} END {print s+0}'"));
  // One letter per file, since the name with a newline in it would spoil a count of lines.
  const std::uint64_t files = number(run("find " + q + " -xdev -type f -printf x | wc -c"));
  EXPECT_EQ(*s.dir_bytes, du - others);
  EXPECT_EQ(*s.dir_bytes, files_bytes);
  EXPECT_EQ(*s.dir_files, files);
  EXPECT_EQ(*s.dir_files, 40u + 4u);
  ::chmod(path("t/locked").c_str(), 0755);
}

// 300,000 files: the walk reads its 200,000 entries and says the totals are lower bounds.
TEST_F(FolderSummaryTest, HugeTreesStopAtTwoHundredThousandEntries) {
  for (int d = 0; d < 300; ++d) {
    const std::string sub = path("big/" + std::to_string(d));
    ASSERT_TRUE(stdfs::create_directories(sub));
    for (int i = 0; i < 1000; ++i) {
      FILE* f = std::fopen((sub + "/" + std::to_string(i)).c_str(), "w");
      ASSERT_TRUE(f);
      std::fclose(f);
    }
  }
  const FolderSummary s = scan("big", {0, true});
  EXPECT_EQ(s.partial, true);
  // 200,000 entries read, of which at most one per folder opened was a folder
  EXPECT_LE(*s.dir_files, 200'000u);
  // The tree has 300 folders, so at least 199,700 of the entries read were files, whatever order
  // the folders are read in.
  EXPECT_GE(*s.dir_files, 200'000u - 300u);
}

}  // namespace
}  // namespace tw::ai
