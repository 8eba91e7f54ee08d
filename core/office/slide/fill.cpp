// DrawingML fills read into paints, and paints written over SVG paths: flat colours, linear and
// radial gradients, tiled and stretched pictures (with their duotone or grey filter).
#include <algorithm>
#include <charconv>
#include <compare>
#include <cmath>
#include <numbers>

#include "core/office/images/images.h"
#include "core/office/slide/render.h"

namespace tw::office::slide {

namespace {

// Turns fill elements into Paint values and later writes those paints as SVG over a path.
// parse_fill picks a reader by element name, and the readers find colours through parse_color.
// paint_path_svg first resolves a group fill, then writes a flat colour itself or hands over to
// paint_gradient or paint_image. Those two take an id from next_def_id, add a definition to
// ctx.defs and refer to it from ctx.out, so the two strings must end up in the same SVG. A picture
// travels as a part name and is loaded only when it is painted.
constexpr std::size_t kMaxGradientStops = 64;

// Children that parse_color does not accept are skipped, so a colour need not be the first child.
std::optional<std::uint32_t> first_color(SlideRenderCtx& ctx, const Node& parent,
                                         std::optional<std::uint32_t> placeholder) {
  for (const Node& c : parent.children)
    if (auto color = parse_color(ctx.colors(), c, placeholder)) return color;
  return std::nullopt;
}

// The fallback is in the attribute's own unit, thousandths of a percent: 100000 gives 1.0 and
// 25000 gives 0.25.
double fraction(const Node& node, std::string_view key, std::int64_t fallback) {
  return static_cast<double>(xml::xml_attr_i64(node.attributes, key, fallback)) / 100000.0;
}

RectFractions read_rect_fractions(const Node& node) {
  return {fraction(node, "l", 0), fraction(node, "t", 0), fraction(node, "r", 0),
          fraction(node, "b", 0)};
}

// The offsets tx and ty stay in EMU until paint_image converts them, while the scales become
// factors that default to 1.
ImageTile read_tile(const Node& tile) {
  return {static_cast<double>(xml::xml_attr_i64(tile.attributes, "tx", 0)),
          static_cast<double>(xml::xml_attr_i64(tile.attributes, "ty", 0)),
          fraction(tile, "sx", 100000), fraction(tile, "sy", 100000)};
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> read_duotone(
    SlideRenderCtx& ctx, const Node& duotone, std::optional<std::uint32_t> placeholder) {
  std::vector<std::uint32_t> colors;
  for (const Node& c : duotone.children)
    if (auto color = parse_color(ctx.colors(), c, placeholder)) colors.push_back(*color);
  // One colour cannot make a ramp, so the picture then keeps its own colours. Colours after the
  // second are ignored.
  if (colors.size() < 2) return std::nullopt;
  return std::pair{colors[0], colors[1]};
}

double alpha_mod_fix_amount(const Node& node) {
  return std::clamp(fraction(node, "amt", 100000), 0.0, 1.0);
}

// Gives nothing without a readable stop and a flat colour for a single one, so a GradientPaint
// made here has at least two stops and as many positions as colours.
std::optional<Paint> gradient_fill(SlideRenderCtx& ctx, const Node& grad,
                                   std::optional<std::uint32_t> placeholder) {
  struct Stop {
    double pos;
    std::uint32_t color;
  };
  std::vector<Stop> stops;
  if (const Node* list = child(grad, "gsLst")) {
    std::size_t examined = 0;
    for (const Node& gs : list->children) {
      if (gs.name != "gs") continue;
      // The limit counts the gs elements looked at, not the stops kept, so stops without a
      // readable colour use it up too. The 65th ends the loop.
      if (examined++ == kMaxGradientStops) break;
      if (auto color = first_color(ctx, gs, placeholder))
        stops.push_back({fraction(gs, "pos", 0), *color});
    }
  }
  if (stops.empty()) return std::nullopt;
  if (stops.size() == 1) return SolidPaint{stops[0].color};
  // Sorting must be stable: two stops at the same position make a hard edge, and swapping them
  // would swap the colours on its sides.
  std::ranges::stable_sort(stops, [](const Stop& a, const Stop& b) {
    return std::strong_order(a.pos, b.pos) < 0;
  });
  GradientPaint paint;
  for (const Stop& s : stops) {
    paint.colors.push_back(s.color);
    // Clamping comes after the sort, so stops at -0.2 and -0.1 both land on 0 but keep their
    // order.
    paint.positions.push_back(std::clamp(s.pos, 0.0, 1.0));
  }
  if (const Node* path = child(grad, "path")) {
    paint.path = true;
    if (const Node* rect = child(*path, "fillToRect")) paint.fill_to_rect = read_rect_fractions(*rect);
  }
  // The angle is stored in degrees: a lin without ang gives 5400000 / 60000 = 90, which runs from
  // top to bottom. paint_gradient ignores it when path is set.
  if (const Node* lin = child(grad, "lin"))
    paint.angle = static_cast<double>(xml::xml_attr_i64(lin->attributes, "ang", 5400000)) / 60000.0;
  return paint;
}

// The embed id is looked up among the relationships of part, so part must be the one that holds
// this element. Without an id, a target or a package entry for it the result is NoFill.
Paint image_fill(SlideRenderCtx& ctx, const Node& blip_fill, std::string_view part,
                 std::optional<std::uint32_t> placeholder) {
  const Node* blip = child(blip_fill, "blip");
  const auto embed = blip ? xml::xml_attr_prefixed(blip->attributes, "embed") : std::nullopt;
  if (!embed) return NoFill{};
  auto target = ctx.package->rel_target(part, *embed);
  if (!target || !ctx.package->zip_entry_index(*target)) return NoFill{};
  ImagePaint paint;
  paint.part = std::move(*target);
  if (const Node* src = child(blip_fill, "srcRect")) paint.source = read_rect_fractions(*src);
  if (const Node* tile = child(blip_fill, "tile")) paint.tile = read_tile(*tile);
  // blip cannot be null here, because embed was read from it. When an element is repeated, the
  // last one counts.
  for (const Node& c : blip->children) {
    if (c.name == "duotone")
      paint.duotone = read_duotone(ctx, c, placeholder);
    else if (c.name == "alphaModFix")
      paint.alpha = alpha_mod_fix_amount(c);
    else if (c.name == "grayscl")
      paint.grayscale = true;
  }
  return paint;
}

// A pattern is flattened into one colour between background and foreground. With the default black
// on white, pct50 gives 255 + (0 - 255) * 0.5 = 127.5 per channel, cut to 127, so the result is
// 0xFF7F7F7F.
Paint pattern_fill(SlideRenderCtx& ctx, const Node& patt) {
  const auto side = [&](std::string_view name, std::uint32_t fallback) {
    const Node* holder = child(patt, name);
    const auto color = holder ? first_color(ctx, *holder, std::nullopt) : std::nullopt;
    return color.value_or(fallback);
  };
  const std::uint32_t fg = side("fgClr", 0xFF000000);
  const std::uint32_t bg = side("bgClr", 0xFFFFFFFF);
  // This share of foreground serves every preset that is not a readable percentage.
  double t = 0.4;
  if (const auto prst = attr(patt, "prst"); prst && prst->starts_with("pct")) {
    const std::string_view rest = prst->substr(3);
    double p = 0;
    const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), p);
    // The whole rest must be a number, so a name with trailing letters keeps 0.4. A value over 100
    // is caught by the clamp below.
    if (ec == std::errc() && ptr == rest.data() + rest.size() && !rest.empty()) t = p / 100.0;
  }
  std::uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double f = (fg >> shift) & 0xFF, b = (bg >> shift) & 0xFF;
    const double v = std::clamp(b + (f - b) * t, 0.0, 255.0);
    out |= static_cast<std::uint32_t>(v) << shift;
  }
  return SolidPaint{out};
}

// Starting at bit 20 leaves the alpha byte out: 0x80123456 becomes #123456. Alpha is written
// separately by alpha_text.
std::string hex6(std::uint32_t argb) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "#";
  for (int shift = 20; shift >= 0; shift -= 4) out += kDigits[(argb >> shift) & 0xF];
  return out;
}

std::string alpha_text(std::uint32_t argb) {
  return fmt_num(static_cast<double>(argb >> 24) / 255.0);
}

// Darkening scales the colour channels and keeps alpha, while lightening moves all four channels
// towards 255. A channel of 100 becomes 60 with darken and 162 with lighten. A mode not listed
// leaves the colour as it is.
std::uint32_t adjust_solid(std::uint32_t c, std::string_view mode) {
  const auto map = [&](auto channel_fn, bool alpha_too) {
    std::uint32_t out = alpha_too ? 0 : (c & 0xFF000000);
    for (int shift = 0; shift < (alpha_too ? 32 : 24); shift += 8) {
      const double v = std::clamp(channel_fn(static_cast<double>((c >> shift) & 0xFF)), 0.0, 255.0);
      out |= static_cast<std::uint32_t>(v) << shift;
    }
    return out;
  };
  if (mode == "darken") return map([](double v) { return v * 0.6; }, false);
  if (mode == "darkenLess") return map([](double v) { return v * 0.8; }, false);
  if (mode == "lighten") return map([](double v) { return v + (255 - v) * 0.4; }, true);
  if (mode == "lightenLess") return map([](double v) { return v + (255 - v) * 0.2; }, true);
  return c;
}

std::string svg_gradient_stop(double position, std::uint32_t color) {
  return "<stop offset=\"" + fmt_num(position) + "\" stop-color=\"" + hex6(color) +
         "\" stop-opacity=\"" + alpha_text(color) + "\"/>";
}

// One matrix row for the channel at shift: the output is c + d * luminance. The three weights add
// up to 1, so black maps to the first colour and white to the second.
std::string svg_duotone_row(std::uint32_t first, std::uint32_t second, int shift) {
  const double c = static_cast<double>((first >> shift) & 0xFF) / 255.0;
  const double d = static_cast<double>((second >> shift) & 0xFF) / 255.0 - c;
  return fmt_num(0.299 * d) + " " + fmt_num(0.587 * d) + " " + fmt_num(0.114 * d) + " 0 " +
         fmt_num(c);
}

void paint_gradient(SlideRenderCtx& ctx, const GradientPaint& g, std::string_view d,
                    const Bounds& bx) {
  const std::string id = next_def_id(ctx, "g");
  std::string stops;
  for (std::size_t i = 0; i < std::min(g.colors.size(), g.positions.size()); ++i)
    stops += svg_gradient_stop(g.positions[i], g.colors[i]);
  if (g.path) {
    double f = 1, h = 1;
    if (g.fill_to_rect) {
      // This is twice the centre of the rectangle as a share of the width. With l and r both 0.5,
      // f is 1 and the centre lies in the middle; with l = 1 and r = 0, f is 2 and it lies on the
      // right edge.
      f = 1 + g.fill_to_rect->l - g.fill_to_rect->r;
      h = 1 + g.fill_to_rect->t - g.fill_to_rect->b;
    }
    const double cx = bx.l + (bx.r - bx.l) * f * 0.5;
    const double cy = bx.t + (bx.b - bx.t) * h * 0.5;
    // The radius reaches the farthest corner, so the last stop falls on or beyond the whole box.
    // Starting from 1 keeps it above zero when the bounds are empty.
    double radius = 1;
    for (const auto& [x, y] : {std::pair{bx.l, bx.t}, {bx.r, bx.t}, {bx.l, bx.b}, {bx.r, bx.b}})
      radius = std::max(radius, std::hypot(x - cx, y - cy));
    ctx.defs += "<radialGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" cx=\"" +
                fmt_num(cx) + "\" cy=\"" + fmt_num(cy) + "\" r=\"" + fmt_num(radius) + "\">" +
                stops + "</radialGradient>";
  } else {
    const double a = g.angle * std::numbers::pi / 180.0;
    const double mx = (bx.l + bx.r) / 2, my = (bx.t + bx.b) / 2;
    // Half the length of the box projected on the gradient direction, so the end stops just touch
    // its corners. A box of 200 by 100 gives 100 at 0 degrees, 50 at 90 and about 106 at 45.
    const double half =
        std::abs((bx.r - bx.l) * std::cos(a)) / 2 + std::abs((bx.b - bx.t) * std::sin(a)) / 2;
    ctx.defs += "<linearGradient id=\"" + id + "\" gradientUnits=\"userSpaceOnUse\" x1=\"" +
                fmt_num(mx - half * std::cos(a)) + "\" y1=\"" + fmt_num(my - half * std::sin(a)) +
                "\" x2=\"" + fmt_num(mx + half * std::cos(a)) + "\" y2=\"" +
                fmt_num(my + half * std::sin(a)) + "\">" + stops + "</linearGradient>";
  }
  ctx.out += "<path d=\"" + std::string(d) + "\" fill=\"url(#" + id + ")\"/>";
}

void paint_image(SlideRenderCtx& ctx, const ImagePaint& img, std::string_view d,
                 const Bounds& bx) {
  const auto image = package_image_uri(*ctx.package, img.part);
  // A picture that cannot be turned into a URI draws nothing. Returning here also leaves no unused
  // definitions behind.
  if (!image) return;
  std::string extra;
  if (img.alpha < 1) extra += " opacity=\"" + fmt_num(img.alpha) + "\"";
  if (img.duotone || img.grayscale) {
    const std::string id = next_def_id(ctx, "f");
    std::string matrix;
    // Duotone wins when both are set, since it already starts from the luminance.
    if (img.duotone) {
      for (int shift : {16, 8, 0})
        matrix += svg_duotone_row(img.duotone->first, img.duotone->second, shift) + " ";
      // The last row passes alpha through, so transparent pixels stay transparent.
      matrix += "0 0 0 1 0";
    } else {
      matrix =
          "0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0.299 0.587 0.114 0 0 0 0 0 1 0";
    }
    // SVG filters work in linear RGB unless told otherwise, which would shift the colours mixed by
    // the matrix.
    ctx.defs += "<filter id=\"" + id +
                "\" color-interpolation-filters=\"sRGB\"><feColorMatrix type=\"matrix\" values=\"" +
                matrix + "\"/></filter>";
    extra += " filter=\"url(#" + id + ")\"";
  }
  const std::string uri = html_escape(image->uri);
  // Tiling needs the picture's own size. Without it the code goes on to the stretched form below.
  if (img.tile && image->width > 0 && image->height > 0) {
    const std::string id = next_def_id(ctx, "p");
    // A picture 100 pixels wide with sx 0.5 gives a tile 0.5 * 100 * 0.75 = 37.5 wide. Pattern and
    // image share the size, so tiles meet without gaps.
    const std::string w = fmt_num(img.tile->sx * image->width * 0.75);
    const std::string h = fmt_num(img.tile->sy * image->height * 0.75);
    ctx.defs += "<pattern id=\"" + id + "\" patternUnits=\"userSpaceOnUse\" x=\"" +
                fmt_num(bx.l + img.tile->tx / kEmuPerPoint) + "\" y=\"" +
                fmt_num(bx.t + img.tile->ty / kEmuPerPoint) + "\" width=\"" + w + "\" height=\"" +
                h + "\"><image href=\"" + uri + "\" width=\"" + w + "\" height=\"" + h +
                "\" preserveAspectRatio=\"none\"/></pattern>";
    ctx.out += "<path d=\"" + std::string(d) + "\" fill=\"url(#" + id + ")\"" + extra + "/>";
    return;
  }
  const std::string id = next_def_id(ctx, "c");
  // An image element is a rectangle, so the shape's outline has to come from a clip path.
  ctx.defs += "<clipPath id=\"" + id + "\"><path d=\"" + std::string(d) + "\"/></clipPath>";
  // The visible share of the picture. With l and r at 0.25 on a box 100 wide, fx is 0.5, the
  // picture is drawn 200 wide and starts 50 left of the box, so its middle half fills the box.
  // Negative insets make it smaller than the box.
  double fx = 1 - img.source.l - img.source.r;
  double fy = 1 - img.source.t - img.source.b;
  // A crop that leaves nothing would divide by zero or flip the picture, so that axis keeps the
  // scale 1.
  if (fx <= 0.001) fx = 1;
  if (fy <= 0.001) fy = 1;
  const double w = (bx.r - bx.l) / fx, h = (bx.b - bx.t) / fy;
  ctx.out += "<g clip-path=\"url(#" + id + ")\"><image href=\"" + uri + "\" x=\"" +
             fmt_num(bx.l - img.source.l * w) + "\" y=\"" + fmt_num(bx.t - img.source.t * h) +
             "\" width=\"" + fmt_num(w) + "\" height=\"" + fmt_num(h) +
             "\" preserveAspectRatio=\"none\"" + extra + "/></g>";
}

}  // namespace

// An empty result means the element is no fill, or is a gradient without a usable stop. NoFill
// instead means that a fill was given and paints nothing, as for a solidFill without a readable
// colour. Callers must keep the two apart.
std::optional<Paint> parse_fill(SlideRenderCtx& ctx, const Node& element, std::string_view part,
                                std::optional<std::uint32_t> placeholder) {
  const std::string_view name = element.name;
  if (name == "noFill") return NoFill{};
  if (name == "grpFill") return GroupPaint{};
  if (name == "solidFill") {
    if (auto color = first_color(ctx, element, placeholder)) return SolidPaint{*color};
    return NoFill{};
  }
  if (name == "gradFill") return gradient_fill(ctx, element, placeholder);
  if (name == "blipFill") return image_fill(ctx, element, part, placeholder);
  if (name == "pattFill") return pattern_fill(ctx, element);
  return std::nullopt;
}

// The name is also the prefix of the opacity attribute, which is left out for an opaque colour.
std::string svg_color_attrs(std::uint32_t argb, std::string_view name) {
  std::string out = std::string(name) + "=\"" + hex6(argb) + "\"";
  if ((argb >> 24) < 255) out += " " + std::string(name) + "-opacity=\"" + alpha_text(argb) + "\"";
  return out;
}

void paint_path_svg(SlideRenderCtx& ctx, const ShapeCtx& shape, const Paint& paint,
                    std::string_view d, const Bounds& bounds, std::string_view fill_mode) {
  const Paint* use = &paint;
  if (std::holds_alternative<GroupPaint>(paint)) {
    // A group fill inside a group without one paints nothing.
    if (!shape.group_fill || std::holds_alternative<GroupPaint>(*shape.group_fill)) return;
    use = &*shape.group_fill;
  }
  if (const auto* solid = std::get_if<SolidPaint>(use)) {
    // fill_mode acts on flat colours only: gradients and pictures are drawn the same in every
    // mode, "none" included. NoFill matches no branch and writes nothing.
    if (fill_mode == "none") return;
    ctx.out += "<path d=\"" + std::string(d) + "\" " +
               svg_color_attrs(adjust_solid(solid->color, fill_mode), "fill") + "/>";
  } else if (const auto* grad = std::get_if<GradientPaint>(use)) {
    paint_gradient(ctx, *grad, d, bounds);
  } else if (const auto* img = std::get_if<ImagePaint>(use)) {
    paint_image(ctx, *img, d, bounds);
  }
}

}  // namespace tw::office::slide
