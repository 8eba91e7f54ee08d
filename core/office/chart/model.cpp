// The chart model: groups and series with their values, categories, colours, outlines, markers
// and data-label settings, and the default series colours of the chart styles.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "core/office/chart/internal.h"
#include "core/office/markup/markup.h"

namespace tw::office::chart {

// Turns the chart's XML into the series records that the drawing code uses, and supplies the
// ChartDraw helpers that write marks. read_groups passes each series element to read_series, which
// settles its colours through first_paint and chart_series_color, its cached numbers and names
// through chart_values and chart_categories, and its labels through read_labels. Default colours
// depend on the style, the series count and the scheme colours in draw, so these must be set
// before the groups are read. chart_point_label later combines the stored label settings with a
// point's value. Where the canvas has a hook for number formatting or painting, it takes
// precedence over the built-in way.
std::string ChartDraw::number(double value, std::string_view code) const {
  return canvas.hooks.number ? canvas.hooks.number(value, code) : chart_number_text(value, code);
}

// The counter lives in the canvas and is raised before use, so drawings that share a canvas go on
// counting instead of repeating ids. With id prefix "p", prefix "c" and a counter at 4, the result
// is "pc5".
std::string ChartDraw::next_id(std::string_view prefix) {
  ++canvas.id_counter;
  return fmt::format("{}{}{}", canvas.id_prefix, prefix, canvas.id_counter);
}

std::optional<ChartPaint> ChartDraw::first_paint(const XmlNode* props) const {
  if (!props) return std::nullopt;
  // The search goes on past children that give no paint, including a gradient without a usable
  // stop, so a later fill can still be found.
  for (const auto& c : props->children)
    if (auto paint = chart_paint(colors, canvas.package, part, c)) return paint;
  return std::nullopt;
}

void ChartDraw::paint(const ChartPaint& paint, std::string_view d, ChartBox box) {
  if (paint.kind == PaintKind::NoFill) return;
  // The hook receives the original element and can render what ChartPaint doesn't hold, such as
  // pictures. Without it a gradient is drawn flat in its first stop's colour, and a paint of kind
  // Other draws nothing.
  if (canvas.hooks.paint && paint.element) {
    canvas.hooks.paint(*paint.element, part, d, box);
    return;
  }
  if (paint.kind == PaintKind::Solid || paint.kind == PaintKind::Gradient)
    canvas.body += fmt::format("<path d=\"{}\" {}/>", d, svg_color_attrs(paint.color, "fill"));
}

void ChartDraw::text(double x, double y, double size, std::uint32_t color, std::string_view anchor,
                     bool bold, std::string_view content) {
  canvas.body += chart_svg_text(x, y, size, color, anchor, bold, family, content);
}

std::uint32_t ChartDraw::scheme(std::string_view name) const {
  return resolve_scheme_color(colors, name, std::nullopt);
}

std::size_t ChartDraw::total_series() const {
  std::size_t n = 0;
  for (const auto& g : groups) n += g.series.size();
  return n;
}

std::optional<ChartPaint> chart_paint(const ColorContext& colors, OoxmlPackage& package,
                                      std::string_view part, const XmlNode& element) {
  const auto& name = element.name;
  auto first_color = [&](const XmlNode* node) -> std::optional<std::uint32_t> {
    if (node)
      for (const auto& c : node->children)
        if (auto color = parse_color(colors, c, std::nullopt)) return color;
    return std::nullopt;
  };
  if (name == "noFill") return ChartPaint{PaintKind::NoFill, 0, &element};
  if (name == "grpFill") return ChartPaint{PaintKind::Other, 0, &element};
  if (name == "solidFill") {
    // A solid fill whose colour can't be read counts as an explicit "no fill", not as a missing
    // one, so callers won't treat the fill as unspecified.
    if (auto color = first_color(&element)) return ChartPaint{PaintKind::Solid, *color, &element};
    return ChartPaint{PaintKind::NoFill, 0, &element};
  }
  if (name == "gradFill") {
    // The first 64 stops; a stop without a colour is passed over but counts.
    std::vector<std::pair<double, std::uint32_t>> stops;
    if (const auto* list = child(&element, "gsLst")) {
      std::size_t seen = 0;
      for (const auto& gs : list->children) {
        if (gs.name != "gs") continue;
        if (++seen > 64) break;
        // Positions are in thousandths of a percent: 50000 becomes 0.5.
        if (auto color = first_color(&gs))
          stops.emplace_back(double(xml::xml_attr_i64(gs.attributes, "pos", 0)) / 100000, *color);
      }
    }
    if (stops.empty()) return std::nullopt;
    // One stop is a flat colour. Reporting it as Solid lets it serve where only solid paints are
    // accepted, such as line colours and label boxes.
    if (stops.size() == 1) return ChartPaint{PaintKind::Solid, stops[0].second, &element};
    // The stable sort keeps document order among stops at the same position, so the first of them
    // supplies the colour.
    std::stable_sort(stops.begin(), stops.end(), [](const auto& a, const auto& b) {
      return std::strong_order(a.first, b.first) < 0;
    });
    return ChartPaint{PaintKind::Gradient, stops[0].second, &element};
  }
  // A pattern is reduced to one colour, with t as the foreground's share: 0.4 unless the preset
  // name carries a percentage. For pct25 with black on white, each colour channel is 255 - 255 *
  // 0.25 = 191.25, stored as 191. Alpha is mixed in the same way.
  if (name == "pattFill") {
    const auto fg = first_color(child(&element, "fgClr")).value_or(0xFF000000u);
    const auto bg = first_color(child(&element, "bgClr")).value_or(0xFFFFFFFFu);
    double t = 0.4;
    if (const auto prst = attr(&element, "prst"); prst && starts_with(*prst, "pct"))
      if (const auto p = parse_f64(prst->substr(3))) t = *p / 100;
    std::uint32_t mixed = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const double b = (bg >> shift) & 0xFF, f = (fg >> shift) & 0xFF;
      mixed |= std::uint32_t(std::clamp(b + (f - b) * t, 0.0, 255.0)) << shift;
    }
    return ChartPaint{PaintKind::Solid, mixed, &element};
  }
  if (name == "blipFill") {
    const auto* blip = child(&element, "blip");
    const auto embed = blip ? xml::xml_attr_prefixed(blip->attributes, "embed") : std::nullopt;
    const auto target = embed ? package.rel_target(part, *embed) : std::nullopt;
    // A picture whose relationship or package entry can't be found becomes "no fill", with no
    // element to hand to the paint hook.
    if (!target || !package.zip_entry_index(*target)) return ChartPaint{PaintKind::NoFill};
    return ChartPaint{PaintKind::Other, 0, &element};
  }
  return std::nullopt;
}

// Reads the first numCache, or failing that the first numLit, into slots addressed by point index.
// Gaps stay empty instead of turning into zero, so a missing point can be told from a real 0.
Values chart_values(const XmlNode* element) {
  Values values;
  const XmlNode* cache = descendant(element, "numCache");
  if (!cache) cache = descendant(element, "numLit");
  if (!cache) return values;
  const auto count = xml::xml_attr_i64(child(cache, "ptCount") ? child(cache, "ptCount")->attributes
                                                               : std::span<const xml::XmlAttr>{},
                                       "val", 0);
  // The declared count sets the length first, which keeps trailing gaps: a count of 5 with points
  // 0 and 2 gives five slots, three of them empty.
  if (count >= 0) values.resize(std::min<std::uint64_t>(std::uint64_t(count), kMaxPoints));
  for (const auto& pt : cache->children) {
    if (pt.name != "pt") continue;
    const auto idx = xml::xml_attr_i64(pt.attributes, "idx", -1);
    // Points may lie beyond the declared count and then extend the list, but the cap stops a
    // single huge index from forcing a huge allocation.
    if (idx < 0 || idx >= std::int64_t(kMaxPoints)) continue;
    if (values.size() <= std::size_t(idx)) values.resize(std::size_t(idx) + 1);
    const auto* v = child(&pt, "v");
    values[std::size_t(idx)] = v ? parse_f64(v->text) : std::nullopt;
  }
  return values;
}

// Takes names from cat, or from xVal when there is no cat, preferring cached strings to cached
// numbers and those to the first level of a multi-level list. Missing indices become empty
// strings, so positions still line up with the values.
std::vector<std::string> chart_categories(const XmlNode* series) {
  std::vector<std::string> out;
  const XmlNode* source = child(series, "cat");
  if (!source) source = child(series, "xVal");
  if (!source) return out;
  const XmlNode* cache = descendant(source, "strCache");
  if (!cache) cache = descendant(source, "numCache");
  if (!cache) cache = descendant(source, "lvl");
  if (!cache) return out;
  if (const auto* count = child(cache, "ptCount")) {
    const auto n = xml::xml_attr_i64(count->attributes, "val", 0);
    if (n > 0) out.resize(std::min<std::uint64_t>(std::uint64_t(n), kMaxPoints));
  }
  for (const auto& pt : cache->children) {
    if (pt.name != "pt") continue;
    const auto idx = xml::xml_attr_i64(pt.attributes, "idx", -1);
    if (idx < 0 || idx >= std::int64_t(kMaxPoints)) continue;
    if (out.size() <= std::size_t(idx)) out.resize(std::size_t(idx) + 1);
    const auto* v = child(&pt, "v");
    out[std::size_t(idx)] = v ? std::string(v->text) : std::string();
  }
  return out;
}

namespace {

// The sRGB transfer curve and its inverse, on a 0 to 1 scale. shaded mixes in linear light and
// needs both.
double to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double to_srgb(double l) {
  return l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(std::max(l, 0.0), 1 / 2.4) - 0.055;
}

// Moves the colour towards black for negative t and towards white for positive t, which must stay
// within -1 to 1. A channel of 255 at t = -0.5 becomes 0.5 in linear light and 187 back in sRGB.
// The base's alpha is dropped and the result is opaque.
std::uint32_t shaded(std::uint32_t base, double t) {
  std::uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    double l = to_linear(double((base >> shift) & 0xFF) / 255);
    l = t < 0 ? l * (1 + t) : l * (1 - t) + t;
    out |= std::uint32_t(std::clamp(to_srgb(l) * 255, 0.0, 255.0)) << shift;
  }
  return out;
}

// The base colour with its lightness scaled, through HSL.
std::uint32_t relit(std::uint32_t base, double factor) {
  const double r = double((base >> 16) & 0xFF) / 255, g = double((base >> 8) & 0xFF) / 255,
               b = double(base & 0xFF) / 255;
  const double hi = std::max({r, g, b}), lo = std::min({r, g, b});
  double h = 0, s = 0, l = (hi + lo) / 2;
  // Greys have equal channels and keep hue and saturation at 0; the divisions below would
  // otherwise be by zero.
  if (hi != lo) {
    const double d = hi - lo;
    s = l > 0.5 ? d / (2 - hi - lo) : d / (hi + lo);
    if (hi == r)
      h = (g - b) / d + (g < b ? 6 : 0);
    else if (hi == g)
      h = (b - r) / d + 2;
    else
      h = (r - g) / d + 4;
    h *= 60;
  }
  // The cap stops brightening short of white: lightness 0.8 times 1.4 is 1.12 and is held at 0.95.
  return hsl_to_rgb(h, s, std::clamp(l * factor, 0.0, 0.95));
}

}  // namespace

// Picks a default colour in one of two ways: shades of a single base colour spread over the series
// count, or the six accents in turn. The index may stand for a series or for a point, provided
// draw.series_count counts the same thing.
std::uint32_t chart_series_color(const ChartDraw& draw, std::uint64_t index) {
  const double n = draw.series_count == 0 ? 1 : double(draw.series_count);
  // Styles repeat in eights. Style 1 gives mode 0, shades of grey; style 2 gives mode 1, which
  // falls through to the rotating accents; styles 3 to 8 give shades of accent1 to accent6.
  const int mode = draw.style_present ? (draw.style - 1) % 8 : -1;
  if (draw.style_present && mode != 1) {
    const std::uint32_t base =
        mode == 0 ? 0xFF808080u : draw.scheme(fmt::format("accent{}", mode - 1));
    // Spreads the shades evenly inside -0.7 to 0.7: three series get -0.35, 0 and 0.35.
    return shaded(base, (double(index) + 1) / (n + 1) * 1.4 - 0.7);
  }
  const std::uint32_t base = draw.scheme(fmt::format("accent{}", index % 6 + 1));
  if (index < 6) return base;
  // Each further round of six alternates darker and lighter: index 7 is accent2 at 0.6 of its
  // lightness, index 13 is accent2 at 1.4.
  return relit(base, (index / 6) % 2 == 1 ? 0.6 : 1.4);
}

std::optional<std::string> chart_point_label(const ChartDraw& draw, const SeriesLabels& labels,
                                             std::uint64_t index, double value) {
  const auto found = labels.overrides.find(index);
  const PointLabelOverride* over = found == labels.overrides.end() ? nullptr : &found->second;
  // An override that hides wins over everything. One that leaves the choice to the series still
  // shows its custom text, even if the series shows no values.
  if (over) {
    if (over->show == 0) return std::nullopt;
    if (over->show == 2 && !over->custom && !labels.show_value) return std::nullopt;
  } else if (!labels.show_value) {
    return std::nullopt;
  }
  const std::string value_text = draw.number(value, labels.format_code);
  if (!over || !over->custom) return value_text;
  std::string out;
  // read_labels left a NUL wherever the value belongs, so the formatted number of this point goes
  // in there.
  for (const char c : *over->custom) {
    if (c == '\0')
      out += value_text;
    else
      out += c;
  }
  return out;
}

namespace {

bool bool_attr(const XmlNode* node, std::string_view key) {
  const auto v = attr(node, key);
  return v == "1" || v == "true";
}

std::string first_format_code(const XmlNode* ser) {
  const XmlNode* values = child(ser, "val");
  if (!values) values = child(ser, "yVal");
  if (const auto* code = descendant(values, "formatCode")) return std::string(code->text);
  return "General";
}

// Collects the label settings of one series. State stays None unless at least one label would
// show, and the returned record then keeps its default format and text style.
SeriesLabels read_labels(const ChartDraw& draw, const XmlNode* group, const XmlNode* ser,
                         const std::string& name) {
  SeriesLabels labels;
  // The series' own dLbls replaces the group's as a whole; settings of the two are not merged.
  const XmlNode* element = child(ser, "dLbls");
  if (!element) element = child(group, "dLbls");
  if (!element || val_true(child(element, "delete"))) return labels;
  labels.show_value = val_true(child(element, "showVal"));
  std::size_t seen = 0;
  for (const auto& lbl : element->children) {
    if (lbl.name != "dLbl") continue;
    if (++seen > kMaxPoints) break;
    const auto* idx = child(&lbl, "idx");
    const auto index = idx ? xml::xml_attr_i64(idx->attributes, "val", -1) : -1;
    if (index < 0) continue;
    PointLabelOverride over;
    if (val_true(child(&lbl, "delete"))) {
      over.show = 0;
    } else {
      const auto* show = child(&lbl, "showVal");
      // A showVal without a val attribute leaves the decision to the series, the same as no
      // showVal at all.
      over.show = show && attr(show, "val") ? (val_true(show) ? 1 : 0) : 2;
      if (const auto* rich = path(&lbl, {"tx", "rich"})) {
        // The text is built before the point's value is known, so a NUL is passed as the value.
        // The explicit length 1 matters, since a view made from the bare literal would be empty.
        std::string text = chart_rich_text(rich->children, name, std::string_view("\0", 1));
        std::replace(text.begin(), text.end(), '\n', ' ');
        if (!trim_white_space(text).empty()) over.custom = std::move(text);
      }
    }
    labels.overrides[std::uint64_t(index)] = std::move(over);
  }
  bool any = labels.show_value;
  // Counts the same cases that chart_point_label shows, so a series with values off but one custom
  // label is still switched on. Keep the two in step.
  for (const auto& [i, over] : labels.overrides)
    if (over.show == 1 || (over.show == 2 && over.custom)) any = true;
  if (!any) return labels;
  labels.state = LabelState::On;
  // A format code given with the labels wins over the one cached with the series' values.
  if (const auto* format = child(element, "numFmt"); format && attr(format, "formatCode"))
    labels.format_code = std::string(*attr(format, "formatCode"));
  else
    labels.format_code = first_format_code(ser);
  const XmlNode* text_props = child(element, "txPr");
  const XmlNode* run = descendant(text_props, "defRPr");
  labels.text_color = draw.scheme("tx1");
  if (const auto* fill = child(run, "solidFill"))
    for (const auto& c : fill->children)
      if (auto color = parse_color(draw.colors, c, std::nullopt)) {
        labels.text_color = *color;
        break;
      }
  labels.bold = bool_attr(run, "b");
  if (const auto size = font_size_of(run)) {
    // OnSized marks a size that came from the file, as opposed to the default of 10.
    labels.state = LabelState::OnSized;
    labels.size = *size;
  }
  // Rotation is in 60000ths of a degree, so this is exactly -90 degrees; other angles leave the
  // label horizontal.
  labels.vertical = attr(descendant(text_props, "bodyPr"), "rot") == "-5400000";
  if (const auto paint = draw.first_paint(child(element, "spPr"));
      paint && paint->kind == PaintKind::Solid) {
    labels.box_fill_set = true;
    labels.box_fill = paint->color;
  }
  if (const auto pos = attr(child(element, "dLblPos"), "val")) labels.position = std::string(*pos);
  return labels;
}

// Builds one series; k is its position in the whole chart and decides the default name and colour.
// The steps depend on each other: point colours need the values, and the labels need the name for
// their text fields.
ChartSeries read_series(ChartDraw& draw, const XmlNode* group, bool vary, const XmlNode& ser,
                        std::uint64_t k) {
  ChartSeries s;
  s.element = &ser;
  if (const auto* tx = child(&ser, "tx")) {
    const auto* v = descendant(tx, "v");
    s.name = v ? std::string(v->text) : std::string(tx->text);
  } else {
    s.name = fmt::format("Series {}", k + 1);
  }
  const std::uint32_t fallback = chart_series_color(draw, k);
  const XmlNode* props = child(&ser, "spPr");
  const auto fill = draw.first_paint(props);
  // True only when no fill is given at all; an explicit noFill also counts as given.
  const bool defaulted = !fill;
  s.fill = fallback;
  if (fill && (fill->kind == PaintKind::Solid || fill->kind == PaintKind::Gradient))
    s.fill = fill->color;
  const XmlNode* line = child(props, "ln");
  const auto line_paint = draw.first_paint(line);
  s.line_hidden = line_paint && line_paint->kind == PaintKind::NoFill;
  if (line_paint && line_paint->kind == PaintKind::Solid) {
    s.line_color_set = true;
    s.line_color = line_paint->color;
  } else if (defaulted) {
    // Only a series without any fill takes the default as its line colour. One with a fill but no
    // solid line leaves the line colour unset, and the legend then shows the fill.
    s.line_color_set = true;
    s.line_color = fallback;
  }
  const auto w = attr(line, "w");
  const auto width = w ? parse_f64(*w) : std::nullopt;
  // An outline needs both a visible fill and a solid line. Widths are in EMU, 12700 to the point:
  // 38100 gives 3 points, and a missing width gives 0.75.
  if (fill && fill->kind != PaintKind::NoFill && line_paint &&
      line_paint->kind == PaintKind::Solid) {
    s.bar_outline_set = true;
    s.bar_outline_width = width ? std::clamp(*width / 12700, 0.25, 12.0) : 0.75;
  }
  if (width) {
    s.line_width_present = true;
    s.line_width_emu = *width;
  }
  std::size_t points_seen = 0;
  for (const auto& pt : ser.children) {
    if (pt.name != "dPt") continue;
    if (++points_seen > 4096) break;
    const auto paint = draw.first_paint(child(&pt, "spPr"));
    const auto* idx = child(&pt, "idx");
    const auto index = idx ? xml::xml_attr_i64(idx->attributes, "val", -1) : -1;
    if (paint && paint->kind == PaintKind::Solid && index >= 0)
      s.point_colors[std::uint64_t(index)] = paint->color;
  }
  s.values = chart_values(child(&ser, "val") ? child(&ser, "val") : child(&ser, "yVal"));
  // Here the points take the palette's places instead of the series. The series count is swapped
  // for the point count while the colours are chosen, so that shades spread over the points, and
  // must be restored because later series derive their defaults from it. Colours set by dPt
  // elements are kept.
  if (vary) {
    const auto saved = draw.series_count;
    draw.series_count = s.values.size();
    for (std::uint64_t i = 0; i < s.values.size(); ++i)
      if (!s.point_colors.contains(i)) s.point_colors[i] = chart_series_color(draw, i);
    draw.series_count = saved;
  }
  s.format_code = first_format_code(&ser);
  s.labels = read_labels(draw, group, &ser, s.name);
  s.categories = chart_categories(&ser);
  s.x_values = chart_values(child(&ser, "xVal"));
  // A marker without a symbol setting counts as shown; only an explicit "none" turns it off.
  s.marker_shown = attr(path(&ser, {"marker", "symbol"}), "val") != "none";
  if (const auto paint = draw.first_paint(path(&ser, {"marker", "spPr"}));
      paint && paint->kind == PaintKind::Solid) {
    s.marker_fill_set = true;
    s.marker_fill = paint->color;
  }
  if (const auto size = val_f64(path(&ser, {"marker", "size"})))
    s.marker_size = std::clamp(*size, 2.0, 72.0);
  return s;
}

}  // namespace

// Fills the series of groups that already exist in draw.groups, each with its element set.
void read_groups(ChartDraw& draw) {
  // Numbering runs on across groups, so a line group after two bar series starts at index 2 and
  // doesn't repeat their default colours.
  std::uint64_t k = 0;
  for (auto& group : draw.groups) {
    const std::string_view name = group.element->name;
    const bool vary = val_true(child(group.element, "varyColors")) || starts_with(name, "pie") ||
                      starts_with(name, "doughnut");
    for (const auto& ser : group.element->children) {
      if (ser.name != "ser") continue;
      // Tested before the series is read, so series beyond the limit use up no number and the next
      // group carries on without a gap.
      if (group.series.size() == kMaxSeriesPerGroup) break;
      group.series.push_back(read_series(draw, group.element, vary, ser, k++));
    }
  }
}

}  // namespace tw::office::chart
