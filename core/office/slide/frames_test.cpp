// Groups, graphic frames, pictures with their media and tables, drawn on slides.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "core/fs/positioned.h"
#include "core/office/slide/render.h"
#include "core/office/slide/slide.h"
#include "core/office/slide/slide_testing.h"

namespace tw::office::slide {
namespace frames_tests {

using testing::Deck;
using testing::make_deck;

// Builds small decks in memory, renders their first slide and checks the SVG text together with
// the recorded boxes and media items. The string helpers wrap XML from the inside out: a table or
// picture may go into a group, then through on_slide into a Deck. This function packs the Deck,
// opens the bytes as a package and renders slide 0. Positions go in as EMU, and the expected boxes
// and media places are fractions of a slide of 12192000 by 6858000. Relationship ids in the XML
// depend on the order of slide_rels, whose first entry is rId2.
Result<SlideSvg> render(const Deck& deck) {
  const std::string bytes = make_deck(deck);
  auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(bytes)));
  if (!package) return fail("not a package");
  return slide_package_to_svg(*package, 0);
}

// The search moves on by one character, so overlapping matches would count too. Tags such as
// "<image" cannot overlap themselves.
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != text.npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A 1×1 white PNG, made here.
std::string png() {
  // Writes one PNG chunk: the length of the data, the type, the data and a checksum.
  const auto chunk = [](std::string_view type, const std::string& data) {
    std::string out;
    const auto be = [&](std::uint32_t v) {
      // PNG numbers are big-endian, so the highest byte goes first.
      for (int s = 24; s >= 0; s -= 8) out += static_cast<char>(v >> s);
    };
    be(static_cast<std::uint32_t>(data.size()));
    // The checksum covers type and data but not the length, so these two are joined before crc32
    // sees them.
    const std::string body = std::string(type) + data;
    out += body;
    be(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
  };
  // The explicit length is needed because the literal holds zero bytes. Without it the string
  // would end at the first one and be empty.
  const std::string ihdr("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13);
  const std::string raw("\0\xFF\xFF\xFF", 4);
  // compress needs the buffer's capacity in size and puts the written length back there. The
  // string is cut to that length afterwards, or the chunk would carry stray zeros.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

// The prefix differs by owner: graphic frames use p:xfrm and pictures a:xfrm, while off and ext
// inside are in the a namespace for both.
std::string xfrm(std::string_view ns, long x, long y, long cx, long cy) {
  const std::string p(ns);
  return "<" + p + ":xfrm><a:off x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
         "\"/><a:ext cx=\"" + std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/></" + p +
         ":xfrm>";
}

// The id comes back as the shape of the recorded box, which is where the 7 in the group test comes
// from.
std::string table_frame(std::string_view frame_xfrm, std::string_view tbl, int id = 7) {
  return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"" + std::to_string(id) +
         "\" name=\"t\"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>" +
         std::string(frame_xfrm) +
         "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/"
         "table\"><a:tbl>" +
         std::string(tbl) + "</a:tbl></a:graphicData></a:graphic></p:graphicFrame>";
}

const std::string kSmallTable =
    "<a:tblGrid><a:gridCol w=\"1\"/><a:gridCol w=\"1\"/><a:gridCol w=\"2\"/></a:tblGrid>"
    "<a:tr h=\"0\"><a:tc/><a:tc/><a:tc/></a:tr><a:tr h=\"1\"><a:tc/><a:tc/><a:tc/></a:tr>";

// The transform is passed as ready XML, so a test can leave out or distort single parts of it,
// such as the child extent.
std::string group(std::string_view grp_xfrm, std::string_view children) {
  return "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"3\" name=\"g\"/><p:cNvGrpSpPr/><p:nvPr/>"
         "</p:nvGrpSpPr><p:grpSpPr>" +
         std::string(grp_xfrm) + "</p:grpSpPr>" + std::string(children) + "</p:grpSp>";
}

// The same wrapper also serves for layouts, since both hold a cSld with a shape tree.
std::string on_slide(std::string_view tree) {
  return "<p:cSld><p:spTree>" + std::string(tree) + "</p:spTree></p:cSld>";
}

// ---- groups ----

TEST(SlideGroups, ChildFramesMapThroughTheGroupTransform) {
  // The child sits at 50, 50 in the group's own coordinates. A group of 200 by 400 over a child
  // extent of 100 by 100 scales by 2 and 4, which gives 1000 + 50 * 2 = 1100 and 2000 + 50 * 4 =
  // 2200.
  const std::string child = table_frame(xfrm("p", 50, 50, 10, 10), kSmallTable);
  struct Case {
    std::string_view ch_ext;
    double x, y;  // slide EMU of the child's origin
  };
  // In the second case x is 1000 + 50 * 1 = 1050, while the height still scales by 4.
  const Case cases[] = {
      {"<a:chExt cx=\"100\" cy=\"100\"/>", 1100, 2200},
      // A child extent of width 0 keeps the scale 1 across.
      {"<a:chExt cx=\"0\" cy=\"100\"/>", 1050, 2200},
  };
  for (const Case& c : cases) {
    Deck deck;
    deck.slides = {on_slide(group(
        "<a:xfrm><a:off x=\"1000\" y=\"2000\"/><a:ext cx=\"200\" cy=\"400\"/><a:chOff x=\"0\" "
        "y=\"0\"/>" +
            std::string(c.ch_ext) + "</a:xfrm>",
        child))};
    auto s = render(deck);
    ASSERT_TRUE(s) << s.error().message;
    // A fatal check, because the lines below index the first box.
    ASSERT_EQ(s->boxes.size(), 1u) << c.ch_ext;
    EXPECT_DOUBLE_EQ(s->boxes[0].x, c.x / 12192000) << c.ch_ext;
    EXPECT_DOUBLE_EQ(s->boxes[0].y, c.y / 6858000) << c.ch_ext;
    EXPECT_EQ(s->boxes[0].shape, 7);
  }
}

// A group without p:grpSpPr has no transform to apply, so its child must be drawn without a g
// element around it.
TEST(SlideGroups, WithoutPropertiesTheChildrenStillDraw) {
  Deck deck;
  deck.slides = {on_slide(
      "<p:grpSp><p:nvGrpSpPr><p:cNvPr id=\"3\" name=\"g\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>" +
      table_frame(xfrm("p", 0, 0, 100, 100), kSmallTable) + "</p:grpSp>")};
  auto s = render(deck);
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->boxes.size(), 1u);
  EXPECT_EQ(count(s->svg, "<g>") + count(s->svg, "<g transform"), 0u) << s->svg;
}

TEST(SlideGroups, NestingStopsAtDepth32) {
  // The table is the innermost element and each pass wraps one more group around it, so levels is
  // the number of groups above the table.
  const auto nested = [](int levels) {
    std::string tree = table_frame(xfrm("p", 0, 0, 100, 100), kSmallTable);
    for (int i = 0; i < levels; ++i)
      tree = group("<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"10\" cy=\"10\"/></a:xfrm>", tree);
    Deck deck;
    deck.slides = {on_slide(tree)};
    return render(deck);
  };
  // These two calls pin the limit from both sides: a table inside 32 groups is drawn, and one more
  // group drops it.
  auto drawn = nested(32);
  ASSERT_TRUE(drawn) << drawn.error().message;
  EXPECT_EQ(drawn->boxes.size(), 1u);
  auto cut = nested(33);
  // Too deep a tree is no error. The slide still renders, only without the content below the
  // limit.
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->boxes.empty());
  EXPECT_EQ(cut->svg.find("foreignObject"), std::string::npos);
}

// ---- graphic frames ----

TEST(SlideFrames, ATableRecordsItsGridOnTheSlideOnly) {
  // The frame is as wide as the slide, so its box has the width 1.
  Deck deck;
  deck.slides = {on_slide(table_frame(xfrm("p", 0, 0, 12192000, 685800), kSmallTable))};
  auto s = render(deck);
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->boxes.size(), 1u);
  EXPECT_EQ(s->boxes[0].cols, (std::vector<double>{0.25, 0.25, 0.5}));
  // The row heights in the XML are 0 and 1 EMU, yet both rows are recorded as half of the table.
  EXPECT_EQ(s->boxes[0].rows, (std::vector<double>{0.5, 0.5}));
  EXPECT_DOUBLE_EQ(s->boxes[0].w, 1);

  // The same table on the layout must be drawn but not recorded, so that boxes describes only what
  // belongs to the slide itself.
  Deck layout;
  layout.layout = on_slide(table_frame(xfrm("p", 0, 0, 100, 100), kSmallTable));
  auto l = render(layout);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->boxes.empty());
  EXPECT_NE(l->svg.find("<foreignObject"), std::string::npos);
}

// Wraps any graphic data, and the uri says what kind it is. At 12700 EMU to the point the frame
// lies at 1, 2 and measures 100 by 50 points.
std::string frame_with(std::string_view uri, std::string_view data) {
  return "<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id=\"9\" name=\"f\"/>"
         "<p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr>" +
         xfrm("p", 12700, 25400, 1270000, 635000) + "<a:graphic><a:graphicData uri=\"" +
         std::string(uri) + "\">" + std::string(data) +
         "</a:graphicData></a:graphic></p:graphicFrame>";
}

// Its colour serves as a marker: finding #123456 in the SVG proves that the diagram's drawing part
// was read and painted.
const std::string kRectShape =
    "<p:sp><p:nvSpPr><p:cNvPr id=\"4\" name=\"r\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr>"
    "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"127000\" cy=\"127000\"/></a:xfrm><a:prstGeom "
    "prst=\"rect\"/><a:solidFill><a:srgbClr val=\"123456\"/></a:solidFill></p:spPr></p:sp>";

// Two bars on a chart space whose gradient background only the slide's own painting draws as a
// gradient (the chart alone paints it flat).
const std::string kBarChart =
    "<c:chartSpace xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
    "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\"><c:chart>"
    "<c:autoTitleDeleted val=\"1\"/><c:plotArea><c:barChart><c:barDir val=\"col\"/>"
    "<c:grouping val=\"clustered\"/><c:ser><c:idx val=\"0\"/><c:order val=\"0\"/>"
    "<c:val><c:numRef><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"2\"/>"
    "<c:pt idx=\"0\"><c:v>1</c:v></c:pt><c:pt idx=\"1\"><c:v>2</c:v></c:pt></c:numCache>"
    "</c:numRef></c:val></c:ser><c:axId val=\"1\"/><c:axId val=\"2\"/></c:barChart>"
    "<c:catAx><c:axId val=\"1\"/></c:catAx><c:valAx><c:axId val=\"2\"/></c:valAx>"
    "</c:plotArea></c:chart><c:spPr><a:gradFill><a:gsLst><a:gs pos=\"0\"><a:srgbClr "
    "val=\"AABBCC\"/></a:gs><a:gs pos=\"100000\"><a:srgbClr val=\"112233\"/></a:gs></a:gsLst>"
    "</a:gradFill></c:spPr></c:chartSpace>";

// Each case looks for a piece of SVG that only its own source can supply: the gradient of the
// chart space, the colour of the diagram's rectangle, or the embedded PNG.
TEST(SlideFrames, ChartsDiagramsAndObjectsDrawOnlyWhatTheFileHolds) {
  const std::string ns = " xmlns:dgm=\"http://schemas.openxmlformats.org/drawingml/2006/diagram\"";
  // The data part is rId2. No relationship has the id rId9, so the diagram has to draw without its
  // layout part.
  const std::string diagram_data = "<dgm:relIds r:dm=\"rId2\" r:lo=\"rId9\"/>";
  const std::string drawing = "<dsp:drawing xmlns:dsp=\"d\" " + std::string(testing::kNs) +
                              "><dsp:spTree>" + kRectShape + "</dsp:spTree></dsp:drawing>";
  // The object's spid equals o:spid here and not id, so the shape must be found by the former. Its
  // o:relid is resolved in the relationships of the VML part, not in those of the slide.
  const std::string vml =
      "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:"
      "office\"><v:shape id=\"_x0000_s1025\" o:spid=\"_x0000_s1026\"><v:imagedata "
      "o:relid=\"rId1\"/>"
      "</v:shape></xml>";
  struct Case {
    std::string name, frame;
    // When false, the data part does not name its drawing, although the slide still has a
    // relationship to it. The diagram then draws nothing.
    bool with_model_ext = true;
    std::string_view expect;  // in the body, or empty: the frame draws nothing
  };
  const Case cases[] = {
      {"chart from its part",
       frame_with("http://schemas.openxmlformats.org/drawingml/2006/chart",
                  "<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" "
                  "r:id=\"rId6\"/>"),
       true, "<linearGradient"},
      {"chart uri without chart child",
       frame_with("http://schemas.openxmlformats.org/drawingml/2006/chart", ""), true, ""},
      {"diagram from its drawing",
       frame_with("http://schemas.openxmlformats.org/drawingml/2006/diagram", diagram_data), true,
       "#123456"},
      {"diagram without dataModelExt",
       frame_with("http://schemas.openxmlformats.org/drawingml/2006/diagram", diagram_data), false,
       ""},
      {"object with its fallback picture",
       frame_with("http://schemas.openxmlformats.org/presentationml/2006/ole",
                  "<p:oleObj spid=\"_x0000_s1026\"><p:embed/><p:pic><p:nvPicPr><p:cNvPr id=\"5\" "
                  "name=\"o\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip "
                  "r:embed=\"rId4\"/></p:blipFill><p:spPr/></p:pic></p:oleObj>"),
       true, "data:image/png"},
      {"object from its VML shape",
       frame_with("http://schemas.openxmlformats.org/presentationml/2006/ole",
                  "<p:oleObj spid=\"_x0000_s1026\"><p:embed/></p:oleObj>"),
       true, "data:image/png"},
  };
  for (const Case& c : cases) {
    Deck deck;
    deck.slide_attrs = ns;
    deck.slides = {on_slide(c.frame)};
    // In this order the ids are rId2 for the data, rId3 for the drawing, rId4 for the image, rId5
    // for the VML and rId6 for the chart. The XML above uses these numbers, so a new entry belongs
    // at the end.
    deck.slide_rels = {{"diagramData", "../diagrams/data1.xml"},
                       {"diagramDrawing", "../diagrams/drawing1.xml"},
                       {"image", "../media/image1.png"},
                       {"vmlDrawing", "../drawings/vmlDrawing1.vml"},
                       {"chart", "../charts/chart1.xml"}};
    // All cases share the same parts. What differs is the frame and whether the data part points
    // to its drawing through rId3.
    deck.parts = {
        {"ppt/diagrams/data1.xml",
         "<dgm:dataModel" + ns + " " + std::string(testing::kNs) + "><dgm:extLst><a:ext>" +
             (c.with_model_ext ? "<dsp:dataModelExt xmlns:dsp=\"d\" relId=\"rId3\"/>" : "") +
             "</a:ext></dgm:extLst></dgm:dataModel>"},
        {"ppt/diagrams/drawing1.xml", drawing},
        {"ppt/media/image1.png", png()},
        {"ppt/drawings/vmlDrawing1.vml", vml},
        {"ppt/charts/chart1.xml", kBarChart},
        {"ppt/drawings/_rels/vmlDrawing1.vml.rels",
         testing::rels({{"image", "../media/image1.png"}})},
    };
    auto s = render(deck);
    ASSERT_TRUE(s) << c.name << ": " << s.error().message;
    // A frame that draws nothing may still leave other markup, so only paths and images are
    // counted.
    if (c.expect.empty())
      EXPECT_EQ(count(s->svg, "<path") + count(s->svg, "<image"), 0u) << c.name << s->svg;
    else
      EXPECT_NE(s->svg.find(c.expect), std::string::npos) << c.name << s->svg;
  }
}

// ---- pictures and media ----

std::string media_pic(std::string_view media_element, std::string_view link_rel,
                      std::string_view embed_rel, long x, bool blip = true) {
  // An empty link_rel or embed_rel leaves that reference out, so a test can give either one, both
  // or none.
  std::string nv_pr = "<p:nvPr><a:" + std::string(media_element);
  if (!link_rel.empty()) nv_pr += " r:link=\"" + std::string(link_rel) + "\"";
  nv_pr += "/>";
  if (!embed_rel.empty())
    nv_pr +=
        "<p:extLst><p:ext uri=\"{DAA4B4D4-6D71-4841-9C94-3DE7FCFB9230}\"><p14:media "
        "xmlns:p14=\"http://schemas.microsoft.com/office/powerpoint/2010/main\" r:embed=\"" +
        std::string(embed_rel) + "\"/></p:ext></p:extLst>";
  nv_pr += "</p:nvPr>";
  // The picture shows rId5, the poster in media_deck, and measures a tenth of the slide each way.
  // Without blip it has no blipFill at all.
  return "<p:pic><p:nvPicPr><p:cNvPr id=\"6\" name=\"v\"/><p:cNvPicPr/>" + nv_pr + "</p:nvPicPr>" +
         (blip ? "<p:blipFill><a:blip r:embed=\"rId5\"/></p:blipFill>" : "") + "<p:spPr>" +
         xfrm("a", x, 685800, 1219200, 685800) + "<a:prstGeom prst=\"rect\"/></p:spPr></p:pic>";
}

// Only the poster is given as a part. The clips are mere relationship targets, so media items must
// come from the target's name and not from the file's content.
Deck media_deck(std::string tree) {
  Deck deck;
  deck.slides = {on_slide(tree)};
  // rId2 ... rId5
  deck.slide_rels = {{"video", "../media/clip.mp4"},
                     {"audio", "../media/song.mp3"},
                     {"video", "../media/old.avi"},
                     {"image", "../media/poster.png"}};
  deck.parts = {{"ppt/media/poster.png", png()}};
  return deck;
}

TEST(SlidePictures, MediaItemsOfTheSlide) {
  struct Case {
    std::string name, tree;
    std::vector<std::pair<std::string, std::string>> items;  // kind, part
  };
  // The cases fix these rules: an embed id that does not resolve falls back to the link, an mp3
  // counts as audio even under videoFile, an mp4 under audioFile stays audio, and an avi gives no
  // item. Repeats are dropped only when part and place are both the same.
  const Case cases[] = {
      {"embedded video", media_pic("videoFile", "", "rId2", 0), {{"video", "ppt/media/clip.mp4"}}},
      {"link when the embed is missing",
       media_pic("videoFile", "rId2", "rId9", 0),
       {{"video", "ppt/media/clip.mp4"}}},
      {"video of an mp3 part",
       media_pic("videoFile", "", "rId3", 0),
       {{"audio", "ppt/media/song.mp3"}}},
      {"audio of an mp4 part",
       media_pic("audioFile", "", "rId2", 0),
       {{"audio", "ppt/media/clip.mp4"}}},
      {"not a media extension", media_pic("videoFile", "", "rId4", 0), {}},
      {"same part, same place",
       media_pic("videoFile", "", "rId2", 0) + media_pic("videoFile", "", "rId2", 0),
       {{"video", "ppt/media/clip.mp4"}}},
      {"same part, another place",
       media_pic("videoFile", "", "rId2", 0) + media_pic("videoFile", "", "rId2", 1219200),
       {{"video", "ppt/media/clip.mp4"}, {"video", "ppt/media/clip.mp4"}}},
  };
  for (const Case& c : cases) {
    auto s = render(media_deck(c.tree));
    ASSERT_TRUE(s) << s.error().message;
    ASSERT_EQ(s->media.size(), c.items.size()) << c.name;
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(s->media[i].kind, c.items[i].first) << c.name;
      EXPECT_EQ(s->media[i].part, c.items[i].second) << c.name;
    }
    // The poster must show in every case, even where the file gives no media item.
    EXPECT_NE(s->svg.find("data:image/png"), std::string::npos) << c.name;
  }
  // Offset and size are both a tenth of the slide: 1219200 / 12192000 and 685800 / 6858000 are
  // 0.1.
  auto s = render(media_deck(media_pic("videoFile", "", "rId2", 1219200)));
  ASSERT_EQ(s->media.size(), 1u);
  EXPECT_DOUBLE_EQ(s->media[0].x, 0.1);
  EXPECT_DOUBLE_EQ(s->media[0].y, 0.1);
  EXPECT_DOUBLE_EQ(s->media[0].w, 0.1);
  EXPECT_DOUBLE_EQ(s->media[0].h, 0.1);
}

TEST(SlidePictures, AtMost32ItemsAndNoneFromTheLayout) {
  std::string tree;
  // Each picture is moved by 12700 EMU, since items with the same part and place would be merged
  // and never reach the limit.
  for (int i = 0; i < 33; ++i) tree += media_pic("videoFile", "", "rId2", i * 12700);
  auto s = render(media_deck(tree));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->media.size(), 32u);
  // The limit applies to the media list only, so all 33 posters are still drawn.
  EXPECT_EQ(count(s->svg, "<image"), 33u);

  // The slide's own tree is empty here, so an item in the list could only come from the layout.
  Deck layout = media_deck("");
  layout.layout = on_slide(media_pic("videoFile", "", "rId2", 0));
  auto l = render(layout);
  ASSERT_TRUE(l);
  EXPECT_TRUE(l->media.empty());
}

TEST(SlidePictures, WithoutAnImageNothingIsDrawnButTheMediaStays) {
  // With no blip there is no poster to draw, but the clip must still be reported so that it can be
  // played.
  auto s = render(media_deck(media_pic("videoFile", "", "rId2", 0, false)));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->media.size(), 1u);
  // Searching for "stroke" as well makes sure that no outline is drawn in place of the picture.
  EXPECT_EQ(count(s->svg, "<path") + count(s->svg, "<image") + count(s->svg, "stroke"), 0u)
      << s->svg;
}

// ---- tables ----

std::string table_html(std::string_view tbl, Deck deck = {}) {
  // Replaces the slides of the given deck but keeps its other settings, such as parts and
  // relationships. The frame of 3810000 by 1270000 EMU comes out as 300 by 100 in the HTML.
  deck.slides = {on_slide(table_frame(xfrm("p", 0, 0, 3810000, 1270000), tbl))};
  auto s = render(deck);
  // A fatal check would need a function that returns nothing, so the failure is recorded here and
  // the next line leaves with an empty string.
  EXPECT_TRUE(s) << s.error().message;
  if (!s) return "";
  const auto at = s->svg.find("<foreignObject");
  // Returns the text from the opening tag up to the closing one, so checks on the table cannot
  // match other parts of the slide. Without a table the result is empty.
  return at == std::string::npos ? "" : s->svg.substr(at, s->svg.find("</foreignObject>") - at);
}

// Three columns of 1270000 EMU are 100 each and fill the frame's width of 300 exactly.
const std::string kGrid3 =
    "<a:tblGrid><a:gridCol w=\"1270000\"/><a:gridCol w=\"1270000\"/><a:gridCol "
    "w=\"1270000\"/></a:tblGrid>";

TEST(SlideTables, WithoutAStyleCellsHaveNoBordersAndTheDefaultPadding) {
  // The row has no h attribute, which is why its height is expected as 0px below.
  const std::string html = table_html(kGrid3 + "<a:tr><a:tc/><a:tc/><a:tc/></a:tr>");
  // The width appears on the frame, the table and the columns, and all three must agree.
  EXPECT_NE(html.find("<foreignObject x=\"0\" y=\"0\" width=\"300\" height=\"100\" "
                      "style=\"overflow:visible\"><div xmlns=\"http://www.w3.org/1999/xhtml\">"
                      "<table style=\"border-collapse:collapse;table-layout:fixed;width:300px\">"
                      "<colgroup><col style=\"width:100px\"/>"),
            std::string::npos)
      << html;
  // Every side is written as none rather than left out, and the padding runs top, right, bottom,
  // left.
  EXPECT_NE(html.find("<tr style=\"height:0px\"><td style=\"padding:3.6px 7.2px 3.6px 7.2px;"
                      "vertical-align:top;overflow:visible;border-left:none;border-right:none;"
                      "border-top:none;border-bottom:none\"></td>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("background"), std::string::npos);
}

TEST(SlideTables, MergedCellsAndSpans) {
  struct Case {
    std::string name, row;
    // One entry for each td that must appear, so its length also checks which cells are left out.
    // An empty string means a td without a span.
    std::vector<std::string_view> tds;  // the attributes before style of each written cell
  };
  // Cells marked hMerge or vMerge lie under another cell and write no td. Spans of 0, -3 and x
  // count as 1, a span is cut at 256 even on this grid of three columns, and cells beyond the grid
  // are dropped.
  const Case cases[] = {
      {"span then hMerge",
       "<a:tc gridSpan=\"2\"/><a:tc hMerge=\"1\"/><a:tc/>",
       {" colspan=\"2\"", ""}},
      {"bad spans count 1",
       "<a:tc gridSpan=\"0\"/><a:tc gridSpan=\"-3\"/><a:tc gridSpan=\"x\"/>",
       {"", "", ""}},
      {"a huge span is 256", "<a:tc gridSpan=\"1000\"/>", {" colspan=\"256\""}},
      {"a fourth cell is left out", "<a:tc/><a:tc/><a:tc/><a:tc/>", {"", "", ""}},
      {"row span and the cell it covers",
       "<a:tc rowSpan=\"3\"/><a:tc vMerge=\"1\"/><a:tc/>",
       {" rowspan=\"3\"", ""}},
  };
  for (const Case& c : cases) {
    const std::string html = table_html(kGrid3 + "<a:tr>" + c.row + "</a:tr>");
    std::vector<std::string> got;
    // Takes the text between "<td" and " style=", so a span keeps its leading space. The 3 is the
    // length of "<td".
    for (auto at = html.find("<td"); at != html.npos; at = html.find("<td", at + 1))
      got.push_back(html.substr(at + 3, html.find(" style=", at) - at - 3));
    // Stops the test on a wrong count, since the loop below uses one index for both lists.
    ASSERT_EQ(got.size(), c.tds.size()) << c.name << html;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.tds[i]) << c.name;
  }
}

TEST(SlideTables, CellBordersOfTheirOwn) {
  // Puts the given properties into the first and only cell of a row, so a border found in the HTML
  // comes from them.
  const auto cell = [](std::string_view tc_pr) {
    return table_html(kGrid3 + "<a:tr><a:tc><a:tcPr>" + std::string(tc_pr) +
                      "</a:tcPr></a:tc></a:tr>");
  };
  // A line of 12700 EMU is 1px wide, and the preset dash becomes the CSS style dashed.
  EXPECT_NE(cell("<a:lnL w=\"12700\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"
                 "<a:prstDash val=\"dash\"/></a:lnL>")
                .find("border-left:1px dashed #ff0000"),
            std::string::npos);
  EXPECT_NE(cell("<a:lnR w=\"12700\"><a:solidFill><a:srgbClr val=\"FF0000\"/></a:solidFill>"
                 "<a:prstDash val=\"solid\"/></a:lnR>")
                .find("border-right:1px solid #ff0000"),
            std::string::npos);
  // 3175 / 12700 gives 0.5px, and a line without prstDash is solid. A colour with alpha is written
  // as rgba instead of hex, and the test leaves the exact alpha value open.
  EXPECT_NE(cell("<a:lnT w=\"3175\"><a:solidFill><a:srgbClr val=\"00FF00\"><a:alpha val=\"50000\"/>"
                 "</a:srgbClr></a:solidFill></a:lnT>")
                .find("border-top:0.5px solid rgba(0,255,0,"),
            std::string::npos);
  // An explicit noFill gives the same result as a side without a line.
  EXPECT_NE(cell("<a:lnL><a:noFill/></a:lnL>").find("border-left:none"), std::string::npos);
}

TEST(SlideTables, TheBuiltInAccentStyle) {
  // Three rows are the fewest that show the header, one band and the change to the next band.
  const std::string rows = "<a:tr><a:tc/></a:tr><a:tr><a:tc/></a:tr><a:tr><a:tc/></a:tr>";
  const std::string grid1 = "<a:tblGrid><a:gridCol w=\"1270000\"/></a:tblGrid>";
  const std::string html = table_html(
      "<a:tblPr firstRow=\"1\" bandRow=\"1\"><a:tableStyleId>{00000000-0000-0000-0000-"
      "000000000000}</a:tableStyleId></a:tblPr>" +
      grid1 + rows);
  // Collects one colour for each row in document order. The 17 is the length of
  // "background-color:" and the 7 that of a colour such as #aabbcc.
  std::vector<std::string> backgrounds;
  for (auto at = html.find("background-color:"); at != html.npos;
       at = html.find("background-color:", at + 1))
    backgrounds.push_back(html.substr(at + 17, 7));
  // Every row must have a background, or the comparisons below would read past the end.
  ASSERT_EQ(backgrounds.size(), 3u) << html;
  // The header differs from the first band and the first band from the second. Header and second
  // band are not compared.
  EXPECT_NE(backgrounds[0], backgrounds[1]);
  EXPECT_NE(backgrounds[1], backgrounds[2]);
  // Inner borders are the light 1 pt lines; the first row's 3 pt line is on no table edge here.
  EXPECT_NE(html.find("border-bottom:1px solid"), std::string::npos) << html;
  EXPECT_EQ(html.find("border-bottom:3px"), std::string::npos) << html;

  // The ids of "no style", in either case, leave the table plain.
  for (std::string_view id :
       {"{5940675A-B579-460E-94D1-54222C63F5DA}", "{5940675a-b579-460e-94d1-54222c63f5da}"}) {
    // firstRow is set here too, so the test shows that the header flag alone brings no colours.
    const std::string plain =
        table_html("<a:tblPr firstRow=\"1\"><a:tableStyleId>" + std::string(id) +
                   "</a:tableStyleId></a:tblPr>" + grid1 + rows);
    EXPECT_EQ(plain.find("background"), std::string::npos) << id;
  }
}

TEST(SlideTables, ThePackageDefaultStyleApplies) {
  // The default is written {X} and the style {x}, so the test also requires that style ids match
  // without regard to case.
  Deck deck;
  deck.parts = {{"ppt/tableStyles.xml",
                 "<a:tblStyleLst " + std::string(testing::kNs) +
                     " def=\"{X}\"><a:tblStyle styleId=\"{x}\" styleName=\"s\"><a:wholeTbl>"
                     "<a:tcStyle><a:fill><a:solidFill><a:srgbClr val=\"ABCDEF\"/></a:solidFill>"
                     "</a:fill></a:tcStyle></a:wholeTbl></a:tblStyle></a:tblStyleLst>"}};
  // The presentation's relationship to its table styles.
  deck.presentation_rels = {{"tableStyles", "tableStyles.xml"}};
  // The table has no tblPr and names no style, so the colour can only come from the package
  // default.
  const std::string html =
      table_html("<a:tblGrid><a:gridCol w=\"1270000\"/></a:tblGrid><a:tr><a:tc/></a:tr>", deck);
  EXPECT_NE(html.find("background-color:#abcdef"), std::string::npos) << html;
}

}  // namespace frames_tests
}  // namespace tw::office::slide
