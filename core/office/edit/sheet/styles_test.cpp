/*
 * Checks how a save gets a usable styles part and how new looks are added to it, on packages and
 * stylesheets built in memory. The preparation tests run prepare_styles on small packages and read
 * both its result and the map of replaced parts, because a created stylesheet also needs a
 * relationship and a content type. The entry tests take one stylesheet through styles_plan,
 * derive_cell_format and rewrite_styles_part in that order: the plan gathers the new entries, and
 * the same bytes are then written out with them. Output is mostly compared as exact text, so
 * element and attribute order matter.
 */
#include "core/office/edit/sheet/styles.h"

#include <gtest/gtest.h>

#include "core/office/edit/check/test_packages.h"
#include "core/office/edit/sheet/rewrite.h"

namespace tw::office::edit::sheet {
namespace {

using testing::make_package;
using testing::Rel;
using testing::rels_xml;

// Has a default for xml but no Override, so an Override found in the output must have been added
// by the save.
constexpr std::string_view kStylesTypes =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
constexpr std::string_view kStylesMain =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// The body's elements carry no prefix because the root declares the spreadsheet namespace as the
// default one.
std::string styles_with(std::string_view body) {
  return "<styleSheet xmlns=\"" + std::string(kStylesMain) + "\">" + std::string(body) +
         "</styleSheet>";
}

// Each case takes away one more free name. Part names are compared without regard to case, so
// "XL/Styles.xml" blocks "xl/styles.xml" and the new part becomes styles2.xml. Relationship Ids
// grow by an appended 1: with rIdTwStyles and rIdTwStyles1 both taken, the next one tried is
// rIdTwStyles11, not rIdTwStyles2.
TEST(StylesPreparation, CreatesAStylesPartWhenFormatsAreWanted) {
  struct CreateCase {
    const char* what;
    std::vector<Rel> rels;
    std::vector<std::pair<std::string, std::string>> extra;
    std::string part, id;
  };
  const std::vector<CreateCase> cases = {
      {"plain",
       {{"rId1", "worksheet", "worksheets/sheet1.xml", ""}},
       {},
       "xl/styles.xml",
       "rIdTwStyles"},
      {"a part of that name in another case",
       {{"rId1", "worksheet", "worksheets/sheet1.xml", ""}},
       {{"XL/Styles.xml", "<x/>"}},
       "xl/styles2.xml",
       "rIdTwStyles"},
      {"Ids taken",
       {{"rIdTwStyles", "worksheet", "worksheets/sheet1.xml", ""},
        {"rIdTwStyles1", "theme", "theme/theme1.xml", ""}},
       {},
       "xl/styles.xml",
       "rIdTwStyles11"},
  };
  for (const CreateCase& c : cases) {
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml", std::string(kStylesTypes)},
        {"xl/workbook.xml", "<workbook/>"},
        {"xl/_rels/workbook.xml.rels", rels_xml(c.rels)}};
    parts.insert(parts.end(), c.extra.begin(), c.extra.end());
    const EditPackage package = make_package(parts);
    std::map<std::string, std::string> replaced;
    const auto rels = part_relationships(package, "xl/workbook.xml");
    const auto prepared = prepare_styles(package, "xl/workbook.xml", rels, true, replaced);
    ASSERT_TRUE(prepared.has_value()) << c.what << ": " << prepared.error().message;
    // An empty optional compares unequal to a string, so these two lines also fail when no part or
    // no bytes were returned.
    EXPECT_EQ(prepared->part, c.part) << c.what;
    EXPECT_EQ(prepared->bytes, minimal_stylesheet(std::nullopt)) << c.what;
    ASSERT_TRUE(prepared->plan.has_value());
    // Relationship targets are relative to the folder of the workbook part, so the leading "xl/"
    // is cut off: "xl/styles2.xml" is expected as "styles2.xml".
    const std::string target = c.part.substr(3);
    // Matching the end of the text proves that the new element is the last child, directly before
    // the closing tag. operator[] gives an empty string for a part that was not replaced, which
    // fails the check instead of throwing.
    EXPECT_TRUE(replaced["xl/_rels/workbook.xml.rels"].ends_with(
        "<Relationship Id=\"" + c.id + "\" Type=\"" + std::string(kStylesRelType) + "\" Target=\"" +
        target + "\"/></Relationships>"))
        << c.what << ": " << replaced["xl/_rels/workbook.xml.rels"];
    // Unlike the relationship target, a PartName is absolute within the package and starts with a
    // slash.
    EXPECT_TRUE(replaced["[Content_Types].xml"].ends_with(
        "<Override PartName=\"/" + c.part + "\" ContentType=\"" + std::string(kStylesContentType) +
        "\"/></Types>"))
        << c.what;
    EXPECT_TRUE(replaced.count(c.part)) << c.what;
  }
}

// The blocks share one `replaced` map. The check that it is empty holds because the values-only
// block runs first, so a block that creates parts must not be moved ahead of it.
TEST(StylesPreparation, LeavesThingsAloneOrRefuses) {
  const auto package_with = [](std::string rels, std::optional<std::string> styles) {
    std::vector<std::pair<std::string, std::string>> parts = {
        {"[Content_Types].xml", std::string(kStylesTypes)},
        {"xl/workbook.xml", "<workbook/>"},
        {"xl/_rels/workbook.xml.rels", std::move(rels)}};
    if (styles) parts.emplace_back("xl/styles.xml", *styles);
    return make_package(parts);
  };
  // The target resolves to xl/styles.xml, the name under which package_with stores the optional
  // stylesheet.
  const std::string with_styles = rels_xml({{"rId3", "styles", "styles.xml", ""}});
  std::map<std::string, std::string> replaced;

  // Values only: nothing is created, no cell counts as a date.
  {
    const EditPackage p = package_with(rels_xml({}), std::nullopt);
    const auto out = prepare_styles(p, "xl/workbook.xml", part_relationships(p, "xl/workbook.xml"),
                                    false, replaced);
    ASSERT_TRUE(out.has_value());
    EXPECT_FALSE(out->part.has_value());
    EXPECT_FALSE(out->plan.has_value());
    EXPECT_TRUE(out->dates.empty());
    EXPECT_TRUE(replaced.empty());
  }
  // A self-closing relationships root has no closing tag to insert before.
  {
    const EditPackage p = package_with(
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>",
        std::nullopt);
    // Empty relationships mean no styles part is known, so the save tries to create one and has to
    // add a relationship to a root that cannot take it.
    const auto out = prepare_styles(p, "xl/workbook.xml", {}, true, replaced);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().message, sheet_save_error("no closing tag"));
  }
  // An empty styles root becomes the minimal stylesheet under the same root.
  {
    // The extra mc declaration shows whether the root's own attributes survive when the
    // self-closing tag is opened to hold the minimal content.
    const std::string root =
        "<styleSheet xmlns=\"" + std::string(kStylesMain) + "\" xmlns:mc=\"m\"/>";
    const EditPackage p = package_with(with_styles, root);
    const auto out = prepare_styles(p, "xl/workbook.xml", part_relationships(p, "xl/workbook.xml"),
                                    true, replaced);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->part, "xl/styles.xml");
    EXPECT_EQ(out->bytes, minimal_stylesheet(std::string_view(root)));
    EXPECT_TRUE(out->bytes->find("<styleSheet xmlns=\"" + std::string(kStylesMain) +
                                 "\" xmlns:mc=\"m\"><fonts count=\"1\">") != std::string::npos);
  }
  // Fonts and fills but no cell formats: kept, and a format change then fails.
  {
    // The fonts entry is enough for the stylesheet not to count as empty, so its bytes come back
    // unchanged. With cellXfs empty there is no format 0 to copy, and the failure appears when a
    // look is derived, not during preparation.
    const std::string styles =
        styles_with("<fonts count=\"1\"><font/></fonts><cellXfs count=\"0\"/>");
    const EditPackage p = package_with(with_styles, styles);
    auto out = prepare_styles(p, "xl/workbook.xml", part_relationships(p, "xl/workbook.xml"), true,
                              replaced);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->bytes, styles);
    CellChange bold;
    bold.bold = true;
    const auto index = derive_cell_format(*out->plan, 0, bold);
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error().message, sheet_save_error("no cell styles"));
  }
}

// The given root binds the namespace to x, so the generated elements need the same prefix; without
// it they would belong to no namespace.
TEST(StylesPreparation, MinimalStylesheetKeepsThePrefix) {
  const std::string out = minimal_stylesheet(std::string_view("<x:styleSheet xmlns:x=\"u\"/>"));
  EXPECT_TRUE(out.starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<x:styleSheet "
      "xmlns:x=\"u\"><x:fonts count=\"1\"><x:font><x:sz val=\"11\"/>"))
      << out;
  EXPECT_TRUE(out.ends_with("</x:cellStyles></x:styleSheet>")) << out;
}

TEST(StylesPreparation, InsertsBeforeTheLastClosingTag) {
  EXPECT_EQ(*insert_before_last_close("<a><b/></a>", "<c/>"), "<a><b/><c/></a>");
  // A trailing comment holding "</" is passed over.
  EXPECT_EQ(*insert_before_last_close("<a></a><!-- </x> -->", "<c/>"), "<a><c/></a><!-- </x> -->");
  EXPECT_EQ(insert_before_last_close("<a/>", "<c/>").error().message,
            sheet_save_error("no closing tag"));
  // The invalid UTF-8 byte follows the three bytes of "<a>", so it sits at offset 3, and the error
  // message has to name that position.
  const auto bad = insert_before_last_close("<a>\xff</a>", "<c/>");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().message.find('3') != std::string::npos) << bad.error().message;
}

// Follows one look through the whole path. The sheet starts with one font, two fills and two cell
// formats, so the first new entries get the indexes 1, 2 and 2. Format 1 is the source because its
// number format is a date.
TEST(StyleEntries, NewLooksAreCopiesAppendedAfterTheOldOnes) {
  const std::string styles = styles_with(
      "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></numFmts>"
      "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill><fill><patternFill "
      "patternType=\"gray125\"/></fill></fills><borders count=\"1\"><border/></borders>"
      "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" applyNumberFormat=\"1\"/>"
      "</cellXfs>");
  StylesPlan plan = styles_plan(styles);
  // Set by hand here: format 0 is General and format 1 uses the yyyy-mm-dd code. The derived
  // format takes its flag from the entry of its source.
  plan.dates = {false, true};
  CellChange look;
  look.bold = true;
  look.fill = "#ff0000";
  look.align = "center";
  const auto first = derive_cell_format(plan, 1, look);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, 2u);
  // The new format keeps the date number format, so it still shows a date.
  ASSERT_GT(plan.dates.size(), 2u);
  EXPECT_TRUE(plan.dates[2]);
  // The same change of the same format is one entry.
  EXPECT_EQ(*derive_cell_format(plan, 1, look), 2u);
  // An unsupported alignment is refused, and the refused call leaves no entry behind: the cellXfs
  // count checked below is 3, two old formats and one new.
  CellChange bad;
  bad.align = "justify";
  EXPECT_FALSE(derive_cell_format(plan, 0, bad).has_value());

  const auto out = rewrite_styles_part(plan, styles);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  // The old font is still there unchanged, and its copy differs by the added b element, which goes
  // ahead of sz.
  EXPECT_NE(out->find("<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                      "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"),
            std::string::npos)
      << *out;
  EXPECT_NE(out->find("<fills count=\"3\">"), std::string::npos) << *out;
  // The input "#ff0000" is written as eight upper-case digits with an opaque FF alpha in front.
  EXPECT_NE(out->find("<fgColor rgb=\"FFFF0000\"/>"), std::string::npos) << *out;
  EXPECT_NE(out->find("<cellXfs count=\"3\">"), std::string::npos) << *out;
  // The copied xf keeps numFmtId 164 and borderId 0, while fontId and fillId change in place to
  // the new indexes. Missing apply flags are added after the existing attributes, and the
  // self-closing tag is opened to hold the alignment.
  EXPECT_NE(out->find("<xf numFmtId=\"164\" fontId=\"1\" fillId=\"2\" borderId=\"0\" "
                      "applyNumberFormat=\"1\" applyFont=\"1\" applyFill=\"1\" "
                      "applyAlignment=\"1\"><alignment horizontal=\"center\"/></xf></cellXfs>"),
            std::string::npos)
      << *out;
}

// The source format is a bare xf, so the attributes it gains in the copy come from the requested
// look alone.
TEST(StyleEntries, MissingContainersAreCreatedInOrder) {
  // No fonts and no fills: the new entries would be lost without their containers.
  const std::string styles =
      styles_with("<borders count=\"1\"><border/></borders><cellXfs count=\"1\"><xf/></cellXfs>");
  StylesPlan plan = styles_plan(styles);
  CellChange look;
  look.italic = true;
  look.fill = "#00ff00";
  ASSERT_TRUE(derive_cell_format(plan, 0, look).has_value());
  const auto out = rewrite_styles_part(plan, styles);
  ASSERT_TRUE(out.has_value()) << out.error().message;
  // Both new containers must come before borders, fonts first, since the stylesheet schema fixes
  // that order. With no older entries, the new font and fill each get index 0, and each count is
  // 1.
  EXPECT_EQ(*out, styles_with("<fonts count=\"1\"><font><i/></font></fonts><fills count=\"1\">"
                              "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FF00FF00\"/>"
                              "<bgColor indexed=\"64\"/></patternFill></fill></fills>"
                              "<borders count=\"1\"><border/></borders><cellXfs count=\"2\"><xf/>"
                              "<xf fontId=\"0\" applyFont=\"1\" fillId=\"0\" applyFill=\"1\"/>"
                              "</cellXfs>"));
}

}  // namespace
}  // namespace tw::office::edit::sheet
