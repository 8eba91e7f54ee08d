/*
 * Checks the selection and output-path rules with a table, without touching a disk. Each row
 * passes through normalize_member_names and then member_output_path, the order the code requires,
 * so backslashes and trailing slashes in a selection are covered too.
 */
#include "core/extract/member_paths.h"

#include <gtest/gtest.h>

namespace tw::extract {
namespace {

TEST(MemberPaths, SelectionAndOutputPaths) {
  struct Case {
    std::vector<std::string> selection;
    std::string member;
    Selected selected;
    std::string path;
  };
  // A row that is not selected or is unsafe expects an empty path. The NUL row gives its length,
  // 3, because a string built from the bare literal would end at "a" and pass as an ordinary name.
  const Case cases[] = {
      {{""}, "a/b/c.txt", Selected::Yes, "a/b/c.txt"},
      {{"a/b"}, "a/b/c.txt", Selected::Yes, "b/c.txt"},
      {{"a\\b\\"}, "a/b/d/e.txt", Selected::Yes, "b/d/e.txt"},
      {{"a/b"}, "a/bc.txt", Selected::NotSelected, ""},
      {{"a"}, "a/x.txt", Selected::Yes, "a/x.txt"},
      {{"a/x.txt"}, "a/x.txt", Selected::Yes, "x.txt"},
      {{"docs"}, "docs/", Selected::Yes, "docs"},
      {{""}, "dir\\sub\\f.txt", Selected::Yes, "dir/sub/f.txt"},
      // Names that could leave the destination are never written.
      {{""}, "../evil.txt", Selected::Unsafe, ""},
      {{""}, "a/../../evil.txt", Selected::Unsafe, ""},
      {{""}, "/abs.txt", Selected::Unsafe, ""},
      {{""}, "a//b.txt", Selected::Unsafe, ""},
      {{""}, "c:x.txt", Selected::Unsafe, ""},
      {{""}, std::string("a\0b", 3), Selected::Unsafe, ""},
      // Windows device names get "_" in front; "." segments add nothing.
      {{""}, "con.txt", Selected::Yes, "_con.txt"},
      {{""}, "aux/readme.txt", Selected::Yes, "_aux/readme.txt"},
      {{""}, "./a.txt", Selected::Yes, "a.txt"},
  };
  for (const auto& c : cases) {
    const auto sel = normalize_member_names(c.selection);
    const auto out = member_output_path(sel, c.member);
    // The member name is printed on failure, since all rows share these two checks.
    EXPECT_EQ(out.selected, c.selected) << c.member;
    EXPECT_EQ(out.path, c.path) << c.member;
  }
}

}  // namespace
}  // namespace tw::extract
