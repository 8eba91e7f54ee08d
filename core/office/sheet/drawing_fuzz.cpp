// Fuzz target: any bytes as a workbook package, and, split at NUL bytes, as the drawing of a
// small workbook's sheet, its slicer part, the slicer cache and the pivot cache definition the
// slicer's items come from. The sheet's HTML must never carry script.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs/positioned.h"
#include "core/office/sheet/sheet.h"
#include "core/office/sheet/sheet_testing.h"

namespace {

using namespace tw::office;
using namespace tw::office::sheet::testing;

void draw(std::string_view bytes) {
  auto package = OoxmlPackage::open(std::shared_ptr<tw::fs::RandomReader>(tw::fs::bytes_reader(bytes)));
  if (!package) return;
  if (auto html = sheet::sheet_to_html_package(**package, 0)) check_inert(html->html);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  draw(bytes);

  std::vector<std::string> pieces(4);
  std::size_t piece = 0;
  for (char c : bytes) {
    if (c == '\0' && piece + 1 < pieces.size())
      ++piece;
    else
      pieces[piece] += c;
  }
  Workbook book;
  book.drawing = pieces[0];
  book.sheet_rels = {{"rIdL", office2007_rel("slicer"), "../slicers/slicer1.xml"}};
  book.workbook_rels = {
      {"rIdC", office2007_rel("slicerCache"), "slicerCaches/slicerCache1.xml"},
      {"rIdP", office_rel("pivotCacheDefinition"), "pivotCache/pivotCacheDefinition1.xml"}};
  book.parts = {{"xl/slicers/slicer1.xml", pieces[1]},
                {"xl/slicerCaches/slicerCache1.xml", pieces[2]},
                {"xl/pivotCache/pivotCacheDefinition1.xml", pieces[3]}};
  draw(make_workbook(book));
  return 0;
}
