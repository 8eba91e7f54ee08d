/*
 * Checks how relationships parts are named, how targets become part names and how whole
 * relationships parts are read. The first two tests call the string functions directly with
 * literal names. The last builds a small package in memory with package_with and compares the
 * complete map that part_relationships returns, so an extra or missing entry fails it too.
 */
#include "core/office/edit/package/relationships.h"

#include <gtest/gtest.h>

namespace tw::office::edit {
namespace {

TEST(Relationships, PartNameOfARelationshipsPart) {
  EXPECT_EQ(rels_part_name(""), "_rels/.rels");
  EXPECT_EQ(rels_part_name("word/document.xml"), "word/_rels/document.xml.rels");
  EXPECT_EQ(rels_part_name("xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
  EXPECT_EQ(rels_part_name("top.xml"), "_rels/top.xml.rels");
}

TEST(Relationships, TargetsResolveToPartNames) {
  // The rows cover relative, parent and rooted targets, fragments, escapes and odd segments. The
  // byte FF is not valid UTF-8 and comes out as the replacement character EF BF BD; incomplete
  // escapes stay literal; an empty target from "word/document.xml" leaves just the folder, "word".
  const struct {
    std::string_view source;
    std::string_view target;
    std::string_view want;
  } cases[] = {
      {"word/document.xml", "media/image1.png", "word/media/image1.png"},
      {"word/document.xml", "../customXml/item1.xml", "customXml/item1.xml"},
      {"word/document.xml", "/word/styles.xml", "word/styles.xml"},
      {"word/document.xml", "styles.xml#top", "word/styles.xml"},
      {"word/document.xml", "my%20image.png", "word/my image.png"},
      {"word/document.xml", "a%e4%b8%ad.png", "word/a\xE4\xB8\xAD.png"},
      {"word/document.xml", "bad%ff.png", "word/bad\xEF\xBF\xBD.png"},
      {"word/document.xml", "100%", "word/100%"},
      {"word/document.xml", "a%2", "word/a%2"},
      {"word/document.xml", "a%zz", "word/a%zz"},
      {"word/document.xml", "../../x.xml", "x.xml"},
      {"word/document.xml", "./a//b/./c.xml/", "word/a/b/c.xml"},
      {"", "word/document.xml", "word/document.xml"},
      {"top.xml", "sub/x.xml", "sub/x.xml"},
      {"word/document.xml", "", "word"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_rel_target(c.source, c.target), c.want) << c.source << " " << c.target;
  // The leading ".." has nothing to take back, and the second one removes "b", which leaves "a"
  // and "c".
  EXPECT_EQ(normalize_part_path({"..", "a", "", ".", "b", "..", "c"}), "a/c");
  EXPECT_EQ(normalize_part_path({}), "");
}

// Enters each part in both `names` and `parts`, so that the two members agree on what the package
// holds.
EditPackage package_with(std::initializer_list<std::pair<std::string, std::string>> parts) {
  EditPackage p;
  for (const auto& [name, bytes] : parts) {
    p.names.push_back(name);
    p.parts.emplace(name, bytes);
  }
  return p;
}

TEST(Relationships, ReadFromThePartsRelationshipsPart) {
  // The relationships part is stored as "WORD/_RELS/..." while the test asks for
  // "word/document.xml", so the lookup has to ignore case.
  const EditPackage package = package_with({
      {"word/document.xml", "<w:document/>"},
      {"WORD/_RELS/document.xml.rels",
       R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>
<Relationship Id="rId2" Type="http://x/relationships/hyperlink" Target="https://example.com/a?b=1&amp;c=%20#f" TargetMode="external"/>
<Relationship Id="rId3" Type="image" Target="media/a.png" TargetMode="Internal"/>
<Relationship Id="rId1" Type="x/footer" Target="footer1.xml"/>
<r:Relationship Target="../custom.xml"/>
<Other Id="rId9" Target="x"/>
</Relationships>)"},
      {"_rels/.rels",
       R"(<Relationships><Relationship Id="a" Type="t/officeDocument" Target="word/document.xml"/><Relationship Id="b" Target="x"></Broken>)"},
  });
  // The second rId1 wins, the prefixed element without an Id sits under the empty key, and `Other`
  // is left out. The external target keeps its "%20" and "#f"; only the XML entity is decoded.
  const PartRelationships want = {
      {"", {"", "custom.xml", false}},
      {"rId1", {"footer", "word/footer1.xml", false}},
      {"rId2", {"hyperlink", "https://example.com/a?b=1&c=%20#f", true}},
      {"rId3", {"image", "word/media/a.png", false}},
  };
  EXPECT_EQ(part_relationships(package, "word/document.xml"), want);
  // Malformed markup ends the reading with what came before it.
  const PartRelationships root = {
      {"a", {"officeDocument", "word/document.xml", false}},
      {"b", {"", "x", false}},
  };
  EXPECT_EQ(part_relationships(package, ""), root);
  // The package has no relationships part for this name, which gives an empty map and not an
  // error.
  EXPECT_TRUE(part_relationships(package, "word/styles.xml").empty());
}

}  // namespace
}  // namespace tw::office::edit
