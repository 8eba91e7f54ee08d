/*
 * Table-driven checks of the path text functions over repeated and closing slashes, the root,
 * empty text and relative paths.
 */
#include "base/path_names.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Empty text has no '/', so its parent is ".", while "//" is trimmed to the root, whose parent is
// "/".
TEST(PathNames, LastNameAndParent) {
  const struct {
    std::string_view path, name, parent;
  } cases[] = {
      {"/a/b", "b", "/a"},
      {"/a/b/", "b", "/a"},
      {"/a/b//", "b", "/a"},
      {"/a//b", "b", "/a"},
      {"/a", "a", "/"},
      {"/a/", "a", "/"},
      {"//a", "a", "/"},
      {"/", "", "/"},
      {"//", "", "/"},
      {"a", "a", "."},
      {"a/b", "b", "a"},
      {"", "", "."},
      // Only '/' separates: a backslash or an archive mark is part of a name.
      {"/d/x.zip>/in\\ner", "in\\ner", "/d/x.zip>"},
      {"/d/a b.txt", "a b.txt", "/d"},
  };
  for (const auto& c : cases) {
    // All rows share this line, so the streamed path tells which one failed.
    EXPECT_EQ(last_name(c.path), c.name) << c.path;
    EXPECT_EQ(parent_of(c.path), c.parent) << c.path;
  }
}

TEST(PathNames, SamePath) {
  const struct {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"/a/b", "/a/b", true},   {"/a//b/", "/a/b", true}, {"/a/./b", "/a/b", true},
      {"/", "//", true},        {"/", "/.", true},        {"a/b", "a/b/", true},
      {"/a/b", "a/b", false},   {"/a/b", "/a/bc", false}, {"/a/b", "/a", false},
      {"/a/../b", "/b", false}, {"/A", "/a", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " " << c.b;
    // Swapping the arguments lets the shorter path, as in "/a/b" and "/a", run out first on either
    // side.
    EXPECT_EQ(same_path(c.b, c.a), c.same) << c.b << " " << c.a;
  }
}

}  // namespace
}  // namespace tw
