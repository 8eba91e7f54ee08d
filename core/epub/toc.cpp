/*
 * Turns an EPUB navigation document, in XHTML nav or NCX form, into a flat list of entries with a
 * depth and a chapter index. One event loop drives both forms: each passes it a callback that
 * gathers label text while an entry is open and hands label and link to a shared push step. That
 * step resolves the link against the document's own name and drops entries that lead to no known
 * chapter. A syntax error or too many entries ends the loop early, and the partly filled list is
 * then thrown away.
 */
#include "core/epub/epub.h"
#include "core/kinds/epub_text.h"
#include "core/xml/text.h"
#include "core/xml/xml.h"

namespace tw::epub {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Joins the words with single spaces and drops space at both ends, so " 1  Intro\n" becomes "1
// Intro" and a blank label becomes empty.
std::string collapse(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && is_space(text[at])) ++at;
    const std::size_t first = at;
    while (at < text.size() && !is_space(text[at])) ++at;
    // Trailing space leaves an empty word here; stopping keeps a space from being added at the
    // end.
    if (at == first) break;
    if (!out.empty()) out += ' ';
    out.append(text.substr(first, at - first));
  }
  return out;
}

enum class Push { Added, Skipped, Limit };

// Skipped lets the reading go on, while Limit makes the caller give up the whole list.
Push push_toc_entry(std::vector<TocEntry>& list, const std::vector<std::string>& chapters,
                    std::string_view base, std::string_view label, std::string_view href,
                    std::size_t depth) {
  std::string collapsed = collapse(label);
  // With base "OEBPS/nav.xhtml", the href "text/c3.xhtml" finds the chapter "OEBPS/text/c3.xhtml".
  const auto target = kinds::resolve_package_href(base, href);
  if (!target) return Push::Skipped;
  const auto chapter = kinds::find_chapter_index(chapters, target->path);
  if (!chapter || collapsed.empty()) return Push::Skipped;
  // Tested after the skips, so links that would be dropped anyway never count against the limit.
  if (list.size() >= kTocEntries) return Push::Limit;
  list.push_back({std::move(collapsed), target->fragment, *chapter, depth});
  return Push::Added;
}

// Character data with its line ends made LF, and a reference as the text it names.
void append_text(std::string& out, const xml::Event& e) {
  if (e.kind == xml::EventKind::EntityRef) {
    out += xml::decode_entity(e.name);
    return;
  }
  if (e.kind == xml::EventKind::CharRef) {
    // The event's text lacks the "#" by which decode_entity tells a numeric reference from a named
    // one.
    out += xml::decode_entity("#" + std::string(e.text));
    return;
  }
  for (std::size_t i = 0; i < e.text.size(); ++i) {
    if (e.text[i] != '\r') {
      out += e.text[i];
    } else {
      out += '\n';
      // Steps over the LF of a CR LF pair, so "a\r\nb\rc" gives "a\nb\nc".
      if (i + 1 < e.text.size() && e.text[i + 1] == '\n') ++i;
    }
  }
}

bool is_text(const xml::Event& e) {
  return e.kind == xml::EventKind::Text || e.kind == xml::EventKind::EntityRef ||
         e.kind == xml::EventKind::CharRef;
}

// Compares whole words: "toc foo" matches, "mytoc" does not.
bool has_toc_token(std::string_view type) {
  std::size_t at = 0;
  while (at < type.size()) {
    while (at < type.size() && is_space(type[at])) ++at;
    const std::size_t first = at;
    while (at < type.size() && !is_space(type[at])) ++at;
    if (type.substr(first, at - first) == "toc") return true;
  }
  return false;
}

// The event loop of both forms: `on` answers false to end the reading with none.
template <typename On>
bool read_events(std::string_view text, On on) {
  xml::Reader reader(text);
  for (;;) {
    if (!reader.advance()) return false;
    const xml::Event& e = reader.event();
    if (e.kind == xml::EventKind::End) return true;
    // An empty tag is passed on as a start and an end, so the callbacks' nesting counts stay
    // balanced and they need no third case.
    if (e.kind == xml::EventKind::EmptyTag) {
      xml::Event start = e;
      start.kind = xml::EventKind::StartTag;
      if (!on(start)) return false;
      xml::Event end = e;
      end.kind = xml::EventKind::EndTag;
      end.attributes = {};
      if (!on(end)) return false;
      continue;
    }
    if (!on(e)) return false;
  }
}

bool read_nav(std::vector<TocEntry>& list, const std::vector<std::string>& chapters,
              std::string_view text, std::string_view base) {
  // A raw search of the whole text, not only of nav types: a quoted toc anywhere turns off the
  // fallback to the first nav.
  const bool marked = text.find("\"toc\"") != std::string_view::npos ||
                      text.find("'toc'") != std::string_view::npos;
  bool inside = false, done = false;
  // nest counts all open elements from the nav itself down, list_depth only the open ol and ul.
  std::size_t nest = 0, list_depth = 0;
  struct Pending {
    std::string href, label;
    std::size_t depth;
  };
  std::optional<Pending> pending;
  return read_events(text, [&](const xml::Event& e) {
    const std::string_view local = xml::local_name(e.name);
    if (e.kind == xml::EventKind::StartTag) {
      if (inside) {
        // The depth is fixed when the link opens: inside one list it is 0, inside a list within
        // that list 1.
        if (local == "a")
          pending = Pending{xml::xml_attr_local(e, "href").value_or(""), {},
                            list_depth == 0 ? 0 : list_depth - 1};
        else if (local == "ol" || local == "ul")
          ++list_depth;
        ++nest;
      } else if (!done && local == "nav") {
        const std::string type = xml::xml_attr_local(e, "type").value_or("");
        if (has_toc_token(type) || !marked) {
          inside = true;
          nest = 1;
          list_depth = 0;
        }
      }
    } else if (e.kind == xml::EventKind::EndTag) {
      if (!inside) return true;
      if (local == "ol" || local == "ul") {
        if (list_depth > 0) --list_depth;
      } else if (local == "a" && pending) {
        const Push p = push_toc_entry(list, chapters, base, pending->label, pending->href,
                                      pending->depth);
        pending.reset();
        if (p == Push::Limit) return false;
      }
      // Zero means the nav itself has closed; done then keeps later navs out, even ones marked
      // toc.
      if (--nest == 0) {
        inside = false;
        done = true;
      }
    } else if (is_text(e) && pending) {
      // Text of elements inside the link, such as a span, joins the same label.
      append_text(pending->label, e);
    }
    return true;
  });
}

// The stack holds the open navPoints, so an entry's depth is the stack size less one: a point
// inside another gets 1.
bool read_ncx(std::vector<TocEntry>& list, const std::vector<std::string>& chapters,
              std::string_view text, std::string_view base) {
  struct Frame {
    std::string label;
    // Set only once an entry is added, so a content that was skipped leaves the point free to try
    // its next one.
    bool produced = false;
  };
  std::vector<Frame> stack;
  bool collecting = false;
  return read_events(text, [&](const xml::Event& e) {
    const std::string_view local = xml::local_name(e.name);
    if (e.kind == xml::EventKind::StartTag) {
      if (local == "navPoint") {
        stack.emplace_back();
      } else if (local == "text") {
        // Text outside a navPoint, such as the book's title, is not gathered.
        if (!stack.empty()) collecting = true;
      } else if (local == "content") {
        const auto src = xml::xml_attr_local(e, "src");
        if (src && !stack.empty() && !stack.back().produced) {
          // Uses the label gathered so far; a content ahead of its label has an empty one and is
          // skipped.
          const Push p = push_toc_entry(list, chapters, base, stack.back().label, *src,
                                        stack.size() - 1);
          if (p == Push::Limit) return false;
          if (p == Push::Added) stack.back().produced = true;
        }
      }
    } else if (e.kind == xml::EventKind::EndTag) {
      if (local == "text") collecting = false;
      if (local == "navPoint" && !stack.empty()) stack.pop_back();
    } else if (is_text(e) && collecting && !stack.empty()) {
      append_text(stack.back().label, e);
    }
    return true;
  });
}

}  // namespace

std::optional<std::vector<TocEntry>> read_toc_text(const std::vector<std::string>& chapters,
                                                   std::string_view text, std::string_view base,
                                                   bool nav_form) {
  std::vector<TocEntry> list;
  const bool ok = nav_form ? read_nav(list, chapters, text, base)
                           : read_ncx(list, chapters, text, base);
  // A failed reading may have left good entries in the list; they are dropped with it.
  if (!ok || list.empty()) return std::nullopt;
  return list;
}

std::optional<std::vector<TocEntry>> epub_read_toc(const std::vector<std::string>& chapters,
                                                   const package::ZipPackage& archive,
                                                   const std::optional<std::string>& document,
                                                   bool nav_form) {
  if (!document) return std::nullopt;
  auto bytes = archive.read_named(*document, kTocBytes);
  if (!bytes) return std::nullopt;
  return read_toc_text(chapters, xml::decode_xml_bytes(*bytes), *document, nav_form);
}

}  // namespace tw::epub
