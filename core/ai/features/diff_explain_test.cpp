/*
 * Exercises the path from compare rows to hunks, request text, parsed reply and joined result. A
 * small builder creates rows with line numbers that advance as in a real compare, so the tests can
 * describe a diff as a chain of calls. The expected values sit right at the limits for context,
 * lines, characters and file size, and a change to one of those constants will need new numbers
 * here.
 */
#include "core/ai/features/diff_explain.h"

#include <gtest/gtest.h>

#include <deque>

namespace tw::ai {
namespace {

using compare::DiffRow;
using Kind = DiffRow::Kind;

// Rows over texts that live as long as the builder.
class Rows {
 public:
  // Equal rows for `n` lines, numbered on from the last row.
  Rows& same(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      add(Kind::Equal, "s" + std::to_string(rows_.size()), true, true);
    return *this;
  }
  Rows& removed(std::string text = "old") { return add(Kind::Left, text, true, false); }
  Rows& added(std::string text = "new") { return add(Kind::Right, text, false, true); }
  // Both texts carry the row's index, and both line counters advance.
  Rows& modified() {
    DiffRow r;
    r.kind = Kind::Changed;
    r.left = keep("L" + std::to_string(rows_.size()));
    r.right = keep("R" + std::to_string(rows_.size()));
    r.left_no = ++left_;
    r.right_no = ++right_;
    rows_.push_back(r);
    return *this;
  }
  const std::vector<DiffRow>& rows() const { return rows_; }

 private:
  // Only the sides that are present receive a text and a number, so a removed row leaves the right
  // counter where it was.
  Rows& add(Kind kind, std::string text, bool left, bool right) {
    DiffRow r;
    r.kind = kind;
    const std::string_view t = keep(std::move(text));
    if (left) r.left = t, r.left_no = ++left_;
    if (right) r.right = t, r.right_no = ++right_;
    rows_.push_back(r);
    return *this;
  }
  // Rows hold views of these strings. Adding at the end of a deque leaves existing elements in
  // place, whereas a growing vector could move them and leave the views dangling.
  std::string_view keep(std::string text) { return texts_.emplace_back(std::move(text)); }

  std::deque<std::string> texts_;
  std::vector<DiffRow> rows_;
  std::uint32_t left_ = 0, right_ = 0;
};

TEST(DiffHunksForAi, MergesChangesLessThanSevenRowsApart) {
  Rows six, seven;
  // The changes fall on rows 5 and 12, whose windows 2 to 8 and 9 to 15 touch. With seven rows
  // between, the second starts at 10 and stays apart.
  six.same(5).removed().same(6).added().same(5);
  seven.same(5).removed().same(7).added().same(5);
  EXPECT_EQ(diff_hunks_for_ai(six.rows()).hunks.size(), 1u);
  const DiffHunks two = diff_hunks_for_ai(seven.rows());
  ASSERT_EQ(two.hunks.size(), 2u);
  EXPECT_EQ(two.hunks[1].id, 1u);
  EXPECT_EQ(two.hunks[0].lines,
            (std::vector<std::string>{" s2", " s3", " s4", "-old", " s6", " s7", " s8"}));
  EXPECT_EQ(two.hunks[0].changed, 1u);
  EXPECT_EQ(two.hunks[0].row, 5u);
  EXPECT_EQ(two.hunks[0].more_lines, 0u);
  EXPECT_FALSE(diff_hunks_for_ai(Rows().same(4).rows()).hunks.size());
}

TEST(DiffHunksForAi, WindowsStopAtTheEndsAndNumberTheirLines) {
  Rows edges;
  edges.removed().same(10).added();
  const DiffHunks got = diff_hunks_for_ai(edges.rows());
  ASSERT_EQ(got.hunks.size(), 2u);
  EXPECT_EQ(got.hunks[0].lines.front(), "-old");
  EXPECT_EQ(got.hunks[1].lines.back(), "+new");
  // a pure insertion at the end: its own right number, the left number of its first context row
  EXPECT_EQ(got.hunks[1].right_line, 11u);
  EXPECT_EQ(got.hunks[1].left_line, 9u);
  EXPECT_EQ(got.hunks[0].left_line, 1u);
  EXPECT_EQ(got.hunks[0].right_line, 1u);
}

TEST(DiffHunksForAi, CutsLinesHunksAndTheNewVersion) {
  Rows cut;
  cut.same(3);
  for (int i = 0; i < 28; ++i) cut.modified();  // 56 lines after 3 of context: the 60th is a "-"
  cut.modified().same(3);
  const DiffHunks got = diff_hunks_for_ai(cut.rows());
  ASSERT_EQ(got.hunks.size(), 1u);
  const ExplainHunk& h = got.hunks[0];
  EXPECT_EQ(h.lines.size(), 60u);
  EXPECT_EQ(h.lines.back()[0], '-');
  EXPECT_EQ(h.more_lines, 1u + 3u);  // its "+" and the 3 context rows after
  // All 29 modified rows count twice, including the last one, whose "+" line did not fit.
  EXPECT_EQ(h.changed, 58u);

  Rows wide;
  wide.removed(std::string(400, 'w'));
  EXPECT_EQ(diff_hunks_for_ai(wide.rows()).hunks[0].lines[0], "-" + std::string(300, 'w'));

  // Hunks of 60 lines of 300 characters each: once one would pass the budget of the request it
  // keeps no lines, and a small hunk after the big ones still fits.
  Rows budget;
  const std::string line(300, 'x');
  for (int h = 0; h < 20; ++h) {
    // A kept line costs 302 characters, so a big hunk costs roughly 17,000 to 18,000 and seventeen
    // of them fit into 300,000. The ten equal rows between blocks keep the hunks from merging.
    for (int i = 0; i < 30; ++i) budget.removed(line).added(line);
    budget.same(10);
  }
  budget.removed("small").same(3);
  const DiffHunks b = diff_hunks_for_ai(budget.rows());
  ASSERT_EQ(b.hunks.size(), 21u);
  std::size_t first_empty = 0;
  while (first_empty < 20 && !b.hunks[first_empty].lines.empty()) ++first_empty;
  // Hunk 0 has no context before it and would count 63 lines, not 66. These two checks also make
  // sure that the loop below has hunks to look at.
  ASSERT_GT(first_empty, 0u);
  ASSERT_LT(first_empty, 20u);
  for (std::size_t h = first_empty; h < 20; ++h) {
    EXPECT_TRUE(b.hunks[h].lines.empty()) << h;
    EXPECT_EQ(b.hunks[h].more_lines, 66u) << h;  // 3 + 60 + 3, all left out
  }
  // The small hunk is three context rows, the removal and three more context rows.
  EXPECT_EQ(b.hunks[20].lines.size(), 7u);
  EXPECT_LE(b.chars_sent, kMaxHunkChars);

  Rows at_limit, over_limit;
  // The limit is inclusive: exactly 400,000 characters are still sent, one more is not.
  at_limit.added(std::string(400'000, 'n'));
  over_limit.added(std::string(400'001, 'n'));
  EXPECT_TRUE(diff_hunks_for_ai(at_limit.rows()).new_file);
  const DiffHunks over = diff_hunks_for_ai(over_limit.rows());
  EXPECT_FALSE(over.new_file);
  EXPECT_EQ(over.new_file_chars, 400'001u);
}

TEST(ExplainDiffPrompt, WritesTheRequestWithSortedKeys) {
  // The second value is the row, 4 here and 9 below, which must not show up in the request. The
  // second hunk stands for one whose lines were all left out.
  ExplainHunk h{0, 4, 3, 3, {"-a", "+b"}, 0, 2};
  ExplainHunk cut{1, 9, 20, 21, {}, 5, 5};
  const ExplainHunk hunks[] = {h, cut};
  const auto m = explain_diff_prompt("a.txt", "b.txt", hunks, std::string("b\nc"), 3, "English");
  EXPECT_TRUE(kExplainDiffSystemPrompt.ends_with(
      "Write the summary and texts in the language of the \"language\" field."));
  EXPECT_EQ(m[1].content,
            R"({"hunks":[{"changed":2,"id":0,"leftLine":3,"lines":["-a","+b"],"rightLine":3},)"
            R"({"changed":5,"id":1,"leftLine":20,"lines":[],"moreLines":5,"rightLine":21}],)"
            R"("language":"English","new":"b.txt","newFile":"b\nc","old":"a.txt"})");
  const auto none = explain_diff_prompt("a", "b", {}, std::nullopt, 500'000, "English");
  EXPECT_EQ(none[1].content,
            R"({"hunks":[],"language":"English","new":"b","newFileNotSent":"the file is too large )"
            R"((500000 characters, limit 400000); only the changed places are given","old":"a"})");
}

TEST(ParseExplainReply, ReadsChangesAndJoinsThemToHunks) {
  // Ids may be whole numbers or digits in text, even with a plus sign. A negative, fractional or
  // exponent number and "3a" are refused, as are an entry without text and one that is not an
  // object. The 700-character text is cut to 600.
  auto got = parse_explain_reply(R"({"summary":"  overall ","changes":[
      {"id":3,"type":"Fix","importance":"HIGH","text":" a "}, {"id":"3","text":"b","type":"x"},
      {"id":"+3","text":"","importance":"urgent"}, {"id":-1,"text":"c"}, {"id":2.5,"text":"d"},
      {"id":"3a","text":"e"}, {"id":1e0,"text":"f"}, {"id":0}, "x", {"id":0,"text":")" +
                                 std::string(700, 't') + R"("}]})");
  ASSERT_TRUE(got) << got.error().detail;
  EXPECT_EQ(got->summary, "overall");
  // All three answers for id 3 survive, because parsing does not look for repeats.
  const std::vector<ExplainChange> want = {{"fix", "high", "a", 3},
                                           {"other", "medium", "b", 3},
                                           {"other", "medium", "", 3},
                                           {"other", "medium", std::string(600, 't'), 0}};
  EXPECT_EQ(got->changes, want);
  EXPECT_EQ(parse_explain_reply(R"({"changes":[]})")->summary, "");
  EXPECT_EQ(parse_explain_reply(R"({"summary":"s"})").error(), AiError::parse("缺少 changes 陣列"));

  std::vector<ExplainHunk> hunks(5);
  for (std::uint64_t i = 0; i < 5; ++i) hunks[i].id = i;
  const std::vector<ExplainChange> changes = {{"fix", "high", "second hunk", 1},
                                              {"docs", "low", "first", 0},
                                              {"x", "y", "again", 0},
                                              {"x", "y", "beyond", 99}};
  const ExplainResult joined = apply_explain_changes(hunks, changes);
  // Dropped are the second answer for hunk 0 and the one for 99; hunks 2, 3 and 4 stay without an
  // answer.
  EXPECT_EQ(joined.dropped, 2u);
  EXPECT_EQ(joined.missing, 3u);
  ASSERT_EQ(joined.changes.size(), 2u);
  EXPECT_EQ(joined.changes[0].text, "first");
  EXPECT_EQ(joined.changes[1].text, "second hunk");
}

}  // namespace
}  // namespace tw::ai
