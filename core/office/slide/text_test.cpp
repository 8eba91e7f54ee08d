// Shapes with text: inheritance from placeholders, body properties, paragraphs and runs.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/fs/positioned.h"
#include "core/office/slide/slide.h"
#include "core/office/slide/slide_testing.h"
#include "core/office/slide/text.h"

namespace tw::office::slide {
namespace {

// Shared ownership keeps the tree alive while a test uses nodes from it. A parse failure is
// reported with its text and gives null.
std::shared_ptr<const xml::XmlTree> text_tree(std::string_view xml) {
  auto parsed = xml::xml_parse_tree(xml);
  EXPECT_TRUE(parsed) << xml;
  return parsed ? *parsed : nullptr;
}

// The HTML of the paragraphs of a txBody (given as its children), outside any list style.
std::string paragraphs(std::string_view body, SlideRenderCtx* given = nullptr, double scale = 1,
                       bool wrap = true) {
  // A test passes its own context when it has to preset state such as the slide number; otherwise
  // each call starts from an empty one.
  SlideRenderCtx local;
  SlideRenderCtx& ctx = given ? *given : local;
  const auto t = text_tree("<txBody>" + std::string(body) + "</txBody>");
  // The 4 is the shape id, which the hidden paragraph test below relies on, and the 2 is the
  // level.
  return paragraphs_html(ctx, t->root().children, {}, scale, 0, wrap, 4, 2);
}

// The visible labels of the bullets, in order.
std::vector<std::string> bullet_labels(const std::string& html) {
  std::vector<std::string> out;
  // Matches inline-block spans that hold plain text only, which is how a bullet is told apart from
  // the spans of the runs.
  static const std::regex kBullet("<span style=\"display:inline-block[^\"]*\">([^<]*)</span>");
  for (std::sregex_iterator it(html.begin(), html.end(), kBullet), end; it != end; ++it)
    out.push_back((*it)[1]);
  return out;
}

std::string para(std::string_view ppr, std::string_view text) {
  return "<p>" + std::string(ppr) + "<r><t>" + std::string(text) + "</t></r></p>";
}

// A number runs on only between neighbouring numbered paragraphs of one level and scheme. A plain
// or empty paragraph between them starts it again at 1, and so does a return to level 1 after a
// level 0 paragraph, while level 0 itself counts on past deeper ones. With startAt 3,
// alphaLcParenR begins at "c)". A picture bullet is written as a round dot, and buNone writes no
// label, so the last case has two labels for three paragraphs.
TEST(SlideParagraphs, AutomaticNumberingFollowsLevelsAndSchemes) {
  const std::string num0 = "<pPr><buAutoNum type=\"arabicPeriod\"/></pPr>";
  const std::string num1 = "<pPr lvl=\"1\"><buAutoNum type=\"arabicPeriod\"/></pPr>";
  const std::string alpha = "<pPr><buAutoNum type=\"alphaLcParenR\" startAt=\"3\"/></pPr>";
  struct Case {
    std::string name, body;
    std::vector<std::string> labels;
  } cases[] = {
      {"three in a row", para(num0, "a") + para(num0, "b") + para(num0, "c"), {"1.", "2.", "3."}},
      {"a plain paragraph restarts", para(num0, "a") + para("", "x") + para(num0, "b"), {"1.", "1."}},
      {"a deeper level leaves level 0 alone",
       para(num0, "a") + para(num1, "i") + para(num0, "b") + para(num1, "j"),
       {"1.", "1.", "2.", "1."}},
      {"an empty numbered paragraph restarts",
       para(num0, "a") + "<p>" + num0 + "</p>" + para(num0, "b"), {"1.", "1."}},
      {"a new scheme restarts at its start", para(num0, "a") + para(alpha, "b") + para(alpha, "c"),
       {"1.", "c)", "d)"}},
      {"characters and none",
       para("<pPr><buChar char=\"-\"/></pPr>", "a") + para("<pPr><buNone/></pPr>", "b") +
           para("<pPr><buBlip/></pPr>", "c"),
       {"-", "\u2022"}},
  };
  for (const Case& c : cases) EXPECT_EQ(bullet_labels(paragraphs(c.body)), c.labels) << c.name;
}

// The default case compares the whole string, so a change to the order or spelling of the
// paragraph's CSS shows up here. An empty paragraph still gets a span with a zero-width space in
// the default 18 px, on which its line height rests.
TEST(SlideParagraphs, ParagraphLayoutFromItsProperties) {
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"defaults and an empty paragraph", "<p/>",
       "<p style=\"margin:0px 0 0px 0;padding-left:0px;text-indent:0px;text-align:left;line-"
       "height:1.2;font-size:0;tab-size:72px;white-space:pre-wrap;overflow-wrap:break-word\">"
       "<span style=\"font-family:&#39;Calibri&#39;,&#39;Arial&#39;,sans-serif;font-size:"
       "18px;color:#000000\">\u200B</span></p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(paragraphs(c.body), c.want) << c.name;

  // Writes two paragraphs with the same properties, so that nth = 1 shows one that is not first in
  // the body. Gives an empty string when there is no such paragraph.
  const auto style_of = [](std::string_view ppr, std::size_t nth = 0) {
    const std::string html = paragraphs(para(ppr, "x") + para(ppr, "y"));
    static const std::regex kStyle("<p style=\"([^\"]*)\">");
    std::vector<std::string> styles;
    for (std::sregex_iterator it(html.begin(), html.end(), kStyle), end; it != end; ++it)
      styles.push_back((*it)[1]);
    return nth < styles.size() ? styles[nth] : std::string();
  };
  // -457200 EMU is -36 points. CSS has no negative padding, so the padding is held at 0 and the 36
  // appear in the indent.
  EXPECT_NE(style_of("<pPr marL=\"-457200\" indent=\"0\"/>").find("padding-left:0px;text-indent:36px"),
            std::string::npos);
  EXPECT_NE(style_of("<pPr algn=\"justLow\"/>").find("text-align:left"), std::string::npos);
  EXPECT_NE(style_of("<pPr algn=\"dist\"/>").find("text-align:justify"), std::string::npos);
  // The value "true" does not turn the direction, but "1" does; the right margin of 12700 EMU then
  // becomes 1 px of padding.
  EXPECT_EQ(style_of("<pPr rtl=\"true\"/>").find("direction:rtl"), std::string::npos);
  EXPECT_NE(style_of("<pPr rtl=\"1\" marR=\"12700\"/>").find(";direction:rtl;padding-left:1px"),
            std::string::npos);
  // The first paragraph ignores its space before; the second takes it.
  const std::string spaced = "<pPr><spcBef><spcPts val=\"600\"/></spcBef><spcAft><spcPts "
                             "val=\"1200\"/></spcAft></pPr>";
  // Spacing is given in hundredths of a point, so 600 is 6 px and 1200 is 12 px.
  EXPECT_TRUE(style_of(spaced, 0).starts_with("margin:0px 0 12px 0;"));
  EXPECT_TRUE(style_of(spaced, 1).starts_with("margin:6px 0 12px 0;"));
  // The factor applies to the default line height of 1.2: 1.5 x 1.2 = 1.8.
  EXPECT_NE(style_of("<pPr><lnSpc><spcPct val=\"150000\"/></lnSpc></pPr>").find("line-height:1.8;"),
            std::string::npos);
}

// Symbol fonts keep their glyphs in the private use area, which other fonts cannot show, so the
// character is replaced by a real Unicode one. For Wingdings the font changes as well; for Arial
// only the character does.
TEST(SlideParagraphs, SymbolFontsFieldsAndCaps) {
  SlideRenderCtx ctx;
  ctx.slide_number = 7;
  const std::string wingdings = paragraphs(
      "<p><r><rPr><latin typeface=\"Wingdings\"/></rPr><t>\uF0D8</t></r></p>", &ctx);
  EXPECT_NE(wingdings.find("Segoe UI Symbol"), std::string::npos) << wingdings;
  EXPECT_NE(wingdings.find("\u27A2"), std::string::npos) << wingdings;
  const std::string arial =
      paragraphs("<p><r><rPr><latin typeface=\"Arial\"/></rPr><t>\uF0B7</t></r></p>", &ctx);
  EXPECT_NE(arial.find("\u2022"), std::string::npos);
  EXPECT_NE(arial.find("Arial"), std::string::npos);
  // The slide number replaces the text stored in the field, 7 instead of 1, while the date field
  // keeps its stored "May". Capitals are made in the text itself, so the sharp s grows into SS.
  const std::string fields = paragraphs(
      "<p><fld type=\"slidenum\"><t>1</t></fld><fld type=\"datetime1\"><t>May</t></fld>"
      "<r><rPr cap=\"all\"/><t>stra\u00DFe</t></r></p>", &ctx);
  EXPECT_NE(fields.find(">7</span>"), std::string::npos);
  EXPECT_NE(fields.find(">May</span>"), std::string::npos);
  EXPECT_NE(fields.find(">STRASSE</span>"), std::string::npos);
}

// Hidden paragraphs have to stay in the markup, or the ones below would move up when the animation
// hides them.
TEST(SlideParagraphs, AnExitEffectHidesItsParagraphsButKeepsTheirPlace) {
  SlideRenderCtx ctx;
  // The pair is the shape id, the 4 passed by paragraphs(), and the paragraph's index from 0, so
  // this hides "b".
  ctx.animation.hidden_paragraphs.insert({4, 1});
  const std::string html = paragraphs(para("", "a") + para("", "b") + para("", "c"), &ctx);
  std::size_t written = 0;
  for (auto at = html.find("<p style="); at != std::string::npos; at = html.find("<p style=", at + 1))
    ++written;
  EXPECT_EQ(written, 3u);
  const auto second = html.find(">b</span>");
  ASSERT_NE(second, std::string::npos);
  // Searching backwards from the text finds the p that encloses it. The checks after this make
  // sure that neither neighbour is hidden too.
  const auto style = html.rfind("<p style=", second);
  EXPECT_NE(html.substr(style, second - style).find(";visibility:hidden"), std::string::npos);
  EXPECT_EQ(html.substr(0, style).find("visibility"), std::string::npos);
  EXPECT_EQ(html.substr(second).find("visibility"), std::string::npos);
}

// Each rPr is resolved without any inheritance and written at a scale of 0.5, so the expected
// sizes are halved: an unreadable size falls back to 18 and gives 9 px. The superscript is 20 x
// 0.5 = 10, then 0.66 of that. A size of 50 is half a point and would give 0.25 px, but is held at
// 0.5. The outline of 3175 EMU, a quarter point, is written as 0.75 px. A hyperlink is underlined
// even with u="none".
TEST(SlideRuns, RunStylesAndTheirSpans) {
  struct Case {
    std::string name, rpr, want;
  } cases[] = {
      {"superscript under autofit", "<rPr sz=\"2000\" baseline=\"30000\"/>",
       "font-size:6.6px;color:#000000;vertical-align:super"},
      {"bold semibold", "<rPr b=\"1\"><latin typeface=\"Segoe UI Semibold\"/></rPr>",
       ";font-weight:900"},
      {"bold plain", "<rPr b=\"on\"/>", ";font-weight:700"},
      {"light", "<rPr><latin typeface=\"Segoe UI Light\"/></rPr>", ";font-weight:300"},
      {"italic on is not italic", "<rPr i=\"on\" u=\"sng\" strike=\"dblStrike\"/>",
       ";text-decoration:underline line-through"},
      {"a thin outline", "<rPr><ln w=\"3175\"><solidFill><srgbClr val=\"FF0000\"/></solidFill></ln></rPr>",
       ";-webkit-text-stroke:0.75px #ff0000"},
      {"size bounds", "<rPr sz=\"50\"/>", "font-size:0.5px"},
      {"an unreadable size", "<rPr sz=\"big\"/>", "font-size:9px"},
      {"a hyperlink", "<rPr u=\"none\"><hlinkClick/></rPr>", ";text-decoration:underline"},
  };
  SlideRenderCtx ctx;
  for (const Case& c : cases) {
    const auto t = text_tree(c.rpr);
    const RunStyle s = resolve_run_style(ctx, &t->root(), {}, 0, {});
    std::string out;
    run_span_html(out, "x", s, 0.5);
    EXPECT_NE(out.find(c.want), std::string::npos) << c.name << ": " << out;
  }
  // Bold adds no weight for this font. The word joiner after the slash stops a line break inside
  // "and/or"; it is not added between digits or where a space comes before the slash.
  const auto lucida = text_tree("<rPr b=\"1\"><latin typeface=\"Lucida Sans Unicode\"/></rPr>");
  std::string out;
  run_span_html(out, "and/or 1/2 a /b <b>", resolve_run_style(ctx, &lucida->root(), {}, 0, {}), 1);
  EXPECT_EQ(out.find("font-weight"), std::string::npos);
  EXPECT_NE(out.find("and/\u2060or 1/2 a /b &lt;b&gt;"), std::string::npos) << out;
}

// The override ranks between the local entries and those of the master. With a local count of 1,
// the first entry's b="0" beats the override's bold, while italic, which neither sets, still comes
// from the master.
TEST(SlideRuns, InheritanceThroughTheChainAndTheOverride) {
  SlideRenderCtx ctx;
  const auto local = text_tree("<lvl1pPr><defRPr b=\"0\"/></lvl1pPr>");
  const auto master = text_tree("<lvl1pPr><defRPr b=\"1\" i=\"1\"/></lvl1pPr>");
  const Node* chain[] = {&local->root(), &master->root()};
  ListStyleChain lists;
  lists.override_style.bold = true;
  const RunStyle s = resolve_run_style(ctx, nullptr, chain, 1, lists);
  EXPECT_FALSE(s.bold);  // the local defRPr wins over the override
  EXPECT_TRUE(s.italic);
  // The same chain without its local entry: nothing outranks the override any more, so bold holds.
  const RunStyle m = resolve_run_style(ctx, nullptr, std::span(chain).subspan(1), 0, lists);
  EXPECT_TRUE(m.bold);
  OfficeTheme theme;
  theme.minor_latin = "Minor";
  // A missing East Asian typeface stays empty and does not borrow the Latin one, whereas an
  // unknown reference falls back to the minor Latin font.
  EXPECT_EQ(theme_font_name(theme, "+mn-ea"), "");
  EXPECT_EQ(theme_font_name(theme, "+xx"), "Minor");
}

// ---- whole shapes in a deck ----

Result<SlideSvg> render_deck(const testing::Deck& deck) {
  // Takes the same path as a real file, from zip bytes through the package to the SVG, and renders
  // the first slide only. A failed open becomes an error that the caller's assertion can print.
  const std::string bytes = testing::make_deck(deck);
  auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(bytes)));
  if (!package) return fail("not a package");
  return slide_package_to_svg(*package, 0);
}

std::string tree_of(std::string_view shapes) {
  return "<p:cSld><p:spTree>" + std::string(shapes) + "</p:spTree></p:cSld>";
}

// The shape id is fixed at 5, which the box check below expects. The last argument lands after
// spPr, the place for a style or a text body.
std::string sp(std::string_view nv_pr, std::string_view sp_pr, std::string_view rest = "") {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"5\" name=\"s\"/><p:cNvSpPr/><p:nvPr>" +
         std::string(nv_pr) + "</p:nvPr></p:nvSpPr><p:spPr>" + std::string(sp_pr) +
         "</p:spPr>" + std::string(rest) + "</p:sp>";
}

// At 12700 EMU to the point this is a box of 100 x 50 at (10, 20), from which the coordinates
// expected below are worked out.
constexpr std::string_view kTitleXfrm =
    "<a:xfrm><a:off x=\"127000\" y=\"254000\"/><a:ext cx=\"1270000\" cy=\"635000\"/></a:xfrm>";

// Splits one title over three layers: the slide has only text, the layout the box and the ellipse,
// the master the fill. Each property has to be found on its own, since no layer has them all.
TEST(SlideShapes, PlaceholdersInheritBoxGeometryAndFill) {
  testing::Deck deck;
  deck.layout = tree_of(sp("<p:ph type=\"title\"/>", std::string(kTitleXfrm) +
                                                          "<a:prstGeom prst=\"ellipse\"/>"));
  deck.master = tree_of(sp("<p:ph type=\"title\"/>",
                           "<a:solidFill><a:srgbClr val=\"112233\"/></a:solidFill>")) +
                "<p:clrMap bg1=\"lt1\"/>";
  deck.slides = {tree_of(sp("<p:ph type=\"title\"/>", "",
                            "<p:txBody><a:bodyPr lIns=\"-12700\"/><a:p><a:r><a:t>Hello</a:t>"
                            "</a:r></a:p></p:txBody>"))};
  auto s = render_deck(deck);
  ASSERT_TRUE(s) << s.error().message;
  // The layout's box and ellipse, the master's fill; drawn once (the lower layers'
  // placeholders are not drawn themselves).
  EXPECT_NE(s->svg.find("<g transform=\"translate(10 20)\"><path d=\"M0 25A50 25"),
            std::string::npos)
      << s->svg;
  EXPECT_EQ(std::count(s->svg.begin(), s->svg.end(), 'A') > 0, true);
  EXPECT_NE(s->svg.find("fill=\"#112233\""), std::string::npos);
  EXPECT_NE(s->svg.find(">Hello</span>"), std::string::npos);
  // A negative inset is written as 0, keeping the others.
  EXPECT_NE(s->svg.find("padding:3.6px 7.2px 3.6px 0px"), std::string::npos) << s->svg;
  ASSERT_EQ(s->boxes.size(), 1u);
  EXPECT_EQ(s->boxes[0].shape, 5);
  // Boxes are fractions of the slide. The deck gives no slide size, so the width is divided by the
  // default of 12192000 EMU.
  EXPECT_DOUBLE_EQ(s->boxes[0].w, 1270000.0 / 12192000.0);
}

// Each case puts one shape on the slide and looks for a piece of the SVG. For vert, the frame of
// 100 x 50 has its centre at (60, 45); it is laid out as 50 x 100 around that point, so x = 60 -
// 25 = 35 and y = 45 - 50 = -5, and then turned by 90 degrees. The flipV box starts at the origin,
// so its text turns around (50, 25). The shadow has a distance of 1 point and no direction, which
// means an offset to the right.
TEST(SlideShapes, FillOutlineAndTextSettings) {
  struct Case {
    std::string name, shape, want;
    bool present = true;
  } cases[] = {
      {"own noFill beats the style's fill",
       sp("", std::string(kTitleXfrm) + "<a:noFill/>",
          "<p:style><a:fillRef idx=\"3\"><a:srgbClr val=\"FF0000\"/></a:fillRef></p:style>"),
       "#ff0000", false},
      {"a style fill without a theme entry is its colour",
       sp("", std::string(kTitleXfrm),
          "<p:style><a:fillRef idx=\"3\"><a:srgbClr val=\"FF0000\"/></a:fillRef></p:style>"),
       "fill=\"#ff0000\""},
      {"an overlay blend that is not known is normal",
       sp("", std::string(kTitleXfrm) +
                  "<a:solidFill><a:srgbClr val=\"00FF00\"/></a:solidFill><a:effectLst>"
                  "<a:fillOverlay blend=\"over\"><a:solidFill><a:srgbClr val=\"0000FF\"/>"
                  "</a:solidFill></a:fillOverlay></a:effectLst>"),
       "mix-blend-mode:normal"},
      {"a shadow on a text box goes to its text",
       sp("", std::string(kTitleXfrm) +
                  "<a:noFill/><a:effectLst><a:outerShdw dist=\"12700\"/></a:effectLst>",
          "<p:txBody><a:bodyPr/><a:p><a:r><a:t>T</a:t></a:r></a:p></p:txBody>"),
       "text-shadow:1px 0px 0px rgba(0,0,0,0.5"},
      {"columns clamp", sp("", std::string(kTitleXfrm),
                           "<p:txBody><a:bodyPr numCol=\"17\"/><a:p/></p:txBody>"),
       "column-count:16;"},
      {"no column wrapper in vertical writing",
       sp("", std::string(kTitleXfrm),
          "<p:txBody><a:bodyPr numCol=\"2\" vert=\"eaVert\"/><a:p/></p:txBody>"),
       "column-count", false},
      {"a body without paragraphs writes no text", sp("", std::string(kTitleXfrm),
                                                      "<p:txBody><a:bodyPr/><a:lstStyle/></p:txBody>"),
       "foreignObject", false},
      {"vert turns the frame",
       sp("", std::string(kTitleXfrm), "<p:txBody><a:bodyPr vert=\"vert\"/><a:p/></p:txBody>"),
       "<g transform=\"rotate(90 60 45)\"><foreignObject x=\"35\" y=\"-5\" width=\"50\" "
       "height=\"100\""},
      {"flipV turns the text", "<p:sp><p:nvSpPr><p:cNvPr id=\"1\"/></p:nvSpPr><p:spPr><a:xfrm "
                               "flipV=\"1\"><a:off x=\"0\" y=\"0\"/><a:ext cx=\"1270000\" "
                               "cy=\"635000\"/></a:xfrm></p:spPr><p:txBody><a:p/></p:txBody></p:sp>",
       "<g transform=\"rotate(180 50 25)\"><foreignObject"},
  };
  for (const Case& c : cases) {
    testing::Deck deck;
    deck.slides = {tree_of(c.shape)};
    auto s = render_deck(deck);
    ASSERT_TRUE(s) << c.name;
    // Comparing with present lets one table hold both kinds of case; where it is false, the text
    // must not occur anywhere in the SVG.
    EXPECT_EQ(s->svg.find(c.want) != std::string::npos, c.present) << c.name << "\n" << s->svg;
  }
}

TEST(SlideArchedText, LinesFollowTheirArcs) {
  // A 100 x 50 point frame at (10, 20): centre (60, 45), half axes 50 and 25.
  const auto arched = [](std::string_view warp, std::string_view paragraphs) {
    // The insets are set to 0 so that the arc uses the whole frame and the expected numbers follow
    // from the box alone.
    testing::Deck deck;
    deck.slides = {tree_of(sp("", std::string(kTitleXfrm),
                              "<p:txBody><a:bodyPr lIns=\"0\" tIns=\"0\" rIns=\"0\" bIns=\"0\">" +
                                  std::string(warp) + "</a:bodyPr>" + std::string(paragraphs) +
                                  "</p:txBody>"))};
    auto s = render_deck(deck);
    // On failure the message takes the place of the SVG, so the checks that look for markup fail
    // and those that print the string show the reason.
    return s ? s->svg : s.error().message;
  };
  const auto line = [](std::string_view text) {
    return "<a:p><a:r><a:rPr sz=\"2000\"/><a:t>" + std::string(text) + "</a:t></a:r></a:p>";
  };
  // The upper half of the ellipse is drawn as two quarter arcs, from the left end (10, 45) over
  // the top (60, 20) to the right end (110, 45), and the text sits at its middle. The spaces
  // around "Up" are trimmed.
  const std::string up = arched("<a:prstTxWarp prst=\"textArchUp\"/>", line(" Up "));
  EXPECT_NE(up.find("<path id=\"arch1\" d=\"M10 45A50 25 0 0 1 60 20A50 25 0 0 1 110 45\" "
                    "fill=\"none\"/>"),
            std::string::npos)
      << up;
  EXPECT_NE(up.find("text-anchor=\"middle\" dy=\"0.8em\"><textPath href=\"#arch1\" "
                    "startOffset=\"50%\">Up</textPath>"),
            std::string::npos);
  // An arch down passes through the bottom point (60, 70) with the opposite sweep flag, so the
  // text still reads from left to right; the shift dy changes sign to keep the letters inside the
  // frame.
  const std::string down = arched("<a:prstTxWarp prst=\"textArchDown\"/>", line("Down"));
  EXPECT_NE(down.find("d=\"M10 45A50 25 0 0 0 60 70A50 25 0 0 0 110 45\""), std::string::npos)
      << down;
  EXPECT_NE(down.find("dy=\"-0.2em\""), std::string::npos);
  // At 90 degrees the sweep is a whole ellipse in two halves.
  const std::string whole = arched(
      "<a:prstTxWarp prst=\"textArchUp\"><a:avLst><a:gd name=\"adj\" fmla=\"val 5400000\"/>"
      "</a:avLst></a:prstTxWarp>",
      line("O"));
  // The adjustment is in 60000ths of a degree, 5400000 / 60000 = 90. The path therefore starts and
  // ends at the bottom point.
  EXPECT_NE(whole.find("d=\"M60 70A50 25 0 0 1 60 20A50 25 0 0 1 60 70\""), std::string::npos)
      << whole;
  // Three lines of 20 points step inwards by 24 points each; an arch down reverses the order.
  const std::string three = line("a") + line("b") + line("c");
  const std::string up3 = arched("<a:prstTxWarp prst=\"textArchUp\"/>", three);
  EXPECT_NE(up3.find("A26 1 0 0 1"), std::string::npos) << up3;  // 50 - 24, max(1, 25 - 24)
  EXPECT_NE(up3.find("A2 1 0 0 1"), std::string::npos);          // 50 - 48, radius 1
  const std::string down3 = arched("<a:prstTxWarp prst=\"textArchDown\"/>", three);
  // For an arch down the first line is the innermost one, so its small arc has to be written
  // before the full-size arc of the last line.
  EXPECT_LT(down3.find("A2 1 0 0 0"), down3.find("A50 25 0 0 0"));
  // Five lines, or only blank runs, are written as HTML text.
  EXPECT_NE(arched("<a:prstTxWarp prst=\"textArchUp\"/>", three + line("d") + line("e"))
                .find("foreignObject"),
            std::string::npos);
  // A line of blanks counts as no line once trimmed, which leaves nothing to set on an arc.
  EXPECT_NE(arched("<a:prstTxWarp prst=\"textArchUp\"/>", line("  ")).find("foreignObject"),
            std::string::npos);
}

}  // namespace
}  // namespace tw::office::slide
