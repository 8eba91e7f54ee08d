/*
 * Pins what the text compare returns for small files written to a temporary directory, and what
 * the OCR compare returns for strings held in memory. The file cases go through load_text_for_diff
 * and check row kinds, line numbers, counts, encodings, refusals and the exact JSON. The splitting
 * and normalising steps are also tested alone, so a failure there can be told from one in the
 * pairing of rows. The OCR cases check the changed line ranges together with the character
 * segments of each side.
 */
#include "core/compare/text_diff.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace tw::compare {
namespace {

using testing::TempDir;
using testing::write_text;
using Kind = DiffRow::Kind;
using namespace std::literals;

// Two files that live as long as the object. dir is declared first because the initialisers of
// left and right use it.
struct Files {
  TempDir dir;
  std::string left = dir / "left.txt", right = dir / "right.txt";
  Files(std::string_view l, std::string_view r) {
    write_text(left, l);
    write_text(right, r);
  }
  // Uses EXPECT_TRUE and ADD_FAILURE because gtest's fatal assertions work only in functions
  // returning void; on failure the caller gets an empty TextDiff.
  TextDiff diff(DiffOptions options = {}) {
    auto got = load_text_for_diff(left, right, options);
    EXPECT_TRUE(got) << (got ? "" : got.error().message);
    if (!got || !std::holds_alternative<TextDiff>(*got)) {
      ADD_FAILURE() << "not a text outcome";
      return {};
    }
    // The copy outlives got: its rows point into texts that the copy shares through left_text and
    // right_text.
    return std::get<TextDiff>(*got);
  }
};

std::vector<Kind> kinds(const TextDiff& d) {
  std::vector<Kind> out;
  for (const auto& r : d.rows) out.push_back(r.kind);
  return out;
}

TEST(SplitDiffLines, LineEnds) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_diff_lines(""), V{});
  EXPECT_EQ(split_diff_lines("a\r\nb\n"), (V{"a", "b"}));
  EXPECT_EQ(split_diff_lines("a\n\nb"), (V{"a", "", "b"}));
  // Only the CR next to the LF belongs to the line end; the one before it stays as text.
  EXPECT_EQ(split_diff_lines("a\r\r\n"), (V{"a\r"}));
  EXPECT_EQ(split_diff_lines("\n"), (V{""}));
}

TEST(NormalizeDiffLine, SpaceAndCase) {
  const DiffOptions space{false, true}, both{true, true}, caseless{true, false};
  EXPECT_EQ(normalize_diff_line("a  b ", space), normalize_diff_line(" a b", space));
  // The ideographic space and the no-break space count as white space at the ends, and the tab
  // inside becomes one space.
  EXPECT_EQ(normalize_diff_line("\u3000x\ty\u00a0", space), "x y");
  EXPECT_EQ(normalize_diff_line("ABC", caseless), "abc");
  // Full lower case turns İ into i plus a combining dot above, two code points, which is how the
  // right-hand literal is already written.
  EXPECT_EQ(normalize_diff_line(" STRASSE  İ", both), normalize_diff_line("strasse i̇", both));
  EXPECT_EQ(normalize_diff_line("a  b", {}), "a  b");
}

TEST(TextDiff, RowsAndCounts) {
  Files f("A\nB\nC\n", "A\nX\nC\n");
  const auto d = f.diff();
  EXPECT_EQ(kinds(d), (std::vector<Kind>{Kind::Equal, Kind::Changed, Kind::Equal}));
  EXPECT_EQ(d.rows[1].left, "B");
  EXPECT_EQ(d.rows[1].right, "X");
  EXPECT_EQ(d.rows[1].left_no, 2u);
  EXPECT_EQ(d.changed, 1u);
  EXPECT_FALSE(d.lines_equal);

  // Two lines replaced by three pair up in order: b with 1, c with 2, and the 3 left over becomes
  // a Right row. That gives changed 2 and added 1.
  Files g("a\nb\nc\nz\n", "a\n1\n2\n3\nz\n");
  const auto e = g.diff();
  EXPECT_EQ(kinds(e), (std::vector<Kind>{Kind::Equal, Kind::Changed, Kind::Changed, Kind::Right,
                                         Kind::Equal}));
  EXPECT_EQ(e.rows[3].right_no, 4u);
  EXPECT_FALSE(e.rows[3].left_no);
  EXPECT_EQ(e.added, 1u);
  EXPECT_EQ(e.changed, 2u);
}

TEST(TextDiff, LineEndsEncodingsAndOptions) {
  Files eol("one\ntwo\n", "one\r\ntwo\r\n");
  const auto d = eol.diff();
  EXPECT_TRUE(d.lines_equal);
  EXPECT_FALSE(d.bytes_identical);
  EXPECT_TRUE(d.eol_differs);

  // The right file is a byte order mark and two-byte little-endian units. The s suffix keeps the
  // NUL bytes, at which a plain literal would end. These NULs must not lead to NotText.
  Files enc("héllo\nwörld\n", "\xFF\xFEh\0\xE9\0l\0l\0o\0\n\0w\0\xF6\0r\0l\0d\0\n\0"s);
  const auto e = enc.diff();
  EXPECT_TRUE(e.lines_equal);
  EXPECT_EQ(e.left_encoding, "UTF-8");
  EXPECT_EQ(e.right_encoding, "UTF-16 LE");

  Files opts("a  b \nABC\n", " a b\nabc\n");
  EXPECT_FALSE(opts.diff().lines_equal);
  const auto o = opts.diff({true, true});
  EXPECT_TRUE(o.lines_equal);
  // The options decide only which lines match; the rows still show each file's own spelling.
  EXPECT_EQ(o.rows[0].left, "a  b ");
  EXPECT_EQ(o.rows[0].right, " a b");

  Files empty("", "");
  const auto n = empty.diff();
  EXPECT_TRUE(n.rows.empty());
  EXPECT_TRUE(n.lines_equal);
  EXPECT_TRUE(n.bytes_identical);
}

TEST(TextDiff, RefusalsAndBinary) {
  Files nul("a\0b"s, "ab");
  const auto got = load_text_for_diff(nul.left, nul.right, {});
  // A file with a NUL is a successful Result holding NotText, whereas the size limit and an
  // unreadable path below give an error.
  ASSERT_TRUE(got);
  ASSERT_TRUE(std::holds_alternative<NotText>(*got));
  EXPECT_EQ(std::get<NotText>(*got).reason, "檔案內容看起來不是文字(含有 NUL 位元組)");

  // 9 << 20 is 9,437,184 bytes, above the limit of 8,388,608.
  Files big(std::string(9 << 20, 'a'), "a");
  const auto too_big = load_text_for_diff(big.left, big.right, {});
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().message, big.left + " 太大(9 MB),文字比較上限 8 MB;請改用二進位比較");

  const auto folder = read_text_for_diff(nul.dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, nul.dir.path() + " 不是檔案");
  const auto missing = read_text_for_diff(nul.dir / "none");
  ASSERT_FALSE(missing);
  // Only the path at the start is pinned; the reason after it may vary.
  EXPECT_TRUE(missing.error().message.starts_with(nul.dir / "none: "));
}

TEST(TextDiff, ABudgetSpentMakesTheResultApproximateButCorrect) {
  Files f("a\nb\nc\nd\n", "a\nc\nb\nd\n");
  // With no time to search, the shared first and last lines still match, and the middle is paired
  // in order: b with c, c with b. A full search could keep one of them equal.
  const auto got = load_text_for_diff(f.left, f.right, {}, std::chrono::milliseconds(0));
  ASSERT_TRUE(got);
  const auto& d = std::get<TextDiff>(*got);
  EXPECT_TRUE(d.approximate);
  EXPECT_EQ(kinds(d), (std::vector<Kind>{Kind::Equal, Kind::Changed, Kind::Changed, Kind::Equal}));
  EXPECT_FALSE(f.diff().approximate);
}

TEST(TextDiff, JsonShape) {
  Files f("x\n", "y\n");
  auto got = load_text_for_diff(f.left, f.right, {});
  ASSERT_TRUE(got);
  // Comparing the whole string pins the order of the fields as well as their names and values.
  EXPECT_EQ(record_json(std::get<TextDiff>(*got)).dump(),
            R"({"rows":[{"kind":"changed","leftNo":1,"left":"x","rightNo":1,)"
            R"("right":"y"}],"bytesIdentical":false,"linesEqual":false,"leftEncoding":"UTF-8",)"
            R"("rightEncoding":"UTF-8","eolDiffers":false,"leftLines":1,"rightLines":1,"added":0,)"
            R"("removed":0,"changed":1,"approximate":false})");
  // A row of one side only leaves the other side's number and text out.
  Files one_side("a\nb\n", "a\n");
  got = load_text_for_diff(one_side.left, one_side.right, {});
  ASSERT_TRUE(got);
  EXPECT_EQ(record_json(std::get<TextDiff>(*got)).dump(),
            R"({"rows":[{"kind":"equal","leftNo":1,"left":"a","rightNo":1,)"
            R"("right":"a"},{"kind":"left","leftNo":2,"left":"b"}],)"
            R"("bytesIdentical":false,"linesEqual":false,"leftEncoding":"UTF-8",)"
            R"("rightEncoding":"UTF-8","eolDiffers":false,"leftLines":2,"rightLines":1,"added":0,)"
            R"("removed":1,"changed":0,"approximate":false})");
}

TEST(OcrDiff, LinesAndCharacters) {
  const auto d = diff_ocr_text("ab\ncd", "ab\nxd");
  // A range is a zero-based start and a count for each side, so the second line here is {1, 1},
  // unlike the row numbers above, which begin at 1.
  EXPECT_EQ(d.lines, (std::vector<OcrLineRange>{{1, 1, 1, 1}}));
  EXPECT_EQ(d.before, (std::vector<OcrSegment>{{"ab\n", false}, {"c", true}, {"d", false}}));
  EXPECT_EQ(d.after, (std::vector<OcrSegment>{{"ab\n", false}, {"x", true}, {"d", false}}));

  // A block of two lines replaced by three is one range.
  const auto block = diff_ocr_text("a\nb\nc\nz", "a\n1\n2\n3\nz");
  EXPECT_EQ(block.lines, (std::vector<OcrLineRange>{{1, 2, 1, 3}}));
  // Two lines replaced by two are paired one to one, so each pair gets its own range.
  const auto two = diff_ocr_text("a\nb\nc", "a\nB\nC");
  EXPECT_EQ(two.lines, (std::vector<OcrLineRange>{{1, 1, 1, 1}, {2, 1, 2, 1}}));

  // 天 and 夭 share their first two UTF-8 bytes, so a compare by bytes would cut inside the
  // character; the segment has to hold the whole of it.
  const auto cjk = diff_ocr_text("今天天氣", "今天夭氣");
  EXPECT_EQ(cjk.after, (std::vector<OcrSegment>{{"今天", false}, {"夭", true}, {"氣", false}}));
}

}  // namespace
}  // namespace tw::compare
