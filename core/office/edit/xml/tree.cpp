#include "core/office/edit/xml/tree.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/xml/scan.h"
#include "core/xml/text.h"

namespace tw::office::edit {

namespace {

// The attributes of a raw start tag in order, each once: a name repeated is passed over, and
// the first malformed attribute ends the walk (what follows it cannot be read reliably). `fn`
// gets the name, the raw value and its quote, and answers false to stop.
template <class Fn>
void each_attr(std::string_view tag, Fn&& fn) {
  const char* p = tag.data();
  const std::size_t size = tag.size();
  if (size == 0 || !xml::scan::name_start(p[0])) return;
  std::size_t at = xml::scan::name_end(p, 1, size);
  std::vector<std::string_view> seen;
  for (;;) {
    const std::size_t before = at;
    while (at < size && xml::scan::is_space(p[at])) ++at;
    if (at >= size || at == before || !xml::scan::name_start(p[at])) return;
    const std::size_t name_at = at;
    at = xml::scan::name_end(p, at + 1, size);
    const std::string_view name = tag.substr(name_at, at - name_at);
    while (at < size && xml::scan::is_space(p[at])) ++at;
    if (at >= size || p[at] != '=') return;
    ++at;
    while (at < size && xml::scan::is_space(p[at])) ++at;
    if (at >= size || (p[at] != '"' && p[at] != '\'')) return;
    const char quote = p[at];
    const std::size_t close = tag.find(quote, at + 1);
    if (close == std::string_view::npos) return;
    const std::string_view value = tag.substr(at + 1, close - at - 1);
    at = close + 1;
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
    seen.push_back(name);
    if (!fn(name, value, quote)) return;
  }
}

std::string_view tag_name(std::string_view tag) {
  if (tag.empty() || !xml::scan::name_start(tag[0])) return {};
  return tag.substr(0, xml::scan::name_end(tag.data(), 1, tag.size()));
}

// The five markup characters and a carriage return as references; in an attribute value also
// the tab and the line feed, which a reader would otherwise turn into spaces.
void append_escaped(std::string& out, std::string_view value, bool attribute) {
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += attribute ? "&#9;" : "\t";
        break;
      case '\n':
        out += attribute ? "&#10;" : "\n";
        break;
      default:
        out += c;
    }
  }
}

void append_attr_escaped(std::string& out, std::string_view value) {
  append_escaped(out, value, true);
}

// A value copied as written into double quotes: one that stood in single quotes may hold a
// double quote, which would end the new value early.
void append_raw_value(std::string& out, std::string_view value, char quote) {
  if (quote == '"') {
    out += value;
    return;
  }
  for (char c : value) {
    if (c == '"')
      out += "&quot;";
    else
      out += c;
  }
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The reader's error at its place in the whole part (`base`: the bytes in front of what it read).
Error reader_error(const xml::Reader& reader, std::size_t base) {
  return Error(fmt::format(fmt::runtime(kReaderErrorText), base + reader.error_offset(),
                           reader.error().kind));
}

void append_text(std::string& out, const EditNode& node) {
  if (node.is_element()) {
    for (const auto& child : node.children) append_text(out, child);
    return;
  }
  const std::string_view t = node.text.str();
  xml::Event e;
  e.kind = node.event;
  switch (node.event) {
    case xml::EventKind::Text:
      // Text read from a part never holds a reference (each is an event of its own); text put
      // in by `edit_set_text` is one escaped run.
      if (t.find('&') != std::string_view::npos) {
        if (auto expanded = xml::expand_predefined(t)) out += *expanded;
        return;
      }
      e.text = t;
      break;
    case xml::EventKind::CData:
      e.text = t.substr(9, t.size() - 12);
      break;
    case xml::EventKind::CharRef:
      e.text = t.substr(2, t.size() - 3);
      break;
    case xml::EventKind::EntityRef:
      e.name = t.substr(1, t.size() - 2);
      break;
    default:
      return;
  }
  // A reference to no character, or to an entity other than the five, adds nothing.
  (void)xml::push_entity_text(out, e);
}

}  // namespace

Result<std::vector<EditNode>> parse_edit_tree(std::string_view part) {
  std::vector<EditNode> top;
  // A byte-order mark is kept as a node of its own in front of what the reader reads.
  std::string_view bytes = part;
  std::size_t base = 0;
  if (bytes.starts_with(kUtf8Bom)) {
    top.push_back(EditNode::raw(xml::EventKind::Text, EditText::view(bytes.substr(0, 3))));
    bytes.remove_prefix(3);
    base = 3;
  }
  // One level more than the tree takes, so that its own limit answers first.
  xml::Limits limits;
  limits.max_depth = kEditMaxOpen + 1;
  xml::Reader reader(bytes, limits);
  std::vector<EditNode> open;
  auto sink = [&]() -> std::vector<EditNode>& { return open.empty() ? top : open.back().children; };
  // An event ends where the next begins: the node placed last gets its text once the next
  // event is read.
  enum class Fill : std::uint8_t { None, StartTag, EmptyTag, EndTag, Raw };
  Fill fill = Fill::None;
  EditNode* filled = nullptr;
  std::size_t from = 0;
  for (;;) {
    if (!reader.advance()) {
      const std::string_view what = reader.error().kind;
      if (what == "element not closed") return fail(std::string(kUnclosedText));
      if (what == "DOCTYPE after the root element") return fail(std::string(kDoctypeText));
      return fail(reader_error(reader, base));
    }
    const xml::Event& e = reader.event();
    const std::size_t end = e.offset;
    switch (fill) {
      case Fill::StartTag:
        filled->text = EditText::view(bytes.substr(from + 1, end - from - 2));
        break;
      case Fill::EmptyTag:
        filled->text = EditText::view(bytes.substr(from + 1, end - from - 3));
        break;
      case Fill::EndTag:
        filled->end_tag = bytes.substr(from + 2, end - from - 3);
        break;
      case Fill::Raw:
        filled->text = EditText::view(bytes.substr(from, end - from));
        break;
      case Fill::None:
        break;
    }
    fill = Fill::None;
    from = e.offset;
    switch (e.kind) {
      case xml::EventKind::End:
        if (!open.empty()) return fail(std::string(kUnclosedText));
        return top;
      case xml::EventKind::NeedMore:
        return fail(std::string(kUnclosedText));
      case xml::EventKind::Doctype:
        return fail(std::string(kDoctypeText));
      case xml::EventKind::StartTag: {
        if (open.size() >= kEditMaxOpen) return fail(std::string(kNestedTooDeepText));
        EditNode& n = open.emplace_back();
        n.kind = EditNode::Kind::Element;
        n.name_len = e.name.size();
        filled = &n;
        fill = Fill::StartTag;
        break;
      }
      case xml::EventKind::EmptyTag: {
        EditNode& n = sink().emplace_back();
        n.kind = EditNode::Kind::Element;
        n.name_len = e.name.size();
        n.self_closing = true;
        filled = &n;
        fill = Fill::EmptyTag;
        break;
      }
      case xml::EventKind::EndTag: {
        if (open.empty()) return fail(std::string(kUnbalancedText));
        EditNode closed = std::move(open.back());
        open.pop_back();
        filled = &sink().emplace_back(std::move(closed));
        fill = Fill::EndTag;
        break;
      }
      default: {
        EditNode& n = sink().emplace_back();
        n.event = e.kind;
        filled = &n;
        fill = Fill::Raw;
        break;
      }
    }
  }
}

void write_edit_node(std::string& out, const EditNode& node) {
  if (!node.is_element()) {
    out += node.text.str();
    return;
  }
  out += '<';
  out += node.text.str();
  if (node.self_closing && node.children.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& child : node.children) write_edit_node(out, child);
  out += "</";
  out += node.end_tag.empty() ? node.qualified_name() : node.end_tag;
  out += '>';
}

std::string write_edit_tree(std::span<const EditNode> nodes) {
  std::string out;
  for (const auto& node : nodes) write_edit_node(out, node);
  return out;
}

std::string_view edit_local_name(const EditNode& element) {
  return xml::local_name(element.qualified_name());
}

std::string edit_name_prefix(const EditNode& element) {
  const std::string_view name = element.qualified_name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

std::optional<std::string> edit_attr_local(const EditNode& element, std::string_view local) {
  std::optional<std::string> found;
  each_attr(element.text.str(), [&](std::string_view name, std::string_view value, char) {
    if (xml::local_name(name) != local) return true;
    found = xml::attribute_value(value);
    return false;
  });
  return found;
}

std::string edit_text_content(const EditNode& element) {
  std::string out;
  append_text(out, element);
  return out;
}

EditNode edit_clone(const EditNode& node) { return node; }

void edit_insert_child(std::vector<EditNode>& children, std::span<const std::string_view> after,
                       EditNode node) {
  auto at = std::find_if(children.begin(), children.end(), [&](const EditNode& child) {
    return child.is_element() &&
           std::find(after.begin(), after.end(), edit_local_name(child)) == after.end();
  });
  children.insert(at, std::move(node));
}

void edit_set_text(EditNode& element, std::string_view text) {
  element.children.clear();
  if (!text.empty())
    element.children.push_back(
        EditNode::raw(xml::EventKind::Text, EditText(escape_xml_text(text))));
  element.self_closing = true;
}

std::optional<std::string> xml_attr_value(std::string_view start_tag, std::string_view name) {
  std::optional<std::string> found;
  each_attr(start_tag, [&](std::string_view n, std::string_view value, char) {
    if (n != name) return true;
    found = xml::attribute_value(value);
    return false;
  });
  return found;
}

std::string start_tag_set_attrs(std::string_view start_tag, std::span<const AttrChange> changes) {
  std::string out(tag_name(start_tag));
  std::vector<bool> used(changes.size());
  std::vector<std::string_view> written;
  each_attr(start_tag, [&](std::string_view name, std::string_view value, char quote) {
    const auto change = std::find_if(changes.begin(), changes.end(),
                                     [&](const AttrChange& c) { return c.first == name; });
    if (change == changes.end()) {
      out += ' ';
      out += name;
      out += "=\"";
      append_raw_value(out, value, quote);
      out += '"';
    } else {
      used[std::size_t(change - changes.begin())] = true;
      if (!change->second) return true;
      out += ' ';
      out += name;
      out += "=\"";
      append_attr_escaped(out, *change->second);
      out += '"';
    }
    written.push_back(name);
    return true;
  });
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const auto& [name, value] = changes[i];
    // A name given twice is written once, the first time.
    if (used[i] || !value || std::find(written.begin(), written.end(), name) != written.end())
      continue;
    out += ' ';
    out += name;
    out += "=\"";
    append_attr_escaped(out, *value);
    out += '"';
    written.push_back(name);
  }
  return out;
}

std::string escape_xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text, false);
  return out;
}

}  // namespace tw::office::edit
