// File text for summaries, over documents made at test time: Word documents by python-docx,
// workbooks by openpyxl, a presentation by pandoc, and hand-made packages where the shape of
// the package is what shows the fault.
#include "core/office/summary/summary.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/package/zip_testing.h"

namespace tw::office {
namespace {

using package::testing::make_zip;
using package::testing::Member;
using tw::testing::write_text;

// Counted in characters, not bytes.
constexpr std::size_t kMax = 30000;

// The working folder of one test: its input files, and the scripts and programs that make them.
struct Folder {
  tw::testing::TempDir dir;

  void run(const std::string& program, const std::vector<std::string>& args) {
    // HOME points into the folder, so programs that look there for settings do not find those of
    // the real user.
    tw::testing::Child child(program, args, tw::testing::environment_with({{"HOME", dir.path()}}));
    const auto code = child.wait(std::chrono::seconds(120));
    // value_or makes a missing exit code fail too. A failed ASSERT leaves only this function, so
    // the calling test carries on and may fail again on the file that was not made.
    ASSERT_EQ(code.value_or(-1), 0) << program << ": " << child.output();
  }
  // A Python script run with the file's path as its one argument.
  std::string python(std::string_view name, const std::string& script) {
    const std::string path = dir / name;
    // Each call overwrites the same script, which works because run waits for the program to end.
    write_text(dir / "make.py", script);
    run("/usr/bin/python3", {dir / "make.py", path});
    return path;
  }
  std::string file(std::string_view name, std::string_view bytes) {
    write_text(dir / name, bytes);
    return dir / name;
  }
};

// Turns both outcomes into text, so that a single comparison covers the refusal sentence and an
// unexpected success.
std::string message(const Result<SummaryText>& r) { return r ? "(read)" : r.error().message; }

TEST(ReadSummaryText, WordDocumentParagraphsTabsAndBlankLines) {
  Folder f;
  // The upper-case extension must still select the Word reader, as extensions are compared in
  // lower case.
  const std::string path = f.python("report.DOCX", R"(
import sys, docx
d = docx.Document()
d.add_paragraph("First paragraph")
for _ in range(3): d.add_paragraph("")
p = d.add_paragraph()
p.paragraph_format.tab_stops.add_tab_stop(docx.shared.Inches(1))
p.paragraph_format.tab_stops.add_tab_stop(docx.shared.Inches(2))
p.add_run("Total")
d.add_paragraph("a & b < c")
d.sections[0].footer.paragraphs[0].text = "footer text"
d.save(sys.argv[1])
)");
  const auto r = read_summary_text(path, kMax);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, "docx");
  // One empty line for the three empty paragraphs; the tab stops lead the line; no footer.
  EXPECT_EQ(r->text, "First paragraph\n\n\t\tTotal\na & b < c");
  // Bytes and characters agree here only because the text is plain ASCII.
  EXPECT_EQ(r->chars, r->text.size());
  EXPECT_FALSE(r->truncated);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(r->size, static_cast<std::uint64_t>(st.st_size));

  const std::string pictures = f.python("pictures.docx", R"(
import sys, docx
d = docx.Document()
d.add_paragraph("")
d.save(sys.argv[1])
)");
  // The one empty paragraph yields a line feed, which tidying removes, so nothing is left to
  // summarise.
  EXPECT_EQ(message(read_summary_text(pictures, kMax)), kNoTextText);
}

TEST(ReadSummaryText, WorkbookCellsSheetBySheet) {
  Folder f;
  const std::string path = f.python("book.xlsx", R"(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Sales"
ws.append(["Region", "Amount"])
ws.append(["North", 12])
wb.create_sheet("Empty")
wb.create_sheet("Notes")["A1"] = "checked"
wb.save(sys.argv[1])
)");
  const auto r = read_summary_text(path, kMax);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, "xlsx");
  // The sheet named Empty leaves no trace, not even a heading. The blank line before Notes comes
  // from the line feed that workbook_text adds after each sheet.
  EXPECT_EQ(r->text, "[Sheet Sales]\nRegion\tAmount\nNorth\t12\n\n[Sheet Notes]\nchecked");
}

TEST(ReadSummaryText, PandocPresentationSlideBySlide) {
  Folder f;
  const std::string md = f.file("deck.md", "# One\n\nalpha\n\n# Two\n\nbeta\n");
  const std::string deck = f.dir / "deck.pptx";
  f.run("/usr/bin/pandoc", {md, "-o", deck});
  const auto r = read_summary_text(deck, kMax);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->kind, "pptx");
  // Title and body arrive as separate paragraphs, hence on lines of their own, and the blank line
  // between the slides is added by presentation_text.
  EXPECT_EQ(r->text, "[Slide 1]\nOne\nalpha\n\n[Slide 2]\nTwo\nbeta");
}

// A presentation whose slide list names `order` (slide part numbers) in that order.
std::string deck(const std::vector<int>& order, const std::vector<int>& with_text) {
  std::string ids, rels;
  std::vector<Member> members;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string n = std::to_string(order[i]);
    // The plain id counts positions from 256 while r:id carries the part number. For the order 1,
    // 10 the second entry has id 257 and r:id rId10, so a reader that took the plain id would find
    // no relationship.
    ids += "<p:sldId id=\"" + std::to_string(256 + i) + "\" r:id=\"rId" + n + "\"/>";
    // The target is relative to the ppt folder of the presentation part, so resolving it must give
    // the member name used below.
    rels += "<Relationship Id=\"rId" + n + "\" Type=\"t\" Target=\"slides/slide" + n + ".xml\"/>";
    // A slide not named in with_text still gets its paragraph and run, only with no words in them.
    const bool text = std::find(with_text.begin(), with_text.end(), order[i]) != with_text.end();
    members.push_back({"ppt/slides/slide" + n + ".xml",
                       "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"><a:p><a:r><a:t>" +
                           std::string(text ? "text " + n : "") + "</a:t></a:r></a:p></p:sld>"});
  }
  members.push_back(
      {"ppt/presentation.xml", "<p:presentation xmlns:p=\"p\" xmlns:r=\"r\"><p:sldIdLst>" + ids +
                                   "</p:sldIdLst></p:presentation>"});
  members.push_back({"ppt/_rels/presentation.xml.rels",
                     "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "relationships\">" +
                         rels + "</Relationships>"});
  return make_zip(members);
}

TEST(ReadSummaryText, SlidesFollowThePresentationsList) {
  Folder f;
  // The list puts slide10.xml second: its order is the show's, whatever the part names say.
  const auto r = read_summary_text(f.file("a.pptx", deck({1, 10, 2, 3}, {1, 2, 10})), kMax);
  ASSERT_TRUE(r) << r.error().message;
  // Part 3 is fourth in the list and has no text, so no fourth heading appears.
  EXPECT_EQ(r->text, "[Slide 1]\ntext 1\n\n[Slide 2]\ntext 10\n\n[Slide 3]\ntext 2");
  EXPECT_FALSE(r->truncated);

  // Fifty slides more than kSummaryMaxSlides. At no more than 22 characters a slide, 400 of them
  // stay below kMax, so truncated can only come from the slide limit.
  std::vector<int> many(450);
  for (int i = 0; i < 450; ++i) many[i] = i + 1;
  const auto cut = read_summary_text(f.file("many.pptx", deck(many, many)), kMax);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_TRUE(cut->truncated);
  EXPECT_NE(cut->text.find("[Slide 400]\ntext 400"), std::string::npos);
  EXPECT_EQ(cut->text.find("[Slide 401]"), std::string::npos);
}

TEST(ReadSummaryText, PlainTextIsCutToTheMaximum) {
  Folder f;
  // A line is 13 bytes but 11 characters, so a cut counted in bytes would land elsewhere. The
  // finished text has 7693 lines and 84623 characters, well over kMax.
  std::string text;
  while (text.size() < 100000) text += "字abcdefghi\n";
  const auto cut = read_summary_text(f.file("long.txt", text), kMax);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->kind, "text");
  // 2727 lines make 29997 characters, so the cut falls three characters into the next line and not
  // on a line feed.
  EXPECT_EQ(cut->chars, kMax);
  EXPECT_TRUE(cut->truncated);
  // Holds because the lines contain nothing that tidying would change.
  EXPECT_TRUE(text.starts_with(cut->text));

  // Exactly the maximum after tidying: whole, not cut.
  const std::string exact = std::string(kMax, 'x');
  const auto whole = read_summary_text(f.file("exact.txt", "\n\n" + exact + "   \n\n"), kMax);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->chars, kMax);
  EXPECT_FALSE(whole->truncated);
}

TEST(ReadSummaryText, Refusals) {
  Folder f;
  const std::string target = f.file("target.txt", "hello");
  // The target is a readable text file, so a refusal can only be due to the link.
  ASSERT_EQ(::symlink(target.c_str(), (f.dir / "link.txt").c_str()), 0);
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test.
  ASSERT_EQ(::mkfifo((f.dir / "pipe.txt").c_str(), 0600), 0);
  ::mkdir((f.dir / "folder.docx").c_str(), 0700);
  // Leaves both elements open. broken.docx never closes them and is malformed, while doctype.docx
  // does, which leaves its document type as the reason for the refusal.
  const std::string word_with = "<w:document xmlns:w=\"w\"><w:body>";
  struct Case {
    std::string path;
    std::string_view expected;
  };
  // The files are written while this list is being built, as f.file returns the path of what it
  // wrote. The contents of the PDF and the old Office files do not matter, since those are refused
  // by name.
  const std::vector<Case> cases = {
      {f.dir / "link.txt", kNotAFileText},
      {f.dir / "pipe.txt", kNotAFileText},
      {f.dir / "folder.docx", kNotAFileText},
      {f.file("notes.PDF", "%PDF-1.4\n"), kPdfText},
      {f.file("old.doc", "text"), kLegacyOfficeText},
      {f.file("old.ppt", "text"), kLegacyOfficeText},
      {f.file("plain.docx", "not a zip"), kNotZipText},
      {f.file("empty.docx", make_zip({{"word/other.xml", "<a/>"}})), kMissingPartText},
      {f.file("broken.docx", make_zip({{"word/document.xml", word_with + "<w:p>"}})),
       kUnreadableXmlText},
      {f.file("doctype.docx", make_zip({{"word/document.xml",
                                         "<!DOCTYPE x>" + word_with + "</w:body></w:document>"}})),
       kUnsafeXmlText},
      {f.file("binary.dat", std::string("\x00\x01\x02\x03 binary", 10)), kBinaryText},
      {f.file("blank.txt", "\n  \n\t\n"), kNoTextText},
      {f.file("nopres.pptx", make_zip({{"ppt/slides/slide1.xml", "<a/>"}})), kMissingPartText},
  };
  for (const Case& c : cases)
    EXPECT_EQ(message(read_summary_text(c.path, kMax)), c.expected) << c.path;
  // No extension, or a leading dot only: the text reader.
  const auto dotted = read_summary_text(f.file(".profile", "export A=1\n"), kMax);
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->kind, "text");
  // This error comes from the platform's stat and not from the sentences in the header, so only
  // the failure itself is checked.
  EXPECT_FALSE(read_summary_text(f.dir / "missing.txt", kMax).has_value());
}

TEST(OoxmlRunsText, ReferencesAndCutParts) {
  const std::string part =
      "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>a&lt;&#x41;&#66;&bogus;<![CDATA[<c>]]>"
      "</w:t><w:br/><w:t>x</w:t></w:r></w:p><w:p><w:r><w:t>second</w:t></w:r></w:p></w:body>"
      "</w:document>";
  const auto whole = ooxml_runs_text(part, kMax);
  ASSERT_TRUE(whole);
  // The unknown reference vanishes, the CDATA section is taken literally, and w:br and the
  // paragraph ends give the line feeds. The last one stays because ooxml_runs_text does not tidy.
  EXPECT_EQ(whole->text, "a<AB<c>\nx\nsecond\n");
  EXPECT_FALSE(whole->cut);
  // A part cut inside its markup: the text up to there, marked cut, rather than a refusal.
  const auto head =
      ooxml_runs_text(std::string_view(part).substr(0, part.find("second") + 3), kMax, false);
  ASSERT_TRUE(head);
  // Compares only the beginning, which leaves open whether the letters of the unfinished run come
  // out.
  EXPECT_TRUE(head->text.starts_with("a<AB<c>\nx\n")) << head->text;
  EXPECT_TRUE(head->cut);
  // The first 60 bytes end inside a character reference. Here complete keeps its default of true,
  // so the same kind of early end is an error.
  EXPECT_EQ(ooxml_runs_text(part.substr(0, 60), kMax).error(), kUnreadableXmlText);
  // Extraction stops past twice the maximum.
  const auto stop = ooxml_runs_text(part, 2);
  ASSERT_TRUE(stop);
  EXPECT_TRUE(stop->cut);
}

TEST(ReadSummaryText, APartPastItsLimitIsReadAsCut) {
  Folder f;
  std::string body = "<w:document xmlns:w=\"w\"><w:body>";
  // 1033 bytes of markup and text that yield 1001 characters, the paragraph's line feed included.
  const std::string para = "<w:p><w:r><w:t>" + std::string(1000, 'w') + "</w:t></w:r></w:p>";
  while (body.size() < kSummaryPartBytes + 4096) body += para;
  // These closing tags lie beyond kSummaryPartBytes, so the parser is never given them.
  body += "</w:body></w:document>";
  // The maximum of 20 million is more than the part can yield, which leaves the byte limit as the
  // only cause of a cut.
  const auto r =
      read_summary_text(f.file("big.docx", make_zip({{"word/document.xml", body}})), 20000000);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->truncated);
  // 16 MiB hold 16241 whole paragraphs, about 16.26 million characters, so nearly all of the kept
  // bytes must have been read.
  EXPECT_GT(r->chars, 16000000u);
}

}  // namespace
}  // namespace tw::office
