#pragma once
// The workbook save: the page's cell edits (values and five aspects of a cell's look) merged
// cell by cell, each edited worksheet rewritten with its new values and formats, renamed table
// columns written back, the styles part extended and the workbook marked for recalculation;
// then the common office save sequence writes, verifies and places the new copy, and every
// rewritten worksheet of it must still open in the editor.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/record.h"
#include "core/office/edit/package/package.h"
#include "core/office/edit/save/save.h"
#include "core/output/placement.h"

namespace tw::office::edit::sheet {

struct StyleEdit {
  std::optional<bool> bold;
  std::optional<bool> italic;
  std::optional<std::string> color;
  std::optional<std::string> fill;
  std::optional<std::string> align;
};

inline auto record_fields(const StyleEdit*) {
  return record<StyleEdit>("StyleEdit", field("bold", &StyleEdit::bold, Absent::omit),
                           field("italic", &StyleEdit::italic, Absent::omit),
                           field("color", &StyleEdit::color, Absent::omit),
                           field("fill", &StyleEdit::fill, Absent::omit),
                           field("align", &StyleEdit::align, Absent::omit));
}

struct CellEdit {
  std::uint64_t sheet = 0;
  std::string cell;
  std::optional<std::string> input;
  std::optional<StyleEdit> style;
};

inline auto record_fields(const CellEdit*) {
  return record<CellEdit>("CellEdit", field("sheet", &CellEdit::sheet),
                          field("cell", &CellEdit::cell),
                          // The array form may leave the last two off.
                          defaulted("input", &CellEdit::input, Absent::omit),
                          defaulted("style", &CellEdit::style, Absent::omit));
}

inline constexpr std::size_t kMaxSheetEdits = 200'000;
inline constexpr std::string_view kFormulaCellText = "公式儲存格不能在內建編輯器修改。";
inline constexpr std::string_view kNoStylesText = "這個活頁簿沒有樣式表，不能改格式";
inline constexpr std::string_view kNoChangesText = "沒有要儲存的變更";
inline constexpr std::string_view kOtherKindText = "另存的檔案要用相同的副檔名";
inline constexpr std::string_view kSheetCheckText =
    "存檔後的檢查沒有通過，檔案沒有存，原檔也沒有變動。";

// The parts one save replaces; `touched` gets every worksheet position it rewrote, ascending.
Result<PackageChanges> sheet_apply_edits(const EditPackage& package,
                                         const std::vector<CellEdit>& edits,
                                         std::vector<std::uint64_t>& touched);

// The text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted_text(std::string_view text);

// Every rewritten worksheet of the written file read as the editor's grid; the first error.
Result<void> sheet_check_saved(const std::vector<std::uint64_t>& touched, std::string_view written);

// The save: `version`, when given, is the one the grid answered, and a source that no longer
// has it is refused.
Result<SavedOfficeFile> sheet_save_edits(std::string_view source, std::string_view destination,
                                         const std::vector<CellEdit>& edits,
                                         const output::ReplaceArg& replace,
                                         const std::optional<std::string>& version);

}  // namespace tw::office::edit::sheet
