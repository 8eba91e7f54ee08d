// Rewrites one worksheet part with cell edits as the workbook save does: the part read whole,
// EDITS cells spread evenly over its rows written (half of them into existing cells, half as new
// cells beside them, numbers and texts in turn), and the new part's size printed. Driven by
// bench/office/sheet_edit.sh beside xmllint's streaming reader.
//   tw-bench-sheet-edit <worksheet.xml> <rows> <edits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "core/office/edit/sheet/rewrite.h"

int main(int argc, char** argv) {
  using namespace tw::office::edit::sheet;
  if (argc != 4) {
    std::fputs("usage: tw-bench-sheet-edit <worksheet.xml> <rows> <edits>\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  const unsigned long rows = std::strtoul(argv[2], nullptr, 10);
  const unsigned long edits = std::strtoul(argv[3], nullptr, 10);
  if (rows == 0 || edits == 0) return 2;
  CellWrites writes;
  const unsigned long step = rows / edits > 0 ? rows / edits : 1;
  for (unsigned long k = 0; k < edits; ++k) {
    const auto row = static_cast<std::uint32_t>(1 + (k * step) % rows);
    const std::uint32_t col = k % 2 == 0 ? 2 : 3;
    CellWrite w;
    if (k % 4 < 2)
      w.value = CellValue(static_cast<double>(k) + 0.5);
    else
      w.value = CellValue(std::string("edited ") + std::to_string(k));
    writes[row][col] = std::move(w);
  }
  const auto out = rewrite_worksheet(bytes, writes, {});
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().message.c_str());
    return 1;
  }
  std::printf("%zu\n", out->size());
  return 0;
}
