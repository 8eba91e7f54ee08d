#pragma once
// DrawingML charts as SVG. A chart part (root `chartSpace`) is drawn into the SVG body of the
// drawing that holds it, at the position of its frame, in points; no group or `svg` element is
// put around it. The slide renderer and the workbook renderer call it with what they own as
// plain parameters: the package, the output texts, the id counter, the theme and colour map.
//
// Three things the chart does not do itself are hooks the caller may fill: painting a fill
// element over a path (gradients, pictures and patterns belong to the drawing's paint writer),
// formatting a number by a spreadsheet format code, and drawing the user shapes laid over a
// chart (the drawing's shape renderer). Each has a plain default: solid paints, the general
// format with plain digit codes, and no user shapes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/office/drawing/colors.h"
#include "core/office/package/package.h"
#include "core/xml/tree.h"

namespace tw::office {

struct ChartBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Maps a point of a shape's own EMU coordinates to drawing EMU: (dx + sx·x, dy + sy·y).
struct ChartShapeXform {
  double dx = 0, dy = 0, sx = 1, sy = 1;
};

// One shape of a chart's user-shape drawing, ready for the shape renderer.
struct ChartUserShape {
  std::string_view kind;  // "sp", "cxnSp", "pic" (a "grpSp" is never handed out)
  const xml::XmlNode& shape;
  std::string_view part;  // the user-shape drawing part, for the shape's relationships
  ChartShapeXform xform;
  const OfficeTheme& theme;  // the chart's theme, override applied
};

struct ChartHooks {
  // Paints fill element `fill` (a child of an spPr that the chart recognised as a fill) over
  // path `d` with bounds `box`; `part` resolves picture relationships. Empty: solid and
  // gradient fills are painted flat in their (first) colour, other fills not at all.
  std::function<void(const xml::XmlNode& fill, std::string_view part, std::string_view d,
                     ChartBox box)>
      paint;
  // A number by a spreadsheet format code. Empty: `chart_number_text`.
  std::function<std::string(double value, std::string_view code)> number;
  // Draws one user shape. Empty: user shapes are not drawn.
  std::function<void(const ChartUserShape&)> user_shape;
};

// What the caller lends the chart for one call.
struct ChartCanvas {
  OoxmlPackage& package;
  std::string& body;           // SVG elements, appended in drawing order
  std::string& defs;           // SVG definitions (clip paths, gradients)
  std::uint32_t& id_counter;   // incremented before each definition id
  std::string_view id_prefix;  // put before every id, for pages holding several drawings
  const OfficeTheme& theme;
  const std::map<std::string, std::string, std::less<>>& color_map;
  // The drawing's element count (user-shape anchors add to it; none are drawn from 6000).
  std::size_t& element_count;
  ChartHooks hooks;
};

// Draws chart part `chart_part` in `frame` (points): its theme override applies to the chart and
// its user shapes for this call only; then the user shapes are handed to `hooks.user_shape`.
void chart_frame_svg(ChartCanvas& canvas, std::string_view chart_part, ChartBox frame);

// The chart alone, with `theme` in force (the caller has applied any override).
void chart_to_svg(ChartCanvas& canvas, const OfficeTheme& theme, std::string_view chart_part,
                  ChartBox frame);

// The number formats a chart can do without the spreadsheet formatter: "General" (and an empty
// code) as a spreadsheet shows it; codes of digits ("0", "#", "?"), one decimal point,
// grouping commas, percent signs and quoted or escaped literals, with up to three sections
// chosen by the value's sign. Any other code gives the general text.
std::string chart_number_text(double value, std::string_view code);
// Ten significant digits, whole numbers up to 1e11, scientific beyond ("1.23457E+11").
std::string chart_general_text(double value);

}  // namespace tw::office
