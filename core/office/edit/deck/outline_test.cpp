/*
 * Checks how a presentation is read into its outline, on small decks assembled from XML fragments.
 * Most cases build a package in memory, sometimes swap one part for hand-written bytes, and pass
 * it to outline_slides or read_slide_list. The content type case hands its XML straight to
 * prune_content_type_overrides. The DeckOutlineFile cases write a real zip into a temporary
 * folder, because read_deck and check_deck_unchanged work from a path, and the extension and the
 * version depend on the file itself.
 */
#include "core/office/edit/deck/outline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"
#include "core/office/edit/deck/deck_testing.h"

namespace tw::office::edit {
namespace {

using testing::para;
using testing::TestDeck;
using testing::TestSlide;
using testing::text_shape;

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// caller opens the path. Writing an existing name replaces its content, which the version test
// relies on.
std::string write_file(const tw::testing::TempDir& dir, std::string_view name,
                       const std::string& bytes) {
  const std::string path = dir / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A refusal is recorded as a test failure and turned into an empty list, so callers assert the
// slide count or use at() before they index into the result.
std::vector<SlideOutline> slides_of(const TestDeck& deck, bool* sections = nullptr) {
  bool s = false;
  auto slides = outline_slides(testing::deck_package(deck), s);
  EXPECT_TRUE(slides) << slides.error().message;
  if (sections) *sections = s;
  return slides ? *slides : std::vector<SlideOutline>{};
}

// A two by two table whose cell texts spell row and column, so c21 is row 2, column 1. The id 9
// and the name sit on the frame, and the cells are expected to report them as their own shape.
const std::string kTable =
    "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"9\" name=\"Table\"/>"
    "<p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm/><a:graphic>"
    "<a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/table\"><a:tbl>"
    "<a:tr h=\"1\"><a:tc><a:txBody><a:bodyPr/>" +
    para("c11") + "</a:txBody></a:tc><a:tc><a:txBody><a:bodyPr/>" + para("c12") +
    "</a:txBody></a:tc></a:tr><a:tr h=\"1\"><a:tc><a:txBody><a:bodyPr/>" + para("c21") +
    "</a:txBody></a:tc><a:tc><a:txBody><a:bodyPr/>" + para("c22") +
    "</a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>";

// Pins the numbering that later edits depend on: shapes, a grouped shape and table cells share one
// counter in document order. A change here would make existing keys point at other boxes.
TEST(DeckOutline, BoxesAreKeyedInWalkOrderWithKindAndShape) {
  TestDeck deck;
  deck.slides.push_back({text_shape(2, "Title 1", "<p:ph type=\"title\"/>", para("Hello")) +
                             text_shape(3, "Body", "<p:ph idx=\"1\"/>", para("One") + para("Two")) +
                             text_shape(4, "Date", "<p:ph type=\"dt\"/>", para("today")) +
                             "<p:grpSp><p:nvGrpSpPr/><p:grpSpPr/>" +
                             text_shape(5, "Free", "", para("free")) + "</p:grpSp>" + kTable,
                         "", 1});
  const auto slides = slides_of(deck);
  ASSERT_EQ(slides.size(), 1u);
  const auto& boxes = slides[0].boxes;
  struct Want {
    std::string key, kind, name;
    std::int64_t shape;
    std::uint32_t row, col;
    std::string first;
  };
  // Keys count from b0 and each cell takes a number, so the table after four shapes fills b4 to
  // b7. The date placeholder is plain text in kind. The notes box comes last, under a fixed key
  // and with shape 0 instead of a number.
  const Want want[] = {
      {"b0", "title", "Title 1", 2, 0, 0, "Hello"}, {"b1", "body", "Body", 3, 0, 0, "One"},
      {"b2", "text", "Date", 4, 0, 0, "today"},     {"b3", "text", "Free", 5, 0, 0, "free"},
      {"b4", "cell", "Table", 9, 1, 1, "c11"},      {"b5", "cell", "Table", 9, 1, 2, "c12"},
      {"b6", "cell", "Table", 9, 2, 1, "c21"},      {"b7", "cell", "Table", 9, 2, 2, "c22"},
      {"notes", "notes", "", 0, 0, 0, "note"},
  };
  // The counts must agree before the loop, which indexes both arrays with the same i.
  ASSERT_EQ(boxes.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].key);
    EXPECT_EQ(boxes[i].key, want[i].key);
    EXPECT_EQ(boxes[i].kind, want[i].kind);
    EXPECT_EQ(boxes[i].name, want[i].name);
    EXPECT_EQ(boxes[i].shape, want[i].shape);
    EXPECT_EQ(boxes[i].row, want[i].row);
    EXPECT_EQ(boxes[i].col, want[i].col);
    ASSERT_FALSE(boxes[i].paragraphs.empty());
    EXPECT_EQ(boxes[i].paragraphs[0], want[i].first);
  }
  EXPECT_EQ(boxes[1].paragraphs, (std::vector<std::string>{"One", "Two"}));
}

// An id that is not wholly a decimal number, or does not fit in 64 bits like the twenty nines,
// gives shape -1. The box is still listed, so an odd id does not hide its text.
TEST(DeckOutline, ShapeIdsReadOnlyAsPlainDecimals) {
  const std::pair<std::string, std::int64_t> cases[] = {
      {"+7", 7}, {"-3", -3}, {"abc", -1}, {"7x", -1}, {"", -1}, {"99999999999999999999", -1}};
  for (const auto& [id, shape] : cases) {
    SCOPED_TRACE(id);
    TestDeck deck;
    deck.slides.push_back({"<p:sp><p:nvSpPr><p:cNvPr id=\"" + id +
                           "\" name=\"n\"/><p:nvPr/></p:nvSpPr><p:txBody>" + para("x") +
                           "</p:txBody></p:sp>"});
    const auto slides = slides_of(deck);
    ASSERT_EQ(slides.at(0).boxes.size(), 1u);
    EXPECT_EQ(slides[0].boxes[0].shape, shape);
  }
}

// A format value is reported when all runs of the box agree on it. Locking depends on content that
// plain text cannot carry, such as breaks and fields.
TEST(DeckOutline, FormatSummaryAndLocking) {
  struct Case {
    std::string name, paragraphs;
    bool locked, bold, italic;
    std::optional<double> size;
    std::optional<std::string> color;
    std::string display;
  };
  const std::string red = "<a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>";
  // Sizes are stored in hundredths, so 1800 reads as 18. Runs of 1800 and 2400 give no size, and a
  // run without rPr clears both the size and the bold of its neighbour. A scheme colour has no
  // fixed RGB value and gives no colour, while FF0000 is reported in lower case with a hash. The
  // break shows as a newline and the field shows its stored text, and both lock the box.
  const Case cases[] = {
      {"same sizes", para("a") + para("b"), false, false, false, 18, std::nullopt, "a"},
      {"sizes differ",
       "<a:p><a:r><a:rPr sz=\"1800\"/><a:t>a</a:t></a:r><a:r><a:rPr sz=\"2400\"/><a:t>b</a:t>"
       "</a:r></a:p>",
       false, false, false, std::nullopt, std::nullopt, "ab"},
      {"run without rPr",
       "<a:p><a:r><a:rPr sz=\"1800\" b=\"1\"/><a:t>a</a:t></a:r><a:r><a:t>b</a:t></a:r></a:p>",
       false, false, false, std::nullopt, std::nullopt, "ab"},
      {"bold italic red",
       "<a:p><a:r><a:rPr b=\"1\" i=\"true\">" + red + "</a:rPr><a:t>a</a:t></a:r></a:p>", false,
       true, true, std::nullopt, "#ff0000", "a"},
      {"scheme colour",
       "<a:p><a:r><a:rPr><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill></a:rPr>"
       "<a:t>a</a:t></a:r></a:p>",
       false, false, false, std::nullopt, std::nullopt, "a"},
      {"line break", "<a:p><a:r><a:t>a</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r></a:p>", true,
       false, false, std::nullopt, std::nullopt, "a\nb"},
      {"slide number field", "<a:p><a:fld id=\"{1}\" type=\"slidenum\"><a:t>4</a:t></a:fld></a:p>",
       true, false, false, std::nullopt, std::nullopt, "4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDeck deck;
    deck.slides.push_back({text_shape(2, "t", "", c.paragraphs)});
    const auto slides = slides_of(deck);
    ASSERT_EQ(slides.at(0).boxes.size(), 1u);
    const DeckTextBox& box = slides[0].boxes[0];
    EXPECT_EQ(box.locked, c.locked);
    EXPECT_EQ(box.bold, c.bold);
    EXPECT_EQ(box.italic, c.italic);
    EXPECT_EQ(box.size, c.size);
    EXPECT_EQ(box.color, c.color);
    EXPECT_EQ(box.paragraphs.at(0), c.display);
  }
}

// Covers both sources of a link, another slide's relationships and a custom show, together with
// the spellings of the show attribute that hide a slide.
TEST(DeckOutline, HiddenLinkedAndSections) {
  TestDeck deck;
  deck.slides.push_back({"", " show=\"0\""});
  deck.slides.push_back({"", " show=\"false\"", 0, "", {{"slide", "slide3.xml"}}});
  deck.slides.push_back({"", " show=\"False\""});
  // Slide 4 links only to itself, slide 5 is named by its own notes slide only.
  deck.slides.push_back({"", "", 0, "", {{"slide", "slide4.xml"}}});
  deck.slides.push_back({"", "", 5});
  deck.slides.push_back({});
  deck.presentation_tail =
      "<p:custShowLst><p:custShow name=\"s\" id=\"0\"><p:sldLst><p:sld r:id=\"rId6\"/>"
      "</p:sldLst></p:custShow></p:custShowLst>"
      "<p:extLst><p:ext uri=\"{x}\"><p14:sectionLst xmlns:p14=\"urn:p14\"/></p:ext></p:extLst>";
  bool sections = false;
  const auto slides = slides_of(deck, &sections);
  ASSERT_EQ(slides.size(), 6u);
  // The spelling False does not hide a slide, as the comparison is case sensitive. Positions count
  // from 0: entry 2 is linked because the second slide points at slide3.xml, and entry 5 because
  // the custom show names rId6.
  const bool hidden[] = {true, true, false, false, false, false};
  const bool linked[] = {false, false, true, false, false, true};
  for (std::size_t i = 0; i < slides.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(slides[i].hidden, hidden[i]);
    EXPECT_EQ(slides[i].linked, linked[i]);
  }
  EXPECT_TRUE(sections);
}

// The first body placeholder has no text body and the second one has. No notes box is expected, so
// the search settles on the first body placeholder and does not move on to a later one.
TEST(DeckOutline, NotesBodyNeedsABodyPlaceholderWithText) {
  TestDeck deck;
  deck.slides.push_back({"", "", 1});
  EditPackage package = testing::deck_package(deck);
  package.parts["ppt/notesSlides/notesSlide1.xml"] =
      "<p:notes " + std::string(testing::kNs) +
      "><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"n\"/><p:nvPr>"
      "<p:ph type=\"body\"/></p:nvPr></p:nvSpPr></p:sp><p:sp><p:nvSpPr><p:cNvPr id=\"3\" "
      "name=\"m\"/><p:nvPr><p:ph type=\"body\"/></p:nvPr></p:nvSpPr><p:txBody>" +
      para("second") + "</p:txBody></p:sp></p:spTree></p:cSld></p:notes>";
  bool sections = false;
  auto slides = outline_slides(package, sections);
  ASSERT_TRUE(slides) << slides.error().message;
  EXPECT_TRUE(slides->at(0).boxes.empty());
}

// The limit counts sldId entries, so the foreign element after the sixth does not use up a place.
// All entries share rId1, which shows that repeated targets are not merged.
TEST(DeckOutline, SlideListKeepsTheFirst2000Entries) {
  TestDeck deck;
  deck.slides.push_back({});
  EditPackage package = testing::deck_package(deck);
  std::string ids, rels;
  for (int i = 0; i < 2001; ++i) {
    ids += "<p:sldId id=\"" + std::to_string(300 + i) + "\" r:id=\"rId1\"/>";
    if (i == 5) ids += "<p:other/>";
  }
  std::string& pres = package.parts["ppt/presentation.xml"];
  // The 12 is the length of the opening tag, so the replacement starts just behind it and leaves
  // the tag in place.
  const std::size_t start = pres.find("<p:sldIdLst>") + 12;
  pres.replace(start, pres.find("</p:sldIdLst>") - start, ids);
  auto list = read_slide_list(package);
  ASSERT_TRUE(list) << list.error().message;
  EXPECT_EQ(list->slides.size(), 2000u);
  // Ids start at 300, so the 2000th entry carries 300 + 1999 = 2299, and the entry with 2300 is
  // cut off.
  EXPECT_EQ(list->slides.back().id, "2299");
  EXPECT_EQ(list->slides.front().part, "ppt/slides/slide1.xml");

  // The reference points into the package, so this assignment changes what the next read sees. A
  // presentation without a slide list is an empty deck, not a refusal.
  pres = "<p:presentation " + std::string(testing::kNs) + "/>";
  list = read_slide_list(package);
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->slides.empty());
}

// These refusals carry the saving heading because outline_slides is called directly. The reading
// heading is checked in the file test at the end.
TEST(DeckOutline, DamagedPresentationsAreRefusedWithTheHeading) {
  TestDeck deck;
  deck.slides.push_back({});
  struct Case {
    std::string name, part, bytes, detail;
  };
  const Case cases[] = {
      {"no presentation relationship", "_rels/.rels", testing::rels_of({}), "no presentation"},
      // A part without an element is refused by the XML reader itself.
      {"empty presentation", "ppt/presentation.xml", "<!-- none -->", ""},
      {"missing slide", "ppt/_rels/presentation.xml.rels",
       testing::rels_of({{"slide", "slides/slide9.xml"}}), "ppt/slides/slide9.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh package and overwrites one part, so one kind of damage cannot
    // mask another.
    EditPackage package = testing::deck_package(deck);
    package.parts[c.part] = c.bytes;
    bool sections = false;
    auto slides = outline_slides(package, sections);
    ASSERT_FALSE(slides);
    // An empty detail stands for wording that belongs to the XML reader, so the heading alone is
    // compared. The other cases compare the full message.
    if (c.detail.empty())
      EXPECT_TRUE(slides.error().message.starts_with(deck_save_error("")));
    else
      EXPECT_EQ(slides.error().message, deck_save_error(c.detail));
  }
}

// The removed names have no leading slash although PartName has one. The kept entry uses single
// quotes and a space before its end, which would change if the document were rewritten from a
// parsed form.
TEST(DeckOutline, PruneContentTypesKeepsTheRestByteForByte) {
  const std::string types =
      "<?xml version=\"1.0\"?>\n<Types xmlns=\"urn:t\">\n  <Default Extension=\"xml\"/>\n"
      "  <Override PartName=\"/ppt/slides/slide2.xml\" ContentType=\"a\"/>\n"
      "  <Override PartName='/ppt/slides/slide1.xml' ContentType=\"a\" />\n</Types>";
  auto pruned = prune_content_type_overrides(types, {"ppt/slides/slide2.xml"});
  ASSERT_TRUE(pruned) << pruned.error().message;
  std::string expected = types;
  const std::string gone = "<Override PartName=\"/ppt/slides/slide2.xml\" ContentType=\"a\"/>";
  // The element alone goes. Its indentation and line break stay behind as a blank line, because
  // text between elements is not touched.
  expected.erase(expected.find(gone), gone.size());
  EXPECT_EQ(*pruned, expected);

  // Even with nothing to remove, a document without a root element is refused.
  auto empty = prune_content_type_overrides("<?xml version=\"1.0\"?>", {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().message.starts_with(deck_save_error("")));
}

// The upper-case extension must be accepted, and the version must follow the bytes of the file and
// not its time stamp.
TEST(DeckOutlineFile, ReadsByExtensionAndKeepsTheVersionOfTheBytes) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  TestDeck deck;
  deck.slides.push_back({text_shape(2, "Title", "<p:ph type=\"title\"/>", para("Hi"))});
  const std::string zip = testing::deck_zip(deck);
  const std::string path = write_file(dir, "deck.PPTX", zip);
  auto outline = read_deck(path);
  ASSERT_TRUE(outline) << outline.error().message;
  EXPECT_EQ(outline->version.size(), 64u);
  EXPECT_EQ(outline->version.find_first_not_of("0123456789abcdef"), std::string::npos);
  ASSERT_EQ(outline->slides.size(), 1u);
  EXPECT_EQ(outline->slides[0].boxes.at(0).paragraphs.at(0), "Hi");

  // A new time stamp keeps the version; a changed byte does not.
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(5));
  EXPECT_TRUE(check_deck_unchanged(path, outline->version));
  // This attribute leaves the slide visible, as it was before, yet it alters the bytes, and that
  // is enough to refuse the edit.
  deck.slides[0].root_attrs = " show=\"1\"";
  write_file(dir, "deck.PPTX", testing::deck_zip(deck));
  auto refused = check_deck_unchanged(path, outline->version);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, kDeckChangedText);
  // An empty version does not count as no check: it fails to match and is refused.
  EXPECT_FALSE(check_deck_unchanged(path, ""));

  // The first file is a valid deck under the wrong extension, the second has the right extension
  // but is no zip. Both must give the same message.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"deck.ppt", zip}, {"notzip.pptx", std::string(200, 'x')}}) {
    SCOPED_TRACE(name);
    auto bad = read_deck(write_file(dir, name, bytes));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, kOpenFormatRefusedText);
  }
}

// The zip is intact and one slide's XML breaks off, so the failure arises after the file was
// opened. The user has only opened the deck, so the heading must speak of reading.
TEST(DeckOutlineFile, DamageIsReportedAsAReadFailure) {
  tw::testing::TempDir dir;
  ASSERT_TRUE(dir.ok());
  TestDeck deck;
  deck.slides.push_back({});
  auto members = testing::deck_members(deck);
  for (auto& m : members)
    if (m.name == "ppt/slides/slide1.xml") m.data = "<p:sld><p:cSld>";
  auto outline = read_deck(write_file(dir, "d.pptx", package::testing::make_zip(members)));
  ASSERT_FALSE(outline);
  EXPECT_TRUE(outline.error().message.starts_with(std::string(kDeckReadErrorText) + "\n"))
      << outline.error().message;
}

}  // namespace
}  // namespace tw::office::edit
