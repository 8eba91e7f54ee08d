#pragma once
// The styles part of a workbook as one save changes it: new fonts, fills and cell formats are
// copies of existing entries with only the requested differences, appended after the existing
// ones so that every cell that is not edited keeps its look; the part is then written back
// event by event with the new entries. Before any cell is touched the save finds the styles part,
// replaces an empty one by a minimal stylesheet or creates one, and learns which cell formats
// show dates.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "core/office/edit/package/package.h"
#include "core/office/edit/package/relationships.h"
#include "core/office/edit/sheet/events.h"

namespace tw::office::edit::sheet {

// What one save asks of one cell.
struct CellChange {
  std::optional<std::string> input;
  std::optional<bool> bold, italic;
  std::optional<std::string> color, fill, align;
  bool has_format() const { return bold || italic || color || fill || align; }
};

using FormatKey = std::tuple<std::uint64_t, std::optional<std::string>, std::optional<std::string>,
                             std::optional<std::string>, std::optional<bool>, std::optional<bool>>;

struct StylesPlan {
  std::vector<Entry> fonts, fills, cell_xfs;
  std::vector<Entry> new_fonts, new_fills, new_cell_xfs;
  std::string prefix;
  std::map<FormatKey, std::uint64_t> reuse;
  // Whether each cell format shows a date: the existing ones from the date-format table, the new
  // ones from the format they were copied from (a new look keeps the number format).
  std::vector<bool> dates;
};

StylesPlan styles_plan(std::string_view bytes);
Result<std::uint64_t> derive_cell_format(StylesPlan& plan, std::uint64_t current,
                                         const CellChange& change);
Result<std::string> rewrite_styles_part(const StylesPlan& plan, std::string_view bytes);

inline constexpr std::string_view kStylesRelType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr std::string_view kStylesContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view kSpreadsheetNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

struct PreparedStyles {
  std::optional<std::string> part;
  std::optional<std::string> bytes;
  std::optional<StylesPlan> plan;
  std::vector<bool> dates;
};

// `rels`: the workbook part's relationships. Parts created here go into `replaced`.
Result<PreparedStyles> prepare_styles(const EditPackage& package, std::string_view workbook,
                                      const PartRelationships& rels, bool formats_wanted,
                                      std::map<std::string, std::string>& replaced);
std::string minimal_stylesheet(const std::optional<std::string_view>& existing);
Result<std::string> insert_before_last_close(std::string_view bytes, std::string_view fragment);

}  // namespace tw::office::edit::sheet
