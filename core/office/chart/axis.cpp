// Axis charts: the value range and its round-number scale, the inner plot rectangle, gridlines,
// tick and category labels, axis titles; then bars, lines, areas and scatter points inside a
// clipped group, the bar labels after it, and the data table below.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "core/office/chart/internal.h"
#include "core/office/markup/markup.h"

namespace tw::office::chart {

namespace {

struct TextStyle {
  double size = 10;
  std::uint32_t color = 0;
  bool bold = false;
};

// The axis may be null, since draw_axis_chart passes on whatever it found. Size and colour start
// from the chart-wide text defaults and are replaced where the axis's own txPr states them; the
// first fill child that parses as a colour wins. Bold is not inherited: without a `b` of "1" or
// "true" it is false.
TextStyle axis_text_style(const ChartDraw& draw, const XmlNode* axis) {
  TextStyle style{draw.base_size, draw.text_color, false};
  const XmlNode* run = descendant(child(axis, "txPr"), "defRPr");
  if (const auto size = font_size_of(run)) style.size = *size;
  if (const auto* fill = child(run, "solidFill"))
    for (const auto& c : fill->children)
      if (auto color = parse_color(draw.colors, c, std::nullopt)) {
        style.color = *color;
        break;
      }
  style.bold = attr(run, "b") == "1" || attr(run, "b") == "true";
  return style;
}

// A missing axis does not count as deleted, so draw_axis_chart still reserves room for its labels
// and draws them.
bool deleted(const XmlNode* axis) { return axis && val_true(child(axis, "delete")); }

struct AxisTitle {
  std::string text;
  double size;
  bool bold;
};

// Returns nothing for a null or deleted axis and for a title whose joined text runs are blank, so
// that no room is reserved for it. Titles are bold unless `b` is present and says otherwise. The
// defRPr is consulted only if there is no rPr at all; an rPr without a size falls back to the
// chart's base size.
std::optional<AxisTitle> axis_title(const ChartDraw& draw, const XmlNode* axis) {
  if (!axis || deleted(axis)) return std::nullopt;
  const XmlNode* title = child(axis, "title");
  if (!title) return std::nullopt;
  std::vector<const XmlNode*> runs;
  if (const auto* tx = child(title, "tx")) xml::xml_collect_descendants(*tx, "t", runs);
  std::string text;
  for (const auto* t : runs) text += t->text;
  if (trim_white_space(text).empty()) return std::nullopt;
  const XmlNode* run = descendant(title, "rPr");
  if (!run) run = descendant(title, "defRPr");
  const auto b = attr(run, "b");
  return AxisTitle{text, font_size_of(run).value_or(draw.base_size),
                   !b || *b == "1" || *b == "true"};
}

// Rounds a raw step up to 1, 2, 5 or 10 times a power of ten. For raw 23, p is 10; 10 and 20 are
// too small, so the step is 50. The factor 0.999 lets a raw step that is a hair above a round
// number, such as 2.001, keep 2 instead of jumping to 5. The argument must be positive because of
// the logarithm; both callers widen an empty span first.
double step_for(double raw) {
  const double p = std::pow(10, std::floor(std::log10(raw)));
  for (const double f : {1.0, 2.0, 5.0, 10.0})
    if (f * p >= 0.999 * raw) return f * p;
  return raw;
}

struct Range {
  double min, max, step;
};

// Aims at about five steps and widens both ends to whole multiples of the step. For 0 to 23 the
// raw step 4.6 becomes 5 and the result is 0 to 25. Infinite or NaN ends fall back to 0 and 1, and
// an empty span becomes one unit wide, so the returned max lies above min.
Range nice_axis_range(double lo, double hi) {
  if (!std::isfinite(lo)) lo = 0;
  if (!std::isfinite(hi)) hi = 1;
  if (hi - lo < 1e-12) hi = lo + 1;
  const double step = step_for((hi - lo) / 5);
  return {std::floor(lo / step) * step, std::ceil(hi / step) * step, step};
}

// Multiplies by the index instead of adding the step repeatedly, so rounding errors do not pile
// up. The slack of a thousandth of a step keeps the last tick when it lands just above max. The
// negated comparison also ends the loop on NaN, and 200 is the upper bound on the number of ticks.
std::vector<double> axis_ticks(double min, double step, double max) {
  std::vector<double> ticks;
  for (int i = 0; i < 200; ++i) {
    const double v = min + i * step;
    if (!(v <= max + step / 1000)) break;
    ticks.push_back(v);
  }
  return ticks;
}

// Series may be shorter than the category count; an index past the end reads as a gap, just like
// an empty cell.
std::optional<double> value_at(const ChartSeries& s, std::size_t i) {
  return i < s.values.size() ? s.values[i] : std::nullopt;
}

// The divisor for percent stacking: values 30 and -10 give 40, hence shares of 0.75 and -0.25. A
// category with no values or only zeros yields 1, so callers can divide without a check.
double abs_sum(const ChartGroup& g, std::size_t i) {
  double sum = 0;
  for (const auto& s : g.series)
    if (const auto v = value_at(s, i)) sum += std::fabs(*v);
  return sum > 0 ? sum : 1;
}

// Gathers the x values that set the horizontal range. A series without a single x number counts as
// 1, 2, 3 and so on, matching the fallback position draw_scatter gives a point that lacks an x.
std::vector<double> scatter_x_numbers(const ChartDraw& draw) {
  std::vector<double> out;
  for (const auto& g : draw.groups)
    for (const auto& s : g.series) {
      const bool any = std::any_of(s.x_values.begin(), s.x_values.end(),
                                   [](const auto& v) { return v.has_value(); });
      if (any) {
        for (const auto& v : s.x_values)
          if (v) out.push_back(*v);
      } else {
        for (std::size_t i = 0; i < s.values.size(); ++i) out.push_back(double(i + 1));
      }
    }
  return out;
}

// A bar label held back while the bars are drawn. draw_axis_chart writes these after closing the
// clipped group, so a label beyond the bar end is not cut at the plot edge and later bars do not
// cover it.
struct PendingLabel {
  std::string anchor;
  double x, y, size;
  std::uint32_t color;
  bool bold, rotated;
  std::string text;
};

// The geometry and scale shared by the drawing functions, filled in by draw_axis_chart before the
// first of them runs. ix0 to iy1 bound the inner rectangle with y growing downwards, and slot is
// the length one category takes along the category axis.
struct Axes {
  bool horizontal = false, stacked = false, percent = false, scatter = false;
  double min = 0, max = 1;
  double xmin = 0, xmax = 1, xstep = 1;
  std::size_t n = 0;
  double slot = 0;
  double ix0 = 0, iy0 = 0, ix1 = 0, iy1 = 0;
  TextStyle value_style, cat_style;
  std::vector<std::string> categories;

  // Maps a value to x for horizontal bars and otherwise to y, flipped because SVG y grows
  // downwards. With min 0, max 20, iy0 100 and iy1 300, the value 5 gives 250. The result may lie
  // outside the rectangle. max must differ from min, which draw_axis_chart checks before it draws.
  double pos(double v) const {
    const double t = (v - min) / (max - min);
    return horizontal ? ix0 + t * (ix1 - ix0) : iy1 - t * (iy1 - iy0);
  }
  double clamp_pos(double p) const {
    return horizontal ? std::clamp(p, ix0, ix1) : std::clamp(p, iy0, iy1);
  }
};

void draw_bars(ChartDraw& draw, const Axes& a, const ChartGroup& g,
               std::vector<PendingLabel>& pending) {
  auto& body = draw.canvas.body;
  // The gap between categories is a percentage of the bar width, 150 if absent. Values below 1
  // become no gap and values above 500 are cut to 500, then it is turned into a factor.
  double gap = val_f64(child(g.element, "gapWidth")).value_or(150);
  gap = (gap < 1 ? 0 : gap > 500 ? 500 : gap) / 100;
  double ov = 0, n = 1;
  // Stacked bars share one column, so they keep n at 1 and overlap at 0 however many series there
  // are. Otherwise the series stand side by side, with overlap limited to one bar width either
  // way.
  if (!a.stacked) {
    ov = std::clamp(val_f64(child(g.element, "overlap")).value_or(0) / 100, -1.0, 1.0);
    n = double(std::max<std::size_t>(g.series.size(), 1));
  }
  // Solves for the bar width b at which the bars plus the gap fill the slot. q is the distance
  // between neighbouring bars and p the margin that centres the cluster. A slot of 90 with two
  // series, a gap factor of 1 and no overlap gives b 30, q 30 and p 15.
  const double b = a.slot / (gap + n - ov * (n - 1));
  const double q = b * (1 - ov);
  const double p = (a.slot - (b + (n - 1) * q)) / 2;
  const bool styled_outline = draw.style_present && draw.style >= 9 && draw.style <= 16;
  for (std::size_t i = 0; i < a.n && !draw.output_full(); ++i) {
    // Positive and negative values stack away from zero separately. The values 3, -2 and 4 give
    // bars from 0 to 3, 0 to -2 and 3 to 7. The value range in draw_axis_chart is built with the
    // same two sums, so the two places must change together.
    double positive = 0, negative = 0;
    const double base_sum = a.percent ? abs_sum(g, i) : 1;
    for (std::size_t j = 0; j < g.series.size(); ++j) {
      const auto& s = g.series[j];
      const auto raw = value_at(s, i);
      if (!raw) continue;
      const double v = *raw / base_sum;
      double base = 0, top = v;
      if (a.stacked) {
        double& sum = v >= 0 ? positive : negative;
        base = sum;
        sum += v;
        top = sum;
      }
      // Both ends are clamped to the inner rectangle, so a bar whose base lies outside the scale
      // starts at the edge. On an axis from 85 to 105, a bar of 100 starts at 85, not at an
      // off-plot zero.
      const double pa = a.clamp_pos(a.pos(base)), pe = a.clamp_pos(a.pos(top));
      double x, y, w, h;
      if (!a.horizontal) {
        x = a.ix0 + a.slot * double(i) + p + (a.stacked ? 0 : double(j) * q);
        y = std::min(pa, pe);
        w = b;
        h = std::fabs(pa - pe);
      } else {
        // Horizontal charts count from the bottom: category 0 takes the lowest slot and the first
        // series the lowest bar within it. The category labels in draw_axis_chart use the same
        // reversed order.
        y = a.iy0 + a.slot * double(a.n - 1 - i) + p + (a.stacked ? 0 : (n - 1 - double(j)) * q);
        x = std::min(pa, pe);
        w = std::fabs(pa - pe);
        h = b;
      }
      const auto point = s.point_colors.find(i);
      const std::uint32_t fill = point != s.point_colors.end() ? point->second : s.fill;
      std::string outline;
      if (s.bar_outline_set)
        outline = fmt::format(" {} stroke-width=\"{}\"", svg_color_attrs(s.line_color, "stroke"),
                              fmt_num(s.bar_outline_width));
      else if (styled_outline)
        outline = fmt::format(" stroke=\"{}\" stroke-width=\"0.75\"", hex_rgb(draw.scheme("bg1")));
      body +=
          fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" {}{}/>", fmt_num(x),
                      fmt_num(y), fmt_num(w), fmt_num(h), svg_color_attrs(fill, "fill"), outline);
      if (s.labels.state == LabelState::None) continue;
      // The label gets the raw value, not the percent share computed for the bar's length.
      auto text = chart_point_label(draw, s.labels, i, *raw);
      if (!text) continue;
      const double ls = s.labels.state == LabelState::OnSized ? s.labels.size : a.value_style.size;
      // The label starts at the middle of the bar, and that is where stacked bars keep it. The
      // branches below move labels of side-by-side bars just past the end, on the side the value
      // points to; for rotated text the anchor is chosen so that it runs away from the bar.
      PendingLabel label{"middle",      x + w / 2, y + h / 2,       ls, s.labels.text_color,
                         s.labels.bold, false,     std::move(*text)};
      if (a.horizontal && !a.stacked) {
        label.y = y + h / 2;
        if (top >= 0) {
          label.x = x + w + 0.3 * ls;
          label.anchor = "start";
        } else {
          label.x = x - 0.3 * ls;
          label.anchor = "end";
        }
      } else if (s.labels.vertical && a.stacked) {
        label.rotated = !a.horizontal;
      } else if (s.labels.vertical) {
        label.rotated = true;
        label.y = top >= 0 ? y - 0.3 * ls : y + h + 0.3 * ls;
        label.anchor = top >= 0 ? "start" : "end";
      } else if (!a.stacked) {
        label.y = top >= 0 ? y - 0.7 * ls : y + h + 0.7 * ls;
      }
      pending.push_back(std::move(label));
    }
  }
}

void draw_lines(ChartDraw& draw, const Axes& a, const ChartGroup& g, bool area) {
  auto& body = draw.canvas.body;
  // Holds the stacked total per category across series. Unlike the bars there is a single sum, so
  // a negative value pulls the line down from the series before it.
  std::vector<double> running(a.n, 0.0);
  std::vector<std::size_t> order(g.series.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Unstacked areas cover one another, so they are painted last series first and the first series
  // ends up on top.
  if (area && !a.stacked) std::reverse(order.begin(), order.end());
  // Unstacked areas run from edge to edge, while lines and stacked areas sit in the middle of
  // their slots. With five categories over a width of 400 the offsets are 0, 100 up to 400,
  // against 40, 120 up to 360. A single category uses the middle, since n - 1 would be zero.
  const bool spread = area && !a.stacked && a.n > 1;
  auto x_at = [&](std::size_t j) {
    return spread ? a.ix0 + double(j) * (a.ix1 - a.ix0) / double(a.n - 1)
                  : a.ix0 + (double(j) + 0.5) * a.slot;
  };
  for (const std::size_t k : order) {
    if (draw.output_full()) return;
    const auto& s = g.series[k];
    // A copy taken before this series is added to the totals; a stacked area needs it as its lower
    // edge.
    const std::vector<double> below = running;
    std::string d;
    bool open = false;
    struct Drawn {
      double x, y;
      std::size_t index;
      double value;
    };
    std::vector<Drawn> drawn;
    for (std::size_t j = 0; j < a.n; ++j) {
      auto raw = value_at(s, j);
      // A gap breaks a line: the next point starts a new subpath with M, and the stacked total
      // stays unchanged. An area instead counts the gap as zero, which keeps one point per
      // category for the way back along its lower edge.
      if (!raw && !area) {
        open = false;
        continue;
      }
      double v = raw.value_or(0);
      if (a.percent) v /= abs_sum(g, j);
      if (a.stacked) {
        v = running[j] + v;
        running[j] = v;
      }
      const double x = x_at(j), y = a.pos(v);
      d += fmt::format("{}{} {}", open ? "L" : "M", fmt_num(x), fmt_num(y));
      open = true;
      drawn.push_back({x, y, j, raw.value_or(0)});
    }
    if (d.empty()) continue;
    if (area) {
      // Closes the shape by walking from right to left along the previous total, or along zero if
      // unstacked. The x positions must come from the same x_at as the upper edge, or the sides
      // would slant.
      for (std::size_t j = a.n; j-- > 0;)
        d += fmt::format("L{} {}", fmt_num(x_at(j)), fmt_num(a.pos(a.stacked ? below[j] : 0.0)));
      body += fmt::format("<path d=\"{}Z\" {}/>", d, svg_color_attrs(s.fill, "fill"));
      continue;
    }
    const std::uint32_t color = s.line_color_set ? s.line_color : s.fill;
    // The file gives widths in EMU, 12700 to the point. They are held between 0.25 and 20 points,
    // with 2.25 when the series states none.
    const double width =
        s.line_width_present ? std::clamp(s.line_width_emu / 12700, 0.25, 20.0) : 2.25;
    if (!s.line_hidden)
      body += fmt::format(
          "<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"{}\" "
          "stroke-linejoin=\"round\" stroke-linecap=\"round\"/>",
          d, hex_rgb(color), fmt_num(width));
    if (s.marker_shown)
      for (const auto& pt : drawn)
        body += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"{}\" {}/>", fmt_num(pt.x),
                            fmt_num(pt.y), fmt_num(0.6 * s.marker_size),
                            svg_color_attrs(s.marker_fill_set ? s.marker_fill : color, "fill"));
    if (s.labels.state == LabelState::None) continue;
    const double ls = s.labels.state == LabelState::OnSized ? s.labels.size : 10;
    for (const auto& pt : drawn) {
      auto text = chart_point_label(draw, s.labels, pt.index, pt.value);
      if (!text) continue;
      // "b" puts the label below the point and "ctr" on it; other keywords put it above. The box
      // is written before the text, because SVG paints in document order and it would otherwise
      // hide the label.
      const auto& keyword = s.labels.position;
      const double y = keyword == "b" ? pt.y + 1.2 * ls : keyword == "ctr" ? pt.y : pt.y - 1.1 * ls;
      if (s.labels.box_fill_set) {
        const double m = 0.5 * ls * (chart_text_width(*text, 1)) + 0.25 * ls;
        body += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" {}/>",
                            fmt_num(pt.x - m), fmt_num(y - 0.7 * ls), fmt_num(2 * m),
                            fmt_num(1.4 * ls), svg_color_attrs(s.labels.box_fill, "fill"));
      }
      draw.text(pt.x, y, ls, s.labels.text_color, "middle", s.labels.bold, *text);
    }
  }
}

// A point without a y value is skipped and the line joins its neighbours, unlike the break in
// draw_lines. A connecting line needs a line or smooth style as well as a line colour set on the
// series. It is appended after the series' dots and so lies over them.
void draw_scatter(ChartDraw& draw, const Axes& a, const ChartGroup& g) {
  auto& body = draw.canvas.body;
  const std::string style =
      std::string(attr(child(g.element, "scatterStyle"), "val").value_or("lineMarker"));
  const bool lines = starts_with(style, "line") || starts_with(style, "smooth");
  for (const auto& s : g.series) {
    if (draw.output_full()) return;
    const std::uint32_t color = s.line_color_set ? s.line_color : s.fill;
    std::string d;
    for (std::size_t j = 0; j < s.values.size(); ++j) {
      if (!s.values[j]) continue;
      const double x = j < s.x_values.size() && s.x_values[j] ? *s.x_values[j] : double(j + 1);
      const double px = a.ix0 + (x - a.xmin) / (a.xmax - a.xmin) * (a.ix1 - a.ix0);
      const double py = a.pos(*s.values[j]);
      d += fmt::format("{}{} {}", d.empty() ? "M" : "L", fmt_num(px), fmt_num(py));
      body += fmt::format("<circle cx=\"{}\" cy=\"{}\" r=\"3\" {}/>", fmt_num(px), fmt_num(py),
                          svg_color_attrs(color, "fill"));
    }
    if (lines && !s.line_hidden && s.line_color_set && !d.empty())
      body += fmt::format("<path d=\"{}\" fill=\"none\" stroke=\"{}\" stroke-width=\"2.25\"/>", d,
                          hex_rgb(s.line_color));
  }
}

// Draws a header row of category names and one row per series below the inner rectangle, with
// columns aligned to the slots. The row height of 1.56 times the value axis size must match the
// room draw_axis_chart reserves: at size 10 with three series, four rows take 62.4.
void draw_data_table(ChartDraw& draw, const Axes& a, double plot_left) {
  const XmlNode* table = child(draw.plot_area, "dTable");
  const XmlNode* run = descendant(child(table, "txPr"), "defRPr");
  const double ts = font_size_of(run).value_or(a.value_style.size);
  std::uint32_t color = draw.text_color;
  if (const auto* fill = child(run, "solidFill"))
    for (const auto& c : fill->children)
      if (auto parsed = parse_color(draw.colors, c, std::nullopt)) {
        color = *parsed;
        break;
      }
  auto& body = draw.canvas.body;
  const double left = std::min(plot_left + 2, a.ix0);
  const double rh = 1.56 * a.value_style.size;
  double top = a.iy1;
  auto column_x = [&](std::size_t j) { return a.ix0 + a.slot * (double(j) + 0.5); };
  for (std::size_t j = 0; j < a.n; ++j)
    draw.text(column_x(j), top + rh / 2, ts, color, "middle", false,
              j < a.categories.size() ? a.categories[j] : std::string());
  top += rh;
  svg_line(body, left, top, a.ix1, top);
  for (const auto& g : draw.groups)
    for (const auto& s : g.series) {
      const double cy = top + rh / 2;
      for (std::size_t j = 0; j < a.n; ++j) {
        const auto v = value_at(s, j);
        draw.text(column_x(j), cy, ts, color, "middle", false,
                  v ? draw.number(*v, s.format_code) : std::string());
      }
      body +=
          fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" {}/>", fmt_num(left + 2),
                      fmt_num(cy - 0.15 * ts), fmt_num(ts), fmt_num(0.3 * ts),
                      svg_color_attrs(s.line_color_set ? s.line_color : s.fill, "fill"));
      draw.text(left + 2 + 1.4 * ts, cy, ts, color, "start", false, s.name);
      top += rh;
      svg_line(body, left, top, a.ix1, top);
    }
  svg_line(body, a.ix0, a.iy1, a.ix1, a.iy1);
  for (std::size_t j = 0; j <= a.n; ++j) {
    const double x = a.ix0 + a.slot * double(j);
    svg_line(body, x, a.iy1, x, top);
  }
  // The left border starts one row down because the header row has no cell left of the columns.
  svg_line(body, left, a.iy1 + rh, left, top);
}

}  // namespace

// Works in a fixed order: flags and categories, value range, scale, inner rectangle, then output.
// The tick labels' width decides the rectangle, so the scale must come first. draw.groups must not
// be empty; chart_to_svg returns early if it is. The returns for an unusable scale or rectangle
// come before the first output, so they leave no partial plot.
void draw_axis_chart(ChartDraw& draw) {
  const XmlNode* plot_area = draw.plot_area;
  const ChartGroup& first = draw.groups.front();
  Axes a;
  a.horizontal = attr(child(first.element, "barDir"), "val") == "bar";
  const auto grouping = attr(child(first.element, "grouping"), "val");
  a.stacked = grouping == "stacked" || grouping == "percentStacked";
  a.percent = grouping == "percentStacked";
  a.scatter = first.element->name == "scatterChart";

  const XmlNode* value_axis = child(plot_area, "valAx");
  const XmlNode* cat_axis = child(plot_area, "catAx");
  if (!cat_axis) cat_axis = child(plot_area, "dateAx");
  // With neither a category nor a date axis, the second value axis takes that role.
  if (!cat_axis) {
    bool seen = false;
    for (const auto& c : plot_area->children)
      if (c.name == "valAx") {
        if (seen) {
          cat_axis = &c;
          break;
        }
        seen = true;
      }
  }
  a.value_style = axis_text_style(draw, value_axis);
  a.cat_style = axis_text_style(draw, cat_axis);
  const double sv = a.value_style.size, sc = a.cat_style.size;

  // Axis categories: those of the series with the most (the last on ties).
  const ChartSeries* most = nullptr;
  std::size_t n = 0;
  for (const auto& g : draw.groups)
    for (const auto& s : g.series) {
      if (!most || s.categories.size() >= most->categories.size()) most = &s;
      n = std::max(n, s.values.size());
    }
  if (most) a.categories = most->categories;
  a.n = std::max(n, a.categories.size());

  // Category label format: the axis's own code unless linked to the source, else the cache's.
  const XmlNode* cache = nullptr;
  // The assignment in the condition is intended: the loop stops at the first series with a numeric
  // category cache and leaves `cache` null if there is none.
  for (const auto& s : first.series)
    if ((cache = descendant(child(s.element, "cat"), "numCache"))) break;
  std::optional<std::string> cat_code;
  if (const auto* format = child(cat_axis, "numFmt");
      format && attr(format, "sourceLinked") != "1" && attr(format, "formatCode"))
    cat_code = std::string(*attr(format, "formatCode"));
  else if (const auto* code = child(cache, "formatCode"))
    cat_code = std::string(code->text);
  if (cat_code && ascii_iequal(*cat_code, "general")) cat_code.reset();
  // Numeric categories such as dates arrive as number text and are formatted here; entries that do
  // not parse stay as they are. Upper-casing follows, so it also reaches names the format
  // produced.
  if (cache && cat_code)
    for (auto& text : a.categories)
      if (const auto number = parse_f64(text)) text = draw.number(*number, *cat_code);
  if (attr(descendant(child(cat_axis, "txPr"), "defRPr"), "cap") == "all")
    for (auto& text : a.categories) text = chart_upper(text);
  // Rotation is given in 60000ths of a degree, so this is a quarter turn anticlockwise, the text
  // reading upwards.
  const bool vertical_labels =
      !a.horizontal && attr(descendant(child(cat_axis, "txPr"), "bodyPr"), "rot") == "-5400000";

  // The value range.
  std::vector<double> list;
  for (const auto& g : draw.groups) {
    const auto own = attr(child(g.element, "grouping"), "val");
    // The grouping is read per group, as a chart may mix stacked bars with plain lines. Stacked
    // groups add their running sums, not their values: 3, -2 and 4 add 3, -2 and 7.
    if (own == "stacked" || own == "percentStacked") {
      for (std::size_t d = 0; d < a.n; ++d) {
        const double base = own == "percentStacked" ? abs_sum(g, d) : 1;
        double positive = 0, negative = 0;
        for (const auto& s : g.series)
          if (const auto v = value_at(s, d)) {
            double& sum = *v >= 0 ? positive : negative;
            sum += *v / base;
            list.push_back(sum);
          }
      }
    } else {
      for (const auto& s : g.series)
        for (const auto& v : s.values)
          if (v) list.push_back(*v);
    }
  }
  double lo = 0, hi = 0, dmin = std::numeric_limits<double>::infinity();
  for (const double v : list) {
    if (std::isnan(v)) continue;
    dmin = std::min(dmin, v);
    hi = std::max(hi, v);
  }
  if (std::isfinite(dmin)) lo = std::min(0.0, dmin);
  const auto scale_min = val_f64(path(value_axis, {"scaling", "min"}));
  const auto scale_max = val_f64(path(value_axis, {"scaling", "max"}));
  // When the values lie close together the axis leaves zero so that differences stay visible. For
  // 90 to 100 the spread is a tenth of the top, below a sixth, so lo becomes 85. The headroom
  // below is taken from that new lo, giving 100.75, and limits stated in the file override both
  // last.
  if (std::isfinite(dmin) && dmin > 0 && !a.percent && hi > 0 && (hi - dmin) / hi < 1.0 / 6 &&
      !scale_min)
    lo = dmin - 0.5 * (hi - dmin);
  if (!a.percent && hi > 0 && !scale_max) hi = hi + 0.05 * (hi - lo);
  if (scale_max) hi = *scale_max;
  if (scale_min) lo = *scale_min;

  // The scale.
  ChartBox plot = draw.plot;
  // Estimates how many intervals fit from the label size. An upright plot 200 high at size 10
  // gives (200 - 30) / 20.4, so 8. It uses the outer plot box because the inner one depends on the
  // tick labels and is not known yet.
  double target = a.horizontal ? (plot.x1 - plot.x0) * 0.7 / (2.6 * sv)
                               : (plot.y1 - plot.y0 - 2.5 * 1.2 * sv) / (1.7 * 1.2 * sv);
  const double intervals = std::clamp(std::isfinite(target) ? std::floor(target) : 2.0, 2.0, 10.0);
  double lo2 = std::isfinite(lo) ? lo : 0, hi2 = std::isfinite(hi) ? hi : 1;
  if (hi2 - lo2 < 1e-12) hi2 = lo2 + 1;
  // With a range of 0 to 105 and 8 intervals, the raw step 13.125 becomes 20 and the axis ends at
  // 120.
  double step = step_for((hi2 - lo2) / intervals);
  a.min = std::floor(lo2 / step) * step;
  a.max = std::ceil(hi2 / step) * step;
  if (value_axis) {
    // A stated major unit is taken if it splits the automatic range into at most 200 intervals,
    // and the ends are rounded anew to its multiples: unit 25 turns 0 to 105 into 0 to 125. Stated
    // limits are applied last and are not rounded.
    if (const auto mu = val_f64(child(value_axis, "majorUnit"));
        mu && *mu > 0 && (a.max - a.min) / *mu <= 200) {
      step = *mu;
      a.min = *mu * std::floor(lo / *mu);
      a.max = *mu * std::ceil(hi / *mu);
    }
    if (scale_max) a.max = *scale_max;
    if (scale_min) a.min = *scale_min;
  }
  // Written as negated comparisons so that NaN fails too. Past this point dividing by max - min is
  // defined.
  if (!(a.max - a.min > 0) || !std::isfinite(step) || !(step > 0)) return;
  const auto ticks = axis_ticks(a.min, step, a.max);

  std::string value_format = a.percent ? "0%" : "General";
  if (const auto code = attr(child(value_axis, "numFmt"), "formatCode"))
    value_format = std::string(*code);

  if (a.scatter) {
    const auto xs = scatter_x_numbers(draw);
    if (!xs.empty()) {
      const auto [xmin, xmax] = std::minmax_element(xs.begin(), xs.end());
      // The x range includes zero for positive data: values from 3 to 18 give 0 to 20 in steps of
      // 5.
      const Range r = nice_axis_range(std::min(*xmin, 0.0), *xmax);
      a.xmin = r.min;
      a.xmax = r.max;
      a.xstep = r.step;
    }
  }

  // The inner rectangle.
  std::vector<const ChartSeries*> all;
  for (const auto& g : draw.groups)
    for (const auto& s : g.series) all.push_back(&s);
  const bool table = child(plot_area, "dTable") != nullptr;
  a.ix0 = plot.x0;
  a.iy0 = plot.y0;
  a.ix1 = plot.x1;
  a.iy1 = plot.y1;
  if (a.horizontal) {
    if (!deleted(cat_axis))
      a.ix0 = plot.x0 + 0.6 * sc +
              std::min(max_label_width(a.categories, sc), 0.3 * (plot.x1 - plot.x0));
    if (!deleted(value_axis)) a.iy1 = plot.y1 - 1.68 * sv;
    // Side-by-side horizontal bars carry their labels past the bar end, so the right edge moves in
    // by the widest label.
    if (!a.stacked) {
      double widest = 0;
      for (const auto* s : all) {
        if (s->labels.state == LabelState::None) continue;
        for (const auto& v : s->values)
          if (v)
            widest = std::max(widest, chart_text_width(draw.number(*v, s->labels.format_code), sv));
      }
      if (widest > 0) a.ix1 = plot.x1 - (widest + 0.5 * sv);
    }
  } else {
    double d = 0;
    if (!deleted(value_axis)) {
      double widest = 0;
      for (const double v : ticks)
        widest = std::max(widest, chart_text_width(draw.number(v, value_format), sv));
      d = widest + 0.6 * sv;
    }
    a.ix0 = plot.x0 + d;
    if (a.scatter || !table) {
      if (!deleted(cat_axis))
        a.iy1 = plot.y1 - (vertical_labels ? 0.6 * sc + std::min(max_label_width(a.categories, sc),
                                                                 0.4 * (plot.y1 - plot.y0))
                                           : 1.68 * sc);
    } else {
      double widest = 0;
      for (const auto* s : all) widest = std::max(widest, chart_text_width(s->name, sv));
      // The left margin must hold the series names and colour keys of the data table as well as
      // the tick labels. Names claim at most 30 percent of the plot width.
      a.ix0 = std::max(plot.x0 + d, plot.x0 + std::min(widest + 2 * sv, 0.3 * (plot.x1 - plot.x0)));
      a.iy1 = plot.y1 - 1.56 * sv * (double(all.size()) + 1);
    }
  }
  const auto vertical_title = axis_title(draw, a.horizontal ? cat_axis : value_axis);
  const auto horizontal_title = axis_title(draw, a.horizontal ? value_axis : cat_axis);
  if (vertical_title) a.ix0 += 1.5 * vertical_title->size;
  if (horizontal_title) a.iy1 -= 1.5 * horizontal_title->size;
  // An explicit inner layout replaces the whole rectangle, including the room set aside for labels
  // and titles, so it has to come after them.
  if (const XmlNode* manual = path(plot_area, {"layout", "manualLayout"});
      manual && attr(child(manual, "layoutTarget"), "val") == "inner" &&
      attr(child(manual, "xMode"), "val") == "edge") {
    if (const auto rect = manual_layout_rect(plot_area->children, draw.frame)) {
      a.ix0 = rect->x0;
      a.iy0 = rect->y0;
      a.ix1 = rect->x1;
      a.iy1 = rect->y1;
    }
  }
  if (a.ix1 - a.ix0 <= 4 || a.iy1 - a.iy0 <= 4) return;
  if (a.n == 0) return;
  a.slot = (a.horizontal ? a.iy1 - a.iy0 : a.ix1 - a.ix0) / double(a.n);

  auto& body = draw.canvas.body;
  const std::uint32_t c = draw.text_color;
  if (vertical_title)
    body += chart_svg_text_rotated(plot.x0 + 0.7 * vertical_title->size, (a.iy0 + a.iy1) / 2,
                                   vertical_title->size, c, "middle", vertical_title->bold,
                                   draw.family, vertical_title->text);
  if (horizontal_title)
    draw.text((a.ix0 + a.ix1) / 2, plot.y1 - 0.6 * horizontal_title->size, horizontal_title->size,
              c, "middle", horizontal_title->bold, horizontal_title->text);
  const std::string inner = fmt::format("M{} {}H{}V{}H{}Z", fmt_num(a.ix0), fmt_num(a.iy0),
                                        fmt_num(a.ix1), fmt_num(a.iy1), fmt_num(a.ix0));
  if (const auto paint = draw.first_paint(child(plot_area, "spPr"));
      paint && paint->kind != PaintKind::NoFill)
    draw.paint(*paint, inner, {a.ix0, a.iy0, a.ix1, a.iy1});

  const bool grid = !value_axis || child(value_axis, "majorGridlines");
  for (const double v : ticks) {
    const double t = (v - a.min) / (a.max - a.min);
    if (a.horizontal) {
      const double x = a.ix0 + t * (a.ix1 - a.ix0);
      if (grid) svg_line(body, x, a.iy0, x, a.iy1);
      if (!deleted(value_axis))
        draw.text(x, a.iy1 + 0.9 * sv, sv, a.value_style.color, "middle", false,
                  draw.number(v, value_format));
    } else {
      const double y = a.iy1 - t * (a.iy1 - a.iy0);
      if (grid) svg_line(body, a.ix0, y, a.ix1, y);
      if (!deleted(value_axis))
        draw.text(a.ix0 - 0.4 * sv, y, sv, a.value_style.color, "end", false,
                  draw.number(v, value_format));
    }
  }
  // The zero line is clamped, so it lies on the plot edge when the scale does not contain zero.
  const double zero = a.clamp_pos(a.pos(0));
  if (a.horizontal)
    body += fmt::format(
        "<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"#bfbfbf\" "
        "stroke-width=\"0.75\"/>",
        fmt_num(zero), fmt_num(a.iy0), fmt_num(a.iy1));
  else
    body += fmt::format(
        "<line x1=\"{0}\" y1=\"{2}\" x2=\"{1}\" y2=\"{2}\" stroke=\"#bfbfbf\" "
        "stroke-width=\"0.75\"/>",
        fmt_num(a.ix0), fmt_num(a.ix1), fmt_num(zero));

  if (!deleted(cat_axis) && !a.scatter && (a.horizontal || !table)) {
    // Only every k-th label is drawn if they would collide. A widest label of 70 needs 77 with its
    // margin, so slots of 30 give k = 3. Rotated labels need just their line height.
    std::size_t k = 1;
    if (!a.horizontal) {
      const double w = vertical_labels ? 1.2 * sc : 1.1 * max_label_width(a.categories, sc);
      k = std::max<std::size_t>(1, std::size_t(std::ceil(w / a.slot)));
    }
    const auto box = draw.first_paint(child(cat_axis, "spPr"));
    for (std::size_t i = 0; i < a.categories.size(); i += k) {
      const auto& text = a.categories[i];
      double x, y;
      std::string anchor;
      if (a.horizontal) {
        x = a.ix0 - 0.4 * sc;
        y = a.iy0 + a.slot * (double(a.n - i) - 0.5);
        anchor = "end";
      } else {
        x = a.ix0 + a.slot * (double(i) + 0.5);
        y = vertical_labels ? a.iy1 + 0.4 * sc : a.iy1 + 0.9 * sc;
        anchor = vertical_labels ? "end" : "middle";
      }
      if (box && box->kind == PaintKind::Solid) {
        const double tw = chart_text_width(text, sc);
        const double bx = anchor == "end" ? x - tw - 0.2 * sc : x - tw / 2 - 0.2 * sc;
        body += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" {}/>", fmt_num(bx),
                            fmt_num(y - 0.7 * sc), fmt_num(tw + 0.4 * sc), fmt_num(1.4 * sc),
                            svg_color_attrs(box->color, "fill"));
      }
      if (vertical_labels)
        body += chart_svg_text_rotated(x, y, sc, a.cat_style.color, anchor, a.cat_style.bold,
                                       draw.family, text);
      else
        draw.text(x, y, sc, a.cat_style.color, anchor, a.cat_style.bold, text);
    }
  }
  if (a.scatter) {
    for (int i = 0; i < 200; ++i) {
      const double v = a.xmin + i * a.xstep;
      if (!(v <= a.xmax + a.xstep / 1000)) break;
      draw.text(a.ix0 + (v - a.xmin) / (a.xmax - a.xmin) * (a.ix1 - a.ix0), a.iy1 + 0.9 * sv, sv, c,
                "middle", false, draw.number(v, "General"));
    }
  }

  // The clip reaches 4 units past the inner rectangle on each side, so markers and thick strokes
  // on the border are not cut in half.
  const std::string id = draw.next_id("c");
  draw.canvas.defs += fmt::format(
      "<clipPath id=\"{}\"><rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\"/></clipPath>", id,
      fmt_num(a.ix0 - 4), fmt_num(a.iy0 - 4), fmt_num(a.ix1 - a.ix0 + 8),
      fmt_num(a.iy1 - a.iy0 + 8));
  body += fmt::format("<g clip-path=\"url(#{})\">", id);
  std::vector<PendingLabel> pending;
  // Later groups are painted over earlier ones. Matching on the start of the name also takes in
  // variants such as bar3DChart. Radar is handled only as a later group, because chart_to_svg
  // sends a leading radarChart to draw_radar.
  for (std::size_t gi = 0; gi < draw.groups.size(); ++gi) {
    const auto& g = draw.groups[gi];
    const std::string_view name = g.element->name;
    if (starts_with(name, "bar"))
      draw_bars(draw, a, g, pending);
    else if (starts_with(name, "line") || starts_with(name, "area") ||
             (starts_with(name, "radar") && gi > 0))
      draw_lines(draw, a, g, starts_with(name, "area"));
    else if (name == "scatterChart")
      draw_scatter(draw, a, g);
  }
  body += "</g>";
  for (const auto& label : pending)
    body += label.rotated
                ? chart_svg_text_rotated(label.x, label.y, label.size, label.color, label.anchor,
                                         label.bold, draw.family, label.text)
                : chart_svg_text(label.x, label.y, label.size, label.color, label.anchor,
                                 label.bold, draw.family, label.text);
  if (table && !a.horizontal && !a.scatter) draw_data_table(draw, a, plot.x0);
}

}  // namespace tw::office::chart
