#pragma once
// Test support for the tests beside the Debian tools: running a tool with its own home folder,
// a Python script that writes a workbook, and a workbook with a pivot table that LibreOffice
// writes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"

namespace tw::office::sheet::testing {

// Whether the program (or, for data files, the file) is there to use.
inline bool have(const char* path) { return access(path, X_OK) == 0 || access(path, R_OK) == 0; }

// Runs a tool with the test's folder as its home (LibreOffice keeps its profile there).
inline int run(const std::string& program, const std::vector<std::string>& args,
               const std::string& home, std::string* output = nullptr) {
  return tw::testing::run_tool(program, args, home, output);
}

// Runs a Python script with the workbook's path as its argument.
inline void python(const tw::testing::TempDir& dir, const std::string& script,
                   const std::string& out) {
  const std::string file = dir / "make.py";
  tw::testing::write_text(file, script);
  std::string log;
  ASSERT_EQ(run("/usr/bin/python3", {file, out}, dir.path(), &log), 0) << log;
}

// pivot.xlsx in `dir`, as LibreOffice converts a flat document with a data pilot table: the
// source Fruit and Qty in A1:B5 and the table's sums by fruit, whose cells sit where LibreOffice
// places them (D3:E7, under its filter rows), since a headless conversion writes the cells it is
// given. Empty when the conversion failed, with the failure reported.
inline std::string libreoffice_pivot_workbook(const tw::testing::TempDir& dir) {
  const auto cell = [](const std::string& v) {
    if (!v.empty() && v.find_first_not_of("0123456789") == std::string::npos)
      return "<table:table-cell office:value-type=\"float\" office:value=\"" + v + "\"><text:p>" +
             v + "</text:p></table:table-cell>";
    return "<table:table-cell office:value-type=\"string\"><text:p>" + v +
           "</text:p></table:table-cell>";
  };
  const std::vector<std::array<std::string, 4>> grid = {
      {"Fruit", "Qty", "", ""},           {"Apple", "3", "", ""},  {"Pear", "5", "Fruit", "Sum - Qty"},
      {"Apple", "2", "Apple", "5"},       {"Plum", "7", "Pear", "5"}, {"", "", "Plum", "7"},
      {"", "", "Total Result", "17"}};
  std::string rows;
  for (const auto& [a, b, d, e] : grid) {
    rows += "<table:table-row>";
    rows += a.empty() ? "<table:table-cell table:number-columns-repeated=\"2\"/>" : cell(a) + cell(b);
    if (!d.empty()) rows += "<table:table-cell/>" + cell(d) + cell(e);
    rows += "</table:table-row>";
  }
  tw::testing::write_text(
      dir / "pivot.fods",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\" "
      "office:mimetype=\"application/vnd.oasis.opendocument.spreadsheet\"><office:body>"
      "<office:spreadsheet><table:table table:name=\"Sheet1\">" +
          rows +
          "</table:table><table:data-pilot-tables><table:data-pilot-table table:name=\"Pivot1\" "
          "table:target-range-address=\"Sheet1.D1:Sheet1.E7\"><table:source-cell-range "
          "table:cell-range-address=\"Sheet1.A1:Sheet1.B5\"/><table:data-pilot-field "
          "table:source-field-name=\"Fruit\" table:orientation=\"row\"/><table:data-pilot-field "
          "table:source-field-name=\"Qty\" table:orientation=\"data\" table:function=\"sum\"/>"
          "</table:data-pilot-table></table:data-pilot-tables></office:spreadsheet></office:body>"
          "</office:document>");
  std::string log;
  if (run("/usr/bin/soffice",
          {"--headless", "--norestore", "-env:UserInstallation=file://" + (dir / "profile"),
           "--convert-to", "xlsx", "--outdir", dir.path(), dir / "pivot.fods"},
          dir.path(), &log) != 0) {
    ADD_FAILURE() << "soffice could not convert the pivot table: " << log;
    return {};
  }
  return dir / "pivot.xlsx";
}

}  // namespace tw::office::sheet::testing
