// Packages made at test time by python-docx, openpyxl and LibreOffice: every XML part goes
// through the edit tree and comes back byte for byte, and a save that replaces one part leaves
// every other entry as zipinfo sees it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/positioned.h"
#include "core/office/edit/package/package.h"
#include "core/office/edit/package/relationships.h"
#include "core/office/edit/xml/tree.h"

namespace tw::office::edit {
namespace {

// True only when the file exists and this process may execute it.
bool have(const char* tool) { return access(tool, X_OK) == 0; }

using tw::testing::run_tool;

// Takes the output path as its first argument. The text holds an ampersand, angle brackets,
// quotes, a tab and Chinese characters, so the round trip meets escaped and multi-byte content.
constexpr std::string_view kMakeDocx = R"PY(
import sys, docx
d = docx.Document()
d.add_heading("Report & summary", 0)
p = d.add_paragraph("Plain text, ")
p.add_run("bold").bold = True
p.add_run(" and <italic> 'quoted'").italic = True
d.add_paragraph("A list item", style="List Bullet")
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = "中文"
t.cell(1, 1).text = "x\ty"
d.core_properties.author = "Tester"
d.save(sys.argv[1])
)PY";

// Adds what a plain sheet lacks: a formula, styles, a line break inside a cell, merged cells and a
// second sheet. The cell comment makes openpyxl write a VML drawing, which is_xml_part counts as
// well.
constexpr std::string_view kMakeXlsx = R"PY(
import sys, openpyxl
from openpyxl.styles import Font, PatternFill
from openpyxl.comments import Comment
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data & more"
ws["A1"] = "Name"
ws["A1"].font = Font(bold=True)
ws["B1"] = 3.25
ws["B1"].number_format = "0.00%"
ws["C1"] = "=B1*2"
ws["A2"] = "line\nbreak"
ws["A2"].fill = PatternFill("solid", fgColor="FFFF00")
ws["A3"].comment = Comment("a note", "me")
ws.merge_cells("A4:C5")
wb.create_sheet("Second")["A1"] = "中文"
wb.save(sys.argv[1])
)PY";

// A flat OpenDocument presentation is a single XML file, so the deck can be kept here as text and
// turned into a pptx by LibreOffice.
constexpr std::string_view kDeckFodp = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.presentation">
<office:body><office:presentation>
<draw:page draw:name="one"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>Hello &amp; welcome</text:p></draw:text-box></draw:frame></draw:page>
<draw:page draw:name="two"><draw:frame svg:x="2cm" svg:y="2cm" svg:width="10cm" svg:height="3cm"><draw:text-box><text:p>中文</text:p></draw:text-box></draw:frame></draw:page>
</office:presentation></office:body></office:document>
)";

// The temporary stream closes the file at the end of the statement, before a tool is started on
// it.
void save_text(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::optional<EditPackage> load_file(const std::string& path, ProblemList& problems) {
  auto file = platform::File::open_read(path);
  EXPECT_TRUE(file.has_value()) << path;
  if (!file) return std::nullopt;
  // The size has to be asked for before the file is moved into the reader.
  const std::uint64_t size = file->stat().value().size;
  auto reader = fs::direct_reader(fs::positioned_file_owned(std::move(*file)), size);
  return load_package_parts(*reader, problems);
}

// Compares the endings with letter case, so a part ending in ".XML" would not be counted.
bool is_xml_part(std::string_view name) {
  return name.ends_with(".xml") || name.ends_with(".rels") || name.ends_with(".vml");
}

// `zipinfo -v` of every entry by its number in the archive, without the lines that tell where it
// lies and what gap is in front of it (a replaced neighbour written without a data descriptor
// leaves none).
std::vector<std::string> zipinfo_blocks(const std::string& path) {
  std::string out;
  // A failed run is only noted as a test failure; the blocks then come from whatever output there
  // was.
  EXPECT_EQ(run_tool("/usr/bin/zipinfo", {"-v", path}, "/tmp", &out), 0);
  std::vector<std::string> blocks;
  std::istringstream lines(out);
  std::string line;
  bool skip_next = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("Central directory entry #")) {
      // Blocks are kept by position and not by name, so that the caller can set block i beside the
      // i-th part.
      blocks.emplace_back();
      continue;
    }
    // Text in front of the first heading is about the whole archive, whose size changes with a
    // save.
    if (blocks.empty()) continue;
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (line.empty() || line.find("bytes preceding this file") != std::string::npos) continue;
    // The value of the offset goes on into the next line, so both are left out.
    if (line.find("offset of local header") != std::string::npos) {
      skip_next = true;
      continue;
    }
    blocks.back() += line + "\n";
  }
  return blocks;
}

// Runs the outside tools inside one temporary folder, which holds the scripts, the inputs and the
// packages they make.
class RealPackages : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a machine without these tools
    // reports a skip and not a failure.
    for (const char* tool : {"/usr/bin/python3", "/usr/bin/soffice", "/usr/bin/zipinfo"})
      if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
    ASSERT_TRUE(dir_.ok());
  }

  // Writes the script to a file and runs it with the output path as its argument. The path comes
  // back even when the script fails; the caller then stops at the load.
  std::string python(std::string_view script, const std::string& name) {
    const std::string py = dir_ / (name + ".py");
    save_text(py, script);
    const std::string out = dir_ / name;
    std::string log;
    EXPECT_EQ(run_tool("/usr/bin/python3", {py, out}, dir_.path(), &log), 0) << log;
    return out;
  }

  std::string soffice(const std::string& input, const std::string& filter,
                      const std::string& produced) {
    // LibreOffice names the result after the input with the new extension, deck.fodp giving
    // deck.pptx, so the caller has to pass that name. The separate output folder keeps results
    // away from the inputs.
    std::string log;
    EXPECT_EQ(run_tool("/usr/bin/soffice",
                  {"--headless", "--norestore", "--convert-to", filter, "--outdir", dir_ / "office",
                   input},
                  dir_.path(), &log),
              0)
        << log;
    return dir_ / ("office/" + produced);
  }

  tw::testing::TempDir dir_;
};

// Each package goes through the same steps: load, parse and write back every XML part, change the
// main part, save, load again and compare with the first load.
TEST_F(RealPackages, EveryXmlPartRoundTripsAndASaveLeavesTheRestAsStored) {
  save_text(dir_ / "deck.fodp", kDeckFodp);
  save_text(dir_ / "book.csv", "a,b,c\n1,2,=A2+B2\n\"x & y\",<z>,\n");
  save_text(dir_ / "page.html",
            "<html><body><h1>Title</h1><p>Some <b>bold</b> text &amp; more</p>"
            "<table><tr><td>1</td><td>2</td></tr></table></body></html>");
  // The text after the colon in the last filter names the export filter to use, where the others
  // leave the choice to LibreOffice.
  const std::vector<std::string> packages = {
      python(kMakeDocx, "made.docx"),
      python(kMakeXlsx, "made.xlsx"),
      soffice(dir_ / "deck.fodp", "pptx", "deck.pptx"),
      soffice(dir_ / "book.csv", "xlsx", "book.xlsx"),
      soffice(dir_ / "page.html", "docx:MS Word 2007 XML", "page.docx"),
  };
  for (const std::string& path : packages) {
    SCOPED_TRACE(path);
    ProblemList problems;
    const auto package = load_file(path, problems);
    ASSERT_TRUE(package.has_value());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(problems.empty()) << problems.front();
    std::size_t xml_parts = 0;
    for (const std::string& name : package->names) {
      if (!is_xml_part(name)) continue;
      ++xml_parts;
      const std::string& bytes = package->parts.at(name);
      auto tree = parse_edit_tree(bytes);
      ASSERT_TRUE(tree.has_value()) << name << ": " << tree.error().message;
      // Compares bytes and not meaning: a changed quote, space or escape would fail here.
      EXPECT_EQ(write_edit_tree(*tree), bytes) << name;
    }
    // Keeps the loop above from passing by finding next to nothing to check.
    EXPECT_GT(xml_parts, 3u);

    // The main part found through the package's relationships, changed and saved.
    const auto root = part_relationships(*package, "");
    // Stays empty when no relationship has the wanted type; the lookup below then fails and ends
    // the test.
    std::string main;
    for (const auto& [id, rel] : root)
      if (rel.type == "officeDocument") main = rel.target;
    ASSERT_TRUE(package_part(*package, main).has_value()) << main;
    auto tree = parse_edit_tree(*package_part(*package, main));
    ASSERT_TRUE(tree.has_value());
    // Puts an attribute into the start tag of every element, so the new main part differs from the
    // old one throughout.
    for (auto& node : *tree) {
      if (node.is_element())
        node.text = start_tag_set_attrs(node.text.str(), std::vector<AttrChange>{{"tw:x", "1"}});
    }
    PackageChanges changes;
    changes.replaced[main] = write_edit_tree(*tree);
    const std::string saved = dir_ / "saved.zip";
    // Uses the overload that takes a path, which opens the source a second time; the file is not
    // changed in between.
    ASSERT_TRUE(write_edited_package(path, saved, changes).has_value());

    ProblemList saved_problems;
    const auto reloaded = load_file(saved, saved_problems);
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_TRUE(saved_problems.empty());
    // Equal lists also show that the changed part kept its place and was not moved to the end.
    EXPECT_EQ(reloaded->names, package->names);
    for (const std::string& name : package->names) {
      EXPECT_EQ(reloaded->parts.at(name),
                name == main ? changes.replaced[main] : package->parts.at(name))
          << name;
    }
    const auto before = zipinfo_blocks(path), after = zipinfo_blocks(saved);
    // The loop reads both lists by one index, so their lengths must agree first.
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      // Block i belongs to name i only while every entry has loaded as a part: a folder entry has
      // a block but no name and would shift the pairs. The main part is left out because its size
      // and checksum did change.
      if (package->names[i] == main) continue;
      EXPECT_EQ(after[i], before[i]) << package->names[i];
    }
  }
}

}  // namespace
}  // namespace tw::office::edit
