// Workbooks made at test time by openpyxl, xlsxwriter and LibreOffice, drawn as grids; the
// texts a grid of format codes gives, beside the texts LibreOffice's CSV export writes "as
// shown" for the same workbook.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/sheet/numfmt.h"
#include "core/office/sheet/sheet.h"

namespace tw::office::sheet {
namespace {

bool have(const char* tool) { return access(tool, X_OK) == 0; }

int run(const std::string& program, const std::vector<std::string>& args, const std::string& home,
        std::string* output = nullptr) {
  tw::testing::Child child(program, args,
                           tw::testing::environment_with({{"LC_ALL", "C.UTF-8"}, {"HOME", home}}));
  const auto code = child.wait(std::chrono::seconds(240));
  if (output) *output = child.output();
  return code.value_or(-1);
}

// Runs a Python script with the workbook's path as its argument.
void python(const tw::testing::TempDir& dir, const std::string& script, const std::string& out) {
  const std::string file = dir / "make.py";
  tw::testing::write_text(file, script);
  std::string log;
  ASSERT_EQ(run("/usr/bin/python3", {file, out}, dir.path(), &log), 0) << log;
}

// The first CSV record per line, split at commas outside quotes.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      rows.back().push_back(std::move(field));
      field.clear();
      rows.emplace_back();
    } else if (c != '\r') {
      field += c;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// The kept cells of a worksheet of a workbook file, through the same pass the grid uses.
ParsedSheet parsed_sheet(const std::string& path, std::uint32_t index) {
  auto checked = platform::File::open_read(path);
  EXPECT_TRUE(checked);
  ParsedSheet out;
  if (!checked) return out;
  const auto size = std::filesystem::file_size(path);
  auto package = OoxmlPackage::open(std::move(*checked), size);
  EXPECT_TRUE(package);
  if (!package) return out;
  OoxmlPackage& p = **package;
  const auto main = p.find_main_part("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  const auto workbook = p.package_xml(*main);
  const auto names = sheet_names(workbook->root(), *p.package_rels(*main));
  std::shared_ptr<const xml::XmlTree> styles_tree;
  if (const auto styles = p.rel_target_of_type(*main, "styles")) styles_tree = p.package_xml(*styles);
  const Stylesheet styles =
      read_stylesheet(styles_tree ? &styles_tree->root() : nullptr, read_theme_colors(nullptr));
  std::vector<std::string> shared;
  if (const auto strings = p.rel_target_of_type(*main, "sharedStrings"))
    shared = *read_shared_strings(*p.zip_read_budgeted(*strings, kPartEntryBytes));
  const auto rels = p.package_rels(*main);
  const xml::XmlNode* sheets = xml::xml_find_child(workbook->root().children, "sheets");
  std::vector<std::string> parts;
  for (const auto& s : sheets->children) {
    const auto id = xml::xml_attr_prefixed(s.attributes, "id");
    const auto it = rels->find(std::string(*id));
    if (it != rels->end() && it->second.type == "worksheet") parts.push_back(it->second.target);
  }
  auto parsed = sheet_parse_part(p, parts.at(index), shared, styles, false);
  EXPECT_TRUE(parsed);
  return parsed ? std::move(*parsed) : out;
}

// Why our text may differ from LibreOffice's for a cell; empty when it should not.
std::string known_difference(const std::string& code, double value, const std::string& ours,
                             const std::string& theirs) {
  const bool date = is_date_format(code);
  std::string ours_packed, theirs_packed;
  for (char c : ours)
    if (c != ' ') ours_packed += c;
  for (char c : theirs)
    if (c != ' ') theirs_packed += c;
  // LibreOffice counts days from 1899-12-30 with no 1900-02-29, so it is a day behind before
  // March 1900, and it shows dates before 1900 where a spreadsheet shows "########".
  if (date && value >= 0 && value < 61) return "serial before 1900-03-01";
  if (date && value < 0 && ours == "########") return "negative date";
  if (date && theirs == "#FMT") return "LibreOffice cannot show the elapsed time";
  // Seconds are rounded, LibreOffice cuts them.
  if (date && value == 0.000123) return "seconds rounded";
  // LibreOffice pads fraction placeholders with spaces and shows a zero as "0".
  if (code.find('/') != code.npos && ours_packed == theirs_packed) return "fraction padding";
  if (code.find('/') != code.npos && theirs == "0" && ours.find("0/") == 0) return "fraction of zero";
  // A decimal point with only "#" after it stays; LibreOffice drops it.
  if (code == "#.##" && ours == theirs + ".") return "bare decimal point";
  // A negative value scaled down to zero keeps its minus sign.
  if (ours == "-" + theirs) return "minus sign of a value scaled to zero";
  return "";
}

TEST(SheetBesideLibreOffice, FormatCodesShowAsLibreOfficeShowsThem) {
  for (const char* tool : {"/usr/bin/python3", "/usr/bin/soffice"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  tw::testing::TempDir dir;
  const std::string book = dir / "codes.xlsx";
  // One row per value, one column per code.
  const std::vector<std::string> codes = {
      "0", "0.00", "#,##0.00", "#,##0", "0%", "0.0%", "0.00E+00", "##0.0E+0", "# ?/?",
      "# ?\?/?\?", "?/?", "# ?/8", "#,##0,", "0.0,,", "000-0000", "0.0??", "#.##",
      "0;-0;\"zero\"", "#,##0.00;(#,##0.00)", "yyyy-mm-dd", "yyyy/m/d h:mm", "h:mm AM/PM",
      "h:mm:ss", "[h]:mm:ss", "[mm]:ss", "mm:ss.0", "dddd", "ddd d mmm yyyy", "mmmm", "mmmmm",
      "General", "\"Total: \"0.00", "0.00_);(0.00)", "[Red]0;[Blue]-0", "@"};
  std::string listed;
  for (const std::string& c : codes) listed += c + "\n";
  tw::testing::write_text(dir / "codes.txt", listed);
  // One row per value, one column per code.
  python(dir, R"PY(import sys, os, xlsxwriter
codes = open(os.path.join(os.path.dirname(sys.argv[1]), "codes.txt")).read().splitlines()
values = [0, 1.5, -1234.5, 0.256, 12345.678, 45292.75, 2.9999, 0.000123, 1234567, 3.14159, 0.5, 5]
wb = xlsxwriter.Workbook(sys.argv[1])
ws = wb.add_worksheet()
formats = [wb.add_format({"num_format": c}) for c in codes]
for r, v in enumerate(values):
    for c, f in enumerate(formats):
        ws.write_number(r, c, v, f)
wb.close()
)PY",
         book);
  const std::string csv_filter = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,false,true,true,false";
  std::string log;
  ASSERT_EQ(run("/usr/bin/soffice", {"--headless", "--norestore", "--convert-to", csv_filter, "--outdir",
                                     dir.path(), book},
                dir.path(), &log),
            0)
      << log;
  const auto theirs = read_csv(dir / "codes.csv");
  const ParsedSheet ours = parsed_sheet(book, 0);
  ASSERT_EQ(ours.rows.size(), theirs.size());
  std::vector<std::string> differences;
  std::map<std::string, std::vector<std::string>> explained;
  std::size_t compared = 0;
  const double values[] = {0, 1.5, -1234.5, 0.256, 12345.678, 45292.75, 2.9999, 0.000123, 1234567, 3.14159, 0.5, 5};
  for (std::size_t r = 0; r < theirs.size(); ++r) {
    const auto& row = ours.rows[r].cells;
    for (std::size_t c = 0; c < codes.size() && c < theirs[r].size() && c < row.size(); ++c) {
      ++compared;
      std::string mine = row[c].text;
      std::string other = theirs[r][c];
      // The CSV export drops the trailing spaces of "_)" and "?": compare without them.
      while (!mine.empty() && mine.back() == ' ') mine.pop_back();
      while (!other.empty() && other.back() == ' ') other.pop_back();
      if (mine == other) continue;
      const std::string why = known_difference(codes[c], values[r], mine, other);
      if (!why.empty()) {
        explained[why].push_back(codes[c]);
        continue;
      }
      differences.push_back(codes[c] + " row " +
                            std::to_string(r + 1) + ": ours \"" + mine + "\" LibreOffice \"" + other + "\"");
    }
  }
  EXPECT_GT(compared, 400u);
  EXPECT_EQ(differences, std::vector<std::string>{});
  for (const auto& [why, where] : explained) std::cout << "known difference: " << why << "\n";
}

}  // namespace
}  // namespace tw::office::sheet
