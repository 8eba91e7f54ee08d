#pragma once
// The markup helpers of the workbook editor: the whole text of one event as the XML reader
// handed it out, kept as an owned copy where it must outlive the reader; the entries of a
// container element of the styles part (its direct child elements as lists of events) and an
// entry split into its start tag and children; and a colour from the page as the ARGB text the
// styles part stores.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/xml/xml.h"

namespace tw::office::edit::sheet {

// Where the event that starts at `event.offset` ends in `doc` (one past its last byte).
std::size_t event_end(std::string_view doc, const xml::Event& event);
// The text of a start or empty tag between '<' and '>' (or "/>"): its name and attributes.
std::string_view tag_inner(std::string_view doc, const xml::Event& event);

// One event with its own copy of its bytes.
struct OwnedEvent {
  xml::EventKind kind = xml::EventKind::Text;
  std::string raw;           // the whole event as written
  std::size_t name_len = 0;  // a tag: the qualified name's length in `raw` after '<' or "</"
  // A start or empty tag: its name and attributes (between '<' and '>' or "/>").
  std::string_view inner() const;
  std::string_view qualified_name() const;
  std::string_view local() const { return xml::local_name(qualified_name()); }
};
OwnedEvent own_event(std::string_view doc, const xml::Event& event);

using Entry = std::vector<OwnedEvent>;

// The direct child elements of the first start tag named `local` (by local name), as lists of
// events; text and comments between them are dropped. Never fails: a reader error or the end of
// input gives the entries completed so far.
std::vector<Entry> element_child_entries(std::string_view bytes, std::string_view local);

struct SplitEntry {
  std::optional<std::string> start_tag;  // name and attributes, between '<' and '>' or "/>"
  std::size_t name_len = 0;
  std::vector<Entry> children;
};
SplitEntry split_entry(const Entry& entry);

// The element of this start tag text (name and attributes) and children: an empty tag without
// children, else start tag, children and the end tag of the same name.
Entry join_element(std::string_view start_tag, const std::vector<Entry>& children);
// The raw bytes of an entry.
void append_entry(std::string& out, const Entry& entry);

// "#rrggbb" (white space around it and any number of leading '#' allowed) as "FFRRGGBB".
std::optional<std::string> argb_from_hex_color(std::string_view text);

}  // namespace tw::office::edit::sheet
