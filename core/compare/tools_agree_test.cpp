// The line and byte compares against GNU diff and cmp on the same files: the counts of removed
// and added lines are diff's "<" and ">" lines, and the differing byte runs are those of cmp -l.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/compare/binary.h"
#include "core/compare/text_diff.h"

namespace tw::compare {
namespace {

using tw::testing::write_text;

// What the tool printed; exit codes 0 and 1 both mean it compared.
std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
  // The C locale keeps the tool's messages untranslated, whatever the machine is set to.
  tw::testing::Child child(program, args, tw::testing::environment_with({{"LC_ALL", "C"}}));
  const auto code = child.wait(std::chrono::seconds(60));
  EXPECT_TRUE(code && (*code == 0 || *code == 1)) << program << " did not compare";
  return child.output();
}

TEST(CompareBesideTools, LineCountsAreDiffs) {
  struct Case {
    const char* name;
    std::string left, right;
  };
  // The rows repeat every 50 lines, so many alignments compete. The right side gains a line at
  // each multiple of 7 (429 of them) and loses one at each multiple of 11 (273); at a multiple of
  // 77 both happen, which makes a replacement.
  std::string many_left, many_right;
  for (int i = 0; i < 3000; ++i) {
    many_left += "row " + std::to_string(i % 50) + "\n";
    if (i % 7 == 0) many_right += "new " + std::to_string(i) + "\n";
    if (i % 11 != 0) many_right += "row " + std::to_string(i % 50) + "\n";
  }
  const Case cases[] = {
      {"one changed", "a\nb\nc\n", "a\nB\nc\n"},
      {"added at the end", "a\nb\n", "a\nb\nc\nd\n"},
      {"removed at the start", "x\ny\na\nb\n", "a\nb\n"},
      {"replaced run of unequal length", "a\n1\n2\n3\nb\n", "a\nX\nb\n"},
      {"empty against lines", "", "a\nb\n"},
      {"repeated lines", "a\na\nb\na\na\n", "a\nb\nb\na\n"},
      {"many edits among repeats", many_left, many_right},
  };
  tw::testing::TempDir dir;
  for (const auto& c : cases) {
    // Names the case in a failure message, as the cases share the same two file paths.
    SCOPED_TRACE(c.name);
    write_text(dir / "l.txt", c.left);
    write_text(dir / "r.txt", c.right);
    const auto outcome = load_text_for_diff(dir / "l.txt", dir / "r.txt", {});
    ASSERT_TRUE(outcome);
    const auto& d = std::get<TextDiff>(*outcome);
    // The counts can be held against diff only when the search ran to its end; a result cut short
    // may have more edits than needed.
    ASSERT_FALSE(d.approximate);
    // With --minimal, diff looks for the smallest set of edits. Minimal scripts may pick different
    // lines among repeats, but their numbers of removed and added lines agree.
    std::istringstream lines(
        run_tool("/usr/bin/diff", {"--minimal", dir / "l.txt", dir / "r.txt"}));
    std::uint64_t removed = 0, added = 0;
    for (std::string line; std::getline(lines, line);) {
      // Headers such as 2c2 and the --- separator have neither prefix and are not counted.
      if (line.starts_with("< ")) ++removed;
      if (line.starts_with("> ")) ++added;
    }
    // A changed row stands for one "<" line and one ">" line. For 1, 2, 3 replaced by X, diff
    // prints three and one: changed 1 plus removed 2, and changed 1 plus added 0.
    EXPECT_EQ(d.removed + d.changed, removed);
    EXPECT_EQ(d.added + d.changed, added);
  }
}

TEST(CompareBesideTools, ByteRunsAreCmps) {
  struct Case {
    const char* name;
    std::string left, right;
  };
  std::string big(3 << 20, 'a');
  std::string big_right = big;
  // Differences on both sides of the 1 MiB chunk borders.
  constexpr std::size_t kMiB = 1 << 20;
  // kMiB - 1 and kMiB touch across a border and must come out as one run; 2 * kMiB - 2 and the
  // byte after it end exactly at a border. The first and last bytes test the ends of the file.
  for (std::size_t at :
       {std::size_t{0}, kMiB - 1, kMiB, 2 * kMiB - 2, 2 * kMiB - 1, 2 * kMiB + 5, big.size() - 1})
    big_right[at] = 'b';
  const Case cases[] = {
      {"same", "abc", "abc"},
      {"one byte", "abcdef", "abXdef"},
      {"right longer", "0123456789", "0123456789xy"},
      {"left longer, with a change", "012345", "0X23"},
      {"chunk borders", big, big_right},
  };
  tw::testing::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(dir / "l.bin", c.left);
    write_text(dir / "r.bin", c.right);
    const auto r = compare_files_binary(dir / "l.bin", dir / "r.bin", {});
    ASSERT_FALSE(r.incomplete);
    // cmp -l: one line per differing byte of the common length, 1-based offsets.
    std::vector<DiffRange> want;
    std::istringstream lines(run_tool("/usr/bin/cmp", {"-l", dir / "l.bin", dir / "r.bin"}));
    for (std::string line; std::getline(lines, line);) {
      std::uint64_t at = 0;
      // Only the leading offset is read, not the two byte values after it; a line without a number
      // in front is skipped.
      if (std::istringstream(line) >> at) {
        // at - 1 is the zero-based offset. If the last run ends there, the byte extends it,
        // otherwise it opens a new run.
        if (!want.empty() && want.back().start + want.back().len == at - 1)
          ++want.back().len;
        else
          want.push_back({at - 1, 1});
      }
    }
    const std::uint64_t common = std::min(c.left.size(), c.right.size());
    // cmp -l lists nothing past the end of the shorter file, so the surplus is added by hand. For
    // 012345 against 0X23 the runs are {1, 1} from cmp and {4, 2} from the surplus.
    const std::uint64_t surplus = std::max(c.left.size(), c.right.size()) - common;
    if (surplus) {
      // A run that reaches the end of the common part and the surplus behind it are one run.
      if (!want.empty() && want.back().start + want.back().len == common)
        want.back().len += surplus;
      else
        want.push_back({common, surplus});
    }
    EXPECT_EQ(r.ranges, want);
    std::uint64_t total = 0;
    for (const auto& w : want) total += w.len;
    EXPECT_EQ(r.differing_bytes, total);
    EXPECT_EQ(r.identical, want.empty());
  }
}

}  // namespace
}  // namespace tw::compare
