// Workbooks with pictures, charts, text boxes and comments made at test time by openpyxl and
// xlsxwriter, and LibreOffice's pivot cache under a slicer: each object over its cells.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/testing/process.h"
#include "base/testing/temp_dir.h"
#include "core/office/sheet/sheet.h"
#include "core/office/sheet/sheet_testing.h"
#include "core/office/sheet/tools_testing.h"

namespace tw::office::sheet {
namespace {

using testing::have;
using testing::python;
using testing::run;

// A picture of 2 × 2 pixels, written by the scripts.
constexpr std::string_view kPng = R"PY(
import struct, zlib
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
PNG = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)) +
       chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00\x00\xff\x00" * 2)) + chunk(b"IEND", b""))
)PY";

struct Placed {
  std::string kind;  // "png", "svg" or "slicer"
  std::string style;
  std::string content;  // the SVG document, or the slicer box
};

std::vector<Placed> overlay(const std::string& html) {
  std::vector<Placed> out;
  static const std::regex object(
      "<img src=\"data:image/(png|svg\\+xml);base64,([^\"]*)\" alt=\"\" style=\"([^\"]*)\"/>|"
      "<div style=\"(position:absolute;[^\"]*)\">(<div style=\"box-sizing.*?</div></div>)</div>");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), object); it != std::sregex_iterator();
       ++it) {
    if ((*it)[1].matched)
      out.push_back({(*it)[1].str() == "png" ? "png" : "svg", (*it)[3].str(),
                     (*it)[1].str() == "png" ? "" : base64_decode((*it)[2].str()).value_or("")});
    else
      out.push_back({"slicer", (*it)[4].str(), (*it)[5].str()});
  }
  return out;
}

SheetHtml checked_html(const std::string& path) {
  auto html = sheet_to_html(path, 0);
  EXPECT_TRUE(html) << (html ? "" : html.error().message);
  if (!html) return {};
  testing::check_inert(html->html);
  return std::move(*html);
}

// openpyxl's default rows are 15 points (20 pixels) under the 20-pixel header; its columns are
// 8 + 0.71 characters (66 pixels) after the 32-pixel row numbers.
TEST(SheetDrawingsBesideTools, OpenpyxlPictureChartAndComment) {
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  tw::testing::TempDir dir;
  const std::string book = dir / "openpyxl.xlsx";
  python(dir, std::string(kPng) + R"PY(
import io, sys, openpyxl
from openpyxl.chart import BarChart, Reference
from openpyxl.comments import Comment
from openpyxl.drawing.image import Image
wb = openpyxl.Workbook()
ws = wb.active
for i in range(1, 6):
    ws.append([f"row {i}", i * i])
ws.freeze_panes = "B2"
chart = BarChart()
chart.title = "Squares"
chart.add_data(Reference(ws, min_col=2, min_row=1, max_row=5))
chart.width, chart.height = 8, 4  # centimetres
ws.add_chart(chart, "D2")
image = Image(io.BytesIO(PNG))
image.width, image.height = 40, 20
ws.add_image(image, "A7")
ws["A1"].comment = Comment("a note", "tester")
wb.save(sys.argv[1])
)PY",
         book);
  const SheetHtml html = checked_html(book);
  // The comment gives its hint; the drawing is shown, so it gives none.
  EXPECT_EQ(html.hints, std::vector<std::string>{"notes"});
  const auto placed = overlay(html.html);
  ASSERT_EQ(placed.size(), 2u) << html.html.substr(html.html.find("</table>"));
  // The chart at D2 (230, 40), 8 × 4 cm (302.36 × 151.18 pixels), drawn 4 pixels larger on
  // each side.
  EXPECT_EQ(placed[0].kind, "svg");
  EXPECT_EQ(placed[0].style,
            "position:absolute;left:226px;top:36px;width:310.36px;height:159.18px;z-index:1");
  EXPECT_NE(placed[0].content.find("Squares"), std::string::npos) << placed[0].content;
  // The picture at A7, 40 × 20 pixels.
  EXPECT_EQ(placed[1].kind, "png");
  EXPECT_EQ(placed[1].style, "position:absolute;left:32px;top:140px;width:40px;height:20px;z-index:1");
}

// xlsxwriter writes no column width: the grid's columns are 8.71 characters (66 pixels), while
// xlsxwriter computed its to-markers with 64-pixel columns. Objects with a to-marker end where
// it says.
TEST(SheetDrawingsBesideTools, XlsxwriterImageChartTextboxAndComment) {
  if (!have("/usr/bin/python3")) GTEST_SKIP() << "python3 is not installed";
  tw::testing::TempDir dir;
  const std::string book = dir / "xlsxwriter.xlsx";
  python(dir, std::string(kPng) + R"PY(
import io, sys, xlsxwriter
wb = xlsxwriter.Workbook(sys.argv[1])
ws = wb.add_worksheet()
ws.write_column("A1", [3, 1, 4, 1, 5])
ws.insert_image("C2", "tiny.png", {"image_data": io.BytesIO(PNG), "x_scale": 20, "y_scale": 10})
chart = wb.add_chart({"type": "line"})
chart.add_series({"values": "=Sheet1!$A$1:$A$5"})
chart.set_title({"name": "Digits"})
ws.insert_chart("E8", chart, {"x_offset": 10, "y_offset": 5})
ws.insert_textbox("B20", "Boxed words", {"width": 128, "height": 40})
ws.write_comment("A1", "first")
wb.close()
)PY",
         book);
  const SheetHtml html = checked_html(book);
  EXPECT_EQ(html.hints, std::vector<std::string>{"notes"});
  const auto placed = overlay(html.html);
  ASSERT_EQ(placed.size(), 3u) << html.html.substr(html.html.find("</table>"));
  // The picture at C2, 40 × 20 pixels.
  EXPECT_EQ(placed[0].kind, "png");
  EXPECT_EQ(placed[0].style, "position:absolute;left:164px;top:40px;width:40px;height:20px;z-index:1");
  // The chart at E8 plus its offsets (306, 165) to L26 plus 42 pixels (800, 453): 494 × 288.
  EXPECT_EQ(placed[1].kind, "svg");
  EXPECT_EQ(placed[1].style, "position:absolute;left:302px;top:161px;width:502px;height:296px;z-index:1");
  EXPECT_NE(placed[1].content.find("Digits"), std::string::npos);
  // The text box from B20 (98, 400) to D22 (230, 440).
  EXPECT_EQ(placed[2].kind, "svg");
  EXPECT_EQ(placed[2].style, "position:absolute;left:94px;top:396px;width:140px;height:48px;z-index:1");
  EXPECT_NE(placed[2].content.find("Boxed"), std::string::npos) << placed[2].content;
}

// LibreOffice writes pivot tables but no slicers: the workbook's pivot cache is LibreOffice's,
// the slicer over it is added by the test, and its buttons are the pivot cache's texts.
TEST(SheetDrawingsBesideTools, ASlicerOverLibreOfficesPivotCache) {
  for (const char* tool : {"/usr/bin/python3", "/usr/bin/soffice"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  tw::testing::TempDir dir;
  ASSERT_FALSE(testing::libreoffice_pivot_workbook(dir).empty());
  const std::string book = dir / "slicer.xlsx";
  // The slicer, its cache over the pivot cache, and the drawing that places it at B8:D15.
  python(dir, R"PY(import os, re, sys, zipfile
src = os.path.join(os.path.dirname(sys.argv[1]), "pivot.xlsx")
x14 = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"
rel07 = "http://schemas.microsoft.com/office/2007/relationships/"
rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
def marker(name, col, row):
    return f"<xdr:{name}><xdr:col>{col}</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>{row}</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:{name}>"
drawing = ('<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" '
           'xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><xdr:twoCellAnchor>' +
           marker("from", 1, 7) + marker("to", 4, 15) +
           '<xdr:graphicFrame><xdr:nvGraphicFramePr><xdr:cNvPr id="2" name="Fruit"/><xdr:cNvGraphicFramePr/>'
           '</xdr:nvGraphicFramePr><xdr:xfrm/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/drawing/2010/slicer">'
           '<sle:slicer xmlns:sle="http://schemas.microsoft.com/office/drawing/2010/slicer" name="Fruit"/>'
           '</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:twoCellAnchor></xdr:wsDr>')
def add_rels(text, rels):
    extra = "".join(f'<Relationship Id="{i}" Type="{t}" Target="{g}"/>' for i, t, g in rels)
    return text.replace("</Relationships>", extra + "</Relationships>")
empty_rels = '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"></Relationships>'
with zipfile.ZipFile(src) as z, zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as out:
    names = z.namelist()
    pivot_caches = [n for n in names if re.fullmatch(r"xl/pivotCache/pivotCacheDefinition\d+\.xml", n)]
    assert pivot_caches, names
    for n in names:
        data = z.read(n).decode()
        if n == "xl/_rels/workbook.xml.rels":
            data = add_rels(data, [("rIdSC", rel07 + "slicerCache", "slicerCaches/slicerCache1.xml")])
        elif n == "xl/worksheets/_rels/sheet1.xml.rels":
            data = add_rels(data, [("rIdSL", rel07 + "slicer", "../slicers/slicer1.xml"),
                                   ("rIdDR", rel + "drawing", "../drawings/drawing1.xml")])
        out.writestr(n, data)
    if "xl/worksheets/_rels/sheet1.xml.rels" not in names:
        out.writestr("xl/worksheets/_rels/sheet1.xml.rels", add_rels(empty_rels, [
            ("rIdSL", rel07 + "slicer", "../slicers/slicer1.xml"),
            ("rIdDR", rel + "drawing", "../drawings/drawing1.xml")]))
    out.writestr("xl/drawings/drawing1.xml", drawing)
    out.writestr("xl/slicers/slicer1.xml", f'<slicers xmlns="{x14}"><slicer name="Fruit" cache="Slicer_Fruit" caption="Fruit" columnCount="2" style="SlicerStyleDark1" rowHeight="241300"/></slicers>')
    out.writestr("xl/slicerCaches/slicerCache1.xml",
                 f'<slicerCacheDefinition xmlns="{x14}" name="Slicer_Fruit" sourceName="Fruit"><data>'
                 '<tabular pivotCacheId="1"><items><i x="0" s="1"/><i x="1"/><i x="2" s="1"/></items></tabular>'
                 '</data></slicerCacheDefinition>')
)PY",
         book);
  const SheetHtml html = checked_html(book);
  EXPECT_EQ(html.hints, std::vector<std::string>{});
  const auto placed = overlay(html.html);
  ASSERT_EQ(placed.size(), 1u) << html.html.substr(html.html.find("</table>"));
  EXPECT_EQ(placed[0].kind, "slicer");
  // B8 to E16: LibreOffice's 10-point grid font makes its 11.54-character columns 78 pixels, and
  // its rows are 12.8 points (17.07 pixels).
  EXPECT_EQ(placed[0].style,
            "position:absolute;left:110px;top:139.47px;width:234px;height:136.53px;z-index:1");
  const std::string& box = placed[0].content;
  const auto apple = box.find(">Apple</div>"), pear = box.find(">Pear</div>"),
             plum = box.find(">Plum</div>");
  ASSERT_NE(apple, std::string::npos) << box;
  EXPECT_LT(apple, pear);
  EXPECT_LT(pear, plum);
  EXPECT_NE(box.find("repeat(2,minmax(0,1fr))"), std::string::npos);
  // Apple and Plum are selected: the dark style's accent with white text; Pear is grey.
  EXPECT_NE(box.find("color:#fff;padding:0 8px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis\">Apple"),
            std::string::npos);
  EXPECT_NE(box.find("color:#959595;padding:0 8px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis\">Pear"),
            std::string::npos);
}

}  // namespace
}  // namespace tw::office::sheet
