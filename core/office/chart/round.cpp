// Charts without axes: pies and doughnuts (the first series' slices, the hole and the slice
// labels) and radar charts (rings, spokes, category labels and one polygon per series).
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "base/utf8.h"
#include "core/office/chart/internal.h"
#include "core/office/markup/markup.h"

namespace tw::office::chart {

namespace {

// Angles stay in degrees until a sine or cosine is taken. SVG's y axis points down, so a growing
// angle turns clockwise on the page.
double radians(double degrees) { return degrees * std::numbers::pi / 180; }

// A label waits here until every slice and the hole are painted, so neither can cover it. x and y
// mark the middle of the text block, and dlbl is null when the slice has no dLbl of its own.
struct PieLabel {
  std::string text;
  double x, y;
  const XmlNode* dlbl;
};

// Colour children that parse_color turns down are passed over. A null holder, a missing solidFill
// and a fill without a readable colour all end in nullopt, which lets callers chain fallbacks.
std::optional<std::uint32_t> solid_of(const ChartDraw& draw, const XmlNode* holder) {
  if (const auto* fill = child(holder, "solidFill"))
    for (const auto& c : fill->children)
      if (auto color = parse_color(draw.colors, c, std::nullopt)) return color;
  return std::nullopt;
}

// The slice outline from the first dPt with an outline, else the series' own.
std::string slice_outline(const ChartDraw& draw, const XmlNode* ser) {
  const XmlNode* line = nullptr;
  for (const auto& pt : ser->children)
    if (pt.name == "dPt")
      if ((line = path(&pt, {"spPr", "ln"}))) break;
  if (!line) line = path(ser, {"spPr", "ln"});
  if (!line) return " stroke=\"#ffffff\" stroke-width=\"1\"";
  // An explicit noFill means no stroke at all, unlike a missing ln, which gets the white default
  // above.
  if (child(line, "noFill")) return "";
  const std::uint32_t color = solid_of(draw, line).value_or(0xFFFFFFFFu);
  double width = 1;
  // The attribute counts 12700 to one unit of width, so w="25400" gives 2. The clamp keeps very
  // thin or thick lines between 0.5 and 12.
  if (const auto w = attr(line, "w"))
    width = std::clamp(double(xml::xml_attr_i64(line->attributes, "w", 12700)) / 12700, 0.5, 12.0);
  return fmt::format(" {} stroke-width=\"{}\"", svg_color_attrs(color, "stroke"), fmt_num(width));
}

}  // namespace

// Needs at least one group. Slices are painted in a first pass that queues their labels, then
// comes the doughnut's hole, then the label text.
void draw_pie(ChartDraw& draw) {
  const ChartGroup& group = draw.groups.front();
  if (group.series.empty()) return;
  const ChartSeries& s = group.series.front();
  ChartBox rect = draw.plot;
  if (const auto manual = manual_layout_rect(draw.plot_area->children, draw.frame)) rect = *manual;
  std::vector<double> m;
  double total = 0;
  for (const auto& v : s.values) {
    // A missing value becomes 0 instead of being skipped, so index i still matches the categories,
    // point colours and dLbl indexes. Negative values take a share by their magnitude.
    m.push_back(v ? std::fabs(*v) : 0.0);
    total += m.back();
  }
  // Written as a negation so that a NaN total also stops here. Every share below divides by this
  // total.
  if (!(total > 0)) return;
  const double r = std::min(rect.x1 - rect.x0, rect.y1 - rect.y0) / 2;
  const double cx = (rect.x0 + rect.x1) / 2, cy = (rect.y0 + rect.y1) / 2;
  // firstSliceAng is measured from twelve o'clock while cosine and sine start at three o'clock,
  // hence the 90 taken off: a value of 90 gives a = 0, and the first slice starts at the right.
  double a = double(xml::xml_attr_i64(child(group.element, "firstSliceAng")
                                          ? child(group.element, "firstSliceAng")->attributes
                                          : std::span<const xml::XmlAttr>{},
                                      "val", 0)) -
             90;
  const bool doughnut = starts_with(group.element->name, "doughnut");
  // The hole is a fraction of the outer radius; a holeSize of 60 gives 0.6, and a missing or
  // unreadable one gives 0.5.
  const double hole = doughnut ? val_f64(child(group.element, "holeSize")).value_or(50) / 100 : 0;
  const std::string outline = slice_outline(draw, s.element);

  const XmlNode* labels = child(s.element, "dLbls");
  // The series' dLbls replaces the group's as a whole; the two are not merged.
  if (!labels) labels = child(group.element, "dLbls");
  // The first dLbl of each index, found once (a pie may have thousands of slices and labels).
  std::map<std::int64_t, const XmlNode*> dlbls;
  // emplace keeps the entry already stored, so the first dLbl wins over a later one with the same
  // index. The fallback index -1 matches no slice.
  if (labels)
    for (const auto& d : labels->children)
      if (const auto* idx = child(&d, "idx"); d.name == "dLbl" && idx)
        dlbls.emplace(xml::xml_attr_i64(idx->attributes, "val", -1), &d);
  auto dlbl_of = [&](std::size_t i) -> const XmlNode* {
    const auto found = dlbls.find(std::int64_t(i));
    return found == dlbls.end() ? nullptr : found->second;
  };
  // A slice's own flag wins as soon as it has a val, even a false one. Otherwise the flag of the
  // whole label set decides.
  auto flag = [&](const XmlNode* dlbl, std::string_view name) {
    const XmlNode* own = child(dlbl, name);
    if (own && attr(own, "val")) return val_true(own);
    return val_true(child(labels, name));
  };
  // One category name switched on anywhere turns this on for the whole chart. It then affects
  // label position, line breaks, wrapping, colour and weight.
  bool outside = val_true(child(labels, "showCatName"));
  if (labels)
    for (const auto& d : labels->children)
      if (d.name == "dLbl" && val_true(child(&d, "showCatName"))) outside = true;

  auto& body = draw.canvas.body;
  // Manual label offsets and the wrapping width are fractions of the whole frame, not of the plot
  // rectangle.
  const double W = draw.frame.x1 - draw.frame.x0, H = draw.frame.y1 - draw.frame.y0;
  std::vector<PieLabel> queued;
  for (std::size_t i = 0; i < m.size() && !draw.output_full(); ++i) {
    const double sweep = m[i] / total * 360;
    const auto point = s.point_colors.find(i);
    const std::uint32_t color =
        point != s.point_colors.end() ? point->second : chart_series_color(draw, i);
    const double b = a + sweep;
    std::string d;
    // An SVG arc that ends where it starts draws nothing, so a slice filling the circle is built
    // from two half circles.
    if (sweep >= 359.99) {
      d = fmt::format("M{} {}A{} {} 0 1 1 {} {}A{} {} 0 1 1 {} {}Z", fmt_num(cx + r), fmt_num(cy),
                      fmt_num(r), fmt_num(r), fmt_num(cx - r), fmt_num(cy), fmt_num(r), fmt_num(r),
                      fmt_num(cx + r), fmt_num(cy));
    } else {
      // The large-arc flag must be 1 beyond 180 degrees, or SVG would take the shorter way round.
      // With a = -90 and a sweep of 90, the arc runs from the top of the circle to its right edge.
      d = fmt::format("M{} {}L{} {}A{} {} 0 {} 1 {} {}Z", fmt_num(cx), fmt_num(cy),
                      fmt_num(cx + r * std::cos(radians(a))),
                      fmt_num(cy + r * std::sin(radians(a))), fmt_num(r), fmt_num(r),
                      sweep > 180 ? 1 : 0, fmt_num(cx + r * std::cos(radians(b))),
                      fmt_num(cy + r * std::sin(radians(b))));
    }
    body += fmt::format("<path d=\"{}\" {}{}/>", d, svg_color_attrs(color, "fill"), outline);

    const XmlNode* dlbl = dlbl_of(i);
    const bool removed = val_true(child(dlbl, "delete")) || val_true(child(labels, "delete"));
    const bool percent = flag(dlbl, "showPercent"), value = flag(dlbl, "showVal"),
               category = flag(dlbl, "showCatName");
    if (labels && !removed && (percent || value || category)) {
      const std::string value_text = draw.number(m[i], s.format_code);
      std::string text;
      // Rich text written for this slice replaces the category, value and percent parts
      // altogether.
      if (const auto* rich = path(dlbl, {"tx", "rich"})) {
        text = chart_rich_text(rich->children, s.name, value_text);
      } else {
        std::vector<std::string> parts;
        if (category && i < s.categories.size()) parts.push_back(s.categories[i]);
        if (value) parts.push_back(value_text);
        if (percent) parts.push_back(fmt_num(std::round(m[i] / total * 100)) + "%");
        for (std::size_t p = 0; p < parts.size(); ++p)
          text += (p ? (outside ? "\n" : " ") : "") + parts[p];
      }
      const double mid = radians(a + sweep / 2);
      // A doughnut label sits midway across the ring: a hole of 0.5 gives 0.75 of the radius. In a
      // pie, slices under 60 degrees move their label beyond the rim, to 1.18, if category names
      // are shown; the others stay at 0.65.
      const double factor = doughnut ? (hole + 1) / 2 : sweep >= 60 ? 0.65 : outside ? 1.18 : 0.65;
      double x = cx + std::cos(mid) * r * factor, y = cy + std::sin(mid) * r * factor;
      const XmlNode* manual = path(dlbl, {"layout", "manualLayout"});
      // The manual layout is an offset added to the computed position, so a missing x or y moves
      // nothing.
      x += val_f64(child(manual, "x")).value_or(0) * W;
      y += val_f64(child(manual, "y")).value_or(0) * H;
      queued.push_back({std::move(text), x, y, dlbl});
    }
    a = b;
  }
  // Slices are drawn right to the centre, so the hole is a white disc laid over them. It has to
  // come after all slices and before the labels.
  if (doughnut && hole > 0)
    body += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"{}\" fill=\"#ffffff\"/>", fmt_num(cx),
                        fmt_num(cy), fmt_num(hole * r));
  for (const auto& label : queued) {
    const XmlNode* holder = child(label.dlbl, "txPr");
    if (!holder) holder = child(label.dlbl, "tx");
    const XmlNode* style = descendant(holder, "defRPr");
    if (!style) style = descendant(child(labels, "txPr"), "defRPr");
    // Colour is looked up from the most specific place outwards: the run in the slice's own text,
    // then the default run properties, then a default that suits the background, white on a slice
    // or tx1 outside.
    std::optional<std::uint32_t> color = solid_of(draw, descendant(child(label.dlbl, "tx"), "rPr"));
    if (!color) color = solid_of(draw, style);
    if (!color) color = outside ? draw.scheme("tx1") : 0xFFFFFFFFu;
    const double size = font_size_of(style).value_or(draw.base_size);
    // Once a style exists its b attribute decides, and a missing b means regular weight. Without a
    // style, labels are bold unless category names are shown.
    const bool bold = style ? (attr(style, "b") == "1" || attr(style, "b") == "true") : !outside;
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::string_view text = label.text;
    // The body runs at least once, so even an empty text yields one piece.
    while (true) {
      const auto end = std::min(text.find('\n', start), text.size());
      const std::string_view line = text.substr(start, end - start);
      if (outside) {
        for (auto& wrapped : chart_wrap_text(trim_white_space(line), size, 0.2 * W))
          lines.push_back(std::move(wrapped));
      } else {
        lines.emplace_back(line);
      }
      if (end == text.size()) break;
      start = end + 1;
    }
    // Lines are 1.2 sizes apart and the block is centred on label.y. Three lines at size 10 land
    // at y - 12, y and y + 12.
    for (std::size_t l = 0; l < lines.size(); ++l)
      draw.text(label.x, label.y - 0.6 * size * (double(lines.size()) - 1) + double(l) * 1.2 * size,
                size, *color, "middle", bold, lines[l]);
  }
}

// Every series shares one scale and one set of spokes. The rings and spokes go first so that the
// polygons lie on top of them.
void draw_radar(ChartDraw& draw) {
  const ChartGroup& group = draw.groups.front();
  std::size_t count = 0;
  const ChartSeries* most = nullptr;
  for (const auto& s : group.series) {
    count = std::max(count, s.values.size());
    // The series with the most categories names the spokes; on a tie the later one wins.
    if (!most || s.categories.size() >= most->categories.size()) most = &s;
  }
  // Fewer than three points cannot enclose an area.
  if (count < 3) return;
  const ChartBox& rect = draw.plot;
  // The margin leaves room for the category labels, which are placed outside the outer ring.
  const double R = std::min(rect.x1 - rect.x0, rect.y1 - rect.y0) / 2 - 1.92 * draw.base_size;
  if (R <= 4) return;
  const double cx = (rect.x0 + rect.x1) / 2, cy = (rect.y0 + rect.y1) / 2;
  double vmax = 0;
  for (const auto& s : group.series)
    for (const auto& v : s.values)
      if (v) vmax = std::max(vmax, *v);
  // Without a usable positive maximum the scale falls back to 1, which keeps the logarithm and the
  // divisions by top finite.
  if (!std::isfinite(vmax) || vmax < 1e-12) vmax = 1;
  const double raw = vmax / 5;
  const double p = std::pow(10, std::floor(std::log10(raw)));
  double step = raw;
  // Picks the first round step that reaches about a fifth of the maximum. For 37, raw is 7.4 and p
  // is 1, so the step is 10 and top is 40, which gives four rings. The 0.999 absorbs rounding
  // error in p.
  for (const double f : {1.0, 2.0, 5.0, 10.0})
    if (f * p >= 0.999 * raw) {
      step = f * p;
      break;
    }
  const double top = std::ceil(vmax / step) * step;
  auto angle = [&](std::size_t i) { return radians(double(i) * 360 / double(count) - 90); };
  // Index 0 opens the path with M, so callers must go through the points from 0 upwards and close
  // the path with Z themselves.
  auto point = [&](std::string& out, double v, std::size_t i) {
    out +=
        fmt::format("{}{} {}", i == 0 ? "M" : "L", fmt_num(cx + std::cos(angle(i)) * v / top * R),
                    fmt_num(cy + std::sin(angle(i)) * v / top * R));
  };
  auto& body = draw.canvas.body;
  for (int ring = 1; ring <= 50; ++ring) {
    const double v = step * ring;
    // The small allowance keeps the outermost ring when step * ring lands a hair above top.
    if (!(v <= top + step / 1000)) break;
    std::string d;
    for (std::size_t i = 0; i < count; ++i) point(d, v, i);
    body +=
        fmt::format("<path d=\"{}Z\" fill=\"none\" stroke=\"#d9d9d9\" stroke-width=\"0.75\"/>", d);
    draw.text(cx - 0.3 * draw.base_size, cy - v / top * R, draw.base_size, draw.text_color, "end",
              false, draw.number(v, "General"));
  }
  for (std::size_t i = 0; i < count; ++i) {
    svg_line(body, cx, cy, cx + R * std::cos(angle(i)), cy + R * std::sin(angle(i)));
    if (most && i < most->categories.size())
      draw.text(cx + 1.12 * R * std::cos(angle(i)), cy + 1.12 * R * std::sin(angle(i)),
                draw.base_size, draw.text_color, "middle", false, most->categories[i]);
  }
  const bool filled = attr(child(group.element, "radarStyle"), "val") == "filled";
  for (const auto& s : group.series) {
    std::string d;
    // Runs to the shared count, not the series' own length, so each corner stays on its spoke.
    // Missing points go to the centre.
    for (std::size_t i = 0; i < count; ++i)
      point(d, i < s.values.size() && s.values[i] ? *s.values[i] : 0.0, i);
    // Alpha 0x99 is 153 of 255, an opacity of 0.6, which leaves the rings and earlier series
    // visible underneath.
    if (filled)
      body += fmt::format("<path d=\"{}Z\" {}/>", d,
                          svg_color_attrs((s.fill & 0xFFFFFFu) | 0x99000000u, "fill"));
    body += fmt::format(
        "<path d=\"{}Z\" fill=\"none\" stroke=\"{}\" stroke-width=\"2.25\" "
        "stroke-linejoin=\"round\"/>",
        d, hex_rgb(s.line_color_set ? s.line_color : s.fill));
  }
}

}  // namespace tw::office::chart
