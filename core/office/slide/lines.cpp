// Outlines: the shape's own lines, those it inherits and the theme's line style merged into one
// stroke, its arrowheads, table-cell borders, and the SVG stroke attributes.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/office/slide/render.h"

namespace tw::office::slide {

namespace {

// from_chars accepts neither leading blanks nor a plus sign, so both are removed first. The rest
// must be one finite number: " +12700 " gives 12700, while "12700pt" gives nothing.
std::optional<double> trimmed_double(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() ||
      !std::isfinite(value))
    return std::nullopt;
  return value;
}

// A stroke carries one colour, so a gradient is reduced to its first. Paints without a usable
// colour give none, and the callers then draw no line.
std::optional<std::uint32_t> outline_color(const Paint& paint) {
  if (const auto* solid = std::get_if<SolidPaint>(&paint)) return solid->color;
  if (const auto* grad = std::get_if<GradientPaint>(&paint))
    if (!grad->colors.empty()) return grad->colors.front();
  return std::nullopt;
}

// Arrowhead length or width as a factor. A missing or unknown size falls to the middle value of 3.
double end_factor(std::optional<std::string_view> size) {
  if (size == "sm") return 2;
  if (size == "lg") return 5;
  return 3;
}

std::string cap_of(std::string_view cap) {
  if (cap == "sq") return "square";
  if (cap == "rnd") return "round";
  return "butt";
}

// Returns the name without checking it. A stated "solid" therefore ends the search through
// inherited lines, and as it has no pattern in svg_stroke_attrs the stroke stays unbroken.
std::optional<std::string> dash_of(const Node& ln) {
  for (const Node& c : ln.children)
    if (c.name == "prstDash")
      if (const auto val = attr(c, "val")) return std::string(*val);
  return std::nullopt;
}

}  // namespace

// The first line that mentions this end decides. An end of type "none", or without a type, stops
// the search, which is how a shape cancels an inherited arrowhead.
std::optional<LineEnd> read_line_end(std::span<const Node* const> lines, std::string_view name) {
  for (const Node* ln : lines) {
    const Node* end = child(*ln, name);
    if (!end) continue;
    const auto type = attr(*end, "type");
    if (!type || *type == "none") return std::nullopt;
    return LineEnd{std::string(*type), end_factor(attr(*end, "w")), end_factor(attr(*end, "len"))};
  }
  return std::nullopt;
}

// Paint, width, dash, cap and ends are each resolved on their own, so one stroke may take its
// colour from the shape and its width from the layout. Earlier entries of props win over later
// ones, and null entries are skipped.
std::optional<LineStyle> resolve_line(SlideRenderCtx& ctx, std::span<const Node* const> props,
                                      const Node* style, std::string_view part) {
  std::vector<const Node*> lines;
  for (const Node* p : props)
    if (const Node* ln = p ? child(*p, "ln") : nullptr) lines.push_back(ln);

  const Node* theme_line = nullptr;
  std::optional<std::uint32_t> ref_color;
  if (const Node* ref = style ? child(*style, "lnRef") : nullptr) {
    for (const Node& c : ref->children)
      if ((ref_color = parse_color(ctx.colors(), c, std::nullopt))) break;
    theme_line =
        theme_style_entry(ctx, "lnStyleLst", xml::xml_attr_i64(ref->attributes, "idx", 0));
  }

  std::optional<Paint> paint;
  for (const Node* ln : lines) {
    for (const Node& c : ln->children)
      if ((paint = parse_fill(ctx, c, part, std::nullopt))) break;
    if (paint) break;
  }
  // The theme's line is used only when no stated line has a fill. Its fill is parsed with the
  // colour of lnRef, and that colour alone serves as the paint if the theme entry gives none.
  if (!paint && theme_line) {
    for (const Node& c : theme_line->children)
      if ((paint = parse_fill(ctx, c, part, ref_color))) break;
    if (!paint && ref_color) paint = SolidPaint{*ref_color};
  }
  // No paint from any source means no outline at all, whatever width or dash is stated.
  if (!paint) return std::nullopt;
  const auto color = outline_color(*paint);
  if (!color) return std::nullopt;

  LineStyle line;
  line.color = *color;
  std::optional<double> width;
  for (const Node* ln : lines) {
    // A width that does not parse is treated like a missing one, and the search goes on to the
    // next line.
    if (const auto w = attr(*ln, "w"); w && (width = trimmed_double(*w))) break;
  }
  if (!width && theme_line) {
    const auto w = attr(*theme_line, "w");
    width = w ? trimmed_double(*w) : std::nullopt;
  }
  // EMU become points, so 19050 gives 1.5. A negative width is raised to 0, and without any width
  // the stroke is 0.75 points.
  line.width = width ? std::max(0.0, *width / kEmuPerPoint) : 0.75;

  for (const Node* ln : lines)
    if ((line.dash = dash_of(*ln))) break;
  if (!line.dash && theme_line) line.dash = dash_of(*theme_line);

  const Node* cap_source = nullptr;
  // The first line that has the attribute is used even when its value is unknown, which cap_of
  // turns into a butt cap.
  for (const Node* ln : lines)
    if (attr(*ln, "cap")) {
      cap_source = ln;
      break;
    }
  if (!cap_source && theme_line && attr(*theme_line, "cap")) cap_source = theme_line;
  if (cap_source) line.cap = cap_of(*attr(*cap_source, "cap"));

  // Arrowheads come only from the stated lines. The theme's line is not asked for them.
  line.head = read_line_end(lines, "headEnd");
  line.tail = read_line_end(lines, "tailEnd");
  return line;
}

// A cell border stands alone: nothing is inherited here, and cap and arrowheads keep their
// defaults.
std::optional<LineStyle> cell_border_line(SlideRenderCtx& ctx, const Node& ln,
                                          std::string_view part) {
  std::optional<Paint> paint;
  for (const Node& c : ln.children)
    if ((paint = parse_fill(ctx, c, part, std::nullopt))) break;
  const auto color = paint ? outline_color(*paint) : std::nullopt;
  if (!color) return std::nullopt;
  const std::int64_t w = xml::xml_attr_i64(ln.attributes, "w", 12700);
  // A stated width of zero or less removes the border. A missing width has already become 12700
  // EMU, which is one point.
  if (w < 1) return std::nullopt;
  LineStyle line;
  line.color = *color;
  line.width = static_cast<double>(w) / kEmuPerPoint;
  line.dash = dash_of(ln);
  return line;
}

std::string svg_stroke_attrs(const LineStyle& line) {
  // Strokes thinner than half a point are drawn at half a point, and the dash lengths below use
  // the raised width too.
  const double w = std::max(line.width, 0.5);
  // The colour is passed on as fully opaque because its alpha, the top byte, is written separately
  // as stroke-opacity. A top byte of 0x80 gives 128 / 255, about 0.5.
  std::string out = svg_color_attrs(line.color | 0xFF000000, "stroke");
  out = "fill=\"none\" " + out + " stroke-width=\"" + fmt_num(w) + "\" stroke-linecap=\"" +
        line.cap + "\" stroke-linejoin=\"round\"";
  if ((line.color >> 24) < 255)
    out += " stroke-opacity=\"" + fmt_num(static_cast<double>(line.color >> 24) / 255.0) + "\"";
  // Lengths of dashes and gaps in multiples of the stroke width: "dash" on a 2 point line becomes
  // "6 2".
  static const std::pair<std::string_view, std::vector<double>> kDashes[] = {
      {"dot", {1, 1}},
      {"sysDot", {1, 1}},
      {"dash", {3, 1}},
      {"sysDash", {3, 1}},
      {"lgDash", {8, 3}},
      {"dashDot", {4, 3, 1, 3}},
      {"sysDashDot", {4, 3, 1, 3}},
      {"lgDashDot", {8, 3, 1, 3}},
      {"lgDashDotDot", {8, 3, 1, 3, 1, 3}},
      {"sysDashDotDot", {8, 3, 1, 3, 1, 3}},
  };
  if (line.dash) {
    for (const auto& [name, factors] : kDashes) {
      if (*line.dash != name) continue;
      std::string values;
      for (double f : factors) values += (values.empty() ? "" : " ") + fmt_num(f * w);
      out += " stroke-dasharray=\"" + values + "\"";
    }
  }
  return out;
}

}  // namespace tw::office::slide
