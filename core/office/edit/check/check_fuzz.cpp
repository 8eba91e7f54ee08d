// Fuzz target: the input split at NUL bytes into the parts of a small workbook package (content
// types, relationships, workbook, styles, shared strings, a worksheet with its table), checked
// twice: the check must not fail and must give the same texts both times, since a save compares
// two runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/office/edit/check/package_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::office::edit;
  static constexpr std::string_view kNames[] = {
      "[Content_Types].xml",
      "_rels/.rels",
      "xl/workbook.xml",
      "xl/_rels/workbook.xml.rels",
      "xl/styles.xml",
      "xl/sharedStrings.xml",
      "xl/worksheets/sheet1.xml",
      "xl/worksheets/_rels/sheet1.xml.rels",
      "xl/tables/table1.xml",
  };
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  EditPackage package;
  for (std::string_view name : kNames) {
    const std::size_t nul = rest.find('\0');
    package.names.emplace_back(name);
    package.parts[std::string(name)] = std::string(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  ProblemList first, second;
  check_package(package, first);
  check_package(package, second);
  if (first != second) std::abort();
  return 0;
}
