/*
 * Merges cell edits into the XML of a worksheet and sets the flag for a full recalculation in the
 * workbook XML, while untouched markup is copied byte for byte. Both passes follow the reader's
 * events with a copier: copy up to an element, append its replacement, skip the source past it.
 * Edits wait in a map by row and column and leave it once handled, so whatever remains when a row
 * or the sheet data closes is written before that end tag. A reader error ends a pass without
 * returning partial text.
 */
#include "core/office/edit/sheet/rewrite.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "base/utf8.h"
#include "core/office/edit/sheet/events.h"
#include "core/office/edit/xml/names.h"
#include "core/office/edit/xml/tree.h"
#include "core/xml/text.h"
#include "core/xml/xml.h"

namespace tw::office::edit::sheet {

std::string sheet_save_error(std::string_view detail) {
  std::string out(kSheetSaveHeading);
  out += '\n';
  out += detail;
  return out;
}

// Base 26 without a zero digit, hence the minus one in both steps: 28 gives B with 1 left over,
// then A, so "AB"; 26 gives "Z". Column 0 gives an empty text.
std::string column_letters(std::uint32_t column) {
  std::string out;
  while (column > 0) {
    const std::uint32_t digit = (column - 1) % 26;
    out.insert(out.begin(), char('A' + digit));
    column = (column - 1) / 26;
  }
  return out;
}

std::string number_text(double value) {
  // Also catches negative zero, which to_chars would write as "-0".
  if (value == 0) return "0";
  // Without a precision, to_chars writes the shortest digits that read back to the same double,
  // here without an exponent. The largest double takes 309 digits and the tiniest ones over 320
  // characters, so 400 is enough.
  char buffer[400];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

namespace {

using xml::EventKind;
// Doubles as the bound that means no bound when pending rows or cells are flushed, and as the
// start value for a minimum.
constexpr std::uint32_t kAll = std::numeric_limits<std::uint32_t>::max();

// Copies the document to the output lazily: unchanged events cost nothing until the next change.
struct Copier {
  std::string_view doc;
  std::string out;
  // Source offset up to which the input is dealt with, either copied or skipped. It never moves
  // back, so no source byte can be written twice.
  std::size_t copied = 0;
  void upto(std::size_t pos) {
    if (pos > copied) out.append(doc.data() + copied, pos - copied);
    copied = std::max(copied, pos);
  }
  void skip_to(std::size_t pos) { copied = std::max(copied, pos); }
};

// The raw value of the attribute of exactly this name, unescaped only when it holds a reference.
std::optional<std::string_view> raw_attr(const xml::Event& e, std::string_view name,
                                         std::string& scratch) {
  // The result may point into scratch, so it holds only until the next call with the same scratch.
  // A value whose references cannot be resolved counts as a missing attribute.
  for (const xml::Attribute& a : e.attributes) {
    if (a.name != name) continue;
    if (a.value.find('&') == std::string_view::npos) return a.value;
    auto v = xml::attribute_value(a.value);
    if (!v) return std::nullopt;
    scratch = std::move(*v);
    return std::string_view(scratch);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// The code points with the Unicode White_Space property; the default branch adds the range U+2000
// to U+200A.
bool is_edge_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Readers may strip white space at the edges of a text element unless xml:space says otherwise, so
// such text, and text with a line feed anywhere, needs the attribute.
bool needs_preserve(std::string_view text) {
  if (text.empty()) return false;
  if (text.find('\n') != std::string_view::npos) return true;
  std::size_t at = 0;
  if (is_edge_space(utf8_next(text, at))) return true;
  // Steps back over UTF-8 continuation bytes to the start of the last character: U+3000 is E3 80
  // 80, so two steps back reach E3.
  std::size_t last = text.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80) --last;
  return is_edge_space(utf8_next(text, last));
}

// Appends new markup to the copier's output. The prefix is a view of a string owned by the caller
// and must be set again whenever that string changes.
struct Writer {
  std::string& out;
  std::string_view prefix;
  const CellInfos& infos;

  // Text is stored inline in the cell, so no shared string table has to be changed along with the
  // sheet. A cleared value writes nothing.
  void value(const CellValue& v) {
    if (const double* n = std::get_if<double>(&v)) {
      out += '<', out += prefix, out += "v>", out += number_text(*n), out += "</", out += prefix,
          out += "v>";
    } else if (const bool* b = std::get_if<bool>(&v)) {
      out += '<', out += prefix, out += "v>", out += *b ? '1' : '0', out += "</", out += prefix,
          out += "v>";
    } else if (const std::string* t = std::get_if<std::string>(&v)) {
      out += '<', out += prefix, out += "is><", out += prefix, out += 't';
      if (needs_preserve(*t)) out += " xml:space=\"preserve\"";
      out += '>', out += escape_xml_text(*t), out += "</", out += prefix, out += "t></",
          out += prefix, out += "is>";
    }
  }

  std::uint64_t kept_style(std::uint32_t row, std::uint32_t col) const {
    const auto it = infos.find(cell_key(row, col));
    return it == infos.end() ? 0 : it->second.style;
  }

  // False both for an edit that leaves the value alone and for one that clears it; neither gives a
  // new cell any content.
  static bool has_value(const CellWrite& w) {
    return w.value && !std::holds_alternative<ClearValue>(*w.value);
  }

  void new_cell(std::uint32_t row, std::uint32_t col, const CellWrite& w, std::uint64_t kept) {
    // A style in the edit wins over the kept one even when it is 0, which is how formatting is
    // taken off.
    const std::uint64_t format = w.style ? *w.style : kept;
    // With neither a format nor a value the cell would say nothing, so none is created.
    if (format == 0 && !has_value(w)) return;
    out += '<', out += prefix, out += "c r=\"", out += column_letters(col),
        out += std::to_string(row), out += '"';
    if (format != 0) out += " s=\"", out += std::to_string(format), out += '"';
    if (w.value && std::holds_alternative<std::string>(*w.value)) out += " t=\"inlineStr\"";
    if (w.value && std::holds_alternative<bool>(*w.value)) out += " t=\"b\"";
    if (!has_value(w)) {
      out += "/>";
      return;
    }
    out += '>';
    value(*w.value);
    out += "</", out += prefix, out += "c>";
  }

  void pending_cells(CellWrites& pending, std::uint32_t row, std::uint32_t bound) {
    const auto it = pending.find(row);
    if (it == pending.end()) return;
    auto& cells = it->second;
    // The bound is exclusive: an edit for the very column the caller has reached stays pending, to
    // be merged with the existing cell.
    while (!cells.empty() && cells.begin()->first < bound) {
      // Taken out even if new_cell writes nothing, so that a handled edit is not reported as left
      // over at the end.
      const auto node = cells.extract(cells.begin());
      new_cell(row, node.key(), node.mapped(), kept_style(row, node.key()));
    }
  }

  void pending_rows(CellWrites& pending, std::uint32_t bound) {
    while (!pending.empty() && pending.begin()->first < bound) {
      const auto node = pending.extract(pending.begin());
      const std::uint32_t row = node.key();
      // Looks ahead for a cell that would really be written, so that clearing cells in a row the
      // file lacks does not add an empty row.
      bool any = false;
      for (const auto& [col, w] : node.mapped()) {
        const std::uint64_t format = w.style ? *w.style : kept_style(row, col);
        if (has_value(w) || format != 0) {
          any = true;
          break;
        }
      }
      if (!any) continue;
      out += '<', out += prefix, out += "row r=\"", out += std::to_string(row), out += "\">";
      for (const auto& [col, w] : node.mapped()) new_cell(row, col, w, kept_style(row, col));
      out += "</", out += prefix, out += "row>";
    }
  }
};

}  // namespace

// The prefix keeps its colon, so it can be put straight in front of a local name: "x:row" gives
// "x:", and "row" gives an empty text.
std::string edit_name_prefix(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string()
                                         : std::string(qualified.substr(0, colon + 1));
}

namespace {

std::string start_tag(std::string_view inner, bool empty) {
  std::string out = "<";
  out += inner;
  out += empty ? "/>" : ">";
  return out;
}

}  // namespace

Result<std::string> rewrite_worksheet(std::string_view bytes, const CellWrites& writes,
                                      const CellInfos& infos) {
  // The box of every edited cell, for the dimension.
  std::uint32_t top = kAll, left = kAll, bottom = 0, right = 0;
  for (const auto& [row, cells] : writes) {
    for (const auto& [col, w] : cells) {
      top = std::min(top, row), bottom = std::max(bottom, row);
      left = std::min(left, col), right = std::max(right, col);
    }
  }
  // A copy to be used up, since writes itself is needed again for the dimension.
  CellWrites pending = writes;
  Copier copy{bytes, {}, 0};
  copy.out.reserve(bytes.size() + 1024);
  std::string prefix;
  Writer writer{copy.out, prefix, infos};

  xml::Reader reader(bytes);
  bool in_sheet_data = false;
  std::optional<std::uint32_t> open_row;
  std::uint32_t last_row = 0, last_col = 0;
  std::string scratch;
  // New elements must carry the prefix that sheetData uses. The writer's view is renewed each time
  // because assigning the string may move or resize its buffer.
  const auto set_prefix = [&](std::string_view qualified) {
    prefix = edit_name_prefix(qualified);
    writer.prefix = prefix;
  };

  for (;;) {
    if (!reader.advance()) return fail(sheet_save_error(reader.error().message));
    const xml::Event& e = reader.event();
    if (e.kind == EventKind::End) break;
    const bool start = e.kind == EventKind::StartTag, empty = e.kind == EventKind::EmptyTag;
    if (!start && !empty && e.kind != EventKind::EndTag) continue;
    const std::string_view local = xml::local_name(e.name);

    if (local == "sheetData") {
      if (start) {
        set_prefix(e.name);
        in_sheet_data = true;
      } else if (empty) {
        set_prefix(e.name);
        copy.upto(e.offset);
        // A self-closed sheetData is opened up into a start and an end tag to make room for the
        // new rows.
        copy.out += start_tag(tag_inner(bytes, e), false);
        writer.pending_rows(pending, kAll);
        copy.out += "</", copy.out += e.name, copy.out += '>';
        copy.skip_to(event_end(bytes, e));
      } else if (in_sheet_data) {
        copy.upto(e.offset);
        // Edited rows below the last one in the file are still pending here and go in before the
        // end tag.
        writer.pending_rows(pending, kAll);
        in_sheet_data = false;
      }
      continue;
    }
    if (local == "dimension" && empty) {
      const std::string_view inner = tag_inner(bytes, e);
      const auto ref = xml_attr_value(inner, "ref");
      std::optional<std::string> new_ref;
      if (ref) {
        const std::size_t colon = ref->find(':');
        const auto first = parse_cell_ref(std::string_view(*ref).substr(0, colon));
        const auto second =
            parse_cell_ref(colon == std::string::npos ? std::string_view(*ref)
                                                      : std::string_view(*ref).substr(colon + 1));
        if (first && second) {
          std::uint32_t t = first->row, l = first->col, b = second->row, r = second->col;
          // The box only grows: B2:C3 with an edit in A5 becomes A2:C5. A cleared cell widens it
          // like any other edit.
          if (!writes.empty()) {
            t = std::min(t, top), l = std::min(l, left), b = std::max(b, bottom),
            r = std::max(r, right);
          }
          new_ref = column_letters(l) + std::to_string(t);
          if (t != b || l != r) *new_ref += ":" + column_letters(r) + std::to_string(b);
        }
      }
      // An equal reference leaves the tag untouched. If the old one cannot be parsed, new_ref is
      // empty and ref is passed on without a value.
      if (new_ref != ref) {
        const AttrChange change{"ref", new_ref};
        copy.upto(e.offset);
        copy.out += start_tag(start_tag_set_attrs(inner, {&change, 1}), true);
        copy.skip_to(event_end(bytes, e));
      }
      continue;
    }
    if (local == "row" && (start || empty) && in_sheet_data && !open_row) {
      const auto r = raw_attr(e, "r", scratch);
      const auto parsed = r ? read_u32(*r) : std::nullopt;
      // A row without a usable number follows the one before it, so last_row must be updated for
      // self-closed rows too.
      const std::uint32_t n = parsed ? *parsed : last_row + 1;
      last_row = n;
      copy.upto(e.offset);
      // Edited rows that belong before this one go in first, which keeps the rows ascending when
      // the file's are.
      writer.pending_rows(pending, n);
      const bool pending_row = pending.count(n) > 0;
      const std::string number = std::to_string(n);
      // The number must also be spelled plainly: "007" reads as 7 but is rewritten.
      const bool keep_tag = r && *r == number && !pending_row;
      if (!keep_tag) {
        std::vector<AttrChange> changes{{"r", number}};
        // The spans hint names the columns a row uses, and new cells may lie outside it.
        if (pending_row) changes.push_back({"spans", std::nullopt});
        const std::string inner = start_tag_set_attrs(tag_inner(bytes, e), changes);
        copy.out += start_tag(inner, empty && !pending_row);
        copy.skip_to(event_end(bytes, e));
      }
      if (empty && pending_row) {
        // The row had no cells, so every edit becomes a new one; since its tag was written as an
        // open one, the end tag has to be added here.
        writer.pending_cells(pending, n, kAll);
        pending.erase(n);
        copy.out += "</", copy.out += prefix, copy.out += "row>";
      } else if (start) {
        open_row = n;
        last_col = 0;
      }
      continue;
    }
    if (local == "row" && e.kind == EventKind::EndTag && open_row) {
      copy.upto(e.offset);
      // Edits to the right of the row's last cell are still pending and go in before the end tag.
      writer.pending_cells(pending, *open_row, kAll);
      pending.erase(*open_row);
      open_row.reset();
      continue;
    }
    if (local == "c" && (start || empty) && open_row) {
      const std::uint32_t row = *open_row;
      const auto r = raw_attr(e, "r", scratch);
      const auto ref = r ? parse_cell_ref(*r) : std::nullopt;
      // Only the column of the reference counts; the row is that of the enclosing element. A cell
      // without a usable reference takes the next column.
      const std::uint32_t col = ref ? ref->col : last_col + 1;
      last_col = col;
      copy.upto(e.offset);
      writer.pending_cells(pending, row, col);
      char want[32];
      const std::string letters = column_letters(col);
      const auto [want_end, ec] = std::to_chars(want, want + sizeof want, row);
      (void)ec;
      // True only for the exact text: in row 7 a cell marked B6 counts as column 2 and is
      // rewritten as B7.
      const bool r_ok = r && r->size() == letters.size() + std::size_t(want_end - want) &&
                        r->substr(0, letters.size()) == letters &&
                        r->substr(letters.size()) == std::string_view(want, want_end - want);
      // Both are taken before the loop below advances the reader, as e refers to the reader's
      // current event.
      const std::string_view inner = tag_inner(bytes, e);
      const std::size_t tag_end = event_end(bytes, e);
      std::size_t content_end = tag_end, cell_end = tag_end;
      if (start) {
        std::size_t depth = 1;
        // Runs to the matching end tag, counting nested elements, so nothing inside the cell
        // reaches the tests of the outer loop.
        while (depth > 0) {
          if (!reader.advance()) return fail(sheet_save_error(reader.error().message));
          const xml::Event& inside = reader.event();
          if (inside.kind == EventKind::End) return fail(sheet_save_error("unclosed cell"));
          if (inside.kind == EventKind::StartTag) ++depth;
          if (inside.kind == EventKind::EndTag && --depth == 0) {
            content_end = inside.offset;
            cell_end = event_end(bytes, inside);
          }
        }
      }
      const std::string_view content = bytes.substr(tag_end, content_end - tag_end);
      std::optional<CellWrite> found;
      if (const auto pr = pending.find(row); pr != pending.end()) {
        if (const auto pc = pr->second.find(col); pc != pr->second.end()) {
          found = pc->second;
          // Removed so that the flush at the end of the row does not write the cell a second time.
          pr->second.erase(pc);
        }
      }
      std::vector<AttrChange> changes;
      if (!r_ok) changes.push_back({"r", letters + std::string(want, want_end)});
      if (found && found->value) {
        const CellValue& v = *found->value;
        if (std::holds_alternative<std::string>(v))
          changes.push_back({"t", std::string("inlineStr")});
        else if (std::holds_alternative<bool>(v))
          changes.push_back({"t", std::string("b")});
        else
          changes.push_back({"t", std::nullopt});
        // Cell metadata, value metadata and the phonetic flag describe the old value, so they are
        // passed without a value once it is replaced or cleared.
        changes.push_back({"cm", std::nullopt});
        changes.push_back({"vm", std::nullopt});
        changes.push_back({"ph", std::nullopt});
      }
      if (found && found->style) {
        changes.push_back({"s", *found->style == 0 ? std::nullopt
                                                   : std::optional(std::to_string(*found->style))});
      }
      // Only the start tag can differ here: a change of style must leave the old value or formula
      // in place.
      if (!found || !found->value) {
        if (changes.empty()) continue;  // written back as it was
        const std::string new_inner = start_tag_set_attrs(inner, changes);
        copy.out += start_tag(new_inner, empty);
        copy.skip_to(tag_end);  // the old content and end tag follow as they were
        continue;
      }
      const std::string new_inner = start_tag_set_attrs(inner, changes);
      // A cleared cell stays as an empty tag with its style, and everything inside it, a formula
      // included, is dropped.
      if (std::holds_alternative<ClearValue>(*found->value)) {
        copy.out += start_tag(new_inner, true);
      } else {
        copy.out += start_tag(new_inner, false);
        writer.value(*found->value);
        copy.out += "</", copy.out += prefix, copy.out += "c>";
      }
      (void)content;
      // Skips the old content and end tag, which the markup written above replaces.
      copy.skip_to(cell_end);
      continue;
    }
  }
  // Any edit still waiting found no sheetData to go into; failing here keeps it from being lost
  // silently.
  for (const auto& [row, cells] : pending)
    if (!cells.empty()) return fail(sheet_save_error("no sheetData"));
  copy.upto(bytes.size());
  return std::move(copy.out);
}

// Makes a spreadsheet program recalculate on opening, since cached formula results may no longer
// fit edited cells. An existing calcPr gets the attribute; otherwise a new one is inserted at the
// place the element order allows.
Result<std::string> mark_full_calc_on_load(std::string_view bytes) {
  // Elements that the workbook schema places after calcPr. The first of them under the root marks
  // the insertion point: with sheets followed by extLst, the new element goes between the two.
  static constexpr std::string_view kAfterCalc[] = {
      "oleSize",       "customWorkbookViews", "pivotCaches",       "smartTagPr", "smartTagTypes",
      "webPublishing", "fileRecoveryPr",      "webPublishObjects", "extLst"};
  Copier copy{bytes, {}, 0};
  copy.out.reserve(bytes.size() + 64);
  xml::Reader reader(bytes);
  std::size_t depth = 0;
  std::string prefix;
  bool done = false;
  const auto new_calc = [&] {
    copy.out += '<', copy.out += prefix, copy.out += "calcPr fullCalcOnLoad=\"1\"/>";
    done = true;
  };
  for (;;) {
    if (!reader.advance()) return fail(sheet_save_error(reader.error().message));
    const xml::Event& e = reader.event();
    if (e.kind == EventKind::End) break;
    if (e.kind == EventKind::StartTag || e.kind == EventKind::EmptyTag) {
      if (depth == 0) prefix = edit_name_prefix(e.name);
      // Depth 1 means a direct child of the root, so elements of the same name deeper inside, for
      // example within an extension, are ignored.
      if (depth == 1 && !done) {
        const std::string_view local = xml::local_name(e.name);
        if (local == "calcPr") {
          const AttrChange change{"fullCalcOnLoad", std::string("1")};
          copy.upto(e.offset);
          copy.out += start_tag(start_tag_set_attrs(tag_inner(bytes, e), {&change, 1}),
                                e.kind == EventKind::EmptyTag);
          copy.skip_to(event_end(bytes, e));
          done = true;
        } else if (std::find(std::begin(kAfterCalc), std::end(kAfterCalc), local) !=
                   std::end(kAfterCalc)) {
          copy.upto(e.offset);
          new_calc();
        }
      }
      // Counted after the tests above, so that an element is judged by the depth of its parent's
      // content.
      if (e.kind == EventKind::StartTag) ++depth;
    } else if (e.kind == EventKind::EndTag) {
      // At depth 1 this is the root's own end tag, the last place left for the new element.
      if (depth == 1 && !done) {
        copy.upto(e.offset);
        new_calc();
      }
      if (depth > 0) --depth;
    }
  }
  copy.upto(bytes.size());
  return std::move(copy.out);
}

}  // namespace tw::office::edit::sheet
