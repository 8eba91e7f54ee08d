/*
 * Checks how body markup becomes numbered blocks, which paragraphs are locked or kept, how run
 * formatting is summarised, and how styles give heading levels. Most tests pass a fragment to
 * read_body, which wraps it in a document, parses it and runs blocks_of_body, so no package or
 * file on disk is involved. The paragraph limit is tested on both sides and at the exact value.
 */
#include <gtest/gtest.h>

#include "core/office/edit/word/test_support.h"
#include "core/office/edit/word/word_edit.h"

namespace tw::office::edit::word {
namespace {

using testing::parse_markup;

using testing::kClose;
using testing::kOpen;

struct Doc {
  testing::Parsed parsed;
  WordEditDoc doc;
};

// Uses EXPECT because ASSERT needs a function returning void. The null check then leaves an empty
// document instead of crashing when the body is not found.
Doc read_body(std::string_view body, const HeadingMap& headings = {}) {
  Doc d{parse_markup(std::string(kOpen) + std::string(body) + std::string(kClose)), {}};
  EditNode* b = find_body(d.parsed.nodes);
  EXPECT_NE(b, nullptr);
  if (b) d.doc = blocks_of_body(b->children, headings);
  return d;
}

// Throws if block k is not a paragraph, so a block of the wrong kind fails the test rather than
// being misread.
const Para& para(const WordEditDoc& doc, std::size_t k) {
  return std::get<ParaBlock>(doc.blocks.at(k).shape);
}

// The first paragraph is locked by its hyperlink, the second by the section properties it holds.
// The two body paragraphs take numbers 0 and 1, so the table's three get 2, 3 and 4. The final
// section properties produce no block, which leaves four.
TEST(WordBlocks, KeepLockAndTables) {
  const auto d = read_body(
      R"(<w:p><w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink><w:r><w:t> after</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>section</w:t></w:r></w:p>)"
      R"(<w:sdt><w:sdtContent><w:p><w:r><w:t>control</w:t></w:r></w:p></w:sdtContent></w:sdt>)"
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>one</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p><w:r><w:t>b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:sectPr/>)");
  ASSERT_EQ(d.doc.blocks.size(), 4u);
  EXPECT_TRUE(para(d.doc, 0).locked);
  EXPECT_TRUE(para(d.doc, 0).keep);
  EXPECT_EQ(para(d.doc, 0).text, "link after");
  EXPECT_TRUE(para(d.doc, 1).locked);
  EXPECT_EQ(std::get<OtherBlock>(d.doc.blocks[2].shape).label, "control");
  const auto& table = std::get<TableBlock>(d.doc.blocks[3].shape);
  ASSERT_EQ(table.rows.size(), 1u);
  ASSERT_EQ(table.rows[0].size(), 2u);
  // The control's paragraph has no number; the table's follow the body's.
  EXPECT_EQ(table.rows[0][0][0].id, 2u);
  // The first cell has a single paragraph, which must stay; the second has two, so neither is
  // marked keep.
  EXPECT_TRUE(table.rows[0][0][0].keep);
  EXPECT_FALSE(table.rows[0][1][0].keep);
  EXPECT_FALSE(table.rows[0][1][1].keep);
  EXPECT_EQ(table.rows[0][1][1].id, 4u);
  EXPECT_FALSE(d.doc.truncated);
}

// In the second document a table stands between the paragraph and the section properties, so the
// backward search stops at the table and marks nothing in the body.
TEST(WordBlocks, TheLastParagraphIsKeptOnlyWhenNothingButSectionPropertiesFollows) {
  const auto last = read_body(R"(<w:p/><w:p/><w:sectPr/>)");
  EXPECT_FALSE(para(last.doc, 0).keep);
  EXPECT_TRUE(para(last.doc, 1).keep);
  const auto table_last =
      read_body(R"(<w:p/><w:tbl><w:tr><w:tc><w:p/><w:p/></w:tc></w:tr></w:tbl><w:sectPr/>)");
  EXPECT_FALSE(para(table_last.doc, 0).keep);
}

// Covers agreement, disagreement and absence across runs. Case one expects 24 half-points as 12
// and treats two different underline styles as underlined. Case two has sizes 24 and 22, so no
// size is reported. In case three one text run lacks properties, which suppresses the whole
// summary, and "distribute" gives no alignment. In case four "auto" is not a hex colour.
TEST(WordBlocks, FormattingSummary) {
  struct Case {
    std::string_view name;
    std::string_view paragraph;
    bool bold, underline;
    std::optional<double> size;
    std::optional<std::string> color;
    std::string align;
  };
  const Case cases[] = {
      {"same size and colour",
       R"(<w:p><w:pPr><w:jc w:val="end"/></w:pPr><w:r><w:rPr><w:b/><w:u w:val="double"/><w:sz w:val="24"/><w:color w:val="FF0000"/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:b/><w:u w:val="single"/><w:sz w:val="24"/><w:color w:val="FF0000"/></w:rPr><w:t>b</w:t></w:r></w:p>)",
       true, true, 12, "#ff0000", "right"},
      {"sizes differ, bold off",
       R"(<w:p><w:r><w:rPr><w:b w:val="false"/><w:sz w:val="24"/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr><w:sz w:val="22"/></w:rPr><w:t>b</w:t></w:r></w:p>)",
       false, false, std::nullopt, std::nullopt, ""},
      {"a run without properties",
       R"(<w:p><w:pPr><w:jc w:val="distribute"/></w:pPr><w:r><w:rPr><w:b/><w:sz w:val="24"/></w:rPr><w:t>a</w:t></w:r><w:r><w:t>b</w:t></w:r></w:p>)",
       false, false, std::nullopt, std::nullopt, ""},
      {"automatic colour",
       R"(<w:p><w:r><w:rPr><w:color w:val="auto"/></w:rPr><w:t>a</w:t></w:r><w:r><w:rPr/></w:r></w:p>)",
       false, false, std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto d = read_body(c.paragraph);
    const Para& p = para(d.doc, 0);
    EXPECT_EQ(p.bold, c.bold) << c.name;
    EXPECT_EQ(p.underline, c.underline) << c.name;
    EXPECT_EQ(p.size, c.size) << c.name;
    EXPECT_EQ(p.color, c.color) << c.name;
    EXPECT_EQ(p.align, c.align) << c.name;
  }
  // A tab inside a run is editable content, so the paragraph stays unlocked and the tab appears in
  // its text.
  const auto tabbed = read_body(R"(<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>)");
  EXPECT_EQ(para(tabbed.doc, 0).text, "a\tb");
  EXPECT_FALSE(para(tabbed.doc, 0).locked);
}

// Level 12 is clamped to 9 and 0 to 1, and the extra spaces around 0 are trimmed. Outline value 2
// becomes 3. "O9" is above the outline range and "Big" is too large a number with no outline level
// to fall back on, so both must be absent.
TEST(WordBlocks, HeadingLevelsFromTheStyles) {
  auto styles = parse_markup(
      R"(<w:styles>)"
      R"(<w:style w:styleId="H12"><w:name w:val="Heading 12"/></w:style>)"
      R"(<w:style w:styleId="H0"><w:name w:val="heading  0 "/></w:style>)"
      R"(<w:style w:styleId="T"><w:name w:val="Title"/></w:style>)"
      R"(<w:style w:styleId="O2"><w:name w:val="Mine"/><w:pPr><w:outlineLvl w:val="2"/></w:pPr></w:style>)"
      R"(<w:style w:styleId="O9"><w:name w:val="Mine"/><w:pPr><w:outlineLvl w:val="9"/></w:pPr></w:style>)"
      R"(<w:style w:styleId="Big"><w:name w:val="heading 999"/></w:style>)"
      R"(</w:styles>)");
  const HeadingMap map = heading_map(styles.root());
  EXPECT_EQ(map, (HeadingMap{{"H12", 9}, {"H0", 1}, {"T", 1}, {"O2", 3}}));
  const auto d =
      read_body(R"(<w:p><w:pPr><w:pStyle w:val="O2"/><w:numPr/></w:pPr></w:p><w:p/>)", map);
  EXPECT_EQ(para(d.doc, 0).heading, 3);
  EXPECT_TRUE(para(d.doc, 0).list);
  // Zero stands for a paragraph that is not a heading.
  EXPECT_EQ(para(d.doc, 1).heading, 0);
}

// The middle count shows that exactly 20000 paragraphs are all returned and yet reported as
// truncated, while 25000 are cut to 20000.
TEST(WordBlocks, TwentyThousandParagraphsAreTheLimit) {
  for (const std::size_t count : {19999u, 20000u, 25000u}) {
    std::string body;
    for (std::size_t k = 0; k < count; ++k) body += "<w:p/>";
    const auto d = read_body(body);
    EXPECT_EQ(d.doc.blocks.size(), std::min<std::size_t>(count, 20000)) << count;
    EXPECT_EQ(d.doc.truncated, count >= 20000) << count;
  }
}

}  // namespace
}  // namespace tw::office::edit::word
