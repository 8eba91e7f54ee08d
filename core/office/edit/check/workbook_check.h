#pragma once
// The consistency check of a spreadsheet package: container counts of the styles part that
// disagree with their entries, cell formats that point past the font, fill, border or cell style
// tables, and then the checks of every worksheet and its tables. It never changes the package;
// it only appends texts to the caller's problem list.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/office/edit/check/sheet_check.h"
#include "core/office/edit/package/package.h"
#include "core/xml/xml.h"

namespace tw::office::edit {

// The entries counted in each container of the styles part, by container name.
using StyleCounts = std::map<std::string, std::uint64_t, std::less<>>;

struct ChildCount {
  bool given = false;         // the first container element has a `count` that is a number
  std::uint64_t count = 0;    // that number
  std::uint64_t entries = 0;  // `child` elements directly inside a `container` element
};

ChildCount count_children(std::string_view part, std::string_view container,
                          std::string_view child);

// One start or empty-element tag of the styles part: an `xf` of `cellXfs` whose font, fill,
// border or cell style index is past its table. `open` holds the local names of the open
// elements, innermost last.
void check_xf_refs(const StyleCounts& counts, const std::vector<std::string>& open,
                   const xml::Event& tag, std::string_view styles_name, ProblemList& problems);

// The whole check of the workbook part `workbook_name`; `sheet_cap` bounds the texts of the
// sheets' element rules (kSheetProblemCap, or kNoSheetProblemCap).
void check_workbook(const EditPackage& package, std::string_view workbook_name,
                    ProblemList& problems, std::size_t sheet_cap = kSheetProblemCap);

}  // namespace tw::office::edit
