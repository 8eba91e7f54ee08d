#pragma once
// What the readers that walk the events themselves share: document bytes turned into text,
// references turned into characters, attributes of a start tag found and unescaped, the root
// element tested against its namespace, text escaped for markup.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/xml/xml.h"

namespace tw::xml {

// UTF-16 by its byte-order mark (an odd last byte dropped), UTF-8 without its mark, else UTF-8;
// an invalid sequence becomes U+FFFD. No declaration inside the document is looked at.
std::string decode_xml_bytes(std::string_view bytes);

// The character a character reference names: `digits` is what stands between "&#" and ";"
// ("65" or "x41", no sign); none for anything else, for 0, a surrogate or a value past U+10FFFF.
std::optional<char32_t> char_ref_value(std::string_view digits);

// The text of a reference (what stands between '&' and ';'): a character reference, one of the
// XML names or of the common HTML names that books use without declaring them; anything else
// comes back as written, with '&' and ';'.
std::string decode_entity(std::string_view reference);

// `text` appended to `out` with '&', '<' and '>' escaped, and in attribute mode '"' as well.
void write_xml_escaped(std::string& out, std::string_view text, bool attribute);

// A raw attribute value (or text) with the five predefined entity references (amp, lt, gt, quot,
// apos) and character references replaced, for a caller that wants the value itself; none when
// it holds another entity reference, a broken reference or a character reference to no
// character.
std::optional<std::string> expand_predefined(std::string_view raw);

// An attribute value as XML reads it: references to the five predefined entities and
// character references replaced, each tab, line feed, carriage return or CR LF pair written in
// the value made one space (a character reference to one stays what it names). None when it
// holds another entity reference or a broken reference.
std::optional<std::string> attribute_value(std::string_view raw);

// The raw value of the first attribute of `tag` whose local name is `local`, namespace
// declarations left out.
std::optional<std::string_view> attribute(const Event& tag, std::string_view local);

// The namespace the tag's own prefix names (its default namespace without one), from the
// declarations on the tag itself: a declaration on an enclosing element is not looked for.
std::optional<std::string_view> declared_namespace(const Event& tag);

// The value of the first attribute of `tag` whose local name is `name` ("xml:lang" answers for
// "lang"), unescaped as `attribute_value` does; none when there is no such attribute or its
// value cannot be read.
std::optional<std::string> xml_attr_local(const Event& tag, std::string_view name);

// The value of the attribute whose qualified name is exactly `name` (prefix included),
// unescaped as `attribute_value` does; none when absent or unreadable.
std::optional<std::string> xml_attr_string(const Event& tag, std::string_view name);

// The root element a reader expects: a local name and the namespace it must be declared in on
// the root itself. With a vocabulary family ("wordprocessingml", "spreadsheetml", ...) both the
// transitional and the strict main namespace of that family are accepted instead.
struct RootSpec {
  std::string_view local;
  std::string_view ns;
  std::string_view family = {};
};

inline constexpr std::string_view kRelationshipsNs =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kContentTypesNs =
    "http://schemas.openxmlformats.org/package/2006/content-types";

// True when the start tag is the root `root` describes.
bool xml_tag_in_ns(const RootSpec& root, const Event& tag);

// Appends what a text-like event stands for: character data and CDATA with their line ends
// made LF, an entity or character reference as its character. False (nothing appended) for a
// reference that names no character or an entity other than the five predefined ones; other
// events append nothing.
bool push_entity_text(std::string& text, const Event& event);

}  // namespace tw::xml
