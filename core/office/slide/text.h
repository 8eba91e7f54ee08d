#pragma once
// Text bodies of shapes: the list styles and body properties they inherit, paragraphs with
// their bullets and numbering, and runs as HTML spans inside an SVG foreignObject.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/office/slide/render.h"

namespace tw::office::slide {

// Formatting a caller imposes on every run of a text body.
struct TextStyleOverride {
  std::optional<std::string> font_class;
  std::optional<std::uint32_t> color;
  std::optional<bool> bold;
};

// The list styles of one text body (entries may be absent), how many lead from the shape and
// its placeholders, and the caller's override.
struct ListStyleChain {
  std::vector<const Node*> styles;
  std::size_t local = 0;
  TextStyleOverride override_style;
};

struct RunStyle {
  bool outline = false;
  std::uint32_t outline_color = 0;
  double outline_width = 0;
  Shadow shadow;
  std::string latin, east_asian;
  std::optional<std::uint32_t> highlight;
  double size = 18;
  std::int64_t baseline = 0;
  std::int64_t spacing = 0;
  std::uint32_t color = 0xFF000000;
  bool bold = false, italic = false, underline = false, strike = false, all_caps = false,
       small_caps = false;
};

// A theme font reference ("+mj-lt", "+mn-ea", ...) replaced by the theme's typeface.
std::string theme_font_name(const OfficeTheme& theme, std::string_view typeface);

// A run's formatting from its rPr, the defRPr of its paragraph's property chain (the first
// `local` entries local, the rest from the master) and the list-style chain's override.
RunStyle resolve_run_style(SlideRenderCtx& ctx, const Node* rpr,
                           std::span<const Node* const> chain, std::size_t local,
                           const ListStyleChain& lists);

// Appends one run as a span; nothing for empty text.
void run_span_html(std::string& out, std::string_view text, const RunStyle& style, double scale);

struct ParagraphPropsChain {
  std::vector<const Node*> entries;
  std::size_t local = 0;
};
ParagraphPropsChain paragraph_props_chain(std::span<const Node> p, const ListStyleChain& lists);

std::string paragraphs_html(SlideRenderCtx& ctx, std::span<const Node> body,
                            const ListStyleChain& lists, double font_scale, double ln_reduction,
                            bool wrap, std::int64_t shape_id, int level);

// Arched text (the textArchUp and textArchDown warps) in the frame (points), `alpha` in degrees;
// false when the body does not suit it (no line or more than four, a frame under 2 points).
bool arched_text_svg(SlideRenderCtx& ctx, std::span<const Node> body, const ListStyleChain& lists,
                     double l, double t, double r, double b, std::string_view transform,
                     bool arch_up, double alpha, double font_scale);

// The text body of a shape, after its paths: its frame, inherited formatting and paragraphs.
void text_body_svg(SlideRenderCtx& ctx, std::span<const Node> shape,
                   const std::vector<const Node*>& chain, const Node* ph, const ShapeCtx& sc,
                   const GroupXform& xf, const Box& box, const Node& xfrm,
                   const GeometryResult& geometry, const Node* style, std::int64_t shape_id);

}  // namespace tw::office::slide
