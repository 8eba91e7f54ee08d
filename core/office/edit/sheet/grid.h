#pragma once
// One worksheet of a workbook as the editor's grid: the viewer's own rendering of the sheet,
// gathered cell by cell instead of as HTML, with the text each cell offers for editing, its
// current look and the file's version, which a later save sends back so that it never applies
// the edits to a file that changed since it was read.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "core/office/sheet/sheet.h"
#include "platform/fs.h"

namespace tw::office::edit::sheet {

inline constexpr std::uint64_t kGridMaxRows = 3000;
inline constexpr std::uint64_t kGridMaxCols = 200;
inline constexpr std::string_view kWorkbookChangedText =
    "活頁簿在開啟後被其他程式修改了，請重新開啟再編輯。";

// The grid's cells, columns and rows are the ones the sheet's grid writer fills as it draws
// (their records are declared beside them).
using GridCell = office::sheet::GridCellLook;
using GridColumn = office::sheet::GridColumnLook;
using GridRow = office::sheet::GridRowLook;

struct SheetEditGrid {
  std::vector<std::string> sheets;
  std::string font;
  double size = 0;
  bool lines = false;
  double head = 0;
  double num_w = 0;
  std::vector<GridColumn> cols;
  std::vector<GridRow> rows;
  bool truncated = false;
  std::vector<std::string> hints;
  std::uint64_t max_rows = kGridMaxRows;
  std::uint64_t max_cols = kGridMaxCols;
  std::string version;  // 64 hex digits of the file's BLAKE3 digest
};
inline auto record_fields(const SheetEditGrid*) {
  return record<SheetEditGrid>(
      "SheetEditGrid", field("sheets", &SheetEditGrid::sheets), field("font", &SheetEditGrid::font),
      field("size", &SheetEditGrid::size), field("lines", &SheetEditGrid::lines),
      field("head", &SheetEditGrid::head), field("numW", &SheetEditGrid::num_w),
      field("cols", &SheetEditGrid::cols), field("rows", &SheetEditGrid::rows),
      field("truncated", &SheetEditGrid::truncated), field("hints", &SheetEditGrid::hints),
      field("maxRows", &SheetEditGrid::max_rows), field("maxCols", &SheetEditGrid::max_cols),
      field("version", &SheetEditGrid::version));
}

// The grid of worksheet `index` (worksheets only, from 0), or the viewer's error text.
Result<SheetEditGrid> read_sheet_grid(std::string_view path, std::uint64_t index);

// The version of an opened file: its whole content hashed through the descriptor.
Result<std::string> file_version(const platform::File& file, std::uint64_t size);

}  // namespace tw::office::edit::sheet
