// The drawing layer of a sheet: anchors read and placed over the grid, pictures, shapes, charts
// and slicers shown, what is left out counted into the "drawings" hint, and the slicer box.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "core/fs/positioned.h"
#include "core/office/sheet/drawings.h"
#include "core/office/sheet/sheet.h"
#include "core/office/sheet/sheet_testing.h"
#include "core/office/slide/slide.h"

namespace tw::office::sheet {
namespace {

using namespace testing;

// A picture of 2 × 2 pixels.
std::string tiny_png() {
  static const unsigned char bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
      0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
      0xcf, 0xc0, 0xc0, 0xf0, 0x1f, 0x8c, 0x80, 0x18, 0x00, 0x1d, 0xf0, 0x03, 0xfd, 0xd3, 0xd0,
      0x7d, 0x26, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The length is passed explicitly because the bytes contain zeros, at which a plain C string
  // would end.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Keeps the workbook's bytes next to the package that was opened over them. The package is
// declared last and so is released first.
struct OpenedWorkbook {
  std::shared_ptr<std::string> bytes;
  std::shared_ptr<OoxmlPackage> package;
};

OpenedWorkbook open_book(const Workbook& book) {
  auto bytes = std::make_shared<std::string>(make_workbook(book));
  auto package = OoxmlPackage::open(std::shared_ptr<fs::RandomReader>(fs::bytes_reader(*bytes)));
  EXPECT_TRUE(package);
  return {bytes, package ? *package : nullptr};
}

// Renders the first sheet and passes the result through check_inert, so the tests that call this
// also check that their HTML carries no script. A failed render is reported and gives an empty
// result.
SheetHtml render(const Workbook& book) {
  OpenedWorkbook opened = open_book(book);
  auto html = sheet_to_html_package(*opened.package, 0);
  EXPECT_TRUE(html);
  if (!html) return {};
  check_inert(html->html);
  return std::move(*html);
}

// Offsets are in EMU, 9525 to a CSS pixel, so 95250 moves the marker by 10 pixels. Columns and
// rows count from 0.
std::string marker(std::string_view name, int col, long col_off, int row, long row_off) {
  return "<xdr:" + std::string(name) + "><xdr:col>" + std::to_string(col) + "</xdr:col><xdr:colOff>" +
         std::to_string(col_off) + "</xdr:colOff><xdr:row>" + std::to_string(row) +
         "</xdr:row><xdr:rowOff>" + std::to_string(row_off) + "</xdr:rowOff></xdr:" +
         std::string(name) + ">";
}

// Without `xfrm` the picture has no size of its own, and the anchor has to supply one. The embed
// id must be that of a relationship in the book's drawing_rels for the picture to be found.
std::string picture(std::string_view embed, std::string_view xfrm = "") {
  return "<xdr:pic><xdr:nvPicPr><xdr:cNvPr id=\"2\" name=\"P\"/><xdr:cNvPicPr/></xdr:nvPicPr>"
         "<xdr:blipFill><a:blip r:embed=\"" +
         std::string(embed) + "\"/></xdr:blipFill><xdr:spPr>" + std::string(xfrm) +
         "<a:prstGeom prst=\"rect\"/></xdr:spPr></xdr:pic>";
}

// `hidden` is pasted straight after the name's closing quote, so it must start with a space. The
// default size of 914400 EMU is one inch, which is 96 pixels or 72 points.
std::string shape(std::string_view hidden = "", std::int64_t cx = 914400, std::int64_t cy = 914400) {
  return "<xdr:sp><xdr:nvSpPr><xdr:cNvPr id=\"3\" name=\"S\"" + std::string(hidden) +
         "/><xdr:cNvSpPr/></xdr:nvSpPr><xdr:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) +
         "\"/></a:xfrm><a:prstGeom prst=\"rect\"/><a:solidFill><a:srgbClr val=\"FF0000\"/>"
         "</a:solidFill></xdr:spPr></xdr:sp>";
}

// The children go directly into graphicData, where the chart or slicer is looked for. As with
// shape(), `hidden` needs its leading space.
std::string frame(std::string_view data_children, std::string_view hidden = "") {
  return "<xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id=\"4\" name=\"F\"" +
         std::string(hidden) +
         "/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr><xdr:xfrm><a:off x=\"0\" y=\"0\"/>"
         "<a:ext cx=\"0\" cy=\"0\"/></xdr:xfrm><a:graphic><a:graphicData uri=\"u\">" +
         std::string(data_children) + "</a:graphicData></a:graphic></xdr:graphicFrame>";
}

// Both markers sit at the top left corner of their cells, so the end column and row are not
// covered. From (1, 2) to (3, 5) the object spans two columns and three rows.
std::string two_cell(std::string_view object, int c0, int r0, int c1, int r1) {
  return "<xdr:twoCellAnchor>" + marker("from", c0, 0, r0, 0) + marker("to", c1, 0, r1, 0) +
         std::string(object) + "<xdr:clientData/></xdr:twoCellAnchor>";
}

// The size is given in EMU: 1905000 by 952500 is 200 by 100 pixels.
std::string one_cell(std::string_view object, int c0, int r0, std::int64_t cx, std::int64_t cy) {
  return "<xdr:oneCellAnchor>" + marker("from", c0, 0, r0, 0) + "<xdr:ext cx=\"" +
         std::to_string(cx) + "\" cy=\"" + std::to_string(cy) + "\"/>" + std::string(object) +
         "<xdr:clientData/></xdr:oneCellAnchor>";
}

// The target is relative to the drawing part, so it leads to xl/media/image1.png, the name under
// which the tests store the picture. Its id is the one they hand to picture().
const Rel kImageRel{"rIdI", office_rel("image"), "../media/image1.png"};

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  // Moves on by one character after a match, so overlapping matches are counted too.
  for (auto at = text.find(what); at != text.npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The SVG documents of the overlay's images, with their placement styles.
std::vector<std::pair<std::string, std::string>> svg_images(const std::string& html) {
  std::vector<std::pair<std::string, std::string>> out;
  // The pattern spells out the tag exactly as lay_over_drawings writes it, with the attributes in
  // that order. If that markup changes, this finds nothing and the tests that count images fail.
  // An image whose base64 does not decode is still listed, with empty text.
  static const std::regex img("<img src=\"data:image/svg\\+xml;base64,([^\"]*)\" alt=\"\" style=\"([^\"]*)\"/>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), img); it != std::sregex_iterator(); ++it)
    out.emplace_back(base64_decode((*it)[1].str()).value_or(""), (*it)[2].str());
  return out;
}

// Default columns are 66 pixels after the 32-pixel row numbers; rows of 15 points are 20
// pixels below the 20-pixel header.
TEST(SheetDrawings, ObjectsSitOverTheirCells) {
  Workbook book;
  // The first picture starts at 32 + 66 = 98 pixels across and 20 + 2 × 20 = 60 down, and covers 2
  // × 66 by 3 × 20 pixels. The last one starts at 32 + 2 × 66 + 10 = 174 across and 20 + 10 × 20 =
  // 220 down.
  book.drawing = two_cell(picture("rIdI"), 1, 2, 3, 5) +
                 one_cell(shape(), 0, 8, 1905000, 952500) +
                 // A picture anchor without its own extent takes the picture's.
                 "<xdr:oneCellAnchor>" + marker("from", 2, 95250, 10, 0) +
                 picture("rIdI", "<a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext cx=\"476250\" cy=\"190500\"/></a:xfrm>") +
                 "<xdr:clientData/></xdr:oneCellAnchor>";
  book.drawing_rels = {kImageRel};
  book.parts = {{"xl/media/image1.png", tiny_png()}};
  const SheetHtml html = render(book);

  EXPECT_EQ(html.hints, std::vector<std::string>{});
  EXPECT_NE(html.html.find("<div style=\"position:relative;width:max-content\"><table class=\"sh\">"),
            std::string::npos);
  EXPECT_TRUE(html.html.ends_with("</div>"));
  // The table is exactly as wide as its columns (32 + 5 × 66, the shape's 200 pixels reaching
  // column E), so they keep their widths.
  EXPECT_NE(html.html.find("font-size:11pt;width:362px}"), std::string::npos);
  // From B3 to D6.
  EXPECT_NE(html.html.find("<img src=\"data:image/png;base64,"), std::string::npos);
  EXPECT_NE(html.html.find("style=\"position:absolute;left:98px;top:60px;width:132px;height:60px;z-index:1\"/>"),
            std::string::npos);
  // From C11 plus 10 pixels, 50 × 20 pixels from the picture's own extent.
  EXPECT_NE(html.html.find("style=\"position:absolute;left:174px;top:220px;width:50px;height:20px;z-index:1\"/>"),
            std::string::npos);

  // The shape at A9, 200 × 100 pixels: its image 8 pixels larger, 4 pixels up and left.
  const auto svgs = svg_images(html.html);
  ASSERT_EQ(svgs.size(), 1u);
  // The shape itself starts at 32 across and 20 + 8 × 20 = 180 down. The image's margin takes 4
  // off each, giving 28 and 176.
  EXPECT_EQ(svgs[0].second, "position:absolute;left:28px;top:176px;width:208px;height:108px;z-index:1");
  // The viewBox is in points, three quarters of a pixel: 200 × 100 pixels are 150 × 75 points, and
  // 3 points of margin on each side make 156 × 81.
  EXPECT_NE(svgs[0].first.find("viewBox=\"-3 -3 156 81\" width=\"208\" height=\"108\" preserveAspectRatio=\"none\""),
            std::string::npos);
  EXPECT_NE(svgs[0].first.find("#ff0000"), std::string::npos) << svgs[0].first;
}

// What the preview cannot show raises the hint; hidden objects neither show nor raise it.
TEST(SheetDrawings, LeftOutObjectsRaiseTheDrawingsHint) {
  // `hint` says whether "drawings" is expected among the hints, and `images` how many SVG images
  // the overlay holds.
  struct Case {
    const char* what;
    std::string drawing;
    bool hint;
    std::size_t images;
  };
  // The frame's data has no chart and no slicer, so collect_sheet_drawings already leaves it out.
  const std::string smart_art = frame("<dgm:relIds xmlns:dgm=\"urn:d\" r:dm=\"rId9\"/>");
  // This frame does have a chart element and is therefore kept when the drawing is read. It is
  // counted only later, when lay_over_drawings gets no SVG for it, so the case covers the second
  // place where objects are dropped.
  const std::string chart_nowhere =
      frame("<c:chart xmlns:c=\"http://schemas.openxmlformats.org/drawingml/2006/chart\" r:id=\"rIdMissing\"/>");
  const Case cases[] = {
      {"hidden shape", two_cell(shape(" hidden=\"1\""), 0, 0, 2, 2), false, 0},
      {"hidden frame", two_cell(frame("", " hidden=\"true\""), 0, 0, 2, 2), false, 0},
      {"a frame without a chart", two_cell(smart_art, 0, 0, 2, 2), true, 0},
      {"a chart that does not resolve", two_cell(chart_nowhere, 0, 0, 2, 2), true, 0},
      {"a picture without its part", two_cell(picture("rIdNone"), 0, 0, 2, 2), true, 0},
      {"an anchor without from or pos",
       "<xdr:oneCellAnchor><xdr:ext cx=\"9525\" cy=\"9525\"/>" + shape() + "</xdr:oneCellAnchor>", true, 0},
      {"a negative row", "<xdr:oneCellAnchor>" + marker("from", 0, 0, -1, 0) +
                             "<xdr:ext cx=\"95250\" cy=\"95250\"/>" + shape() + "</xdr:oneCellAnchor>",
       true, 0},
      {"an absolute anchor", "<xdr:absoluteAnchor><xdr:pos x=\"0\" y=\"0\"/><xdr:ext cx=\"95250\" cy=\"95250\"/>" +
                                 shape() + "<xdr:clientData/></xdr:absoluteAnchor>",
       false, 1},
      // Below the rendered rows: no placement, and nothing counted.
      {"an anchor past the last row", two_cell(shape(), 0, 5000, 2, 5002), false, 0},
  };
  for (const Case& c : cases) {
    Workbook book;
    book.drawing = c.drawing;
    const SheetHtml html = render(book);
    // Looks for this one hint and lets others pass, unlike the tests that compare the whole list.
    const bool hint = std::find(html.hints.begin(), html.hints.end(), "drawings") != html.hints.end();
    EXPECT_EQ(hint, c.hint) << c.what;
    EXPECT_EQ(svg_images(html.html).size(), c.images) << c.what;
    // With nothing placed the grid has no wrapper.
    if (c.images == 0) {
      EXPECT_TRUE(html.html.starts_with("<style>")) << c.what;
    }
  }
}

// Only the first 200 anchors are shown, and the sheet says that the rest is left out.
TEST(SheetDrawings, AnchorsPastTwoHundredAreDroppedWithTheHint) {
  Workbook book;
  book.drawing_rels = {kImageRel};
  book.parts = {{"xl/media/image1.png", tiny_png()}};
  // One picture per row, each over a single cell of the first column. Anchors 0 to 199 are kept
  // and the other 50 are counted as skipped.
  for (int i = 0; i < 250; ++i) book.drawing += two_cell(picture("rIdI"), 0, i, 1, i + 1);
  const SheetHtml html = render(book);
  EXPECT_EQ(occurrences(html.html, "<img src=\"data:image/png"), 200u);
  // Comparing the whole list also checks that the hint is given once, however many objects are
  // left out.
  EXPECT_EQ(html.hints, std::vector<std::string>{"drawings"});

  // 200 are fine.
  book.drawing.clear();
  // Exactly at the limit: the last anchor has number 199, which is still below it. The picture and
  // its relationship are kept from the first half of the test.
  for (int i = 0; i < 200; ++i) book.drawing += two_cell(picture("rIdI"), 0, i, 1, i + 1);
  EXPECT_EQ(render(book).hints, std::vector<std::string>{});
}

// The overlay stops once it is past 48 MiB, and the sheet says that objects are left out.
TEST(SheetDrawings, ObjectsPastTheOverlayLimitAreDroppedWithTheHint) {
  Workbook book;
  book.drawing_rels = {kImageRel};
  // A picture of 1 MiB: its data URI is about 1.4 MB.
  book.parts = {{"xl/media/image1.png", tiny_png() + std::string(1 << 20, '\0')}};
  // All 60 would need about 84 MB, well past the limit, while their number stays far below the
  // anchor limit, so the two limits are not mixed up.
  for (int i = 0; i < 60; ++i) book.drawing += two_cell(picture("rIdI"), 0, i, 1, i + 1);
  const SheetHtml html = render(book);
  // The limit of 50,331,648 bytes divided by some 1,398,200 characters per picture is just under
  // 36, so about 36 pictures are shown. The bounds below leave room for changes in the surrounding
  // markup.
  const std::size_t shown = occurrences(html.html, "<img src=\"data:image/png");
  EXPECT_GT(shown, 30u);
  EXPECT_LT(shown, 40u);
  EXPECT_EQ(html.hints, std::vector<std::string>{"drawings"});
  // The wrapper is still closed after the overlay was cut short, because whole objects are dropped
  // and never part of one.
  EXPECT_TRUE(html.html.ends_with("</div>"));
}

// Comments and legacy drawings are reported through the hints, never drawn.
TEST(SheetDrawings, CommentsAndLegacyPartsGiveTheirHints) {
  struct Case {
    const char* what;
    std::vector<Rel> rels;
    std::string sheet_tail;
    std::vector<std::string> hints;
  };
  const Rel comments{"rIdC", office_rel("comments"), "../comments1.xml"};
  const Rel vml{"rIdV", office_rel("vmlDrawing"), "../drawings/vmlDrawing1.vml"};
  const Rel background{"rIdB", office_rel("image"), "../media/image1.png"};
  // The lists are compared whole, so the first case also shows that a legacy drawing beside
  // comments adds no hint of its own. The last case has a drawing element whose id leads nowhere.
  const Case cases[] = {
      {"comments with their legacy drawing", {comments, vml}, "", {"notes"}},
      {"the legacy drawing alone", {vml}, "", {"drawings"}},
      {"a background picture", {background}, "", {"drawings"}},
      {"a drawing element without its relationship", {}, "<drawing r:id=\"rIdX\"/>", {"drawings"}},
  };
  for (const Case& c : cases) {
    Workbook book;
    book.sheet += c.sheet_tail;
    book.sheet_rels = c.rels;
    EXPECT_EQ(render(book).hints, c.hints) << c.what;
  }
}

// ---- slicers ----

std::string slicer_package_parts(Workbook& book, const std::string& slicer_attrs,
                                 const std::string& cache_items, const std::string& tabular_attrs,
                                 const std::string& shared_items) {
  // Fills in the relationships and parts that lead from the sheet to the slicer, from the workbook
  // to its cache, and on to the pivot cache with the item texts. It overwrites what the book held
  // there and returns the drawing, which the caller has to store.
  book.sheet_rels = {{"rIdL", office2007_rel("slicer"), "../slicers/slicer1.xml"}};
  book.workbook_rels = {
      {"rIdC", office2007_rel("slicerCache"), "slicerCaches/slicerCache1.xml"},
      {"rIdP", office_rel("pivotCacheDefinition"), "pivotCache/pivotCacheDefinition1.xml"}};
  // The slicer wanted is second in its part, and its field is second in the pivot cache, so a
  // lookup by position instead of by name would pick the wrong one. `tabular_attrs` follows a
  // closing quote directly and must start with a space when it is not empty.
  book.parts = {
      {"xl/slicers/slicer1.xml",
       "<slicers xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
       "<slicer name=\"Other\" cache=\"Slicer_Other\"/><slicer name=\"Fruit\" " +
           slicer_attrs + "/></slicers>"},
      {"xl/slicerCaches/slicerCache1.xml",
       "<slicerCacheDefinition xmlns=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\" "
       "name=\"Slicer_Fruit\" sourceName=\"Fruit\"><data><tabular pivotCacheId=\"1\"" +
           tabular_attrs + "><items>" + cache_items + "</items></tabular></data></slicerCacheDefinition>"},
      {"xl/pivotCache/pivotCacheDefinition1.xml",
       "<pivotCacheDefinition xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
       "<cacheFields count=\"2\"><cacheField name=\"Price\"><sharedItems><n v=\"1\"/></sharedItems>"
       "</cacheField><cacheField name=\"Fruit\"><sharedItems>" +
           shared_items + "</sharedItems></cacheField></cacheFields></pivotCacheDefinition>"}};
  return two_cell(frame("<sle:slicer xmlns:sle=\"http://schemas.microsoft.com/office/drawing/2010/slicer\" name=\"Fruit\"/>"),
                  1, 1, 3, 8);
}

// The slicer's model, read from the hand-made package.
SlicerModel slicer_model(const std::string& attrs, const std::string& items = "",
                         const std::string& tabular = "", const std::string& shared = "") {
  // Calls find_slicer and render_slicer directly, without the grid or the anchors, so the tests
  // can look at the model's fields instead of searching HTML.
  Workbook book;
  book.drawing = slicer_package_parts(book, attrs, items, tabular, shared);
  OpenedWorkbook opened = open_book(book);
  OfficeTheme theme = read_theme_colors(nullptr);
  // A colour unlike the default theme's, so a style that asks for the fourth accent shows that it
  // was looked up in this theme.
  theme.colors["accent4"] = 0xFF123456;
  // The vector owns the tree that `slicer` points into and has to stay alive until render_slicer
  // is done.
  std::vector<std::shared_ptr<const xml::XmlTree>> parts = {
      opened.package->package_xml("xl/slicers/slicer1.xml")};
  const xml::XmlNode* slicer = find_slicer(parts, "Fruit");
  EXPECT_TRUE(slicer);
  if (!slicer) return {};
  return render_slicer(SlicerContext{theme, "Fruit", *opened.package, "xl/workbook.xml"},
                       slicer->attributes);
}

// Puts an item's state behind its text so that a whole list compares at once: "+" for selected,
// "~" for no data. "Plum+~" is both.
std::vector<std::string> item_texts(const SlicerModel& model) {
  std::vector<std::string> out;
  for (const SlicerItem& i : model.items)
    out.push_back(i.text + (i.selected ? "+" : "") + (i.no_data ? "~" : ""));
  return out;
}

TEST(Slicers, StyleCaptionAndLayoutFromTheAttributes) {
  struct Case {
    std::string attrs;
    std::uint32_t accent;
    bool dark;
    std::optional<std::string> caption;
    std::uint32_t columns;
    double height;
  };
  // Columns are held between 1 and 20 and heights between 8 and 200 pixels: a rowHeight of 50000
  // is 5.25 pixels and becomes 8. A missing caption falls back to the slicer's name, an empty one
  // stays empty, and showCaption="0" removes it. A style name that is not recognised gives the
  // grey accent but can still be dark.
  const Case cases[] = {
      {"", 0xFF4472C4, false, "Fruit", 1, 26},  // the default theme's accent1
      {"style=\"SlicerStyleDark4\"", 0xFF123456, true, "Fruit", 1, 26},
      {"style=\"SlicerStyleOther2\"", 0xFF7F7F7F, false, "Fruit", 1, 26},
      {"style=\"MyDarkStyle\"", 0xFF7F7F7F, true, "Fruit", 1, 26},
      {"style=\"\"", 0xFF7F7F7F, false, "Fruit", 1, 26},
      {"caption=\"Fruits\" columnCount=\"0\" rowHeight=\"241300\"", 0xFF4472C4, false, "Fruits", 1, 241300.0 / 9525},
      {"caption=\"\" columnCount=\"50\" rowHeight=\"50000\"", 0xFF4472C4, false, "", 20, 8},
      {"showCaption=\"0\" columnCount=\"+3\" rowHeight=\"x\"", 0xFF4472C4, false, std::nullopt, 3, 26},
      {"columnCount=\"-2\" rowHeight=\"1e9\"", 0xFF4472C4, false, "Fruit", 1, 200},
  };
  for (const Case& c : cases) {
    const SlicerModel m = slicer_model(c.attrs);
    EXPECT_EQ(m.accent, c.accent) << c.attrs;
    EXPECT_EQ(m.dark, c.dark) << c.attrs;
    EXPECT_EQ(m.caption, c.caption) << c.attrs;
    EXPECT_EQ(m.columns, c.columns) << c.attrs;
    EXPECT_DOUBLE_EQ(m.item_height, c.height) << c.attrs;
    // None of the cases names a cache, so there is nothing to take items from, and the layout must
    // be read all the same.
    EXPECT_TRUE(m.items.empty()) << c.attrs;
  }
}

TEST(Slicers, ItemsFromTheCacheAndThePivotCache) {
  // Shared items are addressed by position: 0 Apple, 1 Pear, 2 the missing value shown as
  // "(blank)", 3 a string without a value shown as empty text, 4 Plum.
  const std::string shared = "<s v=\"Apple\"/><s v=\"Pear\"/><m/><s/><s v=\"Plum\"/>";
  // The indexes 9 and -1 and the item without an index point at no shared item and must disappear.
  // The others cover selected, without data, and both together.
  const std::string items =
      "<i x=\"0\" s=\"1\"/><i x=\"1\" nd=\"1\"/><i x=\"2\" s=\"1\"/><i x=\"9\"/><i x=\"-1\"/>"
      "<i/><i x=\"3\"/><i x=\"4\" s=\"1\" nd=\"1\"/>";
  // By default the items without data move behind the rest, and both groups keep the cache's
  // order. With showMissing="0", as checked next, the cache's order is left as it is.
  EXPECT_EQ(item_texts(slicer_model("cache=\"Slicer_Fruit\"", items, "", shared)),
            (std::vector<std::string>{"Apple+", "(blank)+", "", "Pear~", "Plum+~"}));
  EXPECT_EQ(item_texts(slicer_model("cache=\"Slicer_Fruit\"", items, " showMissing=\"0\"", shared)),
            (std::vector<std::string>{"Apple+", "Pear~", "(blank)+", "", "Plum+~"}));
  // A cache that is not there, and a source field the pivot cache lacks: no items.
  EXPECT_TRUE(slicer_model("cache=\"Slicer_None\"", items, "", shared).items.empty());
  // With no shared items, every index is out of range.
  EXPECT_TRUE(slicer_model("cache=\"Slicer_Fruit\"", items, "", "").items.empty());
}

TEST(Slicers, TheBox) {
  SlicerModel light;
  // The angle brackets check that the caption is escaped on its way into the HTML.
  light.caption = "Fruit <b>";
  light.columns = 2;
  light.item_height = 241300.0 / 9525;
  // The last item is selected and without data at once. It is expected in grey below, so the lack
  // of data outweighs the selection.
  light.items = {{"On", true, false}, {"Off", false, false}, {"Empty", true, true}};
  const std::string html = slicer_html(light, 150, 80.5);
  // accent1 #4472c4: 45 % towards white for the edge, 60 % for the selected items.
  EXPECT_TRUE(html.starts_with("<div style=\"box-sizing:border-box;width:150px;height:80.5px;"
                               "overflow:hidden;background:#fff;border:1px solid #98b1df;"))
      << html;
  EXPECT_NE(html.find(">Fruit &lt;b&gt;</div><div style=\"display:grid;grid-template-columns:repeat(2,minmax(0,1fr));gap:3px\">"),
            std::string::npos);
  // The red channel of the accent, 68, goes 60 % of the way to 255 and becomes 180, or b4. The
  // height of 25.333 pixels is written with two decimals, and line-height repeats it to centre the
  // text.
  EXPECT_NE(html.find("height:25.33px;line-height:25.33px;background:#b4c7e7;color:#000;padding:0 8px;"
                      "white-space:nowrap;overflow:hidden;text-overflow:ellipsis\">On</div>"),
            std::string::npos);
  EXPECT_NE(html.find("background:#e0e0e0;color:#959595;padding:0 8px;white-space:nowrap;overflow:hidden;"
                      "text-overflow:ellipsis\">Empty</div>"),
            std::string::npos);
  EXPECT_TRUE(html.ends_with("</div></div>"));

  // The same items without a caption. In the dark variant a selected item takes the accent unmixed
  // with white text, and the grid follows the outer box's opening tag directly.
  SlicerModel dark = light;
  dark.dark = true;
  dark.accent = 0xFF123456;
  dark.caption.reset();
  const std::string dark_html = slicer_html(dark, 100, 100);
  EXPECT_NE(dark_html.find("background:#123456;color:#fff;"), std::string::npos);
  EXPECT_NE(dark_html.find(";color:#000\"><div style=\"display:grid"), std::string::npos);

  SlicerModel many;
  // 600 items against the 500 that are shown. The padding is written once per button, so counting
  // it counts the buttons, and i499 must be the last of them.
  for (int i = 0; i < 600; ++i) many.items.push_back({"i" + std::to_string(i), false, false});
  const std::string many_html = slicer_html(many, 100, 100);
  EXPECT_EQ(occurrences(many_html, "padding:0 8px"), 500u);
  EXPECT_NE(many_html.find(">i499<"), std::string::npos);
}

// A slicer over the grid, its items in place; one the slicer parts do not hold is left out.
TEST(Slicers, ShownAtTheirAnchor) {
  Workbook book;
  // The cache lists index 1 before 0, so Pear must come before Apple although the pivot cache has
  // them the other way round.
  book.drawing = slicer_package_parts(book, "cache=\"Slicer_Fruit\" caption=\"Pick\"",
                                      "<i x=\"1\" s=\"1\"/><i x=\"0\"/>", "",
                                      "<s v=\"Apple\"/><s v=\"Pear\"/>");
  SheetHtml html = render(book);
  EXPECT_EQ(html.hints, std::vector<std::string>{});
  // The anchor runs from B2 to D9: 32 + 66 = 98 across, 20 + 20 = 40 down, 2 × 66 = 132 wide and 7
  // × 20 = 140 high. The slicer's box repeats the size of the div around it.
  const auto at = html.html.find("<div style=\"position:absolute;left:98px;top:40px;width:132px;height:140px;z-index:1\">"
                                 "<div style=\"box-sizing:border-box;width:132px;height:140px;");
  ASSERT_NE(at, std::string::npos);
  const auto pear = html.html.find(">Pear</div>", at), apple = html.html.find(">Apple</div>", at);
  EXPECT_NE(html.html.find(">Pick</div>", at), std::string::npos);
  // A search that fails returns npos, the largest value, so this comparison catches a missing Pear
  // but would hold for a missing Apple. That is why Apple is checked on its own as well.
  EXPECT_LT(pear, apple);
  EXPECT_NE(apple, std::string::npos);

  // As the spreadsheet writes it: the slicer's frame in an alternate content's choice, a
  // stand-in shape as its fallback.
  const std::string frame_anchor = book.drawing;
  // Cuts the anchor around its frame: the markers come before `open`, and the client data starts
  // at `close`. The frame between them moves into the choice.
  const auto open = frame_anchor.find("<xdr:graphicFrame>"), close = frame_anchor.find("<xdr:clientData/>");
  book.drawing = frame_anchor.substr(0, open) +
                 "<mc:AlternateContent xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\">"
                 "<mc:Choice Requires=\"a14\">" + frame_anchor.substr(open, close - open) +
                 "</mc:Choice><mc:Fallback>" + shape() + "</mc:Fallback></mc:AlternateContent>" +
                 frame_anchor.substr(close);
  html = render(book);
  EXPECT_EQ(html.hints, std::vector<std::string>{});
  EXPECT_NE(html.html.find(">Pick</div>"), std::string::npos);
  // The fallback shape must not be drawn in addition to the slicer, which would show the object
  // twice.
  EXPECT_TRUE(svg_images(html.html).empty());

  // The slicer parts are still in the book but hold only Other and Fruit, so this name is not
  // found and the object is counted as left out.
  book.drawing = two_cell(frame("<sle:slicer xmlns:sle=\"urn:s\" name=\"Nobody\"/>"), 1, 1, 3, 8);
  html = render(book);
  EXPECT_EQ(html.hints, std::vector<std::string>{"drawings"});
  EXPECT_EQ(html.html.find("box-sizing:border-box;width:132px"), std::string::npos);
}

// ---- readers ----

TEST(SheetAnchors, MarkersAndNumbers) {
  EXPECT_EQ(parse_i64_text(" \t42\n"), 42);
  EXPECT_EQ(parse_i64_text("\xe3\x80\x80-7\xc2\xa0"), -7);  // ideographic and no-break spaces
  // The largest value that fits, written with a plus sign. The first number in the list below that
  // is well formed is one larger and must fail as an overflow, not wrap around.
  EXPECT_EQ(parse_i64_text("+9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", " ", "9223372036854775808", "1.5", "0x10", "1 2", "+-1", "--1"})
    EXPECT_FALSE(parse_i64_text(bad)) << bad;

  // The marker is returned by value, so it stays usable after the tree parsed here is gone.
  const auto read = [](const std::string& body) {
    auto tree = xml::xml_parse_tree("<from>" + body + "</from>");
    EXPECT_TRUE(tree);
    return anchor_marker(&(*tree)->root());
  };
  // A negative offset is kept as it is, and an unreadable one becomes 0 without spoiling the
  // marker. The checks further down show that a bad column or a missing row does spoil it.
  const auto full = read("<col>2</col><colOff>-5</colOff><row>3</row><rowOff>x</rowOff>");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->col, 2);
  EXPECT_EQ(full->col_off, -5);
  EXPECT_EQ(full->row, 3);
  EXPECT_EQ(full->row_off, 0);
  EXPECT_FALSE(read("<col>2</col>"));
  EXPECT_FALSE(read("<col>-1</col><row>0</row>"));
  EXPECT_FALSE(read("<col>a</col><row>0</row>"));
  EXPECT_FALSE(anchor_marker(nullptr));
}

// One object as its own document: the anchor's size in points, the object stretched over it.
TEST(SheetObjectSvg, TheObjectFillsItsAnchor) {
  Workbook book;
  book.drawing = two_cell(shape(), 0, 0, 1, 1);
  OpenedWorkbook opened = open_book(book);
  const auto drawing = opened.package->package_xml("xl/drawings/drawing1.xml");
  ASSERT_TRUE(drawing);
  // The anchor's first two children are its from and to markers, so the shape is the third. The
  // reference points into `drawing`, which must outlive it.
  const xml::XmlNode& sp = drawing->root().children[0].children[2];
  ASSERT_EQ(sp.name, "sp");
  // The size passed in decides, not the anchor: one default cell would be 66 × 20 pixels, while
  // the SVG is asked for at 200 × 100.
  const auto svg = drawing_object_svg(opened.package, "xl/workbook.xml", "xl/drawings/drawing1.xml",
                                      sp, 200, 100);
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-3 -3 156 81\" "
                               "width=\"208\" height=\"108\" preserveAspectRatio=\"none\"><defs>"))
      << *svg;
  // 914400 EMU (72 points) stretched over 150 × 75 points.
  EXPECT_NE(svg->find("d=\"M0 0L150 0L150 75L0 75Z\""), std::string::npos) << *svg;

  // An element that draws nothing gives no document.
  const xml::XmlNode empty_group;
  EXPECT_FALSE(drawing_object_svg(opened.package, "xl/workbook.xml", "xl/drawings/drawing1.xml",
                                  empty_group, 200, 100));
}

}  // namespace
}  // namespace tw::office::sheet
