// The chart entry: text defaults, background, style, groups, then the title, the legend and the
// plots in that order; and the frame around it: theme override and user shapes.
#include "core/office/chart/chart.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "core/office/chart/internal.h"
#include "core/office/fonts/fonts.h"
#include "core/office/markup/markup.h"

namespace tw::office {

using namespace chart;

namespace {

// The chart area's outline from its own spPr: the first fill of `ln` decides; solid and
// gradient paints give the colour, anything else no outline.
void chart_area_outline(ChartDraw& draw, const XmlNode* props, std::string_view d) {
  const XmlNode* line = child(props, "ln");
  const auto paint = draw.first_paint(line);
  if (!paint || (paint->kind != PaintKind::Solid && paint->kind != PaintKind::Gradient)) return;
  double width = 0.75;
  // Converts EMU to points. Widths below half a point are raised to 0.5 further down, so a stated
  // zero still draws a thin line; 3175 EMU is 0.25 and becomes 0.5.
  if (const auto w = attr(line, "w"))
    if (const auto value = parse_f64(*w)) width = std::max(0.0, *value / 12700);
  std::string cap = "butt";
  if (const auto c = attr(line, "cap"))
    cap = *c == "sq" ? "square" : *c == "rnd" ? "round" : "butt";
  width = std::max(width, 0.5);
  std::string out = fmt::format(
      "<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"{}\" stroke-linecap=\"{}\" "
      "stroke-linejoin=\"round\"",
      d, hex_rgb(paint->color), fmt_num(width), cap);
  // The top byte of the colour is its alpha; the attribute is left out when the colour is opaque.
  if ((paint->color >> 24) < 255)
    out += fmt::format(" stroke-opacity=\"{}\"", fmt_num((paint->color >> 24) / 255.0));
  // Dash and gap lengths in multiples of the line width. At width 0.75, "8 3" becomes "6 2.25". A
  // name not listed here leaves the line solid.
  static const std::pair<std::string_view, std::string_view> kDashes[] = {
      {"dot", "1 1"},
      {"sysDot", "1 1"},
      {"dash", "3 1"},
      {"sysDash", "3 1"},
      {"lgDash", "8 3"},
      {"dashDot", "4 3 1 3"},
      {"sysDashDot", "4 3 1 3"},
      {"lgDashDot", "8 3 1 3"},
      {"lgDashDotDot", "8 3 1 3 1 3"},
      {"sysDashDotDot", "8 3 1 3 1 3"}};
  if (const auto dash = attr(child(line, "prstDash"), "val"))
    for (const auto& [name, factors] : kDashes)
      if (*dash == name) {
        std::string values;
        for (std::size_t pos = 0; pos < factors.size();) {
          // find returns npos after the last factor; the minimum turns that into the string's end,
          // and pos then passes it and ends the loop.
          const auto end = std::min(factors.find(' ', pos), factors.size());
          if (!values.empty()) values += ' ';
          values += fmt_num(std::stod(std::string(factors.substr(pos, end - pos))) * width);
          pos = end + 1;
        }
        out += fmt::format(" stroke-dasharray=\"{}\"", values);
      }
  draw.canvas.body += out + "/>";
}

// The first `style` value that names one of the 48 chart styles (an old-style 1..48 counts as
// 101..148).
std::optional<int> chart_style_number(const XmlNode& root) {
  std::vector<const XmlNode*> styles;
  xml::xml_collect_descendants(root, "style", styles);
  for (const auto* style : styles) {
    const auto raw = attr(style, "val");
    if (!raw) continue;
    std::string_view text = *raw;
    std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    // Accepts digits with an optional sign. An empty value or a lone sign is passed over, and the
    // search goes on to the next `style` node.
    if (i == text.size() || text.find_first_not_of("0123456789", i) != text.npos) continue;
    const auto value = xml::xml_attr_i64(style->attributes, "val", INT64_MIN);
    if (value == INT64_MIN) continue;
    // Both 2 and 102 give 2. A value of 100 becomes 200 and is rejected, as are negative ones.
    const auto v = value <= 100 ? value + 100 : value;
    if (v >= 101 && v <= 148) return int(v - 100);
  }
  return std::nullopt;
}

}  // namespace

// Takes the theme as an argument instead of reading canvas.theme, because chart_frame_svg may have
// changed it for this chart. Without a readable part or a chart node nothing is drawn; without a
// plot area or chart groups the background and outline remain, since they are painted first.
void chart_to_svg(ChartCanvas& canvas, const OfficeTheme& theme, std::string_view chart_part,
                  ChartBox frame) {
  const auto tree = canvas.package.package_xml(chart_part);
  if (!tree) return;
  const XmlNode& root = tree->root();
  const XmlNode* chart_node = child(&root, "chart");
  if (!chart_node) return;
  ChartDraw draw{canvas, ColorContext{theme, canvas.color_map}, std::string(chart_part), frame};
  draw.root = &root;
  draw.chart = chart_node;

  const auto rels = canvas.package.package_rels(chart_part);
  draw.has_chart_style = std::any_of(rels->begin(), rels->end(),
                                     [](const auto& r) { return r.second.type == "chartStyle"; });
  // Sets the default text colour, dark grey if the chart has a chartStyle relationship and the
  // theme's tx1 otherwise. The chart's own txPr overrides it below. This must come before the
  // drawing calls, which fall back on it.
  draw.text_color = draw.has_chart_style ? 0xFF595959u : draw.scheme("tx1");
  if (const auto* run = descendant(child(&root, "txPr"), "defRPr")) {
    if (const auto size = font_size_of(run)) draw.base_size = *size;
    if (const auto* fill = child(run, "solidFill"))
      for (const auto& c : fill->children)
        if (auto color = parse_color(draw.colors, c, std::nullopt)) {
          draw.text_color = *color;
          break;
        }
  }
  draw.family = css_font_family(theme.minor_latin, theme.minor_east_asian);

  const double W = frame.x1 - frame.x0, H = frame.y1 - frame.y0;
  if (const auto* props = child(&root, "spPr")) {
    const std::string d = fmt::format("M{} {}H{}V{}H{}Z", fmt_num(frame.x0), fmt_num(frame.y0),
                                      fmt_num(frame.x1), fmt_num(frame.y1), fmt_num(frame.x0));
    if (const auto paint = draw.first_paint(props)) draw.paint(*paint, d, frame);
    chart_area_outline(draw, props, d);
  }
  // The plot box starts 3 percent in from the sides and 4 percent from top and bottom: 12 units
  // each way for a frame of 400 by 300.
  draw.plot = {frame.x0 + 0.03 * W, frame.y0 + 0.04 * H, frame.x1 - 0.03 * W, frame.y1 - 0.04 * H};

  draw.plot_area = child(chart_node, "plotArea");
  if (!draw.plot_area) return;
  // A group keeps a pointer into the XML tree, so `tree` has to stay alive until drawing is done.
  // Group order follows the document and decides which one is first.
  for (const auto& c : draw.plot_area->children)
    if (c.name.size() >= 5 && std::string_view(c.name).ends_with("Chart"))
      draw.groups.push_back(ChartGroup{&c, {}});
  if (draw.groups.empty()) return;

  if (const auto style = chart_style_number(root)) {
    draw.style_present = true;
    draw.style = *style;
  }
  // Counted from the XML because the groups' series lists are still empty here; a group adds no
  // more than kMaxSeriesPerGroup.
  for (const auto& group : draw.groups)
    draw.series_count += std::min<std::size_t>(
        std::count_if(group.element->children.begin(), group.element->children.end(),
                      [](const XmlNode& c) { return c.name == "ser"; }),
        kMaxSeriesPerGroup);
  read_groups(draw);

  draw_title(draw);
  draw_legend(draw);
  // The first group alone picks the renderer. Mixed charts such as bars with lines go to
  // draw_axis_chart, which walks through the groups itself.
  const std::string_view first = draw.groups.front().element->name;
  if (starts_with(first, "pie") || starts_with(first, "doughnut")) {
    draw_pie(draw);
  } else if (first == "radarChart") {
    draw_radar(draw);
  } else {
    draw_axis_chart(draw);
  }
}

void chart_frame_svg(ChartCanvas& canvas, std::string_view chart_part, ChartBox frame) {
  // A copy, so that an override changes this chart's colours and fonts and leaves the canvas theme
  // as it was.
  OfficeTheme theme = canvas.theme;
  if (const auto target = canvas.package.rel_target_of_type(chart_part, "themeOverride"))
    if (const auto override_tree = canvas.package.package_xml(*target)) {
      const XmlNode& root = override_tree->root();
      if (const auto* scheme = child(&root, "clrScheme"))
        for (const auto& slot : scheme->children) {
          const XmlNode* first = nullptr;
          for (const auto& c : slot.children) {
            first = &c;
            break;
          }
          std::optional<std::string_view> value;
          // A system colour carries its last known RGB value in lastClr. The check for six hex
          // digits comes before stoul, which throws on text that is not a number and would accept
          // a partly valid one. "1F4E79" is stored as 0xFF1F4E79, fully opaque.
          if (first && first->name == "sysClr") value = attr(first, "lastClr");
          if (first && first->name == "srgbClr") value = attr(first, "val");
          if (value && value->size() == 6 &&
              value->find_first_not_of("0123456789abcdefABCDEF") == value->npos)
            theme.colors[std::string(slot.name)] =
                0xFF000000u | std::uint32_t(std::stoul(std::string(*value), nullptr, 16));
        }
      if (const auto* fonts = child(&root, "fontScheme")) {
        if (auto major = latin_typeface(fonts->children, "majorFont")) theme.major_latin = *major;
        if (auto minor = latin_typeface(fonts->children, "minorFont")) theme.minor_latin = *minor;
      }
    }
  // The chart goes first so that the user shapes lie on top of it.
  chart_to_svg(canvas, theme, chart_part, frame);

  const auto target = canvas.package.rel_target_of_type(chart_part, "chartUserShapes");
  if (!target || !canvas.hooks.user_shape) return;
  const auto shapes = canvas.package.package_xml(*target);
  if (!shapes) return;
  const double width_span = frame.x1 - frame.x0, height_span = frame.y1 - frame.y0;
  auto number_of = [](const XmlNode* node) { return node ? parse_f64(node->text) : std::nullopt; };
  std::size_t seen = 0;
  for (const auto& anchor : shapes->root().children) {
    // Counts skipped anchors too, so at most 500 are looked at.
    if (++seen > 500) break;
    const XmlNode* from = child(&anchor, "from");
    const auto fx = number_of(child(from, "x")), fy = number_of(child(from, "y"));
    if (!fx || !fy) continue;
    double width = 0, height = 0;
    // Positions are fractions of the frame. A relative anchor also ends at a fraction: from 0.25
    // to 0.75 of a 400 wide frame gives 200. Other anchors state a fixed size in EMU, which does
    // not scale with the frame.
    if (anchor.name == "relSizeAnchor") {
      const XmlNode* to = child(&anchor, "to");
      const auto tx = number_of(child(to, "x")), ty = number_of(child(to, "y"));
      if (!tx || !ty) continue;
      width = (*tx - *fx) * width_span;
      height = (*ty - *fy) * height_span;
    } else {
      const XmlNode* ext = child(&anchor, "ext");
      if (!ext) continue;
      width = double(xml::xml_attr_i64(ext->attributes, "cx", 0)) / 12700;
      height = double(xml::xml_attr_i64(ext->attributes, "cy", 0)) / 12700;
    }
    // The negated comparisons reject NaN along with empty or reversed boxes. The element and
    // output limits are shared with the rest of the canvas.
    if (!(width > 0) || !(height > 0) || canvas.element_count >= 6000 ||
        canvas.body.size() > kOutputLimit)
      continue;
    ++canvas.element_count;
    const double x = frame.x0 + *fx * width_span, y = frame.y0 + *fy * height_span;
    const XmlNode* shape = nullptr;
    for (const auto& c : anchor.children)
      if (c.name == "grpSp" || c.name == "cxnSp" || c.name == "pic" || c.name == "sp") {
        shape = &c;
        break;
      }
    if (!shape) continue;
    // Groups keep their transform under a different properties node than the other shapes. A
    // missing transform reads as zeros, which the scale below turns into 1.
    const XmlNode* xfrm = child(child(shape, shape->name == "grpSp" ? "grpSpPr" : "spPr"), "xfrm");
    auto read = [&](std::string_view name, std::string_view a, std::string_view b) {
      const XmlNode* n = child(xfrm, name);
      return std::pair{n ? double(xml::xml_attr_i64(n->attributes, a, 0)) : 0.0,
                       n ? double(xml::xml_attr_i64(n->attributes, b, 0)) : 0.0};
    };
    const auto [cx, cy] = read("ext", "cx", "cy");
    const auto [ox, oy] = read("off", "x", "y");
    // Maps the shape's own EMU coordinates onto the anchor box. A target width of 100 points is
    // 1270000 EMU; with cx 635000, sx is 2. For x 50 and an offset of 100000, dx is 435000, so the
    // shape's left edge lands at 635000, which is 50 points.
    ChartShapeXform xform;
    xform.sx = cx > 0 ? width * 12700 / cx : 1;
    xform.sy = cy > 0 ? height * 12700 / cy : 1;
    xform.dx = x * 12700 - ox * xform.sx;
    xform.dy = y * 12700 - oy * xform.sy;
    // A group is chosen as the anchor's shape but not drawn: the group renderer is the
    // drawing's, not the chart's.
    if (shape->name == "grpSp") continue;
    canvas.hooks.user_shape(ChartUserShape{shape->name, *shape, *target, xform, theme});
  }
}

}  // namespace tw::office
