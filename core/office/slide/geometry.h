#pragma once
// Shape geometry: a preset (by name, from the standard's preset definitions compiled into the
// program) or custom geometry evaluated for one shape size into SVG path data in points, with
// the text rectangle and the end points and directions that line ends need. Pure: nothing here
// writes into a render context.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/xml/tree.h"

namespace tw::office::slide {

struct Point {
  double x = 0, y = 0;
};

struct GeometryPath {
  std::optional<Point> start;   // where the first moveTo went
  std::optional<Point> second;  // the first point reached after the start
  std::optional<Point> end;     // where the last drawing command ended
  std::optional<Point> prev;    // a point just before the end
  std::string d;
  std::string fill_mode = "norm";
  bool fill = true;
  bool stroke = true;
  bool closed = false;
};

struct GeometryResult {
  std::vector<GeometryPath> paths;
  double text_l = 0, text_t = 0, text_r = 0, text_b = 0;  // points
};

// The preset definitions by name, parsed once per process and shared read-only; empty when the
// compiled-in text does not parse.
const std::unordered_map<std::string, const xml::XmlNode*>& preset_shape_table();

// A prstGeom or custGeom element (anything else reads as a prstGeom without prst; none as the
// "rect" preset) for a shape of `w` by `h` EMU.
GeometryResult preset_geometry_svg(const xml::XmlNode* geometry, double w, double h);

// The fallback: the whole box as one closed path.
GeometryResult rect_geometry(double w, double h);

using GuideTable = std::unordered_map<std::string, double>;
// One formula argument or coordinate: a guide's value, else a decimal number, else 0.
double guide_value(const GuideTable& vars, std::optional<std::string_view> token);

// The compiled-in preset definitions (written at build time by the asset generator).
std::string_view preset_shape_xml();

}  // namespace tw::office::slide
