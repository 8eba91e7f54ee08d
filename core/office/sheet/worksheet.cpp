/*
 * Turns the XML of one worksheet into a ParsedSheet with rows, cells, columns, merges and view
 * flags, each cell carrying both its shown text and its raw value. Input arrives whole or in
 * pieces, and both ways go through one event loop, which hands tags to start and end and text to
 * text_event. Start tags open a row or cell, text gathers in the open cell, and end tags finish
 * it, format it and store it. Sizes are capped: content past a limit is dropped and the result
 * marked truncated, while malformed XML, a doctype or a processing instruction refuses the whole
 * sheet.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "base/utf8.h"
#include "core/office/sheet/numfmt.h"
#include "core/office/sheet/sheet.h"
#include "core/xml/text.h"

namespace tw::office::sheet {

namespace {

using Unexpected = std::unexpected<PackageError>;

// The XML reader gets twice this depth, so the parser's own check fires first and deep nesting is
// reported as Limit rather than Refused.
constexpr std::size_t kMaxDepth = 64;
// Checked before each append, here and for formulas, so a buffer can pass its limit by the length
// of one text event.
constexpr std::size_t kMaxValueBytes = 65'535;
constexpr std::size_t kMaxFormulaBytes = 8192;

// Drops the namespace prefix, so x:row and row are handled alike.
std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == name.npos ? name : name.substr(colon + 1);
}

std::string_view trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == s.npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::optional<std::string> attr(const xml::Event& tag, std::string_view name) {
  return xml::xml_attr_string(tag, name);
}

// A malformed number gives the same empty answer as a missing attribute, so callers need one
// fallback for both.
std::optional<std::uint64_t> attr_u64(const xml::Event& tag, std::string_view name) {
  const auto v = attr(tag, name);
  return v ? parse_unsigned(*v, UINT64_MAX) : std::nullopt;
}

// A decimal float as the reader takes it, infinities from overflow included; none for NaN.
std::optional<double> attr_float(const xml::Event& tag, std::string_view name) {
  const auto v = attr(tag, name);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  std::string_view body = s;
  if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
  // strtod would also take leading blanks and words such as inf, so the first character after the
  // sign must be a digit or a point.
  if (body.empty() || !((body.front() >= '0' && body.front() <= '9') || body.front() == '.'))
    return std::nullopt;
  char* end = nullptr;
  // strtod needs a terminated string, which a view does not promise.
  const std::string copy(s);
  const double d = std::strtod(copy.c_str(), &end);
  // The whole text must be used up, so 20px gives nothing instead of 20.
  if (end != copy.c_str() + copy.size() || std::isnan(d)) return std::nullopt;
  // strtod also reads hexadecimal floats such as 0x1p3, which pass the first-character check
  // because they start with 0.
  if (copy.find_first_of("xXpP") != copy.npos) return std::nullopt;
  return d;
}

bool on(const std::optional<std::string>& v) { return v && (*v == "true" || *v == "1"); }

// The cell value as a number: sign, digits with an optional point and exponent, or the words
// inf, infinity and nan.
std::optional<double> cell_number(std::string_view v) {
  std::string_view body = v;
  if (body.starts_with('+') || body.starts_with('-')) body.remove_prefix(1);
  if (ascii_iequal(body, "inf") || ascii_iequal(body, "infinity"))
    return v.starts_with('-') ? -HUGE_VAL : HUGE_VAL;
  if (ascii_iequal(body, "nan")) return std::nan("");
  // The grammar is checked by hand before strtod runs. 5. and .5 pass, while a lone point has no
  // digits and 1e has no exponent digits, so both are rejected and the cell is shown as text.
  std::size_t i = 0, digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp;
    if (exp == 0) return std::nullopt;
  }
  if (i != body.size()) return std::nullopt;
  const std::string copy(v);
  // The syntax is known to be good here, so no end pointer is needed; 1e400 overflows to infinity
  // and is still returned as a number.
  return std::strtod(copy.c_str(), nullptr);
}

// The parenthesis belongs to each name, so RAND( does not match RANDBETWEEN(, which needs its own
// entry. The names are upper case because end folds the formula before searching.
constexpr std::string_view kVolatile[] = {"TODAY(",  "NOW(",     "RAND(",    "RANDBETWEEN(",
                                          "RANDARRAY(", "OFFSET(", "INDIRECT(", "INFO(",
                                          "CELL("};

// What is known of a cell between its start and end tags. The value may come in several text
// events, so type and style are kept here until complete_cell can read them together with the full
// text.
struct OpenCell {
  std::optional<std::string> type;
  std::uint64_t col = 0;
  std::uint64_t style = 0;
  std::string value;
  bool formula = false;
};

// Good for one sheet: the result is moved out at the end, and row counter, depth and cell count
// are not reset. It keeps references to the shared strings and styles, which must outlive it.
class Parser {
 public:
  Parser(const std::vector<std::string>& shared, const Stylesheet& styles, bool date1904)
      : shared_(shared), styles_(styles), date1904_(date1904) {}

  std::expected<ParsedSheet, PackageError> run(std::string_view bytes) {
    // Must outlive the reader, which works on this text.
    const std::string text = xml::decode_xml_bytes(bytes);
    xml::Reader reader(text, {.max_depth = kMaxDepth * 2});
    const auto ended = TW_TRY(pump(reader));
    // The whole document was given at once, so a reader still asking for more means it is
    // incomplete.
    if (!ended) return Unexpected(PackageError::Refused);
    return std::move(out_);
  }

  // The part streamed out of the package piece by piece, so memory holds only what is kept. A
  // part longer than the part limit (or than the budget left) is read up to there: the rows
  // before the cut are shown and the result is truncated.
  std::expected<ParsedSheet, PackageError> run_streamed(OoxmlPackage& package,
                                                        const std::string& part) {
    xml::Reader reader = xml::Reader::fed({.max_depth = kMaxDepth * 2});
    // The callback can only say stop, so the reason for stopping is carried out in these
    // variables.
    std::optional<PackageError> failed;
    bool first = true, wide = false, ended = false;
    const auto cut = package.zip_stream_budgeted(part, kPartEntryBytes, [&](std::string_view piece) {
      if (first) {
        first = false;
        // UTF-16 parts are decoded whole, as the document reader does it.
        if (piece.starts_with("\xFF\xFE") || piece.starts_with("\xFE\xFF")) {
          // Nothing has been fed yet at this point, so the parser is still fresh and run can start
          // over on the whole part.
          wide = true;
          return false;
        }
        if (piece.starts_with("\xEF\xBB\xBF")) piece.remove_prefix(3);
      }
      reader.feed(piece);
      const auto step = pump(reader);
      if (!step) {
        failed = step.error();
        return false;
      }
      ended = ended || *step;
      return true;
    });
    // Looked at before the stream's own result, because here the callback ended the stream on
    // purpose.
    if (wide) {
      const std::string bytes = TW_TRY(package.zip_read_budgeted(part, kPartEntryBytes));
      return run(bytes);
    }
    if (failed) return Unexpected(*failed);
    if (!cut) return Unexpected(cut.error());
    // Must come before finish: a document cut short has no closing tags and would be refused. A
    // row still open at the cut is not in the result, since rows are stored at their end tag.
    if (*cut) {
      out_.truncated = true;
      return std::move(out_);
    }
    // Tells the reader that no more input follows, so the second pump must reach the end of the
    // document; anything else is refused.
    if (!ended) {
      reader.finish();
      if (!TW_TRY(pump(reader))) return Unexpected(PackageError::Refused);
    }
    return std::move(out_);
  }

 private:
  // Reads events until the reader needs more of a fed document (false) or the document ended
  // (true).
  std::expected<bool, PackageError> pump(xml::Reader& reader) {
    for (;;) {
      if (!reader.advance()) return Unexpected(PackageError::Refused);
      const xml::Event& e = reader.event();
      switch (e.kind) {
        case xml::EventKind::StartTag:
        case xml::EventKind::EmptyTag: {
          // An empty tag counts as a level too, although it is left again at once.
          if (depth_ + 1 > kMaxDepth) return Unexpected(PackageError::Limit);
          ++depth_;
          const std::string_view local = local_name(e.name);
          start(local, e);
          if (e.kind == xml::EventKind::EmptyTag) {
            // An empty tag brings no end event, so end is called here; without it an empty c or
            // row would never be stored.
            end(local);
            --depth_;
          }
          break;
        }
        case xml::EventKind::EndTag:
          if (depth_ > 0) --depth_;
          end(local_name(e.name));
          break;
        case xml::EventKind::Text:
        case xml::EventKind::CData:
        case xml::EventKind::EntityRef:
        case xml::EventKind::CharRef:
          if (!text_event(e)) return Unexpected(PackageError::Refused);
          break;
        case xml::EventKind::NeedMore:
          return false;
        case xml::EventKind::Pi:
        case xml::EventKind::Doctype:
          return Unexpected(PackageError::Refused);
        case xml::EventKind::End:
          return true;
        default:
          break;
      }
    }
  }

  // Text that is not kept is still decoded, into a scratch buffer, so a bad entity refuses the
  // sheet wherever it stands. Formula text is tested first and so never mixes with the cell's
  // value.
  bool text_event(const xml::Event& e) {
    if (in_formula_) {
      if (formula_.size() < kMaxFormulaBytes) return xml::push_entity_text(formula_, e);
      scratch_.clear();
      return xml::push_entity_text(scratch_, e);
    }
    if (collecting_ && cell_ && cell_->value.size() <= kMaxValueBytes)
      return xml::push_entity_text(cell_->value, e);
    scratch_.clear();
    return xml::push_entity_text(scratch_, e);
  }

  void start(std::string_view local, const xml::Event& e) {
    if (local == "row") {
      row_.reset();
      cell_.reset();
      SheetRow row;
      // A row without a usable r follows the one before it: after r="5" the next is 6. The first
      // defaults to 1, and the counter stays at its maximum instead of wrapping to 0.
      if (const auto r = attr_u64(e, "r")) counter_ = *r;
      row.number = counter_;
      counter_ = counter_ == UINT64_MAX ? counter_ : counter_ + 1;
      if (const auto ht = attr_float(e, "ht"); ht && std::isfinite(*ht))
        row.height = std::clamp(*ht, 0.0, 409.0);
      row.hidden = on(attr(e, "hidden"));
      // The style counts only when customFormat is on, and style 0 is left unset so that it alone
      // does not keep an otherwise empty row.
      if (on(attr(e, "customFormat")))
        if (const auto s = attr_u64(e, "s"); s && *s != 0) row.style = *s;
      row_ = std::move(row);
    } else if (local == "c") {
      if (!row_) return;
      OpenCell cell;
      std::optional<std::uint64_t> col;
      // Only the column of the reference is used: C5 inside row 2 gives column 2 of row 2.
      if (const auto r = attr(e, "r"))
        if (const auto ref = parse_cell_ref(*r)) col = ref->second;
      // Without a readable reference the cell goes one past the last cell stored in this row, or
      // to column 0.
      cell.col = col ? *col : (row_->cells.empty() ? 0 : row_->cells.back().col + 1);
      cell.style = attr_u64(e, "s").value_or(0);
      cell.type = attr(e, "t");
      cell_ = std::move(cell);
    } else if (local == "f") {
      if (!cell_) return;
      formula_.clear();
      in_formula_ = true;
      cell_->formula = true;
    } else if (local == "v" || local == "t") {
      // Text in a phonetic run is a reading aid for the base text, so its t elements do not start
      // collecting.
      if (cell_ && !phonetic_) collecting_ = true;
    } else if (local == "rPh") {
      phonetic_ = true;
    } else if (local == "col") {
      if (out_.cols.size() >= kMaxColumnDefs) {
        out_.truncated = true;
        return;
      }
      const auto max = attr_u64(e, "max");
      if (!max) return;
      ColumnDef def;
      const auto min_text = attr(e, "min");
      if (!min_text) {
        // With no min the range is made empty: for max="5" last is 4, far below this first index,
        // so the definition covers no column.
        def.first = 18446744073709551614ULL;
      } else {
        const auto min = parse_unsigned(*min_text, UINT64_MAX);
        // Columns are 1-based in the file and 0-based here: min 3 and max 5 become 2 and 4. A 0
        // stays 0 instead of wrapping around.
        def.first = min && *min > 0 ? *min - 1 : 0;
      }
      def.last = *max > 0 ? *max - 1 : 0;
      if (const auto w = attr_float(e, "width"); w && std::isfinite(*w)) def.width = *w;
      def.hidden = on(attr(e, "hidden"));
      out_.cols.push_back(def);
    } else if (local == "mergeCell") {
      if (out_.merges.size() >= kMaxMerges) {
        out_.truncated = true;
        return;
      }
      const auto ref = attr(e, "ref");
      if (!ref) return;
      const auto colon = ref->find(':');
      if (colon == ref->npos) return;
      const auto a = parse_cell_ref(std::string_view(*ref).substr(0, colon));
      const auto b = parse_cell_ref(std::string_view(*ref).substr(colon + 1));
      if (!a || !b) return;
      // The corners may come in any order. B3:A1 becomes rows 1 to 3 and columns 0 to 1; rows keep
      // the file's 1-based numbers while columns are 0-based.
      out_.merges.push_back({std::min(a->first, b->first), std::min(a->second, b->second),
                             std::max(a->first, b->first), std::max(a->second, b->second)});
    } else if (local == "sheetFormatPr") {
      const auto keep = [&](std::string_view name, std::optional<double>& field) {
        // Negative zero passes the >= 0 test, so zero is written back as plain 0.0.
        if (const auto v = attr_float(e, name); v && std::isfinite(*v) && *v >= 0)
          field = *v == 0 ? 0.0 : *v;
      };
      keep("defaultColWidth", out_.default_col_width);
      keep("baseColWidth", out_.base_col_width);
      keep("defaultRowHeight", out_.default_row_height);
    } else if (local == "sheetView") {
      const auto v = attr(e, "showGridLines");
      // Grid lines are on unless switched off with exactly 0 or false; a missing or odd value
      // leaves them on.
      out_.show_grid_lines = !(v && (*v == "0" || *v == "false"));
    } else if (local == "pane") {
      const auto state = attr(e, "state");
      // The prefix test also accepts frozenSplit; a plain split pane freezes nothing.
      if (!state || !state->starts_with("frozen")) return;
      const auto split = [&](std::string_view name) -> std::uint64_t {
        const auto v = attr_float(e, name);
        if (!v) return 0;
        // Clamping before the cast keeps it defined even for an infinite value. A split of 50
        // gives 20 and 2.7 gives 2.
        return static_cast<std::uint64_t>(std::trunc(std::clamp(*v, 0.0, 20.0)));
      };
      out_.frozen_rows = split("ySplit");
      out_.frozen_cols = split("xSplit");
    } else if (local == "drawing" || local == "picture" || local == "legacyDrawing" ||
               local == "legacyDrawingHF") {
      out_.has_drawing = true;
    } else if (local == "conditionalFormatting") {
      out_.has_conditional = true;
    }
  }

  void end(std::string_view local) {
    if (local == "t" || local == "v") {
      collecting_ = false;
    } else if (local == "rPh") {
      phonetic_ = false;
    } else if (local == "f") {
      // Formula text is folded to ASCII upper case so that rand() is found under RAND(.
      if (!in_formula_) return;
      in_formula_ = false;
      for (char& c : formula_)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      for (std::string_view name : kVolatile)
        if (formula_.find(name) != formula_.npos) out_.volatile_formulas = true;
    } else if (local == "c") {
      if (row_ && cell_) complete_cell();
      cell_.reset();
      collecting_ = false;
    } else if (local == "row") {
      if (!row_) return;
      // The limit is tested before the check for empty rows, so even an empty row past it marks
      // the result truncated.
      if (out_.rows.size() >= kMaxSheetRows) {
        out_.truncated = true;
      } else if (!row_->cells.empty() || row_->height || row_->style || row_->hidden) {
        out_.rows.push_back(std::move(*row_));
      }
      row_.reset();
      cell_.reset();
    }
  }

  // Finds the number format of a cell style and remembers it per style, so the lookup by format
  // code runs once for each style in use.
  const NumFmtCode& code_for(std::uint64_t style) {
    const auto it = codes_by_style_.find(style);
    if (it != codes_by_style_.end()) return *it->second;
    const std::uint32_t id =
        style < styles_.cell_formats.size() ? styles_.cell_formats[style].num_fmt_id : 0;
    const NumFmtCode& code = cache_.get(number_format_code(styles_, id));
    codes_by_style_.emplace(style, &code);
    return code;
  }

  void complete_cell() {
    OpenCell& c = *cell_;
    const std::string_view trimmed = trim(c.value);
    // Counted before the limits are checked, so formulas without a stored result are counted even
    // when their cell is dropped.
    if (c.formula && trimmed.empty()) ++out_.missing_results;
    if (c.col >= kMaxSheetCols || cells_ >= kMaxSheetCells || out_.rows.size() >= kMaxSheetRows) {
      out_.truncated = true;
      return;
    }
    const NumFmtCode& code = code_for(c.style);
    SheetCell cell;
    cell.col = c.col;
    cell.style = c.style;
    cell.has_formula = c.formula;
    const std::string type = c.type.value_or("");
    if (type == "s") {
      // The index is kept even when it is past the table; the text is then that of an empty
      // string.
      cell.shared_index = parse_unsigned(trimmed, UINT64_MAX);
      const std::string& s = cell.shared_index && *cell.shared_index < shared_.size()
                                 ? shared_[*cell.shared_index]
                                 : empty_;
      cell.text = text_section_format(s, code);
      cell.raw = s;
    } else if (type == "inlineStr" || type == "str") {
      cell.text = text_section_format(c.value, code);
      cell.raw = c.value;
    } else if (type == "b") {
      cell.text = trimmed == "1" ? "TRUE" : "FALSE";
      cell.raw = cell.text;
      cell.kind = CellKind::Boolean;
    } else if (type == "d") {
      cell.text = c.value;
      std::replace(cell.text.begin(), cell.text.end(), 'T', ' ');
      cell.raw = cell.text;
      cell.kind = CellKind::Number;
    } else if (type == "e") {
      cell.text = c.value;
      cell.raw = c.value;
      cell.kind = CellKind::Error;
    } else if (!trimmed.empty()) {
      if (const auto number = cell_number(trimmed)) {
        const FormattedNumber f = numfmt_format(*number, code, date1904_);
        cell.text = f.text;
        // The format's colour gets a full alpha byte, so red 0xFF0000 becomes 0xFFFF0000.
        if (f.color_set) cell.color = f.color | 0xFF000000;
        std::optional<std::string> iso;
        // For date formats raw holds the ISO date instead of the serial number: 45292.5 becomes
        // 2024-01-01 12:00:00. If no date comes back, the trimmed source text is used.
        if (is_date_format(code)) iso = iso_date_text(*number, date1904_);
        cell.raw = iso ? *iso : std::string(trimmed);
        cell.kind = CellKind::Number;
      } else {
        // Not a number after all, so the value is shown as written, blanks included, and the kind
        // stays at its default.
        cell.text = c.value;
        cell.raw = c.value;
      }
    }
    if (cell.text.size() > kMaxCellText) {
      // cut_utf8 finds the cut so that no multi-byte character is split.
      cell.text.resize(cut_utf8(cell.text, kMaxCellText).size());
      out_.truncated = true;
    }
    if (cell.raw.size() > kMaxCellText) cell.raw.resize(cut_utf8(cell.raw, kMaxCellText).size());
    row_->cells.push_back(std::move(cell));
    ++cells_;
  }

  const std::vector<std::string>& shared_;
  const Stylesheet& styles_;
  bool date1904_;
  NumFmtCache cache_;
  // Points at what cache_ returned, so entries of cache_ must keep their address as long as the
  // parser lives.
  std::unordered_map<std::uint64_t, const NumFmtCode*> codes_by_style_;
  ParsedSheet out_;
  std::optional<SheetRow> row_;
  std::optional<OpenCell> cell_;
  bool collecting_ = false;
  bool in_formula_ = false;
  bool phonetic_ = false;
  std::string formula_;
  std::string scratch_;
  std::uint64_t counter_ = 1;
  std::size_t cells_ = 0;
  std::size_t depth_ = 0;
  // A named string for shared indexes past the table, so both sides of the conditional in
  // complete_cell are lvalues and no string is copied.
  const std::string empty_;
};

}  // namespace

// Returns the row as written, 1-based and possibly 0, and the column 0-based. Dollar signs before
// either part are skipped, and blanks around the text are ignored.
std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_cell_ref(std::string_view text) {
  text = trim(text);
  std::size_t i = 0;
  while (i < text.size() && text[i] == '$') ++i;
  std::uint64_t col = 0;
  std::size_t letters = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    if (++letters > 3) return std::nullopt;
    // Letters are base-26 digits from 1 to 26: XFD is 24*676 + 6*26 + 4 = 16384, so index 16383.
    // Three letters at most also rule out overflow.
    col = col * 26 + static_cast<std::uint64_t>(c - 'A' + 1);
    ++i;
  }
  if (letters == 0) return std::nullopt;
  while (i < text.size() && text[i] == '$') ++i;
  const auto row = parse_unsigned(text.substr(i), UINT64_MAX);
  if (!row) return std::nullopt;
  return std::pair{*row, col - 1};
}

std::expected<ParsedSheet, PackageError> sheet_parse(std::string_view xml,
                                                     const std::vector<std::string>& shared,
                                                     const Stylesheet& styles, bool date1904) {
  Parser parser(shared, styles, date1904);
  return parser.run(xml);
}

std::expected<ParsedSheet, PackageError> sheet_parse_part(OoxmlPackage& package,
                                                          const std::string& part,
                                                          const std::vector<std::string>& shared,
                                                          const Stylesheet& styles, bool date1904) {
  Parser parser(shared, styles, date1904);
  return parser.run_streamed(package, part);
}

}  // namespace tw::office::sheet
