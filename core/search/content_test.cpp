#include "core/search/content.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/testing/temp_dir.h"

namespace tw::search {
namespace {

ContentMatcher matcher(std::string content, bool regex = false, bool case_sensitive = false,
                       bool whole_word = false) {
  SearchQuery q;
  q.content = std::move(content);
  q.content_regex = regex;
  q.case_sensitive = case_sensitive;
  q.whole_word = whole_word;
  auto m = ContentMatcher::build(q);
  EXPECT_TRUE(m && *m) << (m ? "" : m.error().message);
  return std::move(**m);
}

// The matching lines of `text` as "line:snippet".
std::vector<std::string> lines_of(const ContentMatcher& m, std::string_view text) {
  std::vector<LineMatch> pending;
  std::atomic<bool> stop{false};
  search_text(m, text, 0, pending, stop);
  std::vector<std::string> out;
  for (auto& p : pending) out.push_back(std::to_string(p.line) + ":" + p.snippet);
  return out;
}

using Lines = std::vector<std::string>;

// The same rules whether a line is found through the whole buffer, a literal scan or line by
// line: case, whole words, anchors at carriage returns, matches that would cross lines.
TEST(ContentMatcher, MatchingLines) {
  const std::string text = "Alpha beta\r\nbetamax\r\n  gamma beta\nsigma \xC3\x9F" "beta\nend";
  const std::string l4 = "4:sigma \xC3\x9F" "beta";
  const struct {
    const char* what;
    ContentMatcher m;
    Lines lines;
  } cases[] = {
      {"literal, any case", matcher("BETA"), {"1:Alpha beta", "2:betamax", "3:gamma beta", l4}},
      {"literal, case", matcher("beta", false, true),
       {"1:Alpha beta", "2:betamax", "3:gamma beta", l4}},
      {"case differs", matcher("Beta", false, true), {}},
      // A letter outside ASCII ends no word.
      {"whole word", matcher("beta", false, false, true), {"1:Alpha beta", "3:gamma beta"}},
      {"whole word, case", matcher("beta", false, true, true), {"1:Alpha beta", "3:gamma beta"}},
      {"literal with CR, case", matcher("beta\r", false, true), {}},
      {"end anchor before CR LF", matcher("beta$", true), {"1:Alpha beta", "3:gamma beta", l4}},
      {"start anchor", matcher("^beta", true), {"2:betamax"}},
      {"no match across lines", matcher("beta\\s+beta", true), {}},
      {"class across lines", matcher("max[^x]+gamma", true), {}},
      {"last line without line feed", matcher("end"), {"5:end"}},
      {"flags in the pattern", matcher("(?i)ALPHA", true, true), {"1:Alpha beta"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.m, text), c.lines) << c.what;

  SearchQuery q;
  EXPECT_FALSE(*ContentMatcher::build(q)) << "no content, no matcher";
  q.content = "(";
  q.content_regex = true;
  auto bad = ContentMatcher::build(q);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with(kBadContentPatternText));
}

// Literals found without regard to case through one byte they must hold: the letters whose
// case partners lie outside ASCII (the long s, the Kelvin sign) still match as RE2 folds them.
TEST(ContentMatcher, CaseFoldedLiterals) {
  const std::string text =
      "x EXPORT_SYMBOL y\nexport_symbol\nexportsymbol\nMA\xC5\xBFK\n\xE2\x84\xAAS\nmask\n";
  EXPECT_EQ(lines_of(matcher("Export_Symbol"), text),
            (Lines{"1:x EXPORT_SYMBOL y", "2:export_symbol"}));
  EXPECT_EQ(lines_of(matcher("mask"), text), (Lines{"4:MA\xC5\xBFK", "6:mask"}));
  EXPECT_EQ(lines_of(matcher("ks"), text), (Lines{"5:\xE2\x84\xAAS"}));
  EXPECT_EQ(lines_of(matcher("symbol", false, false, true), text), Lines{})
      << "'_' is a word character";
  EXPECT_EQ(lines_of(matcher("export_symbol", false, false, true), text),
            (Lines{"1:x EXPORT_SYMBOL y", "2:export_symbol"}));
}

// The matching lines of `text` as the matcher's own line test finds them, one line at a time:
// what the scans that pick the lines to check must agree with.
std::vector<std::string> lines_one_by_one(const ContentMatcher& m, std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::uint32_t n = 1; start < text.size() && out.size() < kMaxLinesPerFile; ++n) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (end < text.size() && line.ends_with('\r')) line.remove_suffix(1);
    if (m.line_matches(line))
      out.push_back(std::to_string(n) + ":" + line_snippet(text.substr(start, end - start)));
    start = end + 1;
  }
  return out;
}

// Literals ignoring case found by scans for their ASCII bytes: the lines found are those the
// line test accepts, whatever spells a letter (the Kelvin sign, the long s, the sharp s in both
// cases), wherever the text puts it (first or last bytes, across a sixteen-byte step, next to
// bytes that are not UTF-8, before CR LF) and however candidates overlap. A carriage return
// in the literal matches only where it does not end a line.
TEST(ContentMatcher, FoldedScansAgreeWithLineTest) {
  const std::string texts[] = {
      "EXPORT_SYMBOL",
      "x\r\nexport_symbol\r\n\r\nEXPORT_SYMBOL\r",
      "EXPORT_\xC5\xBFYMBOL\n\xC5\xBF\xC5\xBF\n\xE2\x84\xAA\n",
      "MA\xC5\xBF\xE2\x84\xAA\nmaSK\nMA\xC5\xBFX\n\xE2\x84\xAAS",
      "\xE2\x84\xAAs" + std::string(30, '-') + "ks\n" + std::string(15, '=') + "KS",
      "STRA\xE1\xBA\x9E" "E\nSTRASSE\n\xC5\xBFTRA\xC3\x9F" "E\nstra\xC3\x9F" "e\xC3",
      "\xE2" "export_symbol\n\xFF" "EXPORT_SYMBOL\xC3\n\xC3\x9F" "export_symbol!",
      "aaaaaaaaaaaaaaaaaaaaaaaab\naaab\nAAB aab_\n aab\n",
      std::string(15, 'x') + "EXPORT_SYMBOL\n" + std::string(14, 'x') + "export_symbol" +
          std::string(31, 'y') + "\n",
      "caf\xC3\xA9 CAF\xC3\x89\nCAFE\n\xC3\xA9\xC3\x89\n",
  };
  const char* needles[] = {"export_symbol", "mask", "ks",  "aab",
                           "straße",        "café", "é",   "s", "symbol\r"};
  for (const char* needle : needles)
    for (bool whole_word : {false, true}) {
      const ContentMatcher m = matcher(needle, false, false, whole_word);
      for (const auto& text : texts)
        EXPECT_EQ(lines_of(m, text), lines_one_by_one(m, text))
            << needle << (whole_word ? " (whole word) in " : " in ") << text;
    }
  // Those the line test itself must find.
  const std::string sharp = "STRA\xE1\xBA\x9E" "E\nSTRASSE\n\xC5\xBFTRA\xC3\x9F" "E\n";
  EXPECT_EQ(lines_of(matcher("straße"), sharp),
            (Lines{"1:STRA\xE1\xBA\x9E" "E", "3:\xC5\xBFTRA\xC3\x9F" "E"}));
  EXPECT_EQ(lines_of(matcher("export_symbol"), texts[1]),
            (Lines{"2:export_symbol", "4:EXPORT_SYMBOL"}));
  EXPECT_EQ(lines_of(matcher("export_symbol"), texts[2]), (Lines{"1:EXPORT_\xC5\xBFYMBOL"}));
}

TEST(ContentMatcher, FiveLinesAtMostAndSnippets) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += "x\n";
  EXPECT_EQ(lines_of(matcher("x"), text), (Lines{"1:x", "2:x", "3:x", "4:x", "5:x"}));

  const std::string long_line = "\t " + std::string(100, 'a') + std::string(200, 'b') + "  ";
  auto found = lines_of(matcher("a"), long_line);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], "1:" + std::string(100, 'a') + std::string(140, 'b'));
  // Characters, not bytes, and invalid bytes shown as U+FFFD.
  EXPECT_EQ(line_snippet(std::string(300, '\xE4') + "x"), [] {
    std::string s;
    for (int i = 0; i < 240; ++i) s += "\xEF\xBF\xBD";
    return s;
  }());
}

TEST(ClassifyText, Cases) {
  const std::string utf8_cut = std::string(10, 'a') + "\xE4\xB8";  // a character cut by the slice
  const struct {
    std::string bytes;
    bool check_nul;
    TextClass want;
  } cases[] = {
      {"plain", true, TextClass::Utf8},
      {"", true, TextClass::Utf8},
      {std::string("a\0b", 3), true, TextClass::Binary},
      {std::string("a\0b", 3), false, TextClass::Utf8},
      {std::string("\xFF\xFE" "a\0", 4), true, TextClass::NeedsDecoding},
      {std::string("\xFE\xFF\0a", 4), true, TextClass::NeedsDecoding},
      {std::string(8192, 'a') + std::string(1, '\0'), true, TextClass::Utf8},
      {utf8_cut, true, TextClass::Utf8},
      {"caf\xE9 au lait", true, TextClass::NeedsDecoding},
      {std::string(10, 'a') + "\xE4\xB8" + "b", true, TextClass::NeedsDecoding},
  };
  for (const auto& c : cases)
    EXPECT_EQ(classify_text_bytes(c.bytes, c.check_nul), c.want) << c.bytes.size();
}

class FileContentTest : public ::testing::Test {
 protected:
  struct Found {
    FileSearchFlags flags;
    Lines lines;
  };
  Found search(std::string_view bytes, const ContentMatcher& m, bool skip_binary = true) {
    const std::string path = dir_ / "f";
    tw::testing::write_text(path, bytes);
    Found out;
    std::vector<LineMatch> pending;
    std::atomic<bool> stop{false};
    out.flags = search_file_content(path, m, skip_binary, stop, buffer_, pending);
    for (auto& p : pending) out.lines.push_back(std::to_string(p.line) + ":" + p.snippet);
    return out;
  }
  tw::testing::TempDir dir_;
  std::string buffer_;
};

TEST_F(FileContentTest, Files) {
  const FileSearchFlags none, binary{true, false};
  // Empty: no match, not binary.
  auto f = search("", matcher("x", true));
  EXPECT_EQ(f.flags, none);
  EXPECT_TRUE(f.lines.empty());
  // A zero byte at 8191 makes the file binary; at 8192 it does not.
  f = search(std::string(8191, 'a') + std::string(1, '\0') + "\nneedle", matcher("needle"));
  EXPECT_EQ(f.flags, binary);
  f = search(std::string(8192, 'a') + std::string(1, '\0') + "\nneedle", matcher("needle"));
  EXPECT_EQ(f.flags, none);
  EXPECT_EQ(f.lines, Lines{"2:needle"});
  // Without the binary test a file that is not UTF-8 is decoded and searched.
  f = search(std::string("a\0b\xE9\nneedle", 11), matcher("needle"), false);
  EXPECT_EQ(f.lines, Lines{"2:needle"});
  // A byte-order mark is not part of the first line.
  f = search("\xEF\xBB\xBFneedle\n", matcher("^needle", true));
  EXPECT_EQ(f.lines, Lines{"1:needle"});
  // UTF-16 with its mark, big-endian, found by ordinary text.
  std::string be = "\xFE\xFF";
  for (char c : std::string("one\ntwo Needle\n")) be += std::string{'\0', c};
  f = search(be, matcher("needle"));
  EXPECT_EQ(f.lines, Lines{"2:two Needle"});
  // A legacy encoding: the line is shown decoded.
  f = search("caf\xE9 cr\xE8me br\xFBl\xE9\x65 needle\nnext\n", matcher("needle"));
  EXPECT_EQ(f.lines, Lines{"1:café crème brûlée needle"});
}

// Line numbers run on from piece to piece, and a UTF-8 character cut by the classified head
// keeps the file UTF-8.
TEST_F(FileContentTest, LargeFilesInPieces) {
  std::string text;
  while (text.size() < kClassifyWindow - 1) text += "x";
  text += "\xC3\xA9\n";  // é across the 64 KiB boundary
  std::uint64_t line = 2;
  while (text.size() < 9u * kPieceBytes) {
    text += "filler line of some length to cross pieces\n";
    ++line;
  }
  text += "the needle here é\n";
  ++line;
  auto f = search(text, matcher("NEEDLE"));
  EXPECT_EQ(f.flags, FileSearchFlags{});
  EXPECT_EQ(f.lines, Lines{std::to_string(line - 1) + ":the needle here é"});
  // A line longer than a piece is found whole.
  const std::string long_line = std::string(kPieceBytes + 10, 'y') + "needle" + "\nafter\n";
  f = search(long_line, matcher("needle", false, true));
  ASSERT_EQ(f.lines.size(), 1u);
  EXPECT_TRUE(f.lines[0].starts_with("1:yyy"));
}

TEST_F(FileContentTest, LinksAndFoldersAreNotRead) {
  tw::testing::write_text(dir_ / "target", "needle\n");
  ASSERT_EQ(::symlink((dir_ / "target").c_str(), (dir_ / "link").c_str()), 0);
  std::vector<LineMatch> pending;
  std::atomic<bool> stop{false};
  for (const char* name : {"link", "."}) {
    search_file_content(dir_ / name, matcher("needle"), true, stop, buffer_, pending);
    EXPECT_TRUE(pending.empty()) << name;
  }
}

}  // namespace
}  // namespace tw::search
