/*
 * Turns the main part of a Word package into a list of paragraph, table and other blocks that an
 * editor can show and refer to by number. word_blocks_read checks the path and opens the file;
 * word_blocks_of_file hashes it, loads the package, follows its relationships to the document and
 * style parts, and hands the body to blocks_of_body. Paragraph numbers come from
 * walk_body_paragraphs, which visits paragraphs in document order, and blocks_of_body repeats the
 * same traversal to put each record into its block. Those two loops must therefore agree on what
 * counts as a paragraph, a row and a cell.
 */
#include <fmt/format.h>

#include <algorithm>

#include "base/blake3.h"
#include "base/utf8.h"
#include "core/fs/positioned.h"
#include "core/kinds/gate.h"
#include "core/office/edit/package/relationships.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::office::edit::word {

namespace {

// Compares the local name, so an element matches whatever namespace prefix the document uses. Text
// nodes fail the is_element test and can never match.
bool named(const EditNode& n, std::string_view name) {
  return n.is_element() && edit_local_name(n) == name;
}

const EditNode* first_child(const EditNode& parent, std::string_view name) {
  for (const EditNode& c : parent.children)
    if (named(c, name)) return &c;
  return nullptr;
}

std::size_t count_children(const EditNode& parent, std::string_view name) {
  return std::size_t(std::count_if(parent.children.begin(), parent.children.end(),
                                   [&](const EditNode& c) { return named(c, name); }));
}

// A decimal number of at most 255 with white space around it and an optional leading '+'.
std::optional<int> small_number(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 3) {
    if (text.empty()) return std::nullopt;
    // Leading zeros may make a small number long.
    const auto nz = text.find_first_not_of('0');
    // Reached only with more than three digits, so "0000" gives 0 here, while "000" passes through
    // the digit loop to the same result.
    if (nz == std::string_view::npos) return 0;
    // Dropping the zeros before the length test lets "0012" through as 12 and still refuses
    // "1000".
    text = text.substr(nz);
    if (text.size() > 3) return std::nullopt;
  }
  int v = 0;
  // At most three characters remain, so v cannot exceed 999 and the arithmetic cannot overflow.
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > 255) return std::nullopt;
  return v;
}

// The whole string must be consumed, so "24" parses but "24pt" gives nothing, as do empty text and
// infinite or NaN results. The copy is needed because strtod expects a terminated string.
std::optional<double> decimal_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::string s(text);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool hex6(std::string_view v) {
  return v.size() == 6 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Collects visible text depth first, descending into wrappers such as hyperlinks and content
// controls. Property elements, deleted text and field instructions are skipped because they are
// not part of what a reader sees. Breaks become newlines and tabs become tab characters.
void append_display(std::string& out, const EditNode& element) {
  for (const EditNode& c : element.children) {
    if (!c.is_element()) continue;
    const auto name = edit_local_name(c);
    if (name == "t")
      out += edit_text_content(c);
    else if (name == "br" || name == "cr")
      out += '\n';
    else if (name == "tab")
      out += '\t';
    else if (name == "pPr" || name == "rPr" || name == "delText" || name == "instrText")
      continue;
    else
      append_display(out, c);
  }
}

// Counts decoded characters rather than bytes, so the cut falls between characters and not inside
// a multi-byte sequence. Text shorter than count is returned whole.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < count && pos < text.size(); ++k) (void)utf8_next(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace

std::string heading_error(std::string_view detail) {
  return fmt::format("{}\n{}", kWordHeadingText, detail);
}

std::string read_heading_error(std::string_view detail) {
  return fmt::format("{}\n{}", kWordReadHeadingText, detail);
}

// Maps style ids to heading levels 1 to 9. The style's name decides first: "Title" gives 1, and
// "heading N" gives N clamped, so "Heading 12" becomes 9 and "heading 0" becomes 1. Styles with no
// usable name fall back to their outline level. Ids that yield no level are absent from the map.
HeadingMap heading_map(const EditNode& root) {
  HeadingMap map;
  for (const EditNode& style : root.children) {
    if (!named(style, "style")) continue;
    const auto id = edit_attr_local(style, "styleId");
    if (!id) continue;
    std::optional<int> level;
    if (const EditNode* name = first_child(style, "name")) {
      const std::string val = ascii_lowered(edit_attr_local(*name, "val").value_or(""));
      if (val == "title") {
        level = 1;
      } else if (val.starts_with("heading ")) {
        if (auto n = small_number(std::string_view(val).substr(8))) level = std::clamp(*n, 1, 9);
      }
    }
    // Outline levels count from zero, so a value of 2 means heading level 3. Values above 8 give
    // no heading, which keeps the result within 1 to 9.
    if (!level)
      if (const EditNode* ppr = first_child(style, "pPr"))
        if (const EditNode* outline = first_child(*ppr, "outlineLvl"))
          if (auto n = small_number(edit_attr_local(*outline, "val").value_or("")); n && *n <= 8)
            level = *n + 1;
    // When an id occurs twice the later style wins completely; if that one has no level, the entry
    // left by the earlier one is removed.
    if (level)
      map[*id] = *level;
    else
      map.erase(*id);
  }
  return map;
}

// Gives the BLAKE3 hash of the file's bytes as 64 lowercase hex digits, so equal content gives an
// equal version whatever the path or modification time. Reading in 64 KiB pieces keeps memory use
// constant for large files.
Result<std::string> descriptor_content_version(const platform::File& file) {
  Blake3 hasher;
  std::string buffer(65536, '\0');
  std::uint64_t offset = 0;
  while (true) {
    auto got = file.read_at(offset, buffer);
    if (!got) return fail(fmt::format(fmt::runtime(kCannotReadText), got.error().message));
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.data(), *got));
    // Advances by the count actually read, so a short read neither skips nor repeats bytes. A read
    // of zero bytes marks the end.
    offset += *got;
  }
  const auto digest = hasher.finalize();
  std::string hex;
  hex.reserve(64);
  for (auto b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

Result<std::string> file_content_version(std::string_view path) {
  const kinds::CheckedFile checked =
      TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  return descriptor_content_version(checked.file);
}

// Looks in the package-level relationships, addressed by the empty source name, for an internal
// target of type officeDocument. The document part is found this way rather than by assuming a
// fixed file name.
std::optional<std::string> main_document_part(const EditPackage& package) {
  for (const auto& [id, rel] : part_relationships(package, ""))
    if (!rel.external && rel.type == "officeDocument") return rel.target;
  return std::nullopt;
}

// Returns the text if the paragraph consists solely of plain runs and harmless markers, and
// nothing otherwise. A hyperlink, a drawing or a line break inside a run is enough to refuse it,
// since plain text could not represent it. An empty paragraph is still editable: it yields an
// empty string, which callers must keep apart from no value.
std::optional<std::string> editable_paragraph_text(std::span<const EditNode> children) {
  static constexpr std::string_view kParaAllowed[] = {
      "r", "pPr", "bookmarkStart", "bookmarkEnd", "proofErr", "permStart", "permEnd"};
  static constexpr std::string_view kRunAllowed[] = {"t", "tab", "rPr", "lastRenderedPageBreak"};
  std::string text;
  for (const EditNode& c : children) {
    if (!c.is_element()) continue;
    const auto name = edit_local_name(c);
    if (std::find(std::begin(kParaAllowed), std::end(kParaAllowed), name) == std::end(kParaAllowed))
      return std::nullopt;
    // Section properties held in a paragraph end a section there, so replacing or deleting such a
    // paragraph would change the page layout. That makes it not editable.
    if (name == "pPr" && first_child(c, "sectPr")) return std::nullopt;
    if (name != "r") continue;
    for (const EditNode& rc : c.children)
      if (rc.is_element() && std::find(std::begin(kRunAllowed), std::end(kRunAllowed),
                                       edit_local_name(rc)) == std::end(kRunAllowed))
        return std::nullopt;
    text += word_run_text(c.children);
  }
  return text;
}

std::string display_text(const EditNode& element) {
  std::string out;
  append_display(out, element);
  return out;
}

// Builds the record for one paragraph. If editable_paragraph_text refuses it, the record is locked
// and shows the text from display_text instead. Bold, italic, underline, size and colour are
// reported only when all runs holding a text element agree, so a mixed paragraph leaves them at
// their defaults.
Para word_para_info(const HeadingMap& headings, std::uint64_t number, bool keep,
                    const EditNode& paragraph) {
  Para info;
  info.id = number;
  const EditNode* ppr = first_child(paragraph, "pPr");
  std::vector<const EditNode*> rprs;
  bool every_run_has_rpr = true;
  std::size_t text_runs = 0;
  for (const EditNode& c : paragraph.children) {
    // Runs without a text element are ignored, so an empty run cannot spoil an otherwise uniform
    // summary.
    if (!named(c, "r") || !first_child(c, "t")) continue;
    ++text_runs;
    if (const EditNode* rpr = first_child(c, "rPr"))
      rprs.push_back(rpr);
    else
      every_run_has_rpr = false;
  }
  if (auto text = editable_paragraph_text(paragraph.children)) {
    info.text = std::move(*text);
  } else {
    info.locked = true;
    info.text = display_text(paragraph);
  }
  // A locked paragraph is also marked keep, whatever the caller's position-based flag says.
  info.keep = keep || info.locked;
  if (ppr)
    if (const EditNode* style = first_child(*ppr, "pStyle"))
      if (auto val = edit_attr_local(*style, "val"))
        if (auto it = headings.find(*val); it != headings.end()) info.heading = it->second;
  info.list = ppr && first_child(*ppr, "numPr");
  // A text run without its own properties takes its look from styles, which are not resolved here,
  // so no summary is given for the paragraph.
  if (text_runs > 0 && every_run_has_rpr) {
    info.bold = runs_all_toggle_on(rprs, "b");
    info.italic = runs_all_toggle_on(rprs, "i");
    info.underline = runs_all_toggle_on(rprs, "u");
    std::optional<std::string> size;
    std::optional<std::string> color;
    bool same_size = true;
    bool same_color = true;
    // Each run is compared with the one before it, which is enough to prove that all are equal. A
    // missing value clears the flag, so after the loop size and color hold the shared value
    // whenever their flag is still set.
    for (std::size_t k = 0; k < rprs.size(); ++k) {
      const EditNode* sz = first_child(*rprs[k], "sz");
      const auto s = sz ? edit_attr_local(*sz, "val") : std::nullopt;
      if (!s || (k > 0 && s != size)) same_size = false;
      size = s;
      const EditNode* col = first_child(*rprs[k], "color");
      const auto c = col ? edit_attr_local(*col, "val") : std::nullopt;
      if (!c || (k > 0 && c != color)) same_color = false;
      color = c;
    }
    // The file stores half-points, so a value of 24 is reported as 12 points.
    if (same_size && size)
      if (auto v = decimal_number(*size)) info.size = *v / 2;
    // The hex test leaves out "auto", which names no fixed colour.
    if (same_color && color && hex6(*color)) info.color = "#" + ascii_lowered(*color);
  }
  if (ppr)
    if (const EditNode* jc = first_child(*ppr, "jc")) {
      // "start" and "end" are reported as left and right. Values outside the listed ones, such as
      // "distribute", leave align unset.
      const std::string v = edit_attr_local(*jc, "val").value_or("");
      if (v == "end")
        info.align = "right";
      else if (v == "start")
        info.align = "left";
      else if (v == "left" || v == "both" || v == "right" || v == "center")
        info.align = v;
    }
  return info;
}

// Calls visit for each numbered paragraph: direct children of the body and paragraphs directly
// inside table cells, with numbers running on from 0 across both. Paragraphs in content controls
// and nested tables get no number. The first failing visit stops the walk and its error is
// returned. A visitor may change the paragraph it is given but must not add or remove siblings,
// because that would invalidate the loops and the last pointer.
Result<void> walk_body_paragraphs(std::vector<EditNode>& body, const ParagraphVisit& visit) {
  const EditNode* last = nullptr;
  // Searches backwards for a closing paragraph, looking past section properties. Any other element
  // met first, such as a table, means that no body paragraph is marked keep here.
  for (auto it = body.rbegin(); it != body.rend(); ++it) {
    if (!it->is_element()) continue;
    if (named(*it, "sectPr")) continue;
    if (named(*it, "p")) last = &*it;
    break;
  }
  std::uint64_t n = 0;
  for (EditNode& child : body) {
    if (!child.is_element()) continue;
    // The limit is tested between body children, so a table that has been started is finished even
    // if its cells push the count past the limit.
    if (n >= kMaxParagraphs) break;
    if (named(child, "p")) {
      TW_TRY(visit(n, &child == last, child));
      ++n;
    } else if (named(child, "tbl")) {
      for (EditNode& row : child.children) {
        if (!named(row, "tr")) continue;
        for (EditNode& cell : row.children) {
          if (!named(cell, "tc")) continue;
          // A table cell must contain a paragraph, so the sole one has to stay. With a nested
          // table, all of the cell's direct paragraphs are kept, since one is also required after
          // the table.
          const bool keep = count_children(cell, "p") == 1 || first_child(cell, "tbl");
          for (EditNode& p : cell.children) {
            if (!named(p, "p")) continue;
            TW_TRY(visit(n, keep, p));
            ++n;
          }
        }
      }
    }
  }
  return {};
}

// Looks only at the first top-level element and its direct children. Declarations or white space
// before the root are passed over.
EditNode* find_body(std::vector<EditNode>& nodes) {
  for (EditNode& top : nodes) {
    if (!top.is_element()) continue;
    for (EditNode& c : top.children)
      if (named(c, "body")) return &c;
    return nullptr;
  }
  return nullptr;
}

// Works in two passes: the walk fills records in number order, then the second loop moves them
// into blocks with cursor. Content controls become a labelled block without consuming a record;
// other elements, such as section properties, give no block.
WordEditDoc blocks_of_body(std::vector<EditNode>& body, const HeadingMap& headings) {
  std::vector<Para> records;
  (void)walk_body_paragraphs(body, [&](std::uint64_t n, bool keep, EditNode& p) -> Result<void> {
    records.push_back(word_para_info(headings, n, keep, p));
    return {};
  });
  WordEditDoc doc;
  // A body with exactly the maximum number of paragraphs also counts as truncated, because the
  // walk does not report whether more followed.
  doc.truncated = records.size() >= kMaxParagraphs;
  std::size_t cursor = 0;
  for (const EditNode& child : body) {
    if (!child.is_element()) continue;
    if (named(child, "p")) {
      if (cursor >= records.size()) break;
      ParaBlock block;
      static_cast<Para&>(block) = std::move(records[cursor++]);
      doc.blocks.push_back({std::move(block)});
    } else if (named(child, "tbl")) {
      TableBlock table;
      for (const EditNode& row : child.children) {
        if (!named(row, "tr")) continue;
        auto& cells = table.rows.emplace_back();
        for (const EditNode& cell : row.children) {
          if (!named(cell, "tc")) continue;
          auto& paras = cells.emplace_back();
          // Rows and cells are filtered exactly as in the walk, so the count matches the records
          // made for this cell. The bound keeps cursor inside records when the walk stopped before
          // this table.
          const std::size_t take = std::min(count_children(cell, "p"), records.size() - cursor);
          for (std::size_t k = 0; k < take; ++k) paras.push_back(std::move(records[cursor++]));
        }
      }
      doc.blocks.push_back({std::move(table)});
    } else if (named(child, "sdt")) {
      doc.blocks.push_back({OtherBlock{first_chars(display_text(child), kMaxLabelChars)}});
    }
  }
  return doc;
}

// Reads both the version and the blocks through the same open file. A missing document part,
// unparsable markup or an absent body is an error.
Result<WordEditDoc> word_blocks_of_file(const platform::File& file, std::uint64_t size) {
  std::string version = TW_TRY(descriptor_content_version(file));
  ProblemList problems;
  auto reader = fs::direct_reader(fs::positioned_file(file), size);
  auto package = load_package_parts(*reader, problems);
  if (!package) return fail(format_refused());
  const auto main_part = main_document_part(*package);
  if (!main_part) return fail(read_heading_error(kNoDocumentDetail));
  const std::string& main = *main_part;

  // Styles are optional: if the part is missing or cannot be parsed, the map stays empty and
  // paragraphs simply have no heading level. Only the first internal styles relationship is
  // considered.
  HeadingMap headings;
  for (const auto& [id, rel] : part_relationships(*package, main)) {
    if (rel.external || rel.type != "styles") continue;
    if (auto it = package->parts.find(rel.target); it != package->parts.end())
      if (auto styles = parse_edit_tree(it->second))
        for (const EditNode& top : *styles)
          if (top.is_element()) {
            headings = heading_map(top);
            break;
          }
    break;
  }
  const auto part = package->parts.find(main);
  if (part == package->parts.end()) return fail(read_heading_error(kNoDocumentPartDetail));
  auto tree = parse_edit_tree(part->second);
  if (!tree) return fail(read_heading_error(tree.error().message));
  EditNode* body = find_body(*tree);
  if (!body) return fail(read_heading_error(kNoBodyDetail));
  WordEditDoc doc = blocks_of_body(body->children, headings);
  doc.version = std::move(version);
  return doc;
}

// The extension is tested before the file is opened, and the content check then guards against a
// file whose bytes do not match its name.
Result<WordEditDoc> word_blocks_read(std::string_view path) {
  if (extension_lower_opt(path) != PackageKind::Word) return fail(format_refused());
  const kinds::CheckedFile checked =
      TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  return word_blocks_of_file(checked.file, checked.size);
}

}  // namespace tw::office::edit::word
