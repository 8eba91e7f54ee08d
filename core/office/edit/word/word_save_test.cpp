/*
 * Checks paragraph edits at two levels. The WordEdits tests put a body between a fixed head and
 * tail, apply the edits in memory and compare the exact bytes or the refusal text. The WordSave
 * tests work on real files: python-docx makes a source document in a temporary folder, and the
 * version read from it has to accompany a save for that to be accepted. What was saved is read
 * back with python-docx and zipinfo and, where installed, turned into a PDF.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/edit/word/test_support.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::office::edit::word {
namespace {

using tw::testing::run_tool;

// ---- The edits on a main part ---------------------------------------------------------------

using testing::kClose;
using testing::kOpen;
constexpr std::string_view kMain = "word/document.xml";

Result<std::string> edit_body(std::string_view body, const std::vector<ParaEdit>& paras) {
  EditPackage package;
  package.names = {std::string(kMain)};
  package.parts.emplace(kMain, std::string(kOpen) + std::string(body) + std::string(kClose));
  return apply_word_edits(package, std::string(kMain), WordEdits{"v", paras});
}

// Cuts the head and tail off by length, not by searching, so it gives the body only while an edit
// leaves both at their size. A refusal becomes text too, which lets one table of strings expect
// either outcome.
std::string body_of(const Result<std::string>& part) {
  if (!part) return "error: " + part.error().message;
  return part->substr(kOpen.size(), part->size() - kOpen.size() - kClose.size());
}

// An edit that asks for nothing until a field is set. Ids count paragraphs from 0 in document
// order, table cells included: in a body that opens with a table, id 0 is in its first cell.
ParaEdit edit(std::uint64_t id) {
  ParaEdit e;
  e.id = id;
  return e;
}

TEST(WordEdits, ChangesTouchOnlyTheParagraphsTheyName) {
  struct Case {
    std::string_view name;
    std::string_view body;
    std::vector<ParaEdit> paras;
    std::string_view expected;  // the body written back, or "error: " and the refusal
  };
  // Each of the three break characters turns into one space, so the carriage return and line feed
  // pair leaves two spaces between a and b.
  ParaEdit retext = edit(0);
  retext.text = "a\r\nb\vc";
  // Removing a paragraph and adding after it in one edit puts the new ones in its place. They copy
  // its properties and first run's format but not its section break or revision marks, and empty
  // text gets no run at all.
  ParaEdit replaced = edit(0);
  replaced.remove = true;
  replaced.after = {NewPara{.text = "one"}, NewPara{.text = "", .align = "center"}};
  ParaEdit bare_after = edit(0);
  bare_after.after = {NewPara{}};
  // Bold is written as w:b and w:bCs, on the run and on the paragraph mark in w:pPr. The stray
  // spaces inside the first paragraph's tags would vanish if untouched paragraphs were written
  // anew.
  ParaEdit bold = edit(1);
  bold.bold = true;
  ParaEdit drop_first = edit(0);
  drop_first.remove = true;
  ParaEdit drop_second = edit(1);
  drop_second.remove = true;
  // Id 1 is also the value of the marker attribute that the source puts on paragraph 0. Matching
  // by that attribute would insert the new text after a; the right place is after b, the second
  // paragraph.
  ParaEdit marked_by_source = edit(1);
  marked_by_source.after = {NewPara{.text = "new"}};

  // The end of the body is guarded by the same refusal as a cell: with two paragraphs before the
  // section properties, dropping the second is refused although the first would remain.
  const Case cases[] = {
      {"line breaks become spaces",
       R"(<w:p><w:r><w:t>x</w:t></w:r></w:p><w:sectPr/>)",
       {retext},
       R"(<w:p><w:r><w:t xml:space="preserve">a  b c</w:t></w:r></w:p><w:sectPr/>)"},
      {"a paragraph replaced by two new ones with its properties and first run's format",
       R"(<w:p><w:pPr><w:pStyle w:val="A"/><w:rPr><w:b/><w:ins w:id="1"/></w:rPr><w:sectPr/><w:pPrChange/></w:pPr>)"
       R"(<w:r><w:rPr><w:i/><w:rPrChange/></w:rPr><w:t>old</w:t></w:r></w:p><w:p/>)",
       {replaced},
       R"(<w:p><w:pPr><w:pStyle w:val="A"/><w:rPr><w:b/></w:rPr></w:pPr><w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve">one</w:t></w:r></w:p>)"
       R"(<w:p><w:pPr><w:pStyle w:val="A"/><w:jc w:val="center"/><w:rPr><w:b/></w:rPr></w:pPr></w:p><w:p/>)"},
      {"an empty new paragraph after one without properties is an empty tag",
       R"(<w:p><w:r><w:t>x</w:t></w:r></w:p><w:p/>)",
       {bare_after},
       R"(<w:p><w:r><w:t>x</w:t></w:r></w:p><w:p/><w:p/>)"},
      {"a format change leaves the other paragraphs' bytes",
       R"(<w:p ><w:r><w:t >a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p><w:sectPr/>)",
       {bold},
       R"(<w:p ><w:r><w:t >a</w:t></w:r></w:p><w:p><w:pPr><w:rPr><w:b/><w:bCs/></w:rPr></w:pPr><w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t>b</w:t></w:r></w:p><w:sectPr/>)"},
      {"one of two paragraphs of a cell may go",
       R"(<w:tbl><w:tr><w:tc><w:p/><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>)",
       {drop_first},
       R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/>)"},
      {"both paragraphs of a cell may not",
       R"(<w:tbl><w:tr><w:tc><w:p/><w:p/></w:tc></w:tr></w:tbl><w:p/>)",
       {drop_first, drop_second},
       "error: 表格的每一格至少要留一個段落。"},
      {"the document's last paragraph is kept",
       R"(<w:p/><w:p/><w:sectPr/>)",
       {drop_second},
       "error: 表格的每一格至少要留一個段落。"},
      {"a locked paragraph keeps its text",
       R"(<w:p><w:hyperlink><w:r><w:t>x</w:t></w:r></w:hyperlink></w:p><w:p/>)",
       {retext},
       "error: 這個段落含連結、欄位、圖片、追蹤修訂或分節，內建編輯器不能修改它的文字或刪除它。"},
      {"a kept locked paragraph is not deleted",
       R"(<w:p/><w:p><w:r><w:fldChar/></w:r></w:p>)",
       {drop_second},
       "error: 這個段落含連結、欄位、圖片、追蹤修訂或分節，內建編輯器不能修改它的文字或刪除它。"},
      {"the same paragraph twice",
       R"(<w:p/><w:p/>)",
       {drop_first, drop_first},
       "error: 無法儲存這份文件的變更\nthe same paragraph twice"},
      {"a number past the last paragraph",
       R"(<w:p/>)",
       {drop_second},
       "error: 無法儲存這份文件的變更\nparagraph not found"},
      // The source's own attribute of that name marks nothing: only the walk's paragraphs are.
      {"a paragraph carrying the marker attribute is an ordinary paragraph",
       R"(<w:p tw-edit-id="1"><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p><w:p/>)",
       {marked_by_source},
       R"(<w:p tw-edit-id="1"><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p><w:p><w:r><w:t xml:space="preserve">new</w:t></w:r></w:p><w:p/>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(body_of(edit_body(c.body, c.paras)), c.expected) << c.name;
}

TEST(WordEdits, NoEditsGiveTheSameBytes) {
  constexpr std::string_view kBody =
      R"(<w:p w:rsidR="00A1"><w:r><w:t xml:space="preserve"> a &amp; b </w:t></w:r></w:p><w:sectPr/>)";
  EXPECT_EQ(body_of(edit_body(kBody, {})), kBody);
}

// ---- Whole files ------------------------------------------------------------------------------

bool have(const char* tool) { return access(tool, X_OK) == 0; }

// Paragraph 0 plain, 1 with a bold run, a 1x2 table (ids 2, and 3 and 4 in the second cell), 5
// centred at the end.
constexpr std::string_view kMakeDocx = R"PY(
import sys, docx
from docx.enum.text import WD_ALIGN_PARAGRAPH
d = docx.Document()
d.add_paragraph("First paragraph")
p = d.add_paragraph("Plain and ")
p.add_run("bold").bold = True
t = d.add_table(rows=1, cols=2)
t.cell(0, 0).text = "cell"
c = t.cell(0, 1)
c.text = "top"
c.add_paragraph("bottom")
last = d.add_paragraph("Last")
last.alignment = WD_ALIGN_PARAGRAPH.CENTER
d.save(sys.argv[1])
)PY";

// Each body paragraph as text|bold of every run|size of the first run|colour|alignment.
constexpr std::string_view kReadDocx = R"PY(
import sys, docx
d = docx.Document(sys.argv[1])
for p in d.paragraphs:
    runs = p.runs
    bold = bool(runs) and all(r.bold for r in runs)
    size = runs[0].font.size.pt if runs and runs[0].font.size else None
    color = str(runs[0].font.color.rgb) if runs and runs[0].font.color.type else None
    print("%s|%s|%s|%s|%s" % (p.text, bold, size, color, p.alignment))
for row in d.tables[0].rows:
    print("cells:" + "/".join(";".join(q.text for q in cell.paragraphs) for cell in row.cells))
)PY";

// One block of zipinfo's verbose text per archive entry, without the lines that depend on where
// the entry lies. Those shift for entries behind the main part when its size changes, and would
// make untouched entries look different.
std::vector<std::string> zipinfo_blocks(const std::string& path) {
  std::string out;
  EXPECT_EQ(run_tool("/usr/bin/zipinfo", {"-v", path}, "/tmp", &out), 0);
  std::vector<std::string> blocks;
  std::istringstream lines(out);
  std::string line;
  bool skip_next = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("Central directory entry #")) {
      blocks.emplace_back(line.substr(line.find(':') + 1) + "\n");
      continue;
    }
    // Lines before the first entry describe the archive as a whole, and there is no block yet for
    // back() to append to.
    if (blocks.empty()) continue;
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (line.empty() || line.find("bytes preceding this file") != std::string::npos) continue;
    if (line.find("offset of local header") != std::string::npos) {
      // zipinfo gives the offset a second time in hexadecimal on the next line, which has to go
      // too.
      skip_next = true;
      continue;
    }
    blocks.back() += line + "\n";
  }
  return blocks;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test a folder of its own with make.py, read.py and source.docx in it; saved.docx is
// only a path until something writes it. RefusalsLeaveNoFile counts those three files, so a
// further one made here changes its number.
class WordSave : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"/usr/bin/python3", "/usr/bin/zipinfo"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(dir_.ok());
    // Each stream is a temporary that closes at the end of its statement, so both scripts are
    // complete on disk before Python starts.
    std::ofstream(dir_ / "make.py") << kMakeDocx;
    std::ofstream(dir_ / "read.py") << kReadDocx;
    std::string log;
    ASSERT_EQ(run_tool("/usr/bin/python3", {dir_ / "make.py", source_}, dir_.path(), &log), 0)
        << log;
    auto doc = word_blocks_read(source_);
    ASSERT_TRUE(doc.has_value()) << doc.error().message;
    version_ = doc->version;
  }

  // A failed run is recorded inside, so a test comparing two readings cannot pass just because
  // both came back empty.
  std::string python_read(const std::string& path) {
    std::string out;
    EXPECT_EQ(run_tool("/usr/bin/python3", {dir_ / "read.py", path}, dir_.path(), &out), 0) << out;
    return out;
  }

  // An empty version means the one read in SetUp. No replace token goes along, so a destination
  // that already exists is refused.
  Result<SavedOfficeFile> save(std::vector<ParaEdit> paras, std::string version = {}) {
    return word_save_edits(source_, WordEdits{version.empty() ? version_ : version, paras},
                           destination_, output::ReplaceArg::absent());
  }

  // Must stay ahead of source_ and destination_: both are initialised from it, and members are
  // constructed in the order of their declaration.
  tw::testing::TempDir dir_;
  std::string source_ = dir_ / "source.docx";
  std::string destination_ = dir_ / "saved.docx";
  std::string version_;
};

TEST_F(WordSave, TheBlocksOfADocumentAndItsVersion) {
  std::string b3;
  if (have("/usr/bin/b3sum")) {
    ASSERT_EQ(run_tool("/usr/bin/b3sum", {"--no-names", source_}, dir_.path(), &b3), 0);
    // The version is the file's BLAKE3 hash in hexadecimal; b3sum ends its line with a line feed,
    // hence the one added.
    EXPECT_EQ(version_ + "\n", b3);
  }
  const auto doc = word_blocks_read(source_);
  ASSERT_TRUE(doc.has_value());
  // A table counts as one block while its paragraphs take ids of their own, so four blocks carry
  // ids 0 to 5.
  ASSERT_EQ(doc->blocks.size(), 4u);
  const auto& bold = std::get<ParaBlock>(doc->blocks[1].shape);
  EXPECT_EQ(bold.text, "Plain and bold");
  EXPECT_FALSE(bold.bold);  // only one of its runs is
  const auto& table = std::get<TableBlock>(doc->blocks[2].shape);
  // Indexed by row, cell, then paragraph. The body holds ids 0 and 1 and the first cell 2, so top
  // is 3 and bottom 4.
  EXPECT_EQ(table.rows.at(0).at(1).at(1).text, "bottom");
  EXPECT_EQ(table.rows[0][1][1].id, 4u);
  const auto& last = std::get<ParaBlock>(doc->blocks[3].shape);
  EXPECT_EQ(last.align, "center");
  EXPECT_TRUE(last.keep);

  std::ofstream(dir_ / "not.docx") << "plain text";
  EXPECT_EQ(word_blocks_read(dir_ / "not.docx").error().message, "OPEN_FORMAT_REFUSED");
  EXPECT_EQ(word_blocks_read(dir_ / "missing.xlsx").error().message, "OPEN_FORMAT_REFUSED");
}

TEST_F(WordSave, EditsReadBackAndTheRestStaysAsStored) {
  ParaEdit first = edit(0);
  first.text = "First edited <&> paragraph";
  first.bold = true;
  first.size = 14;
  first.color = "#1f4e79";
  first.after = {NewPara{.text = "Inserted", .italic = true}};
  ParaEdit second = edit(1);
  second.align = "right";
  // Id 3 is top, the first of two paragraphs in its cell, so bottom stays and the removal is
  // allowed.
  ParaEdit top = edit(3);
  top.remove = true;
  const auto saved = save({first, second, top});
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->path, destination_);
  EXPECT_EQ(saved->size, std::filesystem::file_size(destination_));
  EXPECT_EQ(saved->changed_parts, std::vector<std::string>{std::string(kMain)});

  EXPECT_EQ(python_read(destination_),
            "First edited <&> paragraph|True|14.0|1F4E79|None\n"
            // A new paragraph takes the first text run's formatting as the edit left it.
            "Inserted|True|14.0|1F4E79|None\n"
            "Plain and bold|False|None|None|RIGHT (2)\n"
            "Last|False|None|None|CENTER (1)\n"
            "cells:cell/bottom\n");
  EXPECT_EQ(read_all(destination_).find("tw-edit-id"), std::string::npos);

  // Every entry but the main part as zipinfo sees it.
  const auto before = zipinfo_blocks(source_), after = zipinfo_blocks(destination_);
  ASSERT_EQ(before.size(), after.size());
  // Entries are paired by position, so their order has to stay as well. The main part is left out
  // because its size and checksum change with the edits.
  for (std::size_t i = 0; i < before.size(); ++i)
    if (before[i].find(kMain) == std::string::npos) {
      EXPECT_EQ(after[i], before[i]);
    }

  if (have("/usr/bin/soffice") && have("/usr/bin/pdfinfo")) {
    std::string log;
    ASSERT_EQ(run_tool("/usr/bin/soffice",
                       {"--headless", "--norestore", "--convert-to", "pdf", "--outdir",
                        dir_ / "pdf", destination_},
                       dir_.path(), &log),
              0)
        << log;
    ASSERT_EQ(run_tool("/usr/bin/pdfinfo", {dir_ / "pdf/saved.pdf"}, dir_.path(), &log), 0) << log;
    std::istringstream lines(log);
    std::string line;
    int pages = 0;
    // The prefix is six characters long and stoi skips the blanks after it. Without such a line
    // pages stays 0 and the check fails.
    while (std::getline(lines, line))
      if (line.starts_with("Pages:")) pages = std::stoi(line.substr(6));
    EXPECT_EQ(pages, 1) << log;
  }
}

TEST_F(WordSave, ASaveWithoutEditsIsACopy) {
  const auto saved = save({});
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(python_read(destination_), python_read(source_));
}

TEST_F(WordSave, RefusalsLeaveNoFile) {
  ParaEdit lost = edit(99);
  lost.bold = true;
  ParaEdit last = edit(5);
  last.remove = true;
  struct Case {
    std::string_view name;
    std::vector<ParaEdit> paras;
    std::string version;
    std::string out;
    std::string message;
  };
  const Case cases[] = {
      {"the file changed since it was read",
       {},
       std::string(64, '0'),
       destination_,
       std::string(kFileChangedText)},
      {"a destination of another kind", {}, "", dir_ / "saved.xlsx", std::string(kOtherKindText)},
      {"a paragraph that is not there",
       {lost},
       "",
       destination_,
       heading_error(kParagraphNotFoundDetail)},
      {"the last paragraph", {last}, "", destination_, std::string(kCellNeedsParagraphText)},
  };
  for (const auto& c : cases) {
    const auto saved =
        word_save_edits(source_, WordEdits{c.version.empty() ? version_ : c.version, c.paras},
                        c.out, output::ReplaceArg::absent());
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error().message, c.message) << c.name;
    EXPECT_FALSE(std::filesystem::exists(c.out)) << c.name;
    // Counts make.py, read.py and source.docx: a temporary file left beside them by a refused save
    // would make it more.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 3) << c.name;
  }
}

TEST_F(WordSave, AnExistingDestinationNeedsItsToken) {
  std::ofstream(destination_) << "old";
  const auto first = save({});
  ASSERT_FALSE(first.has_value());
  ASSERT_TRUE(first.error().message.starts_with("EXISTS:")) << first.error().message;
  EXPECT_EQ(read_all(destination_), "old");
  // The refusal is a seven-character prefix and then the token, so substr(7) gives the token
  // alone. save() cannot pass it on, as it sends an absent one.
  const auto again =
      word_save_edits(source_, WordEdits{version_, {}}, destination_,
                      output::ReplaceArg::with_token(first.error().message.substr(7)));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  EXPECT_EQ(python_read(destination_), python_read(source_));
}

}  // namespace
}  // namespace tw::office::edit::word
