// A slide in layers: the white page, the first background of slide, layout or master, then the
// shapes of the master, the layout and the slide, each tree walked child by child within the
// request's element and output limits.
#include <cmath>
#include <limits>

#include "core/office/slide/render.h"

namespace tw::office::slide {

namespace {

// Borrows the tree and the part name from the render context, so it must not outlive them.
struct LayerSource {
  const xml::XmlTree* tree;
  std::string_view part;
};

// An explicit bgPr fill comes first. If it yields no paint, the theme reference in bgRef is tried,
// and an empty result lets the caller move on to the next layer.
std::optional<Paint> background_fill(SlideRenderCtx& ctx, const Node& root,
                                     std::string_view part, const ShapeCtx& shape) {
  const Node* c_sld = child(root, "cSld");
  const Node* bg = c_sld ? child(*c_sld, "bg") : nullptr;
  if (!bg || bg->children.empty()) return std::nullopt;
  if (const Node* bg_pr = child(*bg, "bgPr")) {
    for (const Node& c : bg_pr->children)
      if (auto paint = parse_fill(ctx, c, part, std::nullopt)) return paint;
  }
  if (const Node* bg_ref = child(*bg, "bgRef")) {
    std::optional<std::uint32_t> color;
    for (const Node& c : bg_ref->children)
      if ((color = parse_color(ctx.colors(), c, std::nullopt))) break;
    const std::int64_t idx = xml::xml_attr_i64(bg_ref->attributes, "idx", 0);
    if (auto paint = style_fill(ctx, idx, color, shape)) return paint;
    // A reference whose style index leads to no fill still paints its own colour as a plain fill.
    if (color) return SolidPaint{*color};
  }
  return std::nullopt;
}

// The attribute is there and not one of the true values.
bool stated_false(const Node& root, std::string_view key) {
  const auto value = attr(root, key);
  // A missing attribute gives false here, so a slide that says nothing keeps its master shapes.
  // Values such as "0" or "no" give true.
  return value && !flag_true(*value);
}

// The shape id of an element's cNvPr, as the motion map keys it.
std::optional<std::int64_t> motion_id(const Node& element) {
  const Node* nv = find_nv_props(element.children);
  const Node* c_nv_pr = nv ? child(*nv, "cNvPr") : nullptr;
  const auto id = c_nv_pr ? attr(*c_nv_pr, "id") : std::nullopt;
  if (!id) return std::nullopt;
  // strtod needs a terminated string, which a view does not promise, so the text is copied before
  // it is trimmed.
  std::string text(*id);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The number must take up the whole text: " 12 " is 12 after trimming, while "12a" gives no id.
  // Infinities and NaN are refused as well.
  if (end != text.c_str() + text.size() || !std::isfinite(value)) return std::nullopt;
  // As a double this literal rounds up to 2^63, one more than the largest 64-bit integer. The
  // comparisons below therefore include equality, because casting a value outside the range is
  // undefined.
  constexpr double kMax = 9223372036854775807.0;
  if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

// Draws the children in file order, so later ones lie on top. Groups and diagrams call back into
// it with a deeper context, while the element count and output stay shared in ctx.
void shape_children_svg(SlideRenderCtx& ctx, const Node& container, const ShapeCtx& shape,
                        const GroupXform& xf) {
  for (const Node& element : container.children) {
    // The limits are tested before each element, so a single element can still carry the output
    // past the size limit. Returning normally lets enclosing groups write their closing tags,
    // which keeps the SVG well formed.
    if (ctx.elements >= kSlideElementLimit || ctx.out.size() > kSlideOutputBytes) {
      ctx.cut = true;
      return;
    }
    // Children that draw nothing, such as a group's property elements, count towards the limit
    // too.
    ++ctx.elements;
    bool wrapped = false;
    // Motion belongs to the slide's own shapes, including those inside its groups, because a group
    // hands its level on.
    if (shape.level == 2 && !ctx.animation.motion.empty()) {
      if (const auto id = motion_id(element)) {
        if (const auto hit = ctx.animation.motion.find(*id); hit != ctx.animation.motion.end()) {
          // The stored motion is a fraction of the slide size: 0.5 moves the shape right by half
          // the slide's width, converted to points.
          ctx.out += "<g transform=\"translate(" + fmt_num(hit->second.first * ctx.cx / kEmuPerPoint) +
                     " " + fmt_num(hit->second.second * ctx.cy / kEmuPerPoint) + ")\">";
          wrapped = true;
        }
      }
    }
    const std::string_view name = element.name;
    if (name == "sp" || name == "cxnSp")
      shape_svg(ctx, element.children, shape, xf);
    else if (name == "pic")
      picture_svg(ctx, element.children, shape, xf);
    else if (name == "grpSp")
      group_shape_svg(ctx, element, shape, xf);
    else if (name == "graphicFrame")
      graphic_frame_svg(ctx, element, shape, xf);
    if (wrapped) ctx.out += "</g>";
  }
}

void slide_layers_svg(SlideRenderCtx& ctx) {
  const std::string w = emu_pt(ctx.cx), h = emu_pt(ctx.cy);
  ctx.out += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>";

  // Ordered from slide to master, the order in which a background is looked for. The slide and
  // master objects must exist, but the layout, and the tree inside the master, may be missing and
  // are then skipped.
  const LayerSource sources[] = {{ctx.slide.get(), ctx.slide_part},
                                 {ctx.layout.get(), ctx.layout_part},
                                 {ctx.master->tree.get(),
                                  ctx.master->part ? std::string_view(*ctx.master->part) : ""}};
  for (const LayerSource& source : sources) {
    if (!source.tree) continue;
    const ShapeCtx shape{std::string(source.part), 2, 0, std::nullopt};
    if (auto paint = background_fill(ctx, source.tree->root(), source.part, shape)) {
      paint_path_svg(ctx, shape, *paint, "M0 0H" + w + "V" + h + "H0Z",
                     {0, 0, ctx.cx / kEmuPerPoint, ctx.cy / kEmuPerPoint}, "norm");
      // The first layer whose background gives a paint wins. One with an unusable background does
      // not stop the search.
      break;
    }
  }

  const Node& slide_root = ctx.slide->root();
  bool show_master = true, show_layout = true;
  // A slide that turns master shapes off loses the layout's shapes too, while a layout that does
  // so hides only the master's. The slide's own shapes are always shown.
  if (stated_false(slide_root, "showMasterSp")) {
    show_master = show_layout = false;
  } else if (ctx.layout && stated_false(ctx.layout->root(), "showMasterSp")) {
    show_master = false;
  }
  const bool shown[] = {show_master, show_layout, true};
  for (int level = 0; level < 3; ++level) {
    // The sources run backwards here: level 0 is the master at index 2, level 1 the layout, level
    // 2 the slide. Painting in that order puts the slide on top.
    const LayerSource& source = sources[2 - level];
    if (!shown[level] || !source.tree) continue;
    const Node* c_sld = child(source.tree->root(), "cSld");
    if (!c_sld || c_sld->children.empty()) continue;
    const Node* tree = child(*c_sld, "spTree");
    if (!tree) continue;
    shape_children_svg(ctx, *tree, ShapeCtx{std::string(source.part), level, 0, std::nullopt},
                       GroupXform{});
  }
}

}  // namespace tw::office::slide
