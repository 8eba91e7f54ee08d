#pragma once
// The chart renderer's own records and helpers, shared by its files and its tests.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/office/chart/chart.h"

namespace tw::office::chart {

using xml::XmlNode;

// ---- text and mark primitives ----

// A text's width at `size`: 0.55 em a character below U+2E80, 1 em from there on.
double chart_text_width(std::string_view text, double size);
double max_label_width(std::span<const std::string> texts, double size);
// Greedy word wrap at white space, per line-feed piece; never empty.
std::vector<std::string> chart_wrap_text(std::string_view text, double size, double max_width);
// The text of a `rich` element's paragraphs, fields filled in.
std::string chart_rich_text(std::span<const XmlNode> children, std::string_view series_name,
                            std::string_view value_text);
// `fill="#rrggbb"` (name "fill") and ` fill-opacity` when the colour is not opaque.
std::string svg_color_attrs(std::uint32_t argb, std::string_view name);
// Upper case by Unicode's rules ("cap all").
std::string chart_upper(std::string_view text);
// "#rrggbb", alpha dropped.
std::string hex_rgb(std::uint32_t argb);
void svg_rect(std::string& out, double side, double x, double y, std::uint32_t color);
void svg_line(std::string& out, double x1, double y1, double x2, double y2);
std::string chart_svg_text(double x, double y, double size, std::uint32_t color,
                           std::string_view anchor, bool bold, std::string_view family,
                           std::string_view text);
std::string chart_svg_text_rotated(double x, double y, double size, std::uint32_t color,
                                   std::string_view anchor, bool bold, std::string_view family,
                                   std::string_view text);

// The manual position of a chart element from its children's layout/manualLayout ("edge").
std::optional<ChartBox> manual_layout_rect(std::span<const XmlNode> children, ChartBox frame);

// ---- small readers ----

const XmlNode* child(const XmlNode* node, std::string_view name);
const XmlNode* path(const XmlNode* node, std::initializer_list<std::string_view> names);
const XmlNode* descendant(const XmlNode* node, std::string_view name);
std::optional<std::string_view> attr(const XmlNode* node, std::string_view key);
// `val` is "1", "on" or "true".
bool val_true(const XmlNode* node);
// `val` read as a finite double (trimmed).
std::optional<double> val_f64(const XmlNode* node);
std::optional<double> parse_f64(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
// `sz` / 100 clamped to 4..72.
std::optional<double> font_size_of(const XmlNode* run_props);

// ---- paints ----

// What the chart needs of a fill element: its kind and, for solid and gradient fills, the colour
// (a gradient's first stop by position).
enum class PaintKind : std::uint8_t { NoFill, Solid, Gradient, Other };
struct ChartPaint {
  PaintKind kind = PaintKind::Other;
  std::uint32_t color = 0;
  const XmlNode* element = nullptr;
};

// ---- the model ----

struct PointLabelOverride {
  int show = 2;                       // 0 hidden, 1 shown, 2 as the series says
  std::optional<std::string> custom;  // each NUL stands for the formatted value
};

enum class LabelState : std::uint8_t { None, On, OnSized };

struct SeriesLabels {
  LabelState state = LabelState::None;
  double size = 10;
  std::string format_code = "General";
  std::optional<std::string> position;
  bool box_fill_set = false;
  std::uint32_t box_fill = 0;
  std::map<std::uint64_t, PointLabelOverride> overrides;
  std::uint32_t text_color = 0xFF000000;
  bool show_value = false, vertical = false, bold = false;
};

using Values = std::vector<std::optional<double>>;

struct ChartSeries {
  bool bar_outline_set = false;
  double bar_outline_width = 0;
  bool line_width_present = false;
  double line_width_emu = 0;
  SeriesLabels labels;
  std::string name;
  std::string format_code = "General";
  std::vector<std::string> categories;
  Values values;
  Values x_values;
  bool line_color_set = false;
  std::uint32_t line_color = 0;
  bool marker_fill_set = false;
  std::uint32_t marker_fill = 0;
  std::map<std::uint64_t, std::uint32_t> point_colors;
  double marker_size = 5;
  std::uint32_t fill = 0;
  bool line_hidden = false;
  bool marker_shown = true;
  const XmlNode* element = nullptr;  // the `ser`
};

struct ChartGroup {
  const XmlNode* element = nullptr;
  std::vector<ChartSeries> series;
};

inline constexpr std::size_t kMaxSeriesPerGroup = 64;
inline constexpr std::size_t kMaxPoints = 10000;
inline constexpr std::size_t kOutputLimit = 100'663'296;

// Everything one drawing of a chart works with.
struct ChartDraw {
  ChartCanvas& canvas;
  ColorContext colors;
  std::string part;
  ChartBox frame;
  double base_size = 10;
  std::uint32_t text_color = 0xFF000000;
  bool has_chart_style = false;
  std::string family;
  bool style_present = false;
  int style = 0;
  std::size_t series_count = 0;
  const XmlNode* root = nullptr;
  const XmlNode* chart = nullptr;
  const XmlNode* plot_area = nullptr;
  std::vector<ChartGroup> groups;
  ChartBox plot;

  std::string number(double value, std::string_view code) const;
  std::string next_id(std::string_view prefix);
  // The first child of `props` (an spPr) that is a fill; none when no child is.
  std::optional<ChartPaint> first_paint(const XmlNode* props) const;
  void paint(const ChartPaint& paint, std::string_view d, ChartBox box);
  void text(double x, double y, double size, std::uint32_t color, std::string_view anchor,
            bool bold, std::string_view text);
  std::uint32_t scheme(std::string_view name) const;
  // The drawing's body has reached the output limit of a document: marks stop there (a value
  // far outside the axis writes a long number for every point).
  bool output_full() const { return canvas.body.size() > kOutputLimit; }
  std::size_t total_series() const;
};

// A fill element as the chart sees it; none for an element that is no fill (or a gradient
// without a usable stop).
std::optional<ChartPaint> chart_paint(const ColorContext& colors, OoxmlPackage& package,
                                      std::string_view part, const XmlNode& element);

Values chart_values(const XmlNode* element);
std::vector<std::string> chart_categories(const XmlNode* series);
std::uint32_t chart_series_color(const ChartDraw& draw, std::uint64_t index);
std::optional<std::string> chart_point_label(const ChartDraw& draw, const SeriesLabels& labels,
                                             std::uint64_t index, double value);
// Reads every group of the plot area and its series into `draw.groups`.
void read_groups(ChartDraw& draw);

// ---- the parts of a drawing ----

void draw_title(ChartDraw& draw);
void draw_legend(ChartDraw& draw);
void draw_axis_chart(ChartDraw& draw);
void draw_pie(ChartDraw& draw);
void draw_radar(ChartDraw& draw);

}  // namespace tw::office::chart
