// Groups, with their own coordinate system and fill, and graphic frames, which hand their
// content on: tables, charts, diagrams (from the drawing the file stores for them) and embedded
// objects (from their preview picture).
#include <memory>

#include "core/office/chart/chart.h"
#include "core/office/slide/render.h"

namespace tw::office::slide {

namespace {

// Table boxes keep at most this many columns and the row count below. Entries past the caps are
// dropped before the shares are worked out, so a table of 3000 rows gives 2000 row shares that
// still add up to 1.
constexpr std::size_t kMaxBoxColumns = 256;
constexpr std::size_t kMaxBoxRows = 2000;

// An opening tag is written even for an empty transform, so callers can append the closing tag
// without checking.
void open_group_tag(std::string& out, const std::string& transform) {
  out += transform.empty() ? "<g>" : "<g transform=\"" + transform + "\">";
}

struct Offset {
  double x = 0, y = 0;
};
// A missing node or attribute counts as 0, which lets callers pass the result of a failed child
// lookup straight in.
Offset read_offset(const Node* node) {
  if (!node) return {};
  return {static_cast<double>(xml::xml_attr_i64(node->attributes, "x", 0)),
          static_cast<double>(xml::xml_attr_i64(node->attributes, "y", 0))};
}

// Turns sizes into shares of their sum: 1, 1 and 2 become 0.25, 0.25 and 0.5. An empty list, or
// sizes that add up to zero or less, gives an empty list instead of a division by zero.
std::vector<double> fractions(std::vector<double> values) {
  double sum = 0;
  for (double v : values) sum += v;
  if (!(sum > 0)) return {};
  for (double& v : values) v /= sum;
  return values;
}

// Records where a table sits, as fractions of the slide size, with column and row shares taken
// from the sizes the file states. The slide size in ctx must not be zero.
void push_table_box(SlideRenderCtx& ctx, const Node& tbl, const Box& box, std::int64_t id) {
  SlideBox out;
  out.shape = id;
  out.x = box.x / ctx.cx;
  out.y = box.y / ctx.cy;
  out.w = box.w / ctx.cx;
  out.h = box.h / ctx.cy;
  std::vector<double> cols, rows;
  if (const Node* grid = child(tbl, "tblGrid"))
    for (const Node& c : grid->children) {
      if (c.name != "gridCol") continue;
      if (cols.size() == kMaxBoxColumns) break;
      cols.push_back(static_cast<double>(xml::xml_attr_i64(c.attributes, "w", 0)));
    }
  for (const Node& r : tbl.children) {
    if (r.name != "tr") continue;
    if (rows.size() == kMaxBoxRows) break;
    const std::int64_t h = xml::xml_attr_i64(r.attributes, "h", 0);
    // A height that is missing, zero, negative or 1 counts as 1, so the row keeps a positive
    // share: heights 0 and 3 become 1 and 3, then 0.25 and 0.75. Columns have no such floor, and a
    // missing width gives a share of 0.
    rows.push_back(h < 2 ? 1.0 : static_cast<double>(h));
  }
  out.cols = fractions(std::move(cols));
  out.rows = fractions(std::move(rows));
  ctx.boxes.push_back(std::move(out));
}

// The preview picture part of an embedded object, from the shape of the part's VML drawing
// that carries its spid.
std::optional<std::string> vml_shape_image(SlideRenderCtx& ctx, std::string_view part,
                                           std::string_view spid) {
  const auto vml_part = ctx.package->rel_target_of_type(part, "vmlDrawing");
  const auto vml = vml_part ? ctx.package->package_xml(*vml_part) : nullptr;
  if (!vml) return std::nullopt;
  std::vector<const Node*> shapes;
  xml::xml_collect_descendants(vml->root(), "shape", shapes);
  for (const Node* shape : shapes) {
    const auto o_spid = attr(*shape, "o:spid");
    // When o:spid is present it alone decides, and a differing value rules the shape out even if
    // its id would match. The plain id counts only without o:spid.
    const bool matches = o_spid ? *o_spid == spid : attr(*shape, "id") == spid;
    if (!matches) continue;
    const Node* image = xml::xml_find_descendant(*shape, "imagedata");
    const auto id = image ? xml::xml_attr_prefixed(image->attributes, "relid") : std::nullopt;
    // The first matching shape settles the result. If it has no picture relation, later shapes are
    // not tried.
    if (!id) return std::nullopt;
    // Relation ids are local to the part that uses them, so this one is looked up from the VML
    // part and not from the slide.
    return ctx.package->rel_target(*vml_part, *id);
  }
  return std::nullopt;
}

void chart_svg(SlideRenderCtx& ctx, const ShapeCtx& sc, std::string_view chart_part,
               const Box& box) {
  // The element count is carried in a std::size_t while the chart is drawn and written back below,
  // clamped to 32 bits.
  std::size_t elements = ctx.elements;
  ChartCanvas canvas{*ctx.package, ctx.out,       ctx.defs, ctx.ids, "ch",
                     *ctx.theme,   ctx.color_map, elements, {}};
  // Both hooks hold ctx and sc by reference, so the canvas must not outlive this call. A fill that
  // parse_fill does not take paints nothing.
  canvas.hooks.paint = [&ctx, &sc](const Node& fill, std::string_view part, std::string_view d,
                                   ChartBox b) {
    if (auto paint = parse_fill(ctx, fill, part, std::nullopt))
      paint_path_svg(ctx, sc, *paint, d, {b.x0, b.y0, b.x1, b.y1}, "norm");
  };
  canvas.hooks.user_shape = [&ctx, &sc](const ChartUserShape& user) {
    // The chart's theme (its override applied) colours its user shapes.
    const auto saved = ctx.theme;
    // The swap lasts for this one user shape. The pointer kept in saved is put back after drawing,
    // or the rest of the slide would take its colours from the chart's theme.
    ctx.theme = std::make_shared<const OfficeTheme>(user.theme);
    // Levels 0, 1 and 2 are master, layout and slide. Level 3 marks content from another part, so
    // the slide's hidden shapes, motion and table boxes, which are keyed by slide shape ids, do
    // not apply to it.
    const ShapeCtx inner{std::string(user.part), 3, sc.depth + 1, sc.group_fill};
    const GroupXform xf{user.xform.dx, user.xform.dy, user.xform.sx, user.xform.sy};
    if (user.kind == "pic")
      picture_svg(ctx, user.shape.children, inner, xf);
    else
      shape_svg(ctx, user.shape.children, inner, xf);
    ctx.theme = saved;
  };
  // The chart takes two corners in points, not an origin and a size, hence the sums of position
  // and extent.
  chart_frame_svg(canvas, chart_part,
                  {box.x / kEmuPerPoint, box.y / kEmuPerPoint, (box.x + box.w) / kEmuPerPoint,
                   (box.y + box.h) / kEmuPerPoint});
  ctx.elements = static_cast<std::uint32_t>(std::min<std::size_t>(elements, UINT32_MAX));
}

// Follows a chain of links: the frame's relIds name the data model, the model's dataModelExt names
// the stored drawing, and that drawing's shape tree is rendered. A break anywhere in the chain
// draws nothing.
void diagram_svg(SlideRenderCtx& ctx, const Node& data, const ShapeCtx& sc, const GroupXform& xf,
                 const Node& xfrm) {
  const Node* rel_ids = child(data, "relIds");
  const auto dm = rel_ids ? xml::xml_attr_prefixed(rel_ids->attributes, "dm") : std::nullopt;
  const auto model_part = dm ? ctx.package->rel_target(sc.part, *dm) : std::nullopt;
  const auto model = model_part ? ctx.package->package_xml(*model_part) : nullptr;
  if (!model) return;
  const Node* ext = xml::xml_find_descendant(model->root(), "dataModelExt");
  const auto rel = ext ? attr(*ext, "relId") : std::nullopt;
  if (!rel) return;
  // The drawing's relation id is written in the data model but belongs to the part holding the
  // frame, so it is resolved from sc.part.
  const auto drawing_part = ctx.package->rel_target(sc.part, std::string(*rel));
  const auto drawing = drawing_part ? ctx.package->package_xml(*drawing_part) : nullptr;
  const Node* tree = drawing ? child(drawing->root(), "spTree") : nullptr;
  // shape_children_svg does not check depth itself, so the limit has to be tested before
  // descending into the drawing.
  if (!tree || sc.depth >= kMaxGroupDepth) return;
  // The offset is scaled by the outer transform before it is added: with dx 100, sx 2 and an
  // offset of 50, the drawing starts at 200.
  const Offset off = read_offset(child(xfrm, "off"));
  // The drawing's shapes sit relative to the frame's offset, at their own size.
  shape_children_svg(ctx, *tree, ShapeCtx{*drawing_part, 3, sc.depth + 1, sc.group_fill},
                     GroupXform{xf.dx + off.x * xf.sx, xf.dy + off.y * xf.sy, xf.sx, xf.sy});
}

// A pic element inside the object data is preferred. Only without one is the picture looked up
// through the spid in the part's VML drawing.
void ole_preview_svg(SlideRenderCtx& ctx, const Node& data, const ShapeCtx& sc,
                     const GroupXform& xf, const Node& xfrm, const Box& box) {
  if (const Node* pic = xml::xml_find_descendant(data, "pic")) {
    ShapeCtx inner = sc;
    // The frame has already passed the visibility rules for its own level. Level 3 keeps the inner
    // picture's separate id from being tested against the slide's hidden shapes.
    inner.level = 3;
    picture_svg(ctx, pic->children, inner, xf, &xfrm);
    return;
  }
  const Node* ole = xml::xml_find_descendant(data, "oleObj");
  const auto spid = ole ? attr(*ole, "spid") : std::nullopt;
  if (!spid) return;
  const auto image = vml_shape_image(ctx, sc.part, *spid);
  if (!image) return;
  open_group_tag(ctx.out, shape_transform_attr(xfrm.attributes, box, false));
  ImagePaint paint;
  paint.part = *image;
  shape_geometry_svg(ctx, sc, box, xfrm.attributes, nullptr, paint, std::nullopt, Shadow{});
  ctx.out += "</g>";
}

}  // namespace

void group_shape_svg(SlideRenderCtx& ctx, const Node& group, const ShapeCtx& sc,
                     const GroupXform& xf) {
  // A hidden group, or one at the depth limit, is dropped with its whole content.
  if (!shape_visible_id(ctx, group.children, sc.level).drawn || sc.depth >= kMaxGroupDepth) return;
  const Node* props = child(group, "grpSpPr");
  const Node* xfrm = props ? child(*props, "xfrm") : nullptr;
  // Without a transform the children stay in the outer coordinate system and take the outer
  // group's fill, and no tag is written. A fill stated by this group is not read on this path.
  if (!xfrm) {
    shape_children_svg(ctx, group, ShapeCtx{sc.part, sc.level, sc.depth + 1, sc.group_fill}, xf);
    return;
  }
  // Starts with the enclosing group's fill. The first property child that parses as a fill
  // replaces it, and if none does the outer one is passed on.
  std::optional<Paint> fill = sc.group_fill;
  for (const Node& c : props->children)
    if (auto paint = parse_fill(ctx, c, sc.part, std::nullopt)) {
      fill = std::move(paint);
      break;
    }

  const std::optional<Box> box = xfrm_rect(xf, xfrm->children);
  open_group_tag(ctx.out, box ? shape_transform_attr(xfrm->attributes, *box, true) : "");

  const Node* off = child(*xfrm, "off");
  const Node* ext = child(*xfrm, "ext");
  const Node* ch_off = child(*xfrm, "chOff");
  const Node* ch_ext = child(*xfrm, "chExt");
  // Scale from child units to the group's own size: an ext of 200 over a chExt of 100 gives 2. A
  // missing, zero or negative child extent leaves the factor at 1, which also avoids dividing by
  // zero.
  double mx = 1, my = 1;
  if (ext && ch_ext) {
    const auto ch_cx = xml::xml_attr_i64(ch_ext->attributes, "cx", 0);
    const auto ch_cy = xml::xml_attr_i64(ch_ext->attributes, "cy", 0);
    if (ch_cx > 0)
      mx = static_cast<double>(xml::xml_attr_i64(ext->attributes, "cx", 0)) /
           static_cast<double>(ch_cx);
    if (ch_cy > 0)
      my = static_cast<double>(xml::xml_attr_i64(ext->attributes, "cy", 0)) /
           static_cast<double>(ch_cy);
  }
  const Offset o = read_offset(off), c = read_offset(ch_off);
  // A child point p lands at (o + (p - c) * m) * s + d, split here into a constant shift and a
  // factor. With o 1000, c 200, m 2, s 1 and d 0 the shift is 600, so a child at 200 lands at 600
  // + 400 = 1000, the group's own offset.
  const GroupXform inner{(o.x - c.x * mx) * xf.sx + xf.dx, (o.y - c.y * my) * xf.sy + xf.dy,
                         mx * xf.sx, my * xf.sy};
  shape_children_svg(ctx, group, ShapeCtx{sc.part, sc.level, sc.depth + 1, fill}, inner);
  ctx.out += "</g>";
}

void graphic_frame_svg(SlideRenderCtx& ctx, const Node& frame, const ShapeCtx& sc,
                       const GroupXform& xf) {
  const Visibility visible = shape_visible_id(ctx, frame.children, sc.level);
  if (!visible.drawn) return;

  std::vector<const Node*> chain;
  const Node* nv = child(frame, "nvGraphicFramePr");
  const Node* nv_pr = nv ? child(*nv, "nvPr") : nullptr;
  // Inherited positions are gathered only for a placeholder, and only when both layout and master
  // are loaded.
  if (const Node* ph = nv_pr ? child(*nv_pr, "ph") : nullptr;
      ph && ctx.layout && ctx.master && ctx.master->tree)
    chain = placeholder_chain(*ph, ctx.layout->root().children, ctx.master->tree->root().children);

  const Node* xfrm = child(frame, "xfrm");
  // A transform without an extent is discarded whole, its offset included. The first one found in
  // the chain replaces it, and the layout comes before the master there.
  if (!xfrm || !child(*xfrm, "ext")) {
    xfrm = nullptr;
    for (const Node* entry : chain) {
      const Node* sp_pr = child(*entry, "spPr");
      const Node* x = sp_pr ? child(*sp_pr, "xfrm") : nullptr;
      // An inherited entry may be a shape, with its transform under spPr, or a graphic frame,
      // which holds it directly.
      if (!x) x = child(*entry, "xfrm");
      if (x) {
        xfrm = x;
        break;
      }
    }
  }
  if (!xfrm) return;
  const std::optional<Box> box = xfrm_rect(xf, xfrm->children);
  if (!box) return;

  const Node* graphic = child(frame, "graphic");
  const Node* data = graphic ? child(*graphic, "graphicData") : nullptr;
  if (!data) return;
  const std::string_view uri = attr(*data, "uri").value_or("");

  if (const Node* tbl = child(*data, "tbl")) {
    // Only tables of the slide itself are recorded. Those on the master, the layout or in nested
    // drawings are just drawn.
    if (sc.level == 2) push_table_box(ctx, *tbl, *box, visible.id);
    table_svg(ctx, sc, tbl->children, *box, xf, visible.id);
    return;
  }
  const Node* chart = child(*data, "chart");
  // Either the uri or a chart child marks a chart. Once marked, an unresolvable part ends the
  // frame with nothing drawn instead of trying the object preview.
  if ((uri.size() > 5 && uri.ends_with("/chart")) || chart) {
    const auto id = chart ? xml::xml_attr_prefixed(chart->attributes, "id") : std::nullopt;
    if (const auto part = id ? ctx.package->rel_target(sc.part, *id) : std::nullopt)
      chart_svg(ctx, sc, *part, *box);
    return;
  }
  if (uri.size() >= 8 && uri.ends_with("/diagram")) {
    diagram_svg(ctx, *data, sc, xf, *xfrm);
    return;
  }
  // Whatever is not a table, chart or diagram is tried as an embedded object, and that call draws
  // nothing if it finds no picture.
  ole_preview_svg(ctx, *data, sc, xf, *xfrm, *box);
}

// Entry point for drawing a chart part into a given box without a graphic frame around it, since
// chart_svg is private to this file.
void chart_part_svg(SlideRenderCtx& ctx, const ShapeCtx& sc, std::string_view chart_part,
                    const Box& box) {
  chart_svg(ctx, sc, chart_part, box);
}

}  // namespace tw::office::slide
