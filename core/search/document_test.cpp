/*
 * Exercises document_time_slice and document_keyword_search on small files written to a temporary
 * folder, checking exact text, line numbers, flags and error messages. The fixture hands out a new
 * file for each text and a cancel token that is not raised, so a test can run several searches
 * without one input replacing another. The time tests share one log whose lines cover the range
 * rules, and the keyword tests build numbered lines so that expected excerpts can be worked out by
 * arithmetic. Results are asserted to hold a value before they are dereferenced.
 */
#include "core/search/document.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace tw::search {
namespace {

class DocumentTest : public ::testing::Test {
 protected:
  // The counter rises before its use, so the calls in one test write f1, f2 and so on, and a path
  // returned earlier keeps its bytes.
  std::string file(std::string_view bytes) {
    const std::string path = dir_ / ("f" + std::to_string(++files_));
    tw::testing::write_text(path, bytes);
    return path;
  }
  tw::testing::TempDir dir_;
  int files_ = 0;
  CancelToken none_;
};

// Each line covers one rule: an unstamped line shares the fate of the stamp above it, a stamp
// after "[" does not count as one, and an indented stamp does. The last line steps back to
// 10:02:00 after 10:05:01, so a scan that stopped at the first stamp past the end would lose it.
const char* kLog =
    "2024-05-01 09:59:59 before\n"
    "  at trace of before\n"
    "2024-05-01T10:00:00 first in\n"
    "  at trace of first\n"
    "[2024-05-01 10:01:00] bracketed is a continuation\n"
    "   2024-05-01 10:05:00 indented, last in\n"
    "2024-05-01 10:05:01 after\n"
    "  at trace of after\n"
    "2024-05-01 10:02:00 back in range\n";

TEST_F(DocumentTest, TimeSliceLines) {
  const std::string path = file(kLog);
  // The start is written with "T" and the end with a space, while the log mixes both, so the
  // comparison must not depend on the separator. Both ends equal a stamp in the log, which checks
  // that the bounds are included.
  auto slice = document_time_slice(path, "UTF-8", "2024-05-01T10:00:00", "2024-05-01 10:05:00",
                                   1000, none_);
  ASSERT_TRUE(slice) << slice.error().message;
  EXPECT_EQ(slice->text,
            "2024-05-01T10:00:00 first in\n"
            "  at trace of first\n"
            "[2024-05-01 10:01:00] bracketed is a continuation\n"
            "   2024-05-01 10:05:00 indented, last in\n"
            "2024-05-01 10:02:00 back in range\n");
  EXPECT_FALSE(slice->clipped);

  // The budget stops at a whole line; a first line longer than it is cut between characters.
  slice = document_time_slice(path, "UTF-8", "2024-05-01 10:00:00", "2024-05-01 10:05:00", 50,
                              none_);
  ASSERT_TRUE(slice);
  // The two lines take 29 and 20 bytes with their line ends, 49 in all; the bracketed line would
  // pass the budget of 50, so it is left out whole.
  EXPECT_EQ(slice->text, "2024-05-01T10:00:00 first in\n  at trace of first\n");
  EXPECT_TRUE(slice->clipped);
  const std::string wide = file("2024-05-01 10:00:00 \xE4\xB8\xAD\xE6\x96\x87\n");
  slice = document_time_slice(wide, "UTF-8", "2024-05-01 10:00:00", "2024-05-01 10:00:00", 22,
                              none_);
  ASSERT_TRUE(slice);
  // Stamp and space take 20 bytes and the next character takes three, bytes 20 to 22. A budget of
  // 22 would split it, so the cut falls back to 20.
  EXPECT_EQ(slice->text, "2024-05-01 10:00:00 ");
  EXPECT_TRUE(slice->clipped);
}

TEST_F(DocumentTest, TimeSliceRefusalsAndEncodings) {
  const std::string path = file(kLog);
  // In order: a start without seconds, a start after the end, a day that February lacks, and two
  // labels that are refused with the label repeated in the message.
  const struct {
    const char* from;
    const char* to;
    const char* label;
    std::string error;
  } cases[] = {
      {"2024-05-01T10:00", "2024-05-01 10:05:00", "UTF-8", std::string(kBadTimeRangeText)},
      {"2024-05-02 10:00:00", "2024-05-01 10:05:00", "UTF-8", std::string(kBadTimeRangeText)},
      {"2024-02-30 10:00:00", "2024-05-01 10:05:00", "UTF-8", std::string(kBadTimeRangeText)},
      {"2024-05-01 10:00:00", "2024-05-01 10:05:00", "CP437",
       "grep config error: unknown encoding: CP437"},
      {"2024-05-01 10:00:00", "2024-05-01 10:05:00", "replacement",
       "grep config error: unknown encoding: replacement"},
  };
  for (const auto& c : cases) {
    auto slice = document_time_slice(path, c.label, c.from, c.to, 100, none_);
    ASSERT_FALSE(slice) << c.from;
    EXPECT_EQ(slice.error().message, c.error);
  }
  // Longer texts count by their first 19 bytes.
  EXPECT_TRUE(document_time_slice(path, "UTF-8", "2024-05-01 10:00:00Z", "2024-05-01 10:05:00.5",
                                  100, none_));

  // Bad UTF-8 under the UTF-8 label is an error; the same bytes under their own label decode.
  const std::string latin = file("2024-05-01 10:00:00 caf\xE9\n");
  auto slice = document_time_slice(latin, "UTF-8", "2024-05-01 10:00:00", "2024-05-01 10:00:00",
                                   100, none_);
  ASSERT_FALSE(slice);
  // The stamp, the space and "caf" fill bytes 0 to 22, so the lone E9 byte sits at index 23.
  EXPECT_EQ(slice.error().message, "invalid utf-8 sequence of 1 bytes from index 23");
  slice = document_time_slice(latin, "windows-1252", "2024-05-01 10:00:00",
                              "2024-05-01 10:00:00", 100, none_);
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->text, "2024-05-01 10:00:00 café\n");
  // UTF-16 with its mark.
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes its own byte followed by a zero byte, which is its little-endian
  // UTF-16 form. The expected text below has neither the zeros nor the mark.
  for (char c : std::string("2024-05-01 10:00:00 x\n")) utf16 += std::string{c, '\0'};
  slice = document_time_slice(file(utf16), "UTF-16 LE", "2024-05-01 10:00:00",
                              "2024-05-01 10:00:00", 100, none_);
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->text, "2024-05-01 10:00:00 x\n");

  // The token is raised before the call. Cancelling is a successful, empty answer and not an
  // error, and `clipped` stays false although lines in range were left unread.
  CancelSource cancel;
  cancel.cancel();
  slice = document_time_slice(path, "UTF-8", "2024-05-01 10:00:00", "2024-05-01 10:05:00", 100,
                              cancel.token());
  ASSERT_TRUE(slice);
  EXPECT_EQ(slice->text, "");
  EXPECT_FALSE(slice->clipped);
}

// A text of `count` lines "line <n>", with the keyword on the given lines.
std::string numbered(int count, std::initializer_list<int> hits, std::string_view eol = "\n") {
  std::string out;
  for (int i = 1; i <= count; ++i) {
    out += "line " + std::to_string(i);
    for (int h : hits)
      if (h == i) out += " ERROR";
    out += eol;
  }
  return out;
}

TEST_F(DocumentTest, KeywordExcerpts) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::array<std::uint64_t, 3>> excerpts;  // first, last, match line
    bool limit = false;
  };
  std::vector<int> far;
  for (int i = 0; i < 13; ++i) far.push_back(20 + 20 * i);
  std::string far_text;
  {
    std::string t;
    for (int i = 1; i <= 300; ++i) {
      t += "line " + std::to_string(i);
      if (std::find(far.begin(), far.end(), i) != far.end()) t += " error";
      t += "\n";
    }
    far_text = t;
  }
  std::vector<Case> cases = {
      {"apart", numbered(60, {20, 40}), {{12, 28, 20}, {32, 48, 40}}},
      {"close", numbered(60, {20, 30}), {{12, 38, 20}}},
      {"file edges, CR LF", numbered(5, {1, 5}, "\r\n"), {{1, 5, 1}}},
      {"none", numbered(10, {}), {}},
  };
  Case limit{"twelve and more", far_text, {}, true};
  for (int i = 0; i < 12; ++i)
    limit.excerpts.push_back({static_cast<std::uint64_t>(far[i] - 8),
                              static_cast<std::uint64_t>(far[i] + 8),
                              static_cast<std::uint64_t>(far[i])});
  cases.push_back(limit);
  for (const auto& c : cases) {
    // The padded, mixed-case keyword must find both "ERROR" and "error", which checks trimming and
    // case folding in every row.
    auto r = document_keyword_search(file(c.text), "  Error ", "UTF-8", none_);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    std::vector<std::array<std::uint64_t, 3>> got;
    for (const auto& e : r->excerpts) got.push_back({e.first_line, e.last_line, e.match_line});
    EXPECT_EQ(got, c.excerpts) << c.what;
    EXPECT_EQ(r->reached_limit, c.limit) << c.what;
  }
  auto r = document_keyword_search(file(numbered(3, {2}, "\r\n")), "error", "UTF-8", none_);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->excerpts.size(), 1u);
  EXPECT_EQ(r->excerpts[0].text, "1: line 1\n2: line 2 ERROR\n3: line 3\n");
}

TEST_F(DocumentTest, KeywordWindowsAndRefusals) {
  std::string line(5000, 'a');
  line.replace(3000, 3, "key");
  std::string context(2000, 'c');
  auto r = document_keyword_search(file(line + "\n" + context + "\n"), "KEY", "UTF-8", none_);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->excerpts.size(), 1u);
  // The match starts at byte 3000 and the window at 2659, 341 bytes earlier, running for 1024
  // bytes with a mark at both ends. The context line has no match, so its window starts at byte 0
  // and is marked at the end alone.
  EXPECT_EQ(r->excerpts[0].text, "1: …" + line.substr(2659, 1024) + "…\n2: " +
                                     context.substr(0, 1024) + "…\n");

  const std::string path = file("x\n");
  for (std::string bad : {std::string(), std::string("   "), std::string(513, 'k'),
                          std::string("two\nlines"), std::string("a\rb")}) {
    auto refused = document_keyword_search(path, bad, "UTF-8", none_);
    ASSERT_FALSE(refused) << bad.size();
    EXPECT_EQ(refused.error().message, kBadKeywordText);
  }
  // 512 bytes is the longest keyword accepted, against the 513 refused above. The file holds no
  // such text, so this checks acceptance and not a hit.
  EXPECT_TRUE(document_keyword_search(path, std::string(512, 'k'), "UTF-8", none_));
  auto unknown = document_keyword_search(path, "x", "CP437", none_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "grep config error: unknown encoding: CP437");
  auto missing = document_keyword_search(dir_ / "missing", "x", "UTF-8", none_);
  ASSERT_FALSE(missing);
  // Error 2 is the system's code for a missing file; the rest of the message is left open.
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos);

  CancelSource cancel;
  cancel.cancel();
  // The file does hold "x", so the empty list comes from the raised token and not from a lack of
  // matches.
  auto stopped = document_keyword_search(path, "x", "UTF-8", cancel.token());
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->excerpts.empty());
}

}  // namespace
}  // namespace tw::search
