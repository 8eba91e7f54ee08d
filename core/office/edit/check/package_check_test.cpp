#include "core/office/edit/check/package_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/office/edit/check/test_packages.h"

namespace tw::office::edit {
namespace {

using testing::make_package;
using testing::Rel;
using testing::rels_xml;

TEST(PackageCheck, WellFormedness) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"<a/>", std::nullopt},
      {"<?xml version=\"1.0\"?>\n  <a><b/>text &amp; &#1;<![CDATA[x]]><!--c--><?p q?></a>\n\t",
       std::nullopt},
      {"\xEF\xBB\xBF<a/>", std::nullopt},
      {"", "0 root elements"},
      {"<!--only a comment-->", "0 root elements"},
      {"<a/><b/>", "2 root elements"},
      {"<a/> <b></b>\n<c/>", "3 root elements"},
      {"<a/>x", "text outside the root"},
      {"x<a/>", "text outside the root"},
      {"<a/><b/>x", "text outside the root"},
      {"<a><b>", "unclosed elements"},
      {"<a/><b>", "unclosed elements"},
      {"<!DOCTYPE a><a/>", "DOCTYPE"},
      {"<a/><!DOCTYPE a>", "DOCTYPE"},
      {"<a></b>", "at byte 3: end tag does not match"},
      {"\xEF\xBB\xBF<a></b>", "at byte 6: end tag does not match"},
      {"<a/><b/><c x=1/>", "at byte 13: attribute value without quotes"},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(check_xml_well_formed(bytes), expected);
  }
}

TEST(PackageCheck, ContentTypeEntriesAndLookup) {
  ContentTypeMap overrides, defaults;
  for (std::string_view element : {"<Override PartName=\"//Word/Document.XML\" ContentType=\"a\"/>",
                                   "<Override PartName=\"/word/document.xml\" ContentType=\"b\"/>",
                                   "<ct:Default ct:Extension=\"PNG\" ContentType=\"image/png\"/>",
                                   "<Default Extension=\"bin\"/>", "<Override ContentType=\"c\"/>",
                                   "<Other PartName=\"/x\" ContentType=\"d\"/>"}) {
    xml::Reader reader(element);
    ASSERT_TRUE(reader.advance());
    read_content_type_entry(reader.event(), overrides, defaults);
  }
  EXPECT_EQ(overrides, (ContentTypeMap{{"word/document.xml", "b"}, {"", "c"}}));
  EXPECT_EQ(defaults, (ContentTypeMap{{"png", "image/png"}, {"bin", ""}}));
  EXPECT_EQ(content_type_of(overrides, defaults, "WORD/document.xml"), "b");
  EXPECT_EQ(content_type_of(overrides, defaults, "word/media/a.b.Png"), "image/png");
  EXPECT_EQ(content_type_of(overrides, defaults, "x.bin"), "");
  EXPECT_EQ(content_type_of(overrides, defaults, "x.png/y"), std::nullopt);
  EXPECT_EQ(content_type_of(overrides, defaults, "noext"), std::nullopt);
}

constexpr std::string_view kDocType =
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml";
constexpr std::string_view kBookType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";

std::string content_types(std::string_view entries) {
  return "<?xml version=\"1.0\"?><Types "
         "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" "
         "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
         std::string(entries) + "</Types>";
}

// A word document with one image; `edit` changes its parts before the check.
ProblemList document_problems(
    const std::function<void(std::vector<std::pair<std::string, std::string>>&)>& edit) {
  std::vector<std::pair<std::string, std::string>> parts = {
      {"[Content_Types].xml",
       content_types("<Default Extension=\"png\" ContentType=\"image/png\"/>"
                     "<Override PartName=\"/word/document.xml\" ContentType=\"" +
                     std::string(kDocType) + "\"/>")},
      {"_rels/.rels", rels_xml({{"rId1", "officeDocument", "word/document.xml", ""}})},
      {"word/document.xml", "<w:document xmlns:w=\"u\"/>"},
      {"word/_rels/document.xml.rels",
       rels_xml({{"rId1", "image", "media/image1.png", ""},
                 {"rId2", "hyperlink", "http://example.com/missing", "External"}})},
      {"word/media/image1.png", "\x89PNG"},
  };
  edit(parts);
  ProblemList problems;
  check_package(make_package(parts), problems);
  return problems;
}

void set_part(std::vector<std::pair<std::string, std::string>>& parts, const std::string& name,
              std::string bytes) {
  for (auto& [n, b] : parts)
    if (n == name) {
      b = std::move(bytes);
      return;
    }
  parts.emplace_back(name, std::move(bytes));
}

void drop_part(std::vector<std::pair<std::string, std::string>>& parts, const std::string& name) {
  std::erase_if(parts, [&](const auto& p) { return p.first == name; });
}

TEST(PackageCheck, FindsEachStructuralFault) {
  using Parts = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    std::function<void(Parts&)> edit;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"clean document", [](Parts&) {}, {}},
      {"no content types",
       [](Parts& p) { drop_part(p, "[Content_Types].xml"); },
       {"[Content_Types].xml is missing"}},
      {"content types with two roots",
       [](Parts& p) {
         set_part(p, "[Content_Types].xml", "<Types/><Types/>");
         drop_part(p, "word/media/image1.png");
       },
       {"[Content_Types].xml: 2 root elements"}},
      {"content types found in another letter case",
       [](Parts& p) {
         const std::string bytes = p[0].second;
         drop_part(p, "[Content_Types].xml");
         set_part(p, "[content_types].XML", bytes);
       },
       {}},
      {"an override for a part that is not there",
       [](Parts& p) {
         set_part(p, "[Content_Types].xml",
                  content_types("<Default Extension=\"png\" ContentType=\"image/png\"/>"
                                "<Override PartName=\"/Word/Gone.xml\" ContentType=\"x\"/>"));
       },
       {"content type override for missing part /word/gone.xml"}},
      {"a part without content type",
       [](Parts& p) { set_part(p, "[Content_Types].xml", content_types("")); },
       {"word/media/image1.png: no content type"}},
      {"an XML part by its content type or its name",
       [](Parts& p) {
         set_part(p, "word/document.xml", "<w:document>");
         set_part(p, "word/media/image1.png", "<x/><y/>");
         set_part(p, "word/data.bin", "not xml");
         set_part(p, "word/notes.rels", "nor this");
         set_part(p, "[Content_Types].xml",
                  content_types("<Default Extension=\"png\" ContentType=\"image/svg+xml\"/>"
                                "<Default Extension=\"bin\" ContentType=\"application/x\"/>"));
       },
       {"word/document.xml: unclosed elements", "word/media/image1.png: 2 root elements",
        "word/notes.rels: text outside the root"}},
      {"relationships of a missing part",
       [](Parts& p) {
         set_part(p, "word/_rels/missing.xml.rels", rels_xml({}));
         set_part(p, "_rels/x.rels", rels_xml({}));
       },
       {"word/_rels/missing.xml.rels: relationships of missing part word/missing.xml",
        "_rels/x.rels: relationships of missing part x"}},
      {"names that are not relationships parts",
       [](Parts& p) {
         set_part(p, "word/_rels/.relsx", "<a/>");
         set_part(p, "word/_rels/a.rel", "<a/>");
       },
       {"word/_rels/.relsx: no content type", "word/_rels/a.rel: no content type"}},
      {"duplicate, empty and missing ids",
       [](Parts& p) {
         set_part(p, "word/_rels/document.xml.rels",
                  rels_xml({{"rId1", "image", "media/image1.png", ""},
                            {"rId1", "image", "media/image1.png", ""},
                            {"", "image", "media/image1.png", ""}}));
       },
       {"word/_rels/document.xml.rels: missing or duplicate id \"rId1\"",
        "word/_rels/document.xml.rels: missing or duplicate id \"\""}},
      {"targets that are not there",
       [](Parts& p) {
         set_part(p, "word/_rels/document.xml.rels",
                  rels_xml({{"rId1", "image", "media/none.png", ""},
                            {"rId2", "image", "media/none.png", "eXtErNaL"},
                            {"rId3", "image", "../Word/Media/Image1.PNG", ""},
                            {"rId4", "image", "media/none.png", "Internal"}}));
       },
       {"word/_rels/document.xml.rels: rId1 points to missing part word/media/none.png",
        "word/_rels/document.xml.rels: rId4 points to missing part word/media/none.png"}},
      {"no main document relationship",
       [](Parts& p) {
         set_part(p, "_rels/.rels",
                  rels_xml({{"rId1", "officeDocument", "word/document.xml", "External"},
                            {"rId2", "officedocument", "word/document.xml", ""}}));
       },
       {"no main document relationship"}},
      {"main part missing",
       [](Parts& p) {
         set_part(p, "_rels/.rels", rels_xml({{"rId1", "officeDocument", "word/gone.xml", ""}}));
       },
       {"_rels/.rels: rId1 points to missing part word/gone.xml",
        "main part word/gone.xml is missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(document_problems(c.edit), c.expected);
  }
}

TEST(PackageCheck, AReaderErrorInARelationshipsPartKeepsWhatCameBefore) {
  EXPECT_EQ(document_problems([](auto& p) {
              set_part(p, "word/_rels/document.xml.rels",
                       "<Relationships><Relationship Id=\"a\" Target=\"none\"/><broken");
            }),
            (ProblemList{"word/_rels/document.xml.rels: at byte 51: tag not closed",
                         "word/_rels/document.xml.rels: a points to missing part word/none"}));
}

// A workbook whose styles disagree: only reached when the main part's content type is a
// spreadsheet's.
ProblemList book_problems(std::string_view main_type) {
  const EditPackage package = make_package({
      {"[Content_Types].xml",
       content_types("<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
                     std::string(main_type) + "\"/>")},
      {"_rels/.rels", rels_xml({{"rId1", "officeDocument", "xl/workbook.xml", ""}})},
      {"xl/workbook.xml", "<workbook/>"},
      {"xl/_rels/workbook.xml.rels", rels_xml({{"rId1", "styles", "styles.xml", ""}})},
      {"xl/styles.xml", "<styleSheet><fonts count=\"1\"/></styleSheet>"},
  });
  ProblemList problems;
  check_package(package, problems);
  return problems;
}

TEST(PackageCheck, AWorkbookGoesOnToTheWorkbookCheck) {
  EXPECT_EQ(book_problems(kBookType), ProblemList{"xl/styles.xml: fonts count 1 but 0 entries"});
  EXPECT_EQ(book_problems(kDocType), ProblemList{});
}

}  // namespace
}  // namespace tw::office::edit
