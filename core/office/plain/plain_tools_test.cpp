// Documents made by pandoc, read beside docx2txt: the same lines in the same order, one a
// paragraph or a table cell.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/plain/plain.h"

namespace tw::office {
namespace {

// Runs one tool to its end and returns its exit code with its output. HOME is the caller's
// directory and LC_ALL is C, so the user's own settings and locale do not shape the result. When
// wait gives no code within 120 seconds, the code becomes -1, which fails a comparison with 0.
std::pair<int, std::string> run_tool(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::string& home) {
  tw::testing::Child child(program, args,
                           tw::testing::environment_with({{"LC_ALL", "C"}, {"HOME", home}}));
  const auto code = child.wait(std::chrono::seconds(120));
  return {code.value_or(-1), child.output()};
}

// Both sides of the comparison go through here, so blank lines, trailing spaces and carriage
// returns never count as differences, while leading spaces do. For example, "a \r\n\n b" gives "a"
// and " b".
std::vector<std::string> non_blank_lines(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// The plain content as lines: each paragraph's lines, then each table cell's lines.
std::vector<std::string> lines_of(const WordText& text) {
  // Content that holds line breaks itself needs no special care: everything is joined first and
  // split again by non_blank_lines.
  std::string joined;
  for (const WordBlock& b : text.blocks) {
    if (const auto* p = std::get_if<WordParagraph>(&b.shape)) {
      joined += p->content + "\n";
      continue;
    }
    // A block that is no paragraph must be a table, or std::get throws. Rows {Region, Sales} and
    // {North, 12} give the lines Region, Sales, North, 12.
    for (const auto& row : std::get<WordTable>(b.shape).content)
      for (const std::string& cell : row) joined += cell + "\n";
  }
  return non_blank_lines(joined);
}

TEST(PlainContentBesideDocx2txt, PandocDocumentsReadTheSame) {
  for (const char* tool : {"/usr/bin/pandoc", "/usr/bin/docx2txt"})
    if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  tw::testing::TempDir dir;
  const std::string md = dir / "report.md", docx = dir / "report.docx";
  tw::testing::write_text(
      md,
      "# Quarterly report\n\nThe first paragraph, with *some* **marked** text.\n\n"
      "Second paragraph: \xE4\xB8\xAD\xE6\x96\x87 and more.\n\n"
      "| Region | Sales |\n|---|---|\n| North | 12 |\n| South | 34 |\n\n"
      "> A quoted line.\n\nThe last line.\n");
  ASSERT_EQ(run_tool("/usr/bin/pandoc", {md, "-o", docx}, dir.path()).first, 0);
  // The "-" sends the text to standard output, where run_tool collects it.
  const auto [code, theirs] = run_tool("/usr/bin/docx2txt", {docx, "-"}, dir.path());
  ASSERT_EQ(code, 0) << theirs;
  auto ours = office_read_entry(docx);
  ASSERT_TRUE(ours) << ours.error().message;
  EXPECT_EQ(lines_of(std::get<WordText>(ours->shape)), non_blank_lines(theirs));
}

}  // namespace
}  // namespace tw::office
