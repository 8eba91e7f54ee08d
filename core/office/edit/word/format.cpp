/*
 * Edits and inspects the formatting properties of WordprocessingML paragraphs and runs directly in
 * the edit tree. apply_paragraph_format applies a requested change to the paragraph, to its direct
 * runs and to the paragraph mark, passing run properties on to apply_run_format. Changes are
 * written through set_ordered_child, which replaces a property and puts it at the position given
 * by an order table. The query functions at the end read toggles and sizes back from run
 * properties.
 */
#include <array>
#include <cmath>

#include "base/utf8.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::office::edit::word {

namespace {

// The schema defines paragraph properties as a sequence, so a child in the wrong place can make
// the document invalid. The position in this array is the rank used for insertion; moving an entry
// changes where elements are written.
constexpr std::array<std::string_view, 35> kParagraphOrder = {"pStyle",
                                                              "keepNext",
                                                              "keepLines",
                                                              "pageBreakBefore",
                                                              "framePr",
                                                              "widowControl",
                                                              "numPr",
                                                              "suppressLineNumbers",
                                                              "pBdr",
                                                              "shd",
                                                              "tabs",
                                                              "suppressAutoHyphens",
                                                              "kinsoku",
                                                              "wordWrap",
                                                              "overflowPunct",
                                                              "topLinePunct",
                                                              "autoSpaceDE",
                                                              "autoSpaceDN",
                                                              "bidi",
                                                              "adjustRightInd",
                                                              "snapToGrid",
                                                              "spacing",
                                                              "ind",
                                                              "contextualSpacing",
                                                              "mirrorIndents",
                                                              "suppressOverlap",
                                                              "jc",
                                                              "textDirection",
                                                              "textAlignment",
                                                              "textboxTightWrap",
                                                              "outlineLvl",
                                                              "divId",
                                                              "cnfStyle",
                                                              "rPr",
                                                              "sectPr"};

// Plays the same part for run properties. For example, "b" has rank 2 and "color" rank 18, so a
// new "b" is placed before an existing "color".
constexpr std::array<std::string_view, 40> kRunOrder = {"rStyle",
                                                        "rFonts",
                                                        "b",
                                                        "bCs",
                                                        "i",
                                                        "iCs",
                                                        "caps",
                                                        "smallCaps",
                                                        "strike",
                                                        "dstrike",
                                                        "outline",
                                                        "shadow",
                                                        "emboss",
                                                        "imprint",
                                                        "noProof",
                                                        "snapToGrid",
                                                        "vanish",
                                                        "webHidden",
                                                        "color",
                                                        "spacing",
                                                        "w",
                                                        "kern",
                                                        "position",
                                                        "sz",
                                                        "szCs",
                                                        "highlight",
                                                        "u",
                                                        "effect",
                                                        "bdr",
                                                        "shd",
                                                        "fitText",
                                                        "vertAlign",
                                                        "rtl",
                                                        "cs",
                                                        "em",
                                                        "lang",
                                                        "eastAsianLayout",
                                                        "specVanish",
                                                        "oMath",
                                                        "rPrChange"};

// With a single entry, pPr has rank 0 and anything else has rank 1, so a new pPr goes before all
// other elements of the paragraph. The rPr table does the same for runs. Both formats require the
// properties to come first.
constexpr std::string_view kOnlyPPr[] = {"pPr"};
constexpr std::string_view kOnlyRPr[] = {"rPr"};

// An unlisted name gets the size of the table, which ranks it after all listed ones. New
// properties are thus inserted before unknown elements.
std::size_t rank(std::span<const std::string_view> order, std::string_view name) {
  const auto it = std::find(order.begin(), order.end(), name);
  return std::size_t(it - order.begin());
}

bool is_hex6(std::string_view v) {
  return v.size() == 6 && std::all_of(v.begin(), v.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Writes the property together with its complex-script twin so that both kinds of text change
// alike. Switching off writes an explicit "0" instead of removing the element, because without it
// a style could still turn the property on.
void set_toggle(EditNode& rpr, std::string_view prefix, std::string_view name,
                std::string_view cs_name, bool on) {
  const std::optional<std::string_view> val =
      on ? std::nullopt : std::optional<std::string_view>("0");
  set_ordered_child(rpr, kRunOrder, name, make_val_element(prefix, name, val));
  set_ordered_child(rpr, kRunOrder, cs_name, make_val_element(prefix, cs_name, val));
}

}  // namespace

std::span<const std::string_view> paragraph_property_order() { return kParagraphOrder; }
std::span<const std::string_view> run_property_order() { return kRunOrder; }

// Removes all children called name, then inserts element, if there is one, before the first child
// of higher rank. Passing no element therefore just deletes the property. Insertion and removal
// can move the siblings in memory, so references to other children of parent must not be used
// afterwards.
void set_ordered_child(EditNode& parent, std::span<const std::string_view> order,
                       std::string_view name, std::optional<EditNode> element) {
  std::erase_if(parent.children,
                [&](const EditNode& c) { return c.is_element() && edit_local_name(c) == name; });
  if (!element) {
    // An element left without children goes back to the short empty-tag form; any remaining child,
    // even white space, prevents that.
    if (parent.children.empty()) parent.self_closing = true;
    return;
  }
  const std::size_t own = rank(order, name);
  // Text nodes are skipped in the search. No child of equal rank and the same name can remain
  // after the erase, and if nothing ranks higher the element goes at the end.
  auto at = std::find_if(parent.children.begin(), parent.children.end(), [&](const EditNode& c) {
    return c.is_element() && rank(order, edit_local_name(c)) > own;
  });
  parent.children.insert(at, std::move(*element));
  // Needed because the parent may have been an empty tag such as <w:rPr/>, which has no room for a
  // child until it is written with a separate end tag.
  parent.self_closing = false;
}

// Returns the first existing child of that name, or creates an empty one with the parent's
// namespace prefix. The reference points into parent.children and holds only until that vector
// next changes.
EditNode& ensure_child(EditNode& parent, std::span<const std::string_view> order,
                       std::string_view name) {
  for (EditNode& c : parent.children)
    if (c.is_element() && edit_local_name(c) == name) return c;
  set_ordered_child(parent, order, name,
                    new_edit_element(edit_name_prefix(parent) + std::string(name), true));
  // Searches again because set_ordered_child chooses the position itself and does not return it.
  for (EditNode& c : parent.children)
    if (c.is_element() && edit_local_name(c) == name) return c;
  return parent.children.back();  // not reached: the element was just placed
}

// The prefix must include its colon, as it is joined directly to the name. Without a value the
// element has no val attribute, which for toggles such as <w:b/> means on; with "0" it becomes
// <w:b w:val="0"/>.
EditNode make_val_element(std::string_view prefix, std::string_view name,
                          std::optional<std::string_view> value) {
  EditNode e = new_edit_element(std::string(prefix) + std::string(name), true);
  if (value) {
    const AttrChange val[] = {{std::string(prefix) + "val", std::string(*value)}};
    std::string tag = start_tag_set_attrs(e.text.str(), val);
    e.text = EditText(std::move(tag));
  }
  return e;
}

// Changes just the properties that are set in f and leaves the others in rpr alone. Underline is
// not a toggle but a named style, so on writes "single" and off writes "none".
void apply_run_format(EditNode& rpr, const ParaFormat& f) {
  const std::string prefix = edit_name_prefix(rpr);
  if (f.bold) set_toggle(rpr, prefix, "b", "bCs", *f.bold);
  if (f.italic) set_toggle(rpr, prefix, "i", "iCs", *f.italic);
  if (f.underline)
    set_ordered_child(rpr, kRunOrder, "u",
                      make_val_element(prefix, "u", *f.underline ? "single" : "none"));
  // Sizes are stored in half-points, so 10.5 points is written as 21, and 10.3 rounds to the same
  // value. A size outside 1 to 1638, or NaN, is ignored and the existing size stays.
  if (f.size && *f.size >= 1 && *f.size <= 1638) {
    const std::string half = std::to_string(static_cast<long long>(std::round(*f.size * 2)));
    set_ordered_child(rpr, kRunOrder, "sz", make_val_element(prefix, "sz", half));
    set_ordered_child(rpr, kRunOrder, "szCs", make_val_element(prefix, "szCs", half));
  }
  if (f.color) {
    // Accepts surrounding white space and leading '#' signs, so " #ff00aa" is stored as FF00AA.
    std::string_view v = trim_white_space(*f.color);
    while (!v.empty() && v.front() == '#') v.remove_prefix(1);
    if (is_hex6(v)) {
      std::string upper(v);
      for (char& c : upper)
        if (c >= 'a' && c <= 'f') c = char(c - 'a' + 'A');
      set_ordered_child(rpr, kRunOrder, "color", make_val_element(prefix, "color", upper));
    } else {
      // Anything that is not six hex digits removes the direct colour, so the run falls back to
      // the colour of its style. This is how a caller can clear a colour.
      set_ordered_child(rpr, kRunOrder, "color", std::nullopt);
    }
  }
}

// Applies alignment to the paragraph and character formatting to its runs. Runs nested in other
// elements, such as hyperlinks, are not touched, as only direct children are visited.
void apply_paragraph_format(EditNode& paragraph, const ParaFormat& f) {
  const std::string prefix = edit_name_prefix(paragraph);
  if (f.align) {
    EditNode& ppr = ensure_child(paragraph, kOnlyPPr, "pPr");
    const std::string_view a = *f.align;
    // Left empty for an alignment outside the four names, in which case set_ordered_child removes
    // jc and the style's alignment applies again. With no align in f, this whole step is skipped.
    std::optional<EditNode> jc;
    if (a == "left" || a == "both" || a == "right" || a == "center")
      jc = make_val_element(prefix, "jc", a);
    set_ordered_child(ppr, kParagraphOrder, "jc", std::move(jc));
  }
  if (!f.any_run()) return;
  // Adding an rPr changes the run's own children and not the paragraph's, so the loop stays valid.
  // The pPr, whose insertion does change the paragraph's children, is created after the loop for
  // that reason.
  for (EditNode& child : paragraph.children)
    if (child.is_element() && edit_local_name(child) == "r")
      apply_run_format(ensure_child(child, kOnlyRPr, "rPr"), f);
  // The rPr inside pPr formats the paragraph mark, which keeps it in line with the runs. The pPr
  // is looked up anew here because the earlier reference is local to the alignment step.
  EditNode& ppr = ensure_child(paragraph, kOnlyPPr, "pPr");
  apply_run_format(ensure_child(ppr, kParagraphOrder, "rPr"), f);
}

// True if each rPr switches the property on directly; styles are not consulted. An element without
// val counts as on, as does any value other than the four off words, so an underline of "double"
// is on. An absent element counts as off. An empty list gives false, so a paragraph without text
// runs is not reported as bold.
bool runs_all_toggle_on(std::span<const EditNode* const> rprs, std::string_view name) {
  if (rprs.empty()) return false;
  for (const EditNode* rpr : rprs) {
    bool on = false;
    for (const EditNode& c : rpr->children) {
      if (!c.is_element() || edit_local_name(c) != name) continue;
      const auto val = edit_attr_local(c, "val");
      if (!val || !(*val == "0" || *val == "off" || *val == "none" || *val == "false")) {
        on = true;
        break;
      }
    }
    if (!on) return false;
  }
  return true;
}

// Returns the stored half-point text unchanged, so 12 points reads as "24". No value means that
// the size element or its val attribute is absent; only the first size element is examined.
std::optional<std::string> run_font_size(const EditNode& rpr) {
  for (const EditNode& c : rpr.children)
    if (c.is_element() && edit_local_name(c) == "sz") return edit_attr_local(c, "val");
  return std::nullopt;
}

}  // namespace tw::office::edit::word
