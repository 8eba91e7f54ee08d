/*
 * Runs compare_files_binary on small scratch files and checks verdicts, ranges, refusals and the
 * JSON form, and checks the time conversion by itself. Most cases build a Pair, which writes both
 * sides into its own temporary folder, and pass kNever so that no cancel interferes. The growth
 * test alone uses a second thread, which has to change a file while the compare is reading it.
 */
#include "core/compare/binary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "core/compare/read_position_testing.h"

namespace tw::compare {
namespace {

using testing::TempDir;
using testing::write_text;

const CancelToken kNever;

// dir must stay the first member: left and right are built from it, and members are initialized in
// the order they are declared.
struct Pair {
  TempDir dir;
  std::string left = dir / "left", right = dir / "right";
  Pair(std::string_view l, std::string_view r) {
    write_text(left, l);
    write_text(right, r);
  }
};

TEST(BinaryCompare, CountsRangesAndFirstDifference) {
  struct Case {
    const char* name;
    std::string left, right;
    bool identical;
    std::optional<std::uint64_t> first;
    std::uint64_t differing;
    std::vector<DiffRange> ranges;
  };
  // The fourth case has a differing byte right before the shorter file's end, so the run and the
  // tail must come out as one range rather than {2, 1} and {3, 2}.
  const Case cases[] = {
      {"two empty files", "", "", true, std::nullopt, 0, {}},
      {"last byte", "abc", "abd", false, 2, 1, {{2, 1}}},
      {"right longer", "0123456789", "0123456789abcde", false, 10, 5, {{10, 5}}},
      {"left longer, run joins the tail", "abcXY", "abd", false, 2, 3, {{2, 3}}},
      {"same bytes", "same", "same", true, std::nullopt, 0, {}},
  };
  for (const auto& c : cases) {
    Pair p(c.left, c.right);
    const auto r = compare_files_binary(p.left, p.right, kNever);
    EXPECT_EQ(r.identical, c.identical) << c.name;
    EXPECT_EQ(r.first_diff, c.first) << c.name;
    EXPECT_EQ(r.differing_bytes, c.differing) << c.name;
    EXPECT_EQ(r.ranges, c.ranges) << c.name;
    EXPECT_EQ(r.left_size, c.left.size()) << c.name;
    EXPECT_FALSE(r.incomplete) << c.name;
  }
}

TEST(BinaryCompare, ARunAcrossTheChunkBoundaryStaysOneRange) {
  std::string a(kCompareChunk + 100, 'x'), b = a;
  // The first chunk ends at offset 1,048,576, so 6 of these 11 bytes fall into it and 5 into the
  // next.
  for (std::size_t i = 1'048'570; i <= 1'048'580; ++i) b[i] = 'y';
  Pair p(a, b);
  const auto r = compare_files_binary(p.left, p.right, kNever);
  EXPECT_EQ(r.ranges, (std::vector<DiffRange>{{1'048'570, 11}}));
  EXPECT_EQ(r.differing_bytes, 11u);
}

TEST(BinaryCompare, TheRangeListStopsAt5000WhileTheCountGoesOn) {
  std::string a(20'000, 'a'), b = a;
  // Changing every other byte leaves an equal byte between the differences, so none of the 10,000
  // ranges can join another and the list limit is reached.
  for (std::size_t i = 0; i < b.size(); i += 2) b[i] = 'b';
  Pair p(a, b);
  const auto r = compare_files_binary(p.left, p.right, kNever);
  EXPECT_EQ(r.ranges.size(), kMaxDiffRanges);
  EXPECT_TRUE(r.ranges_truncated);
  EXPECT_EQ(r.differing_bytes, 10'000u);
}

TEST(BinaryCompare, MissingFilesAndStopsAreNotVerdicts) {
  Pair p("abc", "abc");
  const auto missing = compare_files_binary(p.dir / "none", p.right, kNever);
  ASSERT_TRUE(missing.incomplete);
  EXPECT_TRUE(missing.incomplete->starts_with("左邊無法讀取:")) << *missing.incomplete;
  // Some text of the underlying error has to follow the prefix.
  EXPECT_GT(missing.incomplete->size(), std::string_view("左邊無法讀取:").size());
  EXPECT_FALSE(missing.identical);
  // The sizes are filled in only after both stamps succeed.
  EXPECT_EQ(missing.left_size, 0u);

  const auto right_missing = compare_files_binary(p.left, p.dir / "none", kNever);
  ASSERT_TRUE(right_missing.incomplete);
  EXPECT_TRUE(right_missing.incomplete->starts_with("右邊無法讀取:"));

  CancelSource cancel;
  // Raised before the call, so the compare stops ahead of its first read and equal files still get
  // no verdict.
  cancel.cancel();
  const auto stopped = compare_files_binary(p.left, p.right, cancel.token());
  EXPECT_TRUE(stopped.cancelled);
  EXPECT_FALSE(stopped.identical);
  EXPECT_EQ(stopped.differing_bytes, 0u);
}

TEST(BinaryCompare, AFileThatGrowsWhileReadIsIncomplete) {
  // Two large files of one size; the right one grows once the compare reads it.
  Pair p("", "");
  // Growing the files by resize writes no data, yet gives the compare 1 GiB a side to read, which
  // leaves the writer time to act.
  for (const auto& path : {p.left, p.right}) std::filesystem::resize_file(path, 1u << 30);
  std::atomic<bool> finished{false};
  std::thread writer([&] {
    // Testing finished as well lets the writer leave when the compare returns early; otherwise the
    // join below would wait forever.
    while (!finished && !read_past_start(p.right))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!finished) std::ofstream(p.right, std::ios::app) << "more";
  });
  const auto r = compare_files_binary(p.left, p.right, kNever);
  finished = true;
  writer.join();
  // The added bytes also make the sizes differ, but the change is what gets reported, not a
  // difference.
  EXPECT_EQ(r.incomplete, "檔案在比較期間被修改或無法再讀取");
  EXPECT_FALSE(r.identical);
}

// Only regular files are read: a device, a pipe or a folder on either side has no end to
// compare to and is incomplete before anything is read.
TEST(BinaryCompare, RefusesWhatIsNoRegularFile) {
  Pair p("abc", "abc");
  // Nothing ever opens this pipe for writing, so a plain blocking open for reading would hang the
  // test here.
  const std::string fifo = p.dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& odd : {std::string("/dev/null"), fifo, p.dir.path()}) {
    const auto left = compare_files_binary(odd, p.right, kNever);
    EXPECT_EQ(left.incomplete, kLeftNotRegularText) << odd;
    EXPECT_EQ(left.differing_bytes, 0u) << odd;
    EXPECT_FALSE(left.identical);
    const auto right = compare_files_binary(p.left, odd, kNever);
    EXPECT_EQ(right.incomplete, kRightNotRegularText) << odd;
  }
}

TEST(BinaryCompare, JsonKeysInOrder) {
  Pair p("ab", "ac");
  const auto j = record_json(compare_files_binary(p.left, p.right, kNever));
  // Fixes the key names and their order as record_fields lists them, and shows that an empty
  // optional is written as null.
  EXPECT_EQ(j.dump(),
            R"({"leftSize":2,"rightSize":2,"identical":false,"firstDiff":1,)"
            R"("ranges":[{"start":1,"len":1}],"rangesTruncated":false,"differingBytes":1,)"
            R"("cancelled":false,"incomplete":null})");
}

TEST(BinaryCompare, MillisecondsCutTowardTheEpoch) {
  EXPECT_EQ(millis_since_epoch(1, 999'999'999), 1999);
  EXPECT_EQ(millis_since_epoch(-1, 500'000'000), -500);
  // This is 1999.000001 ms before the epoch; rounding down would give -2000, while cutting toward
  // zero gives -1999.
  EXPECT_EQ(millis_since_epoch(-2, 999'999), -1999);
}

}  // namespace
}  // namespace tw::compare
