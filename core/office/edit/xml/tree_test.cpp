/*
 * Runs the edit tree through parse, query, edit and write, and compares the written text or the
 * error message with literal expectations. Most tests go the same way: a helper parses a literal
 * document, another picks its root element, an edit changes nodes in place, and writing the whole
 * node list shows both the change and that its surroundings stayed as they were. The parsed nodes
 * view the document text, so the documents are literals or strings that outlive the tree. The rest
 * work on bare start tags without a tree.
 */
#include "core/office/edit/xml/tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::office::edit {
namespace {

// The nodes view `doc`, so its characters must live as long as the result. A failed parse is
// recorded as a test failure and gives an empty list, so the caller can carry on.
std::vector<EditNode> parsed(std::string_view doc) {
  auto tree = parse_edit_tree(doc);
  EXPECT_TRUE(tree.has_value()) << doc << ": " << (tree ? "" : tree.error().message);
  return tree ? std::move(*tree) : std::vector<EditNode>{};
}

// The root element of a parsed document (its one top-level element).
EditNode& root_of(std::vector<EditNode>& nodes) {
  // Raw nodes such as a byte-order mark, a declaration or white space may stand before the root
  // and are stepped over.
  for (auto& n : nodes)
    if (n.is_element()) return n;
  // Static so that the returned reference stays valid after a failure; it is shared by later
  // calls, together with whatever a test writes into it.
  static EditNode none;
  ADD_FAILURE() << "no root element";
  return none;
}

TEST(EditTree, WritesAnUnchangedPartBackByteForByte) {
  const std::string_view docs[] = {
      "<a/>",
      "<a></a>",
      "<a />",
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:document "
      "xmlns:w=\"u\">\r\n  <w:body><w:p w:rsidR='00AB'  w:x = \"1\"\t><w:r><w:t "
      "xml:space=\"preserve\"> a &amp; b&#x41;&#65;&unknown;</w:t></w:r></w:p></w:body>"
      "</w:document>\n",
      "<a><!-- a comment --><?pi some data?><![CDATA[<not> & markup]]>text</a >\n\n",
      "<r:a xmlns:r='x'><r:b></r:b ><c/><c /></r:a>",
      "<a>\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80</a>",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>",
  };
  for (std::string_view doc : docs) EXPECT_EQ(write_edit_tree(parsed(doc)), doc) << doc;
}

TEST(EditTree, EmptyElementsKeepTheirFormUntilTheyGetChildren) {
  auto nodes = parsed("<r><a/><b></b></r>");
  EditNode& r = root_of(nodes);
  ASSERT_EQ(r.children.size(), 2u);
  EXPECT_TRUE(r.children[0].self_closing);
  EXPECT_FALSE(r.children[1].self_closing);
  // The node still has self_closing set, but having a child overrides it. It was read without an
  // end tag, so "</a>" is made from its name.
  r.children[0].children.push_back(EditNode::raw(xml::EventKind::Text, EditText(std::string("x"))));
  EXPECT_EQ(write_edit_tree(nodes), "<r><a>x</a><b></b></r>");
}

TEST(EditTree, RefusesWhatCannotBeEditedWithItsText) {
  std::string deep;
  // 256 open elements are the limit: an empty tag inside them still parses because it opens
  // nothing, while <b></b> would be the 257th open one. Offsets in the messages count bytes from
  // the start of the part, so the three bytes of a byte-order mark move the mismatch from 3 to 6.
  for (int i = 0; i < 256; ++i) deep += "<a>";
  std::string closes;
  for (int i = 0; i < 256; ++i) closes += "</a>";
  const struct {
    std::string doc;
    std::string want;  // empty: parses
  } cases[] = {
      {deep + "<b/>" + closes, ""},
      {deep + "<b></b>" + closes, "XML nested too deep"},
      {"<a></b>", "XML at byte 3: end tag does not match"},
      {"<a><b>", "unclosed XML element"},
      {"<!DOCTYPE a><a/>", "DOCTYPE"},
      {"<a><!DOCTYPE a></a>", "DOCTYPE"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", "DOCTYPE"},
      {"<a x='1' x='2'/>", "XML at byte 11: attribute repeated"},
      {"", "XML at byte 0: no root element"},
      {"\xEF\xBB\xBF<a></b>", "XML at byte 6: end tag does not match"},
  };
  for (const auto& c : cases) {
    auto tree = parse_edit_tree(c.doc);
    if (c.want.empty()) {
      EXPECT_TRUE(tree.has_value()) << c.doc;
      if (tree) {
        EXPECT_EQ(write_edit_tree(*tree), c.doc);
      }
    } else {
      // ASSERT leaves the test here, since reading error() from a successful result would not be
      // valid.
      ASSERT_FALSE(tree.has_value()) << c.doc;
      EXPECT_EQ(tree.error().message, c.want) << c.doc;
    }
  }
}

TEST(EditTree, AttributesByQualifiedAndByLocalName) {
  auto nodes = parsed("<w:jc w:val=\"center\" a='x&amp;y' b='1&#10;2' c='p\nq' d='&foo;'/>");
  const EditNode& jc = root_of(nodes);
  EXPECT_EQ(edit_local_name(jc), "jc");
  EXPECT_EQ(xml_attr_value(jc.text.str(), "val"), std::nullopt);
  EXPECT_EQ(xml_attr_value(jc.text.str(), "w:val"), "center");
  EXPECT_EQ(edit_attr_local(jc, "val"), "center");
  EXPECT_EQ(edit_attr_local(jc, "a"), "x&y");
  // A line feed written as a reference is kept; one written as itself reads as a space.
  EXPECT_EQ(edit_attr_local(jc, "b"), "1\n2");
  EXPECT_EQ(edit_attr_local(jc, "c"), "p q");
  // A value with an unknown reference and an absent attribute give the same answer, so callers
  // cannot tell the two apart.
  EXPECT_EQ(edit_attr_local(jc, "d"), std::nullopt);
  EXPECT_EQ(edit_attr_local(jc, "e"), std::nullopt);
  // A repeated name is passed over and a malformed attribute ends the reading.
  EXPECT_EQ(xml_attr_value("a x='1' x='2' y='3'", "x"), "1");
  // The unquoted y=3 stops the reading, so the well-formed z after it is not found.
  EXPECT_EQ(xml_attr_value("a x='1' y=3 z='4'", "z"), std::nullopt);
}

TEST(EditTree, StartTagRebuiltWithChanges) {
  using Changes = std::vector<AttrChange>;
  const struct {
    std::string_view tag;
    Changes changes;
    std::string_view want;
  } cases[] = {
      {"w:t  a='1'", {{"xml:space", "preserve"}}, "w:t a=\"1\" xml:space=\"preserve\""},
      {"w:t  a='1'", {{"a", std::nullopt}}, "w:t"},
      {"w:t a='1' b=\"2\" ", {}, "w:t a=\"1\" b=\"2\""},
      {"w:t a='1' b='2'", {{"c", "3"}, {"a", "x"}}, "w:t a=\"x\" b=\"2\" c=\"3\""},
      {"w:t", {{"v", "<&>\"' \t\n\r"}}, "w:t v=\"&lt;&amp;&gt;&quot;&apos; &#9;&#10;&#13;\""},
      // A value kept as written, still escaped; a double quote from single quotes is escaped.
      {"a v='x&amp;y' q='say \"hi\"'", {}, "a v=\"x&amp;y\" q=\"say &quot;hi&quot;\""},
      {"a", {{"n", "1"}, {"n", "2"}, {"m", std::nullopt}}, "a n=\"1\""},
  };
  // In the fourth row the change to `a` is given last yet keeps its old place, while `c` is
  // appended. In the last row the first of two changes to one name wins, and removing an absent
  // name does nothing.
  for (const auto& c : cases) EXPECT_EQ(start_tag_set_attrs(c.tag, c.changes), c.want) << c.tag;
  // A value written by a change reads back as it was given.
  const AttrChange change{"v", "a\nb\tc"};
  // Line feed and tab have to be written as references for this to hold: written as themselves
  // they would read back as spaces.
  EXPECT_EQ(xml_attr_value(start_tag_set_attrs("x", {&change, 1}), "v"), "a\nb\tc");
}

TEST(EditTree, InsertChildAfterTheNamedLeadingElements) {
  const std::string_view after_names[] = {"pPr", "bookmarkStart"};
  const struct {
    std::string_view doc;
    std::span<const std::string_view> after;
    std::string_view want;
  } cases[] = {
      {"<w:p><w:pPr/><w:bookmarkStart/><w:r/></w:p>", after_names,
       "<w:p><w:pPr/><w:bookmarkStart/><n/><w:r/></w:p>"},
      {"<w:p> <w:pPr/> </w:p>", after_names, "<w:p> <w:pPr/> <n/></w:p>"},
      {"<w:p/>", after_names, "<w:p><n/></w:p>"},
      {"<w:p> <w:pPr/></w:p>", {}, "<w:p> <n/><w:pPr/></w:p>"},
  };
  for (const auto& c : cases) {
    auto nodes = parsed(c.doc);
    auto child = parsed("<n/>");
    // The moved node still views the literal "<n/>", so it stays valid after its own list is gone.
    // White space is stepped over, which is why <n/> lands behind the blank even when `after` is
    // empty.
    edit_insert_child(root_of(nodes).children, c.after, std::move(child[0]));
    EXPECT_EQ(write_edit_tree(nodes), c.want) << c.doc;
  }
}

TEST(EditTree, TextContentAndSetText) {
  auto nodes =
      parsed("<w:r><w:t>a&amp;b<![CDATA[<c>]]>&foo;&#x41;</w:t><!--x--><w:t>\r\nd</w:t></w:r>");
  EditNode& r = root_of(nodes);
  // &foo; and the comment add nothing, and the \r\n written in the part is read as a single line
  // feed.
  EXPECT_EQ(edit_text_content(r), "a&b<c>A\nd");
  EditNode& t = r.children[0];
  edit_set_text(t, "x<y & 'z'\r");
  EXPECT_EQ(edit_text_content(t), "x<y & 'z'\r");
  // Index 2 is the second w:t, as the comment between them is a child too. Setting text replaces
  // the children of `t` alone, so `r` and its indexes remain valid.
  edit_set_text(r.children[2], "");
  EXPECT_EQ(write_edit_tree(nodes),
            "<w:r><w:t>x&lt;y &amp; &apos;z&apos;&#13;</w:t><!--x--><w:t/></w:r>");
  // A copy is independent of the tree it came from.
  EditNode copy = edit_clone(r);
  edit_set_text(copy, "new");
  EXPECT_EQ(edit_text_content(r), "x<y & 'z'\r");
  EXPECT_EQ(write_edit_tree({&copy, 1}), "<w:r>new</w:r>");
}

}  // namespace
}  // namespace tw::office::edit
