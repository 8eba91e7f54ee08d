/*
 * Checks box text and format edits on a single text body first, then whole-deck edits on a package
 * built in memory. The body tests parse markup, apply an edit in place and compare the written
 * markup exactly, so a stray change to a neighbouring run or property fails them. The deck tests
 * build a deck, turn it into a package, and inspect the replaced and removed parts that come back,
 * or the exact refusal text. Slide positions in edits count from 0, while part names count from 1,
 * so position 1 means slide2.xml.
 */
#include "core/office/edit/deck/rewrite.h"

#include <gtest/gtest.h>

#include "core/office/edit/deck/deck_testing.h"

namespace tw::office::edit {
namespace {

using testing::para;
using testing::TestDeck;
using testing::TestSlide;
using testing::text_shape;

// One txBody parsed from markup, rewritten by `edit`, written back.
// The tree keeps views into its source, which lives as long as it.
struct Body {
  // Declared before the tree so that it is destroyed after it. A copied Body would hold a tree
  // whose views still point into the first one's source, so build each Body in place.
  std::string source;
  std::vector<EditNode> tree;
  explicit Body(std::string_view paragraphs)
      : source("<p:txBody " + std::string(testing::kNs) + "><a:bodyPr/>" + std::string(paragraphs) +
               "</p:txBody>") {
    auto parsed = parse_edit_tree(source);
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor.
    EXPECT_TRUE(parsed) << parsed.error().message;
    if (parsed) tree = std::move(*parsed);
  }
  // The txBody wrapper is the sole top-level element, so the first element is the body the rewrite
  // expects.
  Result<void> apply(const TextEdit& edit) { return rewrite_text_box(*first_element(tree), edit); }
  std::string inner() const {
    const std::string all = write_edit_tree(tree);
    // The 11 is the length of <a:bodyPr/>. Cutting there and at the last closing tag leaves just
    // the paragraphs, so expected strings need not repeat the namespace declarations.
    const std::size_t start = all.find("<a:bodyPr/>") + 11;
    return all.substr(start, all.rfind("</p:txBody>") - start);
  }
};

// Sets the paragraphs alone. The format fields stay unset, and slide and key are not needed
// because the body is handed over directly.
TextEdit text_edit(std::vector<std::string> paragraphs) {
  TextEdit e;
  e.paragraphs = std::move(paragraphs);
  return e;
}

// Reads as "Hello world": a bold run covering characters 0 to 5, then an italic run from 6 to 10.
// The paragraph properties and end mark are there to show whether an edit preserves or copies
// them.
const std::string kRuns =
    "<a:p><a:pPr algn=\"l\"/><a:r><a:rPr b=\"1\"/><a:t>Hello </a:t></a:r>"
    "<a:r><a:rPr i=\"1\"/><a:t>world</a:t></a:r><a:endParaRPr sz=\"1200\"/></a:p>";

// The edit replaces the span left between the common start and end of old and new text. For "Hello
// wOrld" that is character 7 alone, inside the italic run. For "Hello there" it is 6 to 10: the
// new word joins the bold run that ends at 6, and the emptied italic run disappears.
TEST(DeckTextBox, TextEditsTouchOnlyWhatChanged) {
  struct Case {
    std::string name, before;
    std::vector<std::string> after;
    std::string expected;
  };
  // An added paragraph takes its run format from the template's first run, so "New" is bold and
  // not italic. An empty list still yields one a:p, since the format requires a text body to hold
  // at least one paragraph. In the line feed case \n, \r and \v each become one space.
  const Case cases[] = {
      {"a change inside the second run leaves the first",
       kRuns,
       {"Hello wOrld"},
       "<a:p><a:pPr algn=\"l\"/><a:r><a:rPr b=\"1\"/><a:t>Hello </a:t></a:r>"
       "<a:r><a:rPr i=\"1\"/><a:t>wOrld</a:t></a:r><a:endParaRPr sz=\"1200\"/></a:p>"},
      {"text at a run boundary goes into the earlier run",
       kRuns,
       {"Hello there"},
       "<a:p><a:pPr algn=\"l\"/><a:r><a:rPr b=\"1\"/><a:t>Hello there</a:t></a:r>"
       "<a:endParaRPr sz=\"1200\"/></a:p>"},
      {"unchanged paragraph stays byte for byte",
       kRuns + para("B"),
       {"Hello world", "C"},
       kRuns + "<a:p><a:r><a:rPr lang=\"en-US\" sz=\"1800\"/><a:t>C</a:t></a:r></a:p>"},
      {"an added paragraph copies the template's properties",
       kRuns,
       {"Hello world", "New"},
       kRuns + "<a:p><a:pPr algn=\"l\"/><a:r><a:rPr b=\"1\"/><a:t>New</a:t></a:r>"
               "<a:endParaRPr sz=\"1200\"/></a:p>"},
      {"an added empty paragraph has no run",
       kRuns,
       {"Hello world", ""},
       kRuns + "<a:p><a:pPr algn=\"l\"/><a:endParaRPr sz=\"1200\"/></a:p>"},
      {"a removed middle paragraph goes",
       para("A") + para("B") + para("C"),
       {"A", "C"},
       para("A") + para("C")},
      {"an empty list leaves one empty paragraph", para("A"), {}, "<a:p></a:p>"},
      {"line feeds become spaces",
       para("A"),
       {"x\ny\rz\vw"},
       "<a:p><a:r><a:rPr lang=\"en-US\" sz=\"1800\"/><a:t>x y z w</a:t></a:r></a:p>"},
      {"text into an empty paragraph takes its end properties",
       "<a:p><a:pPr/><a:endParaRPr lang=\"de\"/></a:p>",
       {"Neu"},
       "<a:p><a:pPr/><a:r><a:rPr lang=\"de\"/><a:t>Neu</a:t></a:r><a:endParaRPr lang=\"de\"/>"
       "</a:p>"},
      {"markup characters are escaped",
       para("A"),
       {"a<b&c"},
       "<a:p><a:r><a:rPr lang=\"en-US\" sz=\"1800\"/><a:t>a&lt;b&amp;c</a:t></a:r></a:p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body body(c.before);
    ASSERT_TRUE(body.apply(text_edit(c.after)));
    EXPECT_EQ(body.inner(), c.expected);
  }
}

// A box with a line break or field refuses changed text, yet accepts an edit that carries its
// present text, so its format can still be set.
TEST(DeckTextBox, LockedBoxesKeepTheirTextButTakeFormat) {
  const std::string locked =
      "<a:p><a:r><a:rPr/><a:t>a</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r></a:p>";
  Body changed(locked);
  // The break reads as a line feed, so "a b" with a space counts as a change here.
  auto refused = changed.apply(text_edit({"a b"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, deck_save_error("this box holds fields or line breaks"));

  Body same(locked);
  // Identical to the text read from the box, with the break as \n, so the text check passes and
  // bold is applied. The second run has no a:rPr, and one is created ahead of its a:t.
  TextEdit edit = text_edit({"a\nb"});
  edit.bold = true;
  ASSERT_TRUE(same.apply(edit));
  EXPECT_EQ(same.inner(),
            "<a:p><a:r><a:rPr b=\"1\"/><a:t>a</a:t></a:r><a:br/><a:r><a:rPr b=\"1\"/><a:t>b</a:t>"
            "</a:r></a:p>");

  Body none("");
  auto empty = none.apply(text_edit({"x"}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, deck_save_error("text body without paragraphs"));
}

// Runs, fields and the end mark all take the format, so text typed later at the end of the
// paragraph matches the rest.
TEST(DeckTextBox, FormatGoesIntoEveryRunAndParagraphMark) {
  struct Case {
    std::string name;
    TextEdit edit;
    std::string expected;
  };
  // Bold false is written as b="0" rather than dropped, which also overrides inherited bold. Size
  // is stored in hundredths of a point, so 18.5 becomes 1850, and the colour loses its # and is
  // put in upper case: 00FF7F.
  TextEdit all;
  all.bold = false;
  all.italic = true;
  all.size = 18.5;
  all.color = "#00ff7F";
  // Automatic colour is a setting of its own: it removes the a:solidFill. A colour left unset
  // keeps the fill, as the size-only case shows.
  TextEdit automatic;
  automatic.color = "";
  TextEdit huge;
  // One point above the largest size the format allows, 4000. The size is ignored without an
  // error, and the edit still succeeds.
  huge.size = 4001;
  // The fill sits between a:ln and a:latin because the schema fixes the order of these children; a
  // new fill must land in the same place. The field starts without an a:rPr and gains one in each
  // case, even when nothing is written into it.
  const std::string source =
      "<a:p><a:r><a:rPr b=\"1\"><a:ln/><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill>"
      "<a:latin typeface=\"X\"/></a:rPr><a:t>a</a:t></a:r><a:fld id=\"1\"><a:t>2</a:t></a:fld>"
      "<a:endParaRPr/></a:p>";
  const Case cases[] = {
      {"every setting", all,
       "<a:p><a:r><a:rPr b=\"0\" i=\"1\" sz=\"1850\"><a:ln/><a:solidFill><a:srgbClr "
       "val=\"00FF7F\"/></a:solidFill><a:latin typeface=\"X\"/></a:rPr><a:t>a</a:t></a:r>"
       "<a:fld id=\"1\"><a:rPr b=\"0\" i=\"1\" sz=\"1850\"><a:solidFill><a:srgbClr "
       "val=\"00FF7F\"/></a:solidFill></a:rPr><a:t>2</a:t></a:fld><a:endParaRPr b=\"0\" i=\"1\" "
       "sz=\"1850\"><a:solidFill><a:srgbClr val=\"00FF7F\"/></a:solidFill></a:endParaRPr></a:p>"},
      {"automatic colour drops the fill", automatic,
       "<a:p><a:r><a:rPr b=\"1\"><a:ln/><a:latin typeface=\"X\"/></a:rPr><a:t>a</a:t></a:r>"
       "<a:fld id=\"1\"><a:rPr/><a:t>2</a:t></a:fld><a:endParaRPr/></a:p>"},
      {"a size out of range changes nothing", huge,
       "<a:p><a:r><a:rPr b=\"1\"><a:ln/><a:solidFill><a:schemeClr val=\"tx1\"/></a:solidFill>"
       "<a:latin typeface=\"X\"/></a:rPr><a:t>a</a:t></a:r><a:fld id=\"1\"><a:rPr/><a:t>2</a:t>"
       "</a:fld><a:endParaRPr/></a:p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Body body(source);
    ASSERT_TRUE(body.apply(c.edit));
    EXPECT_EQ(body.inner(), c.expected);
  }
}

// Slide i gets a title reading "Slide i" and its own notes slide i. In the package the slides
// carry ids 256 to 258 and rId1 to rId3, which the expected markup below relies on.
TestDeck three_slides() {
  TestDeck deck;
  for (int i = 1; i <= 3; ++i)
    deck.slides.push_back(
        {text_shape(2, "Title", "<p:ph type=\"title\"/>", para("Slide " + std::to_string(i))), "",
         i});
  return deck;
}

// One text edit with the order left unset, so no slide is moved or deleted. Tests that need
// several edits append the texts[0] of another call.
DeckEdits box_edit(std::uint64_t slide, std::string key, std::string text) {
  DeckEdits edits;
  TextEdit e;
  e.slide = slide;
  e.key = std::move(key);
  e.paragraphs = std::vector<std::string>{std::move(text)};
  edits.texts.push_back(e);
  return edits;
}

TEST(DeckRewrite, RefusalsNameWhatDoesNotFit) {
  TestDeck sections = three_slides();
  sections.presentation_tail =
      "<p:extLst><p:ext uri=\"{x}\"><p14:sectionLst xmlns:p14=\"urn:p14\"><p14:section "
      "name=\"A\"><p14:sldIdLst><p14:sldId id=\"256\"/><p14:sldId id=\"257\"/></p14:sldIdLst>"
      "</p14:section></p14:sectionLst></p:ext></p:extLst>";
  // Slide 1 points at slide 2, so deleting slide 2 while slide 1 stays would leave a relationship
  // to a missing part.
  TestDeck linked = three_slides();
  linked.slides[0].rels.push_back({"slide", "slide2.xml"});
  // Slide 3 uses the notes of slide 2, so notes edits at positions 1 and 2 both aim at
  // notesSlide2.xml and neither can be chosen over the other.
  TestDeck shared = three_slides();
  shared.slides[2].notes = 2;
  TestDeck bare = three_slides();
  bare.extra.push_back({"ppt/slides/slide9.xml", "<p:sld " + std::string(testing::kNs) + "/>"});

  struct Case {
    std::string name;
    TestDeck deck;
    DeckEdits edits;
    std::string text;
  };
  DeckEdits shared_notes = box_edit(1, "notes", "x");
  shared_notes.texts.push_back(box_edit(2, "notes", "y").texts[0]);
  // The first edit names position 3, past the end, and the second a missing box on slide 1. The
  // expected error is the second one's: edits are taken by slide position, not in list order.
  DeckEdits later_fails = box_edit(3, "b0", "x");
  later_fails.texts.push_back(box_edit(1, "b7", "y").texts[0]);
  // An order lists old positions in their new sequence, and a position left out is a deleted
  // slide. Hence a repeat, as in {0, 0, 1}, or a position past the end is refused.
  auto ordered = [](std::vector<std::uint64_t> order) {
    DeckEdits e;
    e.order = std::move(order);
    return e;
  };
  const Case cases[] = {
      {"slide past the end", three_slides(), box_edit(3, "b0", "x"), deck_save_error("slide 3")},
      {"the lower slide fails first", three_slides(), later_fails,
       deck_save_error("text box not found")},
      {"leading zero key", three_slides(), box_edit(0, "b00", "x"),
       deck_save_error("text box not found")},
      {"upper-case key", three_slides(), box_edit(0, "B0", "x"),
       deck_save_error("text box not found")},
      {"repeated position", three_slides(), ordered({0, 0, 1}), deck_save_error("slide order")},
      {"position past the end", three_slides(), ordered({5}), deck_save_error("slide order")},
      {"moving in a deck with sections", sections, ordered({1, 0, 2}),
       std::string(kDeckSectionsMoveText)},
      {"deleting a linked slide", linked, ordered({0, 2}), std::string(kDeckLinkedDeleteText)},
      {"two edits of one shared notes slide", shared, shared_notes,
       deck_save_error("shared notes")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto changes = rewrite_deck(testing::deck_package(c.deck), c.edits);
    ASSERT_FALSE(changes);
    EXPECT_EQ(changes.error().message, c.text);
  }
}

// Four edits aimed at two boxes end in two replaced parts, one for the slide and one for its
// notes.
TEST(DeckRewrite, TextEditsReplaceTheirSlideAndNotesParts) {
  const EditPackage package = testing::deck_package(three_slides());
  DeckEdits edits = box_edit(1, "b0", "Second");
  edits.texts.push_back(box_edit(1, "notes", "first try").texts[0]);
  edits.texts.push_back(box_edit(1, "notes", "spoken").texts[0]);
  // The later of two edits of one box wins.
  edits.texts.push_back(box_edit(1, "b0", "Zweite").texts[0]);
  auto changes = rewrite_deck(package, edits);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_TRUE(changes->removed.empty());
  ASSERT_EQ(changes->replaced.size(), 2u);
  const std::string& slide = changes->replaced.at("ppt/slides/slide2.xml");
  EXPECT_NE(slide.find("<a:t>Zweite</a:t>"), std::string::npos);
  // The expected part is the packaged one with just the 7 characters of "Slide 2" swapped, so any
  // other changed byte fails the comparison.
  std::string expected = package.parts.at("ppt/slides/slide2.xml");
  expected.replace(expected.find("Slide 2"), 7, "Zweite");
  EXPECT_EQ(slide, expected);
  EXPECT_NE(changes->replaced.at("ppt/notesSlides/notesSlide2.xml").find("<a:t>spoken</a:t>"),
            std::string::npos);
}

TEST(DeckRewrite, OrdersThatChangeNothingGiveNoChanges) {
  DeckEdits edits;
  // An order that is set but equals the present one must not write presentation.xml again.
  edits.order = std::vector<std::uint64_t>{0, 1, 2};
  auto changes = rewrite_deck(testing::deck_package(three_slides()), edits);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_TRUE(changes->replaced.empty());
  EXPECT_TRUE(changes->removed.empty());
}

TEST(DeckRewrite, MovingRewritesOnlyTheSlideList) {
  const EditPackage package = testing::deck_package(three_slides());
  DeckEdits edits;
  // Puts the third slide first. Each entry keeps its id and relationship id as it moves, giving
  // 258, 256, 257, and since no part is renamed, the relationships and content types stay
  // untouched.
  edits.order = std::vector<std::uint64_t>{2, 0, 1};
  auto changes = rewrite_deck(package, edits);
  ASSERT_TRUE(changes) << changes.error().message;
  EXPECT_TRUE(changes->removed.empty());
  ASSERT_EQ(changes->replaced.size(), 1u);
  EXPECT_NE(changes->replaced.at("ppt/presentation.xml")
                .find("<p:sldIdLst><p:sldId id=\"258\" r:id=\"rId3\"/><p:sldId id=\"256\" "
                      "r:id=\"rId1\"/><p:sldId id=\"257\" r:id=\"rId2\"/></p:sldIdLst>"),
            std::string::npos);
}

TEST(DeckRewrite, DeletingASlideTakesItsPartsOut) {
  TestDeck deck = three_slides();
  // The image is not expected among the removed parts: deletion takes the slide, its notes and
  // their relationship parts, but leaves media in the package.
  deck.slides[1].rels.push_back({"image", "../media/image1.png"});
  // Slides 1 and 3 share a notes slide: it stays when slide 3 goes.
  deck.slides[2].notes = 1;
  deck.extra.push_back({"ppt/media/image1.png", "png"});
  EditPackage package = testing::deck_package(deck);
  // An external link whose target happens to name the deleted slide stays.
  std::string& pres_rels = package.parts["ppt/_rels/presentation.xml.rels"];
  // The upper-case EXTERNAL checks that the mode is matched without regard to case.
  pres_rels.insert(pres_rels.find("</Relationships>"),
                   "<Relationship Id=\"rId9\" Type=\"t/hyperlink\" Target=\"slides/slide2.xml\" "
                   "TargetMode=\"EXTERNAL\"/>");
  // An edit to a slide that the order drops neither fails nor writes the part; slide2.xml must
  // appear under removed and not under replaced.
  DeckEdits edits = box_edit(1, "b0", "gone anyway");
  edits.order = std::vector<std::uint64_t>{0};
  auto changes = rewrite_deck(package, edits);
  ASSERT_TRUE(changes) << changes.error().message;
  const std::set<std::string> removed = {
      "ppt/slides/slide2.xml",           "ppt/slides/_rels/slide2.xml.rels",
      "ppt/notesSlides/notesSlide2.xml", "ppt/notesSlides/_rels/notesSlide2.xml.rels",
      "ppt/slides/slide3.xml",           "ppt/slides/_rels/slide3.xml.rels"};
  EXPECT_EQ(changes->removed, removed);
  std::set<std::string> replaced;
  for (const auto& [name, bytes] : changes->replaced) replaced.insert(name);
  EXPECT_EQ(replaced, (std::set<std::string>{"[Content_Types].xml", "ppt/presentation.xml",
                                             "ppt/_rels/presentation.xml.rels"}));
  const std::string& types = changes->replaced.at("[Content_Types].xml");
  // The search is case-sensitive, so this does not match notesSlide2.xml, which needs its own
  // check.
  EXPECT_EQ(types.find("slide2.xml"), std::string::npos);
  EXPECT_EQ(types.find("notesSlide2.xml"), std::string::npos);
  EXPECT_NE(types.find("/ppt/notesSlides/notesSlide1.xml"), std::string::npos);
  const std::string& rels = changes->replaced.at("ppt/_rels/presentation.xml.rels");
  EXPECT_NE(rels.find("Target=\"slides/slide1.xml\""), std::string::npos);
  // Checked with slide 3, because the external link keeps the text slides/slide2.xml in this part.
  EXPECT_EQ(rels.find("Target=\"slides/slide3.xml\""), std::string::npos);
  EXPECT_NE(rels.find("TargetMode=\"EXTERNAL\""), std::string::npos);
}

TEST(DeckRewrite, DeletingEverySlideLeavesAnEmptyListAndPrunesSections) {
  TestDeck deck = three_slides();
  deck.presentation_tail =
      "<p:extLst><p:ext uri=\"{x}\"><p14:sectionLst xmlns:p14=\"urn:p14\"><p14:section "
      "name=\"A\"><p14:sldIdLst><p14:sldId id=\"256\"/><p14:sldId id=\"257\"/></p14:sldIdLst>"
      "</p14:section></p14:sectionLst></p:ext></p:extLst>";
  DeckEdits drop_one;
  // Dropping position 1 keeps the others in sequence, so it counts as a deletion and not a move,
  // and the sections do not block it. Id 257 leaves the section's list and 256 stays.
  drop_one.order = std::vector<std::uint64_t>{0, 2};
  auto one = rewrite_deck(testing::deck_package(deck), drop_one);
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_NE(one->replaced.at("ppt/presentation.xml")
                .find("<p14:sldIdLst><p14:sldId id=\"256\"/></p14:sldIdLst>"),
            std::string::npos);

  DeckEdits drop_all;
  // An order that is set but empty deletes all slides, unlike an unset order, which leaves the
  // slide list alone.
  drop_all.order = std::vector<std::uint64_t>{};
  auto all = rewrite_deck(testing::deck_package(deck), drop_all);
  ASSERT_TRUE(all) << all.error().message;
  const std::string& pres = all->replaced.at("ppt/presentation.xml");
  // The emptied lists stay as elements, and the section keeps its name although it has no slides
  // left.
  EXPECT_NE(pres.find("<p:sldIdLst/>"), std::string::npos);
  EXPECT_NE(pres.find("<p14:sldIdLst/>"), std::string::npos);
  EXPECT_NE(pres.find("<p14:section name=\"A\">"), std::string::npos);
}

}  // namespace
}  // namespace tw::office::edit
