// Fuzz target: any bytes parsed into an edit tree; a tree that comes back must write back the
// very bytes it was read from, and its queries and edits must not fail on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/office/edit/xml/tree.h"

namespace {

void touch(tw::office::edit::EditNode& node) {
  using namespace tw::office::edit;
  if (!node.is_element()) return;
  (void)edit_attr_local(node, "val");
  (void)xml_attr_value(node.text.str(), "w:val");
  const AttrChange change{"w:val", "x\"<&"};
  const std::string tag = start_tag_set_attrs(node.text.str(), {&change, 1});
  if (!tag.starts_with(node.qualified_name())) std::abort();
  for (auto& child : node.children) touch(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::office::edit;
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto tree = parse_edit_tree(doc);
  if (!tree) return 0;
  if (write_edit_tree(*tree) != doc) std::abort();
  for (auto& node : *tree) {
    touch(node);
    if (node.is_element()) {
      (void)edit_text_content(node);
      EditNode copy = edit_clone(node);
      edit_set_text(copy, "a<b");
      (void)write_edit_tree({&copy, 1});
    }
  }
  return 0;
}
