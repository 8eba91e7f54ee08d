/*
 * Exercises slide drawing at two depths. The entry, background and colour map tests build a whole
 * deck in memory, open it as a package and compare the SVG, the slide's facts or the error
 * message. The others parse small pieces of markup and call the animation, placeholder, box and
 * fill functions directly, or draw the layers over a context filled in by hand. A SlideRenderCtx
 * gathers the body, the definitions, the element count and the definition ids as drawing goes on,
 * so checks on exact output or counts start from a fresh one.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/testing/temp_dir.h"
#include "core/fs/positioned.h"
#include "core/office/slide/render.h"
#include "core/office/slide/slide.h"
#include "core/office/slide/slide_testing.h"

namespace tw::office::slide {
namespace {

using testing::Deck;
using testing::make_deck;

// Takes the deck from bytes in memory to a drawn slide without touching the disk, so the file name
// check of slide_to_svg plays no part in tests that use it.
Result<SlideSvg> render(const Deck& deck, std::uint64_t index = 0) {
  const std::string bytes = make_deck(deck);
  auto package =
      OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(bytes)));
  // This message differs from both documented errors, so a fixture that doesn't open can't pass as
  // an expected refusal.
  if (!package) return fail("not a package");
  return slide_package_to_svg(*package, index);
}

// Cuts out what is drawn inside the clipped group, so tests needn't repeat the document frame. The
// 10 characters dropped at the end are the closing g tag (4) and the closing svg tag (6). Without
// the opening group the result is empty.
std::string body_of(const SlideSvg& s) {
  const std::string open = "<g clip-path=\"url(#slide)\">";
  const auto at = s.svg.find(open);
  return at == std::string::npos ? "" : s.svg.substr(at + open.size(),
                                                     s.svg.size() - at - open.size() - 10);
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != text.npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A tree parsed from markup, for the element queries.
std::shared_ptr<const xml::XmlTree> tree(std::string_view xml) {
  // The failure is recorded with EXPECT because the ASSERT macros return without a value and can't
  // be used in a function that returns one.
  auto parsed = xml::xml_parse_tree(xml);
  EXPECT_TRUE(parsed) << xml;
  return parsed ? *parsed : nullptr;
}

// ---- entry ----

TEST(SlideEntry, TheDefaultSizeGivesTheWholeDocumentFrame) {
  // A deck that gives no size is 960 by 540 points. The viewBox stays in points while the width
  // and height attributes are CSS pixels, 4/3 as many: 960 becomes 1280 and 540 becomes 720.
  auto s = render({});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->svg,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 960 540\" width=\"1280\" "
            "height=\"720\"><defs></defs><clipPath id=\"slide\"><rect width=\"960\" "
            "height=\"540\"/></clipPath><g clip-path=\"url(#slide)\"><rect width=\"960\" "
            "height=\"540\" fill=\"#ffffff\"/></g></svg>");
  EXPECT_EQ(s->width, 960);
  EXPECT_EQ(s->height, 540);
  EXPECT_EQ(s->notes, "");
  EXPECT_FALSE(s->hidden);
  EXPECT_FALSE(s->transition);
  // The comparison starts at the width, past the long svg field that record_fields lists first. It
  // pins the field order, whole doubles written with ".0", and an absent transition written as
  // null rather than left out.
  const std::string text = to_json_text(record_json<ojson>(*s));
  EXPECT_EQ(text.substr(text.find("\"width\"")),
            R"("width":960.0,"height":540.0,"notes":"","hidden":false,"transition":null,"media":[],"boxes":[]})");
}

// Sizes come in EMU, 12700 to a point and 914400 to an inch, so cy 6858000 gives 540 points. The
// limits are 72 points (1 inch) and 4032 points (56 inches), applied to each side separately. A
// side that is missing or isn't a number takes its default, 960 or 540, rather than the lower
// limit.
TEST(SlideEntry, SlideSizesAreClampedToOneTo56Inches) {
  struct Case {
    std::string size;
    double width, height;
  } cases[] = {
      {"<p:sldSz cx=\"100\" cy=\"6858000\"/>", 72, 540},
      {"<p:sldSz cx=\"99999999999\" cy=\"914400\"/>", 4032, 72},
      {"<p:sldSz cy=\"3429000\"/>", 960, 270},
      {"<p:sldSz cx=\"x\" cy=\"\"/>", 960, 540},
  };
  for (const Case& c : cases) {
    auto s = render({.presentation_head = c.size});
    ASSERT_TRUE(s) << c.size;
    EXPECT_EQ(s->width, c.width) << c.size;
    EXPECT_EQ(s->height, c.height) << c.size;
  }
}

TEST(SlideEntry, IndicesPastTheDeckOrPast149AreRefused) {
  Deck deck;
  // With 151 slides, index 150 names a slide that exists and is refused by kMaxSlideIndex alone,
  // while 151 is past the deck as well.
  deck.slides.assign(151, "<p:cSld><p:spTree/></p:cSld>");
  EXPECT_TRUE(render(deck, 149));
  for (std::uint64_t index : {150, 151}) {
    auto s = render(deck, index);
    ASSERT_FALSE(s) << index;
    EXPECT_EQ(s.error().message, "OPEN_FORMAT_REFUSED");
  }
  // Here the limit is the deck's own slide count, as index 1 is far below 149.
  EXPECT_EQ(render({}, 1).error().message, "OPEN_FORMAT_REFUSED");
}

// A missing attribute also leaves the slide shown. Any other value hides it, and the comparison
// minds case, so "True" hides the slide although "true" doesn't.
TEST(SlideEntry, OnlyTheThreeTrueValuesOfShowKeepASlideShown) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},           {" show=\"1\"", false}, {" show=\"on\"", false},
      {" show=\"true\"", false}, {" show=\"0\"", true}, {" show=\"false\"", true},
      {" show=\"True\"", true},
  };
  for (const auto& [attrs, hidden] : cases) {
    auto s = render({.slide_attrs = attrs});
    ASSERT_TRUE(s) << attrs;
    EXPECT_EQ(s->hidden, hidden) << attrs;
  }
}

// A slide can't be drawn without its layout and master, so a missing or malformed one refuses the
// whole slide. A missing theme is tolerated, and colours then come from defaults.
TEST(SlideEntry, ABrokenChainIsRefusedAndAMissingThemeIsNot) {
  Deck no_layout;
  no_layout.with_layout = false;
  EXPECT_EQ(render(no_layout).error().message, "OPEN_FORMAT_REFUSED");
  Deck broken_master;
  // The element is left unclosed, which makes the master part malformed rather than absent.
  broken_master.master = "<p:cSld>";
  EXPECT_EQ(render(broken_master).error().message, "OPEN_FORMAT_REFUSED");
  EXPECT_TRUE(render({}));  // the fixture has no theme part
}

TEST(SlideEntry, TheFileIsCheckedByItsNameAndContent) {
  tw::testing::TempDir dir;
  const std::string deck = make_deck({});
  const std::pair<std::string, bool> cases[] = {
      {"a.pptx", true}, {"A.PPTX", true}, {".pptx", false}, {"a.PPTX.bak", false},
      {"a.docx", false},
  };
  // Each name gets the same valid deck, so a refusal here can come from the name alone. The
  // extension is compared without regard to case, must come last, and needs a name before it:
  // ".pptx" by itself is refused.
  for (const auto& [name, ok] : cases) {
    const std::string path = dir / name;
    tw::testing::write_text(path, deck);
    auto s = slide_to_svg(path, 0);
    EXPECT_EQ(bool(s), ok) << name;
    if (!s) {
      EXPECT_EQ(s.error().message, "OPEN_FORMAT_REFUSED") << name;
    }
  }
  // The reverse case: the name passes and the content is what gets refused.
  const std::string text = dir / "text.pptx";
  tw::testing::write_text(text, "not a zip");
  EXPECT_EQ(slide_to_svg(text, 0).error().message, "OPEN_FORMAT_REFUSED");
}

// ---- layers ----

constexpr std::string_view kRed = "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"FF0000\"/>"
                                  "</a:solidFill></p:bgPr></p:bg>";
constexpr std::string_view kBlue = "<p:bg><p:bgPr><a:solidFill><a:srgbClr val=\"0000FF\"/>"
                                   "</a:solidFill></p:bgPr></p:bg>";
// The white page is painted first in every slide, and a background is a separate path over it.
// Expected bodies therefore start with this string even when a background covers it entirely.
const std::string kWhitePage = "<rect width=\"960\" height=\"540\" fill=\"#ffffff\"/>";
const std::string kPage = "M0 0H960V540H0Z";

// The shape tree is left empty so that a body holds nothing but the white page and the background.
std::string c_sld(std::string_view inside) {
  return "<p:cSld>" + std::string(inside) + "<p:spTree/></p:cSld>";
}

// The layers are asked from the slide down and the first usable background wins; lower ones aren't
// painted beneath it. A bgPr without a fill doesn't count as a background, so the search goes on,
// whereas a bgRef with a colour of its own counts even at index 0.
TEST(SlideLayers, TheFirstBackgroundOfSlideLayoutAndMasterIsPainted) {
  struct Case {
    std::string name, slide, layout, want;
  } cases[] = {
      {"none anywhere", c_sld(""), c_sld(""), kWhitePage},
      {"the slide's own", c_sld(kRed), c_sld(kBlue),
       kWhitePage + "<path d=\"" + kPage + "\" fill=\"#ff0000\"/>"},
      {"an empty bgPr falls through", c_sld("<p:bg><p:bgPr/></p:bg>"), c_sld(kBlue),
       kWhitePage + "<path d=\"" + kPage + "\" fill=\"#0000ff\"/>"},
      {"a bgRef colour without a theme entry",
       c_sld("<p:bg><p:bgRef idx=\"0\"><a:srgbClr val=\"00FF00\"/></p:bgRef></p:bg>"),
       c_sld(kBlue), kWhitePage + "<path d=\"" + kPage + "\" fill=\"#00ff00\"/>"},
  };
  for (const Case& c : cases) {
    auto s = render({.slides = {c.slide}, .layout = c.layout});
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(body_of(*s), c.want) << c.name;
  }
}

TEST(SlideLayers, ABgRefTakesTheThemesBackgroundStyleWithItsColourAsPlaceholder) {
  Deck deck;
  // Index 1002 means entry 2 of the background list, counted from 1001. That entry is filled with
  // phClr, which stands for the colour given inside the reference, so the page turns 123456 and
  // not the white of entry 1.
  deck.slides = {c_sld("<p:bg><p:bgRef idx=\"1002\"><a:srgbClr val=\"123456\"/></p:bgRef></p:bg>")};
  deck.theme =
      "<a:themeElements><a:clrScheme name=\"x\"/><a:fontScheme name=\"x\"/><a:fmtScheme>"
      "<a:bgFillStyleLst><a:solidFill><a:srgbClr val=\"FFFFFF\"/></a:solidFill>"
      "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill></a:bgFillStyleLst>"
      "</a:fmtScheme></a:themeElements>";
  auto s = render(deck);
  ASSERT_TRUE(s);
  EXPECT_EQ(body_of(*s), kWhitePage + "<path d=\"" + kPage + "\" fill=\"#123456\"/>");
}

TEST(SlideLayers, StyleReferencesPickTheirFormatSchemeEntry) {
  // bgRef indices: 0 none, 1 to 999 the fill list, 1001 on the background list.
  Deck deck;
  // The fill list has three entries and the background list one, so index 4 and index 1002 both
  // fall just past their lists.
  deck.theme =
      "<a:themeElements><a:fmtScheme><a:fillStyleLst><a:solidFill><a:srgbClr val=\"000001\"/>"
      "</a:solidFill><a:solidFill><a:srgbClr val=\"000002\"/></a:solidFill><a:solidFill>"
      "<a:schemeClr val=\"phClr\"/></a:solidFill></a:fillStyleLst><a:bgFillStyleLst>"
      "<a:solidFill><a:srgbClr val=\"0000B1\"/></a:solidFill></a:bgFillStyleLst>"
      "</a:fmtScheme></a:themeElements>";
  const std::pair<std::string, std::string> cases[] = {
      {"idx=\"3\"><a:srgbClr val=\"ABCDEF\"/>", "#abcdef"},
      {"idx=\"3\">", "#000000"},  // phClr without a reference colour is black
      {"idx=\"2\">", "#000002"},
      {"idx=\"1001\">", "#0000b1"},
      {"idx=\"1002\"><a:srgbClr val=\"00FF00\"/>", "#00ff00"},  // past the list: the colour
      {"idx=\"4\">", ""},
  };
  // Each `ref` finishes the bgRef start tag itself, including its closing bracket, so it can carry
  // a colour child or none. Past the end of a list the reference's own colour is painted if there
  // is one (1002), otherwise nothing is (4), which an empty `want` expresses.
  for (const auto& [ref, want] : cases) {
    deck.slides = {c_sld("<p:bg><p:bgRef " + ref + "</p:bgRef></p:bg>")};
    auto s = render(deck);
    ASSERT_TRUE(s) << ref;
    EXPECT_EQ(body_of(*s),
              kWhitePage + (want.empty() ? "" : "<path d=\"" + kPage + "\" fill=\"" + want + "\"/>"))
        << ref;
  }
}

// A shape tree of `n` shapes sharing id 7, which a motion path moves: each visited shape then
// shows as one translation group, so the groups count the shapes the walk reached.
std::string moved_shapes(int n) {
  // The two property elements at the front are children of the tree as well and count towards the
  // element limit, so even moved_shapes(0) uses up two. The shapes have no geometry, which leaves
  // their groups empty.
  std::string out = "<p:cSld><p:spTree><p:nvGrpSpPr/><p:grpSpPr/>";
  for (int i = 0; i < n; ++i) out += "<p:sp><p:nvSpPr><p:cNvPr id=\"7\"/></p:nvSpPr></p:sp>";
  return out + "</p:spTree></p:cSld>";
}
constexpr std::string_view kMoveShape7 =
    "<p:timing><p:tnLst><p:par><p:cTn presetClass=\"path\"><p:childTnLst>"
    "<p:animMotion path=\"M 0 0 L 0.25 -0.1 E\"><p:cBhvr><p:tgtEl><p:spTgt spid=\"7\"/>"
    "</p:tgtEl></p:cBhvr></p:animMotion></p:childTnLst></p:cTn></p:par></p:tnLst></p:timing>";

TEST(SlideLayers, AMotionPathMovesASlideShapeByItsEndPoint) {
  // Motion offsets are fractions of the slide: 0.25 of 960 is 240 points to the right, and -0.1 of
  // 540 is 54 points up.
  auto s = render({.slides = {moved_shapes(1) + std::string(kMoveShape7)},
                   .layout = moved_shapes(1),
                   .master = moved_shapes(1)});
  ASSERT_TRUE(s);
  // Only the slide's shape moves; the layout's and master's with the same id stay put.
  EXPECT_EQ(body_of(*s), kWhitePage + "<g transform=\"translate(240 -54)\"></g>");
}

TEST(SlideLayers, TheWalkStopsAtTheSixThousandthChildOfTheRequest) {
  // The master and layout trees use two children each, so 5994 of 7000 slide shapes are drawn.
  SlideRenderCtx ctx;
  // The prefixes are undeclared here and other trees in these tests have none at all; the drawing
  // code looks elements up by their local names, so both forms work.
  const auto slide = tree("<sld>" + moved_shapes(7000) + "</sld>");
  auto master = std::make_shared<MasterInfo>();
  master->tree = tree("<m>" + moved_shapes(0) + "</m>");
  ctx.slide = slide;
  ctx.layout = tree("<l>" + moved_shapes(0) + "</l>");
  ctx.master = master;
  // slide_layers_svg takes the motion from the context and doesn't read the timing itself, so the
  // offset is put in by hand.
  ctx.animation.motion[7] = {0.25, -0.1};
  slide_layers_svg(ctx);
  // The slide's tree has two property children of its own, so 6000 - 2 - 2 - 2 leaves 5994 shapes,
  // each drawn as one translation group.
  EXPECT_EQ(count(ctx.out, "<g transform"), 5994u);
  // The walk merely stops and sets this flag. Turning it into OFFICE_PREVIEW_LIMIT is left to the
  // entry function, which the second half of the test goes through.
  EXPECT_TRUE(ctx.cut);
  // A slide cut short is refused, so that the page shows its text rather than a part of it;
  // one that ends exactly at the limit is whole.
  auto s = render({.slides = {moved_shapes(7000) + std::string(kMoveShape7)},
                   .layout = moved_shapes(0),
                   .master = moved_shapes(0)});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "OFFICE_PREVIEW_LIMIT");
  // 2 + 2 + 2 + 5994 is exactly 6000, so the last shape still fits and nothing is cut.
  EXPECT_TRUE(render({.slides = {moved_shapes(5994)}, .layout = moved_shapes(0),
                      .master = moved_shapes(0)}));
}

// The slide's attribute switches off the shapes of both layers below it, leaving 1 visit. The
// layout's switches off the master's alone, leaving 5 + 1 = 6. As with `show`, anything but an
// accepted true value means false, so "True" hides them.
TEST(SlideLayers, ShowMasterSpHidesTheLowerLayersShapes) {
  // Which of the master's and layout's trees are walked shows in the element counter.
  struct Case {
    std::string slide_attrs, layout_attrs;
    std::uint32_t visited;  // master 3, layout 5, slide 1 children
  } cases[] = {
      {"", "", 9},
      {" showMasterSp=\"0\"", "", 1},
      {" showMasterSp=\"True\"", "", 1},
      {"", " showMasterSp=\"false\"", 6},
      {" showMasterSp=\"1\"", " showMasterSp=\"on\"", 9},
  };
  for (const Case& c : cases) {
    // The element counter runs on for as long as the context lives, so each case needs a new one.
    SlideRenderCtx ctx;
    const auto slide = tree("<sld" + c.slide_attrs + "><cSld><spTree><sp/></spTree></cSld></sld>");
    const auto layout = tree("<l" + c.layout_attrs +
                             "><cSld><spTree><a/><b/><c/><d/><e/></spTree></cSld></l>");
    auto master = std::make_shared<MasterInfo>();
    master->tree = tree("<m><cSld><spTree><a/><b/><c/></spTree></cSld></m>");
    ctx.slide = slide;
    ctx.layout = layout;
    ctx.master = master;
    slide_layers_svg(ctx);
    EXPECT_EQ(ctx.elements, c.visited) << c.slide_attrs << "|" << c.layout_attrs;
  }
}

TEST(SlideLayers, AColourMapOverrideReplacesTheWholeMap) {
  // bg1 names the slot the map gives it; the slide's override wins over the layout's.
  const auto bg1 = [](std::string_view slide_ovr, std::string_view layout_ovr) {
    Deck deck;
    deck.slides = {c_sld("<p:bg><p:bgPr><a:solidFill><a:schemeClr val=\"bg1\"/></a:solidFill>"
                         "</p:bgPr></p:bg>") +
                   std::string(slide_ovr)};
    deck.layout = c_sld("") + std::string(layout_ovr);
    auto s = render(deck);
    // The white page is cut off the front to leave the background path. A failed render returns
    // its error message instead, which then shows up in the mismatch.
    return s ? body_of(*s).substr(kWhitePage.size()) : s.error().message;
  };
  const std::string dark = "<p:clrMapOvr><a:overrideClrMapping bg1=\"dk1\"/></p:clrMapOvr>";
  const std::string accent = "<p:clrMapOvr><a:overrideClrMapping bg1=\"accent1\"/></p:clrMapOvr>";
  EXPECT_EQ(bg1("", ""), "<path d=\"" + kPage + "\" fill=\"#ffffff\"/>");
  EXPECT_EQ(bg1("", dark), "<path d=\"" + kPage + "\" fill=\"#000000\"/>");
  // masterClrMapping isn't an override, so the slide falls back to the layout's map instead of
  // cancelling it.
  EXPECT_EQ(bg1("<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>", dark),
            "<path d=\"" + kPage + "\" fill=\"#000000\"/>");
  // The deck has no theme, so accent1 comes out as its default colour, 4472c4.
  EXPECT_EQ(bg1(accent, dark), "<path d=\"" + kPage + "\" fill=\"#4472c4\"/>");
}

// ---- animations ----

std::string timing(std::string_view effects) {
  return "<sld><timing><tnLst>" + std::string(effects) + "</tnLst></timing></sld>";
}
// Without a `range` the effect targets the whole shape. A pRg element put there narrows it to the
// paragraphs from `st` to `end`, both included.
std::string effect(std::string_view cls, std::string_view spid, std::string_view range = "") {
  return "<cTn presetClass=\"" + std::string(cls) + "\"><tgtEl><spTgt spid=\"" +
         std::string(spid) + "\">" + std::string(range) + "</spTgt></tgtEl></cTn>";
}
std::string motion(std::string_view spid, std::string_view path) {
  return "<cTn presetClass=\"path\"><animMotion path=\"" + std::string(path) +
         "\"><tgtEl><spTgt spid=\"" + std::string(spid) + "\"/></tgtEl></animMotion></cTn>";
}

// The state describes the slide once all its effects have played, so they are applied in document
// order and a later one undoes an earlier one for the same target. An `end` below `st` is raised
// to it, giving one paragraph. In the range -1 to 0 the negative index hides the shape while 0
// still hides paragraph 0. A shape id must be a number throughout: "12a" is ignored, while "+9"
// reads as 9.
TEST(SlideAnimations, TheLastEffectDecidesWhatStaysHidden) {
  using Paragraphs = std::vector<std::pair<std::int64_t, std::int64_t>>;
  struct Case {
    std::string name, effects;
    std::vector<std::int64_t> shapes;
    Paragraphs paragraphs;
  } cases[] = {
      {"entrance then exit", effect("entr", "4") + effect("exit", "4"), {4}, {}},
      {"exit then entrance", effect("exit", "4") + effect("entr", "4"), {}, {}},
      {"paragraphs 2 and 3", effect("exit", "4", "<pRg st=\"2\" end=\"3\"/>"), {}, {{4, 2}, {4, 3}}},
      {"end raised to st", effect("exit", "4", "<pRg st=\"5\" end=\"1\"/>"), {}, {{4, 5}}},
      {"negative indices hide the shape", effect("exit", "4", "<pRg st=\"-1\" end=\"0\"/>"), {4},
       {{4, 0}}},
      {"spid with a letter", effect("exit", "12a"), {}, {}},
      {"empty spid", effect("exit", ""), {}, {}},
      {"signed spid", effect("exit", "+9"), {9}, {}},
      {"other classes", effect("emph", "4"), {}, {}},
  };
  for (const Case& c : cases) {
    const auto t = tree(timing(c.effects));
    const AnimationState state = slide_animation_state(t->root().children);
    EXPECT_EQ(state.hidden_shapes,
              std::unordered_set<std::int64_t>(c.shapes.begin(), c.shapes.end()))
        << c.name;
    // The expected paragraphs are distinct, so equal sizes together with each one being found
    // prove the two sets equal.
    EXPECT_EQ(state.hidden_paragraphs.size(), c.paragraphs.size()) << c.name;
    for (const auto& p : c.paragraphs) EXPECT_TRUE(state.hidden_paragraphs.contains(p)) << c.name;
  }
}

TEST(SlideAnimations, AWideParagraphRangeStopsAt500PastItsStart) {
  const auto t = tree(timing(effect("exit", "4", "<pRg st=\"0\" end=\"10000\"/>")));
  const AnimationState state = slide_animation_state(t->root().children);
  // The end is held to `st` + 500 so that a huge range can't fill the set. Both ends count, hence
  // paragraphs 0 to 500 make 501 entries.
  EXPECT_EQ(state.hidden_paragraphs.size(), 501u);
  EXPECT_TRUE(state.hidden_paragraphs.contains({4, 500}));
}

// The path isn't followed: its numbers are collected and the last two taken as the offset. A value
// of 30 is held to 10. An E within a number, as in 1e-1, is its exponent, while one with no digits
// after it closes the path. A path with fewer than two numbers gives no offset at all, which
// differs from an offset of zero.
TEST(SlideAnimations, AMotionPathEndsAtItsLastTwoNumbers) {
  struct Case {
    std::string path;
    std::optional<std::pair<double, double>> offset;
  } cases[] = {
      {"M 0 0 L 0.25 -0.1 E", std::pair{0.25, -0.1}},
      {"M 0 0 L 30 0 E", std::pair{10.0, 0.0}},
      // Compact paths: the closing E stuck to a number, and numbers run together by signs.
      {"M0 0L0.5 0.5E", std::pair{0.5, 0.5}},
      {"M0 0L0.1-0.2E", std::pair{0.1, -0.2}},
      {"M 0 0 L 1e-1 2.5e+0 E", std::pair{0.1, 2.5}},
      {"M 7 E", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto t = tree(timing(motion("3", c.path)));
    const AnimationState state = slide_animation_state(t->root().children);
    const auto hit = state.motion.find(3);
    ASSERT_EQ(hit != state.motion.end(), c.offset.has_value()) << c.path;
    if (c.offset) {
      EXPECT_DOUBLE_EQ(hit->second.first, c.offset->first) << c.path;
      EXPECT_DOUBLE_EQ(hit->second.second, c.offset->second) << c.path;
    }
  }
  EXPECT_TRUE(slide_animation_state(tree("<sld/>")->root().children).motion.empty());
}

// ---- shape lookup ----

TEST(ShapeLookup, HiddenShapesAndLowerLayerPlaceholdersAreNotDrawn) {
  // Level 2 is the slide itself, and 0 and 1 are the layers below it. Placeholders there are
  // patterns for the slide's own shapes, so they aren't drawn. The animation state applies to the
  // slide alone, so shape 5 vanishes at level 2 and stays at level 1. A shape hidden by animation
  // keeps its id in the result, while one hidden by its attribute or as a lower placeholder
  // reports -1. An unreadable or missing id doesn't stop a shape from being drawn.
  SlideRenderCtx ctx;
  ctx.animation.hidden_shapes.insert(5);
  struct Case {
    std::string shape;
    int level;
    bool drawn;
    std::int64_t id;
  } cases[] = {
      {"<sp><nvSpPr><cNvPr id=\"3\" hidden=\"on\"/></nvSpPr></sp>", 2, false, -1},
      {"<sp><nvSpPr><cNvPr id=\"3\" hidden=\"yes\"/></nvSpPr></sp>", 2, true, 3},
      {"<sp><nvSpPr><cNvPr id=\"3\"/><nvPr><ph/></nvPr></nvSpPr></sp>", 0, false, -1},
      {"<sp><nvSpPr><cNvPr id=\"3\"/><nvPr><ph/></nvPr></nvSpPr></sp>", 1, false, -1},
      {"<sp><nvSpPr><cNvPr id=\"3\"/><nvPr><ph/></nvPr></nvSpPr></sp>", 2, true, 3},
      {"<sp><nvSpPr><cNvPr id=\"5\"/></nvSpPr></sp>", 2, false, 5},
      {"<sp><nvSpPr><cNvPr id=\"5\"/></nvSpPr></sp>", 1, true, 5},
      {"<pic><nvPicPr><cNvPr id=\"x\"/></nvPicPr></pic>", 2, true, -1},
      {"<sp/>", 2, true, -1},
  };
  for (const Case& c : cases) {
    const auto t = tree(c.shape);
    const Visibility v = shape_visible_id(ctx, t->root().children, c.level);
    EXPECT_EQ(v.drawn, c.drawn) << c.shape << " level " << c.level;
    EXPECT_EQ(v.id, c.id) << c.shape << " level " << c.level;
  }
}

TEST(ShapeLookup, AnXfrmGivesABoxOnlyWithItsExtent) {
  // The group moves by (100, 200) and scales by 2 across and 0.5 down. Offset (10, 20) lands at
  // 100 + 10 × 2 = 120 and 200 + 20 × 0.5 = 210, and the 30 by 40 extent becomes 60 by 20. A
  // missing offset counts as zero, but without an extent there is no box, so the caller can look
  // for one elsewhere.
  const GroupXform xf{100, 200, 2, 0.5};
  const auto box = [&](std::string_view xml) {
    return xfrm_rect(xf, tree(xml)->root().children);
  };
  const auto full = box("<xfrm><off x=\"10\" y=\"20\"/><ext cx=\"30\" cy=\"40\"/></xfrm>");
  ASSERT_TRUE(full);
  EXPECT_EQ(std::tie(full->x, full->y, full->w, full->h), std::make_tuple(120.0, 210.0, 60.0, 20.0));
  const auto origin = box("<xfrm><ext cx=\"30\" cy=\"40\"/></xfrm>");
  ASSERT_TRUE(origin);
  EXPECT_EQ(std::tie(origin->x, origin->y), std::make_tuple(100.0, 200.0));
  EXPECT_FALSE(box("<xfrm><off x=\"10\" y=\"20\"/></xfrm>"));
}

// The shape's name serves as a label by which the test tells which shapes ended up in a chain.
std::string ph_shape(std::string_view name, std::string_view ph) {
  return "<sp><nvSpPr><cNvPr id=\"1\" name=\"" + std::string(name) + "\"/><nvPr>" +
         std::string(ph) + "</nvPr></nvSpPr></sp>";
}

TEST(ShapeLookup, PlaceholdersInheritFromTheirLayoutAndMasterShapes) {
  const std::string layout =
      "<l><cSld><spTree>" + ph_shape("L-title", "<ph type=\"title\"/>") +
      ph_shape("L-obj", "<ph type=\"obj\" idx=\"1\"/>") + ph_shape("L-body", "<ph idx=\"2\"/>") +
      ph_shape("L-chart", "<ph type=\"chart\" idx=\"3\"/>") + "</spTree></cSld></l>";
  const std::string master = "<m><cSld><spTree>" + ph_shape("M-title", "<ph type=\"title\"/>") +
                             ph_shape("M-body", "<ph type=\"body\" idx=\"1\"/>") +
                             "</spTree></cSld></m>";
  // The chain points at nodes inside these trees, so both are held in locals for the whole loop.
  const auto l = tree(layout), m = tree(master);
  struct Case {
    std::string ph;
    std::vector<std::string> chain;
  } cases[] = {
      {"<ph type=\"pic\" idx=\"3\"/>", {"L-chart", "M-body"}},
      {"<ph/>", {"L-obj", "M-body"}},
      {"<ph type=\"ctrTitle\"/>", {"L-title", "M-title"}},
      {"<ph type=\"subTitle\" idx=\"9\"/>", {"M-body"}},
      {"<ph type=\"dt\"/>", {}},
  };
  // The layout's match comes before the master's. In the layout an equal idx wins even when the
  // types differ, so the pic with idx 3 finds the chart. A bare ph counts as type obj and finds
  // the first such shape. ctrTitle is matched with title, and subTitle with the master's body even
  // though no layout shape fits it. With no counterpart in either tree the chain is empty.
  for (const Case& c : cases) {
    const auto ph = tree(c.ph);
    std::vector<std::string> names;
    for (const Node* shape : placeholder_chain(ph->root(), l->root().children, m->root().children))
      names.emplace_back(*attr(*xml::xml_find_descendant(*shape, "cNvPr"), "name"));
    EXPECT_EQ(names, c.chain) << c.ph;
  }
}

// ---- fills ----

// A fill element read and painted over a 100 x 50 point box.
struct Painted {
  std::string body, defs;
};
// `group` is the paint of the enclosing group, which a grpFill takes over. Every call has a
// context of its own, so definition ids start again at g1.
Painted paint(std::string_view fill, std::string_view mode = "norm",
              std::optional<Paint> group = std::nullopt) {
  SlideRenderCtx ctx;
  // Static so that the deck is built once and shared by all the calls.
  static const std::string deck = make_deck({});
  ctx.package = *OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(deck)));
  const auto t = tree(fill);
  Painted out;
  auto p = parse_fill(ctx, t->root(), "ppt/slides/slide1.xml", std::nullopt);
  // Keeps apart markup that yields no fill at all and a fill that was read but paints nothing,
  // which leaves the body empty.
  if (!p) return {"no fill", ""};
  // The path data is written out unchanged, so "D" is found again in the result. The box is what
  // places gradient lines and circles.
  paint_path_svg(ctx, ShapeCtx{"", 2, 0, group}, *p, "D", {0, 0, 100, 50}, mode);
  return {ctx.out, ctx.defs};
}

TEST(Fills, GradientsSortClampAndPlaceTheirStops) {
  const std::string stops =
      "<gsLst><gs pos=\"100000\"><srgbClr val=\"0000FF\"/></gs><gs pos=\"0\"><srgbClr "
      "val=\"FF0000\"><alpha val=\"50000\"/></srgbClr></gs><gs pos=\"120000\"><srgbClr "
      "val=\"00FF00\"/></gs></gsLst>";
  // The stops arrive as blue at 100%, half transparent red at 0 and green at 120%. Sorted by
  // position red comes first, and green is clamped to 1, where it stays behind blue.
  const std::string want_stops =
      "<stop offset=\"0\" stop-color=\"#ff0000\" stop-opacity=\"0.5\"/><stop offset=\"1\" "
      "stop-color=\"#0000ff\" stop-opacity=\"1\"/><stop offset=\"1\" stop-color=\"#00ff00\" "
      "stop-opacity=\"1\"/>";
  // With angle 0 the line runs left to right at half height, and without any direction it runs top
  // to bottom. A path gradient is a circle reaching the farthest corner of the 100 by 50 box. From
  // the centre that is √(50² + 25²) = 55.9; a fillToRect shrunk into the bottom right corner moves
  // the centre there, and the radius becomes √(100² + 50²) = 111.8.
  struct Case {
    std::string fill, defs;
  } cases[] = {
      {"<gradFill>" + stops + "<lin ang=\"0\"/></gradFill>",
       "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"25\" x2=\"100\" "
       "y2=\"25\">" + want_stops + "</linearGradient>"},
      {"<gradFill>" + stops + "</gradFill>",
       "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"50\" y1=\"0\" x2=\"50\" "
       "y2=\"50\">" + want_stops + "</linearGradient>"},
      {"<gradFill>" + stops + "<path path=\"circle\"/></gradFill>",
       "<radialGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" cx=\"50\" cy=\"25\" "
       "r=\"55.9\">" + want_stops + "</radialGradient>"},
      {"<gradFill>" + stops +
           "<path><fillToRect l=\"100000\" t=\"100000\" r=\"0\" b=\"0\"/></path></gradFill>",
       "<radialGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" cx=\"100\" cy=\"50\" "
       "r=\"111.8\">" + want_stops + "</radialGradient>"},
  };
  for (const Case& c : cases) {
    const Painted p = paint(c.fill);
    EXPECT_EQ(p.defs, c.defs) << c.fill;
    EXPECT_EQ(p.body, "<path d=\"D\" fill=\"url(#g1)\"/>") << c.fill;
  }
}

// Darken multiplies each channel by 0.6 and drops the fraction: FF8040 (255, 128, 64) gives 153,
// 76, 38, which is 994c26. Lighten goes 40% of the way to white, giving 255, 178, 140, or ffb28c,
// and the same step lifts the opacity from 0.5 to 0.7. A pattern becomes one flat mix of its two
// colours, black on white by default: pct25 gives 255 × 0.75 = 191, or bf. A gradient with a
// single readable stop turns into a flat fill, and with none it is no fill.
TEST(Fills, FlatFillsAndTheirFillModes) {
  const std::string semi = "<solidFill><srgbClr val=\"FF8040\"><alpha val=\"50196\"/></srgbClr></solidFill>";
  struct Case {
    std::string fill, mode, body;
  } cases[] = {
      {"<solidFill><srgbClr val=\"0000FF\"/></solidFill>", "norm", "<path d=\"D\" fill=\"#0000ff\"/>"},
      {semi, "norm", "<path d=\"D\" fill=\"#ff8040\" fill-opacity=\"0.5\"/>"},
      {semi, "darken", "<path d=\"D\" fill=\"#994c26\" fill-opacity=\"0.5\"/>"},
      {semi, "lighten", "<path d=\"D\" fill=\"#ffb28c\" fill-opacity=\"0.7\"/>"},
      {semi, "none", ""},
      {"<solidFill><schemeClr/></solidFill>", "norm", "<path d=\"D\" fill=\"#000000\"/>"},
      {"<solidFill><srgbClr val=\"zz\"/></solidFill>", "norm", ""},
      {"<noFill/>", "norm", ""},
      {"<grpFill/>", "norm", ""},
      {"<gradFill><gsLst><gs><srgbClr val=\"FF0000\"/></gs><gs><srgbClr val=\"q\"/></gs>"
       "</gsLst></gradFill>", "norm", "<path d=\"D\" fill=\"#ff0000\"/>"},
      {"<gradFill><gsLst><gs><srgbClr val=\"q\"/></gs></gsLst></gradFill>", "norm", "no fill"},
      {"<pattFill prst=\"pct25\"/>", "norm", "<path d=\"D\" fill=\"#bfbfbf\"/>"},
      {"<pattFill prst=\"dkHorz\"><fgClr><srgbClr val=\"000000\"/></fgClr></pattFill>", "norm",
       "<path d=\"D\" fill=\"#999999\"/>"},
      {"<blipFill><blip r:embed=\"rId9\"/></blipFill>", "norm", ""},
      {"<ln/>", "norm", "no fill"},
  };
  for (const Case& c : cases) EXPECT_EQ(paint(c.fill, c.mode).body, c.body) << c.fill << " " << c.mode;
  // The colour value has its alpha in the top byte, so FF means opaque and no fill-opacity is
  // written.
  EXPECT_EQ(paint("<grpFill/>", "norm", SolidPaint{0xFF00FF00}).body,
            "<path d=\"D\" fill=\"#00ff00\"/>");
}

TEST(Fills, EveryDefinitionTakesTheNextIdOfTheDocument) {
  SlideRenderCtx ctx;
  const auto g = tree("<gradFill><gsLst><gs><srgbClr val=\"FF0000\"/></gs><gs pos=\"1\">"
                      "<srgbClr val=\"0000FF\"/></gs></gsLst></gradFill>");
  const Paint p = *parse_fill(ctx, g->root(), "", std::nullopt);
  paint_path_svg(ctx, {}, p, "D", {0, 0, 1, 1}, "norm");
  // One counter serves all prefixes: the gradient took 1, this call uses up 2, and the next
  // gradient becomes g3. Painting the same fill again writes a new definition, since its
  // coordinates belong to the box being painted.
  EXPECT_EQ(next_def_id(ctx, "s"), "s2");
  paint_path_svg(ctx, {}, p, "D", {0, 0, 1, 1}, "norm");
  EXPECT_NE(ctx.defs.find("id=\"g3\""), std::string::npos);
}

}  // namespace
}  // namespace tw::office::slide
