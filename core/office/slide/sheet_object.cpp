// One anchored object of a worksheet's drawing (a shape, connector, picture, group or chart) as
// its own small SVG document, drawn by the slide renderers as if it were the only object of a
// slide exactly the anchor's size.
#include "core/office/slide/render.h"

namespace tw::office {

namespace {

using namespace slide;

std::shared_ptr<const xml::XmlTree> empty_tree(std::string_view name) {
  auto tree = xml::xml_parse_tree("<" + std::string(name) + "/>");
  return tree ? *tree : nullptr;
}

// The object's own box: the xfrm of its shape properties (of a group's group properties, of a
// graphic frame itself).
const Node* object_xfrm(const Node& element) {
  if (element.name == "graphicFrame") return child(element, "xfrm");
  const Node* props = child(element, element.name == "grpSp" ? "grpSpPr" : "spPr");
  return props ? child(*props, "xfrm") : nullptr;
}

}  // namespace

std::optional<std::string> drawing_object_svg(std::shared_ptr<OoxmlPackage> package,
                                              std::string_view workbook_part,
                                              std::string_view drawing_part,
                                              const xml::XmlNode& element, double width,
                                              double height) {
  const auto theme_part = package->rel_target_of_type(workbook_part, "theme");
  const auto theme_tree = theme_part ? package->package_xml(*theme_part) : nullptr;
  auto theme = std::make_shared<const OfficeTheme>(read_theme_colors(theme_tree));

  SlideRenderCtx ctx;
  ctx.package = package;
  ctx.slide_part = std::string(drawing_part);
  ctx.slide = empty_tree("sld");
  ctx.layout = empty_tree("sldLayout");
  ctx.presentation = empty_tree("presentation");
  auto master = std::make_shared<MasterInfo>();
  master->tree = empty_tree("sldMaster");
  if (theme_tree) master->theme_part = *theme_part;
  master->theme = theme;
  ctx.master = std::move(master);
  ctx.theme = theme;
  ctx.cx = width * 0.75 * kEmuPerPoint;
  ctx.cy = height * 0.75 * kEmuPerPoint;
  const double w = width * 0.75, h = height * 0.75;
  const ShapeCtx sc{std::string(drawing_part), 2, 0, std::nullopt};

  bool chart_drawn = false;
  if (element.name == "graphicFrame") {
    const Node* graphic = child(element, "graphic");
    const Node* data = graphic ? child(*graphic, "graphicData") : nullptr;
    const Node* chart = data ? child(*data, "chart") : nullptr;
    const auto id = chart ? xml::xml_attr_prefixed(chart->attributes, "id") : std::nullopt;
    if (id) {
      // A chart fills the whole anchor, whatever its frame says; one that does not resolve
      // draws nothing.
      if (const auto part = package->rel_target(drawing_part, *id))
        chart_part_svg(ctx, sc, *part, Box{0, 0, ctx.cx, ctx.cy});
      chart_drawn = true;
    }
  }
  if (!chart_drawn) {
    std::int64_t x = 0, y = 0, cx = 0, cy = 0;
    if (const Node* xfrm = object_xfrm(element)) {
      if (const Node* off = child(*xfrm, "off")) {
        x = xml::xml_attr_i64(off->attributes, "x", 0);
        y = xml::xml_attr_i64(off->attributes, "y", 0);
      }
      if (const Node* ext = child(*xfrm, "ext")) {
        cx = xml::xml_attr_i64(ext->attributes, "cx", 0);
        cy = xml::xml_attr_i64(ext->attributes, "cy", 0);
      }
    }
    // The object is stretched over the anchor, whatever its own aspect ratio.
    GroupXform xf;
    xf.sx = cx >= 1 ? ctx.cx / static_cast<double>(cx) : 1;
    xf.sy = cy >= 1 ? ctx.cy / static_cast<double>(cy) : 1;
    xf.dx = -static_cast<double>(x) * xf.sx;
    xf.dy = -static_cast<double>(y) * xf.sy;
    const std::string_view name = element.name;
    if (name == "sp" || name == "cxnSp")
      shape_svg(ctx, element.children, sc, xf);
    else if (name == "pic")
      picture_svg(ctx, element.children, sc, xf);
    else if (name == "grpSp")
      group_shape_svg(ctx, element, sc, xf);
    else if (name == "graphicFrame")
      graphic_frame_svg(ctx, element, sc, xf);
  }

  if (ctx.out.empty() || ctx.over_output_limit()) return std::nullopt;
  std::string svg;
  svg.reserve(ctx.out.size() + ctx.defs.size() + 200);
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-3 -3 " + fmt_num(w + 6) + " " +
         fmt_num(h + 6) + "\" width=\"" + fmt_num(width + 8) + "\" height=\"" +
         fmt_num(height + 8) + "\" preserveAspectRatio=\"none\"><defs>";
  svg += ctx.defs;
  svg += "</defs>";
  svg += ctx.out;
  svg += "</svg>";
  return svg;
}

}  // namespace tw::office
