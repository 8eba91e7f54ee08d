// Fuzz target: any bytes parsed into an element tree; a tree that comes back is walked, copied
// and queried, and a failure is one of the two kinds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/xml/tree.h"

namespace {

std::size_t count(const tw::xml::XmlNode& node) {
  std::size_t n = 1;
  for (const auto& child : node.children) n += count(child);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto tree = tw::xml::xml_parse_tree(doc);
  if (!tree) {
    if (!tree.error().is(tw::xml::kTreeLimitKind) && !tree.error().is(tw::xml::kTreeRefusedKind))
      std::abort();
    return 0;
  }
  const tw::xml::XmlNode& root = (*tree)->root();
  const tw::xml::XmlNode copy = tw::xml::xml_node_clone(root);
  if (count(copy) != count(root) || count(root) > tw::xml::kTreeMaxElements) std::abort();
  std::vector<const tw::xml::XmlNode*> found;
  tw::xml::xml_collect_descendants(root, "p", found);
  (void)tw::xml::xml_attr_i64(root.attributes, "val", 0);
  (void)tw::xml::xml_attr_f64(root.attributes, "val");
  return 0;
}
