/*
 * Converts between the child elements of a Word run and plain text, where a tab element stands for
 * one tab character. Reading joins the texts; writing throws away everything but the run
 * properties and rebuilds the rest from the string. A new run first gets a copy of the paragraph
 * mark's properties and then goes through the same rewrite. The three operations are bundled as
 * callbacks, so that the general run-diffing code needs no knowledge of Word's element names.
 */
#include <algorithm>

#include "base/utf8.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::office::edit::word {

namespace {

EditNode new_element(std::string name, bool self_closing) {
  EditNode n;
  n.kind = EditNode::Kind::Element;
  // The length has to be read before the name is moved away on the next line.
  n.name_len = name.size();
  n.text = EditText(std::move(name));
  n.self_closing = self_closing;
  return n;
}

// Copies `rpr` without the children that record tracked changes.
EditNode rpr_without_tracking(const EditNode& rpr, bool changes_too) {
  // Works on a clone, so the template in the source paragraph keeps its tracking records.
  EditNode copy = edit_clone(rpr);
  std::erase_if(copy.children, [&](const EditNode& c) {
    if (!c.is_element()) return false;
    const auto name = edit_local_name(c);
    if (name == "rPrChange") return true;
    return changes_too &&
           (name == "ins" || name == "del" || name == "moveTo" || name == "moveFrom");
  });
  if (copy.children.empty()) copy.self_closing = true;
  return copy;
}

}  // namespace

// Other children, such as `br`, add nothing to the text.
std::string word_run_text(std::span<const EditNode> run_children) {
  std::string out;
  for (const EditNode& child : run_children) {
    if (!child.is_element()) continue;
    const auto name = edit_local_name(child);
    if (name == "t")
      out += edit_text_content(child);
    else if (name == "tab")
      out += '\t';
  }
  return out;
}

// Text with n tabs splits into n + 1 segments, and empty ones write no `t`: "\tx" gives a `tab`
// and then one `t` with "x".
void set_run_text(EditNode& run, std::string_view text) {
  const std::string prefix = edit_name_prefix(run);
  std::erase_if(run.children,
                [](const EditNode& c) { return !c.is_element() || edit_local_name(c) != "rPr"; });
  std::size_t from = 0;
  bool first = true;
  while (true) {
    const std::size_t tab = text.find('\t', from);
    const std::string_view segment =
        text.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from);
    if (!first) run.children.push_back(new_element(prefix + "tab", true));
    if (!segment.empty()) {
      EditNode t = new_element(prefix + "t", false);
      // Without this attribute a reader may drop spaces at the ends of the text.
      const AttrChange space[] = {{"xml:space", std::string("preserve")}};
      std::string tag = start_tag_set_attrs(t.text.str(), space);
      t.text = EditText(std::move(tag));
      t.children.push_back(EditNode::raw(xml::EventKind::Text, EditText(escape_xml_text(segment))));
      run.children.push_back(std::move(t));
    }
    first = false;
    if (tab == std::string_view::npos) break;
    from = tab + 1;
  }
  // Set both ways: a run with nothing left closes itself, and a formerly self-closing one opens up
  // for its new children.
  run.self_closing = run.children.empty();
}

void word_new_run(EditNode& paragraph, std::string_view text, std::string_view prefix) {
  EditNode run = new_element(std::string(prefix) + "r", false);
  for (const EditNode& child : paragraph.children) {
    if (!child.is_element() || edit_local_name(child) != "pPr") continue;
    for (const EditNode& mark : child.children)
      if (mark.is_element() && edit_local_name(mark) == "rPr") {
        // The mark's insertion and deletion records describe the paragraph mark, not the text of
        // the new run.
        run.children.push_back(rpr_without_tracking(mark, true));
        break;
      }
    break;
  }
  // Must follow the copying of `rPr`, because the text is appended behind what the run already
  // holds.
  set_run_text(run, text);
  static constexpr std::string_view kLeading[] = {"pPr",      "bookmarkStart", "bookmarkEnd",
                                                  "proofErr", "permStart",     "permEnd"};
  edit_insert_child(paragraph.children, kLeading, std::move(run));
}

RunOps word_run_ops(std::string prefix) {
  RunOps ops;
  ops.text = [](const EditNode& run) { return word_run_text(run.children); };
  ops.set_text = [](EditNode& run, std::string_view text) { set_run_text(run, text); };
  // Only appending needs the stored prefix; the other two work from an existing run.
  ops.append = [prefix = std::move(prefix)](EditNode& paragraph, std::string_view text) {
    word_new_run(paragraph, text, prefix);
  };
  return ops;
}

// Shared with the save: a template rPr copied without its change record.
EditNode rpr_copy_for_new_run(const EditNode& rpr) { return rpr_without_tracking(rpr, false); }
EditNode mark_rpr_copy(const EditNode& rpr) { return rpr_without_tracking(rpr, true); }
EditNode new_edit_element(std::string name, bool self_closing) {
  return new_element(std::move(name), self_closing);
}

}  // namespace tw::office::edit::word
