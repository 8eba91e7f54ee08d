// One shape's body: its drop shadow, placement and flips, the fill of each geometry path (with a
// blended overlay), the outline and the arrowheads at open path ends; and the rotation that
// callers put around a shape.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/office/slide/render.h"

namespace tw::office::slide {

namespace {

// Turns one shape into SVG and appends it to ctx.out, with its shadow filter going to ctx.defs.
// shape_geometry_svg nests its groups from the outside in: shadow, then placement with flips, then
// the fills with their overlay, and last the outline, whose open ends go to line_end_svg. A filled
// shape uses up ctx.pending_overlay. shape_transform_attr only builds a string to put around such
// markup, and its flips must stay off where the geometry has already been flipped inside.
bool flag(std::span<const xml::XmlAttr> attrs, std::string_view key) {
  for (const auto& a : attrs)
    if (a.key == key) return flag_true(a.value);
  return false;
}

std::string hex6(std::uint32_t argb) {
  std::string attrs = svg_color_attrs(argb | 0xFF000000, "x");
  // Offset 3 skips the x, the equals sign and the quote; the seven characters are the # and six
  // digits.
  return attrs.substr(3, 7);  // x="#rrggbb"
}

}  // namespace

void line_end_svg(SlideRenderCtx& ctx, const LineEnd& end, const std::optional<Point>& at,
                  const std::optional<Point>& direction, double width, std::uint32_t color) {
  // Without two distinct points there is no direction to turn the head to.
  if (!at || !direction || (at->x == direction->x && at->y == direction->y)) return;
  // Heads are drawn pointing along +x with the line's end at the origin, then turned away from the
  // neighbouring point: an end at (0, 0) whose neighbour is (100, 50) turns by -153.43 degrees.
  const double angle =
      std::atan2(at->y - direction->y, at->x - direction->x) * 180.0 / std::numbers::pi;
  const double lw = std::max(width, 0.5);
  // Must not be negative, because the paths below write a minus sign as text in front of it.
  const double hw = end.width * lw * 0.5;
  const double len = end.length * lw;
  const std::string n_hw = fmt_num(hw), n_l = fmt_num(-len);
  std::string d, paint = svg_color_attrs(color, "fill");
  if (end.type == "oval") {
    // The oval and the diamond are centred on the line's end, while the other heads have their tip
    // there.
    const std::string half = fmt_num(len / 2), neg = fmt_num(-len / 2);
    d = "M" + half + " 0A" + half + " " + n_hw + " 0 1 0 " + neg + " 0A" + half + " " + n_hw +
        " 0 1 0 " + half + " 0Z";
  } else if (end.type == "diamond") {
    d = "M" + fmt_num(len / 2) + " 0L0 -" + n_hw + "L" + fmt_num(-len / 2) + " 0L0 " + n_hw + "Z";
  } else if (end.type == "stealth") {
    d = "M0 0L" + n_l + " -" + n_hw + "L" + fmt_num(-0.6 * len) + " 0L" + n_l + " " + n_hw + "Z";
  } else if (end.type == "arrow") {
    d = "M" + n_l + " -" + n_hw + "L0 0L" + n_l + " " + n_hw;
    paint = "fill=\"none\" stroke=\"" + hex6(color) + "\" stroke-width=\"" + fmt_num(lw) +
            "\" stroke-linecap=\"round\"";
  } else {
    // Any type not named above ends up here as a filled triangle.
    d = "M0 0L" + n_l + " -" + n_hw + "L" + n_l + " " + n_hw + "Z";
  }
  ctx.out += "<path transform=\"translate(" + fmt_num(at->x) + " " + fmt_num(at->y) + ") rotate(" +
             fmt_num(angle) + ")\" d=\"" + d + "\" " + paint + "/>";
}

GeometryResult shape_geometry_svg(SlideRenderCtx& ctx, const ShapeCtx& sc, const Box& box,
                                  std::span<const xml::XmlAttr> xfrm, const Node* geometry,
                                  const Paint& fill, const std::optional<LineStyle>& outline,
                                  const Shadow& shadow) {
  GeometryResult geo = preset_geometry_svg(geometry, box.w, box.h);
  const double w = box.w / kEmuPerPoint, h = box.h / kEmuPerPoint;
  const bool filled = !std::holds_alternative<NoFill>(fill);

  // With neither fill nor outline there is nothing to cast a shadow, so no filter is written and
  // no id is used.
  const bool shadowed = shadow.present && (outline || filled);
  if (shadowed) {
    const std::string id = next_def_id(ctx, "s");
    ctx.defs += "<filter id=\"" + id +
                "\" x=\"-50%\" y=\"-50%\" width=\"200%\" height=\"200%\" "
                "color-interpolation-filters=\"sRGB\"><feDropShadow dx=\"" +
                fmt_num(shadow.dx) + "\" dy=\"" + fmt_num(shadow.dy) + "\" stdDeviation=\"" +
                fmt_num(shadow.blur * 0.5) + "\" flood-color=\"" + hex6(shadow.color) +
                "\" flood-opacity=\"" + fmt_num(static_cast<double>(shadow.color >> 24) / 255.0) +
                "\"/></filter>";
    // The filter sits outside the placement group, so a flip mirrors the shape but not the
    // shadow's offset.
    ctx.out += "<g filter=\"url(#" + id + ")\">";
  }

  std::string placement = "translate(" + emu_pt(box.x) + " " + emu_pt(box.y) + ")";
  // The scale mirrors about x = 0 and the shift by w brings the shape back into its box: with w
  // 100, x 0 lands on 100 and x 100 on 0.
  if (flag(xfrm, "flipH")) placement += " translate(" + fmt_num(w) + " 0) scale(-1 1)";
  if (flag(xfrm, "flipV")) placement += " translate(0 " + fmt_num(h) + ") scale(1 -1)";
  ctx.out += "<g transform=\"" + placement + "\">";

  if (filled) {
    std::optional<FillOverlay> overlay = std::move(ctx.pending_overlay);
    // Moving from an optional leaves it engaged, so without the reset the overlay would also cover
    // the next filled shape. A shape without fill does not get here and leaves it pending.
    ctx.pending_overlay.reset();
    const Bounds bounds{0, 0, w, h};
    // Isolation confines the blend to the shape's own fill; otherwise the overlay would also blend
    // with what is already drawn behind it.
    if (overlay) ctx.out += "<g style=\"isolation:isolate\">";
    for (const GeometryPath& p : geo.paths)
      if (p.fill) paint_path_svg(ctx, sc, fill, p.d, bounds, p.fill_mode);
    if (overlay) {
      ctx.out += "<g style=\"mix-blend-mode:" + overlay->blend + "\">";
      for (const GeometryPath& p : geo.paths)
        if (p.fill) paint_path_svg(ctx, sc, overlay->paint, p.d, bounds, p.fill_mode);
      ctx.out += "</g></g>";
    }
  }

  if (outline) {
    const std::string stroke = svg_stroke_attrs(*outline);
    for (const GeometryPath& p : geo.paths) {
      if (!p.stroke) continue;
      ctx.out += "<path d=\"" + p.d + "\" " + stroke + "/>";
      if (p.closed) continue;
      if (outline->head)
        line_end_svg(ctx, *outline->head, p.start, p.second, outline->width, outline->color);
      if (outline->tail)
        line_end_svg(ctx, *outline->tail, p.end, p.prev, outline->width, outline->color);
    }
  }

  ctx.out += "</g>";
  if (shadowed) ctx.out += "</g>";
  return geo;
}

std::string shape_transform_attr(std::span<const xml::XmlAttr> xfrm, const Box& box,
                                 bool apply_flips) {
  // The attribute counts 60000ths of a degree, so 5400000 is 90.
  const double rot = static_cast<double>(xml::xml_attr_i64(xfrm, "rot", 0)) / 60000.0;
  const std::string cx = fmt_num((box.x + box.w / 2) / kEmuPerPoint);
  const std::string cy = fmt_num((box.y + box.h / 2) / kEmuPerPoint);
  std::string out;
  if (rot != 0) out = "rotate(" + fmt_num(rot) + " " + cx + " " + cy + ")";
  const bool flip_h = flag(xfrm, "flipH"), flip_v = flag(xfrm, "flipV");
  if (apply_flips && (flip_h || flip_v)) {
    // SVG applies the list from right to left: the centre moves to the origin, is mirrored there
    // and moves back, and a rotation written earlier acts last. Without a rotation the result
    // begins with a space.
    out += " translate(" + cx + " " + cy + ") scale(" + (flip_h ? "-1" : "1") + " " +
           (flip_v ? "-1" : "1") + ") translate(" + fmt_num(-(box.x + box.w / 2) / kEmuPerPoint) +
           " " + fmt_num(-(box.y + box.h / 2) / kEmuPerPoint) + ")";
  }
  return out;
}

}  // namespace tw::office::slide
