#include <algorithm>

#include "base/utf8.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::office::edit::word {

namespace {

std::u32string to_u32(std::string_view text) {
  std::u32string out;
  std::size_t pos = 0;
  while (pos < text.size()) out.push_back(utf8_next(text, pos));
  return out;
}

std::string to_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) utf8_append(out, c);
  return out;
}

bool is_run(const EditNode& node) { return node.is_element() && edit_local_name(node) == "r"; }

EditNode new_element(std::string name, bool self_closing) {
  EditNode n;
  n.kind = EditNode::Kind::Element;
  n.name_len = name.size();
  n.text = EditText(std::move(name));
  n.self_closing = self_closing;
  return n;
}

// Copies `rpr` without the children that record tracked changes.
EditNode rpr_without_tracking(const EditNode& rpr, bool changes_too) {
  EditNode copy = edit_clone(rpr);
  std::erase_if(copy.children, [&](const EditNode& c) {
    if (!c.is_element()) return false;
    const auto name = edit_local_name(c);
    if (name == "rPrChange") return true;
    return changes_too && (name == "ins" || name == "del" || name == "moveTo" || name == "moveFrom");
  });
  if (copy.children.empty()) copy.self_closing = true;
  return copy;
}

}  // namespace

std::string element_prefix(const EditNode& element) {
  const auto name = element.qualified_name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

void apply_text_to_runs(EditNode& paragraph, std::string_view old_utf8, std::string_view new_utf8,
                        const RunOps& ops) {
  if (old_utf8 == new_utf8) return;
  const std::u32string o = to_u32(old_utf8);
  const std::u32string n = to_u32(new_utf8);
  std::size_t p = 0;
  while (p < o.size() && p < n.size() && o[p] == n[p]) ++p;
  std::size_t s = 0;
  while (s < o.size() - p && s < n.size() - p && o[o.size() - 1 - s] == n[n.size() - 1 - s]) ++s;
  const std::size_t cut_end = o.size() - s;
  const std::u32string inserted = n.substr(p, n.size() - s - p);

  struct RunAt {
    std::size_t index;
    std::size_t start;
    std::size_t end;
    std::u32string text;
  };
  std::vector<RunAt> runs;
  std::size_t at = 0;
  for (std::size_t i = 0; i < paragraph.children.size(); ++i) {
    if (!is_run(paragraph.children[i])) continue;
    std::u32string text = to_u32(ops.text(paragraph.children[i]));
    runs.push_back({i, at, at + text.size(), std::move(text)});
    at += runs.back().text.size();
  }
  if (runs.empty()) {
    if (!inserted.empty()) {
      ops.append(paragraph, to_utf8(inserted));
      paragraph.self_closing = false;
    }
    return;
  }

  std::size_t target = runs.size();
  for (std::size_t k = 0; k < runs.size() && target == runs.size(); ++k)
    if (runs[k].start < p && p <= runs[k].end) target = k;
  for (std::size_t k = 0; k < runs.size() && target == runs.size(); ++k)
    if (runs[k].start <= p && p < runs[k].end) target = k;
  if (target == runs.size()) target = runs.size() - 1;

  std::vector<std::size_t> removed;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const RunAt& run = runs[k];
    const auto clamp = [&](std::size_t x) { return x < run.start ? run.start : std::min(x, run.end); };
    const std::u32string& t = run.text;
    const std::size_t head = std::min(clamp(p) - run.start, t.size());
    const std::size_t tail = std::min(clamp(cut_end) - run.start, t.size());
    std::u32string next = t.substr(0, head);
    if (k == target) next += inserted;
    next += t.substr(tail);
    if (next.empty())
      removed.push_back(run.index);
    else if (next != t)
      ops.set_text(paragraph.children[run.index], to_utf8(next));
  }
  for (auto it = removed.rbegin(); it != removed.rend(); ++it)
    paragraph.children.erase(paragraph.children.begin() + std::ptrdiff_t(*it));
}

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

void set_run_text(EditNode& run, std::string_view text) {
  const std::string prefix = element_prefix(run);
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
  run.self_closing = run.children.empty();
}

void word_new_run(EditNode& paragraph, std::string_view text, std::string_view prefix) {
  EditNode run = new_element(std::string(prefix) + "r", false);
  for (const EditNode& child : paragraph.children) {
    if (!child.is_element() || edit_local_name(child) != "pPr") continue;
    for (const EditNode& mark : child.children)
      if (mark.is_element() && edit_local_name(mark) == "rPr") {
        run.children.push_back(rpr_without_tracking(mark, true));
        break;
      }
    break;
  }
  set_run_text(run, text);
  static constexpr std::string_view kLeading[] = {"pPr",      "bookmarkStart", "bookmarkEnd",
                                                  "proofErr", "permStart",     "permEnd"};
  edit_insert_child(paragraph.children, kLeading, std::move(run));
}

RunOps word_run_ops(std::string prefix) {
  RunOps ops;
  ops.text = [](const EditNode& run) { return word_run_text(run.children); };
  ops.set_text = [](EditNode& run, std::string_view text) { set_run_text(run, text); };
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
