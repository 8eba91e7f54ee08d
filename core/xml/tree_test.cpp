/*
 * Checks that documents turn into the expected trees, that refused or oversized ones fail with the
 * right error kind, and that the query, copy and attribute helpers answer as expected. The parsing
 * tests run tables of documents through one path: parse, then flatten the tree recursively into a
 * line of text, or the failure into its kind, so any difference shows as a string mismatch. The
 * query test shares one tree that must stay alive while its nodes are used; the attribute test
 * builds its lists by hand and parses nothing.
 */
#include "core/xml/tree.h"

#include <gtest/gtest.h>

#include <string>

namespace tw::xml {
namespace {

// A tree written back compactly: name[key=value ...](text){children}.
std::string shape(const XmlNode& node) {
  std::string out(node.name);
  if (!node.attributes.empty()) {
    out += '[';
    for (std::size_t i = 0; i < node.attributes.size(); ++i)
      out += (i ? " " : "") + std::string(node.attributes[i].key) + "=" +
             std::string(node.attributes[i].value);
    out += ']';
  }
  if (!node.text.empty()) out += "(" + std::string(node.text) + ")";
  if (!node.children.empty()) {
    out += '{';
    for (std::size_t i = 0; i < node.children.size(); ++i)
      out += (i ? "," : "") + shape(node.children[i]);
    out += '}';
  }
  return out;
}

// The shape of a parsed document, or its error kind.
std::string parsed(std::string_view doc) {
  auto tree = xml_parse_tree(doc);
  // An element name holds no space, so this text cannot be mistaken for a shape.
  if (!tree) return "error " + tree.error().kind;
  return shape((*tree)->root());
}

// Element names lose their prefix up to the first colon (a:b:c gives b:c), while attribute keys
// keep theirs and xmlns declarations are dropped. CDATA and the text after it join into one text,
// with \r\n read as \n. In an attribute value a raw tab becomes a space, but a newline written as
// &#10; stays.
TEST(XmlTree, BuildsElementsAttributesAndLeadingText) {
  const struct {
    std::string doc, want;
  } cases[] = {
      {"<?xml version='1.0'?><!--c--><w:p xmlns:w='u' w:val='1' val='2'>hi</w:p>",
       "p[w:val=1 val=2](hi)"},
      // Only the text before the first child is kept.
      {"<p>lead<r/>tail</p>", "p(lead){r}"},
      {"<t>a&amp;b&#x41;</t>", "t(a&bA)"},
      {"<t><![CDATA[<x>]]>\r\n</t>", "t(<x>\n)"},
      {"<a x='1&#10;2' y='3\t4'/>", "a[x=1\n2 y=3 4]"},
      // The first top-level element is the document; nothing after it is read.
      {"<a/><b/>", "a"},
      {"<a:b:c/>", "b:c"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.doc), c.want) << c.doc;
}

// The chosen branch's children take the place of the whole AlternateContent, in order among its
// siblings. A Fallback beats an ordinary Choice, the first Choice serves when there is no
// Fallback, and with neither the element vanishes.
TEST(XmlTree, ResolvesAlternativesInPlace) {
  const struct {
    std::string doc, want;
  } cases[] = {
      {"<r xmlns:mc='m'><x/><mc:AlternateContent><mc:Choice Requires='a'><drawing/></mc:Choice>"
       "<mc:Fallback><pict/><pict2/></mc:Fallback></mc:AlternateContent><y/></r>",
       "r{x,pict,pict2,y}"},
      // A Choice that names a slicer wins over a Fallback before it.
      {"<r><AlternateContent><Fallback><f/></Fallback><Choice><s><slicer name='x'/></s></Choice>"
       "</AlternateContent></r>",
       "r{s{slicer[name=x]}}"},
      {"<r><AlternateContent><Choice><c1/></Choice><Choice><c2/></Choice></AlternateContent></r>",
       "r{c1}"},
      {"<r><a/><AlternateContent><Other/></AlternateContent><b/></r>", "r{a,b}"},
      // Inner alternatives are resolved first.
      {"<r><AlternateContent><Fallback><AlternateContent><Fallback><in/></Fallback>"
       "</AlternateContent></Fallback></AlternateContent></r>",
       "r{in}"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.doc), c.want) << c.doc;
}

TEST(XmlTree, RefusesAndLimits) {
  std::string deep, deeper;
  // 256 nested elements are the deepest accepted; 257 give Limit, although the markup is well
  // formed.
  for (int i = 0; i < 256; ++i) deep += "<a>";
  for (int i = 0; i < 256; ++i) deep += "</a>";
  for (int i = 0; i < 257; ++i) deeper += "<a>";
  for (int i = 0; i < 257; ++i) deeper += "</a>";
  std::string many = "<r>";
  for (std::size_t i = 0; i < kTreeMaxElements; ++i) many += "<e/>";
  many += "</r>";  // one element past the bound, counting the root

  // Refused also covers well-formed input the tree does not take, such as a DOCTYPE. In the byte
  // case, C3 opens a two-byte UTF-8 sequence that 28 cannot continue.
  const struct {
    std::string doc, want;
  } cases[] = {
      {"<!DOCTYPE a><a/>", "error Refused"},
      {"<a><?pi x?></a>", "error Refused"},
      {"<t>&nbsp;</t>", "error Refused"},
      {"<t>&#0;</t>", "error Refused"},
      {"<a x='&nbsp;'/>", "error Refused"},
      {"<a><b></a>", "error Refused"},
      {"<a>", "error Refused"},
      {"", "error Refused"},
      {"<a>\xC3\x28</a>", "error Refused"},
      {deeper, "error Limit"},
      {many, "error Limit"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.doc), c.want) << c.doc.substr(0, 40);
  EXPECT_TRUE(xml_parse_tree(deep));
  // The text ends in <e/></r>, four bytes each, so this cuts the last <e/> and leaves the root
  // plus kTreeMaxElements - 1 children.
  many.erase(many.size() - 4 - 4, 4);  // exactly the bound
  EXPECT_TRUE(xml_parse_tree(many));
}

TEST(XmlTree, QueriesAndCopies) {
  auto tree =
      xml_parse_tree("<root><a><b id='1'/><c><b id='2'><b id='3'/></b></c></a><b id='4'/></root>");
  ASSERT_TRUE(tree);
  const XmlNode& root = (*tree)->root();
  // A path starts below the root and steps through direct children, so a, b, b finds nothing: the
  // first b has no child, and the nested pair lies under c.
  EXPECT_EQ(shape(*xml_find_path(root, {"a", "b"})), "b[id=1]");
  EXPECT_EQ(xml_find_path(root, {"a", "x"}), nullptr);
  EXPECT_EQ(xml_find_path(root, {"a", "b", "b"}), nullptr);
  EXPECT_EQ(shape(*xml_find_descendant(root, "c")), "c{b[id=2]{b[id=3]}}");
  // The starting node is not its own descendant.
  EXPECT_EQ(xml_find_descendant(*xml_find_path(root, {"a", "b"}), "b"), nullptr);
  std::vector<const XmlNode*> found;
  // Matches come in document order, and the search goes on inside a match: 3 lies within 2.
  xml_collect_descendants(root, "b", found);
  std::string ids;
  for (const XmlNode* n : found) ids += std::string(n->attributes[0].value);
  EXPECT_EQ(ids, "1234");

  // A copy outlives the tree it came from.
  XmlNode copy = xml_node_clone(*xml_find_descendant(root, "c"));
  // From here on root and the pointers in found dangle; only the copy may be used.
  tree->reset();
  EXPECT_EQ(shape(copy), "c{b[id=2]{b[id=3]}}");
}

TEST(XmlTree, AttributeReaders) {
  auto attrs = [](std::vector<std::pair<std::string, std::string>> pairs) {
    std::vector<XmlAttr> out;
    for (auto& [k, v] : pairs) out.emplace_back(k, v);
    return out;
  };
  const struct {
    std::string value;
    std::int64_t want;
  } ints[] = {
      {" 42 ", 42},
      {"-7", -7},
      {"+3", 3},
      {"4.5", -1},
      {"", -1},
      {"+", -1},
      {"1 2", -1},
      {"99999999999999999999", -1},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", -1},
  };
  // The key must match exactly, so w:x is passed over, and the first x decides: when its value is
  // not a whole number in range the result is the fallback -1, not the later 5.
  for (const auto& c : ints)
    EXPECT_EQ(xml_attr_i64(attrs({{"w:x", "9"}, {"x", c.value}, {"x", "5"}}), "x", -1), c.want)
        << c.value;

  const struct {
    std::string value;
    std::optional<double> want;
  } doubles[] = {
      {"50000", 50000},        {" -1.5e2 ", -150},    {".5", 0.5},
      {"1e400", std::nullopt}, {"inf", std::nullopt}, {"NaN", std::nullopt},
      {"0x10", std::nullopt},  {"1e", std::nullopt},
  };
  // Here a prefixed key does match: a:pos comes first and decides, so a bad value gives nullopt
  // instead of the 1 in pos.
  for (const auto& c : doubles)
    EXPECT_EQ(xml_attr_f64(attrs({{"a:pos", c.value}, {"pos", "1"}}), "pos"), c.want) << c.value;

  EXPECT_FALSE(xml_attr_on(attrs({{"w:val", "false"}})));
  EXPECT_FALSE(xml_attr_on(attrs({{"val", "0"}})));
  // The comparison is case-sensitive, and an empty or absent value counts as on.
  EXPECT_TRUE(xml_attr_on(attrs({{"w:val", "False"}})));
  EXPECT_TRUE(xml_attr_on(attrs({{"w:val", ""}})));
  EXPECT_TRUE(xml_attr_on(attrs({})));

  EXPECT_EQ(xml_attr_prefixed(attrs({{"id", "bare"}, {"r:id", "rId5"}}), "id"), "rId5");
  EXPECT_EQ(xml_attr_prefixed(attrs({{"id", "bare"}}), "id"), std::nullopt);

  EXPECT_EQ(xml_attr_show(attrs({{"show", "true"}})), ShowState::Shown);
  EXPECT_EQ(xml_attr_show(attrs({{"show", "0"}})), ShowState::Hidden);
  // A prefixed show does not count, and absence stays distinct from Hidden.
  EXPECT_EQ(xml_attr_show(attrs({{"p:show", "1"}})), ShowState::NotStated);

  // Values come back as written, leading space included, and the later bare w does not replace
  // w:w.
  const WidthHeight wh = xml_attr_w_h(attrs({{"w:w", "11906"}, {"w:h", " 16838"}, {"w", "1"}}));
  EXPECT_EQ(wh.w, "11906");
  EXPECT_EQ(wh.h, " 16838");
  EXPECT_EQ(xml_attr_w_h(attrs({})).w, std::nullopt);
}

}  // namespace
}  // namespace tw::xml
