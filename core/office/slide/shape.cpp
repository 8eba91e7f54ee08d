// One shape (sp or cxnSp): what it inherits from its placeholders, its box, geometry, fill,
// outline, shadow and fill overlay, its paths, then its text body.
#include "core/office/slide/render.h"
#include "core/office/slide/text.h"

namespace tw::office::slide {

namespace {

// Null for a shape that is not a placeholder; such a shape inherits nothing from layout or master.
const Node* shape_ph(std::span<const Node> shape) {
  const Node* nv = find_nv_props(shape);
  const Node* nv_pr = nv ? child(*nv, "nvPr") : nullptr;
  return nv_pr ? child(*nv_pr, "ph") : nullptr;
}

// A missing blend, or one not listed here, becomes "normal".
std::string_view blend_keyword(std::optional<std::string_view> blend) {
  if (blend == "lighten") return "lighten";
  if (blend == "screen") return "screen";
  if (blend == "darken") return "darken";
  if (blend == "mult") return "multiply";
  return "normal";
}

}  // namespace

// The first child that parses as a color is handed to the theme entry as its placeholder color.
// When the entry yields no paint, that color alone fills the shape.
std::optional<Paint> style_fill_ref(SlideRenderCtx& ctx, const Node* style, const ShapeCtx& sc) {
  const Node* ref = style ? child(*style, "fillRef") : nullptr;
  if (!ref) return std::nullopt;
  const std::int64_t idx = xml::xml_attr_i64(ref->attributes, "idx", 0);
  if (idx == 0) return NoFill{};
  std::optional<std::uint32_t> color;
  for (const Node& c : ref->children)
    if ((color = parse_color(ctx.colors(), c, std::nullopt))) break;
  if (auto paint = style_fill(ctx, idx, color, sc)) return paint;
  if (color) return SolidPaint{*color};
  return std::nullopt;
}

// Every early return comes before the opening <g> is written, so the output stays balanced.
void shape_svg(SlideRenderCtx& ctx, std::span<const Node> shape, const ShapeCtx& sc,
               const GroupXform& xf) {
  const Visibility visible = shape_visible_id(ctx, shape, sc.level);
  if (!visible.drawn) return;

  std::vector<const Node*> chain;
  const Node* ph = shape_ph(shape);
  if (ph && ctx.layout && ctx.master && ctx.master->tree)
    chain = placeholder_chain(*ph, ctx.layout->root().children, ctx.master->tree->root().children);

  const Node* own_sp_pr = xml::xml_find_child(shape, "spPr");
  // Own properties first, then those of the layout and master shapes. This order is the precedence
  // for box, geometry, fill and fill overlay below.
  std::vector<const Node*> sp_prs;
  if (own_sp_pr) sp_prs.push_back(own_sp_pr);
  for (const Node* entry : chain)
    if (const Node* p = child(*entry, "spPr")) sp_prs.push_back(p);
  if (sp_prs.empty()) return;

  // The box: the first xfrm with an extent; the first of the chain is read in the group's frame,
  // the placeholders' in slide coordinates.
  const Node* xfrm = nullptr;
  std::optional<Box> box;
  for (std::size_t i = 0; i < sp_prs.size() && !box; ++i) {
    const Node* x = child(*sp_prs[i], "xfrm");
    // An xfrm without an extent gives no size, so the search moves on to the next source.
    if (!x || !child(*x, "ext")) continue;
    xfrm = x;
    box = xfrm_rect(i == 0 ? xf : GroupXform{}, x->children);
  }
  // Past this point `xfrm` is non-null and is the element that `box` was read from.
  if (!box) return;

  const Node* geometry = nullptr;
  for (const Node* p : sp_prs) {
    geometry = child(*p, "prstGeom");
    if (!geometry) geometry = child(*p, "custGeom");
    if (geometry) break;
  }

  const Node* own_style = xml::xml_find_child(shape, "style");
  const Node* style = own_style;
  // Only the nearest placeholder's style is borrowed, and only when the shape has none.
  if (!style && !chain.empty()) style = child(*chain.front(), "style");

  std::optional<Paint> fill;
  if (own_sp_pr)
    for (const Node& c : own_sp_pr->children)
      if ((fill = parse_fill(ctx, c, sc.part, std::nullopt))) break;
  // The shape's own fillRef beats inherited fills only with an idx of 1 or more. With idx 0 the
  // placeholders' fills are tried first, and the reference becomes NoFill further down if they
  // have none.
  if (!fill && own_style) {
    const Node* ref = child(*own_style, "fillRef");
    if (ref && xml::xml_attr_i64(ref->attributes, "idx", 0) >= 1)
      fill = style_fill_ref(ctx, own_style, sc);
  }
  // Starts at 1 when entry 0 is the shape's own spPr, which was searched above.
  for (std::size_t i = own_sp_pr ? 1 : 0; !fill && i < sp_prs.size(); ++i)
    for (const Node& c : sp_prs[i]->children)
      if ((fill = parse_fill(ctx, c, sc.part, std::nullopt))) break;
  if (!fill) fill = style_fill_ref(ctx, style, sc);
  if (!fill) fill = NoFill{};

  std::optional<LineStyle> outline;
  const Node* own_ln_ref = own_style ? child(*own_style, "lnRef") : nullptr;
  // An own line reference without an own ln shuts out the placeholders' lines: resolve_line then
  // sees only the shape's own properties and style.
  if (own_ln_ref && xml::xml_attr_i64(own_ln_ref->attributes, "idx", 0) >= 1 &&
      !(own_sp_pr && child(*own_sp_pr, "ln"))) {
    std::vector<const Node*> own;
    if (own_sp_pr) own.push_back(own_sp_pr);
    outline = resolve_line(ctx, own, own_style, sc.part);
  } else {
    outline = resolve_line(ctx, sp_prs, style, sc.part);
  }

  // Flips are left out of this transform because the group also holds the text body.
  const std::string transform = shape_transform_attr(xfrm->attributes, *box, false);
  ctx.out += transform.empty() ? "<g>" : "<g transform=\"" + transform + "\">";

  const Shadow shadow = resolve_effect(ctx, sp_prs, style);

  // The first fillOverlay along the chain ends the search, even if none of its children reads as a
  // paint.
  for (const Node* p : sp_prs) {
    const Node* effects = child(*p, "effectLst");
    const Node* overlay = effects ? child(*effects, "fillOverlay") : nullptr;
    if (!overlay) continue;
    for (const Node& c : overlay->children) {
      if (auto paint = parse_fill(ctx, c, sc.part, std::nullopt)) {
        ctx.pending_overlay = FillOverlay{*paint, std::string(blend_keyword(attr(*overlay, "blend")))};
        break;
      }
    }
    break;
  }

  const GeometryResult geo =
      shape_geometry_svg(ctx, sc, *box, xfrm->attributes, geometry, *fill, outline, shadow);
  // The overlay travels to shape_geometry_svg through the context, so it is cleared here lest the
  // next shape pick it up.
  ctx.pending_overlay.reset();

  // With neither fill nor outline there is nothing of the shape to cast the shadow, so the text
  // takes it through ctx.text_shadow. That is reset right after the text body, or later shapes
  // would inherit it.
  const bool text_shadow = shadow.present && std::holds_alternative<NoFill>(*fill) && !outline;
  if (text_shadow) ctx.text_shadow = shadow;
  text_body_svg(ctx, shape, chain, ph, sc, xf, *box, *xfrm, geo, style, visible.id);
  ctx.text_shadow.reset();

  ctx.out += "</g>";
}

}  // namespace tw::office::slide
