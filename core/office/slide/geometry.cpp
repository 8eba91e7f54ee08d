// The guide-formula evaluator of DrawingML geometries, shared by the preset shapes and custom
// geometries: guides in EMU (and 60000ths of a degree), paths in points.
#include "core/office/slide/geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>
#include <numbers>

#include "core/office/markup/markup.h"

namespace tw::office::slide {

namespace {

using Node = xml::XmlNode;

// One point is 12700 EMU, so a width of 1270000 comes out as 100 points.
constexpr double kEmu = 12700;
// One shape's adjust defaults, overrides and guide list draw on this together; gd elements past it
// are not evaluated.
constexpr std::size_t kGuideBudget = 4000;
constexpr std::size_t kCommandBudget = 20000;
// Half a turn is 180 * 60000 = 10800000 units, so 5400000 becomes pi / 2.
constexpr double kAngleToRadians = std::numbers::pi / 10800000.0;

std::optional<std::string_view> attr(const Node& node, std::string_view key) {
  for (const auto& a : node.attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

// Succeeds only when the whole text is one number. from_chars rejects a leading plus, so it is
// removed first. Out-of-range text such as 1e999 gives nullopt, but from_chars also reads "inf"
// and "nan", which is why the callers test isfinite.
std::optional<double> parse_double(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Splits at white space (ASCII, and the no-break and other Unicode spaces written in UTF-8).
std::vector<std::string_view> tokens(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  // Gives the byte length of the white space starting at i, or 0 if there is none, so the loop
  // below can step over a multi-byte space whole.
  const auto space_len = [&](std::size_t i) -> std::size_t {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (is_space(text[i]) || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x1F) return 1;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\xC2\x85") || rest.starts_with("\xC2\xA0")) return 2;
    if (rest.starts_with("\xE1\x9A\x80") || rest.starts_with("\xE3\x80\x80") ||
        rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") ||
        rest.starts_with("\xE2\x80\xAF") || rest.starts_with("\xE2\x81\x9F"))
      return 3;
    // U+2000 to U+200A share their first two bytes and differ only in the third, 0x80 to 0x8A.
    if (rest.size() >= 3 && rest.starts_with("\xE2\x80") &&
        static_cast<unsigned char>(rest[2]) >= 0x80 && static_cast<unsigned char>(rest[2]) <= 0x8A)
      return 3;
    return 0;
  };
  while (at < text.size()) {
    if (std::size_t n = space_len(at)) {
      at += n;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && space_len(end) == 0) ++end;
    out.push_back(text.substr(at, end - at));
    at = end;
  }
  return out;
}

// Seeds the table before a shape's own guides run. Later guides are assigned into the same map, so
// one that reuses a name here replaces it for whatever is evaluated after it.
GuideTable builtins(double w, double h) {
  GuideTable vars;
  const double ss = std::min(w, h), ls = std::max(w, h);
  vars["w"] = w;
  vars["h"] = h;
  vars["l"] = 0;
  vars["t"] = 0;
  vars["r"] = w;
  vars["b"] = h;
  vars["hc"] = w * 0.5;
  vars["vc"] = h * 0.5;
  vars["ss"] = ss;
  vars["ls"] = ls;
  for (int n : {2, 3, 4, 5, 6, 8, 10, 12, 16, 32}) {
    const std::string k = std::to_string(n);
    vars["wd" + k] = w / n;
    vars["hd" + k] = h / n;
    vars["ssd" + k] = ss / n;
  }
  // Angles are in 60000ths of a degree: cd2 is 180 degrees and 3cd4 is 270.
  vars["cd2"] = 10800000;
  vars["cd4"] = 5400000;
  vars["cd8"] = 2700000;
  vars["3cd4"] = 16200000;
  vars["3cd8"] = 8100000;
  vars["5cd8"] = 13500000;
  vars["7cd8"] = 18900000;
  return vars;
}

// The first token picks the operator and up to three arguments follow. A missing argument reads as
// 0, as do an empty formula and an unknown operator.
double formula(const GuideTable& vars, std::string_view fmla) {
  const std::vector<std::string_view> t = tokens(fmla);
  if (t.empty()) return 0;
  const auto arg = [&](std::size_t i) {
    return guide_value(vars, i < t.size() ? std::optional(t[i]) : std::nullopt);
  };
  const std::string_view op = t[0];
  const double x = arg(1), y = arg(2), z = arg(3);
  // A zero divisor gives 0 instead of infinity. With 127000 3 2 the result is 190500, or 15
  // points.
  if (op == "*/") return z == 0 ? 0 : x * y / z;
  if (op == "+-") return x + y - z;
  if (op == "+/") return z == 0 ? 0 : (x + y) / z;
  if (op == "?:") return x > 0 ? y : z;
  if (op == "abs") return std::abs(x);
  // The horizontal part comes first in the formula, the reverse of atan2's order: "at2 0 1" is 90
  // degrees, 5400000.
  if (op == "at2") return std::atan2(y, x) * 180.0 / std::numbers::pi * 60000.0;
  // Scales x by the cosine of the angle of the vector (y, z): "cat2 10 3 4" is 10 * 3 / 5 = 6, and
  // sat2 gives 8.
  if (op == "cat2") return x * std::cos(std::atan2(z, y));
  if (op == "sat2") return x * std::sin(std::atan2(z, y));
  if (op == "cos") return x * std::cos(y * kAngleToRadians);
  if (op == "sin") return x * std::sin(y * kAngleToRadians);
  if (op == "tan") return x * std::tan(y * kAngleToRadians);
  if (op == "max") return std::max(x, y);
  if (op == "min") return std::min(x, y);
  // This is the length of a three-part vector, not a remainder: 38100 50800 0 gives 63500.
  if (op == "mod") return std::sqrt(x * x + y * y + z * z);
  // Clamps the middle argument between the outer two; the lower bound is tested first and wins if
  // the bounds cross.
  if (op == "pin") return y < x ? x : (y > z ? z : y);
  if (op == "sqrt") return std::sqrt(std::max(x, 0.0));
  if (op == "val") return x;
  return 0;
}

// Runs in document order, so a formula sees only guides already in the table, and a repeated name
// takes the later value. The budget is a reference because successive lists share it; a gd lacking
// its name or formula still uses one unit.
void evaluate_guides(GuideTable& vars, const Node* list, std::size_t& budget) {
  if (!list) return;
  for (const Node& gd : list->children) {
    if (gd.name != "gd") continue;
    if (budget == 0) return;
    --budget;
    const auto name = attr(gd, "name");
    const auto fmla = attr(gd, "fmla");
    if (!name || !fmla) continue;
    const double value = formula(vars, *fmla);
    // Storing 0 for a non-finite result keeps it from spreading into later guides and the path
    // text.
    vars[std::string(*name)] = std::isfinite(value) ? value : 0;
  }
}

// Maps a path's own coordinate space onto the shape. With w="2" on a 1270000 wide shape the factor
// is 635000, so x = 1 lands at 50 points. A missing, unreadable, zero or negative size leaves
// coordinates in EMU.
double axis_scale(const Node& path, std::string_view key, double shape_size) {
  const auto text = attr(path, key);
  if (!text) return 1;
  const auto value = parse_double(trim(*text));
  return value && std::isfinite(*value) && *value > 0 ? shape_size / *value : 1;
}

// Turns the commands of one path into SVG text. The current point carries over between commands
// because an arc is given relative to it; vars is borrowed and must outlive the writer.
struct PathWriter {
  const GuideTable& vars;
  double sx, sy;
  GeometryPath out;
  Point current;

  Point point(const Node* pt) const {
    if (!pt) return {};
    return {guide_value(vars, attr(*pt, "x")) * sx / kEmu,
            guide_value(vars, attr(*pt, "y")) * sy / kEmu};
  }
  void write(const Point& p) { out.d += fmt_num(p.x) + " " + fmt_num(p.y); }
  // Each drawing command offers a point, but only the first after a moveTo is kept.
  void set_second(const Point& p) {
    if (out.start && !out.second) out.second = p;
  }

  void arc(const Node& cmd) {
    const double rx = guide_value(vars, attr(cmd, "wR")) * sx / kEmu;
    const double ry = guide_value(vars, attr(cmd, "hR")) * sy / kEmu;
    const double th0 = guide_value(vars, attr(cmd, "stAng")) / 60000.0;
    const double s = guide_value(vars, attr(cmd, "swAng")) / 60000.0;
    // An arc without area draws nothing and leaves the pen in place, yet still records an end.
    if (!(rx > 0) || !(ry > 0)) {
      out.prev = out.end = current;
      set_second(current);
      return;
    }
    constexpr double kRad = std::numbers::pi / 180.0;
    // Converts a true angle into the ellipse's parameter, which differs when the radii do: for
    // radii 50 and 25, 45 degrees becomes about 63.4.
    const auto param = [&](double deg) {
      return std::atan2(rx * std::sin(deg * kRad), ry * std::cos(deg * kRad)) / kRad;
    };
    const double t0 = param(th0);
    double d;
    if (std::abs(s) >= 360) {
      d = std::copysign(360.0, s);
    } else {
      // atan2 wraps at 180 degrees, so the difference may have the wrong sign. On a circle, start
      // 90 and sweep 180 give -90 - 90 = -180, and adding 360 restores 180.
      d = param(th0 + s) - t0;
      if (s > 0)
        while (d < 0) d += 360;
      if (s < 0)
        while (d > 0) d -= 360;
      d = std::fmod(d, 360.0);
    }
    // The centre is worked back from the pen, so the arc begins exactly where the last command
    // ended.
    const Point centre{current.x - rx * std::cos(t0 * kRad), current.y - ry * std::sin(t0 * kRad)};
    const auto at = [&](double t) {
      return Point{centre.x + rx * std::cos(t * kRad), centre.y + ry * std::sin(t * kRad)};
    };
    const Point end = at(t0 + d);
    const std::string sweep = d > 0 ? "1" : "0";
    const std::string radii = fmt_num(rx) + " " + fmt_num(ry);
    // SVG omits an arc whose two ends coincide, so a full turn is written as two halves.
    if (std::abs(d) >= 359.99) {
      out.d += "A" + radii + " 0 0 " + sweep + " ";
      write(at(t0 + d / 2));
      out.d += "A" + radii + " 0 0 " + sweep + " ";
      write(end);
    } else if (d != 0) {
      out.d += "A" + radii + " 0 " + (std::abs(d) > 180 ? "1" : "0") + " " + sweep + " ";
      write(end);
    }
    // Points five degrees inside each end of the sweep stand in for the tangent there.
    const double k = d < 0 ? -5 : 5;
    set_second(at(t0 + k));
    out.prev = at(t0 + d - k);
    out.end = current = end;
  }

  void command(const Node& cmd) {
    const std::string_view name = cmd.name;
    if (name == "moveTo") {
      current = point(xml::xml_find_child(cmd.children, "pt"));
      out.d += "M";
      write(current);
      // Later moveTo commands move the pen but leave the recorded start alone.
      if (!out.start) out.start = current;
    } else if (name == "lnTo") {
      const Point p = point(xml::xml_find_child(cmd.children, "pt"));
      out.d += "L";
      write(p);
      // The old pen position has to be saved before current is overwritten.
      out.prev = current;
      out.end = current = p;
      set_second(p);
    } else if (name == "arcTo") {
      arc(cmd);
    } else if (name == "quadBezTo" || name == "cubicBezTo") {
      const bool cubic = name == "cubicBezTo";
      std::vector<Point> pts;
      for (const Node& c : cmd.children)
        if (c.name == "pt") pts.push_back(point(&c));
      const std::size_t need = cubic ? 3 : 2;
      // Too few points drop the whole curve and leave the pen unmoved; extra points are ignored.
      if (pts.size() < need) return;
      out.d += cubic ? "C" : "Q";
      for (std::size_t i = 0; i < need; ++i) {
        if (i) out.d += " ";
        write(pts[i]);
      }
      // The last control point gives the direction into the end, as the first gives the direction
      // out of the start.
      out.prev = pts[need - 2];
      out.end = current = pts[need - 1];
      set_second(pts[0]);
    } else if (name == "close") {
      out.d += "Z";
      out.closed = true;
    }
  }
};

}  // namespace

// Names are looked up before numbers, so "3cd4" finds the built-in angle.
double guide_value(const GuideTable& vars, std::optional<std::string_view> token) {
  if (!token) return 0;
  if (const auto hit = vars.find(std::string(*token)); hit != vars.end()) return hit->second;
  const auto value = parse_double(*token);
  return value && std::isfinite(*value) ? *value : 0;
}

// The static tree owns the nodes the table points into, so it must stay alive as long as the
// table. A failed parse is not retried.
const std::unordered_map<std::string, const Node*>& preset_shape_table() {
  static std::shared_ptr<const xml::XmlTree> tree;
  static std::unordered_map<std::string, const Node*> table;
  static std::once_flag once;
  std::call_once(once, [] {
    auto parsed = xml::xml_parse_tree(preset_shape_xml());
    if (!parsed) return;
    tree = *parsed;
    for (const Node& shape : tree->root().children) table[std::string(shape.name)] = &shape;
  });
  return table;
}

GeometryResult rect_geometry(double w, double h) {
  GeometryResult r;
  const std::string pw = fmt_num(w / kEmu), ph = fmt_num(h / kEmu);
  GeometryPath path;
  path.d = "M0 0H" + pw + "V" + ph + "H0Z";
  path.closed = true;
  r.paths.push_back(std::move(path));
  r.text_r = w / kEmu;
  r.text_b = h / kEmu;
  return r;
}

GeometryResult preset_geometry_svg(const Node* geometry, double w, double h) {
  const auto& table = preset_shape_table();
  const Node* definition = nullptr;
  const Node* overrides = nullptr;
  if (geometry && geometry->name == "custGeom") {
    definition = geometry;
    overrides = xml::xml_find_child(geometry->children, "avLst");
  } else {
    std::string name = "rect";
    if (geometry) {
      if (const auto prst = attr(*geometry, "prst")) name = *prst;
      overrides = xml::xml_find_child(geometry->children, "avLst");
    }
    // An unknown name falls back to the "rect" preset, and to the plain box only if the table
    // lacks that too.
    auto hit = table.find(name);
    if (hit == table.end()) hit = table.find("rect");
    if (hit == table.end()) return rect_geometry(w, h);
    definition = hit->second;
  }

  GuideTable vars = builtins(w, h);
  std::size_t guides = kGuideBudget;
  // The order matters: defaults first, then the shape's overrides replacing them by name, then the
  // guides computed from the result.
  evaluate_guides(vars, xml::xml_find_child(definition->children, "avLst"), guides);
  evaluate_guides(vars, overrides, guides);
  evaluate_guides(vars, xml::xml_find_child(definition->children, "gdLst"), guides);

  GeometryResult result;
  // A rect element lacking an edge reads that edge as 0, while no rect element at all means the
  // whole shape.
  if (const Node* rect = xml::xml_find_child(definition->children, "rect")) {
    result.text_l = guide_value(vars, attr(*rect, "l")) / kEmu;
    result.text_t = guide_value(vars, attr(*rect, "t")) / kEmu;
    result.text_r = guide_value(vars, attr(*rect, "r")) / kEmu;
    result.text_b = guide_value(vars, attr(*rect, "b")) / kEmu;
  } else {
    result.text_r = w / kEmu;
    result.text_b = h / kEmu;
  }

  std::size_t commands = kCommandBudget;
  if (const Node* list = xml::xml_find_child(definition->children, "pathLst")) {
    for (const Node& path : list->children) {
      if (path.name != "path") continue;
      if (commands == 0) break;
      // A fresh writer per path resets the pen and end points; the command budget carries on
      // across paths.
      PathWriter writer{vars, axis_scale(path, "w", w), axis_scale(path, "h", h), {}, {}};
      for (const Node& cmd : path.children) {
        if (commands == 0) break;
        --commands;
        writer.command(cmd);
      }
      if (const auto fill = attr(path, "fill")) {
        writer.out.fill_mode = *fill;
        writer.out.fill = *fill != "none";
      }
      if (const auto stroke = attr(path, "stroke"))
        writer.out.stroke = *stroke != "0" && *stroke != "false";
      if (!writer.out.d.empty()) result.paths.push_back(std::move(writer.out));
    }
  }
  // The plain box also replaces any text rectangle worked out above.
  if (result.paths.empty()) return rect_geometry(w, h);
  return result;
}

}  // namespace tw::office::slide
