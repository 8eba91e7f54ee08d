#pragma once
// Small fixtures of the Word edit tests: one element parsed from markup, and written back.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/office/edit/xml/tree.h"

namespace tw::office::edit::word::testing {

// A main part around a body's markup.
inline constexpr std::string_view kOpen =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
inline constexpr std::string_view kClose = "</w:body></w:document>";

// Holds the markup the tree's views point into, on the heap so that a moved fixture keeps it
// where the views point (a short text would move with the string).
struct Parsed {
  std::unique_ptr<std::string> bytes;
  std::vector<EditNode> nodes;
  EditNode& root() { return nodes.front(); }
};

inline Parsed parse_markup(std::string_view markup) {
  Parsed p;
  p.bytes = std::make_unique<std::string>(markup);
  auto tree = parse_edit_tree(*p.bytes);
  EXPECT_TRUE(tree.has_value()) << markup;
  if (tree) p.nodes = std::move(*tree);
  return p;
}

inline std::string written(const EditNode& node) {
  std::string out;
  write_edit_node(out, node);
  return out;
}

}  // namespace tw::office::edit::word::testing
