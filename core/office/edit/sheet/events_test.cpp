/*
 * Checks how a container's children come out as event lists, how such a list splits into a start
 * tag and children and joins back, and which colour texts are accepted. The inputs are small
 * styles fragments, and entries of several events are compared as raw bytes through one helper
 * that concatenates them.
 */
#include "core/office/edit/sheet/events.h"

#include <gtest/gtest.h>

namespace tw::office::edit::sheet {
namespace {

std::string joined(const Entry& entry) {
  std::string out;
  append_entry(out, entry);
  return out;
}

TEST(StyleEntries, ContainerChildrenAsEventLists) {
  // Two containers share the name but only the first is read, so the lone xf of the second must
  // not raise the count above 2.
  const std::string xml =
      "<styleSheet><cellXfs count=\"2\">\n  <xf numFmtId=\"0\"/>\n  <!-- c -->"
      "<xf numFmtId=\"14\" applyNumberFormat=\"1\"><alignment horizontal=\"left\"/></xf>\n"
      "</cellXfs><cellXfs><xf/></cellXfs></styleSheet>";
  const auto entries = element_child_entries(xml, "cellXfs");
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_EQ(entries[0].size(), 1u);
  EXPECT_EQ(entries[0][0].raw, "<xf numFmtId=\"0\"/>");
  // Start tag, self-closed alignment and end tag make three events; the split below keeps just the
  // middle one as a child.
  ASSERT_EQ(entries[1].size(), 3u);
  EXPECT_EQ(joined(entries[1]),
            "<xf numFmtId=\"14\" applyNumberFormat=\"1\"><alignment horizontal=\"left\"/></xf>");

  const SplitEntry split = split_entry(entries[1]);
  EXPECT_EQ(split.start_tag, "xf numFmtId=\"14\" applyNumberFormat=\"1\"");
  ASSERT_EQ(split.children.size(), 1u);
  EXPECT_EQ(joined(split.children[0]), "<alignment horizontal=\"left\"/>");
  const SplitEntry empty = split_entry(entries[0]);
  EXPECT_EQ(empty.start_tag, "xf numFmtId=\"0\"");
  EXPECT_TRUE(empty.children.empty());
}

TEST(StyleEntries, MissingOrEmptyContainers) {
  EXPECT_TRUE(element_child_entries("<styleSheet><fonts/></styleSheet>", "fonts").empty());
  EXPECT_TRUE(element_child_entries("<styleSheet><fonts/></styleSheet>", "fills").empty());
  // A broken part gives what was complete before the fault.
  const auto partial = element_child_entries("<s><fonts><font/><font><b/></fonts></s>", "fonts");
  // The second font is still open when the end tag of fonts arrives, so only the self-closed one
  // counts.
  EXPECT_EQ(partial.size(), 1u);
  // Pretty-printed white space inside an entry is dropped when it is split.
  const auto fonts = element_child_entries(
      "<s><fonts><font>\n <b/>\n <sz val=\"1\"/>\n</font></fonts></s>", "fonts");
  ASSERT_EQ(fonts.size(), 1u);
  const SplitEntry split = split_entry(fonts[0]);
  ASSERT_EQ(split.children.size(), 2u);
  EXPECT_EQ(joined(join_element(*split.start_tag, split.children)),
            "<font><b/><sz val=\"1\"/></font>");
}

TEST(StyleEntries, HexColours) {
  // Six digits get FF in front and come out in upper case; three digits or a letter beyond f are
  // refused.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"#ff0000", "FFFF0000"}, {"  ##00ff00 ", "FF00FF00"}, {"123456", "FF123456"},
      {"", std::nullopt},      {"#fff", std::nullopt},      {"#12345g", std::nullopt},
      {"red", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(argb_from_hex_color(text), want) << text;
}

}  // namespace
}  // namespace tw::office::edit::sheet
