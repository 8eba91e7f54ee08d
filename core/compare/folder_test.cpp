/*
 * Builds small real folder trees in a temporary directory, compares them through the public
 * functions and checks the rows, verdicts, reasons and issues that come back. Most tests share a
 * fixture: they fill a left and a right root with files of chosen bytes and modification times,
 * run the compare and look rows up by relative path. Pattern matching and the byte comparison of a
 * single pair are also tested directly. Some tests change permissions, cancel from the progress
 * callback or modify a file from a second thread while it is being read.
 */
#include "core/compare/folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/compare/read_position_testing.h"

namespace tw::compare {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using V = CompareVerdict;

const CancelToken kNeverCancel;
// A whole number of seconds, so the offsets the tests add are the only source of a sub-second
// part.
constexpr std::int64_t kBase = 1'700'000'000'000;  // ms

// Gives every test its own pair of empty roots, so no rows carry over from one test to another.
class FolderCompare : public ::testing::Test {
 protected:
  // Must stay declared before `left` and `right`: members are initialised in declaration order and
  // both paths are built from it.
  TempDir dir;
  std::string left = dir / "L", right = dir / "R";

  void SetUp() override {
    stdfs::create_directories(left);
    stdfs::create_directories(right);
  }
  // A file under `root` with `bytes`, last written at `ms` since 1970.
  void file(const std::string& root, const std::string& rel, std::string_view bytes,
            std::int64_t ms = kBase) {
    const std::string path = root + "/" + rel;
    stdfs::create_directories(stdfs::path(path).parent_path());
    testing::write_text(path, bytes);
    // Splits milliseconds into seconds and nanoseconds: an offset of 2001 gives 1'700'000'002 s
    // and 1'000'000 ns. Access and modification time get the same value.
    const timespec times[2] = {{ms / 1000, (ms % 1000) * 1'000'000},
                               {ms / 1000, (ms % 1000) * 1'000'000}};
    // Has to come after the write, which would otherwise leave the current time on the file. A
    // failed assertion here leaves only this helper; the calling test carries on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  FolderCompareResult run(CompareOptions options = {}) {
    return compare_folders(left, right, options, kNeverCancel, nullptr);
  }
  // Matches the exact spelling of `rel`, not its comparison key. The pointer refers into `r.rows`,
  // so the result must outlive it.
  static const CompareRow* find(const FolderCompareResult& r, std::string_view rel) {
    for (const auto& row : r.rows)
      if (row.rel == rel) return &row;
    return nullptr;
  }
};

TEST_F(FolderCompare, TwoEmptyFolders) {
  const auto r = run();
  // The two roots themselves produce no row.
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(r.issues.empty());
  EXPECT_TRUE(r.complete);
  EXPECT_FALSE(r.cancelled);
}

// The time tolerance at its boundary, sizes against times, and content against times.
TEST_F(FolderCompare, VerdictsOfFilePairs) {
  struct Case {
    const char* name;
    std::string left_bytes, right_bytes;
    std::int64_t right_offset_ms;
    bool by_content;
    V verdict;
    bool verified;
    std::optional<std::string> reason;
  };
  // The default tolerance of 2000 ms applies: an offset of exactly 2000 is still the same time,
  // 2001 is not. When sizes or contents differ, the times still choose the direction of the
  // verdict while the reason names the size or the content.
  const Case cases[] = {
      {"within tolerance", "abc", "abc", 2000, false, V::Same, false, std::nullopt},
      {"past tolerance", "abc", "abc", 2001, false, V::RightNewer, false, "修改時間不同"},
      {"left newer", "abc", "abc", -2001, false, V::LeftNewer, false, "修改時間不同"},
      {"sizes and times differ", "abc", "abcd", 5000, false, V::RightNewer, false, "大小不同"},
      {"sizes differ within tolerance", "abc", "abcd", 1000, true, V::Different, false, "大小不同"},
      {"equal contents ten minutes apart", "abc", "abc", 600'000, true, V::Same, true,
       std::nullopt},
      {"contents differ, times equal", "abc", "abd", 0, true, V::Different, false, "內容不同"},
      {"contents differ, right newer", "abc", "abd", 9000, true, V::RightNewer, false, "內容不同"},
      {"two empty files", "", "", 0, true, V::Same, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Every case overwrites the same pair, so each run sees exactly one row whatever the case
    // before it left behind.
    file(left, "f.txt", c.left_bytes);
    file(right, "f.txt", c.right_bytes, kBase + c.right_offset_ms);
    CompareOptions options;
    options.by_content = c.by_content;
    const auto r = run(options);
    ASSERT_EQ(r.rows.size(), 1u) << c.name;
    EXPECT_EQ(r.rows[0].verdict, c.verdict) << c.name;
    EXPECT_EQ(r.rows[0].verified, c.verified) << c.name;
    EXPECT_EQ(r.rows[0].reason, c.reason) << c.name;
  }
}

TEST_F(FolderCompare, KindsOnlyOneSideAndCase) {
  stdfs::create_directories(left + "/both");
  stdfs::create_directories(right + "/both");
  // The two sides spell folder and file differently but share one key, so they pair up; the row is
  // expected under the left spelling.
  file(left, "Sub/File.txt", "x");
  file(right, "sub/file.TXT", "x");
  file(left, "thing", "file here");
  stdfs::create_directories(right + "/thing");
  file(left, "only-left.txt", "l");
  file(right, "only-right.txt", "r");
  stdfs::create_directories(left + "/dir-link-target");
  stdfs::create_directory_symlink(left + "/dir-link-target", left + "/jl");
  // Points back at the tree that contains it, so a walk that followed links would enter the same
  // folder again and again.
  stdfs::create_directory_symlink(right, right + "/jl");
  // Sorts after the links, which shows that meeting a link does not end the walk or the
  // classification.
  file(left, "zz-after-link.txt", "same");
  file(right, "zz-after-link.txt", "same");

  const auto r = run();
  EXPECT_TRUE(r.complete);
  struct Want {
    const char* rel;
    V verdict;
    bool verified;
    std::optional<std::string> reason;
  };
  const Want wants[] = {
      {"both", V::Same, true, std::nullopt},
      {"Sub", V::Same, true, std::nullopt},
      {"Sub/File.txt", V::Same, false, std::nullopt},
      {"thing", V::Different, false, "一邊是資料夾、另一邊是檔案"},
      {"only-left.txt", V::OnlyLeft, false, std::nullopt},
      {"only-right.txt", V::OnlyRight, false, std::nullopt},
      {"jl", V::Incomplete, false, "連結(捷徑 / 接合點)不會被追蹤,內容沒有比較"},
      {"zz-after-link.txt", V::Same, false, std::nullopt},
  };
  for (const auto& w : wants) {
    const auto* row = find(r, w.rel);
    ASSERT_TRUE(row) << w.rel;
    EXPECT_EQ(row->verdict, w.verdict) << w.rel;
    EXPECT_EQ(row->verified, w.verified) << w.rel;
    EXPECT_EQ(row->reason, w.reason) << w.rel;
  }
  // The loop above ends the test when one of these rows is missing, so the lookups can be
  // dereferenced here.
  EXPECT_EQ(find(r, "only-right.txt")->left, std::nullopt);
  EXPECT_EQ(find(r, "thing")->right->kind, SideKind::Dir);
  EXPECT_EQ(find(r, "jl")->left->kind, SideKind::Link);
  // Nothing behind the links is listed.
  for (const auto& row : r.rows) EXPECT_FALSE(row.rel.starts_with("jl/")) << row.rel;
  // Rows come in the byte order of their lower-case keys.
  for (std::size_t i = 1; i < r.rows.size(); ++i)
    EXPECT_LT(compare_key(r.rows[i - 1].rel), compare_key(r.rows[i].rel));
}

TEST_F(FolderCompare, NamesDifferingOnlyInCaseOnOneSideAreAmbiguous) {
  // Needs a file system that tells case apart; otherwise both calls would write one file and
  // nothing would be ambiguous.
  file(left, "A.txt", "1");
  file(left, "a.txt", "2");
  file(right, "a.txt", "2");
  const auto r = run();
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].verdict, V::Incomplete);
  EXPECT_EQ(r.rows[0].reason, "同一邊有名稱只差大小寫的項目,無法判斷是哪一個");
}

TEST_F(FolderCompare, ExcludeMasksSkipNamesAtEveryDepth) {
  file(left, "a.tmp", "x");
  file(right, "deep/b.TMP", "x");
  file(left, "node_modules/pkg/index.js", "x");
  file(right, "Thumbs.db", "x");
  file(left, "keep.txt", "x");
  file(right, "keep.txt", "x");
  CompareOptions options;
  // Covers blanks around a mask, an empty mask, a folder name and a mask in another case than the
  // file.
  options.exclude = {" *.TMP ", "", "node_modules", "THUMBS.DB"};
  const auto r = run(options);
  std::vector<std::string> rels;
  for (const auto& row : r.rows) rels.push_back(row.rel);
  // `deep` keeps its row although its only file is masked out, because the mask matches the file's
  // name and not the folder's.
  EXPECT_EQ(rels, (std::vector<std::string>{"deep", "keep.txt"}));
}

TEST(NameMatchesPattern, Cases) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // Covers an empty run for `*`, backtracking over several stars, and `?` taking one character
  // rather than one byte: "中" is three bytes in UTF-8.
  const Case cases[] = {
      {"*.tmp", "a.TMP", true}, {"a?c", "abc", true},       {"a?c", "abcd", false},
      {"*", "", true},          {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXbY", false},
      {"Ä*", "äpfel", true},    {"?", "中", true},          {"**x", "yx", true},
      {"", "a", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name_matches_pattern(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

// Run as root, the scan checks permissions as another user (setfsuid), so a folder without
// rights refuses it as it would refuse a user.
TEST_F(FolderCompare, AnUnreadableSubfolderMakesTheOtherSidesItemsIncomplete) {
  // The other user must be able to pass through the parent folders, or the scan would fail before
  // it reached the one folder under test.
  for (const auto& p : {dir.path(), left, right}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  stdfs::create_directories(left + "/X");
  file(right, "X/a.txt", "x");
  ASSERT_EQ(::chmod((right + "/X").c_str(), 0755), 0);
  ASSERT_EQ(::chmod((left + "/X").c_str(), 0), 0);
  const bool root = ::geteuid() == 0;
  // Changes the file system identity of this thread only. Threads started afterwards inherit it,
  // so the scan that runs on its own thread is covered too.
  if (root) ::setfsuid(65534);
  const auto r = run();
  // Restored before the permissions are put back, since only the owner or root may change them.
  if (root) ::setfsuid(0);
  ::chmod((left + "/X").c_str(), 0755);

  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_TRUE(r.issues[0].starts_with("左邊 X: IO error for operation on " + left + "/X: "))
      << r.issues[0];
  const auto* row = find(r, "X/a.txt");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->verdict, V::Incomplete);
  // The reason names the folder by its lower-case key, while the issue above keeps the spelling on
  // disk.
  EXPECT_EQ(row->reason, "左邊的 x 無法讀取,不能確定這裡是否真的沒有");
  // The folder itself was still seen in its parent's listing on both sides; only its contents are
  // unknown.
  EXPECT_EQ(find(r, "X")->verdict, V::Same);
  EXPECT_TRUE(r.complete);
}

// A root that cannot be listed (as the job's folder test lets through) makes nothing on the
// other side "only there".
TEST_F(FolderCompare, AnUnreadableRootMakesEverythingOnTheOtherSideIncomplete) {
  for (const auto& p : {dir.path(), right}) ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
  file(right, "a.txt", "x");
  ASSERT_EQ(::chmod(left.c_str(), 0), 0);
  const bool root = ::geteuid() == 0;
  if (root) ::setfsuid(65534);
  const auto r = run();
  if (root) ::setfsuid(0);
  ::chmod(left.c_str(), 0755);
  ASSERT_EQ(r.issues.size(), 1u);
  EXPECT_TRUE(r.issues[0].starts_with("左邊 " + left + ": ")) << r.issues[0];
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(r.rows[0].verdict, V::Incomplete);
  // An unreadable root is named by its full path, as it has no relative path to show.
  EXPECT_EQ(r.rows[0].reason, "左邊的 " + left + " 無法讀取,不能確定這裡是否真的沒有");
}

TEST_F(FolderCompare, CancelDuringScansOrAfterSomeRows) {
  file(left, "a", "1");
  file(left, "b", "1");
  file(right, "a", "1");
  file(right, "b", "1");
  CancelSource raised;
  raised.cancel();
  const auto at_once = compare_folders(left, right, {}, raised.token(), nullptr);
  EXPECT_TRUE(at_once.cancelled);
  EXPECT_FALSE(at_once.complete);
  EXPECT_TRUE(at_once.rows.empty());

  std::vector<std::string> seen;
  CancelSource stop;
  const auto later =
      compare_folders(left, right, {}, stop.token(),
                      [&](std::uint64_t done, std::uint64_t total, std::string_view current) {
                        EXPECT_EQ(total, 2u);
                        seen.emplace_back(current);
                        // The callback runs on the comparing thread, so the cancel is in place
                        // before the second key is classified: one row is kept and `b` is never
                        // reported.
                        if (done == 1) stop.cancel();
                      });
  EXPECT_TRUE(later.cancelled);
  EXPECT_FALSE(later.complete);
  EXPECT_EQ(later.rows.size(), 1u);
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

// Pairs read ahead on several threads come back in key order with the verdicts of one thread.
TEST_F(FolderCompare, ContentReadAheadKeepsRowsAndOrder) {
  for (int i = 0; i < 40; ++i) {
    const std::string name = "f" + std::to_string(i);
    // Sizes run from 100 to 139 and match within a pair, so only reading the bytes can tell the
    // pairs apart. Every third pair differs in content, and every odd one is 5 seconds newer on
    // the right.
    file(left, name, std::string(100 + i, 'a'));
    file(right, name, std::string(100 + i, i % 3 == 0 ? 'b' : 'a'), kBase + (i % 2) * 5000);
  }
  file(left, "zero", "");
  file(right, "zero", "");
  CompareOptions one, four;
  one.by_content = four.by_content = true;
  four.content_workers = 4;
  const auto a = run(one);
  const auto b = run(four);
  ASSERT_EQ(a.rows.size(), 41u);
  ASSERT_EQ(b.rows.size(), a.rows.size());
  for (std::size_t i = 0; i < a.rows.size(); ++i) {
    EXPECT_EQ(b.rows[i].rel, a.rows[i].rel);
    EXPECT_EQ(b.rows[i].verdict, a.rows[i].verdict) << a.rows[i].rel;
    EXPECT_EQ(b.rows[i].reason, a.rows[i].reason) << a.rows[i].rel;
  }
  // 3 is divisible by 3 and odd, so contents differ and the right is newer; 6 differs with equal
  // times; 1 is newer but has equal contents, which wins over the time.
  EXPECT_EQ(find(b, "f3")->verdict, V::RightNewer);
  EXPECT_EQ(find(b, "f6")->verdict, V::Different);
  EXPECT_EQ(find(b, "f1")->verdict, V::Same);

  // A cancel while pairs are read keeps the rows made before it, in order.
  std::size_t rows_seen = 0;
  CancelSource stop;
  const auto cut = compare_folders(left, right, four, stop.token(),
                                   [&](std::uint64_t done, std::uint64_t, std::string_view) {
                                     rows_seen = done;
                                     if (done == 5) stop.cancel();
                                   });
  EXPECT_TRUE(cut.cancelled);
  EXPECT_FALSE(cut.complete);
  // Pairs that were already read ahead add no rows beyond the fifth.
  EXPECT_EQ(cut.rows.size(), 5u);
  EXPECT_EQ(rows_seen, 5u);
}

TEST(ComparePairContents, FailuresAndChanges) {
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  // Three times the size of a 1 MiB compare buffer, so the comparison needs more than one round.
  testing::write_text(a, std::string(3 << 20, 'q'));
  testing::write_text(b, std::string(3 << 20, 'q'));
  EXPECT_EQ(compare_pair_contents(a, b, kNeverCancel), PairOutcome::Equal);

  {
    // Two large files of one size; the right one grows once the compare reads it.
    const std::string big_a = dir / "big_a", big_b = dir / "big_b";
    for (const auto& path : {big_a, big_b}) {
      testing::write_text(path, "");
      // Extending an empty file makes 1 GiB of zeros without writing them, which keeps the setup
      // quick yet gives the compare enough to read for the writer to step in.
      stdfs::resize_file(path, 1u << 30);
    }
    std::atomic<bool> finished{false};
    std::thread writer([&] {
      // `finished` also ends the wait, so the join below cannot hang if the compare returns before
      // the writer saw it reading.
      while (!finished && !read_past_start(big_b))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!finished) std::ofstream(big_b, std::ios::app) << "more";
    });
    const auto grew = compare_pair_contents(big_a, big_b, kNeverCancel);
    // Must be set before the join, as the writer may still be polling.
    finished = true;
    writer.join();
    ASSERT_FALSE(grew);
    EXPECT_EQ(grew.error().message, "檔案在比較期間被修改或無法再讀取");
  }

  const auto missing = compare_pair_contents(dir / "none", b, kNeverCancel);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("左邊無法讀取:"));
  // `a` still holds 3 MiB, so the pair no longer meets the equal-size condition and is reported as
  // an error, not as different.
  testing::write_text(b, "short");
  const auto sizes = compare_pair_contents(a, b, kNeverCancel);
  ASSERT_FALSE(sizes);
  EXPECT_EQ(sizes.error().message, "檔案大小在比較前已改變");
}

}  // namespace
}  // namespace tw::compare
