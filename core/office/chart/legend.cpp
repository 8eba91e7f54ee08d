// The chart title and the legend, each taking its room out of the plot rectangle.
#include <fmt/format.h>

#include <algorithm>

#include "base/utf8.h"
#include "core/office/chart/internal.h"
#include "core/office/markup/markup.h"

namespace tw::office::chart {

namespace {

// Builds the title and the legend as SVG appended to the canvas body, and moves the edges of
// draw.plot inward to reserve their room. Both place themselves against draw.plot as it stands
// when they are called, so whichever runs first gets the outer strip. They read draw.groups, so
// read_groups has to run before them, and draw_legend needs at least one group. The title's words
// come from its rich text, then from a cached value, then from the name of a chart's single
// series.
std::optional<std::string> title_text(const ChartDraw& draw) {
  const XmlNode* title = child(draw.chart, "title");
  const auto only_series_name = [&]() -> std::optional<std::string> {
    if (draw.total_series() != 1) return std::nullopt;
    for (const auto& g : draw.groups)
      for (const auto& s : g.series)
        if (!s.name.empty()) return s.name;
    return std::nullopt;
  };
  // The autoTitleDeleted flag counts only while there is no title element; a title that is present
  // is used whatever the flag says.
  if (!title) {
    if (val_true(child(draw.chart, "autoTitleDeleted"))) return std::nullopt;
    return only_series_name();
  }
  const XmlNode* tx = child(title, "tx");
  if (const XmlNode* rich = child(tx, "rich")) {
    std::string text;
    bool first = true;
    for (const auto& p : rich->children) {
      if (p.name != "p") continue;
      std::vector<const XmlNode*> runs;
      xml::xml_collect_descendants(p, "t", runs);
      // Paragraphs are joined by one space, runs by nothing. An empty paragraph still adds its
      // space, and text that is blank throughout gives no title instead of falling back to the
      // series name.
      if (!first) text += ' ';
      first = false;
      for (const auto* t : runs) text += t->text;
    }
    const auto trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  if (const XmlNode* v = descendant(tx, "v")) return std::string(v->text);
  return only_series_name();
}

struct LegendEntry {
  std::string text;
  std::uint32_t color;
};

}  // namespace

void draw_title(ChartDraw& draw) {
  auto text = title_text(draw);
  if (!text || text->empty()) return;
  const XmlNode* title = child(draw.chart, "title");
  const XmlNode* run = descendant(title, "rPr");
  const XmlNode* defaults = descendant(title, "defRPr");
  // Looked up attribute by attribute: the first run's own setting wins, and the default run
  // properties fill in what it lacks.
  auto style_attr = [&](std::string_view key) {
    auto value = attr(run, key);
    return value ? value : attr(defaults, key);
  };
  // A base size of 10 gives 14 with a chart style and 12 without. An explicit sz is in hundredths,
  // so 1800 becomes 18.
  double size = draw.base_size * (draw.has_chart_style ? 1.4 : 1.2);
  if (const auto sz = style_attr("sz"))
    if (const auto value = parse_f64(*sz)) size = std::clamp(*value / 100, 4.0, 72.0);
  const auto b = style_attr("b");
  const bool bold = b ? (*b == "1" || *b == "true") : !draw.has_chart_style;
  if (style_attr("cap") == "all") text = chart_upper(*text);
  double spacing = 0;
  if (const auto spc = style_attr("spc"))
    if (const auto value = parse_f64(*spc)) spacing = *value / 100;

  ChartBox& plot = draw.plot;
  const auto lines = chart_wrap_text(*text, size, 0.8 * (plot.x1 - plot.x0));
  const double half = max_label_width(lines, size) / 2;
  const XmlNode* manual = path(title, {"layout", "manualLayout"});
  const double W = draw.frame.x1 - draw.frame.x0, H = draw.frame.y1 - draw.frame.y0;
  const auto mx = val_f64(child(manual, "x")), my = val_f64(child(manual, "y"));
  // A manual x marks the text's left edge as a share of the frame, but the lines are anchored in
  // the middle, so half the widest line is added. With a frame from 0 to 400, x = 0.1 and half =
  // 50, the centre is 90.
  const double cx = mx ? draw.frame.x0 + *mx * W + half : (plot.x0 + plot.x1) / 2;
  const double top = my ? draw.frame.y0 + *my * H : plot.y0;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i)
    out += chart_svg_text(cx, top + 0.6 * size + double(i) * 1.2 * size, size, draw.text_color,
                          "middle", bold, draw.family, lines[i]);
  // The attribute is spliced into the opening tag of each line. The search resumes after the
  // inserted text, which itself starts with the searched string and would otherwise match forever.
  if (spacing != 0) {
    const std::string with = fmt::format("<text letter-spacing=\"{}\" ", fmt_num(spacing));
    for (std::size_t at = 0; (at = out.find("<text ", at)) != out.npos; at += with.size())
      out.replace(at, 6, with);
  }
  draw.canvas.body += out;
  // Two lines of size 10 from top 0 push the plot down to 27. The max keeps a title placed higher
  // up from enlarging the plot.
  plot.y0 = std::max(plot.y0, top + double(lines.size()) * 1.2 * size + 0.3 * size);
}

void draw_legend(ChartDraw& draw) {
  const XmlNode* legend = child(draw.chart, "legend");
  if (!legend) return;
  const ChartGroup& first = draw.groups.front();
  const std::string_view first_name = first.element->name;
  std::vector<LegendEntry> entries;
  // Pies and doughnuts list the categories of their first series. read_groups has coloured a point
  // for each value there, so the palette is reached only where categories outnumber values.
  if (starts_with(first_name, "pie") || starts_with(first_name, "doughnut")) {
    if (!first.series.empty()) {
      const auto& s = first.series.front();
      for (std::size_t i = 0; i < s.categories.size(); ++i) {
        const auto found = s.point_colors.find(i);
        entries.push_back({s.categories[i], found != s.point_colors.end()
                                                ? found->second
                                                : chart_series_color(draw, i)});
      }
    }
  } else {
    for (const auto& g : draw.groups)
      for (const auto& s : g.series)
        if (!trim_white_space(s.name).empty())
          entries.push_back({s.name, s.line_color_set ? s.line_color : s.fill});
  }
  const std::string position = std::string(attr(child(legend, "legendPos"), "val").value_or("r"));
  const auto grouping = attr(child(first.element, "grouping"), "val");
  // Stacked columns grow upwards, so a legend at the side is reversed to list the last series on
  // top, in the order the stack shows.
  if (starts_with(first_name, "bar") && attr(child(first.element, "barDir"), "val") != "bar" &&
      (grouping == "stacked" || grouping == "percentStacked") &&
      (position == "r" || position == "l"))
    std::reverse(entries.begin(), entries.end());
  // Besides taking no room for an empty legend, this keeps count above zero for the division into
  // slots below.
  if (entries.empty()) return;
  if (entries.size() > 60) entries.resize(60);

  const XmlNode* run = descendant(child(legend, "txPr"), "defRPr");
  const double s = font_size_of(run).value_or(draw.base_size);
  std::uint32_t color = draw.text_color;
  if (const auto* fill = child(run, "solidFill"))
    for (const auto& c : fill->children)
      if (auto parsed = parse_color(draw.colors, c, std::nullopt)) {
        color = *parsed;
        break;
      }
  const bool bold = attr(run, "b") == "1" || attr(run, "b") == "true";
  auto& body = draw.canvas.body;
  auto entry_at = [&](const LegendEntry& e, double x, double y) {
    svg_rect(body, 0.8 * s, x, y, e.color);
    draw.text(x + 1.3 * s, y, s, color, "start", bold, e.text);
  };
  // Swatch and gap take 1.3 s, then the text, then 1 s before the next entry. At s = 10 a text
  // 27.5 wide advances 50.5. The row layouts must use the same figure for measuring and for
  // stepping.
  auto advance = [&](const LegendEntry& e) { return s + 1.3 * s + chart_text_width(e.text, s); };
  ChartBox& plot = draw.plot;
  const auto manual = manual_layout_rect(legend->children, draw.frame);
  const double count = double(entries.size());
  if (!manual && (position == "t" || position == "b")) {
    double total = 0;
    for (const auto& e : entries) total += advance(e);
    double x = (plot.x0 + plot.x1) / 2 - total / 2;
    const double y = position == "t" ? plot.y0 + 0.6 * s : plot.y1 - 0.6 * s;
    for (const auto& e : entries) {
      entry_at(e, x, y);
      x += advance(e);
    }
    if (position == "t")
      plot.y0 += 1.92 * s;
    else
      plot.y1 -= 1.92 * s;
  } else if (!manual) {
    double widest = 0;
    for (const auto& e : entries) widest = std::max(widest, chart_text_width(e.text, s));
    // A long name can claim at most 35% of the plot's width. Positions other than t, b and l, such
    // as tr, are laid out on the right.
    const double width = std::min(widest + 2.3 * s, 0.35 * (plot.x1 - plot.x0));
    const double x = position == "l" ? plot.x0 : plot.x1 - width + 0.5 * s;
    // Centres the column on the plot: three entries at s = 10 lie at the middle -14.4, 0 and
    // +14.4.
    double y = (plot.y0 + plot.y1) / 2 - count * 0.72 * s + 0.72 * s;
    for (const auto& e : entries) {
      entry_at(e, x, y);
      y += 1.44 * s;
    }
    if (position == "l")
      plot.x0 += width;
    else
      plot.x1 -= width;
  } else if (position == "r" || position == "l") {
    // The box is split into equal slots and each wrapped entry is centred in its own; two lines at
    // s = 10 sit 6 above and 6 below the slot's middle.
    const double slot = (manual->y1 - manual->y0) / count;
    for (std::size_t j = 0; j < entries.size(); ++j) {
      const auto lines =
          chart_wrap_text(entries[j].text, s, std::max(manual->x1 - manual->x0 - 1.8 * s, 3 * s));
      const double y = manual->y0 + (double(j) + 0.5) * slot - 0.6 * s * (double(lines.size()) - 1);
      svg_rect(body, 0.8 * s, manual->x0, y, entries[j].color);
      for (std::size_t l = 0; l < lines.size(); ++l)
        draw.text(manual->x0 + 1.3 * s, y + double(l) * 1.2 * s, s, color, "start", bold, lines[l]);
    }
  } else {
    std::vector<std::pair<std::vector<const LegendEntry*>, double>> rows;
    for (const auto& e : entries) {
      // An entry that doesn't fit starts a new row, with half a unit of slack for rounding. One
      // wider than the box gets a row to itself. The rows point into entries, which must not
      // change from here on.
      if (rows.empty() || rows.back().second + advance(e) > (manual->x1 - manual->x0) + 0.5)
        rows.emplace_back();
      rows.back().first.push_back(&e);
      rows.back().second += advance(e);
    }
    double y = (manual->y0 + manual->y1) / 2 - 0.66 * s * (double(rows.size()) - 1);
    for (const auto& [row, width] : rows) {
      double x = (manual->x0 + manual->x1) / 2 - width / 2;
      for (const auto* e : row) {
        entry_at(*e, x, y);
        x += advance(*e);
      }
      y += 1.32 * s;
    }
  }
  // A manual box cuts the plot only when the plot's middle lies clear of it. With a plot from 0 to
  // 200 and a bottom legend starting at 170, the plot ends at 170; a box starting at 90 leaves it
  // whole.
  if (manual) {
    const double mid_y = (plot.y0 + plot.y1) / 2, mid_x = (plot.x0 + plot.x1) / 2;
    if (position == "b" && mid_y < manual->y0) plot.y1 = std::min(manual->y0, plot.y1);
    if (position == "t" && mid_y > manual->y1) plot.y0 = std::max(manual->y1, plot.y0);
    if (position == "l" && mid_x > manual->x1) plot.x0 = std::max(manual->x1, plot.x0);
    if ((position == "r" || position == "tr") && mid_x < manual->x0)
      plot.x1 = std::min(manual->x0, plot.x1);
  }
}

}  // namespace tw::office::chart
