/*
 * Turns a presentation file into an outline of its slides and their text boxes, and supplies the
 * lookups this needs. A read checks and opens the file, takes a digest of its bytes as the
 * version, loads the package, follows relationships to the ordered slide list, and walks each
 * slide's tree to number its text bodies. A box's key comes from that walk and a slide's position
 * from that list, so both must give the same result each time for edits to reach the text they
 * were made on. The node pointers returned here point into the parsed tree and last only while it
 * is unchanged.
 */
#include "core/office/edit/deck/outline.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/blake3.h"
#include "base/utf8.h"
#include "core/fs/positioned.h"
#include "core/kinds/gate.h"
#include "core/office/edit/package/relationships.h"

namespace tw::office::edit {

namespace {

// The line break between heading and detail matters: read_deck looks for it when it swaps one
// heading for another.
std::string headed(std::string_view heading, std::string_view detail) {
  std::string out(heading);
  out += '\n';
  out += detail;
  return out;
}

// "+7" and "-3" read; anything else, or a number beyond 64 bits, gives -1.
std::int64_t shape_id(const std::optional<std::string>& text) {
  if (!text || text->empty()) return -1;
  std::string_view digits = *text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return -1;
  for (char c : digits)
    if (c < '0' || c > '9') return -1;
  // from_chars accepts a minus sign but no plus, so the sign is taken off first and only a minus
  // put back: "+7" is parsed as "7" and "-3" as "-3".
  std::string signed_text = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] =
      std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  // Reached with digits only, so what fails here is a number out of range, such as
  // 9223372036854775808.
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return -1;
  return value;
}

// Both results are reset first, so an element without the named properties gives an empty name and
// -1, not values from an earlier shape. `props` differs by element: nvSpPr for a shape,
// nvGraphicFramePr for a table's frame.
void name_and_shape(EditNode& element, std::string_view props, std::string& name,
                    std::int64_t& shape) {
  name.clear();
  shape = -1;
  EditNode* nv = first_child(element, props);
  EditNode* c_nv = nv ? first_child(*nv, "cNvPr") : nullptr;
  if (!c_nv) return;
  name = attr(*c_nv, "name").value_or("");
  shape = shape_id(attr(*c_nv, "id"));
}

// A shape that is no placeholder is plain "text", while a placeholder without a type counts as
// body. Other placeholders, such as a date or slide number, also come out as "text". The results
// are literals, so the view stays valid.
std::string_view shape_kind(EditNode& sp) {
  EditNode* nv = first_child(sp, "nvSpPr");
  EditNode* nv_pr = nv ? first_child(*nv, "nvPr") : nullptr;
  EditNode* ph = nv_pr ? first_child(*nv_pr, "ph") : nullptr;
  if (!ph) return "text";
  const std::string type = attr(*ph, "type").value_or("");
  if (type.empty() || type == "body" || type == "obj" || type == "subTitle") return "body";
  if (type == "title" || type == "ctrTitle") return "title";
  return "text";
}

// A run without a text element gives an empty string.
std::string text_of_first_t(const EditNode& run) {
  const EditNode* t = first_child(run, "t");
  return t ? edit_text_content(*t) : std::string();
}

// Both spellings of true in XML are accepted; a missing attribute is false.
bool is_true(const std::optional<std::string>& v) { return v && (*v == "1" || *v == "true"); }

}  // namespace

std::string deck_save_error(std::string_view detail) { return headed(kDeckSaveErrorText, detail); }
std::string deck_read_error(std::string_view detail) { return headed(kDeckReadErrorText, detail); }

// Looks at direct children only and compares names without their prefix, so a file may bind its
// namespaces to any prefix.
EditNode* first_child(EditNode& parent, std::string_view local) {
  for (auto& child : parent.children)
    if (child.is_element() && edit_local_name(child) == local) return &child;
  return nullptr;
}

const EditNode* first_child(const EditNode& parent, std::string_view local) {
  for (const auto& child : parent.children)
    if (child.is_element() && edit_local_name(child) == local) return &child;
  return nullptr;
}

// Finds the root of a parsed part, passing over nodes before it that are not elements, such as the
// XML declaration.
EditNode* first_element(std::vector<EditNode>& nodes) {
  for (auto& node : nodes)
    if (node.is_element()) return &node;
  return nullptr;
}

std::optional<std::string> attr(const EditNode& element, std::string_view name) {
  return xml_attr_value(element.text.str(), name);
}

// Reads 64 KiB at a time from explicit offsets, so the file is never held in memory whole. A short
// read is fine, as the offset moves on by what arrived; only a read of zero bytes ends the loop.
Result<std::string> deck_fingerprint_of(const platform::File& file) {
  Blake3 hasher;
  std::string buffer(65536, '\0');
  std::uint64_t offset = 0;
  for (;;) {
    auto got = file.read_at(offset, std::span<char>(buffer.data(), buffer.size()));
    if (!got) return fail(got.error().message);
    if (*got == 0) break;
    hasher.update(std::string_view(buffer.data(), *got));
    offset += *got;
  }
  const auto digest = hasher.finalize();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (std::uint8_t b : digest) {
    // High half first: the byte 0xA7 is written as "a7". The 32 bytes of the digest make 64
    // lower-case characters.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

Result<std::string> deck_fingerprint(std::string_view path) {
  kinds::CheckedFile checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  return deck_fingerprint_of(checked.file);
}

// The comparison is of exact text, so `version` must be in the lower-case form deck_fingerprint_of
// writes.
Result<void> check_deck_unchanged(std::string_view path, std::string_view version) {
  const std::string now = TW_TRY(deck_fingerprint(path));
  if (now != version) return fail(std::string(kDeckChangedText));
  return {};
}

// The order comes from the list in the presentation part, not from part names. Entries that don't
// lead to a slide part are passed over without an error, and positions count only the slides kept.
Result<SlideList> read_slide_list(const EditPackage& package) {
  SlideList list;
  // The empty source name stands for the package itself, whose relationships name the main part.
  // The part's location is never assumed.
  for (const auto& [id, rel] : part_relationships(package, "")) {
    if (rel.type == "officeDocument" && !rel.external) {
      list.presentation = rel.target;
      break;
    }
  }
  if (list.presentation.empty()) return fail(deck_save_error("no presentation"));
  const PartRelationships rels = part_relationships(package, list.presentation);
  auto part = package.parts.find(list.presentation);
  if (part == package.parts.end()) return fail(deck_save_error("no presentation part"));
  auto tree = parse_edit_tree(part->second);
  if (!tree) return fail(deck_save_error(tree.error().message));
  EditNode* root = first_element(*tree);
  if (!root) return fail(deck_save_error("empty presentation"));
  EditNode* ids = first_child(*root, "sldIdLst");
  // A deck without this list has no slides, which is valid and not an error.
  if (!ids) return list;
  std::size_t seen = 0;
  for (const auto& child : ids->children) {
    if (!child.is_element() || edit_local_name(child) != "sldId") continue;
    // Counts the entries seen, including those skipped further down. Entries past the limit are
    // left out without an error.
    if (seen++ == kMaxSlideIds) break;
    // The relationship id: the first prefixed attribute whose local name is "id".
    std::optional<std::string> rel_id;
    const std::string_view tag = child.text.str();
    // Starts after the element's name and goes one attribute at a time. In `<p:sldId id="256"
    // r:id="rId1"/>` the plain id has no colon and is passed over, then r:id matches and gives
    // "rId1".
    std::size_t pos = child.name_len;
    while (pos < tag.size()) {
      while (pos < tag.size() && (tag[pos] == ' ' || tag[pos] == '\t' || tag[pos] == '\n' ||
                                  tag[pos] == '\r' || tag[pos] == '/'))
        ++pos;
      const std::size_t name_start = pos;
      while (pos < tag.size() && tag[pos] != '=' && tag[pos] != ' ' && tag[pos] != '\t' &&
             tag[pos] != '\n' && tag[pos] != '\r')
        ++pos;
      const std::string_view name = tag.substr(name_start, pos - name_start);
      while (pos < tag.size() && tag[pos] != '"' && tag[pos] != '\'') ++pos;
      // No quote left means no attribute left, which is how the scan ends on the closing "/>".
      if (pos >= tag.size()) break;
      const char quote = tag[pos];
      const std::size_t close = tag.find(quote, pos + 1);
      if (close == std::string_view::npos) break;
      // Continues after the closing quote, so text inside a value is never taken for an attribute
      // name.
      pos = close + 1;
      const std::size_t colon = name.rfind(':');
      if (colon != std::string_view::npos && name.substr(colon + 1) == "id") {
        rel_id = xml_attr_value(tag, name);
        break;
      }
    }
    if (!rel_id) continue;
    SlideRef ref;
    ref.id = attr(child, "id").value_or("");
    auto rel = rels.find(*rel_id);
    // An id with no relationship, or with one that is external or not a slide, yields no entry.
    if (rel == rels.end() || rel->second.type != "slide" || rel->second.external) continue;
    ref.part = rel->second.target;
    list.slides.push_back(std::move(ref));
  }
  return list;
}

// Collects the slides that something besides the slide list refers to: a relationship of another
// part, or a custom show. A slide's link to itself does not count.
std::set<std::string> linked_slides(const EditPackage& package, const SlideList& list) {
  std::set<std::string> slides;
  for (const auto& s : list.slides) slides.insert(s.part);
  std::set<std::string> linked;
  for (const std::string& name : package.names) {
    const std::size_t rels_at = name.find("_rels/");
    if (rels_at == std::string::npos) continue;
    if (name.size() < 5 || name.compare(name.size() - 5, 5, ".rels") != 0) continue;
    // The length computed below is unsigned, so a remainder shorter than the suffix must stop here
    // or the subtraction would wrap around.
    if (name.size() - (rels_at + 6) < 5) continue;
    // Rebuilds the name of the part that owns the relationships:
    // "ppt/slides/_rels/slide1.xml.rels" becomes "ppt/slides/" plus "slide1.xml".
    const std::string source =
        name.substr(0, rels_at) + name.substr(rels_at + 6, name.size() - 5 - (rels_at + 6));
    // The presentation links to every slide and notes link back to their own, so counting either
    // would mark slides as linked that nothing really points to.
    if (source == list.presentation || source.find("notesSlide") != std::string::npos) continue;
    for (const auto& [id, rel] : part_relationships(package, source))
      if (!rel.external && slides.contains(rel.target) && rel.target != source)
        linked.insert(rel.target);
  }
  auto part = package.parts.find(list.presentation);
  // From here on only custom shows can add to the set, so an unreadable presentation part returns
  // what the relationships gave.
  if (part == package.parts.end()) return linked;
  auto tree = parse_edit_tree(part->second);
  if (!tree) return linked;
  EditNode* root = first_element(*tree);
  if (!root) return linked;
  const PartRelationships rels = part_relationships(package, list.presentation);
  for (auto& lst : root->children) {
    if (!lst.is_element() || edit_local_name(lst) != "custShowLst") continue;
    for (auto& show : lst.children) {
      if (!show.is_element()) continue;
      EditNode* sld_lst = first_child(show, "sldLst");
      if (!sld_lst) continue;
      // Each entry of a custom show names its slide by relationship id, which is resolved through
      // the presentation's relationships, not the show's own.
      for (auto& entry : sld_lst->children) {
        if (!entry.is_element()) continue;
        auto id = edit_attr_local(entry, "id");
        if (!id) continue;
        if (auto rel = rels.find(*id); rel != rels.end()) linked.insert(rel->second.target);
      }
    }
  }
  return linked;
}

// Expects the children of the presentation's root. The section list sits two levels down, inside
// one of the extensions of extLst.
bool has_sections(std::span<const EditNode> children) {
  for (const auto& child : children) {
    if (!child.is_element() || edit_local_name(child) != "extLst") continue;
    for (const auto& ext : child.children)
      for (const auto& inner : ext.children)
        if (inner.is_element() && edit_local_name(inner) == "sectionLst") return true;
    // Only the first extLst is searched.
    return false;
  }
  return false;
}

// Gives the part's name without checking that the package holds such a part; the caller looks it
// up.
std::optional<std::string> notes_part_of(const EditPackage& package, std::string_view slide_part) {
  for (const auto& [id, rel] : part_relationships(package, slide_part))
    if (rel.type == "notesSlide" && !rel.external) return rel.target;
  return std::nullopt;
}

// Expects the children of the notes part's root and looks only at shapes directly in the tree, not
// inside groups.
EditNode* notes_body_of(std::vector<EditNode>& children) {
  EditNode* c_sld = nullptr;
  for (auto& child : children)
    if (child.is_element() && edit_local_name(child) == "cSld") {
      c_sld = &child;
      break;
    }
  EditNode* tree = c_sld ? first_child(*c_sld, "spTree") : nullptr;
  if (!tree) return nullptr;
  for (auto& sp : tree->children) {
    if (!sp.is_element() || edit_local_name(sp) != "sp") continue;
    EditNode* nv = first_child(sp, "nvSpPr");
    EditNode* nv_pr = nv ? first_child(*nv, "nvPr") : nullptr;
    EditNode* ph = nv_pr ? first_child(*nv_pr, "ph") : nullptr;
    // The type must be written out as "body". A placeholder without a type, which shape_kind would
    // call body, is passed over here, as are the slide image and page number.
    if (!ph || attr(*ph, "type") != "body") continue;
    // The first body placeholder decides: if it has no text body the result is null, and later
    // shapes are not tried.
    return first_child(sp, "txBody");
  }
  return nullptr;
}

// Numbers text bodies depth first in document order, and callers start `counter` at 0 for each
// slide. A title, then a table of two by two cells, then another shape give 0, 1 to 4, and 5.
// Changing what is visited, or in which order, changes the key of every box after it.
Result<void> walk_text_bodies(EditNode& element, std::uint64_t& counter,
                              const TextBodyVisit& visit) {
  // Checked on entering an element and not between cells, so a table begun below the limit is
  // numbered to its end. Reaching the limit is no error; later bodies just get no box.
  if (counter >= kMaxTextBodies) return {};
  const std::string_view local = edit_local_name(element);
  if (local == "sp") {
    TextBodyAt at;
    name_and_shape(element, "nvSpPr", at.name, at.shape);
    at.kind = shape_kind(element);
    // A shape without a text body is not visited and uses up no number.
    if (EditNode* body = first_child(element, "txBody")) {
      at.number = counter;
      at.body = body;
      ++counter;
      // An error from the visitor ends the whole walk and goes back to the caller.
      TW_TRY(visit(at));
    }
    return {};
  }
  if (local == "graphicFrame") {
    TextBodyAt at;
    name_and_shape(element, "nvGraphicFramePr", at.name, at.shape);
    at.kind = "cell";
    EditNode* graphic = first_child(element, "graphic");
    EditNode* data = graphic ? first_child(*graphic, "graphicData") : nullptr;
    EditNode* tbl = data ? first_child(*data, "tbl") : nullptr;
    // Frames that hold something else, such as a chart, have no text bodies to number.
    if (!tbl) return {};
    std::uint32_t row = 0;
    for (auto& tr : tbl->children) {
      if (!tr.is_element() || edit_local_name(tr) != "tr") continue;
      ++row;
      std::uint32_t col = 0;
      for (auto& tc : tr.children) {
        if (!tc.is_element() || edit_local_name(tc) != "tc") continue;
        // Rows and columns count from 1. A cell without a text body still takes its column, so the
        // cells after it keep their true place, but it gets no number.
        ++col;
        EditNode* body = first_child(tc, "txBody");
        if (!body) continue;
        at.number = counter;
        at.row = row;
        at.col = col;
        at.body = body;
        ++counter;
        TW_TRY(visit(at));
      }
    }
    return {};
  }
  // Any other element is searched in turn, so shapes inside groups, however deep, are numbered
  // where they stand in the document.
  for (auto& child : element.children) {
    if (!child.is_element()) continue;
    TW_TRY(walk_text_bodies(child, counter, visit));
  }
  return {};
}

// The text to show: fields count like runs and a line break becomes a newline. Anything else in
// the paragraph adds nothing.
std::string paragraph_display_text(const EditNode& paragraph) {
  std::string out;
  for (const auto& child : paragraph.children) {
    if (!child.is_element()) continue;
    const std::string_view local = edit_local_name(child);
    if (local == "r" || local == "fld")
      out += text_of_first_t(child);
    else if (local == "br")
      out += '\n';
  }
  return out;
}

// Gives a value only when the paragraph is made of plain runs, besides its properties. A run, a
// break and a run show as "a\nb" above but give nothing here, because a field or break could not
// be rebuilt from text alone.
std::optional<std::string> paragraph_plain_text(const EditNode& paragraph) {
  std::string out;
  for (const auto& child : paragraph.children) {
    if (!child.is_element()) continue;
    const std::string_view local = edit_local_name(child);
    if (local == "r")
      out += text_of_first_t(child);
    else if (local != "pPr" && local != "endParaRPr" && local != "extLst")
      return std::nullopt;
  }
  return out;
}

// Collects the paragraphs of one body and the formatting its runs share. Bold, italic, size and
// colour stay unset when they can't be told from the runs themselves.
DeckTextBox make_text_box(const TextBodyAt& at, std::string key) {
  DeckTextBox box;
  box.key = std::move(key);
  box.name = at.name;
  box.shape = at.shape;
  box.kind = std::string(at.kind);
  box.row = at.row;
  box.col = at.col;
  std::vector<const EditNode*> run_props;
  bool every_run_has_props = true;
  std::size_t runs = 0;
  for (const auto& p : at.body->children) {
    if (!p.is_element() || edit_local_name(p) != "p") continue;
    // One paragraph with a field or a break locks the whole box; its text is still listed.
    if (!paragraph_plain_text(p)) box.locked = true;
    box.paragraphs.push_back(paragraph_display_text(p));
    for (const auto& run : p.children) {
      if (!run.is_element()) continue;
      const std::string_view local = edit_local_name(run);
      if (local != "r" && local != "fld") continue;
      ++runs;
      const EditNode* props = first_child(run, "rPr");
      if (!props)
        every_run_has_props = false;
      else
        run_props.push_back(props);
    }
  }
  // A run without properties takes its formatting from elsewhere, such as the layout, so nothing
  // certain can be said for the box. The same goes for a box without runs.
  if (runs == 0 || !every_run_has_props) return box;
  // Both start as true and a single run without the attribute turns them false, so a partly bold
  // box reports false, not unset.
  box.bold = true;
  box.italic = true;
  std::optional<std::string> size, color;
  bool same_size = true, same_color = true;
  for (std::size_t i = 0; i < run_props.size(); ++i) {
    const EditNode& props = *run_props[i];
    if (!is_true(attr(props, "b"))) box.bold = false;
    if (!is_true(attr(props, "i"))) box.italic = false;
    const auto sz = attr(props, "sz");
    // Every run is compared with the first. Sizes 1800 and 1800 agree; 1800 and 2400, or a run
    // with no size, leave the box's size unset.
    if (!sz || (i > 0 && sz != size)) same_size = false;
    if (i == 0) size = sz;
    std::optional<std::string> val;
    if (const EditNode* fill = first_child(props, "solidFill")) {
      const EditNode* rgb = nullptr;
      for (const auto& c : fill->children)
        if (c.is_element()) {
          rgb = &c;
          break;
        }
      // Only a colour written as plain RGB has a value here. A theme colour gives none, and one
      // such run leaves the box without a colour.
      if (rgb && edit_local_name(*rgb) == "srgbClr") val = attr(*rgb, "val");
    }
    if (!val || (i > 0 && val != color)) same_color = false;
    if (i == 0) color = val;
  }
  if (same_size && size) {
    char* end = nullptr;
    const std::string text = *size;
    const double value = std::strtod(text.c_str(), &end);
    // Sizes are hundredths of a point, so "1800" gives 18. The whole text must be a number, and
    // since strtod also reads words such as "inf", the value must be finite as well.
    if (!text.empty() && end == text.c_str() + text.size() && std::isfinite(value))
      box.size = value / 100;
  }
  // Brought to one form with a leading # and lower-case letters: "FF0000" becomes "#ff0000".
  if (same_color && color) box.color = "#" + ascii_lowered(*color);
  return box;
}

// Takes the entries of removed parts out of the content types, which would otherwise name parts
// the package no longer holds. Defaults by extension are kept, since other parts may depend on
// them. `removed` holds names as the package spells them.
Result<std::string> prune_content_type_overrides(std::string_view bytes,
                                                 const std::set<std::string>& removed) {
  auto tree = parse_edit_tree(bytes);
  if (!tree) return fail(deck_save_error(tree.error().message));
  EditNode* root = first_element(*tree);
  if (!root) return fail(deck_save_error("empty content types"));
  std::erase_if(root->children, [&](const EditNode& child) {
    if (!child.is_element() || edit_local_name(child) != "Override") return false;
    std::string name = attr(child, "PartName").value_or("");
    const std::size_t lead = name.find_first_not_of('/');
    // Part names here begin with a slash and package names don't, so "/ppt/slides/slide2.xml" has
    // to become "ppt/slides/slide2.xml" to match. A name of slashes only becomes empty.
    name.erase(0, lead == std::string::npos ? name.size() : lead);
    return removed.contains(name);
  });
  return write_edit_tree(*tree);
}

// Gives one outline per entry of the slide list, in the same order, so an index in the result is
// the position that edits use. A slide that can't be read fails the whole call, since leaving it
// out would shift every position after it.
Result<std::vector<SlideOutline>> outline_slides(const EditPackage& package, bool& sections) {
  const SlideList list = TW_TRY(read_slide_list(package));
  const std::set<std::string> linked = linked_slides(package, list);
  sections = false;
  // read_slide_list has already reported a missing or unreadable presentation part as an error, so
  // this second look needs no error path of its own.
  if (auto part = package.parts.find(list.presentation); part != package.parts.end()) {
    if (auto tree = parse_edit_tree(part->second)) {
      if (EditNode* root = first_element(*tree)) sections = has_sections(root->children);
    }
  }
  std::vector<SlideOutline> slides;
  slides.reserve(list.slides.size());
  for (const SlideRef& ref : list.slides) {
    auto part = package.parts.find(ref.part);
    if (part == package.parts.end()) return fail(deck_save_error(ref.part));
    auto tree = parse_edit_tree(part->second);
    if (!tree) return fail(deck_save_error(tree.error().message));
    EditNode* root = first_element(*tree);
    if (!root) return fail(deck_save_error(ref.part));
    SlideOutline slide;
    const auto show = attr(*root, "show");
    // A slide is shown unless the attribute says otherwise; when it is missing, both comparisons
    // are false.
    slide.hidden = show == "false" || show == "0";
    EditNode* c_sld = first_child(*root, "cSld");
    EditNode* sp_tree = c_sld ? first_child(*c_sld, "spTree") : nullptr;
    if (sp_tree) {
      // Starts again for each slide, so every slide with text has a "b0" and a key means something
      // only together with its slide.
      std::uint64_t counter = 0;
      TW_TRY(walk_text_bodies(*sp_tree, counter, [&](const TextBodyAt& at) -> Result<void> {
        slide.boxes.push_back(make_text_box(at, "b" + std::to_string(at.number)));
        return {};
      }));
    }
    // Notes are optional: a missing part or body just gives no box. Notes that are there but can't
    // be parsed fail the deck, as a damaged slide does.
    if (auto notes = notes_part_of(package, ref.part)) {
      if (auto notes_part = package.parts.find(*notes); notes_part != package.parts.end()) {
        auto notes_tree = parse_edit_tree(notes_part->second);
        if (!notes_tree) return fail(deck_save_error(notes_tree.error().message));
        if (EditNode* notes_root = first_element(*notes_tree)) {
          if (EditNode* body = notes_body_of(notes_root->children)) {
            TextBodyAt at;
            at.kind = "notes";
            at.shape = 0;
            at.body = body;
            // The notes box comes last and takes no number, and its key can't clash with the
            // others, which are all "b" and digits.
            slide.boxes.push_back(make_text_box(at, "notes"));
          }
        }
      }
    }
    slide.linked = linked.contains(ref.part);
    slides.push_back(std::move(slide));
  }
  return slides;
}

// Refuses by extension before the file is opened. A package that can't be loaded gets the same
// refusal text, while damage found inside a loaded one is reported with its detail.
Result<DeckOutline> read_deck(std::string_view path) {
  if (extension_lower_opt(path) != PackageKind::Deck)
    return fail(std::string(kOpenFormatRefusedText));
  DeckOutline outline;
  kinds::CheckedFile checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  // The version and the package come from the same open file.
  outline.version = TW_TRY(deck_fingerprint_of(checked.file));
  ProblemList problems;
  // Reads through the handle that was just fingerprinted. Opening the path again could pair the
  // version of one file with the slides of another.
  auto reader = fs::direct_reader(fs::positioned_file(checked.file), checked.size);
  auto package = load_package_parts(*reader, problems);
  if (!package) return fail(std::string(kOpenFormatRefusedText));
  auto slides = outline_slides(*package, outline.sections);
  if (!slides) {
    // The user only opened the deck: the damage is reported as a read failure.
    std::string text = slides.error().message;
    // The helpers put the save heading on their errors. It is cut off with its line break and the
    // read heading put in its place, so the detail "no presentation" stays the same. A message
    // without that heading passes through unchanged.
    const std::string save_head = std::string(kDeckSaveErrorText) + "\n";
    if (text.starts_with(save_head)) text = deck_read_error(text.substr(save_head.size()));
    return fail(std::move(text));
  }
  outline.slides = std::move(*slides);
  return outline;
}

}  // namespace tw::office::edit
