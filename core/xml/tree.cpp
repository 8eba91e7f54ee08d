/*
 * Builds a bounded, read-only element tree from XML bytes and answers queries on it.
 * xml_parse_tree checks the encoding, then TreeBuilder pulls events from a Reader, keeping a stack
 * of open elements and a list of finished children for each level, and moves each element into its
 * parent's list when it closes. Nodes are allocated in the arena of the XmlTree they end up in, so
 * pointers and views from the find functions hold only while that tree lives. The attribute
 * readers work on plain spans and are independent of the parse.
 */
#include "core/xml/tree.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/utf8.h"
#include "core/xml/text.h"
#include "core/xml/xml.h"

namespace tw::xml {

namespace {

// Both helpers return the bare error, which converts to whichever Result the caller returns, so
// open() and build() can share them.
std::unexpected<Error> limit(std::string_view what) {
  return fail(std::string(what), std::string(kTreeLimitKind));
}
std::unexpected<Error> refused(std::string_view what) {
  return fail(std::string(what), std::string(kTreeRefusedKind));
}

// The part of a tag name after its first ':' (the whole name without one).
std::string_view after_first_colon(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Differs from after_first_colon only when there are several colons: "a:b:c" gives "c" here and
// "b:c" there. Element names are cut at the first colon, the attribute lookups by local key at the
// last.
std::string_view after_last_colon(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool is_namespace_declaration(std::string_view key) {
  return key == "xmlns" || key.starts_with("xmlns:");
}

const XmlAttr* first_with_local_key(std::span<const XmlAttr> attributes, std::string_view name) {
  for (const auto& a : attributes)
    if (after_last_colon(a.key) == name) return &a;
  return nullptr;
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The branch of an AlternateContent element that stands in its place: the first Choice whose
// first slicer carries a name, else the first Fallback, else the first Choice; none without
// either.
XmlNode* chosen_branch(XmlNode& alternate) {
  // Only direct children are candidates. With two Choices and a Fallback, a named slicer in the
  // second Choice makes that one win; without any named slicer the Fallback does. The result
  // points into alternate.children and holds until that vector changes.
  XmlNode* first_choice = nullptr;
  for (auto& child : alternate.children) {
    if (child.name != "Choice") continue;
    if (!first_choice) first_choice = &child;
    // Only the first slicer found in a Choice is looked at; a nameless one is not made up for by a
    // later one with a name.
    if (const XmlNode* slicer = xml_find_descendant(child, "slicer")) {
      for (const auto& a : slicer->attributes)
        if (a.key == "name") return &child;
    }
  }
  for (auto& child : alternate.children)
    if (child.name == "Fallback") return &child;
  return first_choice;
}

// Turns one document's events into nodes, bottom up. kids_[0] holds finished top-level nodes and
// kids_[n] the finished children of open_[n - 1]. For <a><b/><c/></a>, b and c gather in kids_[1];
// when a closes they move into its children and a itself goes to kids_[0].
class TreeBuilder {
 public:
  // The top-level list must exist from the start, because close() puts the root into kids_[level -
  // 1], which is kids_[0].
  explicit TreeBuilder(std::pmr::memory_resource* arena) : arena_(arena) { kids_.emplace_back(); }

  Result<XmlNode> build(std::string_view bytes) {
    // Nesting is bounded here, with its own error kind: the reader's bound sits one level
    // deeper so that it never answers first.
    Reader reader(bytes, {.max_depth = kTreeMaxDepth + 1});
    for (;;) {
      auto e = reader.next();
      if (!e) return refused("the document is not well-formed XML");
      switch (e->kind) {
        case EventKind::StartTag:
        case EventKind::EmptyTag: {
          TW_TRY(open(*e));
          // An empty tag gets no end tag event, so it is closed at once and takes the same path as
          // any other element.
          if (e->kind == EventKind::EmptyTag) close();
          break;
        }
        case EventKind::EndTag:
          // close() takes open_.back() without a check of its own, so an empty stack has to be
          // caught here.
          if (open_.empty()) return refused("an end tag closes nothing");
          close();
          break;
        case EventKind::Text:
        case EventKind::CData:
        case EventKind::EntityRef:
        case EventKind::CharRef:
          // Text outside the root, and text after an element's first child, are not kept.
          if (open_.empty() || !kids_[open_.size()].empty()) break;
          if (!push_entity_text(text_, *e)) return refused("a reference names no character");
          break;
        case EventKind::Pi:
          return refused("a processing instruction");
        case EventKind::Doctype:
          return refused("a document type declaration");
        case EventKind::Comment:
        case EventKind::Declaration:
          break;
        case EventKind::End:
        case EventKind::NeedMore:
          if (!open_.empty()) return refused("the document ends inside an element");
          break;
      }
      // The first top-level element is the document; what follows it is not read.
      if (open_.empty() && !kids_.front().empty()) return std::move(kids_.front().front());
      if (e->kind == EventKind::End) return refused("the document has no element");
    }
  }

 private:
  Result<void> open(const Event& e) {
    // Counted before the comparison, so element 600,000 still passes and the next fails. Elements
    // in alternatives that are later dropped count too.
    if (++elements_ > kTreeMaxElements) return limit("too many elements");
    // Tested before the push: an element at depth 256 is accepted, one inside it is not.
    if (open_.size() >= kTreeMaxDepth) return limit("elements nest too deeply");
    // The parent's text ends where its first child starts.
    if (!open_.empty() && kids_[open_.size()].empty()) open_.back().text.assign(text_);
    text_.clear();
    // The node starts out on the arena, so moving it through open_ and kids_ into its parent hands
    // over its buffers instead of copying them.
    XmlNode node(arena_);
    node.name.assign(after_first_colon(e.name));
    // A monotonic arena does not reuse freed blocks, so growing step by step would leave the old
    // buffers behind. Skipped namespace declarations make this at most too large.
    node.attributes.reserve(e.attributes.size());
    for (const auto& a : e.attributes) {
      if (is_namespace_declaration(a.name)) continue;
      auto value = attribute_value(a.value);
      if (!value) return refused("an attribute value holds a reference that names nothing");
      node.attributes.emplace_back(a.name, *value);
    }
    open_.push_back(std::move(node));
    // An element at this depth may have been here before; its list is then reused, already emptied
    // by close().
    if (kids_.size() < open_.size() + 1) kids_.emplace_back();
    return {};
  }

  // Needs an open element. Elements close from the inside out, so a nested AlternateContent has
  // been resolved before chosen_branch looks at the outer one.
  void close() {
    const std::size_t level = open_.size();
    XmlNode node = std::move(open_.back());
    open_.pop_back();
    std::vector<XmlNode>& mine = kids_[level];
    // The text of an element without children is still being collected.
    if (mine.empty()) node.text.assign(text_);
    text_.clear();
    node.children.reserve(mine.size());
    for (auto& child : mine) node.children.push_back(std::move(child));
    // Drops the moved-from nodes but keeps the vector's capacity for the next element at this
    // depth.
    mine.clear();
    std::vector<XmlNode>& parent = kids_[level - 1];
    if (node.name != "AlternateContent") {
      parent.push_back(std::move(node));
      return;
    }
    // The children of the chosen branch take the place of the whole element: a Choice holding x
    // and a Fallback holding y leave just y in the parent when no slicer is named. The wrapper and
    // the branch node do not appear in the tree.
    if (XmlNode* branch = chosen_branch(node)) {
      for (auto& child : branch->children) parent.push_back(std::move(child));
    }
  }

  // Not owned; it must outlive both the builder and the nodes made with it.
  std::pmr::memory_resource* arena_;
  std::size_t elements_ = 0;
  std::vector<XmlNode> open_;
  // The finished children of each open element, the top level first; kept between elements
  // so that their room is reused.
  std::vector<std::vector<XmlNode>> kids_;
  // The text of the innermost open element while it has no child yet.
  std::string text_;
};

}  // namespace

Result<std::shared_ptr<const XmlTree>> xml_parse_tree(std::string_view bytes) {
  if (!utf8_valid(bytes)) return refused("the document is not UTF-8");
  auto tree = std::make_shared<XmlTree>();
  TreeBuilder builder(&tree->arena_);
  // root_ was constructed on the same arena the builder uses, so this assignment takes over the
  // buffers; with unequal allocators it would have to move element by element.
  tree->root_ = TW_TRY(builder.build(bytes));
  return tree;
}

// Copying a pmr container does not carry its allocator over: the copy uses the default memory
// resource at every level, which frees it from the tree's arena.
XmlNode xml_node_clone(const XmlNode& node) { return XmlNode(node); }

const XmlNode* xml_find_child(std::span<const XmlNode> children, std::string_view name) {
  for (const auto& child : children)
    if (child.name == name) return &child;
  return nullptr;
}

// Does not backtrack: if the first child called "a" has no "b", the path a, b fails even when a
// second "a" has one. An empty path gives null, not the start node.
const XmlNode* xml_find_path(const XmlNode& node, std::span<const std::string_view> names) {
  const XmlNode* at = &node;
  for (std::string_view name : names) {
    at = xml_find_child(at->children, name);
    if (!at) return nullptr;
  }
  return names.empty() ? nullptr : at;
}

const XmlNode* xml_find_path(const XmlNode& node, std::initializer_list<std::string_view> names) {
  return xml_find_path(node, std::span<const std::string_view>(names.begin(), names.size()));
}

const XmlNode* xml_find_descendant(const XmlNode& node, std::string_view name) {
  for (const auto& child : node.children) {
    if (child.name == name) return &child;
    if (const XmlNode* found = xml_find_descendant(child, name)) return found;
  }
  return nullptr;
}

// Appends without clearing out, so several calls can gather into one vector. The pointers lead
// into the tree and do not keep it alive.
void xml_collect_descendants(const XmlNode& node, std::string_view name,
                             std::vector<const XmlNode*>& out) {
  for (const auto& child : node.children) {
    if (child.name == name) out.push_back(&child);
    xml_collect_descendants(child, name, out);
  }
}

std::int64_t xml_attr_i64(std::span<const XmlAttr> attributes, std::string_view key,
                          std::int64_t fallback) {
  for (const auto& a : attributes) {
    if (a.key != key) continue;
    std::string_view v = trim_ascii_space(a.value);
    bool negative = false;
    if (!v.empty() && (v.front() == '+' || v.front() == '-')) {
      negative = v.front() == '-';
      v.remove_prefix(1);
    }
    if (v.empty()) return fallback;
    // Gathered as a negative number, whose range reaches one further.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : v) {
      if (c < '0' || c > '9') return fallback;
      const int d = c - '0';
      // Stops before value * 10 - d would pass the minimum. For d = 8 the bound is
      // -922337203685477580, which just reaches it; for d = 9 the division rounds toward zero to
      // -922337203685477579, so the same value is turned away.
      if (value < (kMin + d) / 10) return fallback;
      value = value * 10 - d;
    }
    if (!negative) {
      // The minimum has no positive counterpart, so "9223372036854775808" without a minus gives
      // the fallback, while with one it is a valid result.
      if (value == kMin) return fallback;
      value = -value;
    }
    return value;
  }
  return fallback;
}

std::optional<double> xml_attr_f64(std::span<const XmlAttr> attributes, std::string_view name) {
  const XmlAttr* a = first_with_local_key(attributes, name);
  if (!a) return std::nullopt;
  const std::string_view v = trim_ascii_space(a->value);
  // Digits, a point and an exponent only: the C library would also read "inf", "nan" and
  // hexadecimal forms.
  std::size_t at = 0;
  if (at < v.size() && (v[at] == '+' || v[at] == '-')) ++at;
  std::size_t digits = 0;
  while (at < v.size() && v[at] >= '0' && v[at] <= '9') ++at, ++digits;
  if (at < v.size() && v[at] == '.') {
    ++at;
    while (at < v.size() && v[at] >= '0' && v[at] <= '9') ++at, ++digits;
  }
  // Digits on either side of the point are enough: "5." and ".5" pass, "." and "-" do not.
  if (digits == 0) return std::nullopt;
  if (at < v.size() && (v[at] == 'e' || v[at] == 'E')) {
    ++at;
    if (at < v.size() && (v[at] == '+' || v[at] == '-')) ++at;
    std::size_t exponent = 0;
    while (at < v.size() && v[at] >= '0' && v[at] <= '9') ++at, ++exponent;
    if (exponent == 0) return std::nullopt;
  }
  if (at != v.size()) return std::nullopt;
  // strtod needs a terminating zero, which a trimmed view cannot promise.
  const std::string text(v);
  const double value = std::strtod(text.c_str(), nullptr);
  // A well-formed number can still be too large: "1e999" becomes infinity and is refused.
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The value is compared as written, without trimming or folding case, so "Off" and " 0" count as
// on.
bool xml_attr_on(std::span<const XmlAttr> attributes) {
  const XmlAttr* a = first_with_local_key(attributes, "val");
  if (!a) return true;
  return !(a->value == "0" || a->value == "off" || a->value == "none" || a->value == "false");
}

std::optional<std::string_view> xml_attr_prefixed(std::span<const XmlAttr> attributes,
                                                  std::string_view local) {
  for (const auto& a : attributes) {
    const std::size_t colon = a.key.find(':');
    if (colon != std::string_view::npos && std::string_view(a.key).substr(colon + 1) == local)
      return std::string_view(a.value);
  }
  return std::nullopt;
}

ShowState xml_attr_show(std::span<const XmlAttr> attributes) {
  for (const auto& a : attributes) {
    if (a.key != "show") continue;
    return a.value == "1" || a.value == "on" || a.value == "true" ? ShowState::Shown
                                                                  : ShowState::Hidden;
  }
  return ShowState::NotStated;
}

// The strings are copied, so the result may outlive the attributes. An empty value is still a
// value; only a missing attribute leaves its field unset.
WidthHeight xml_attr_w_h(std::span<const XmlAttr> attributes) {
  WidthHeight out;
  if (const XmlAttr* w = first_with_local_key(attributes, "w")) out.w = std::string(w->value);
  if (const XmlAttr* h = first_with_local_key(attributes, "h")) out.h = std::string(h->value);
  return out;
}

}  // namespace tw::xml
