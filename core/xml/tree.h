#pragma once
// A document read once into a tree of elements, for the readers that query a part instead of
// walking its events (the office renderers). Element names lose their prefix, namespace
// declarations are dropped, attribute values are unescaped, an element keeps only the text that
// comes before its first child, and markup-compatibility alternatives are resolved while the
// tree is built. A parse is bounded (elements, nesting) and refuses what is not plain UTF-8 XML:
// a document type, a processing instruction, an unknown entity.
//
// A parsed tree lives in an arena of its own and is shared read-only (`XmlTree`); a node copied
// out of it (`xml_node_clone`) owns its memory and outlives the tree.

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tw::xml {

struct XmlAttr {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  std::pmr::string key;  // the qualified name as written ("w:val", "r:id", "val")
  std::pmr::string value;

  XmlAttr() = default;
  explicit XmlAttr(const allocator_type& a) : key(a), value(a) {}
  XmlAttr(std::string_view k, std::string_view v, const allocator_type& a = {})
      : key(k, a), value(v, a) {}
  XmlAttr(const XmlAttr& o, const allocator_type& a) : key(o.key, a), value(o.value, a) {}
  XmlAttr(XmlAttr&& o, const allocator_type& a)
      : key(std::move(o.key), a), value(std::move(o.value), a) {}
  XmlAttr(const XmlAttr&) = default;
  XmlAttr(XmlAttr&&) = default;
  XmlAttr& operator=(const XmlAttr&) = default;
  XmlAttr& operator=(XmlAttr&&) = default;
};

struct XmlNode {
  using allocator_type = std::pmr::polymorphic_allocator<>;
  std::pmr::string name;  // the local name: what follows the first ':'
  std::pmr::vector<XmlAttr> attributes;
  std::pmr::vector<XmlNode> children;
  std::pmr::string text;

  XmlNode() = default;
  explicit XmlNode(const allocator_type& a) : name(a), attributes(a), children(a), text(a) {}
  XmlNode(const XmlNode& o, const allocator_type& a)
      : name(o.name, a), attributes(o.attributes, a), children(o.children, a), text(o.text, a) {}
  XmlNode(XmlNode&& o, const allocator_type& a)
      : name(std::move(o.name), a),
        attributes(std::move(o.attributes), a),
        children(std::move(o.children), a),
        text(std::move(o.text), a) {}
  XmlNode(const XmlNode&) = default;
  XmlNode(XmlNode&&) = default;
  XmlNode& operator=(const XmlNode&) = default;
  XmlNode& operator=(XmlNode&&) = default;
};

// A parsed document: its root element and the arena every node of it lives in.
class XmlTree {
 public:
  XmlTree() : root_(&arena_) {}
  XmlTree(const XmlTree&) = delete;
  XmlTree& operator=(const XmlTree&) = delete;

  const XmlNode& root() const { return root_; }

 private:
  friend Result<std::shared_ptr<const XmlTree>> xml_parse_tree(std::string_view bytes);
  std::pmr::monotonic_buffer_resource arena_;
  XmlNode root_;
};

// The two ways a parse fails, as error kinds: a size bound was reached, or the document is not
// one this reader takes.
inline constexpr std::string_view kTreeLimitKind = "Limit";
inline constexpr std::string_view kTreeRefusedKind = "Refused";
inline constexpr std::size_t kTreeMaxElements = 600'000;
inline constexpr std::size_t kTreeMaxDepth = 256;

// The tree of a whole document (its first top-level element; anything after it is not read).
Result<std::shared_ptr<const XmlTree>> xml_parse_tree(std::string_view bytes);

// A deep copy that owns its memory.
XmlNode xml_node_clone(const XmlNode& node);

// Queries. Names and keys compare as exact bytes.
const XmlNode* xml_find_child(std::span<const XmlNode> children, std::string_view name);
// Follows child names from `node`, the first child of each name at each step.
const XmlNode* xml_find_path(const XmlNode& node, std::span<const std::string_view> names);
const XmlNode* xml_find_path(const XmlNode& node, std::initializer_list<std::string_view> names);
// The first descendant (not `node` itself) of that name, depth first in document order.
const XmlNode* xml_find_descendant(const XmlNode& node, std::string_view name);
// Every descendant of that name in the same order, the descendants of a match included.
void xml_collect_descendants(const XmlNode& node, std::string_view name,
                             std::vector<const XmlNode*>& out);

// Attribute readers; each looks at the first attribute that matches only.
// Signed 64-bit decimal of the attribute with exactly this key (trimmed, one optional sign);
// `fallback` for anything else.
std::int64_t xml_attr_i64(std::span<const XmlAttr> attributes, std::string_view key,
                          std::int64_t fallback);
// A finite decimal number of the attribute whose local key (after the last ':') is `name`.
std::optional<double> xml_attr_f64(std::span<const XmlAttr> attributes, std::string_view name);
// An on/off property: its `val` (by local key) "0", "off", "none" or "false" is off; anything
// else, an empty value and no `val` at all are on.
bool xml_attr_on(std::span<const XmlAttr> attributes);
// The value of the first prefixed attribute whose name after its first ':' is `local`
// ("r:id" for "id", whatever the prefix; a bare "id" never answers).
std::optional<std::string_view> xml_attr_prefixed(std::span<const XmlAttr> attributes,
                                                  std::string_view local);
enum class ShowState : std::uint8_t { NotStated, Shown, Hidden };
// The unprefixed `show` attribute: "1", "on" or "true" is shown, any other value hidden.
ShowState xml_attr_show(std::span<const XmlAttr> attributes);
struct WidthHeight {
  std::optional<std::string> w;
  std::optional<std::string> h;
};
// The raw values of the first attributes whose local keys are `w` and `h`.
WidthHeight xml_attr_w_h(std::span<const XmlAttr> attributes);

}  // namespace tw::xml
