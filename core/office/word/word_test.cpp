// The Word renderer on small element trees and small packages made in memory.
#include "core/office/word/word.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <fstream>

#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/fs/positioned.h"
#include "core/office/markup/markup.h"
#include "core/office/word/context.h"
#include "core/package/zip_testing.h"

namespace tw::office::word {
namespace {

// Tests the Word renderer at two levels. Element tests parse a fragment, pass its node to one
// reader or renderer together with the fixture's context, and compare the resulting values, CSS or
// HTML. Document tests zip a few parts in memory and convert the whole package, either directly or
// through a file and the command entry. The context carries state such as paragraph spacing, list
// counters, open fields and filter ids from one call to the next, so the order of calls inside a
// test is often part of what it checks.
constexpr std::string_view kW =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

// A parse failure is recorded with the offending text, but an empty tree is still returned, so
// callers can dereference the pointer without a check.
std::shared_ptr<const xml::XmlTree> tree(std::string_view text) {
  auto parsed = xml::xml_parse_tree(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : std::make_shared<xml::XmlTree>();
}

// A render context with a styles part, and the trees it points into.
struct Fixture {
  // Owns each parsed fragment for the fixture's lifetime. node() hands out references into these
  // trees, which would dangle if a tree were dropped. Growth of the vector moves only the
  // pointers, so earlier references stay valid.
  std::vector<std::shared_ptr<const xml::XmlTree>> keep;
  WordRenderContext ctx;

  // Reading the theme from a null source gives the built-in colours the tests count on, such as
  // 4472C4 for accent1. With no styles text the context gets no styles tree.
  explicit Fixture(std::string_view styles = "") {
    ctx.theme = read_theme_colors(nullptr);
    if (!styles.empty()) {
      ctx.styles_tree =
          tree("<w:styles " + std::string(kW) + ">" + std::string(styles) + "</w:styles>");
      // A raw pointer into the tree that `ctx.styles_tree` owns, so the two must be set together
      // and in this order.
      ctx.styles = &ctx.styles_tree->root();
    }
  }
  // The wrapper element exists to declare the `w` prefix, and the result is its first child. The
  // fragment must hold at least one element, because `at(0)` throws on an empty list.
  const Node& node(std::string_view xml) {
    keep.push_back(tree("<w:x " + std::string(kW) + ">" + std::string(xml) + "</w:x>"));
    return keep.back()->root().children.at(0);
  }
  // Only the output is cleared. Spacing, style and counters left by the previous paragraph stay in
  // the context, so two calls in a row behave like neighbouring paragraphs.
  std::string paragraph(std::string_view xml, std::vector<TableStyleLayer> layers = {}) {
    ctx.out.clear();
    word_paragraph_html(ctx, "word/document.xml", node(xml), layers);
    return ctx.out;
  }
  // Output goes to a local string, so `ctx.out` is untouched, while open fields, comment ranges
  // and note numbers still collect in the context.
  std::string inline_html(std::string_view p_xml) {
    std::string out;
    word_inline_html(ctx, "word/document.xml", node(p_xml), ctx.default_run, out, 0);
    return out;
  }
  std::string table(std::string_view xml) {
    ctx.out.clear();
    render_word_table(ctx, "word/document.xml", node(xml), 1);
    return ctx.out;
  }
};

// Border widths are in eighths of a point: 4 gives 0.5 pt, 1 would give 0.125 and is raised to
// 0.25, and 200 would give 25 and is cut to 12. Double and triple lines widen to 2.25 pt here. A
// missing size falls back to 0.5 pt, a missing style to solid, and a theme colour beats the
// literal one.
TEST(WordBorders, BorderElementsBecomeCssBorders) {
  Fixture f;
  struct Case {
    std::string_view xml;
    std::string want;
  } cases[] = {
      {"<w:top w:val=\"single\" w:sz=\"4\"/>", "0.5pt solid #000000"},
      {"<w:top w:val=\"single\" w:sz=\"1\"/>", "0.25pt solid #000000"},
      {"<w:top w:val=\"single\" w:sz=\"200\"/>", "12pt solid #000000"},
      {"<w:top w:val=\"double\" w:sz=\"4\"/>", "2.25pt double #000000"},
      {"<w:top w:val=\"triple\"/>", "2.25pt double #000000"},
      {"<w:top w:val=\"nil\" w:sz=\"12\" w:color=\"FF0000\"/>", "none"},
      {"<w:top w:sz=\"12\"/>", "1.5pt solid #000000"},
      {"<w:top w:val=\"dotDash\" w:color=\"00FF00\"/>", "0.5pt dotted #00ff00"},
      {"<w:top w:val=\"wave\" w:color=\"auto\"/>", "0.5pt solid #000000"},
      {"<w:top w:val=\"single\" w:themeColor=\"accent1\" w:color=\"FF0000\"/>",
       "0.5pt solid #4472c4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(border_css_value(docx_border_css(f.node(c.xml), f.ctx)), c.want);
  }
  // The distance from the text is held between 0 and 31: 40 comes back as 31 and -3 as 0.
  EXPECT_EQ(docx_border_css(f.node("<w:top w:space=\"40\"/>"), f.ctx)->space, 31);
  EXPECT_EQ(docx_border_css(f.node("<w:top w:space=\"-3\"/>"), f.ctx)->space, 0);
}

TEST(WordBorders, ShadingGivesOneColour) {
  Fixture f;
  const std::uint32_t accent1 = 0xFF4472C4;
  // The expected tint of one channel. Hex 99 is 153, so the channel moves 1 - 153/255 = 0.4 of the
  // way to white: 0x44 is 68, and 68 + 187 * 0.4 = 142.8, cut to 142 by the cast.
  const auto tint = [&](std::uint32_t c) {
    return static_cast<std::uint32_t>(c + (255 - c) * (1 - 153.0 / 255));
  };
  // A pattern mixes its colour into the fill by its percentage, with white where no fill is given:
  // half black leaves 127.5, cut to 7F, and a quarter leaves 191.25, cut to BF. `solid` shows only
  // the pattern colour, `auto` gives no colour, and an unknown theme name falls back to the
  // literal fill.
  struct Case {
    std::string_view xml;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {"<w:shd w:val=\"clear\" w:fill=\"auto\"/>", std::nullopt},
      {"<w:shd w:val=\"clear\" w:fill=\"FFFF00\"/>", 0xFFFFFF00},
      {"<w:shd w:val=\"solid\" w:color=\"00FF00\" w:fill=\"FF0000\"/>", 0xFF00FF00},
      {"<w:shd w:val=\"pct50\" w:color=\"000000\"/>", 0xFF7F7F7F},
      {"<w:shd w:val=\"pct25\" w:color=\"000000\" w:fill=\"FFFFFF\"/>", 0xFFBFBFBF},
      {"<w:shd w:themeFill=\"accent1\" w:themeFillTint=\"99\"/>",
       0xFF000000 | tint((accent1 >> 16) & 0xFF) << 16 | tint((accent1 >> 8) & 0xFF) << 8 |
           tint(accent1 & 0xFF)},
      {"<w:shd w:themeFill=\"text1\" w:themeFillShade=\"80\"/>", 0xFF000000},
      {"<w:shd w:themeFill=\"custom9\" w:fill=\"123456\"/>", 0xFF123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    // The colour means something only when the flag is set, so the pair is folded into an optional
    // before the comparison.
    const auto [found, color] = word_shading_color(f.ctx, f.node(c.xml));
    EXPECT_EQ(found ? std::optional<std::uint32_t>(color) : std::nullopt, c.want);
  }
  // The shade first, then the tint.
  EXPECT_EQ(word_tint_shade(0xFFFF0000, std::nullopt, "80"), 0xFF800000u);
  // A tint of 00 keeps nothing of the colour, so black goes all the way to white.
  EXPECT_EQ(word_tint_shade(0xFF000000, "00", std::nullopt), 0xFFFFFFFFu);
}

// The expected colour comes from word_tint_shade applied to accent1, so the first check shows that
// the theme entry is used and shaded and that the literal red is ignored.
TEST(WordColors, ThemeReferenceWinsOverTheLiteral) {
  OfficeTheme theme = read_theme_colors(nullptr);
  Fixture f;
  EXPECT_EQ(word_resolve_color(theme, f.node("<w:color w:val=\"FF0000\" w:themeColor=\"accent1\" "
                                             "w:themeShade=\"BF\"/>")),
            word_tint_shade(0xFF4472C4, std::nullopt, "BF"));
  // A theme without entries cannot resolve `text1`, so the literal value stands in for it.
  OfficeTheme empty;
  EXPECT_EQ(word_resolve_color(empty, f.node("<w:color w:val=\"1F4E79\" w:themeColor=\"text1\"/>")),
            0xFF1F4E79u);
  // `auto` and a value of five digits both give no colour, which lets a caller tell them from
  // black.
  EXPECT_EQ(word_resolve_color(theme, f.node("<w:color w:val=\"auto\"/>")), std::nullopt);
  EXPECT_EQ(word_resolve_color(theme, f.node("<w:color w:val=\"12345\"/>")), std::nullopt);
  // An underline's `val` is its line style, so the colour has to come from the `color` attribute.
  EXPECT_EQ(word_resolve_color(theme, f.node("<w:u w:val=\"single\" w:color=\"00FF00\"/>")),
            0xFF00FF00u);
}

// One set of properties is read into again and again, as happens when styles and direct formatting
// are layered. Each step relies on what the step before left behind, so the order of the reads
// matters.
TEST(WordProps, ReadersOverrideOnlyWhatTheyState) {
  Fixture f;
  RunProps run;
  // Sizes are in half points and are held between 1 and 1638: a size of 1 would be 0.5 pt and
  // becomes 1, and 4000 would be 2000 pt and becomes 1638.
  read_run_props(f.ctx, run, f.node("<w:rPr><w:sz w:val=\"1\"/><w:color w:val=\"auto\"/></w:rPr>"));
  EXPECT_EQ(run.size, 1);
  EXPECT_FALSE(run.color);  // auto only replaces a colour set before
  read_run_props(f.ctx, run,
                 f.node("<w:rPr><w:sz w:val=\"4000\"/><w:color w:val=\"FF0000\"/>"
                        "<w:spacing w:val=\"-10\"/></w:rPr>"));
  EXPECT_EQ(run.size, 1638);
  // With red already set, `auto` now gives opaque black, unlike in the first read. A spacing
  // element without a value clears the -0.5 pt set before.
  read_run_props(f.ctx, run, f.node("<w:rPr><w:color w:val=\"auto\"/><w:spacing/></w:rPr>"));
  EXPECT_EQ(run.color, 0xFF000000u);
  EXPECT_FALSE(run.spacing);
  // The background goes to whichever of shd and highlight comes later.
  read_run_props(f.ctx, run,
                 f.node("<w:rPr><w:highlight w:val=\"yellow\"/>"
                        "<w:shd w:fill=\"FF0000\"/></w:rPr>"));
  EXPECT_EQ(run.background, 0xFFFF0000u);
  // An automatic fill leaves the earlier background in place, while a highlight of `none` in the
  // next read removes it.
  read_run_props(f.ctx, run, f.node("<w:rPr><w:shd w:fill=\"auto\"/></w:rPr>"));
  EXPECT_EQ(run.background, 0xFFFF0000u);
  read_run_props(f.ctx, run, f.node("<w:rPr><w:highlight w:val=\"none\"/></w:rPr>"));
  EXPECT_FALSE(run.background);

  ParaProps para;
  // Indents are in twentieths of a point. `left` wins over `start`, giving 720 / 20 = 36, and
  // `hanging` wins over `firstLine`, giving -18. Automatic spacing gives 14 pt in place of the
  // stated 12. List level 12 is cut to 8, the last of nine.
  read_paragraph_props(
      f.ctx, para,
      f.node(
          "<w:pPr><w:jc w:val=\"center\"/><w:ind w:left=\"720\" w:start=\"1440\" w:hanging=\"360\" "
          "w:firstLine=\"720\"/><w:spacing w:before=\"240\" w:beforeAutospacing=\"1\"/>"
          "<w:numPr><w:ilvl w:val=\"12\"/><w:numId w:val=\"3\"/></w:numPr>"
          "<w:shd w:fill=\"00FF00\"/><w:tabs><w:tab w:val=\"right\" w:leader=\"dot\" "
          "w:pos=\"9000\"/>"
          "<w:tab w:pos=\"100\"/></w:tabs></w:pPr>"));
  EXPECT_EQ(para.indent_left, 36);
  EXPECT_EQ(para.indent_first, -18);
  EXPECT_EQ(para.space_before, 14);
  EXPECT_EQ(para.numbering, (std::pair<std::int64_t, int>{3, 8}));
  // Stops come out ordered by position, not as written: the one at 100 precedes the one at 9000. A
  // stop without a kind counts as `left`, and a leader is joined on with a dot.
  EXPECT_EQ(para.tab_stops, (std::vector<std::string>{"left", "right.dot"}));
  // Elements without values undo earlier ones: the empty `jc` clears the alignment, the automatic
  // fill clears the shading, and the empty `tabs` leaves an empty list. The numbering names only a
  // level, so list 3 is kept and level -1 is raised to 0.
  read_paragraph_props(
      f.ctx, para,
      f.node(
          "<w:pPr><w:jc/><w:numPr><w:ilvl w:val=\"-1\"/></w:numPr><w:shd w:fill=\"auto\"/><w:tabs/>"
          "</w:pPr>"));
  EXPECT_FALSE(para.justification);
  EXPECT_EQ(para.numbering, (std::pair<std::int64_t, int>{3, 0}));
  EXPECT_FALSE(para.shaded);
  EXPECT_EQ(para.tab_stops, std::vector<std::string>{});
  // List id 0 takes the paragraph out of its list, so the inherited numbering disappears
  // altogether.
  read_paragraph_props(f.ctx, para,
                       f.node("<w:pPr><w:numPr><w:numId w:val=\"0\"/></w:numPr></w:pPr>"));
  EXPECT_FALSE(para.numbering);
}

// Chains run from the base style to the style asked for, so that later entries can override
// earlier ones. A and B name each other as base, and the walk from A stops after B, giving B then
// A.
TEST(WordProps, StyleChainsStopAtLoopsAndAfterTwentyFour) {
  std::string styles =
      "<w:style w:styleId=\"A\"><w:basedOn w:val=\"B\"/></w:style>"
      "<w:style w:styleId=\"B\"><w:basedOn w:val=\"A\"/></w:style>";
  // Thirty linked styles are more than the limit. Starting from s0 the walk keeps s0 to s23, which
  // reversed puts s23 in front and s0 at the back.
  for (int i = 0; i < 30; ++i)
    styles += "<w:style w:styleId=\"s" + std::to_string(i) + "\"><w:basedOn w:val=\"s" +
              std::to_string(i + 1) + "\"/></w:style>";
  Fixture f(styles);
  const auto chain = style_chain(f.ctx.styles, find_style_by_id(f.ctx.styles, "A"));
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(attr(*chain[0], "styleId"), "B");
  const auto long_chain = style_chain(f.ctx.styles, find_style_by_id(f.ctx.styles, "s0"));
  ASSERT_EQ(long_chain.size(), 24u);
  EXPECT_EQ(attr(*long_chain.back(), "styleId"), "s0");
  EXPECT_EQ(attr(*long_chain.front(), "styleId"), "s23");
}

// Whole strings are compared, so the order of the declarations is checked along with their values.
// Default properties give Times New Roman at 10 pt.
TEST(WordRunCss, DeclarationsInTheirOrder) {
  Fixture f;
  const std::string times = "font-family:" + word_font_family_css(f.ctx, "Times New Roman", "");
  EXPECT_EQ(word_run_css(f.ctx, RunProps{}), times + ";font-size:10pt");
  // A subscript is drawn at 65% of its size: 12 * 0.65 = 7.8 pt.
  RunProps sub;
  sub.size = 12;
  sub.vert_align = "subscript";
  EXPECT_EQ(word_run_css(f.ctx, sub), times + ";font-size:7.8pt;vertical-align:sub");
  // Underline and double strike share one `text-decoration`, because a second declaration of it
  // would replace the first. The wavy style therefore applies to both lines.
  RunProps deco;
  deco.underline = "wavyDouble";
  deco.dstrike = Tri::On;
  deco.spacing = -0.5;
  EXPECT_EQ(word_run_css(f.ctx, deco),
            times +
                ";font-size:10pt;text-decoration:underline line-through wavy;"
                "letter-spacing:-0.5pt");
  // An underline of `none` leaves the strike alone, and a spacing of 0 writes no declaration.
  deco.underline = "none";
  deco.spacing = 0;
  EXPECT_EQ(word_run_css(f.ctx, deco), times + ";font-size:10pt;text-decoration:line-through");

  RunProps semi;
  // A family name ending in Semibold implies weight 600. Explicit bold replaces that with 700, so
  // the two weights must not appear together.
  semi.latin_font = "Segoe UI Semibold";
  EXPECT_NE(word_run_css(f.ctx, semi).find(";font-weight:600"), std::string::npos);
  semi.bold = Tri::On;
  const std::string bold = word_run_css(f.ctx, semi);
  EXPECT_NE(bold.find(";font-weight:700"), std::string::npos);
  EXPECT_EQ(bold.find(";font-weight:600"), std::string::npos);
  semi.bold = Tri::Off;
  // With bold switched off and an alternate font known, no weight is written. The alternate comes
  // right after the named face, and the search for a second 'Arial' checks that the fallback list
  // does not repeat it.
  f.ctx.font_alternates["Segoe UI Semibold"] = "Arial";
  const std::string alt = word_run_css(f.ctx, semi);
  EXPECT_EQ(alt.find("font-weight"), std::string::npos);
  EXPECT_TRUE(alt.starts_with("font-family:'Segoe UI Semibold','Arial',")) << alt;
  EXPECT_EQ(alt.find("'Arial'", alt.find("'Arial'") + 1), std::string::npos) << alt;
}

TEST(WordInline, RunsBreaksFieldsAndMarks) {
  Fixture f;
  f.ctx.in_body = true;
  const std::string css = word_run_css(f.ctx, RunProps{});
  // The font list contains quotes, so the CSS is escaped just as it is inside the attribute.
  // Comparing against the raw CSS would not match.
  const std::string span = "<span style=\"" + html_escape(css) + "\">";
  // The break has to stand outside the run's span, so the span is closed before the marker and
  // reopened with the same style after it.
  EXPECT_EQ(f.inline_html("<w:p><w:r><w:t>a</w:t><w:br w:type=\"page\"/><w:t>b</w:t></w:r></w:p>"),
            span + "a</span><hr class=\"pgb\"/>" + span + "b</span>");
  // Neighbouring texts of one run share a span. The Symbol code F0B7 becomes a bullet, while D800
  // is half of a surrogate pair and no character by itself, so it leaves nothing.
  EXPECT_EQ(f.inline_html("<w:p><w:r><w:t>a</w:t><w:t>b</w:t><w:sym w:char=\"F0B7\" "
                          "w:font=\"Symbol\"/><w:sym w:char=\"D800\"/></w:r></w:p>"),
            span + "ab\u2022</span>");
  // A complex field comes in pieces over several runs: begin, instruction, separator, stored
  // result, end. In the body the stored 3 is shown. In a header the result is dropped for an empty
  // `fpg` span, since the same header serves many pages.
  const std::string page_field =
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> PAGE \\* Arabic "
      "</w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>3</w:t>"
      "</w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>";
  EXPECT_EQ(f.inline_html(page_field), span + "3</span>");
  f.ctx.in_header_footer = true;
  EXPECT_EQ(f.inline_html(page_field), span + "<span class=\"fpg\"></span></span>");
  f.ctx.in_header_footer = false;
  // Both fields were closed by their end marks, so nothing is left open to affect the paragraphs
  // that follow.
  EXPECT_TRUE(f.ctx.fields.empty());
  // A hidden run opens no field.
  EXPECT_EQ(f.inline_html("<w:p><w:r><w:rPr><w:vanish/></w:rPr><w:fldChar "
                          "w:fldCharType=\"begin\"/></w:r><w:r><w:t>shown</w:t></w:r></w:p>"),
            span + "shown</span>");

  // Deleted text shows only inside a tracked deletion. The stray `delText` in an ordinary run
  // produces nothing, not even an empty span.
  EXPECT_EQ(f.inline_html("<w:p><w:del><w:r><w:delText>x</w:delText></w:r></w:del>"
                          "<w:r><w:delText>stray</w:delText></w:r></w:p>"),
            "<del class=\"tc\">" + span + "x</span></del>");
  // The second range end has no matching start and must not upset the count of open ranges: `c` is
  // highlighted and `d` is plain.
  EXPECT_EQ(f.inline_html("<w:p><w:commentRangeStart/><w:r><w:t>c</w:t></w:r><w:commentRangeEnd/>"
                          "<w:commentRangeEnd/><w:r><w:t>d</w:t></w:r></w:p>"),
            "<span style=\"" + html_escape(css + ";background-color:#fbe7a1") + "\">c</span>" +
                span + "d</span>");
  // Comment marks are numbered by order of reference, not by id: 7 becomes [1] and 99 becomes [2].
  // The unknown id 99 still gets its mark, with an empty title.
  f.ctx.comments["7"] = {"Ann", "ok"};
  const std::string marks = f.inline_html(
      "<w:p><w:r><w:footnoteReference w:id=\"2\"/><w:footnoteReference w:id=\"3\"/>"
      "<w:endnoteReference w:id=\"1\"/><w:commentReference w:id=\"7\"/>"
      "<w:commentReference w:id=\"99\"/></w:r></w:p>");
  EXPECT_NE(marks.find("<sup data-fn=\"3\""), std::string::npos);
  // Footnotes and endnotes share one list in the order they are met, so the third entry is the
  // endnote.
  EXPECT_TRUE(f.ctx.note_refs[2].endnote);
  EXPECT_NE(marks.find("title=\"Ann: ok\">[1]</sup>"), std::string::npos);
  EXPECT_NE(marks.find("title=\"\">[2]</sup>"), std::string::npos);

  // The first tab takes the only aligned stop and becomes a marker outside the span, with R for
  // right with a leader, then the leader's dot. The second tab finds no stop left and stays a
  // plain tab character.
  f.ctx.tab_slot = std::vector<std::string>{"right.dot"};
  f.ctx.tab_index = 0;
  EXPECT_EQ(f.inline_html("<w:p><w:r><w:tab/><w:t>x</w:t><w:tab/></w:r></w:p>"),
            "\x01R." + span + "x\t</span>");
  f.ctx.tab_slot.reset();

  // Thirty-two nested containers are still walked. One more around them passes the depth limit,
  // and the content is left out instead of the recursion going on.
  std::string deep = "<w:r><w:t>deep</w:t></w:r>";
  for (int i = 0; i < 32; ++i) deep = "<w:hyperlink>" + deep + "</w:hyperlink>";
  EXPECT_NE(f.inline_html("<w:p>" + deep + "</w:p>").find("deep"), std::string::npos);
  EXPECT_EQ(f.inline_html("<w:p><w:smartTag>" + deep + "</w:smartTag></w:p>"), "");
}

// The calls share one context, so the space after one paragraph reaches the next one's top margin.
// Moving or adding a paragraph here can change the results further down.
TEST(WordParagraph, SpacingIndentsBordersAndMarkers) {
  Fixture f;
  f.ctx.in_body = true;
  const std::string empty = f.paragraph("<w:p/>");
  EXPECT_TRUE(
      empty.starts_with("<div class=\"p\" style=\"margin:0pt 0 0 0;line-height:1.11;"
                        "font-size:10pt;font-family:"))
      << empty;
  // The zero-width space gives an empty paragraph a line to stand on, so it keeps its height in
  // the page.
  EXPECT_NE(empty.find(">\u200B</span></div>"), std::string::npos);

  // The space after is not written on this paragraph but held for the next one, where the larger
  // of the two counts: 240 twentieths are 12 pt against 120 or 6 pt, so the next margin is 12 pt.
  f.paragraph("<w:p><w:pPr><w:spacing w:after=\"240\"/></w:pPr><w:r><w:t>a</w:t></w:r></w:p>");
  EXPECT_TRUE(f.paragraph("<w:p><w:pPr><w:spacing w:before=\"120\"/></w:pPr></w:p>")
                  .starts_with("<div class=\"p\" style=\"margin:12pt 0 0 0;"));

  // The border hangs outside the text: 0.5 pt of line and 4 pt of padding are taken back by a
  // margin of -4.5 pt, so the text stays where it was without the border.
  const std::string bordered = f.paragraph(
      "<w:p><w:pPr><w:pBdr><w:left w:val=\"single\" w:sz=\"4\" w:space=\"4\"/></w:pBdr>"
      "<w:keepNext/><w:widowControl w:val=\"0\"/></w:pPr><w:r><w:t>b</w:t></w:r></w:p>");
  EXPECT_NE(bordered.find(";border-left:0.5pt solid #000000;padding-left:4pt;margin-left:-4.5pt"),
            std::string::npos);
  EXPECT_TRUE(bordered.starts_with("<div class=\"p\" data-k=\"nw\""));
  // The hint for keeping paragraphs together is written only in the body.
  f.ctx.in_body = false;
  EXPECT_EQ(f.paragraph("<w:p><w:pPr><w:keepNext/></w:pPr></w:p>").find("data-k"),
            std::string::npos);
  f.ctx.in_body = true;

  // A break alone makes an empty paragraph followed by the marker; one before the text moves
  // in front of the paragraph.
  const std::string alone = f.paragraph("<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>");
  EXPECT_TRUE(alone.ends_with("\u200B</span></div><hr class=\"pgb\"/>")) << alone;
  const std::string before =
      f.paragraph("<w:p><w:r><w:lastRenderedPageBreak/><w:t>t</w:t></w:r></w:p>");
  EXPECT_TRUE(before.starts_with("<hr class=\"pgb s\"/><div class=\"p\"")) << before;
  // With text on both sides the break has to stay inside the paragraph, where paginate_word_html
  // can later cut it in two.
  const std::string inside =
      f.paragraph("<w:p><w:r><w:t>x</w:t><w:br w:type=\"page\"/><w:t>y</w:t></w:r></w:p>");
  EXPECT_NE(inside.find("x</span><hr class=\"pgb\"/>"), std::string::npos);
}

// The same paragraph is rendered twice. The first keeps its 6 pt before; the second follows one of
// its own style and drops it. `prev_after` ends at 0, so the stated space after is not passed on
// either.
TEST(WordParagraph, ContextualSpacingBetweenParagraphsOfOneStyle) {
  Fixture f(
      "<w:style w:type=\"paragraph\" w:styleId=\"L\"><w:pPr><w:contextualSpacing/>"
      "<w:spacing w:before=\"120\" w:after=\"120\"/></w:pPr></w:style>");
  const std::string p = "<w:p><w:pPr><w:pStyle w:val=\"L\"/></w:pPr><w:r><w:t>i</w:t></w:r></w:p>";
  EXPECT_TRUE(f.paragraph(p).starts_with("<div class=\"p\" style=\"margin:6pt 0 0 0;"));
  EXPECT_TRUE(f.paragraph(p).starts_with("<div class=\"p\" style=\"margin:0pt 0 0 0;"));
  EXPECT_EQ(f.ctx.prev_after, 0);
}

TEST(WordTabs, StopsChosenForTheTabsAndRowsLaidOut) {
  Fixture f;
  // The stops are passed in directly, while the node supplies the tab characters. The two `w:tab`
  // elements in its paragraph properties are definitions and must not be counted, which the case
  // with no tabs checks.
  const auto select = [&](std::vector<std::string> stops, int tabs) {
    ParaProps para;
    para.tab_stops = std::move(stops);
    std::string runs = "<w:r>";
    for (int i = 0; i < tabs; ++i) runs += "<w:tab/>";
    return select_tab_stops(
        f.node("<w:p><w:pPr><w:tabs><w:tab/><w:tab/></w:tabs></w:pPr>" + runs + "</w:r></w:p>"),
        para);
  };
  using List = std::optional<std::vector<std::string>>;
  // Stops are matched to the tabs from the right: one tab with three stops uses the last one,
  // `right`. A left stop becomes an empty entry that needs no special layout. With only left and
  // decimal stops, no tab, or no stop, there is nothing to lay out and the result is empty.
  EXPECT_EQ(select({"right.dot"}, 1), List({"right.dot"}));
  EXPECT_EQ(select({"left", "right"}, 2), List({"", "right"}));
  EXPECT_EQ(select({"left", "center", "right"}, 1), List({"right"}));
  EXPECT_EQ(select({"left", "decimal"}, 2), std::nullopt);
  EXPECT_EQ(select({"left", "right"}, 0), std::nullopt);
  EXPECT_EQ(select({}, 1), std::nullopt);

  EXPECT_EQ(
      layout_tab_row("Heading\x01R.7"),
      "<span style=\"display:flex;width:100%;text-indent:0\"><span style=\"flex:0 1 "
      "auto;min-width:0\">Heading</span><span style=\"flex:1 1 0;min-width:0;overflow:"
      "hidden;white-space:nowrap;padding:0 2pt\">" +
          [] {
            std::string dots;
            for (int i = 0; i < 160; ++i) dots += ". ";
            return dots;
          }() +
          "</span><span style=\"flex:0 0 auto;text-align:right\">7</span></span>");
  // The letter after the \x01 byte is the kind of stop: lower-case `r` is right without a leader
  // and gets a gap of 0.5em instead, while capital `R` above is followed by its leader character.
  EXPECT_EQ(layout_tab_row("a\x01rb"),
            "<span style=\"display:flex;width:100%;text-indent:0\"><span style=\"flex:0 1 "
            "auto;min-width:0\">a</span><span style=\"flex:1 0 auto;padding-left:0.5em;"
            "text-align:right\">b</span></span>");
  // The literal is split because `c` and `b` are hex digits and would otherwise be read as part of
  // the \x01 escape. Equal flexible parts on both sides hold the text in the middle.
  EXPECT_EQ(layout_tab_row("a\x01"
                           "cb"),
            "<span style=\"display:flex;width:100%;text-indent:0\"><span style=\"flex:1 1 "
            "0;min-width:0\">a</span><span style=\"flex:0 1 auto;text-align:center\">b</span>"
            "<span style=\"flex:1 1 0\"></span></span>");
  EXPECT_NE(layout_tab_row("a\x01R\u00B7b").find("\u00B7 \u00B7 "), std::string::npos);
  EXPECT_NE(layout_tab_row("a\x01R_b").find(std::string(240, '_')), std::string::npos);
}

// Line heights come out as a factor of the font size, or in points when a rule or the grid fixes
// them. A `line` value is in twentieths of a point for `exact` and `atLeast`, and in 240ths of a
// line for `auto`.
TEST(WordLineHeight, FontsRulesAndTheGrid) {
  Fixture f;
  // Exactly 10 would be 0.5 pt and is raised to 1. An `auto` of 480 doubles 1.22 to 2.44, and
  // 12000 would be fifty lines but is cut to ten. At 11 pt a natural line is about 13.4 pt, so
  // `atLeast` 12 pt changes nothing, 20 pt takes over, and a 15.6 pt grid rounds the line up to
  // one step.
  struct Case {
    std::string_view font;
    std::optional<std::pair<double, std::string>> line;
    double pitch;
    std::string want;
  } cases[] = {
      {"Calibri", std::nullopt, 0, "1.22"},
      {"Calibri", std::pair<double, std::string>{240, "exact"}, 0, "12pt"},
      {"Calibri", std::pair<double, std::string>{10, "exact"}, 0, "1pt"},
      {"Calibri", std::pair<double, std::string>{480, "auto"}, 0, "2.44"},
      {"Calibri", std::pair<double, std::string>{12000, "auto"}, 0, "12.21"},
      {"Calibri", std::pair<double, std::string>{240, "atLeast"}, 0, "1.22"},
      {"Calibri", std::pair<double, std::string>{400, "atLeast"}, 0, "20pt"},
      {"Calibri", std::nullopt, 15.6, "15.6pt"},
      {"Arial Narrow Bold", std::nullopt, 0, "1.13"},
      {"Segoe UI Light", std::nullopt, 0, "1.33"},
      {"Unknown Face", std::nullopt, 0, "1.17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.font) + " " + c.want);
    RunProps mark;
    mark.size = 11;
    mark.latin_font = std::string(c.font);
    ParaProps para;
    para.line = c.line;
    // The grid applies only in the body and outside nested stories, so all three context fields
    // are set for each case.
    f.ctx.grid_pitch = c.pitch;
    f.ctx.in_body = true;
    f.ctx.nesting = 0;
    EXPECT_EQ(word_line_height(f.ctx, mark, false, para), c.want);
  }
  RunProps mark;
  mark.size = 11;
  mark.latin_font = "Calibri";
  mark.east_asian_font = "Yu Gothic";
  f.ctx.grid_pitch = 0;
  // The flag says whether East Asian text is present. Only then does the taller Yu Gothic count,
  // lifting the factor from 1.22 to 1.29.
  EXPECT_EQ(word_line_height(f.ctx, mark, true, ParaProps{}), "1.29");
  EXPECT_EQ(word_line_height(f.ctx, mark, false, ParaProps{}), "1.22");
  // The same pitch that gave 15.6 pt above has no effect inside a nested story.
  f.ctx.grid_pitch = 15.6;
  f.ctx.nesting = 1;
  EXPECT_EQ(word_line_height(f.ctx, mark, false, ParaProps{}), "1.22");
}

// The style supplies two conditional formats and the first table below carries merges, borders and
// widths at once, so a cell's result shows how these layers override each other.
TEST(WordTable, GridMergesWidthsAndConditionalFormats) {
  Fixture f(
      "<w:style w:type=\"table\" w:styleId=\"G\"><w:tblStylePr w:type=\"firstRow\">"
      "<w:rPr><w:b/></w:rPr><w:tcPr><w:shd w:fill=\"FF0000\"/></w:tcPr></w:tblStylePr>"
      "<w:tblStylePr w:type=\"band1Horz\"><w:tcPr><w:shd w:fill=\"00FF00\"/></w:tcPr>"
      "</w:tblStylePr></w:style>");
  const std::string cell = "<w:tc><w:p><w:r><w:t>c</w:t></w:r></w:p></w:tc>";
  // A width of 5000 fiftieths of a percent is 100%, and two equal grid columns get 50% each. The
  // first column starts a vertical merge that the next two rows continue, so a single cell with a
  // row span of 3 is written.
  const std::string merged = f.table(
      "<w:tbl><w:tblPr><w:tblStyle w:val=\"G\"/><w:tblW w:type=\"pct\" w:w=\"5000\"/>"
      "<w:tblBorders><w:insideH w:val=\"single\" w:sz=\"8\"/></w:tblBorders></w:tblPr>"
      "<w:tblGrid><w:gridCol w:w=\"2880\"/><w:gridCol w:w=\"2880\"/></w:tblGrid>"
      "<w:tr><w:tc><w:tcPr><w:vMerge w:val=\"restart\"/></w:tcPr><w:p/></w:tc>" +
      cell +
      "</w:tr>"
      "<w:tr><w:tc><w:tcPr><w:vMerge/></w:tcPr><w:p/></w:tc>" +
      cell +
      "</w:tr>"
      "<w:tr><w:tc><w:tcPr><w:vMerge/><w:tcBorders><w:top w:val=\"nil\"/></w:tcBorders></w:tcPr>"
      "<w:p/></w:tc><w:tc><w:tcPr><w:tcBorders><w:top w:val=\"nil\"/></w:tcBorders></w:tcPr>"
      "<w:p/></w:tc></w:tr></w:tbl>");
  EXPECT_TRUE(
      merged.starts_with("<table style=\"border-collapse:collapse;table-layout:fixed;"
                         "width:100%;max-width:100%\"><colgroup><col style=\"width:50%\"/>"
                         "<col style=\"width:50%\"/></colgroup>"))
      << merged;
  EXPECT_NE(merged.find("<td rowspan=\"3\""), std::string::npos);
  // The first row takes the firstRow format (no band), the second row band1Horz.
  EXPECT_NE(merged.find("background-color:#ff0000"), std::string::npos);
  EXPECT_NE(merged.find("background-color:#00ff00"), std::string::npos);
  // Run properties of a conditional format reach the text too: the bold comes only from
  // `firstRow`.
  EXPECT_NE(merged.find("font-weight:700"), std::string::npos);
  // The third row's second cell states no top border over the table's inside line.
  const auto last_row = merged.rfind("<tr>");
  // The search starts at the last row, because an earlier match would not show that the cell's own
  // `nil` border beats the table's inside line.
  EXPECT_NE(merged.find("border-top:none;", last_row), std::string::npos);
  // Size 8 of the inside line is 8 eighths, or 1 pt, and rows without a border of their own still
  // show it.
  EXPECT_NE(merged.find("border-top:1pt solid #000000;"), std::string::npos);

  // A span of 0 is not written as `colspan="0"`, and 600 is cut to 512.
  const std::string spans = f.table(
      "<w:tbl><w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"0\"/></w:tcPr><w:p/></w:tc>"
      "<w:tc><w:tcPr><w:gridSpan w:val=\"600\"/></w:tcPr><w:p/></w:tc></w:tr></w:tbl>");
  EXPECT_NE(spans.find("<td colspan=\"512\""), std::string::npos);
  EXPECT_EQ(spans.find("colspan=\"0\""), std::string::npos);
  // With automatic width the grid decides: 2880 twentieths are 144 pt, and two columns make 288
  // pt. Centring wins over the stated 36 pt indent, so both side margins are `auto`.
  const std::string auto_width = f.table(
      "<w:tbl><w:tblPr><w:tblW w:type=\"auto\"/><w:jc w:val=\"center\"/><w:tblInd w:w=\"720\"/>"
      "</w:tblPr><w:tblGrid><w:gridCol w:w=\"2880\"/><w:gridCol w:w=\"2880\"/></w:tblGrid>"
      "<w:tr>" +
      cell + cell + "</w:tr></w:tbl>");
  EXPECT_NE(auto_width.find("width:288pt;max-width:100%;margin-left:auto;margin-right:auto\""),
            std::string::npos)
      << auto_width;
}

// Walks through 12 tables inside each other and drops the content at 13, so the recursion has a
// fixed depth whatever the document holds.
TEST(WordTable, BlockWalkLeavesOutTablesNestedTooDeep) {
  Fixture f;
  const auto nested = [](int levels) {
    std::string t = "<w:p><w:r><w:t>core</w:t></w:r></w:p>";
    for (int i = 0; i < levels; ++i) t = "<w:tbl><w:tr><w:tc>" + t + "</w:tc></w:tr></w:tbl>";
    return "<w:body>" + t + "</w:body>";
  };
  for (const auto& [levels, shown] : {std::pair{12, true}, std::pair{13, false}}) {
    f.ctx.out.clear();
    render_word_blocks(f.ctx, "word/document.xml", f.node(nested(levels)), {}, 0);
    EXPECT_EQ(f.ctx.out.find("core") != std::string::npos, shown) << levels;
  }
}

// Page measures are in twentieths of a point and are brought into a fixed range on reading, so the
// layout after it can rely on usable numbers.
TEST(WordSections, GeometryClampsAndMarkers) {
  Fixture f;
  // read_section takes a pointer to the node, which the fixture's `keep` holds alive.
  const auto geometry = [&](std::string_view xml) { return read_section(&f.node(xml)); };
  // The width would be 25 pt and is raised to 72, the height would be 2000 pt and is cut to 1584.
  // A header distance of 2000 gives 100 pt, the negative bottom margin becomes 0, twelve columns
  // become six, and the first page number stops at 100000.
  SectionGeometry g = geometry(
      "<w:sectPr><w:pgSz w:w=\"500\" w:h=\"40000\"/><w:pgMar w:top=\"1440\" w:header=\"2000\" "
      "w:bottom=\"-5\"/><w:cols w:num=\"12\"/><w:docGrid w:type=\"lines\" w:linePitch=\"360\"/>"
      "<w:pgNumType w:start=\"250000\"/></w:sectPr>");
  EXPECT_EQ(g.width, 72);
  EXPECT_EQ(g.height, 1584);
  EXPECT_EQ(g.header, 100);
  EXPECT_EQ(g.bottom, 0);
  EXPECT_EQ(g.columns, 6u);
  EXPECT_EQ(g.grid_pitch, 18);
  EXPECT_EQ(g.start_page, 100000u);
  // A grid step of 60 is only 3 pt and counts as no grid. A negative column count becomes 1 and a
  // negative first page becomes 1, while the 0 in the case below is kept.
  g = geometry(
      "<w:sectPr><w:cols w:num=\"-2\"/><w:docGrid w:type=\"lines\" w:linePitch=\"60\"/>"
      "<w:pgNumType w:start=\"-3\"/></w:sectPr>");
  EXPECT_EQ(g.columns, 1u);
  EXPECT_EQ(g.grid_pitch, 0);
  EXPECT_EQ(g.start_page, 1u);
  EXPECT_EQ(geometry("<w:sectPr><w:pgNumType w:start=\"0\"/></w:sectPr>").start_page, 0u);

  // The sections store nodes of their own, so the parsed ones are cloned into the list.
  f.ctx.sections.push_back(xml::xml_node_clone(
      f.node("<w:sectPr><w:pgMar w:top=\"1440\" w:bottom=\"720\" w:left=\"1800\" "
             "w:right=\"1800\" w:header=\"2000\" w:footer=\"360\"/></w:sectPr>")));
  f.ctx.sections.push_back(
      xml::xml_node_clone(f.node("<w:sectPr><w:pgSz w:w=\"12240\"/></w:sectPr>")));
  section_marker_html(f.ctx, 0);
  section_marker_html(f.ctx, 1);  // no margins: no marker
  // The marker lists top, bottom, left, right, header and footer distances, then the page's width
  // and height. The header distance of 100 pt comes out as 72, the top margin, and the page size
  // not stated is 612 by 792.
  EXPECT_EQ(f.ctx.out, "<div class=\"sm\" hidden data-m=\"72 36 90 90 72 18 612 792\"></div>");
}

// The cutter works on finished HTML. At each cut the elements still open must be closed on the old
// page and opened again on the new one, so that each page is well formed by itself.
TEST(WordPages, BreaksCutWellFormedPages) {
  // The extra class `s` marks a soft break, one recorded from an earlier layout and not asked for
  // by the author of the text.
  const std::string hard = "<hr class=\"pgb\"/>", soft = "<hr class=\"pgb s\"/>";
  const std::string p = "<div class=\"p\" style=\"margin:0\">";
  // Two hard breaks in a row give one cut, not an empty page, but a break after the last text does
  // leave an empty final page. A soft break between paragraphs is removed without a cut. A
  // paragraph cut in two restarts without top margin or indent. In a table with several columns
  // the cut falls before the whole row, and is dropped if that row is already first on its page. A
  // one-column table is cut inside the cell.
  struct Case {
    std::string_view name;
    std::string body;
    std::vector<std::string> want;
  } cases[] = {
      {"two breaks in a row",
       "<div class=\"body\">" + p + "a</div>" + hard + hard + p + "b</div></div>",
       {"<div class=\"body\">" + p + "a</div></div>",
        "<div class=\"body\">" + p + "b</div></div>"}},
      {"a soft break outside tables",
       "<div class=\"body\">" + p + "a</div>" + soft + p + "b</div></div>",
       {"<div class=\"body\">" + p + "a</div>" + p + "b</div></div>"}},
      {"a break inside a paragraph",
       "<div class=\"body\">" + p + "a" + hard + "b</div></div>",
       {"<div class=\"body\">" + p + "a</div></div>",
        "<div class=\"body\"><div class=\"p\" style=\"margin:0;margin-top:0;text-indent:0\">b"
        "</div></div>"}},
      {"a break after the last text",
       "<div class=\"body\">" + p + "a</div>" + hard + "</div>",
       {"<div class=\"body\">" + p + "a</div></div>", "<div class=\"body\"></div>"}},
      {"a break in a later table row",
       "<div class=\"body\">" + p +
           "t</div><table><colgroup><col /><col /></colgroup>"
           "<tr><td>1</td></tr><tr><td>2" +
           hard + "</td></tr></table></div>",
       {"<div class=\"body\">" + p +
            "t</div><table><colgroup><col /><col /></colgroup>"
            "<tr><td>1</td></tr></table></div>",
        "<div class=\"body\"><table><tr><td>2</td></tr></table></div>"}},
      {"a break in a table's first row at the top of a page",
       "<div class=\"body\"><table><colgroup><col /><col /></colgroup><tr><td>1" + hard +
           "</td></tr></table></div>",
       {"<div class=\"body\"><table><colgroup><col /><col /></colgroup><tr><td>1</td></tr>"
        "</table></div>"}},
      {"a one-column table splits in the cell",
       "<div class=\"body\"><table><colgroup><col /></colgroup><tr><td>1" + hard +
           "2</td></tr></table></div>",
       {"<div class=\"body\"><table><colgroup><col /></colgroup><tr><td>1</td></tr></table></div>",
        "<div class=\"body\"><table><tr><td>2</td></tr></table></div>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(paginate_word_html(c.body), c.want);
  }
  // A picture counts as content even without text. Zero-width, ordinary and ideographic spaces do
  // not, and neither does an empty `svg`.
  EXPECT_TRUE(html_has_visible_content("<span><img src=\"data:,\"></span>"));
  EXPECT_FALSE(html_has_visible_content("<span>\u200B \u3000</span><svg></svg>"));
}

// A numbering part with one abstract list of two levels, the paragraphs of `items` (numId, level)
// rendered in order; their labels' texts.
std::vector<std::string> labels(std::string_view abstract, std::string_view nums,
                                const std::vector<std::pair<int, int>>& items) {
  // Each call gets a fresh context, so list counters start anew. Within the call the items share
  // it and are rendered in order, which is what makes the counters move.
  Fixture f;
  f.ctx.numbering_tree = tree("<w:numbering " + std::string(kW) + ">" + std::string(abstract) +
                              std::string(nums) + "</w:numbering>");
  std::vector<std::string> out;
  for (const auto& [num, level] : items) {
    const std::string html = f.paragraph(
        "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" +
        std::to_string(num) +
        "\"/></w:numPr><w:ind w:left=\"720\" w:hanging=\"360\"/></w:pPr><w:r><w:t>x</w:t>"
        "</w:r></w:p>");
    // The label is the first inline-block in the paragraph. A paragraph without one, such as one
    // naming an unknown list, is reported as "-" so positions in the result still match the items.
    const auto start = html.find("display:inline-block");
    if (start == std::string::npos) {
      out.push_back("-");
      continue;
    }
    // Takes the text between the end of the label's opening tag and its closing span. This works
    // as long as the label holds no span of its own.
    const auto open = html.find('>', start) + 1;
    out.push_back(html.substr(open, html.find("</span>", open) - open));
  }
  return out;
}

// Builds one list level. In the label text %1 stands for the number of the first level and %2 for
// the second. `extra` goes in after that text, and the legal numbering case uses it for its flag.
std::string level(int ilvl, std::string_view fmt, std::string_view text, int start = 1,
                  std::string_view extra = "") {
  return "<w:lvl w:ilvl=\"" + std::to_string(ilvl) + "\"><w:start w:val=\"" +
         std::to_string(start) + "\"/><w:numFmt w:val=\"" + std::string(fmt) +
         "\"/><w:lvlText w:val=\"" + std::string(text) + "\"/>" + std::string(extra) + "</w:lvl>";
}

TEST(WordNumbering, CountersFollowLevelsInstancesAndOverrides) {
  const std::string two_levels = "<w:abstractNum w:abstractNumId=\"0\">" +
                                 level(0, "decimal", "%1.") + level(1, "decimal", "%1.%2.") +
                                 "</w:abstractNum>";
  // All three lists point at one abstract list. Only the third carries an override that restarts
  // its first level at 1.
  const std::string nums =
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
      "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"0\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"0\"/><w:lvlOverride w:ilvl=\"0\">"
      "<w:startOverride w:val=\"1\"/></w:lvlOverride></w:num>";
  // A new item at the outer level resets the inner counter: after 1.2. comes 2. and then 2.1., not
  // 2.3.
  EXPECT_EQ(labels(two_levels, nums, {{1, 0}, {1, 1}, {1, 1}, {1, 0}, {1, 1}}),
            (std::vector<std::string>{"1.", "1.1.", "1.2.", "2.", "2.1."}));
  // The inner level is used before any outer item, so %1 shows the outer level's start value
  // instead of 0.
  EXPECT_EQ(labels(two_levels, nums, {{1, 1}}), std::vector<std::string>{"1.1."});
  // Instances of one abstract list continue each other; an override restarts once.
  EXPECT_EQ(labels(two_levels, nums, {{1, 0}, {2, 0}, {3, 0}, {3, 0}, {9, 0}}),
            (std::vector<std::string>{"1.", "2.", "1.", "2.", "-"}));
  // Starting at 0 passes through the irregular endings: 0th, 1st, 2nd, 3rd.
  const std::string from_zero =
      "<w:abstractNum w:abstractNumId=\"0\">" + level(0, "ordinal", "%1", 0) + "</w:abstractNum>";
  EXPECT_EQ(labels(from_zero, nums, {{1, 0}, {1, 0}, {1, 0}, {1, 0}}),
            (std::vector<std::string>{"0th", "1st", "2nd", "3rd"}));
  // The outer level is Roman and starts at 2, so it shows II by itself. The legal flag on the
  // inner level turns each number in its own label into decimals, giving 2.1 and not II.1.
  const std::string legal = "<w:abstractNum w:abstractNumId=\"0\">" +
                            level(0, "upperRoman", "%1.", 2) +
                            level(1, "decimal", "%1.%2", 1, "<w:isLgl/>") + "</w:abstractNum>";
  EXPECT_EQ(labels(legal, nums, {{1, 0}, {1, 1}}), (std::vector<std::string>{"II.", "2.1"}));
  // 105 in Chinese counting needs the filler 零 for the missing tens, which a digit-by-digit
  // conversion would not give.
  const std::string cjk = "<w:abstractNum w:abstractNumId=\"0\">" +
                          level(0, "chineseCounting", "%1、", 105) + "</w:abstractNum>";
  EXPECT_EQ(labels(cjk, nums, {{1, 0}}), std::vector<std::string>{"一百零五、"});
}

// ---- whole documents ----

std::string docx(std::string_view body, std::vector<package::testing::Member> extra = {},
                 std::string_view root_rels = "", std::string_view doc_rels = "") {
  // The least a package needs here: the content type of the main part, the root relationship
  // leading to it, the part's own relationships and the part itself. `root_rels` and `doc_rels`
  // are put inside the matching lists, so extra members can be linked without rewriting these.
  std::vector<package::testing::Member> members = {
      {"[Content_Types].xml",
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
       "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
      {"_rels/.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
       "relationships/officeDocument\" Target=\"word/document.xml\"/>" +
           std::string(root_rels) + "</Relationships>"},
      {"word/_rels/document.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           std::string(doc_rels) + "</Relationships>"},
      {"word/document.xml", "<w:document " + std::string(kW) + "><w:body>" + std::string(body) +
                                "</w:body></w:document>"}};
  for (auto& m : extra) members.push_back(std::move(m));
  return package::testing::make_zip(members);
}

// Goes straight to the package, without the file and extension checks that word_html_entry adds. A
// failure to open is passed on as the same kind of error a failed conversion gives.
std::expected<WordHtml, PackageError> convert(const std::string& bytes) {
  auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(bytes)));
  if (!package) return std::unexpected(package.error());
  return word_package_to_html(*package);
}

// Each paragraph has its own text, p0, p1 and so on, and none holds a page break.
std::string paras(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "<w:p><w:r><w:t>p" + std::to_string(i) + "</w:t></w:r></w:p>";
  return out;
}

// ---- drawings, pictures, text boxes and VML ----

constexpr std::string_view kNs =
    "xmlns:wp=\"urn:wp\" xmlns:a=\"urn:a\" xmlns:pic=\"urn:pic\" xmlns:r=\"urn:r\" "
    "xmlns:wps=\"urn:wps\" xmlns:v=\"urn:v\" xmlns:o=\"urn:o\"";
// A tiny GIF header: recognised as a picture, 2 x 1 pixels.
const std::string kGif("GIF89a\x02\x00\x01\x00\x00\x00", 12);

// The target is relative to the folder of the part that owns the relationship: `media/dot.gif`
// named from word/document.xml is the member word/media/dot.gif.
std::string image_rel(std::string_view id, std::string_view target) {
  return "<Relationship Id=\"" + std::string(id) +
         "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
         "Target=\"" +
         std::string(target) + "\"/>";
}

// A render context over a package holding one picture (rId1) and one part that is no picture
// (rId2).
struct PictureFixture : Fixture {
  std::string bytes =
      docx("", {{"word/media/dot.gif", kGif}, {"word/media/note.txt", "plain words"}}, "",
           image_rel("rId1", "media/dot.gif") + image_rel("rId2", "media/note.txt"));
  std::string uri;
  PictureFixture() {
    auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(bytes)));
    EXPECT_TRUE(package);
    ctx.package = *package;
    ctx.main_part = "word/document.xml";
    // The base64 form of `kGif`. Its twelve bytes make exactly sixteen characters with no padding,
    // so whole `src` values can be compared.
    uri = "data:image/gif;base64,R0lGODlhAgABAAAA";
  }
  // A drawing's inline or anchor element, written as the run renderer hands it over.
  std::string drawing(std::string_view xml) {
    std::string out;
    word_drawing_html(ctx, "word/document.xml", node(xml), out);
    return out;
  }
  std::string vml(std::string_view xml) {
    // Like drawing(), this writes to a string of its own and leaves the context's output alone.
    // Counters in the context, such as the one for filter ids, still go on from call to call.
    std::string out;
    word_vml_html(ctx, "word/document.xml", node(xml), out);
    return out;
  }
};

// `element` may carry attributes after the name, as in `anchor behindDoc="1"`. The closing tag
// uses only the part before the first space.
std::string picture_xml(std::string_view element, std::string_view extent, std::string_view inner,
                        std::string_view blip_attrs = "r:embed=\"rId1\"",
                        std::string_view blip_children = "", std::string_view crop = "") {
  return "<wp:" + std::string(element) + " " + std::string(kNs) + ">" + std::string(extent) +
         std::string(inner) + "<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip " +
         std::string(blip_attrs) + ">" + std::string(blip_children) + "</a:blip>" +
         std::string(crop) + "</pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:" +
         std::string(element.substr(0, element.find(' '))) + ">";
}

TEST(WordDrawing, PicturesAreSizedCroppedOrDrawnAsPlaceholders) {
  PictureFixture f;
  // Drawing sizes are in units of 12700 to the point, so 914400 is 72 pt and 457200 is 36 pt.
  const std::string half_inch = "<wp:extent cx=\"914400\" cy=\"457200\"/>";
  // The height is left to the aspect ratio, so a picture narrowed by `max-width` on a small page
  // keeps its proportions.
  const std::string size72 = "width:72pt;max-width:100%;aspect-ratio:72 / 36;height:auto";
  const std::string img = "<img src=\"" + f.uri + "\" alt=\"\" style=\"vertical-align:bottom;";
  // Cropping a quarter off each side leaves half, so the picture is drawn at 200% and shifted by
  // -50% inside a clipping box. If only 0.5% would be left, it is drawn whole instead. A missing
  // extent gives 1 by 1 pt, and 2880 pt of width is cut to 2000. A part that is no picture, an
  // unknown id and a chart give a placeholder of the stated size; without `graphicData` nothing is
  // written.
  struct Case {
    std::string name, xml, want;
  } cases[] = {
      {"inline", picture_xml("inline", half_inch, ""), img + size72 + "\"/>"},
      {"cropped",
       picture_xml("inline", half_inch, "", "r:embed=\"rId1\"", "",
                   "<a:srcRect l=\"25000\" r=\"25000\"/>"),
       "<span style=\"display:inline-block;position:relative;overflow:hidden;"
       "vertical-align:bottom;" +
           size72 + "\"><img src=\"" + f.uri +
           "\" alt=\"\" style=\"position:absolute;max-width:none;width:200%;height:100%;"
           "left:-50%;top:0%\"/></span>"},
      {"visible part too small to crop",
       picture_xml("inline", half_inch, "", "r:embed=\"rId1\"", "",
                   "<a:srcRect l=\"50000\" r=\"49500\"/>"),
       img + size72 + "\"/>"},
      {"no extent", picture_xml("inline", "", ""),
       img + "width:1pt;max-width:100%;aspect-ratio:1 / 1;height:auto\"/>"},
      {"forty inches", picture_xml("inline", "<wp:extent cx=\"36576000\" cy=\"36576000\"/>", ""),
       img + "width:2000pt;max-width:100%;aspect-ratio:2000 / 2880;height:auto\"/>"},
      {"not a picture part", picture_xml("inline", half_inch, "", "r:embed=\"rId2\""),
       "<span class=\"ph\" style=\"display:inline-block;vertical-align:bottom;" + size72 +
           "\"></span>"},
      {"unknown id", picture_xml("inline", half_inch, "", "r:embed=\"rId9\""),
       "<span class=\"ph\" style=\"display:inline-block;vertical-align:bottom;" + size72 +
           "\"></span>"},
      {"chart: no picture, no text box",
       "<wp:inline " + std::string(kNs) + ">" + half_inch +
           "<a:graphic><a:graphicData><c:chart xmlns:c=\"urn:c\" r:id=\"rId3\"/>"
           "</a:graphicData></a:graphic></wp:inline>",
       "<span class=\"ph\" style=\"display:inline-block;vertical-align:bottom;" + size72 +
           "\"></span>"},
      {"no graphicData", "<wp:inline " + std::string(kNs) + ">" + half_inch + "</wp:inline>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.drawing(c.xml), c.want);
  }
}

// The position inside the text decides the form. A wrapped picture becomes a float or a block, and
// an unwrapped one is placed from an anchor only where the place can be worked out.
TEST(WordDrawing, AnchorsFloatStackOrSitAtTheirPlace) {
  PictureFixture f;
  const std::string extent = "<wp:extent cx=\"914400\" cy=\"914400\"/>";
  const auto anchor = [&](std::string_view h, std::string_view v, std::string_view wrap,
                          std::string_view attrs = "") {
    return picture_xml(std::string("anchor ") + std::string(attrs), extent,
                       std::string(h) + std::string(v) + std::string(wrap));
  };
  // Returns the first style attribute's value; 7 is the length of `style="`. For placed pictures
  // the outer span comes first, so the text must be cut at the image beforehand.
  const auto style_of = [](const std::string& html) {
    const auto at = html.find("style=\"");
    return html.substr(at + 7, html.find('"', at + 7) - at - 7);
  };
  const std::string column_h = "<wp:positionH relativeFrom=\"column\"><wp:posOffset>";
  const std::string para_v =
      "<wp:positionV relativeFrom=\"paragraph\"><wp:posOffset>127000</wp:posOffset>"
      "</wp:positionV>";
  // An offset of 3000000 is about 236 pt and floats right, while 1270000 is 100 pt and floats left
  // with that offset as its left margin. The vertical offset of 127000 gives 10 pt on top.
  // Unstated distances are 9 pt at the side and 6 pt below. A stated `distR` of 254000 gives 20
  // pt, and a `distL` of 720 pt is cut to 72. Spaces around an alignment word are ignored.
  struct Case {
    std::string name, xml, css_tail;
  } cases[] = {
      {"far from the column start: floats right",
       anchor(column_h + "3000000</wp:posOffset></wp:positionH>", "", "<wp:wrapSquare/>"),
       ";float:right;margin:0pt 0 6pt 9pt"},
      {"near it: floats left at its offset",
       anchor(column_h + "1270000</wp:posOffset></wp:positionH>", para_v, "<wp:wrapSquare/>"),
       ";float:left;margin:10pt 9pt 6pt 100pt"},
      {"centred: floats left without offset",
       anchor("<wp:positionH relativeFrom=\"column\"><wp:align>center</wp:align></wp:positionH>",
              "", "<wp:wrapTight/>", "distR=\"254000\" distB=\"0\""),
       ";float:left;margin:0pt 20pt 0pt 0pt"},
      {"aligned right",
       anchor("<wp:positionH relativeFrom=\"margin\"><wp:align> right </wp:align></wp:positionH>",
              "", "<wp:wrapSquare/>", "distL=\"9144000\""),
       ";float:right;margin:0pt 0 6pt 72pt"},
      {"top and bottom: a centred block", anchor("", "", "<wp:wrapTopAndBottom/>"),
       ";display:block;margin:6pt auto"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = f.drawing(c.xml);
    ASSERT_TRUE(html.starts_with("<img ")) << html;
    EXPECT_TRUE(style_of(html).ends_with(
        "width:72pt;max-width:100%;aspect-ratio:72 / 72;height:auto" + c.css_tail))
        << style_of(html);
  }

  // No wrap in the body: a zero-size anchor with the picture placed from it.
  const std::string free = anchor(column_h + "635000</wp:posOffset></wp:positionH>", para_v,
                                  "<wp:wrapNone/>", "behindDoc=\"1\"");
  // The offsets become 635000 / 12700 = 50 pt and 127000 / 12700 = 10 pt, and `behindDoc` turns
  // into the negative z-index.
  const std::string placed = f.drawing(free);
  EXPECT_TRUE(
      placed.starts_with("<span style=\"position:relative;display:inline-block;width:0;"
                         "height:0;vertical-align:top\"><img "))
      << placed;
  EXPECT_TRUE(
      style_of(placed.substr(placed.find("<img")))
          .ends_with(";position:absolute;left:50pt;top:10pt;margin:0;max-width:none;z-index:-1"));
  EXPECT_TRUE(placed.ends_with("/></span>"));
  // In a table cell or a text box the same anchor stays in the flow, without wrap CSS.
  for (int* depth : {&f.ctx.table_depth, &f.ctx.nesting}) {
    *depth = 1;
    // Each depth counter is tried alone and set back to 0 afterwards, so either one is enough to
    // keep the picture in the flow.
    EXPECT_TRUE(style_of(f.drawing(free)).ends_with("height:auto")) << f.drawing(free);
    *depth = 0;
  }
  // A page-relative vertical position is only placed in a header.
  const std::string page_v =
      "<wp:positionV relativeFrom=\"page\"><wp:posOffset>635000</wp:posOffset></wp:positionV>";
  // The horizontal part alone would allow placement, so the plain image at the start shows that
  // the page-relative vertical part prevents it.
  EXPECT_TRUE(
      f.drawing(anchor(column_h + "0</wp:posOffset></wp:positionH>", page_v, "<wp:wrapNone/>"))
          .starts_with("<img "));
}

// A logo placed against the page has to be converted to the header's own coordinates, which start
// at the header distance from the top and at the left margin.
TEST(WordDrawing, AHeaderLogoIsPinnedBelowTheHeaderTop) {
  PictureFixture f;
  f.ctx.is_header = true;
  f.ctx.margin_top = 72;
  f.ctx.header_distance = 36;
  const std::string logo = picture_xml(
      "anchor", "<wp:extent cx=\"914400\" cy=\"457200\"/>",
      "<wp:positionH relativeFrom=\"page\"><wp:align>right</wp:align></wp:positionH>"
      "<wp:positionV relativeFrom=\"page\"><wp:posOffset>457200</wp:posOffset></wp:positionV>"
      "<wp:wrapTopAndBottom/>");
  const std::string html = f.drawing(logo);
  // 36 pt below the page top is at the header top; the block reaches the logo's bottom edge.
  EXPECT_TRUE(html.starts_with(
      "<span style=\"display:block;position:relative;height:36pt\"><img src=\"" + f.uri + "\""))
      << html;
  // Aligned right on a 612 pt page, the 72 pt logo starts at 540. Less the left margin of 72, that
  // is 468. From the top, 36 pt less the header distance of 36 leaves 0.
  EXPECT_NE(html.find(";position:absolute;left:468pt;top:0pt;margin:0;max-width:none\"/></span>"),
            std::string::npos)
      << html;
  // In the body the same anchor is an ordinary block.
  f.ctx.is_header = false;
  EXPECT_NE(f.drawing(logo).find("height:auto;display:block;margin:6pt auto"), std::string::npos);
}

TEST(WordDrawing, DuotonePicturesGetFiltersWithFreshIds) {
  PictureFixture f;
  // Runs from black to FF8000, so each output channel is the picture's brightness scaled by the
  // second colour.
  const std::string two =
      picture_xml("inline", "", "", "r:embed=\"rId1\"",
                  "<a:duotone><a:srgbClr val=\"000000\"/><a:srgbClr val=\"FF8000\"/></a:duotone>");
  EXPECT_NE(f.drawing(two).find("height:auto;filter:url(#wd1)\"/>"), std::string::npos);
  // Red ends at FF and takes the brightness weights in full. Green ends at 80, about half, which
  // gives 0.15, 0.29 and 0.06. Blue stays 0, and the offsets in the last column are 0 because the
  // first colour is black.
  EXPECT_EQ(f.ctx.svg_defs,
            "<filter id=\"wd1\" color-interpolation-filters=\"sRGB\"><feColorMatrix "
            "type=\"matrix\" values=\"0.3 0.59 0.11 0 0 0.15 0.29 0.06 0 0 0 0 0 0 0 "
            "0 0 0 1 0\"/></filter>");
  // The same picture drawn again gets a new id. The definitions collect in the context and must
  // not share an id within one document.
  EXPECT_NE(f.drawing(two).find("filter:url(#wd2)"), std::string::npos);
  // A single colour is no pair to blend between, so neither a filter reference nor a definition is
  // written.
  const std::string one = picture_xml("inline", "", "", "r:embed=\"rId1\"",
                                      "<a:duotone><a:srgbClr val=\"000000\"/></a:duotone>");
  const std::size_t before = f.ctx.svg_defs.size();
  EXPECT_EQ(f.drawing(one).find("filter"), std::string::npos);
  EXPECT_EQ(f.ctx.svg_defs.size(), before);
}

TEST(WordDrawing, TextBoxesHoldANestedStory) {
  PictureFixture f;
  // The story inside holds a page break and the body asks for no wrapping, so both can be checked
  // on the same box.
  const auto box = [&](std::string_view extent, std::string_view sp_pr, std::string_view extra) {
    return "<wp:inline " + std::string(kNs) + ">" + std::string(extent) +
           "<a:graphic><a:graphicData><wps:wsp><wps:spPr>" + std::string(sp_pr) + "</wps:spPr>" +
           std::string(extra) +
           "<wps:txbx><w:txbxContent><w:p><w:r><w:t>boxed</w:t></w:r><w:r><w:br "
           "w:type=\"page\"/></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr wrap=\"none\"/>"
           "</wps:wsp></a:graphicData></a:graphic></wp:inline>";
  };
  const std::string extent = "<wp:extent cx=\"1270000\" cy=\"635000\"/>";
  const std::string lnref = "<wps:style><a:lnRef idx=\"1\"/></wps:style>";
  // Without an `a:ln` the style's line reference decides, and index 0 means no line. An `a:ln`
  // that is present beats the reference: with `noFill` it removes the border, and empty it still
  // draws one.
  struct Case {
    std::string name, sp_pr, extra;
    bool border;
  } cases[] = {
      {"no ln, line reference 0", "", "<wps:style><a:lnRef idx=\"0\"/></wps:style>", false},
      {"no ln, line reference 1", "", lnref, true},
      {"ln without fill", "<a:ln><a:noFill/></a:ln>", lnref, false},
      {"empty ln", "<a:ln/>", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = f.drawing(box(extent, c.sp_pr, c.extra));
    EXPECT_EQ(html.find(";border:0.75pt solid #000") != std::string::npos, c.border) << html;
  }
  // Set to recognisable values before the call, so the checks at the end can show that rendering
  // the nested story put the outer state back.
  f.ctx.in_body = true;
  f.ctx.prev_after = 12;
  f.ctx.prev_style = "Body";
  const std::string html =
      f.drawing(box("<wp:extent cx=\"12700\" cy=\"635000\"/>",
                    "<a:solidFill><a:srgbClr val=\"+0FF00\"/></a:solidFill>", ""));
  // The width of 1 pt is raised to 10, and 635000 gives the minimum height of 50 pt. The no-wrap
  // declarations come last, so their `max-width:none` overrides the 100% before it. The signed
  // colour text is still read as 00ff00.
  EXPECT_TRUE(html.starts_with(
      "<span style=\"display:inline-block;vertical-align:top;box-sizing:border-box;width:10pt;"
      "max-width:100%;min-height:50pt;padding:3.6pt 7.2pt;text-indent:0;"
      "background-color:#00ff00;white-space:nowrap;max-width:none\"><div class=\"p\""))
      << html;
  // Inside the box a page break is only marked, and the story around it is as it was.
  EXPECT_NE(html.find("boxed"), std::string::npos);
  // A box cannot be split across pages here, so its break becomes the `pbi` span, and the `pgb`
  // marker that paginate_word_html cuts at must not appear.
  EXPECT_NE(html.find("<span class=\"pbi\"></span>"), std::string::npos);
  EXPECT_EQ(html.find("pgb"), std::string::npos);
  EXPECT_EQ(f.ctx.nesting, 0);
  EXPECT_EQ(f.ctx.prev_after, 12);
  EXPECT_EQ(f.ctx.prev_style, std::optional<std::string>("Body"));
}

// Goes through the outcomes of word_vml_html in turn: a rule, a text box, a picture placed or in
// the flow, a placeholder, and no output.
TEST(WordVml, RulesTextBoxesAndPictures) {
  PictureFixture f;
  const auto pict = [](std::string_view inner) {
    return "<w:pict " + std::string(kNs) + ">" + std::string(inner) + "</w:pict>";
  };
  // 500 tenths of a percent make 50%, the stated 0.1 pt is raised to 0.25 pt, and alignment to the
  // left leaves only the right margin automatic. The width in the style plays no part in a rule.
  EXPECT_EQ(f.vml(pict("<v:rect o:hr=\"t\" o:hrpct=\"500\" o:hralign=\"left\" "
                       "style=\"width:0;height: 0.1pt \"/>")),
            "<span class=\"hrl\" style=\"display:block;height:1em;width:50%;margin-right:auto;"
            "border-bottom:0.25pt solid #A0A0A0;text-indent:0\"></span>");
  // The doubled unit still reads as 3, the bracketed index after the colour is dropped, and with
  // no percentage or alignment the rule is full width and centred.
  EXPECT_EQ(f.vml(pict("<v:rect o:hr=\"t\" fillcolor=\"#123abc [3212]\" style=\"height:3ptpt\"/>")),
            "<span class=\"hrl\" style=\"display:block;height:1em;width:100%;margin-left:auto;"
            "margin-right:auto;border-bottom:3pt solid #123abc;text-indent:0\"></span>");

  const auto box = [&](std::string_view shape_attrs) {
    return f.vml(pict("<v:shape " + std::string(shape_attrs) +
                      "><v:textbox><w:txbxContent><w:p><w:r><w:t>in box</w:t></w:r></w:p>"
                      "</w:txbxContent></v:textbox></v:shape>"));
  };
  // `1in` reads as 1 with the unit dropped and is raised to the least width of 10 pt. A height of
  // 5000 is cut to 4000, #f00 is written out as #ff0000, and names are put in lower case. In the
  // last case `filled="false"` suppresses the red, and without a style no size is written.
  struct Case {
    std::string_view attrs, want_css;
  } cases[] = {
      {"stroked=\"f\" style=\"width:1in\"",
       "display:inline-block;vertical-align:top;box-sizing:border-box;padding:3.6pt 7.2pt;"
       "text-indent:0;width:10pt;max-width:100%\""},
      {"strokecolor=\"#f00\" fillcolor=\"Yellow\" style=\"width:144pt;height:5000pt\"",
       "text-indent:0;width:144pt;max-width:100%;min-height:4000pt;border:0.75pt solid #ff0000;"
       "background-color:yellow\""},
      // Only the first word of a colour with a function is kept.
      {"strokecolor=\"fill lighten(51)\" fillcolor=\"red\" filled=\"false\"",
       "text-indent:0;border:0.75pt solid fill\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    const std::string html = box(c.attrs);
    EXPECT_NE(html.find(std::string(c.want_css) + "><div class=\"p\""), std::string::npos) << html;
    EXPECT_NE(html.find("in box"), std::string::npos);
  }

  // The shape states no size, so the picture gets 72 by 72 pt. The z-index of -5 is reduced to -1,
  // meaning behind the text.
  const std::string picture =
      "<v:shape style=\"position:absolute;margin-left:20pt;margin-top:10pt;z-index:-5\">"
      "<v:imagedata r:id=\"rId1\" o:title=\"\"/></v:shape>";
  EXPECT_EQ(f.vml(pict(picture)),
            "<span style=\"position:relative;display:inline-block;width:0;height:0;"
            "vertical-align:top\"><img src=\"" +
                f.uri +
                "\" alt=\"\" style=\"vertical-align:bottom;width:72pt;max-width:100%;"
                "aspect-ratio:72 / 72;height:auto;position:absolute;left:20pt;top:10pt;margin:0;"
                "max-width:none;z-index:-1\"/></span>");
  // A horizontal frame of `page` is not among those accepted, so the same kind of shape stays in
  // the flow and its left margin is ignored.
  const std::string page_relative =
      "<v:shape style=\"position:absolute;margin-left:20pt;"
      "mso-position-horizontal-relative:page\"><v:imagedata r:id=\"rId1\"/></v:shape>";
  EXPECT_EQ(f.vml(pict(page_relative)),
            "<img src=\"" + f.uri +
                "\" alt=\"\" style=\"vertical-align:bottom;width:72pt;max-width:100%;"
                "aspect-ratio:72 / 72;height:auto\"/>");
  // An image without a relationship id still takes its place as a placeholder, while a shape with
  // neither text box nor image gives an empty string.
  EXPECT_TRUE(f.vml(pict("<v:shape><v:imagedata o:title=\"x\"/></v:shape>"))
                  .starts_with("<span class=\"ph\""));
  EXPECT_EQ(f.vml(pict("<v:shape style=\"width:10pt\"/>")), "");
}

TEST(WordVml, StyleLengthsAndColours) {
  // One style text covers the parser's edges: spaces around names and values, a name without a
  // colon, a repeated name, a value that starts with a letter, and a lone dot that is no number.
  const VmlStyle style =
      vml_style_map(" width : 1in ;height:abc; top:-3.5pt;bare;left:.pt;width:2.5in");
  EXPECT_EQ(vml_length(style, "width"), 2.5);  // the later declaration wins
  EXPECT_EQ(vml_length(style, "top"), -3.5);
  EXPECT_EQ(vml_length(style, "height"), std::nullopt);
  EXPECT_EQ(vml_length(style, "left"), std::nullopt);
  EXPECT_EQ(vml_length(style, "bare"), std::nullopt);
  // Six digits are kept as written and three are doubled. Five digits, a digit in a name and a
  // name of two letters are refused. Spaces in front are dropped and only the first word is read.
  struct Case {
    std::string_view text;
    std::optional<std::string> want;
  } cases[] = {
      {" #AbCdEf [12]", "#AbCdEf"}, {"#f0a", "#ff00aa"},      {"#12345", std::nullopt},
      {"#ggg", std::nullopt},       {"DarkBlue", "darkblue"}, {"fill lighten(51)", "fill"},
      {"ab", std::nullopt},         {"red2", std::nullopt},   {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(vml_css_color(c.text), c.want) << c.text;
}

// Covers the result's facts beside the HTML: page count, hints, the saved page count and the order
// of the blocks the viewer depends on.
TEST(WordDocument, PagesHintsAndTheHtmlContract) {
  // A body without content still makes one page, in the default size of 612 by 792 pt.
  auto empty = convert(docx(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->pages, 1u);
  EXPECT_EQ(empty->width_pt, 612);
  EXPECT_TRUE(
      empty->html.starts_with("<style>.paper{position:relative;z-index:0;"
                              "box-sizing:border-box;width:612pt;min-height:792pt;"));
  EXPECT_NE(empty->html.find(".page{flex:1;min-width:0;display:flex;flex-direction:column;"
                             "box-sizing:border-box;padding:36pt 72pt 36pt 72pt;"),
            std::string::npos);
  // The block for shared filter definitions is left out when no picture needs one.
  EXPECT_EQ(empty->html.find("<svg width=\"0\""), std::string::npos);
  // Header and footer are present even when empty, and the header templates follow the last page.
  EXPECT_NE(empty->html.find("<div class=\"paper\" id=\"pg1\"><div class=\"page\"><div "
                             "class=\"hdr\"></div><div class=\"body\"></div><div "
                             "class=\"ftr\"></div></div></div><template id=\"tpl-h0\">"),
            std::string::npos);
  EXPECT_TRUE(empty->html.ends_with("</template><div hidden id=\"pgfirst\" data-n=\"1\"></div>"));

  // The saved page count lives in the extended properties part, which is found through the
  // package's root relationships, not those of the document part.
  const std::string props_rel =
      "<Relationship Id=\"rId9\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/extended-properties\" Target=\"docProps/app.xml\"/>";
  const auto app = [](std::string_view pages) {
    return package::testing::Member{
        "docProps/app.xml",
        "<Properties xmlns=\"urn:x\"><Pages>" + std::string(pages) + "</Pages></Properties>"};
  };
  // Sixty-one paragraphs without one break are all put on a single page although the properties
  // say 4. The hint tells the viewer that the page count comes from missing breaks.
  auto long_doc = convert(docx(paras(61), {app("4")}, props_rel));
  ASSERT_TRUE(long_doc);
  EXPECT_EQ(long_doc->hints, std::vector<std::string>{"noPageBreaks"});
  EXPECT_EQ(long_doc->saved_pages, 4u);
  // Fixes the field order and names of the JSON answer: `saved_pages` becomes `savedPages`, and
  // the width is written as 612.0 because it is a double.
  EXPECT_TRUE(record_json(*long_doc).dump().ends_with(
      R"("truncated":false,"hints":["noPageBreaks"],"pages":1,"savedPages":4,"widthPt":612.0})"));

  const std::string page_break = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
  // One break makes two pages, numbered 5 and 6 from the section's start value. The saved count `
  // +3 ` is read as 3 in spite of the sign and spaces, and since it differs from 2 the `pageCount`
  // hint is given.
  auto broken = convert(docx(paras(2) + page_break + paras(1) +
                                 "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
                                 "<w:pgNumType w:start=\"5\"/></w:sectPr>",
                             {app(" +3 ")}, props_rel));
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->pages, 2u);
  EXPECT_EQ(broken->hints, std::vector<std::string>{"pageCount"});
  EXPECT_NE(broken->html.find("id=\"pg5\""), std::string::npos);
  EXPECT_NE(broken->html.find("id=\"pg6\""), std::string::npos);
  EXPECT_TRUE(broken->html.ends_with("data-n=\"5\"></div>"));

  // A saved count of 0 is treated as not stated, so it is neither returned nor compared with the
  // real count.
  auto zero = convert(docx(paras(1), {app("0")}, props_rel));
  ASSERT_TRUE(zero);
  EXPECT_FALSE(zero->saved_pages);
  EXPECT_TRUE(zero->hints.empty());

  // The first section is landscape and the second portrait, while the result carries a single
  // width, so the difference is reported as a hint.
  auto landscape = convert(
      docx("<w:p><w:pPr><w:sectPr><w:pgSz w:w=\"15840\" w:h=\"12240\"/></w:sectPr></w:pPr></w:p>"
           "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr>"));
  ASSERT_TRUE(landscape);
  EXPECT_EQ(landscape->hints, std::vector<std::string>{"sections"});
}

TEST(WordDocument, HeadersAndFootersFollowThePageKinds) {
  const auto rel = [](std::string_view id, std::string_view type, std::string_view target) {
    return "<Relationship Id=\"" + std::string(id) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           std::string(type) + "\" Target=\"" + std::string(target) + "\"/>";
  };
  // Each header holds its own word and a page field whose stored result is 9. No page here has
  // that number, so a 9 left in place would not match the expected 1.
  const auto part = [](std::string_view name, std::string_view root, std::string_view text) {
    return package::testing::Member{
        std::string("word/") + std::string(name),
        "<w:" + std::string(root) + " " + std::string(kW) + "><w:p><w:r><w:t>" + std::string(text) +
            "</w:t></w:r><w:fldSimple w:instr=\" PAGE \"><w:r><w:t>9</w:t></w:r></w:fldSimple>"
            "</w:p></w:" +
            std::string(root) + ">"};
  };
  // Odd and even headers need the flag in the settings part as well as the references, so the
  // settings are linked too.
  const std::string rels = rel("h1", "header", "first.xml") + rel("h2", "header", "default.xml") +
                           rel("h3", "header", "even.xml") + rel("s", "settings", "settings.xml");
  const std::vector<package::testing::Member> parts = {
      part("first.xml", "hdr", "First"),
      part("default.xml", "hdr", "Odd"),
      part("even.xml", "hdr", "Even"),
      {"word/settings.xml",
       "<w:settings " + std::string(kW) + "><w:evenAndOddHeaders/></w:settings>"}};
  const std::string page_break = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
  // `titlePg` switches on the separate first-page header; the three references name the parts by
  // their relationship ids.
  const std::string sect =
      "<w:sectPr xmlns:r=\"urn:r\"><w:headerReference w:type=\"first\" r:id=\"h1\"/>"
      "<w:headerReference w:type=\"default\" r:id=\"h2\"/>"
      "<w:headerReference w:type=\"even\" r:id=\"h3\"/><w:titlePg/></w:sectPr>";
  auto doc = convert(
      docx(paras(1) + page_break + paras(1) + page_break + paras(1) + sect, parts, "", rels));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pages, 3u);
  // Cuts out one page's header: from the page's id to the header's start, and from there to the
  // start of the body. Searching the whole HTML would also find the other pages and the templates.
  const auto header_of = [&](int n) {
    const auto at = doc->html.find("id=\"pg" + std::to_string(n) + "\"");
    const auto start = doc->html.find("<div class=\"hdr\">", at);
    return doc->html.substr(start, doc->html.find("<div class=\"body\"", start) - start);
  };
  // Page 1 takes the first-page header before the odd one, page 2 the even one and page 3 the
  // default one.
  EXPECT_NE(header_of(1).find("First"), std::string::npos);
  EXPECT_NE(header_of(1).find("<span class=\"fpg\">1</span>"), std::string::npos);
  EXPECT_NE(header_of(2).find("Even"), std::string::npos);
  EXPECT_NE(header_of(3).find("Odd"), std::string::npos);
  const auto tpl = doc->html.find("<template id=\"tpl-h0\">");
  // The template holds the default header with its page number left empty, to be filled in when
  // the viewer paginates again.
  EXPECT_NE(doc->html.find("Odd", tpl), std::string::npos);
  EXPECT_NE(doc->html.find("<span class=\"fpg\"></span>", tpl), std::string::npos);

  // A reference whose id names no relationship gives no default header, and earlier sections
  // are not searched further; the first page still takes section 0's own.
  const std::string two_sections =
      "<w:p><w:pPr><w:sectPr xmlns:r=\"urn:r\"><w:headerReference w:type=\"default\" "
      "r:id=\"h2\"/></w:sectPr></w:pPr></w:p><w:sectPr xmlns:r=\"urn:r\"><w:headerReference "
      "w:type=\"default\" r:id=\"missing\"/></w:sectPr>";
  auto broken = convert(docx(paras(1) + two_sections, parts, "", rels));
  ASSERT_TRUE(broken);
  // The template is empty while `Odd` still occurs elsewhere in the HTML, which shows that the two
  // lookups are separate.
  EXPECT_NE(broken->html.find("<template id=\"tpl-h0\"><div class=\"hdr\"></div></template>"),
            std::string::npos);
  EXPECT_NE(broken->html.find("Odd"), std::string::npos);
}

TEST(WordDocument, NotesLandOnTheirPagesAndCommentsBesideThem) {
  const auto rel = [](std::string_view id, std::string_view type, std::string_view target) {
    return "<Relationship Id=\"" + std::string(id) +
           "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/" +
           std::string(type) + "\" Target=\"" + std::string(target) + "\"/>";
  };
  // The `Ref` element inside a note is its own mark. It has no number in the file, so the renderer
  // has to supply the one given at the reference.
  const auto note = [](std::string_view kind, std::string_view id, std::string_view text) {
    return "<w:" + std::string(kind) + " w:id=\"" + std::string(id) +
           "\"><w:p><w:r><w:" + std::string(kind) + "Ref/><w:t>" + std::string(text) +
           "</w:t></w:r></w:p></w:" + std::string(kind) + ">";
  };
  // A thousand characters of three bytes each make 3000 bytes, more than the limit for a comment,
  // and put the cut inside the text.
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += "\u4E2D";
  const std::vector<package::testing::Member> parts = {
      {"word/footnotes.xml",
       "<w:footnotes " + std::string(kW) + ">" + note("footnote", "1", "Foot") + "</w:footnotes>"},
      {"word/endnotes.xml",
       "<w:endnotes " + std::string(kW) + ">" + note("endnote", "4", "End") + "</w:endnotes>"},
      {"word/comments.xml",
       "<w:comments " + std::string(kW) +
           "><w:comment w:id=\"0\" w:author=\"Ann\"><w:p><w:r>"
           "<w:t>A</w:t></w:r></w:p><w:p><w:r><w:t> </w:t></w:r></w:p><w:p><w:r><w:t>B</w:t></w:r>"
           "</w:p></w:comment><w:comment w:id=\"1\"><w:p><w:r><w:t>" +
           long_text + "</w:t></w:r></w:p></w:comment></w:comments>"}};
  const std::string rels = rel("f", "footnotes", "footnotes.xml") +
                           rel("e", "endnotes", "endnotes.xml") +
                           rel("c", "comments", "comments.xml");
  const std::string page_break = "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
  // The endnote is referenced on page 1 and the footnote on page 2, so the page each note ends up
  // on tells the two kinds apart.
  const std::string body =
      "<w:p><w:r><w:t>one</w:t><w:endnoteReference w:id=\"4\"/>"
      "<w:commentReference w:id=\"0\"/></w:r></w:p>" +
      page_break +
      "<w:p><w:r><w:t>two</w:t><w:footnoteReference w:id=\"1\"/>"
      "<w:commentReference w:id=\"1\"/></w:r></w:p>" +
      page_break + paras(1);
  auto doc = convert(docx(body, parts, "", rels));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pages, 3u);
  // Returns the text from a page's id to the next page. The class comes before the id in the tag,
  // so the search finds the next page's tag and not its own.
  const auto page = [&](int n) {
    const auto at = doc->html.find("id=\"pg" + std::to_string(n) + "\"");
    const auto end = doc->html.find("class=\"paper\"", at);
    return doc->html.substr(at, end == std::string::npos ? std::string::npos : end - at);
  };
  EXPECT_EQ(page(1).find("<div class=\"notes\">"), std::string::npos);
  // The paragraphs of a comment are joined with a slash, and the blank one between A and B is left
  // out.
  EXPECT_NE(page(1).find("<p><b>[1]</b> <i>Ann</i> A / B</p>"), std::string::npos);
  EXPECT_NE(page(2).find("<div class=\"notes\">"), std::string::npos);
  EXPECT_NE(page(2).find("Foot"), std::string::npos);
  // The footnote's own mark shows the number of its reference: 2, after the endnote's 1.
  EXPECT_NE(page(2).find(">2</sup>"), std::string::npos);
  // Endnotes wait for the end of the document: the note referenced on page 1 appears on page 3 and
  // not in between.
  EXPECT_EQ(page(2).find("End"), std::string::npos);
  EXPECT_NE(page(3).find("End"), std::string::npos);
  const auto cms = page(2).find("<p><b>[2]</b> ");
  ASSERT_NE(cms, std::string::npos);
  const std::string cut = page(2).substr(cms, page(2).find("</p>", cms) - cms);
  // 2000 is not a multiple of 3, so a cut at that byte would split a character. The text must end
  // in a whole character followed by the ellipsis, and the length allows 2000 bytes of text plus
  // the ellipsis's 3.
  EXPECT_TRUE(cut.ends_with("\u4E2D\u2026")) << cut.size();
  EXPECT_LE(cut.size(), std::string("<p><b>[2]</b> ").size() + 2000 + 3);
}

TEST(WordDocument, TheBlockLimitStopsTheWalkAndKeepsThePagesWhole) {
  std::string many;
  // Empty paragraphs count as blocks too, so 60005 of them go past the limit with little text.
  for (int i = 0; i < 60005; ++i) many += "<w:p/>";
  auto doc = convert(docx(many + "<w:p><w:r><w:t>after the limit</w:t></w:r></w:p>"));
  ASSERT_TRUE(doc);
  // Reaching the limit is not an error. The document is returned with the flag set and without the
  // later text, and its end still has the closing block the viewer looks for.
  EXPECT_TRUE(doc->truncated);
  EXPECT_EQ(doc->html.find("after the limit"), std::string::npos);
  EXPECT_TRUE(doc->html.ends_with("data-n=\"1\"></div>"));
}

// A paragraph repeating one large picture, or a header logo repeated on every page, is stopped
// by the output meter at the hard limit: a clear limit error, not gigabytes of HTML.
TEST(WordDocument, PicturesCountOnTheOutputMeter) {
  const auto picture = [](std::string_view id, std::string_view style = "") {
    return "<w:r><w:drawing><wp:inline " + std::string(kNs) +
           "><wp:extent cx=\"914400\" cy=\"914400\"/><a:graphic><a:graphicData><pic:pic>"
           "<pic:blipFill><a:blip r:embed=\"" +
           std::string(id) + "\">" + std::string(style) +
           "</a:blip></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline>"
           "</w:drawing></w:r>";
  };
  // Only the header makes this a picture; the rest is zero bytes up to the wanted size. `bytes`
  // must be at least the header's length, or the subtraction wraps around.
  const auto big = [](std::size_t bytes) { return kGif + std::string(bytes - kGif.size(), '\0'); };
  tw::testing::TempDir dir;
  // The stream is a temporary that closes at the end of its statement, so the file is fully
  // written before its path is returned.
  const auto put = [&](std::string_view name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };

  std::string repeated = "<w:p>";
  // One stored picture of 10 MiB is used a hundred times. Each copy in base64 is about 13 MiB, so
  // the whole output would be over 1.3 GB.
  for (int i = 0; i < 100; ++i) repeated += picture("rId1");
  repeated += "</w:p>";
  auto over =
      word_html_entry(put("repeat.docx", docx(repeated, {{"word/media/big.gif", big(10u << 20)}},
                                              "", image_rel("rId1", "media/big.gif"))));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "OFFICE_PREVIEW_LIMIT");
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports this peak in kB, so the bound is 1 GiB. It covers the whole process so far,
  // earlier tests included, and shows that the output is stopped while it grows and not measured
  // at the end.
  EXPECT_LT(usage.ru_maxrss, 1L << 20) << "kB at the peak";

  // A 2 MiB logo in the header: a few pages pass, thirty pages of it are past the limit.
  const std::string header_rels =
      image_rel("rId1", "media/logo.gif") +
      "<Relationship Id=\"h\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/header\" Target=\"header1.xml\"/>";
  // The header part resolves rId1 through its own relationships file, so the logo is linked there
  // as well as in the document's.
  const std::vector<package::testing::Member> header_parts = {
      {"word/media/logo.gif", big(2u << 20)},
      {"word/header1.xml",
       "<w:hdr " + std::string(kW) + "><w:p>" + picture("rId1") + "</w:p></w:hdr>"},
      {"word/_rels/header1.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           image_rel("rId1", "media/logo.gif") + "</Relationships>"}};
  // Each round ends in a page break, so n rounds make n + 1 pages, the last one empty except for
  // its header.
  const auto pages = [&](int n) {
    std::string body;
    for (int i = 0; i < n; ++i) body += paras(1) + "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    return docx(body +
                    "<w:sectPr xmlns:r=\"urn:r\"><w:headerReference w:type=\"default\" "
                    "r:id=\"h\"/></w:sectPr>",
                header_parts, "", header_rels);
  };
  auto few = convert(pages(3));
  ASSERT_TRUE(few);
  EXPECT_EQ(few->pages, 4u);
  std::size_t logos = 0;
  for (auto at = few->html.find("<img src=\"data:image/gif;base64,R0lG"); at != std::string::npos;
       at = few->html.find("<img src=\"data:image/gif;base64,R0lG", at + 1))
    ++logos;
  EXPECT_EQ(logos, 4u + 2u);  // one a page, and the two header templates
  // Thirty-one pages at about 2.7 MiB of base64 each come to some 83 MiB, before the templates.
  auto many = convert(pages(30));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), PackageError::Limit);

  // The shared definitions of duotone pictures come once, after the style block.
  auto toned =
      convert(docx("<w:p>" +
                       picture("rId1",
                               "<a:duotone><a:srgbClr val=\"000000\"/><a:srgbClr "
                               "val=\"FFFFFF\"/></a:duotone>") +
                       "</w:p>",
                   {{"word/media/dot.gif", kGif}}, "", image_rel("rId1", "media/dot.gif")));
  ASSERT_TRUE(toned);
  EXPECT_NE(toned->html.find("</style><svg width=\"0\" height=\"0\" style=\"position:absolute\" "
                             "aria-hidden=\"true\"><filter id=\"wd1\" "),
            std::string::npos);
  EXPECT_NE(toned->html.find("filter:url(#wd1)"), std::string::npos);
}

// A document pandoc writes with a picture of a stated size.
TEST(WordDocument, PandocPicturesShowAtTheirSize) {
  // Needs the installed program, so a machine without it skips the test instead of failing.
  if (access("/usr/bin/pandoc", X_OK) != 0) GTEST_SKIP() << "pandoc is not installed";
  tw::testing::TempDir dir;
  // A 1 x 1 GIF that decoders take.
  const std::string gif(
      "GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00"
      ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
      43);
  std::ofstream(dir / "dot.gif", std::ios::binary) << gif;
  // The sizes in the braces are what is being checked: 2 in is 144 pt and 1 in is 72 pt.
  tw::testing::write_text(dir / "pic.md", "Before.\n\n![](" + (dir / "dot.gif") +
                                              "){width=2in height=1in}\n\nAfter.\n");
  tw::testing::Child pandoc("/usr/bin/pandoc", {dir / "pic.md", "-o", dir / "pic.docx"},
                            tw::testing::environment_with({}));
  // No exit code within two minutes is turned into -1 and fails like any other non-zero code, with
  // the program's output as the message.
  ASSERT_EQ(pandoc.wait(std::chrono::seconds(120)).value_or(-1), 0) << pandoc.output();
  auto doc = word_html_entry(dir / "pic.docx");
  ASSERT_TRUE(doc) << doc.error().message;
  const auto at = doc->html.find("<img src=\"data:image/gif;base64,R0lGODlhAQABAIAAAP");
  ASSERT_NE(at, std::string::npos) << doc->html;
  // Only the image's own tag is searched, so a matching style elsewhere in the page cannot satisfy
  // the check.
  const std::string tag = doc->html.substr(at, doc->html.find("/>", at) - at);
  EXPECT_NE(tag.find("style=\"vertical-align:bottom;width:144pt;max-width:100%;"
                     "aspect-ratio:144 / 72;height:auto"),
            std::string::npos)
      << tag;
  EXPECT_LT(doc->html.find("Before."), at);
  EXPECT_GT(doc->html.find("After."), at);
}

// GTK sets the process's locale from the environment; a German one writes "10,5" for
// printf's "%g". The answer must not change with it. The locale is built into a scratch
// folder, since these machines have none but C generated.
TEST(WordDocument, TheAnswerIsTheSameInEveryLocale) {
  tw::testing::TempDir dir;
  tw::testing::Child build("/usr/bin/localedef",
                           {"-i", "de_DE", "-f", "UTF-8", dir / "de_DE.UTF-8"},
                           tw::testing::environment_with({}));
  // A machine without the locale sources or the tool cannot build the locale, and the test is
  // skipped.
  if (build.wait(std::chrono::seconds(120)).value_or(-1) != 0) GTEST_SKIP() << build.output();
  // The values are chosen to give fractions: 125 twentieths are 6.25 pt, 365 are 18.25, 21 half
  // points are 10.5 and a page width of 11907 is 595.35 pt. Whole numbers would print the same in
  // both locales.
  const std::string doc = docx(
      "<w:p><w:pPr><w:spacing w:before=\"125\" w:line=\"276\" w:lineRule=\"auto\"/>"
      "<w:ind w:left=\"365\"/></w:pPr><w:r><w:rPr><w:sz w:val=\"21\"/></w:rPr><w:t>x</w:t>"
      "</w:r></w:p><w:sectPr><w:pgSz w:w=\"11907\" w:h=\"16839\"/></w:sectPr>");
  auto in_c = convert(doc);
  ASSERT_TRUE(in_c);
  ASSERT_NE(in_c->html.find("font-size:10.5pt"), std::string::npos);
  // The C library looks in this folder for locales, so it has to be set before setlocale is
  // called.
  setenv("LOCPATH", dir.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  char printed[16];
  std::snprintf(printed, sizeof printed, "%g", 10.5);
  // Shows that the German locale is really in force. Without this the comparison below could pass
  // with nothing tested.
  EXPECT_STREQ(printed, "10,5");
  auto in_german = convert(doc);
  // Set back before the assertions that follow, since a failed one leaves the function and the
  // tests after it would run with the German locale.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  ASSERT_TRUE(in_german);
  EXPECT_EQ(record_json(*in_german).dump(), record_json(*in_c).dump());
}

TEST(WordDocument, RefusesWhatIsNoWordDocument) {
  EXPECT_FALSE(convert("not a zip"));
  tw::testing::TempDir dir;
  const auto put = [&](std::string_view name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  const std::string good = docx(paras(1));
  // The extension is compared without regard to case.
  EXPECT_TRUE(word_html_entry(put("ok.DOCX", good)));
  // The first two files hold a valid document and are refused for the name alone; `.docx` is a
  // bare dot name without an extension. The third has the right name and the wrong content. All
  // three give the same message.
  for (const std::string& path :
       {put("a.xlsx", good), put(".docx", good), put("not.docx", "plain text")}) {
    auto refused = word_html_entry(path);
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error().message, "OPEN_FORMAT_REFUSED");
  }
  // A main part over the part limit is a limit, not a format error; so is one whose elements
  // pass the tree's budget.
  const std::string huge(kPartEntryBytes, ' ');
  auto over = word_html_entry(put("huge.docx", docx(paras(1) + huge)));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "OFFICE_PREVIEW_LIMIT");
  std::string many;
  // Here the size is small, about 4 MB, and it is the number of elements that is too large.
  for (int i = 0; i < 700000; ++i) many += "<w:x/>";
  auto elements = word_html_entry(put("many.docx", docx(many)));
  ASSERT_FALSE(elements);
  EXPECT_EQ(elements.error().message, "OFFICE_PREVIEW_LIMIT");
  // A root that is not a document.
  auto members_doc = convert(package::testing::make_zip(
      {{"[Content_Types].xml",
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
        "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>"},
       {"_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
        "2006/relationships/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
       {"word/document.xml", "<w:settings " + std::string(kW) + "><w:body/></w:settings>"}}));
  // The content type and the relationship both call this part the main document, so only its root
  // element gives it away. The body inside it does not help.
  ASSERT_FALSE(members_doc);
  EXPECT_EQ(members_doc.error(), PackageError::Refused);
}

}  // namespace
}  // namespace tw::office::word
