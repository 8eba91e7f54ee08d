/*
 * Turns the events of the XML reader, which are views into the document, into owned copies of
 * their exact source bytes, so that elements can be taken apart and put together again without
 * reformatting what is kept. event_end finds where an event's markup stops and own_event copies up
 * to there. element_child_entries collects a container's children as such copies, split_entry and
 * join_element open and rebuild one element, and append_entry writes the bytes out.
 */
#include "core/office/edit/sheet/events.h"

#include "base/utf8.h"

namespace tw::office::edit::sheet {

namespace {

// `inner` has to be a view into the buffer of `doc`; the difference of the two pointers means
// nothing otherwise.
std::size_t offset_of(std::string_view doc, std::string_view inner) {
  return std::size_t(inner.data() - doc.data());
}

// The character that ends a tag of the markup.
constexpr char kTagEnd = '>';

std::size_t find_gt(std::string_view doc, std::size_t from) {
  const std::size_t gt = doc.find(kTagEnd, from);
  return gt == std::string_view::npos ? doc.size() : gt;
}

// Where the name of a tag ends: its attributes' values and the name are views into `doc`.
std::size_t tag_scan_from(std::string_view doc, const xml::Event& event) {
  // A '>' may stand unescaped inside an attribute value, as in a="x>y", so the search for the
  // tag's end has to start behind the last value.
  if (!event.attributes.empty()) {
    const std::string_view last = event.attributes.back().value;
    return offset_of(doc, last) + last.size() + 1;  // past the closing quote
  }
  return offset_of(doc, event.name) + event.name.size();
}

}  // namespace

std::size_t event_end(std::string_view doc, const xml::Event& event) {
  using K = xml::EventKind;
  switch (event.kind) {
    case K::StartTag:
    case K::EmptyTag:
    case K::EndTag:
      // With no '>' left, find_gt gives the document's size and adding 1 would pass the end, hence
      // the limit.
      return std::min(doc.size(), find_gt(doc, tag_scan_from(doc, event)) + 1);
    case K::Text:
      return offset_of(doc, event.text) + event.text.size();
    case K::EntityRef:
      return offset_of(doc, event.name) + event.name.size() + 1;
    case K::CharRef:
      return offset_of(doc, event.text) + event.text.size() + 1;
    case K::CData:
    case K::Comment:
      // Both closing marks, ]]> and -->, are three characters long.
      return offset_of(doc, event.text) + event.text.size() + 3;
    case K::Declaration:
    case K::Pi: {
      // Starting two characters on skips the opening <?, whose question mark could otherwise be
      // taken for part of the end mark.
      const std::size_t end = doc.find("?>", event.offset + 2);
      return end == std::string_view::npos ? doc.size() : end + 2;
    }
    case K::Doctype:
      return offset_of(doc, event.text) + event.text.size() + 1;
    case K::End:
    case K::NeedMore:
      break;
  }
  return event.offset;
}

std::string_view tag_inner(std::string_view doc, const xml::Event& event) {
  std::size_t end = find_gt(doc, tag_scan_from(doc, event));
  if (event.kind == xml::EventKind::EmptyTag && end > event.offset && doc[end - 1] == '/') --end;
  const std::size_t start = event.offset + 1;
  return end > start ? doc.substr(start, end - start) : std::string_view();
}

std::string_view OwnedEvent::inner() const {
  using K = xml::EventKind;
  if (kind != K::StartTag && kind != K::EmptyTag) return {};
  std::string_view r = raw;
  if (r.size() < 2) return {};
  r.remove_prefix(1);
  r.remove_suffix(1);
  if (kind == K::EmptyTag && !r.empty() && r.back() == '/') r.remove_suffix(1);
  return r;
}

std::string_view OwnedEvent::qualified_name() const {
  // An end tag's name follows two characters, </, and a start tag's follows one. The limit below
  // matters because substr throws when the position exceeds the size.
  const std::size_t skip = kind == xml::EventKind::EndTag ? 2 : 1;
  return std::string_view(raw).substr(std::min(raw.size(), skip), name_len);
}

OwnedEvent own_event(std::string_view doc, const xml::Event& event) {
  OwnedEvent out;
  out.kind = event.kind;
  const std::size_t end = event_end(doc, event);
  out.raw = std::string(doc.substr(event.offset, end - event.offset));
  out.name_len = event.name.size();
  return out;
}

// Uses the first start tag with this local name, at whatever depth. For <a><b/> <b><i/></b></a>
// and "a" it gives two entries, of one and three events; the space directly inside the container
// is dropped. A self-closing container has no start tag event and gives no entries.
std::vector<Entry> element_child_entries(std::string_view bytes, std::string_view local) {
  using K = xml::EventKind;
  std::vector<Entry> entries;
  xml::Reader reader(bytes);
  std::size_t depth = 0;
  std::optional<std::size_t> container;  // the depth of the container's children
  Entry open;
  while (reader.advance()) {
    const xml::Event& e = reader.event();
    if (e.kind == K::End) break;
    if (!container) {
      if (e.kind == K::StartTag) {
        ++depth;
        if (xml::local_name(e.name) == local) container = depth;
      } else if (e.kind == K::EndTag) {
        --depth;
      }
      continue;
    }
    // Inside the container: `depth` counts the open elements, its children at container + 1.
    if (e.kind == K::StartTag) {
      ++depth;
      open.push_back(own_event(bytes, e));
    } else if (e.kind == K::EndTag) {
      if (depth == *container) return entries;  // the container's own end
      --depth;
      open.push_back(own_event(bytes, e));
      // A moved-from vector has no promised content, so it is cleared before the next child is
      // collected.
      if (depth == *container) entries.push_back(std::move(open)), open.clear();
    } else if (e.kind == K::EmptyTag && depth == *container) {
      entries.push_back({own_event(bytes, e)});
    } else if (depth > *container) {
      open.push_back(own_event(bytes, e));
    }
  }
  // Reached when reading stops before the container's end: completed children are returned, and
  // one still open is dropped.
  return entries;
}

SplitEntry split_entry(const Entry& entry) {
  using K = xml::EventKind;
  SplitEntry out;
  if (entry.empty() || (entry[0].kind != K::StartTag && entry[0].kind != K::EmptyTag)) return out;
  out.start_tag = std::string(entry[0].inner());
  out.name_len = entry[0].name_len;
  if (entry[0].kind == K::EmptyTag || entry.size() < 2) return out;
  std::size_t depth = 0;
  Entry current;
  // Skips the element's own start and end tags. Text directly between the children is dropped,
  // while text within a child is kept.
  for (std::size_t i = 1; i + 1 < entry.size(); ++i) {
    const OwnedEvent& e = entry[i];
    if (e.kind == K::StartTag) {
      current.push_back(e);
      ++depth;
    } else if (e.kind == K::EndTag) {
      current.push_back(e);
      if (depth > 0) --depth;
      if (depth == 0) out.children.push_back(std::move(current)), current.clear();
    } else if (e.kind == K::EmptyTag && depth == 0) {
      out.children.push_back({e});
    } else if (depth > 0) {
      current.push_back(e);
    }
  }
  return out;
}

// `start_tag` comes without its angle brackets, as split_entry gives it, and its name ends at the
// first white space. Without children the element is written self-closing, even if it had a
// separate end tag before.
Entry join_element(std::string_view start_tag, const std::vector<Entry>& children) {
  std::size_t name_len = 0;
  while (name_len < start_tag.size() && start_tag[name_len] != ' ' && start_tag[name_len] != '\t' &&
         start_tag[name_len] != '\n' && start_tag[name_len] != '\r')
    ++name_len;
  const std::string_view name = start_tag.substr(0, name_len);
  Entry out;
  if (children.empty()) {
    out.push_back({xml::EventKind::EmptyTag, "<" + std::string(start_tag) + "/>", name_len});
    return out;
  }
  out.push_back({xml::EventKind::StartTag, "<" + std::string(start_tag) + ">", name_len});
  for (const Entry& child : children) out.insert(out.end(), child.begin(), child.end());
  out.push_back({xml::EventKind::EndTag, "</" + std::string(name) + ">", name_len});
  return out;
}

void append_entry(std::string& out, const Entry& entry) {
  for (const OwnedEvent& e : entry) out += e.raw;
}

std::optional<std::string> argb_from_hex_color(std::string_view text) {
  std::string_view t = trim_white_space(text);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  // Six digits are required, so the short form #0f0 is refused. #00ff00 becomes FF00FF00, with
  // full opacity in front.
  if (t.size() != 6) return std::nullopt;
  std::string out = "FF";
  for (char c : t) {
    const bool digit = c >= '0' && c <= '9';
    const bool lower = c >= 'a' && c <= 'f';
    const bool upper = c >= 'A' && c <= 'F';
    if (!digit && !lower && !upper) return std::nullopt;
    out += lower ? char(c - 'a' + 'A') : c;
  }
  return out;
}

}  // namespace tw::office::edit::sheet
