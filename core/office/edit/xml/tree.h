#pragma once
// The edit tree of an office part: a parse that keeps every start tag and every other event as
// the text it had in the part, so that an editor can change a few elements and write the part
// back with everything else byte for byte as it was. Nothing is decoded while the tree is built;
// names, attributes and text are read only when a caller asks for them. Namespace prefixes are
// never resolved: names are compared by their local part.
//
// The text of a parsed node is a view into the part's bytes, which must outlive the tree and
// every copy of its nodes; text made by an edit is owned by the node that holds it.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "core/xml/xml.h"

namespace tw::office::edit {

// Text that is either a view into the part or owned (shared between copies, never changed).
class EditText {
 public:
  EditText() = default;
  static EditText view(std::string_view text) {
    EditText t;
    t.text_ = text;
    return t;
  }
  // Owns `text`.
  EditText(std::string text)  // NOLINT: a new text reads best as a plain assignment
      : owned_(std::make_shared<const std::string>(std::move(text))), text_(*owned_) {}
  std::string_view str() const { return text_; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::string_view text_;
};

struct EditNode {
  enum class Kind : std::uint8_t { Element, Raw };
  Kind kind = Kind::Raw;
  // An element: its start tag between '<' and '>' (or '/>'), name and attributes as written.
  // A raw event: the whole event as written, delimiters included ("<!--c-->", "&amp;", text).
  EditText text;
  // A raw event: what the reader read it as (Text, CData, Comment, Pi, Declaration, EntityRef,
  // CharRef).
  xml::EventKind event = xml::EventKind::Text;
  // An element: the length of the qualified name at the front of `text`.
  std::size_t name_len = 0;
  // An element written as an empty tag (<a/>), and written so again while it has no children.
  bool self_closing = false;
  std::vector<EditNode> children;
  // An element's end tag as read, between "</" and ">" (it may hold white space after the name);
  // empty when it had none, and then "</" + name + ">" is written.
  std::string_view end_tag;

  bool is_element() const { return kind == Kind::Element; }
  std::string_view qualified_name() const { return text.str().substr(0, name_len); }

  static EditNode raw(xml::EventKind event, EditText text) {
    EditNode n;
    n.event = event;
    n.text = std::move(text);
    return n;
  }
};

// The failures of a parse, as their texts.
inline constexpr std::string_view kNestedTooDeepText = "XML nested too deep";
inline constexpr std::string_view kUnbalancedText = "unbalanced XML";
inline constexpr std::string_view kDoctypeText = "DOCTYPE";
inline constexpr std::string_view kUnclosedText = "unclosed XML element";
inline constexpr std::string_view kReaderErrorText = "XML at byte {}: {}";
// The deepest element accepted has this many open ancestors less one.
inline constexpr std::size_t kEditMaxOpen = 256;

// The top-level nodes of a part (the declaration, white space, the root element...). Text is
// kept as it is and empty elements stay empty; a UTF-8 byte-order mark in front is a text node of
// its own. A document type anywhere is refused.
Result<std::vector<EditNode>> parse_edit_tree(std::string_view bytes);

// The nodes written back: an unchanged tree gives the bytes it was parsed from.
std::string write_edit_tree(std::span<const EditNode> nodes);
void write_edit_node(std::string& out, const EditNode& node);

// The element's name after the last ':' of its qualified name.
std::string_view edit_local_name(const EditNode& element);
// The element's namespace prefix with its ':' ("w:", "a:"); empty when the name has none. New
// elements made beside it take the same prefix.
std::string edit_name_prefix(const EditNode& element);
// The unescaped value of the first attribute whose name after its last ':' is `local`.
std::optional<std::string> edit_attr_local(const EditNode& element, std::string_view local);
// The character data of the element and all its descendants in document order (CDATA content,
// the characters of character references and of the five predefined entities; any other
// reference, comments and processing instructions give nothing).
std::string edit_text_content(const EditNode& element);
// An independent copy of the node and everything below it.
EditNode edit_clone(const EditNode& node);
// Inserts `node` before the first element of `children` whose local name is not in `after`
// (raw events are stepped over), or at the end when there is none.
void edit_insert_child(std::vector<EditNode>& children, std::span<const std::string_view> after,
                       EditNode node);
// Replaces the element's children by one text node holding `text` escaped (none for an empty
// text); an element left without children is then written as an empty tag.
void edit_set_text(EditNode& element, std::string_view text);

// The unescaped value of the first attribute of a raw start tag whose qualified name is `name`
// byte for byte (a prefix is part of it); none when absent or its value does not resolve.
std::optional<std::string> xml_attr_value(std::string_view start_tag, std::string_view name);

// One attribute change: its qualified name and the new value, or none to remove it.
using AttrChange = std::pair<std::string, std::optional<std::string>>;
// The start tag with the changes made: changed attributes keep their place, new ones go at the
// end in the order given, the others are copied with their values as written. Attributes are
// written ` name="value"`, one space apart, whatever spacing and quotes the old tag had.
std::string start_tag_set_attrs(std::string_view start_tag, std::span<const AttrChange> changes);

// Text escaped for character data: & < > " ' and carriage return as references.
std::string escape_xml_text(std::string_view text);

}  // namespace tw::office::edit
