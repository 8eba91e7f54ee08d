#pragma once
// The checks of one worksheet part, read in one streaming pass: rows and cells out of order,
// cell references that are malformed or stand in the wrong row, style indexes past the end of
// the cell format table, cell types outside the allowed set, malformed merged ranges and values
// that do not fit their cell's type. A save compares the texts of two runs exactly, so their
// wording and quoting are fixed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/office/edit/package/package.h"
#include "core/xml/xml.h"

namespace tw::office::edit {

// The problem list holds at most this many texts of the element rules; the value texts, and
// every text of the other workbook checks, are added whatever its length.
inline constexpr std::size_t kSheetProblemCap = 200;
// No cap: what a save compares, so that a fault it adds is never hidden behind earlier ones.
inline constexpr std::size_t kNoSheetProblemCap = SIZE_MAX;

struct SheetCheckState {
  std::uint32_t last_row = 0;
  // The row the cells that follow belong to (set with `last_row`).
  std::uint32_t current_row = 0;
  // The column of the latest cell in the current row, 0 at each row.
  std::uint32_t last_column = 0;
  // Character data now belongs to the open cell's value.
  bool value_collecting = false;
};

struct OpenCell {
  std::string reference;  // its `r`, empty without one
  std::string type = "n";
  std::optional<std::string> value;
  bool inline_string = false;
};

// What the workbook knows that bounds a sheet's indexes.
struct SheetCounts {
  std::uint64_t cell_xfs = 0;        // entries of the styles part's cellXfs, 0 without one
  std::uint64_t shared_strings = 0;  // `si` entries of the shared strings, 0 without them
  // How many texts the problem list may hold for the element rules to add theirs.
  std::size_t problem_cap = kSheetProblemCap;
};

// "{part}: {detail}", only while the list holds fewer than `cap` texts.
void push_sheet_problem(ProblemList& problems, std::string_view part_name, std::string_view detail,
                        std::size_t cap = kSheetProblemCap);

// The rules for one start tag or empty-element tag of the worksheet.
void check_sheet_element(const xml::Event& tag, bool empty, SheetCheckState& state,
                         std::optional<OpenCell>& open_cell, const SheetCounts& counts,
                         std::string_view part_name, ProblemList& problems);

// The whole pass over the worksheet's XML; it ends silently at the first XML error.
void check_sheet(std::string_view part_name, std::string_view part, const SheetCounts& counts,
                 ProblemList& problems);

}  // namespace tw::office::edit
