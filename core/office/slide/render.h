#pragma once
// The renderers of one slide and the element queries they share.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/office/slide/context.h"
#include "core/office/slide/geometry.h"

namespace tw::office::slide {

// A box in EMU.
struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};

// ---- attributes and children ----

// The value of the first attribute with exactly this key.
std::optional<std::string_view> attr(const Node& node, std::string_view key);
// "1", "on" or "true".
bool flag_true(std::string_view value);
const Node* child(const Node& node, std::string_view name);

// ---- animations ----

// The numbers of a motion path text.
std::vector<double> path_numbers(std::string_view text);
AnimationState slide_animation_state(std::span<const Node> slide_children);

// ---- shape lookup ----


const Node* find_nv_props(std::span<const Node> shape);
struct Visibility {
  bool drawn = false;
  std::int64_t id = -1;
};
Visibility shape_visible_id(const SlideRenderCtx& ctx, std::span<const Node> shape, int level);
std::optional<Box> xfrm_rect(const GroupXform& xf, std::span<const Node> xfrm);
std::string_view placeholder_type_key(std::optional<std::string_view> type, bool for_master);
const Node* find_placeholder_shape(const Node& tree, std::optional<std::string_view> type,
                                   std::optional<std::string_view> index, bool for_master);
// The layout shape, then the master shape, that a placeholder inherits from.
std::vector<const Node*> placeholder_chain(const Node& ph, std::span<const Node> layout_root,
                                           std::span<const Node> master_root);

// ---- fills ----

std::optional<Paint> parse_fill(SlideRenderCtx& ctx, const Node& element, std::string_view part,
                                std::optional<std::uint32_t> placeholder);
// Bounds in points.
struct Bounds {
  double l = 0, t = 0, r = 0, b = 0;
};
void paint_path_svg(SlideRenderCtx& ctx, const ShapeCtx& shape, const Paint& paint,
                    std::string_view d, const Bounds& bounds, std::string_view fill_mode);
std::string svg_color_attrs(std::uint32_t argb, std::string_view name);

// ---- theme style matrix ----

// Entry `idx` (1-based) of the theme format scheme's list of that name ("lnStyleLst",
// "effectStyleLst", ...); none below 1 or past the list's end.
const Node* theme_style_entry(const SlideRenderCtx& ctx, std::string_view list, std::int64_t idx);

std::optional<Paint> style_fill(SlideRenderCtx& ctx, std::int64_t idx,
                                std::optional<std::uint32_t> placeholder, const ShapeCtx& shape);

// ---- lines ----

struct LineEnd {
  std::string type;
  double width = 3, length = 3;  // multiples of the line width
};
struct LineStyle {
  std::optional<std::string> dash;
  std::optional<LineEnd> head, tail;
  std::string cap = "butt";
  double width = 0.75;  // points
  std::uint32_t color = 0xFF000000;
};
std::optional<LineStyle> resolve_line(SlideRenderCtx& ctx, std::span<const Node* const> props,
                                      const Node* style, std::string_view part);
std::optional<LineEnd> read_line_end(std::span<const Node* const> lines, std::string_view name);
std::optional<LineStyle> cell_border_line(SlideRenderCtx& ctx, const Node& ln,
                                          std::string_view part);
std::string svg_stroke_attrs(const LineStyle& line);

// ---- effects ----

Shadow resolve_effect(SlideRenderCtx& ctx, std::span<const Node* const> props, const Node* style);
Shadow read_outer_shadow(SlideRenderCtx& ctx, const Node* effect_list,
                         std::optional<std::uint32_t> placeholder);

// ---- shape drawing ----

GeometryResult shape_geometry_svg(SlideRenderCtx& ctx, const ShapeCtx& sc, const Box& box,
                                  std::span<const xml::XmlAttr> xfrm, const Node* geometry,
                                  const Paint& fill, const std::optional<LineStyle>& outline,
                                  const Shadow& shadow);
void line_end_svg(SlideRenderCtx& ctx, const LineEnd& end, const std::optional<Point>& at,
                  const std::optional<Point>& direction, double width, std::uint32_t color);
std::string shape_transform_attr(std::span<const xml::XmlAttr> xfrm, const Box& box,
                                 bool apply_flips);

// A shape style's fillRef as a paint: NoFill for idx 0, none without a reference.
std::optional<Paint> style_fill_ref(SlideRenderCtx& ctx, const Node* style, const ShapeCtx& sc);

// ---- layers and element dispatch ----

void slide_layers_svg(SlideRenderCtx& ctx);
void shape_children_svg(SlideRenderCtx& ctx, const Node& container, const ShapeCtx& shape,
                        const GroupXform& xf);

// Element renderers the walk hands each child to.
void shape_svg(SlideRenderCtx& ctx, std::span<const Node> shape, const ShapeCtx& sc,
               const GroupXform& xf);
// `placement` replaces the picture's own xfrm (the stand-in picture of an embedded object sits
// at its frame's).
void picture_svg(SlideRenderCtx& ctx, std::span<const Node> pic, const ShapeCtx& sc,
                 const GroupXform& xf, const Node* placement = nullptr);
void group_shape_svg(SlideRenderCtx& ctx, const Node& group, const ShapeCtx& sc,
                     const GroupXform& xf);
void graphic_frame_svg(SlideRenderCtx& ctx, const Node& frame, const ShapeCtx& sc,
                       const GroupXform& xf);

// The chart part drawn into a box (EMU, slide coordinates).
void chart_part_svg(SlideRenderCtx& ctx, const ShapeCtx& sc, std::string_view chart_part,
                    const Box& box);

// A DrawingML table as an XHTML table in a foreignObject over the frame's box (EMU, slide
// coordinates); the group transform's scales size its columns and rows.
void table_svg(SlideRenderCtx& ctx, const ShapeCtx& sc, std::span<const Node> tbl,
               const Box& box, const GroupXform& xf, std::int64_t shape_id);

// ---- transitions and notes ----

// The transition element (none: no transition) reduced to kind, direction and duration;
// `choice_dur` is the duration of the AlternateContent Choice the element stood in for.
std::optional<SlideTransition> slide_transition(const Node* transition,
                                                std::optional<std::string_view> choice_dur);
// The "p14:dur" of a transition inside the AlternateContent Choice under a slide's root.
std::optional<std::string> choice_transition_dur(std::string_view slide_xml);
// The text of the notes page's body placeholders, one line per paragraph; empty without notes.
std::string slide_notes_text(OoxmlPackage& package, std::string_view slide_part);

}  // namespace tw::office::slide
