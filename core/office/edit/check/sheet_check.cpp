/*
 * Walks a worksheet part once, event by event, and appends a text to the caller's problem list for
 * what breaks a rule. Start and empty-element tags go to check_sheet_element, which passes them on
 * to the row, cell and merged range rules; character data is gathered into the open cell, and its
 * value is judged at the cell's end tag. SheetCheckState carries the position from one tag to the
 * next, so the tags must come in document order. Texts of the element rules go through
 * push_sheet_problem and stop at the cap, while value texts are appended directly.
 */
#include "core/office/edit/check/sheet_check.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "core/office/edit/check/common.h"
#include "core/office/edit/xml/names.h"
#include "core/xml/text.h"

namespace tw::office::edit {

namespace {

constexpr std::array<std::string_view, 7> kCellTypes = {"b", "d",   "e",        "n",
                                                        "s", "str", "inlineStr"};

// An index past the table's end; with no table at all only index 0 passes.
bool style_out_of_range(const std::optional<std::string>& s, std::uint64_t cell_xfs) {
  // With 4 formats the index 3 passes and 4 does not. Text that does not read as an unsigned
  // number, such as "-1", or one too large for 64 bits, is not reported here.
  if (!s) return false;
  const auto index = read_unsigned64(*s);
  return index && *index >= std::max<std::uint64_t>(cell_xfs, 1);
}

// The cap has no default here, unlike in push_sheet_problem, so a call cannot fall back on
// kSheetProblemCap when the counts carry another cap.
void push_capped(ProblemList& problems, std::size_t cap, std::string_view part_name,
                 std::string_view detail) {
  edit::push_sheet_problem(problems, part_name, detail, cap);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal number whose value is a finite double: optional sign, digits with an optional
// decimal point (one digit at least), an optional exponent.
bool is_finite_number(std::string_view text) {
  // The grammar is checked by hand before any conversion because from_chars alone would accept
  // "inf" and "nan" and would stop quietly at the "abc" of "12abc".
  std::size_t at = 0;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  const std::size_t mantissa = at;
  std::size_t int_digits = 0, frac_digits = 0;
  while (at < text.size() && is_digit(text[at])) ++at, ++int_digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && is_digit(text[at])) ++at, ++frac_digits;
  }
  // Refuses the empty text, a lone sign and "."; it also means text[0] exists further down. "5."
  // and ".5" have a digit and go on.
  if (int_digits + frac_digits == 0) return false;
  const std::size_t mantissa_end = at;
  std::int64_t exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
    if (at >= text.size() || !is_digit(text[at])) return false;
    // Clamping at a thousand million keeps the sum inside 64 bits however many digits follow, and
    // is still far beyond what a double can hold, so the sign test at the end is not affected.
    for (; at < text.size() && is_digit(text[at]); ++at)
      exponent = std::min<std::int64_t>(exponent * 10 + (text[at] - '0'), 1'000'000'000);
    if (negative) exponent = -exponent;
  }
  if (at != text.size()) return false;
  // The grammar holds; only a value too large for a double is not finite. from_chars takes no
  // '+' and says only "out of range", which a tiny value (read as zero) is as well.
  std::string_view digits = text.substr(text[0] == '+' ? 1 : 0);
  double value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc()) return std::isfinite(value);
  if (ec != std::errc::result_out_of_range) return false;
  // The power of ten of the first significant digit decides which end of the range it was.
  const std::string_view m = text.substr(mantissa, mantissa_end - mantissa);
  // Becomes the number of digits in front of the decimal point, or minus the zeros between the
  // point and the first significant digit: 1 for "1", -3 for "0.00018".
  std::int64_t magnitude = 0;
  bool significant = false;
  std::size_t place = 0;
  for (char c : m) {
    if (c == '.') continue;
    if (c != '0') {
      significant = true;
      magnitude =
          place < int_digits ? std::int64_t(int_digits - place) : -std::int64_t(place - int_digits);
      break;
    }
    ++place;
  }
  // Out of range means either huge or tiny, so the sign of the sum is enough. "1e400" gives 1 +
  // 400 and is not finite; "1e-400" gives 1 - 400 and passes as zero; "0.00018e312" gives -3 + 312
  // and fails. A mantissa of zeros is zero whatever its exponent.
  return !significant || magnitude + exponent <= 0;
}

// Only "s" requires a value. For "n" and "b" a missing `v` is fine, but a `v` that is present and
// blank is wrong, since the empty text is neither a number nor "0" or "1". An inline string is
// judged by the presence of an `is` element, not by its text. Other types, also those outside
// kCellTypes, accept whatever they hold.
bool value_is_wrong(const OpenCell& cell, const SheetCounts& counts) {
  std::optional<std::string_view> value;
  if (cell.value) value = trim_white_space(*cell.value);
  if (cell.type == "s") {
    if (!value || value->empty()) return true;
    const auto index = read_unsigned64(*value);
    // Indexes count from 0, so with 7 shared strings 6 is the last good one; with none at all
    // every "s" cell is wrong.
    return !index || *index >= counts.shared_strings;
  }
  if (cell.type == "n") return value && !is_finite_number(*value);
  if (cell.type == "b") return value && *value != "0" && *value != "1";
  if (cell.type == "inlineStr") return !cell.inline_string;
  return false;
}

// Appends without looking at the cap, so a list already filled by the element rules still receives
// value texts.
void check_cell_value(const OpenCell& cell, const SheetCounts& counts, std::string_view part_name,
                      ProblemList& problems) {
  if (!value_is_wrong(cell, counts)) return;
  problems.push_back(
      fmt::format("{}: cell {} value {} is not a valid {}", part_name, cell.reference,
                  quote_text(cell.value ? trim_white_space(*cell.value) : ""), cell.type));
}

// Runs the steps in a fixed order: row, column order, style, type. Their texts land in the list in
// that order, which is part of what callers compare. The value can only be judged later, so the
// cell is left in `open_cell` for the events that follow.
void check_cell(const xml::Event& tag, bool empty, SheetCheckState& state,
                std::optional<OpenCell>& open_cell, const SheetCounts& counts,
                std::string_view part_name, ProblemList& problems) {
  const auto r = edit::xml_attr_local(tag, "r");
  const std::string reference = r.value_or(std::string());
  // The column used when `r` is missing or unreadable: the cell counts on from the one before it.
  std::uint32_t column = state.last_column + 1;
  if (r) {
    if (const auto pos = parse_cell_ref(*r)) {
      if (pos->row != state.current_row)
        push_capped(problems, counts.problem_cap, part_name,
                    fmt::format("cell {} in row {}", reference, state.current_row));
      // The column is taken even when the row was wrong, so one cell can give both texts.
      column = pos->col;
      if (column <= state.last_column)
        push_capped(problems, counts.problem_cap, part_name,
                    fmt::format("cell {} out of order in row {}", reference, state.current_row));
    } else {
      push_capped(problems, counts.problem_cap, part_name,
                  fmt::format("bad cell reference {}", quote_text(reference)));
    }
  }
  // Moves back as well after a cell out of order: after A2, C2, B2 the latest column is 2, so
  // another C2 would pass.
  state.last_column = column;

  if (style_out_of_range(edit::xml_attr_local(tag, "s"), counts.cell_xfs))
    push_capped(problems, counts.problem_cap, part_name,
                fmt::format("cell {} style out of range", reference));

  // A cell without `t` is a number, so its value must meet the number rule.
  std::string type = edit::xml_attr_local(tag, "t").value_or("n");
  if (std::find(kCellTypes.begin(), kCellTypes.end(), type) == kCellTypes.end())
    push_capped(problems, counts.problem_cap, part_name,
                fmt::format("cell {} has type {}", reference, quote_text(type)));

  // A cell written as an empty element has no value to check.
  if (empty) {
    // An empty element brings no end tag that would close the cell, so nothing may stay open for a
    // later `v` to write into.
    open_cell.reset();
  } else {
    open_cell = OpenCell{reference, std::move(type), std::nullopt, false};
  }
}

// A row whose `r` is missing or unreadable counts on from the last one. Numbers must rise strictly
// from 0, so a repeated row and row 0 are both reported.
void check_row(const xml::Event& tag, SheetCheckState& state, const SheetCounts& counts,
               std::string_view part_name, ProblemList& problems) {
  std::uint32_t row = state.last_row + 1;
  if (const auto r = edit::xml_attr_local(tag, "r"))
    if (const auto number = read_unsigned32(*r)) row = *number;
  if (row <= state.last_row)
    push_capped(problems, counts.problem_cap, part_name,
                fmt::format("row {} after row {}", row, state.last_row));
  state.last_row = state.current_row = row;
  // Without this reset the first cell of a new row would be compared with the last column of the
  // row before.
  state.last_column = 0;
  if (style_out_of_range(edit::xml_attr_local(tag, "s"), counts.cell_xfs))
    push_capped(problems, counts.problem_cap, part_name,
                fmt::format("row {} style out of range", row));
}

// Needs a colon and two readable corners, the second neither above nor left of the first. "A1:A1"
// passes; "A1" alone fails, and so does "B1:A2", whose columns run from 2 back to 1.
bool merged_range_ok(std::string_view ref) {
  const std::size_t colon = ref.find(':');
  if (colon == std::string_view::npos) return false;
  const auto first = parse_cell_ref(ref.substr(0, colon));
  const auto second = parse_cell_ref(ref.substr(colon + 1));
  return first && second && second->row >= first->row && second->col >= first->col;
}

}  // namespace

void push_sheet_problem(ProblemList& problems, std::string_view part_name, std::string_view detail,
                        std::size_t cap) {
  if (problems.size() < cap) problems.push_back(fmt::format("{}: {}", part_name, detail));
}

void check_sheet_element(const xml::Event& tag, bool empty, SheetCheckState& state,
                         std::optional<OpenCell>& open_cell, const SheetCounts& counts,
                         std::string_view part_name, ProblemList& problems) {
  const std::string name = xml_local_name(tag);
  if (name == "c") {
    check_cell(tag, empty, state, open_cell, counts, part_name, problems);
  } else if (name == "v") {
    // A `v` outside an open cell is ignored, and this test also guards the access below.
    if (!open_cell) return;
    // An empty `v` has no end tag to switch collecting off again, so it must not switch it on.
    state.value_collecting = !empty;
    // Makes the value present though empty, which differs from no `v` at all, and drops the text
    // of an earlier `v` in the same cell: "1" followed by "x" is judged as "x".
    open_cell->value.emplace();
  } else if (name == "is") {
    if (open_cell) open_cell->inline_string = true;
  } else if (name == "row") {
    check_row(tag, state, counts, part_name, problems);
  } else if (name == "mergeCell") {
    const std::string ref = edit::xml_attr_local(tag, "ref").value_or(std::string());
    if (!merged_range_ok(ref))
      push_capped(problems, counts.problem_cap, part_name,
                  fmt::format("bad merged range {}", quote_text(ref)));
  }
}

void check_sheet(std::string_view part_name, std::string_view part, const SheetCounts& counts,
                 ProblemList& problems) {
  SheetCheckState state;
  std::optional<OpenCell> open_cell;
  xml::Reader reader(xml_body(part));
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    switch (e.kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag:
        check_sheet_element(e, e.kind == xml::EventKind::EmptyTag, state, open_cell, counts,
                            part_name, problems);
        break;
      case xml::EventKind::EndTag: {
        const std::string name = xml_local_name(e);
        if (name == "c") {
          // The value is complete only here. Cells written as empty elements were not kept open
          // and are passed over.
          if (open_cell) check_cell_value(*open_cell, counts, part_name, problems);
          open_cell.reset();
        } else if (name == "v") {
          state.value_collecting = false;
        }
        break;
      }
      case xml::EventKind::Text:
        // References and CDATA sections add nothing to a value.
        if (state.value_collecting && open_cell && open_cell->value)
          (void)xml::push_entity_text(*open_cell->value, e);
        break;
      // A cell still open when the reading stops gets no value check, because its end tag was not
      // reached.
      case xml::EventKind::End:
        return;
      default:
        break;
    }
  }
}

}  // namespace tw::office::edit
