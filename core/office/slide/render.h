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

namespace tw::office::slide {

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

struct Box {
  double x = 0, y = 0, w = 0, h = 0;  // EMU
};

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

std::optional<Paint> style_fill(SlideRenderCtx& ctx, std::int64_t idx,
                                std::optional<std::uint32_t> placeholder, const ShapeCtx& shape);

// ---- layers and element dispatch ----

void slide_layers_svg(SlideRenderCtx& ctx);
void shape_children_svg(SlideRenderCtx& ctx, const Node& container, const ShapeCtx& shape,
                        const GroupXform& xf);

// Element renderers the walk hands each child to.
void shape_svg(SlideRenderCtx& ctx, std::span<const Node> shape, const ShapeCtx& sc,
               const GroupXform& xf);
void picture_svg(SlideRenderCtx& ctx, std::span<const Node> pic, const ShapeCtx& sc,
                 const GroupXform& xf);
void group_shape_svg(SlideRenderCtx& ctx, const Node& group, const ShapeCtx& sc,
                     const GroupXform& xf);
void graphic_frame_svg(SlideRenderCtx& ctx, const Node& frame, const ShapeCtx& sc,
                       const GroupXform& xf);

}  // namespace tw::office::slide
