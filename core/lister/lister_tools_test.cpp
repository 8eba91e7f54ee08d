// The lister against the standard tools on generated files: hex rows hold the bytes xxd dumps,
// windows of Big5 and UTF-16 text decode to what iconv makes of the same bytes, and the hits of a
// find walked in 16 MiB steps are the lines grep -b reports, forward and backward.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/lister/find.h"
#include "core/lister/windows.h"

namespace tw::lister {
namespace {

using tw::testing::TempDir;

constexpr platform::CodePages kUs{1252, 437};
// Serves both as the budget of each find step and as the spacing that needle_file plants needles
// around, so matches sit close to where steps end.
constexpr std::uint64_t kStep = 16777216;

// A tool's standard output (and error, which the tools here leave empty on success).
std::string tool(const std::string& program, const std::vector<std::string>& args) {
  // Waiting comes before reading the output. A non-zero exit fails the test but does not stop it,
  // so the caller still gets whatever was printed.
  tw::testing::Child child(program, args, tw::testing::environment_with({}));
  EXPECT_EQ(child.wait(std::chrono::seconds(120)), 0) << program;
  return child.output();
}

std::string bytes_of(const std::string& path, std::uint64_t start, std::uint64_t end) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(start));
  // The buffer is sized in advance, so `end` must not be below `start`; a range past the end of
  // the file leaves zero bytes in the tail.
  std::string out(end - start, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

class ListerBesideTools : public ::testing::Test {
 protected:
  std::string write(const std::string& name, std::string_view bytes) {
    tw::testing::write_text(dir_ / name, bytes);
    return dir_ / name;
  }
  // What iconv makes of the bytes [start, end) of `path` in `encoding`.
  std::string iconv_of(const std::string& path, std::uint64_t start, std::uint64_t end,
                       const std::string& encoding) {
    // Each call overwrites the same "piece" file, which works because tool() waits for iconv to
    // finish. A range that cuts a character in half makes iconv exit with an error, and that fails
    // the test too.
    const std::string piece = write("piece", bytes_of(path, start, end));
    return tool("/usr/bin/iconv", {"-f", encoding, "-t", "UTF-8", piece});
  }
  TempDir dir_;
};

TEST_F(ListerBesideTools, HexRowsHoldTheBytesXxdDumps) {
  std::mt19937 gen(11);
  // 70001 is 4375 * 16 + 1, so the last row holds a single byte.
  std::string bytes(70001, '\0');
  for (auto& c : bytes) c = static_cast<char>(gen());
  const std::string path = write("random.bin", bytes);
  // The start, an unaligned offset (12345 falls back to 12336) and one close to the end: 69990
  // falls back to 69984, leaving 17 bytes in two rows.
  for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{12345}, std::uint64_t{69990}}) {
    SCOPED_TRACE(offset);
    auto page = view_rows_page(path, offset, 200, 16, true, std::nullopt, kUs);
    ASSERT_TRUE(page) << page.error().message;
    EXPECT_EQ(page->offset, offset / 16 * 16);
    std::istringstream want(tool("/usr/bin/xxd", {"-c16", "-s", std::to_string(page->offset), "-l",
                                                  std::to_string(200 * 16), path}));
    std::string line;
    std::size_t n = 0;
    for (; std::getline(want, line); ++n) {
      ASSERT_LT(n, page->rows.size());
      const std::string& row = page->rows[n];
      // xxd: "0000c0d0: 4142 4344 ...  text"; ours: "0000c0d0  41 42 43 44 ...  text".
      EXPECT_EQ(row.substr(0, 8), line.substr(0, 8));
      std::string xxd_hex, our_hex;
      // Both dumps start their hex at column 10. xxd prints eight groups of four digits with 7
      // spaces between (39), ours sixteen pairs with 15 spaces (47); dropping the spaces makes
      // them comparable.
      for (char c : line.substr(10, 39))
        if (c != ' ') xxd_hex += c;
      for (char c : row.substr(10, 47))
        if (c != ' ') our_hex += c;
      EXPECT_EQ(our_hex, xxd_hex) << "row " << n;
    }
    // The assertion in the loop catches a page with too few rows, this one a page with too many.
    EXPECT_EQ(n, page->rows.size());
  }
}

TEST_F(ListerBesideTools, Big5AndUtf16WindowsDecodeAsIconvDoes) {
  std::string utf8;
  for (int i = 0; i < 30000; ++i)
    utf8 += "第 " + std::to_string(i) + " 行:檢視器的文字視窗,中文與 ASCII 混合\n";
  const std::string source = write("text.utf8", utf8);
  const std::string big5 = dir_ / "text.big5";
  {
    // The inner scope closes the stream, so the file is complete before it is read.
    std::ofstream out(big5, std::ios::binary);
    out << tool("/usr/bin/iconv", {"-f", "UTF-8", "-t", "BIG5", source});
  }
  const std::string utf16 = dir_ / "text.utf16";
  {
    std::ofstream out(utf16, std::ios::binary);
    // iconv writes no byte order mark for UTF-16LE, so it is added here; this file is opened
    // without a label.
    out << "\xFF\xFE" << tool("/usr/bin/iconv", {"-f", "UTF-8", "-t", "UTF-16LE", source});
  }
  struct Case {
    std::string path;
    std::optional<std::string> label;  // none: detected
    std::string iconv_name;
    std::string want_label;
  };
  const Case cases[] = {
      {big5, "Big5", "BIG5", "Big5"},
      {utf16, std::nullopt, "UTF-16LE", "UTF-16 LE"},
  };
  const auto size_of = [](const std::string& p) { return std::filesystem::file_size(p); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iconv_name);
    const std::uint64_t size = size_of(c.path);
    for (std::uint64_t offset : {std::uint64_t{0}, size / 3 + 1, size - 1000}) {
      SCOPED_TRACE(offset);
      TextWindowArgs args;
      args.offset = offset;
      args.max_bytes = 262144;
      args.encoding = c.label;
      auto w = view_text_window(c.path, args, kUs);
      ASSERT_TRUE(w) << w.error().message;
      EXPECT_EQ(w->encoding, c.want_label);
      EXPECT_TRUE(w->line_start);
      // Uses the bounds the window reports rather than the requested offset, so a wrong `start` or
      // `end` shows up as differing text.
      EXPECT_EQ(w->text, iconv_of(c.path, w->start, w->end, c.iconv_name));
    }
  }
}

// A text file of `size` bytes whose lines hold the needle at generated places, some just before
// and after the 16 MiB step edges; answers the file.
std::string needle_file(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937 gen(5);
  std::uint64_t at = 0;
  std::uint64_t line = 0;
  while (at < size) {
    std::string text = "line " + std::to_string(line++) + " of filler words";
    const std::uint64_t to_edge = kStep - at % kStep;
    // Besides the rare random lines, those starting 61 to 199 bytes before an edge get the needle.
    // Such a line with a six-digit number is 44 bytes long, so it ends before the edge.
    if (gen() % 100000 == 0 || (to_edge < 200 && to_edge > 60)) text += " the Needle here";
    text += "\n";
    out << text;
    at += text.size();
  }
  return path;
}

std::vector<std::uint64_t> grep_lines(const std::string& path, const std::string& needle) {
  // With -b grep puts the byte offset of the line's start before a colon, which is what
  // `line_start` is compared with. No match makes grep exit with 1, which tool() reports.
  std::vector<std::uint64_t> out;
  std::istringstream lines(tool("/usr/bin/grep", {"-b", "-F", needle, path}));
  std::string line;
  while (std::getline(lines, line)) out.push_back(std::stoull(line.substr(0, line.find(':'))));
  return out;
}

TEST_F(ListerBesideTools, FindStepsHitTheLinesGrepReports) {
  const std::string path = needle_file(dir_ / "needles.log", 40ull << 20);
  const std::uint64_t size = std::filesystem::file_size(path);
  const auto want = grep_lines(path, "Needle");
  ASSERT_GT(want.size(), 4u);

  FindArgs f;
  f.needle = "Needle";
  f.match_case = true;
  f.budget = kStep;
  f.limit = size;
  std::vector<std::uint64_t> forward;
  for (std::uint64_t origin = 0;;) {
    f.origin = origin;
    auto step = view_find_step(path, f, kUs);
    ASSERT_TRUE(step) << step.error().message;
    if (step->hit) forward.push_back(step->hit->line_start);
    if (step->done) break;
    // Without progress here the loop would never end.
    ASSERT_GT(step->next, origin);
    origin = step->next;
  }
  EXPECT_EQ(forward, want);

  f.backward = true;
  f.limit = 0;
  std::vector<std::uint64_t> backward;
  for (std::uint64_t origin = size;;) {
    f.origin = origin;
    auto step = view_find_step(path, f, kUs);
    ASSERT_TRUE(step) << step.error().message;
    if (step->done) break;
    std::uint64_t next = step->next;
    if (step->hit) {
      backward.insert(backward.begin(), step->hit->line_start);
      // Continues from the start of the hit's line, not from `next`; a generated line has at most
      // one needle, so none is skipped. Inserting at the front restores grep's ascending order.
      next = step->hit->line_start;
    }
    ASSERT_LT(next, origin);
    origin = next;
  }
  EXPECT_EQ(backward, want);
}

}  // namespace
}  // namespace tw::lister
