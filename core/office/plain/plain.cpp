/*
 * Turns a Word, Excel or PowerPoint file into plain text of bounded size. office_read_entry picks
 * the kind by file extension, read_office_package finds the main part of that kind, and one reader
 * per kind passes the parts it needs through walk_part. walk_part checks the XML and keeps track
 * of the nesting, while a Walker collects text by its start and end calls and by the string its
 * text_sink offers. Text budgets are charged through spend and run across the whole document. Text
 * beyond them is cut and flagged as truncated, while broken structure refuses the document.
 */
#include "core/office/plain/plain.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/utf8.h"
#include "core/kinds/gate.h"
#include "core/xml/text.h"

namespace tw::office {

namespace {

using Unexpected = std::unexpected<PackageError>;

// These are bases without ".main+xml", which find_main_part appends. Macro-enabled files have
// other types and so are not matched.
constexpr std::string_view kWordType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
constexpr std::string_view kExcelType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
constexpr std::string_view kPowerPointType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";

// Drops the prefix: "w:t" gives "t", and a name without a colon comes back whole. The walkers
// compare local names, so they work whatever prefix a document binds.
std::string_view local_name(std::string_view name) {
  const auto colon = name.find(':');
  return colon == name.npos ? name : name.substr(colon + 1);
}

// Empty text counts as blank.
bool blank_ascii(std::string_view text) { return text.find_first_not_of(" \t\n\r") == text.npos; }

std::string_view trim_unicode(std::string_view text) { return tw::trim_white_space(text); }

// Cuts `text` to what `budget` still allows and charges the budget with what is kept.
void spend(std::string& text, std::size_t& budget, std::size_t limit, bool& truncated) {
  // With 10 left in the budget and a limit of 4, "abcdef" is cut to "abcd" and 6 remain. Callers
  // without a limit of their own pass the budget for both.
  const std::size_t allowed = std::min(budget, limit);
  // At most `allowed` bytes, fewer when the cut would split a character, so the subtraction below
  // cannot wrap.
  const std::size_t kept = cut_utf8(text, allowed).size();
  if (kept < text.size()) {
    text.resize(kept);
    truncated = true;
  }
  budget -= kept;
}

// What a part walk hands the reader of one kind. `depth` is the element's own level (the root
// is 1); `parent` the local name of the element holding it ("" for the root).
struct Walker {
  // walk_part calls start and end in pairs, for empty elements too. Inside a skipped Fallback it
  // calls neither, so counters kept by a walker stay balanced.
  virtual ~Walker() = default;
  // An error returned here ends the walk and becomes its result.
  virtual std::expected<void, PackageError> start(std::string_view local, const xml::Event& tag,
                                                  std::size_t depth, std::string_view parent) = 0;
  // Has no way to report an error; a walker that finds one while closing an element keeps a flag
  // for its caller to test after the walk.
  virtual void end(std::string_view local, std::size_t depth) = 0;
  // The text a text event adds, or none when the reader keeps none of it now.
  virtual std::string* text_sink() = 0;
};

// Streams one part: exactly one root of `root`, nesting of at most kPlainPartDepth, only white
// space outside the root, no processing instruction or document type, every reference
// resolvable. The Fallback of a markup-compatibility block whose Choice came first is not handed
// to the walker (its text would come twice).
std::expected<void, PackageError> walk_part(std::string_view bytes, const xml::RootSpec& root,
                                            Walker& walker) {
  const std::string text = xml::decode_xml_bytes(bytes);
  // Twice the walk's own limit, so that the check below is met first and can answer Limit; a
  // failure of the reader itself is answered as Refused.
  xml::Reader reader(text, {.max_depth = kPlainPartDepth * 2});
  // The size of this list is the current level: the root alone makes it 1.
  std::vector<std::string> open;  // local names of the open elements
  bool root_seen = false;
  // Open AlternateContent elements: their level and whether a Choice was among their children.
  std::vector<std::pair<std::size_t, bool>> alternates;
  // 0 can stand for none because levels start at 1.
  std::size_t skip_from = 0;  // the level of a skipped Fallback, 0 when none
  std::string scratch;

  // Closes the innermost element, for end tags and empty tags alike. The order matters: end is
  // withheld while skip_from is set, and skip_from is cleared only after that test, so the skipped
  // Fallback itself gets no end call either.
  const auto close = [&](std::string_view local) {
    const std::size_t depth = open.size();
    if (skip_from == 0) walker.end(local, depth);
    if (skip_from == depth) skip_from = 0;
    if (!alternates.empty() && alternates.back().first == depth) alternates.pop_back();
    // Done last: for an end tag, `local` is a view of the very string removed here.
    open.pop_back();
  };

  for (;;) {
    if (!reader.advance()) return Unexpected(PackageError::Refused);
    const xml::Event& e = reader.event();
    switch (e.kind) {
      case xml::EventKind::StartTag:
      case xml::EventKind::EmptyTag: {
        if (open.empty()) {
          // Refuses a second root as well as a first one with the wrong name or namespace.
          if (root_seen || !xml::xml_tag_in_ns(root, e)) return Unexpected(PackageError::Refused);
          root_seen = true;
        } else if (open.size() + 1 > kPlainPartDepth) {
          // An element on level kPlainPartDepth itself still passes; the first one below it is
          // over the limit.
          return Unexpected(PackageError::Limit);
        }
        const std::string_view local = local_name(e.name);
        // A copy, because adding to `open` may move its strings and leave a view dangling.
        const std::string parent = open.empty() ? std::string() : open.back();
        open.emplace_back(local);
        const std::size_t depth = open.size();
        // Looks only at direct children of the innermost AlternateContent. With that on level 5, a
        // Choice on level 6 is noted, and a Fallback on level 6 after it sets skip_from to 6 until
        // it closes. A Fallback with no Choice before it is walked as normal.
        if (skip_from == 0 && !alternates.empty() && alternates.back().first + 1 == depth) {
          if (local == "Choice") alternates.back().second = true;
          if (local == "Fallback" && alternates.back().second) skip_from = depth;
        }
        if (local == "AlternateContent") alternates.emplace_back(depth, false);
        // Elements in a skipped Fallback were still entered in `open`, so nesting and the depth
        // limit hold there too.
        if (skip_from == 0) {
          if (auto started = walker.start(local, e, depth, parent); !started) return started;
        }
        // An empty tag gets its end at once, so <w:p/> closes a paragraph just as a start and end
        // tag would.
        if (e.kind == xml::EventKind::EmptyTag) close(local);
        break;
      }
      case xml::EventKind::EndTag:
        if (open.empty()) return Unexpected(PackageError::Refused);
        close(open.back());
        break;
      case xml::EventKind::Text:
        if (open.empty()) {
          // White space such as a newline after the XML declaration is allowed between the markup
          // around the root.
          if (!blank_ascii(e.text)) return Unexpected(PackageError::Refused);
          break;
        }
        [[fallthrough]];
      case xml::EventKind::CData:
      case xml::EventKind::EntityRef:
      case xml::EventKind::CharRef: {
        // Text that nobody wants still goes through push_entity_text, into a scratch string, so an
        // unresolvable reference refuses the part wherever it stands in the tree.
        std::string* sink = skip_from == 0 ? walker.text_sink() : nullptr;
        if (!sink) {
          scratch.clear();
          sink = &scratch;
        }
        if (!xml::push_entity_text(*sink, e)) return Unexpected(PackageError::Refused);
        break;
      }
      case xml::EventKind::Pi:
      case xml::EventKind::Doctype:
      case xml::EventKind::NeedMore:
        return Unexpected(PackageError::Refused);
      case xml::EventKind::End:
        // The input must have held a root, and that root must have been closed.
        if (!root_seen || !open.empty()) return Unexpected(PackageError::Refused);
        return {};
      default:
        break;  // comments, the declaration
    }
  }
}

// ---- Word ----

struct WordWalker final : Walker {
  WordText out;
  // Gathers the text of t elements together with the tabs and line breaks between them until the
  // paragraph ends.
  std::string paragraph;
  bool in_text = false;
  std::size_t tab_defs = 0;  // open tabs elements: their tab children define stops, not text
  // Number of open tbl elements. Above 1 the walk is in a nested table, whose text ends up in the
  // cell of the outermost one.
  std::size_t table_depth = 0;
  // `cell`, `row` and `table` are filled from the inside out: the end of a tc moves the cell into
  // the row, the end of a tr the row into the table, and the end of the outermost tbl the table
  // into a block.
  std::string cell;
  std::vector<std::string> row;
  std::vector<std::vector<std::string>> table;
  // Bytes of text the whole document may still give, in tables and outside them.
  std::size_t budget = kWordTextBudget;

  std::expected<void, PackageError> start(std::string_view local, const xml::Event&, std::size_t,
                                          std::string_view) override {
    if (local == "t") {
      in_text = true;
    } else if (local == "tabs") {
      ++tab_defs;
    } else if (local == "tab") {
      // A tab inside a tabs element describes a tab stop; elsewhere it is a tab character in the
      // text.
      if (tab_defs == 0) paragraph += '\t';
    } else if (local == "br") {
      paragraph += '\n';
    } else if (local == "tbl") {
      ++table_depth;
    }
    return {};
  }

  void end(std::string_view local, std::size_t) override {
    if (local == "t") {
      in_text = false;
    } else if (local == "tabs") {
      if (tab_defs > 0) --tab_defs;
    } else if (local == "p") {
      end_paragraph();
    } else if (local == "tc") {
      // A cell of a nested table leaves the outer cell open, so its text is simply joined to the
      // outer one.
      if (table_depth != 1) return;
      if (row.size() >= kWordMaxRowCells) {
        out.truncated = true;
      } else {
        row.push_back(std::move(cell));
      }
      // Needed on both paths: it drops a cell that was over the limit and gives a moved-from
      // string a known state again.
      cell.clear();
    } else if (local == "tr") {
      if (table_depth != 1) return;
      if (table.size() >= kWordMaxTableRows) {
        out.truncated = true;
      } else {
        table.push_back(std::move(row));
      }
      row.clear();
    } else if (local == "tbl") {
      if (table_depth == 0) return;
      // With two tables open, the inner end takes the depth from 2 to 1 and adds no block; the
      // outer end reaches 0 and does.
      if (--table_depth > 0) return;
      if (out.blocks.size() >= kWordMaxBlocks) {
        out.truncated = true;
      } else {
        out.blocks.push_back(WordBlock{WordTable{std::move(table)}});
      }
      table.clear();
    }
  }

  void end_paragraph() {
    // Leaves `paragraph` empty for the next one, whatever happens to this text.
    std::string text = std::exchange(paragraph, std::string());
    // Charged before the text is looked at, so blank paragraphs use up budget as well.
    spend(text, budget, budget, out.truncated);
    if (table_depth == 0) {
      // Blank paragraphs are dropped only outside tables. In a cell they survive as line breaks.
      if (trim_unicode(text).empty()) return;
      if (out.blocks.size() >= kWordMaxBlocks) {
        out.truncated = true;
        return;
      }
      out.blocks.push_back(WordBlock{WordParagraph{std::move(text)}});
      return;
    }
    // Joins the paragraphs of a cell: "a", "" and "b" give "a\n\nb". Blank paragraphs at the start
    // of a cell add nothing.
    if (!cell.empty()) cell += '\n';
    cell += text;
  }

  std::string* text_sink() override { return in_text ? &paragraph : nullptr; }
};

// Needs the main part alone, so neither relationships nor other parts are read.
std::expected<OfficeText, PackageError> read_word(OoxmlPackage& package, const std::string& main) {
  const std::string bytes = TW_TRY(package.zip_read_budgeted(main, kPartEntryBytes));
  WordWalker walker;
  TW_TRY(walk_part(bytes, {.local = "document", .family = "wordprocessingml"}, walker));
  return OfficeText{std::move(walker.out)};
}

// ---- Excel ----

// The items of a shared-strings part in one pass: each item's text (phonetic runs left out),
// and with `keep_runs` its runs with the formatting properties they name.
struct SharedStringsWalker final : Walker {
  explicit SharedStringsWalker(bool runs) : keep_runs(runs) {}
  // When false, only the texts are gathered and the run fields below stay unused.
  bool keep_runs;
  SharedStrings out;
  // The text of the open item, with its runs joined together.
  std::string current;
  std::vector<SharedRun> runs;
  // Set once a run of the item has an rPr; without one the item's runs are not worth keeping.
  bool rich = false;
  std::size_t in_t = 0;
  std::size_t phonetic = 0;  // open rPh elements
  std::size_t run_t = 0;     // open t elements directly inside a run
  bool in_run = false;
  bool run_has_children = false;
  bool in_props = false;
  // Set when the table holds more than kSharedStringsMax items. The sink closes from then on, and
  // the caller turns the flag into Limit.
  bool over = false;

  std::expected<void, PackageError> start(std::string_view local, const xml::Event& tag,
                                          std::size_t depth, std::string_view parent) override {
    // Both counters come before the early return below, as text_sink depends on them with or
    // without runs.
    if (local == "rPh") ++phonetic;
    if (local == "t") ++in_t;
    if (!keep_runs || phonetic > 0) return {};
    // The root is level 1, its si level 2, and a run within it level 3. A run's text and
    // properties are on level 4, and the single properties on level 5.
    if (depth == 3 && local == "r" && parent == "si") {
      in_run = true;
      run_has_children = false;
      runs.emplace_back();
      return {};
    }
    if (in_run && depth == 4) {
      run_has_children = true;
      if (local == "t") {
        ++run_t;
        // Marks where this t begins within the item's text. With "ab" gathered so far and "cd" in
        // this t, the mark is 2 and the end of the t takes "cd" as the run's text.
        run_text_from = current.size();
      }
      // Only the first rPr of a run counts; a second one leaves in_props unset and its children
      // are ignored.
      if (local == "rPr" && !runs.back().has_props) {
        runs.back().has_props = true;
        in_props = true;
        rich = true;
      }
      return {};
    }
    if (in_props && depth == 5) {
      SharedRun& run = runs.back();
      // Of a property given twice, the first is kept.
      for (const auto& p : run.props)
        if (p.name == local) return {};
      RunProperty prop{std::string(local), {}};
      for (const xml::Attribute& a : tag.attributes) {
        // Namespace declarations are not settings of the property.
        if (a.name == "xmlns" || a.name.starts_with("xmlns:")) continue;
        if (auto v = xml::attribute_value(a.value)) prop.attrs.emplace_back(std::string(a.name), std::move(*v));
      }
      run.props.push_back(std::move(prop));
    }
    return {};
  }
  void end(std::string_view local, std::size_t depth) override {
    if (local == "t" && in_t > 0) --in_t;
    // Leaves before the run handling below, which must not see elements of a phonetic run.
    if (local == "rPh" && phonetic > 0) {
      --phonetic;
      return;
    }
    if (phonetic > 0) return;
    if (in_run && depth == 4 && local == "t" && run_t > 0) {
      --run_t;
      // The run's text is what its t added to the item's text.
      if (run_text_from <= current.size()) runs.back().text += current.substr(run_text_from);
    }
    if (in_run && depth == 4 && local == "rPr") in_props = false;
    if (in_run && depth == 3 && local == "r") {
      in_run = false;
      in_props = false;
      // Drops a run that held no elements, such as <r/>.
      if (!run_has_children) runs.pop_back();
    }
    if (local == "si" && depth == 2) {
      // The item that would go past the limit is not stored, so `texts` holds at most
      // kSharedStringsMax items.
      if (out.texts.size() >= kSharedStringsMax) {
        over = true;
        return;
      }
      out.texts.push_back(std::exchange(current, std::string()));
      if (keep_runs) {
        // `runs` gets one entry per item, so the same index serves both lists. An item without
        // formatting holds none there.
        if (rich)
          out.runs.emplace_back(std::exchange(runs, {}));
        else
          out.runs.emplace_back(std::nullopt);
        runs.clear();
        rich = false;
      }
    }
  }
  std::string* text_sink() override {
    return in_t == 0 || phonetic > 0 || over ? nullptr : &current;
  }
  std::size_t run_text_from = 0;
};

// Unsigned 32-bit decimal text, one leading "+" allowed, nothing else around it.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // "+5" gives 5. The sign is taken off by hand because from_chars does not accept a plus.
  if (text.starts_with('+')) text.remove_prefix(1);
  // Catches a second sign, so "+-5" and "++5" give none.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Fails for a number past 32 bits, such as 4294967296, and for trailing characters as in "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct SheetWalker final : Walker {
  // The references belong to read_excel: both budgets and the truncation flag carry on from one
  // sheet to the next.
  const std::vector<std::string>& shared;
  std::size_t& cell_budget;
  std::size_t& text_budget;
  bool& truncated;
  // Finished rows that have at least one cell. Empty rows are left out, which is why a SheetRow
  // carries its own number.
  std::vector<SheetRow> rows;

  struct Cell {
    std::string type;
    std::uint32_t column = 0;
    std::string value;
  };
  std::optional<SheetRow> row;
  // The number for a row without a usable "r": after a row numbered 5 the next such row is 6.
  std::uint32_t next_number = 1;
  std::optional<Cell> cell;
  bool in_value = false;
  std::size_t phonetic = 0;
  // Set by end_cell, which cannot return an error; read_excel tests it after the walk.
  bool refused = false;

  SheetWalker(const std::vector<std::string>& s, std::size_t& cells, std::size_t& text, bool& t)
      : shared(s), cell_budget(cells), text_budget(text), truncated(t) {}

  std::expected<void, PackageError> start(std::string_view local, const xml::Event& tag,
                                          std::size_t, std::string_view) override {
    if (local == "row") {
      const auto r = xml::xml_attr_string(tag, "r");
      const auto parsed = r ? parse_u32(*r) : std::nullopt;
      const std::uint32_t number = parsed ? *parsed : next_number;
      // Stays at the largest value instead of wrapping round to 0.
      next_number = number == UINT32_MAX ? UINT32_MAX : number + 1;
      row = SheetRow{number, {}};
      cell.reset();
    } else if (local == "c" && row) {
      Cell c;
      // The default for a cell without a reference is the column after the last one stored in the
      // row. After a cell in B, the row has 2 entries and the next column is index 2, which is C.
      c.column = static_cast<std::uint32_t>(row->cells.size());
      if (const auto r = xml::xml_attr_string(tag, "r")) {
        // Reads the letters as a number in base 26 with A as 1: "AB12" gives 1 * 26 + 2 = 28, so
        // column index 27. Four letters at most keep the value small (ZZZZ is 475254), so it
        // cannot overflow. The row digits are not looked at.
        std::uint32_t letters = 0, value = 0;
        while (letters < r->size() && letters < 4 && (*r)[letters] >= 'A' && (*r)[letters] <= 'Z')
          value = value * 26 + static_cast<std::uint32_t>((*r)[letters++] - 'A' + 1);
        // Without a leading capital letter the default column stands.
        if (letters > 0) c.column = value - 1;
      }
      c.type = xml::xml_attr_string(tag, "t").value_or("");
      cell = std::move(c);
    } else if (local == "rPh") {
      ++phonetic;  // the reading of a text, no part of it
    } else if ((local == "v" || local == "t") && cell && phonetic == 0) {
      // Covers both the v of a stored value and the t of text written inside the cell; several t
      // elements add up to one value. A formula's text is not taken.
      in_value = true;
    }
    return {};
  }

  void end(std::string_view local, std::size_t) override {
    if (local == "v" || local == "t") {
      in_value = false;
    } else if (local == "rPh") {
      if (phonetic > 0) --phonetic;
    } else if (local == "c") {
      if (cell && row) end_cell();
      cell.reset();
    } else if (local == "row") {
      // An empty row is dropped here, though it has already moved next_number on.
      if (row && !row->cells.empty()) rows.push_back(std::move(*row));
      row.reset();
      cell.reset();
    }
  }

  void end_cell() {
    Cell c = std::move(*cell);
    const std::size_t have = row->cells.size();
    // How many entries the row must grow by, blank gaps included: with 2 entries and column index
    // 5 it is 4, and for a column already there it is 0.
    const std::size_t needed = c.column + 1 > have ? c.column + 1 - have : 0;
    // A cell over one of the limits is left out and flagged, and the walk goes on. The test comes
    // before the value is looked at, so a bad string index in such a cell does not refuse the
    // sheet.
    if (c.column > kExcelMaxColumn || rows.size() >= kExcelMaxRows || needed > cell_budget) {
      truncated = true;
      return;
    }
    std::string text;
    // For type "s" the value is an index into the shared strings. One that does not parse or lies
    // past the end refuses the whole workbook, because the right text cannot be known.
    if (c.type == "s") {
      const auto index = parse_index(trim_unicode(c.value));
      if (!index || *index >= shared.size()) {
        refused = true;
        return;
      }
      text = shared[*index];
    } else if (c.type == "b") {
      // A boolean other than "1" or "0" keeps its text as written.
      text = c.value == "1" ? "TRUE" : c.value == "0" ? "FALSE" : std::move(c.value);
    } else {
      text = std::move(c.value);
    }
    // A shared string is charged every time a cell uses it, since each use puts another copy into
    // the result.
    spend(text, text_budget, kExcelCellText, truncated);
    // Fills skipped columns with empty strings, so an entry's position in the row is its column. A
    // second cell for the same column replaces the first.
    if (row->cells.size() <= c.column) row->cells.resize(c.column + 1);
    row->cells[c.column] = std::move(text);
    // Cannot wrap, as `needed` was held against the budget above.
    cell_budget -= needed;
  }

  // Follows the rules of parse_u32, but with 64 bits.
  static std::optional<std::size_t> parse_index(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Where size_t is narrower than 64 bits, a huge index becomes the largest value instead of
    // wrapping to a small one that might exist.
    return static_cast<std::size_t>(std::min<std::uint64_t>(value, SIZE_MAX));
  }

  std::string* text_sink() override { return in_value && cell ? &cell->value : nullptr; }
};

struct WorkbookWalker final : Walker {
  std::vector<std::pair<std::string, std::string>> sheets;  // name, relationship id
  bool truncated = false;

  std::expected<void, PackageError> start(std::string_view local, const xml::Event& tag,
                                          std::size_t, std::string_view) override {
    if (local != "sheet") return {};
    // Sheets past the limit are only flagged; their name and id are not checked.
    if (sheets.size() >= kExcelMaxSheets) {
      truncated = true;
      return {};
    }
    auto name = xml::xml_attr_string(tag, "name");
    auto id = xml_attr_rid(tag);
    // A sheet without a name or relationship id refuses the workbook.
    if (!name || !id) return Unexpected(PackageError::Refused);
    sheets.emplace_back(std::move(*name), std::move(*id));
    return {};
  }
  void end(std::string_view, std::size_t) override {}
  std::string* text_sink() override { return nullptr; }
};

std::expected<OfficeText, PackageError> read_excel(OoxmlPackage& package, const std::string& main) {
  // Read directly and not through package_rels, which would turn a failure into an empty map and
  // lose the error.
  const PartRels rels = TW_TRY(package.read_part_rels(main));
  const std::string workbook = TW_TRY(package.zip_read_budgeted(main, kPartEntryBytes));
  WorkbookWalker listed;
  TW_TRY(walk_part(workbook, {.local = "workbook", .family = "spreadsheetml"}, listed));

  // Of several shared-string parts, the one whose Id is first in byte order.
  const std::pair<const std::string, PartRelationship>* strings_rel = nullptr;
  for (const auto& entry : rels) {
    if (entry.second.external || entry.second.type != "sharedStrings") continue;
    // The map's order carries no meaning, so the smallest Id is searched for to get the same part
    // every time.
    if (!strings_rel || entry.first < strings_rel->first) strings_rel = &entry;
  }
  std::vector<std::string> shared;
  if (strings_rel) {
    const std::string bytes =
        TW_TRY(package.zip_read_budgeted(strings_rel->second.target, kPartEntryBytes));
    // Read before the sheets, whose cells refer to these strings by index. A workbook without such
    // a part leaves the list empty.
    shared = TW_TRY(read_shared_strings(bytes));
  }

  ExcelText out;
  out.truncated = listed.truncated;
  // One allowance for the whole workbook. Once it is used up, later sheets are still walked and
  // listed, but with less text or none.
  std::size_t cell_budget = kExcelCellBudget;
  std::size_t text_budget = kExcelTextBudget;
  std::size_t completed = 0;
  for (auto& [name, id] : listed.sheets) {
    const auto rel = rels.find(id);
    // A listed sheet whose id has no relationship refuses the workbook, whereas one that leads to
    // something other than a worksheet is passed over.
    if (rel == rels.end()) return Unexpected(PackageError::Refused);
    if (rel->second.external || rel->second.type != "worksheet") continue;
    auto bytes = package.zip_read_budgeted(rel->second.target, kPartEntryBytes);
    if (!bytes) {
      // Running into a read limit after at least one complete sheet ends the list and keeps what
      // was read. On the first sheet the error goes to the caller, as there is nothing to show
      // yet.
      if (bytes.error() == PackageError::Limit && completed > 0) {
        out.truncated = true;
        break;
      }
      return Unexpected(bytes.error());
    }
    SheetWalker sheet(shared, cell_budget, text_budget, out.truncated);
    TW_TRY(walk_part(*bytes, {.local = "worksheet", .family = "spreadsheetml"}, sheet));
    // Must be tested after the walk: walk_part succeeds even when a cell held a bad string index.
    if (sheet.refused) return Unexpected(PackageError::Refused);
    out.sheets.push_back(SheetText{std::move(name), std::move(sheet.rows)});
    ++completed;
  }
  return OfficeText{std::move(out)};
}

// ---- PowerPoint ----

struct PresentationWalker final : Walker {
  // Relationship ids in the order of the slide list, which becomes the order of the slides in the
  // result.
  std::vector<std::string> ids;
  bool truncated = false;

  std::expected<void, PackageError> start(std::string_view local, const xml::Event& tag,
                                          std::size_t depth, std::string_view parent) override {
    // Slide entries only as children of the root's own slide list: section lists repeat the
    // ids without relationships.
    if (local != "sldId" || depth != 3 || parent != "sldIdLst") return {};
    // Further slides are flagged as cut off without a look at their ids.
    if (ids.size() >= kPptMaxSlides) {
      truncated = true;
      return {};
    }
    auto id = xml_attr_rid(tag);
    if (!id) return Unexpected(PackageError::Refused);
    ids.push_back(std::move(*id));
    return {};
  }
  void end(std::string_view, std::size_t) override {}
  std::string* text_sink() override { return nullptr; }
};

struct SlideWalker final : Walker {
  // One entry per paragraph that is not blank.
  std::vector<std::string> lines;
  std::string paragraph;
  bool in_text = false;
  // Shared by all slides, like the flag below it: what one slide uses is gone for the next.
  std::size_t& budget;
  bool& truncated;

  SlideWalker(std::size_t& b, bool& t) : budget(b), truncated(t) {}

  std::expected<void, PackageError> start(std::string_view local, const xml::Event&, std::size_t,
                                          std::string_view) override {
    if (local == "t") in_text = true;
    return {};
  }
  void end(std::string_view local, std::size_t) override {
    if (local == "t") {
      in_text = false;
    } else if (local == "p") {
      std::string text = std::exchange(paragraph, std::string());
      // As for Word, blank paragraphs are charged before they are dropped.
      spend(text, budget, budget, truncated);
      if (!trim_unicode(text).empty()) lines.push_back(std::move(text));
    }
  }
  std::string* text_sink() override { return in_text ? &paragraph : nullptr; }
};

std::expected<OfficeText, PackageError> read_power_point(OoxmlPackage& package,
                                                         const std::string& main) {
  const PartRels rels = TW_TRY(package.read_part_rels(main));
  const std::string presentation = TW_TRY(package.zip_read_budgeted(main, kPartEntryBytes));
  PresentationWalker listed;
  TW_TRY(walk_part(presentation, {.local = "presentation", .family = "presentationml"}, listed));

  PowerPointText out;
  out.truncated = listed.truncated;
  std::size_t budget = kPptTextBudget;
  for (const std::string& id : listed.ids) {
    // Stricter than for sheets: a listed id that does not lead to an internal slide refuses the
    // presentation instead of being passed over.
    const auto rel = rels.find(id);
    if (rel == rels.end() || rel->second.external || rel->second.type != "slide")
      return Unexpected(PackageError::Refused);
    auto bytes = package.zip_read_budgeted(rel->second.target, kPartEntryBytes);
    if (!bytes) {
      // As with sheets, a read limit cuts the result short only when an earlier slide was read.
      if (bytes.error() == PackageError::Limit && !out.slides.empty()) {
        out.truncated = true;
        break;
      }
      return Unexpected(bytes.error());
    }
    SlideWalker slide(budget, out.truncated);
    TW_TRY(walk_part(*bytes, {.local = "sld", .family = "presentationml"}, slide));
    // Added even when the slide has no text, so positions in the result match the slide list.
    out.slides.push_back(std::move(slide.lines));
  }
  return OfficeText{std::move(out)};
}

}  // namespace

// Steps back from the limit to the start of a character. "aé" takes 3 bytes; with a limit of 2 the
// byte at index 2 is a continuation byte, so the cut moves to 1 and gives "a". The result is a
// view into `text` and lives no longer than it.
std::string_view cut_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// Finds the relationship id whatever prefix it has, as in r:id="rId3".
std::optional<std::string> xml_attr_rid(const xml::Event& tag) {
  for (const xml::Attribute& a : tag.attributes) {
    const auto colon = a.name.find(':');
    // An attribute named plainly "id" is passed over: on a sldId that is the slide's own number,
    // not a relationship.
    if (colon == a.name.npos || a.name.substr(colon + 1) != "id") continue;
    // "xmlns:id" would declare a prefix called id.
    if (a.name.substr(0, colon) == "xmlns") continue;
    if (auto value = xml::attribute_value(a.value)) return value;
  }
  return std::nullopt;
}

std::expected<SharedStrings, PackageError> read_shared_strings_with_runs(std::string_view bytes,
                                                                        bool keep_runs) {
  SharedStringsWalker walker(keep_runs);
  TW_TRY(walk_part(bytes, {.local = "sst", .family = "spreadsheetml"}, walker));
  // Too many items fail the read as a whole. A shortened table would leave cells pointing past its
  // end.
  if (walker.over) return Unexpected(PackageError::Limit);
  return std::move(walker.out);
}

std::expected<std::vector<std::string>, PackageError> read_shared_strings(std::string_view bytes) {
  // Without runs, so only the texts are filled.
  auto strings = TW_TRY(read_shared_strings_with_runs(bytes, false));
  return std::move(strings.texts);
}

// Goes by the last extension, with ASCII letter case folded: "a/Report.DOCX" is Word, and
// "x.docx.bak" is none.
std::optional<OfficeKind> office_kind_of(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == path.npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name that merely starts with its only dot, such as ".docx", has no extension.
  if (dot == name.npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "docx") return OfficeKind::Word;
  if (ext == "xlsx") return OfficeKind::Excel;
  if (ext == "pptx") return OfficeKind::PowerPoint;
  return std::nullopt;
}

std::expected<OfficeText, PackageError> read_office_package(OfficeKind kind,
                                                            OoxmlPackage& package) {
  const std::string_view type = kind == OfficeKind::Word    ? kWordType
                                : kind == OfficeKind::Excel ? kExcelType
                                                            : kPowerPointType;
  // The main part must have the type of the requested kind, so a workbook renamed to .docx is
  // refused here.
  const std::string main = TW_TRY(package.find_main_part(type));
  switch (kind) {
    case OfficeKind::Word:
      return read_word(package, main);
    case OfficeKind::Excel:
      return read_excel(package, main);
    case OfficeKind::PowerPoint:
      return read_power_point(package, main);
  }
  // Reached only when `kind` holds a value outside the three enumerators.
  return Unexpected(PackageError::Refused);
}

std::expected<OfficeText, PackageError> read_office_doc(OfficeKind kind, platform::File file,
                                                        std::uint64_t size) {
  // The package takes over the file and lives until the text is read; the result owns its strings
  // and does not depend on it.
  auto package = TW_TRY(OoxmlPackage::open(std::move(file), size));
  return read_office_package(kind, *package);
}

Result<OfficeText> office_read_entry(std::string_view path) {
  // Settled from the name alone, so a path with another extension is turned away before the file
  // is opened.
  const auto kind = office_kind_of(path);
  if (!kind) return fail(std::string(kOpenFormatRefused));
  auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  auto read = read_office_doc(*kind, std::move(checked.file), checked.size);
  // The two package errors become two messages: one for a file over the preview limits, the other
  // for anything that could not be read as the expected format.
  if (!read)
    return fail(std::string(read.error() == PackageError::Limit ? kOfficePreviewLimit
                                                                : kOpenFormatRefused));
  return std::move(*read);
}

}  // namespace tw::office
