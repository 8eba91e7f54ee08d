/*
 * Turns a set of deck edits into the package parts to replace and to remove, leaving the loaded
 * package untouched. Text edits come first: each affected slide or notes part is parsed, its text
 * bodies are found with the same walk that gave the boxes their keys, and the changed tree is
 * written back. A new slide order then rewrites the presentation's list, and slides left out of it
 * are deleted along with their notes, relationship parts, relationships and content types. Any
 * failing step returns an error in place of the changes, so a half-applied edit does not reach the
 * caller.
 */
#include "core/office/edit/deck/rewrite.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/utf8.h"
#include "core/office/edit/package/relationships.h"

namespace tw::office::edit {

namespace {

// The prefix must bring its own colon, as it is joined directly: "a:" and "rPr" give "a:rPr" with
// name_len 5. The node's text is the start tag's content, so attributes can later be added behind
// the name. The element stays self-closing until a child is appended.
EditNode new_element(const std::string& prefix, std::string_view local) {
  EditNode node;
  node.kind = EditNode::Kind::Element;
  std::string name = prefix + std::string(local);
  node.name_len = name.size();
  node.text = EditText(std::move(name));
  node.self_closing = true;
  return node;
}

// Clears the self-closing mark together with adding the child, so the two cannot disagree when the
// element is written.
void append_child(EditNode& parent, EditNode child) {
  parent.children.push_back(std::move(child));
  parent.self_closing = false;
}

bool is_named(const EditNode& node, std::string_view local) {
  return node.is_element() && edit_local_name(node) == local;
}

// The kinds of fill are alternatives of which run properties hold at most one, so setting a colour
// has to clear whichever of them is present.
bool is_fill(const EditNode& node) {
  if (!node.is_element()) return false;
  const std::string_view l = edit_local_name(node);
  return l == "noFill" || l == "solidFill" || l == "gradFill" || l == "blipFill" ||
         l == "pattFill" || l == "grpFill";
}

// A run: an element r with the prefix, a copy of the template as its rPr, and its text.
EditNode new_run(const std::string& prefix, const EditNode* props, std::string_view text) {
  EditNode run = new_element(prefix, "r");
  if (props) {
    // Works on a copy, because the template stays in its own paragraph and may serve several new
    // runs.
    EditNode copy = edit_clone(*props);
    if (edit_local_name(copy) != "rPr") {
      // An endParaRPr template: the same attributes and children under the run's name.
      const std::string_view tag = copy.text.str();
      // Keeps what follows the old name, so "a:endParaRPr lang=..." becomes "a:rPr lang=...". The
      // string must be complete before copy.text is replaced, since tag is a view into it.
      std::string renamed = prefix + "rPr" + std::string(tag.substr(copy.name_len));
      copy.name_len = prefix.size() + 3;
      copy.text = EditText(std::move(renamed));
      // The end tag copied from the template belongs to the old element name and must not follow
      // the renamed start tag.
      copy.end_tag = {};
    }
    append_child(run, std::move(copy));
  }
  EditNode t = new_element(prefix, "t");
  t.self_closing = false;
  edit_set_text(t, text);
  append_child(run, std::move(t));
  return run;
}

// The callbacks with which apply_text_to_runs reads a run, sets its text and puts a run into a
// paragraph. A run without a t element reads as empty, and setting its text does nothing.
const RunOps& deck_run_ops() {
  static const RunOps ops{[](const EditNode& run) {
                            const EditNode* t = first_child(run, "t");
                            return t ? edit_text_content(*t) : std::string();
                          },
                          [](EditNode& run, std::string_view text) {
                            if (EditNode* t = first_child(run, "t")) edit_set_text(*t, text);
                          },
                          [](EditNode& paragraph, std::string_view text) {
                            // The end properties give the new run its format, so text entered into
                            // an empty paragraph looks as the paragraph prescribes. They are
                            // copied before the insertion, which may move the children that end
                            // points to.
                            const EditNode* end = first_child(paragraph, "endParaRPr");
                            EditNode run = new_run(edit_name_prefix(paragraph), end, text);
                            // The run goes behind pPr if there is one, and so ahead of endParaRPr,
                            // which has to remain the last child.
                            static constexpr std::string_view kAfter[] = {"pPr"};
                            edit_insert_child(paragraph.children, kAfter, std::move(run));
                          }};
  return ops;
}

// Sizes are stored in hundredths: 10.5 becomes "1050". The caller limits the size to 4000, so the
// converted value easily fits the integer.
std::string sz_text(double size) {
  const double hundredths = std::round(size * 100);  // halves away from zero
  return std::to_string(static_cast<long long>(hundredths));
}

bool is_hex6(std::string_view text) {
  if (text.size() != 6) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Writes the nodes beside the root element as well, so an XML declaration or a comment around it
// is kept.
void write_nodes(std::string& out, const std::vector<EditNode>& nodes) {
  for (const auto& node : nodes) write_edit_node(out, node);
}

}  // namespace

// Changes just the properties the edit names and leaves other attributes and children in place. It
// serves rPr and endParaRPr alike, as both have the same content.
void apply_deck_run_format(EditNode& props, const TextEdit& edit) {
  std::vector<AttrChange> changes;
  // Switching off writes an explicit 0. Dropping the attribute would let an inherited bold show
  // through again.
  if (edit.bold) changes.emplace_back("b", *edit.bold ? "1" : "0");
  if (edit.italic) changes.emplace_back("i", *edit.italic ? "1" : "0");
  // A size outside 1 to 4000, or one that is not a number, is skipped without an error and the old
  // size stays.
  if (edit.size && *edit.size >= 1 && *edit.size <= 4000)
    changes.emplace_back("sz", sz_text(*edit.size));
  props.text = EditText(start_tag_set_attrs(props.text.str(), changes));
  if (!edit.color) return;
  // The old fill goes before the colour is examined. A colour that is not six hex digits, such as
  // an empty one, therefore removes the run's own colour and lets the inherited one apply.
  std::erase_if(props.children, [](const EditNode& c) { return is_fill(c); });
  std::string_view color = *edit.color;
  while (!color.empty() && color.front() == '#') color.remove_prefix(1);
  if (is_hex6(color)) {
    const std::string prefix = edit_name_prefix(props);
    EditNode fill = new_element(prefix, "solidFill");
    EditNode rgb = new_element(prefix, "srgbClr");
    // Stores the digits in upper case, so "#1a2b3c" is written as 1A2B3C.
    std::string upper(color);
    for (char& c : upper)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    const AttrChange val[] = {{"val", upper}};
    rgb.text = EditText(start_tag_set_attrs(rgb.text.str(), val));
    append_child(fill, std::move(rgb));
    // The schema fixes the order of children: the fill follows the outline element ln and precedes
    // effects and fonts.
    static constexpr std::string_view kAfter[] = {"ln"};
    edit_insert_child(props.children, kAfter, std::move(fill));
  }
  // Removing the sole fill can leave the element empty, and adding one fills it, so the mark is
  // set anew from the children.
  props.self_closing = props.children.empty();
}

// Applies the text first and the format second, so paragraphs added here receive the new format
// too. An edit without paragraphs leaves the text alone.
Result<void> rewrite_text_box(EditNode& body, const TextEdit& edit) {
  if (edit.paragraphs) {
    // These pointers lead into body.children. They hold until that vector grows or shrinks, so the
    // code below takes positions from them before it inserts or erases.
    std::vector<EditNode*> paras;
    for (auto& child : body.children)
      if (is_named(child, "p")) paras.push_back(&child);
    bool locked = false;
    std::vector<std::string> old_texts;
    for (EditNode* p : paras) {
      auto plain = paragraph_plain_text(*p);
      if (!plain) locked = true;
      old_texts.push_back(plain.value_or(""));
    }
    const auto& wanted = *edit.paragraphs;
    // A single paragraph with a field or break locks the whole box. Sending back the displayed
    // text unchanged is accepted, which lets a format change through without touching the runs.
    if (locked) {
      bool same = wanted.size() == paras.size();
      for (std::size_t i = 0; same && i < paras.size(); ++i)
        same = wanted[i] == paragraph_display_text(*paras[i]);
      if (!same) return fail(deck_save_error("this box holds fields or line breaks"));
    } else {
      std::vector<std::string> next;
      // A paragraph cannot contain a line break as text, so each break character becomes a space,
      // and a CR LF pair becomes two.
      for (const std::string& w : wanted) {
        std::string t = w;
        for (char& c : t)
          if (c == '\r' || c == '\n' || c == '\v') c = ' ';
        next.push_back(std::move(t));
      }
      // A text body needs at least one paragraph, so an empty request means one empty paragraph.
      if (next.empty()) next.emplace_back();
      if (paras.empty()) return fail(deck_save_error("text body without paragraphs"));
      // Equal paragraphs at both ends are left as they are, and the middle is edited. With old A B
      // C D and new A X D, h is 1 and t is 1, leaving two old and one new in the middle: B is
      // rewritten to X and C is erased.
      const std::size_t k = next.size(), m = paras.size();
      std::size_t h = 0;
      while (h < k && h < m && old_texts[h] == next[h]) ++h;
      // The suffix may use only what the prefix left over. For old a a and new a, the prefix takes
      // the one new paragraph, so t stays 0 and the second old one is erased.
      std::size_t t = 0;
      while (t < k - h && t < m - h && old_texts[m - 1 - t] == next[k - 1 - t]) ++t;
      const std::size_t old_mid = m - t - h, new_mid = k - t - h;
      const std::size_t c = std::min(old_mid, new_mid);
      // Pairs the middle paragraphs in order and changes the text inside the existing ones, so
      // their paragraph properties survive.
      for (std::size_t j = 0; j < c; ++j)
        apply_text_to_runs(*paras[h + j], old_texts[h + j], next[h + j], deck_run_ops());
      if (new_mid > old_mid) {
        // New paragraphs copy the look of the one just before them. If nothing precedes them, as
        // when A is put in front of B, the first paragraph is the model.
        const EditNode* tmpl = paras[h + c == 0 ? 0 : h + c - 1];
        std::vector<EditNode> added;
        const std::string prefix = edit_name_prefix(*tmpl);
        const EditNode* p_pr = first_child(*tmpl, "pPr");
        const EditNode* end = first_child(*tmpl, "endParaRPr");
        const EditNode* run_props = nullptr;
        if (const EditNode* run = first_child(*tmpl, "r")) run_props = first_child(*run, "rPr");
        // A model without a formatted first run, such as an empty paragraph, lends its end
        // properties instead.
        if (!run_props) run_props = end;
        // The new paragraphs are collected apart from the body, because inserting them one by one
        // could move the model while its properties are still being copied.
        for (std::size_t j = h + c; j < k - t; ++j) {
          EditNode p = new_element(prefix, "p");
          if (p_pr) append_child(p, edit_clone(*p_pr));
          // An empty paragraph gets no run. Its format is then carried by the end properties,
          // which follow last.
          if (!next[j].empty()) append_child(p, new_run(prefix, run_props, next[j]));
          if (end) append_child(p, edit_clone(*end));
          added.push_back(std::move(p));
        }
        // The place: after the template, or before the first paragraph.
        const auto index_of = [&](const EditNode* node) {
          return static_cast<std::ptrdiff_t>(node - body.children.data());
        };
        const std::ptrdiff_t place = h + c == 0 ? index_of(paras[0]) : index_of(tmpl) + 1;
        body.children.insert(body.children.begin() + place, std::make_move_iterator(added.begin()),
                             std::make_move_iterator(added.end()));
        body.self_closing = false;
      } else if (old_mid > new_mid) {
        // Positions are noted before the first erase and then removed from the back, so that each
        // erase leaves the remaining positions valid.
        std::vector<std::ptrdiff_t> gone;
        for (std::size_t j = h + c; j < m - t; ++j)
          gone.push_back(static_cast<std::ptrdiff_t>(paras[j] - body.children.data()));
        for (auto it = gone.rbegin(); it != gone.rend(); ++it)
          body.children.erase(body.children.begin() + *it);
      }
    }
  }
  if (!edit.bold && !edit.italic && !edit.size && !edit.color) return {};
  if (body.children.empty()) return {};
  for (auto& p : body.children) {
    if (!is_named(p, "p")) continue;
    const std::string prefix = edit_name_prefix(p);
    for (auto& run : p.children) {
      // Fields take the format as well, which is how a locked box can still be made bold or
      // coloured.
      if (!is_named(run, "r") && !is_named(run, "fld")) continue;
      EditNode* props = first_child(run, "rPr");
      if (!props) {
        // The properties must be the first child of a run. The pointer is taken after the
        // insertion, which may have moved the children.
        run.children.insert(run.children.begin(), new_element(prefix, "rPr"));
        run.self_closing = false;
        props = &run.children.front();
      }
      apply_deck_run_format(*props, edit);
    }
    // The end properties follow the runs, because new runs and paragraphs are later modelled on
    // them. If they are absent, none are created.
    if (EditNode* end = first_child(p, "endParaRPr")) apply_deck_run_format(*end, edit);
  }
  return {};
}

// Rebuilds the list from the existing sldId elements, so their attributes are kept. Entries that
// new_order does not name are dropped, which is how a slide leaves the presentation. After a
// refusal the tree is incomplete and must be discarded.
Result<void> reorder_slide_list(std::vector<EditNode>& children,
                                std::span<const SlideRef> new_order) {
  EditNode* list = nullptr;
  for (auto& child : children)
    if (is_named(child, "sldIdLst")) {
      list = &child;
      break;
    }
  if (!list) return fail(deck_save_error("no slide list"));
  std::map<std::string, EditNode> by_id;
  std::vector<EditNode> others;
  for (auto& child : list->children) {
    // Whitespace and other nodes between the entries are not carried over.
    if (!child.is_element()) continue;
    if (edit_local_name(child) == "sldId")
      by_id.insert_or_assign(attr(child, "id").value_or(""), std::move(child));
    else
      others.push_back(std::move(child));
  }
  list->children.clear();
  for (const SlideRef& ref : new_order) {
    // Each entry is used up when it is placed. If two slides share an id, the map holds one of
    // them and the second lookup is refused, so a slide is not lost silently.
    auto it = by_id.find(ref.id);
    if (it == by_id.end()) return fail(deck_save_error("slide id"));
    list->children.push_back(std::move(it->second));
    by_id.erase(it);
  }
  // Elements that are not slides move behind the slides, in their old order.
  for (auto& other : others) list->children.push_back(std::move(other));
  list->self_closing = list->children.empty();
  return {};
}

// Takes deleted slides out of the section lists kept in the extension list, which would otherwise
// name ids that no longer exist. A section that loses its last slide stays, with an empty list.
void prune_section_slides(std::vector<EditNode>& children, const std::set<std::string>& ids) {
  if (ids.empty()) return;
  for (auto& child : children) {
    if (!is_named(child, "extLst")) continue;
    for (auto& ext : child.children)
      for (auto& lst : ext.children) {
        if (!is_named(lst, "sectionLst")) continue;
        for (auto& section : lst.children) {
          EditNode* ids_node = first_child(section, "sldIdLst");
          if (!ids_node) continue;
          std::erase_if(ids_node->children, [&](const EditNode& n) {
            return is_named(n, "sldId") && ids.contains(attr(n, "id").value_or(""));
          });
          if (ids_node->children.empty()) ids_node->self_closing = true;
        }
      }
    return;
  }
}

// Drops the relationships that lead to removed parts. The source is the part they belong to,
// against which relative targets are resolved.
Result<std::string> prune_relationships(std::string_view bytes, std::string_view source,
                                        const std::set<std::string>& removed) {
  auto tree = parse_edit_tree(bytes);
  if (!tree) return fail(deck_save_error(tree.error().message));
  EditNode* root = first_element(*tree);
  if (!root) return fail(deck_save_error("empty relationships"));
  std::erase_if(root->children, [&](const EditNode& n) {
    if (!is_named(n, "Relationship")) return false;
    // An external target is an address outside the package, so it is kept even if its text
    // resembles a part name.
    if (ascii_iequal(attr(n, "TargetMode").value_or(""), "External")) return false;
    // From ppt/presentation.xml the target slides/slide9.xml resolves to ppt/slides/slide9.xml,
    // the form in which the removed names are given.
    return removed.contains(resolve_rel_target(source, attr(n, "Target").value_or("")));
  });
  std::string out;
  write_nodes(out, *tree);
  return out;
}

Result<PackageChanges> rewrite_deck(const EditPackage& package, const DeckEdits& edits) {
  // Slide positions in the edits count along this list, the same one the outline was built from.
  const SlideList list = TW_TRY(read_slide_list(package));
  const std::size_t n = list.slides.size();
  PackageChanges changes;

  const auto part_bytes = [&](const std::string& name) -> Result<std::string_view> {
    auto it = package.parts.find(name);
    if (it == package.parts.end()) return fail(deck_save_error(name));
    return std::string_view(it->second);
  };

  // Text edits, slide by slide in ascending order, record order within a slide.
  std::map<std::uint64_t, std::vector<const TextEdit*>> groups;
  for (const TextEdit& e : edits.texts) groups[e.slide].push_back(&e);
  // A notes slide two slides share takes the edits of one slide only: a second one would
  // start from the stored part again and silently drop the first.
  std::map<std::string, std::uint64_t> notes_edited_by;
  for (const auto& [slide, group] : groups) {
    // A position past the end is refused before it is used as an index.
    if (slide >= n) return fail(deck_save_error("slide " + std::to_string(slide)));
    const std::string& part = list.slides[slide].part;
    std::map<std::string, const TextEdit*> boxes;
    const TextEdit* notes = nullptr;
    // Notes live in a part of their own and are set aside. If a box is named twice in a group, the
    // later edit takes effect.
    for (const TextEdit* e : group) {
      if (e->key == "notes")
        notes = e;
      else
        boxes[e->key] = e;
    }
    if (!boxes.empty()) {
      auto tree = parse_edit_tree(TW_TRY(part_bytes(part)));
      if (!tree) return fail(deck_save_error(tree.error().message));
      EditNode* root = first_element(*tree);
      if (!root) return fail(deck_save_error(part));
      std::size_t matched = 0;
      EditNode* c_sld = first_child(*root, "cSld");
      EditNode* sp_tree = c_sld ? first_child(*c_sld, "spTree") : nullptr;
      if (sp_tree) {
        // Numbering has to start at 0 for the keys to match the outline: b4 is the fifth body of
        // the walk.
        std::uint64_t counter = 0;
        TW_TRY(walk_text_bodies(*sp_tree, counter, [&](const TextBodyAt& at) -> Result<void> {
          auto it = boxes.find("b" + std::to_string(at.number));
          if (it == boxes.end()) return {};
          ++matched;
          return rewrite_text_box(*at.body, *it->second);
        }));
      }
      // Numbers do not repeat within a walk, so a key can match once at most. A lower count means
      // that some key names no box, for instance when the slide has no shape tree, and the whole
      // edit is refused.
      if (matched != boxes.size()) return fail(deck_save_error("text box not found"));
      std::string out;
      write_nodes(out, *tree);
      changes.replaced[part] = std::move(out);
    }
    if (notes) {
      auto notes_name = notes_part_of(package, part);
      if (!notes_name) return fail(deck_save_error("no notes"));
      if (auto [it, fresh] = notes_edited_by.try_emplace(*notes_name, slide); !fresh)
        return fail(deck_save_error("shared notes"));
      auto tree = parse_edit_tree(TW_TRY(part_bytes(*notes_name)));
      if (!tree) return fail(deck_save_error(tree.error().message));
      EditNode* root = first_element(*tree);
      if (!root) return fail(deck_save_error("no notes body"));
      EditNode* body = notes_body_of(root->children);
      if (!body) return fail(deck_save_error("no notes body"));
      TW_TRY(rewrite_text_box(*body, *notes));
      std::string out;
      write_nodes(out, *tree);
      changes.replaced[*notes_name] = std::move(out);
    }
  }

  if (!edits.order) return changes;
  const auto& order = *edits.order;
  std::set<std::uint64_t> kept;
  std::vector<SlideRef> new_order;
  // The order lists the slides to keep, in their new sequence. With four slides, 2 0 3 keeps three
  // of them, moves the third to the front and deletes the second. A repeated or unknown position
  // is refused.
  for (std::uint64_t pos : order) {
    if (pos >= n || !kept.insert(pos).second) return fail(deck_save_error("slide order"));
    new_order.push_back(list.slides[pos]);
  }
  std::vector<const SlideRef*> deleted;
  for (std::size_t i = 0; i < n; ++i)
    if (!kept.contains(i)) deleted.push_back(&list.slides[i]);

  auto pres_tree = parse_edit_tree(TW_TRY(part_bytes(list.presentation)));
  if (!pres_tree) return fail(deck_save_error(pres_tree.error().message));
  EditNode* root = first_element(*pres_tree);
  if (!root) return fail(deck_save_error("presentation"));
  // Comparing with the sorted positions separates moving from deleting. The order 0 2 3 is a plain
  // deletion and is allowed in a deck with sections, while 2 0 3 is a move and is refused there.
  const std::vector<std::uint64_t> ascending(kept.begin(), kept.end());
  if (order != ascending && has_sections(root->children))
    return fail(std::string(kDeckSectionsMoveText));
  if (!deleted.empty()) {
    // Links are gathered from the whole deck as stored, so a link from a slide that is itself
    // being deleted still blocks the deletion.
    const std::set<std::string> linked = linked_slides(package, list);
    for (const SlideRef* d : deleted)
      if (linked.contains(d->part)) return fail(std::string(kDeckLinkedDeleteText));
  }
  // The order is the one already stored, so the presentation part is not rewritten and the text
  // edits alone are returned.
  if (deleted.empty() && order == ascending) return changes;

  TW_TRY(reorder_slide_list(root->children, new_order));
  std::set<std::string> deleted_ids;
  for (const SlideRef* d : deleted) deleted_ids.insert(d->id);
  prune_section_slides(root->children, deleted_ids);
  changes.replaced[list.presentation] = write_edit_tree(*pres_tree);
  // A move changes nothing but the slide list. The steps below are needed for deletions.
  if (deleted.empty()) return changes;

  std::set<std::string> removal;
  std::map<std::string, std::string> notes_of;
  for (const SlideRef& s : list.slides)
    if (auto notes = notes_part_of(package, s.part)) notes_of[s.part] = *notes;
  for (const SlideRef* d : deleted) {
    removal.insert(d->part);
    auto notes = notes_of.find(d->part);
    if (notes == notes_of.end()) continue;
    // A notes part that a different slide part also refers to is kept, since deleting it would
    // take the notes from that slide.
    bool shared = false;
    for (const auto& [slide, other] : notes_of)
      if (slide != d->part && other == notes->second) shared = true;
    if (!shared) removal.insert(notes->second);
  }
  // A removed part takes its own relationship part with it, if the package has one.
  std::set<std::string> rels;
  for (const std::string& name : removal) {
    const std::string r = rels_part_name(name);
    if (package.parts.contains(r)) rels.insert(r);
  }
  const std::string pres_rels = rels_part_name(list.presentation);
  auto pres_rels_bytes = package.parts.find(pres_rels);
  if (pres_rels_bytes == package.parts.end())
    return fail(deck_save_error("presentation relationships"));
  // Relationships lead to slides and notes, not to relationship parts, so the shorter set is
  // enough here. The content types below get the full set.
  changes.replaced[pres_rels] =
      TW_TRY(prune_relationships(pres_rels_bytes->second, list.presentation, removal));
  std::set<std::string> all = removal;
  all.insert(rels.begin(), rels.end());
  auto types = package.parts.find("[Content_Types].xml");
  if (types == package.parts.end()) return fail(deck_save_error("[Content_Types].xml"));
  changes.replaced["[Content_Types].xml"] =
      TW_TRY(prune_content_type_overrides(types->second, all));
  // A slide may have been edited and deleted in the same save. Its rewritten text is discarded, so
  // that no part is both replaced and removed.
  for (const std::string& name : removal) changes.replaced.erase(name);
  changes.removed = std::move(all);
  return changes;
}

}  // namespace tw::office::edit
