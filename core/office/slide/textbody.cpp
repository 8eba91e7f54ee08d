// A shape's text body: its frame (text rectangle, text transform, flips, vertical text), the
// list styles and body properties it inherits, and the paragraphs in a foreignObject.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/office/slide/text.h"

namespace tw::office::slide {

namespace {

// Turns a shape's text body into an SVG group appended to ctx.out. The entry function first
// settles a frame in points and a transform, then gathers list styles and body properties with the
// shape's own ahead of the inherited ones. The properties are reduced to one format record, which
// may turn the frame for vertical text, send the text along an arch, or set columns, padding and
// alignment. The vertical turn has to come before both output routes, since each takes the final
// frame and transform.
constexpr std::string_view kXhtml = "http://www.w3.org/1999/xhtml";

// The initial values hold when no body in the chain sets the property. Insets and the column gap
// are in EMU: 91440 is 7.2 points and 45720 is 3.6.
struct BodyFormat {
  double l_ins = 91440, t_ins = 45720, r_ins = 91440, b_ins = 45720;
  std::string anchor = "t";
  bool wrap = true;
  std::optional<std::string> vert;
  int columns = 1;
  double column_gap = 0;
  double font_scale = 1;
  double ln_reduction = 0;
  // The arch warps: none, up or down, and the warp angle in degrees.
  std::optional<bool> arch_up;
  double warp_angle = 0;
};

std::string_view trim(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  return t;
}

// The whole text must be one finite number: "12pt", "inf" and an empty text give nothing. The
// leading "+" is dropped by hand because from_chars does not accept it.
std::optional<double> read_number(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double v = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size() || !std::isfinite(v))
    return std::nullopt;
  return v;
}

// The chain is ordered nearest first, and the first body that has the attribute wins whatever its
// value. An unreadable value therefore still hides the ones behind it, and the caller's fallback
// applies.
std::optional<std::string_view> first_attr(const std::vector<const Node*>& chain,
                                           std::string_view key) {
  for (const Node* b : chain)
    if (auto v = attr(*b, key)) return v;
  return std::nullopt;
}

BodyFormat body_format(const std::vector<const Node*>& chain) {
  BodyFormat f;
  const auto length = [&](std::string_view key, double& out) {
    if (const auto v = first_attr(chain, key))
      if (auto n = read_number(*v)) out = *n;
  };
  length("lIns", f.l_ins);
  length("tIns", f.t_ins);
  length("rIns", f.r_ins);
  length("bIns", f.b_ins);
  if (const auto v = first_attr(chain, "anchor")) f.anchor = *v;
  if (const auto v = first_attr(chain, "wrap")) f.wrap = *v != "none";
  // A nearer "horz" ends the search, so it cancels a vertical setting inherited from further
  // along, and vert stays empty.
  if (const auto v = first_attr(chain, "vert"); v && *v != "horz") f.vert = std::string(*v);
  if (const auto v = first_attr(chain, "numCol")) {
    // Clamping happens while the value is still a double, so a huge number cannot overflow the
    // cast to int. 2.7 gives 2 columns, and an unreadable count gives 1.
    const double n = read_number(*v).value_or(1);
    f.columns = static_cast<int>(std::clamp(n, 1.0, 16.0));
  }
  if (const auto v = first_attr(chain, "spcCol"))
    f.column_gap = std::clamp(read_number(*v).value_or(0), 0.0, 51206400.0);
  // The nearest body that makes any autofit choice decides. spAutoFit or noAutofit stops the walk,
  // so a scale inherited from a later body is not applied; a body with none of the three passes
  // the question on. A fontScale of 62500 becomes 0.625.
  for (const Node* b : chain) {
    if (const Node* fit = child(*b, "normAutofit")) {
      f.font_scale = std::clamp(
          static_cast<double>(xml::xml_attr_i64(fit->attributes, "fontScale", 100000)) / 100000.0,
          0.05, 1.0);
      f.ln_reduction = std::clamp(
          static_cast<double>(xml::xml_attr_i64(fit->attributes, "lnSpcReduction", 0)) / 100000.0,
          0.0, 0.9);
      break;
    }
    if (child(*b, "spAutoFit") || child(*b, "noAutofit")) break;
  }
  for (const Node* b : chain) {
    const Node* warp = child(*b, "prstTxWarp");
    const auto prst = warp ? attr(*warp, "prst") : std::nullopt;
    // An absent warp or prst is an empty optional, which differs from both names, so it is skipped
    // here too. Past this line warp and prst are known to be set.
    if (prst != "textArchUp" && prst != "textArchDown") continue;
    f.arch_up = *prst == "textArchUp";
    // Angles are in 60000ths of a degree, so without an adjustment an upward arch starts from 180
    // degrees and a downward one from 0.
    double angle = *f.arch_up ? 10800000 : 0;
    if (const Node* av = child(*warp, "avLst")) {
      for (const Node& gd : av->children) {
        if (gd.name != "gd" || attr(gd, "name") != "adj") continue;
        const auto fmla = attr(gd, "fmla");
        // Only a literal "val N" formula is read; anything else keeps the default angle. The first
        // guide named adj ends the loop either way.
        if (fmla && fmla->starts_with("val "))
          if (auto v = read_number(trim(fmla->substr(4)))) angle = *v;
        break;
      }
    }
    // fmod keeps the sign of its argument, so negatives are moved into 0 to 360: -5400000 gives
    // -90, then 270.
    double degrees = std::fmod(angle / 60000.0, 360.0);
    if (degrees < 0) degrees += 360;
    f.warp_angle = degrees;
    break;
  }
  return f;
}

bool xfrm_flag(const Node& xfrm, std::string_view key) {
  const auto v = attr(xfrm, key);
  return v && flag_true(*v);
}

}  // namespace

// Writes nothing when the body has no paragraph. box is in EMU, while the geometry's text
// rectangle is in points relative to the box. A null ph means the shape is not a placeholder,
// which changes the fallback text styles; style may be null as well.
void text_body_svg(SlideRenderCtx& ctx, std::span<const Node> shape,
                   const std::vector<const Node*>& chain, const Node* ph, const ShapeCtx& sc,
                   const GroupXform& xf, const Box& box, const Node& xfrm,
                   const GeometryResult& geometry, const Node* style, std::int64_t shape_id) {
  const Node* tx_body = xml::xml_find_child(shape, "txBody");
  if (!tx_body || !child(*tx_body, "p")) return;

  if (sc.level == 2)
    ctx.boxes.push_back(
        SlideBox{shape_id, box.x / ctx.cx, box.y / ctx.cy, box.w / ctx.cx, box.h / ctx.cy, {}, {}});

  // The frame, in points, and the transform of the text group.
  double l, t, r, b;
  std::string transform;
  // A text rectangle of its own replaces the geometry's one. It is mapped through the group like a
  // shape, and the shape's box stands in when it gives no rectangle.
  if (const Node* tx_xfrm = xml::xml_find_child(shape, "txXfrm")) {
    const Box frame = xfrm_rect(xf, tx_xfrm->children).value_or(box);
    l = frame.x / kEmuPerPoint;
    t = frame.y / kEmuPerPoint;
    r = (frame.x + frame.w) / kEmuPerPoint;
    b = (frame.y + frame.h) / kEmuPerPoint;
    const double s = static_cast<double>(xml::xml_attr_i64(xfrm.attributes, "rot", 0)) / 60000.0;
    const double tr =
        static_cast<double>(xml::xml_attr_i64(tx_xfrm->attributes, "rot", 0)) / 60000.0;
    // The prefix undoes the shape's own rotation about the box centre, so that the text can turn
    // about the centre of its own frame instead.
    std::string prefix;
    if (s != 0)
      prefix = "rotate(" + fmt_num(-s) + " " + emu_pt(box.x + box.w / 2) + " " +
               emu_pt(box.y + box.h / 2) + ") ";
    // The text turns by both angles together. With 90 for the shape and 270 for the text the sum
    // wraps to 0, and only the prefix remains.
    double rot = std::fmod(s + tr, 360.0);
    if (rot < 0) rot += 360;
    if (rot != 0)
      transform = prefix + "rotate(" + fmt_num(rot) + " " + fmt_num((l + r) / 2) + " " +
                  fmt_num((t + b) / 2) + ")";
    else
      transform = prefix;
  } else {
    const double x = box.x / kEmuPerPoint, y = box.y / kEmuPerPoint, w = box.w / kEmuPerPoint,
                 h = box.h / kEmuPerPoint;
    double fl = geometry.text_l, ft = geometry.text_t, fr = geometry.text_r, fb = geometry.text_b;
    if (xfrm_flag(xfrm, "flipH")) {
      // Both edges are computed before either is stored, as each needs the other's old value. In a
      // width of 100, edges 10 and 40 become 60 and 90.
      const double nl = w - fr, nr = w - fl;
      fl = nl;
      fr = nr;
    }
    const bool flip_v = xfrm_flag(xfrm, "flipV");
    // A vertical flip mirrors the rectangle and also turns the text by 180 degrees about the
    // frame's centre, whereas a horizontal flip only moves the rectangle.
    if (flip_v) {
      const double nt = h - fb, nb = h - ft;
      ft = nt;
      fb = nb;
    }
    l = x + fl;
    t = y + ft;
    r = x + fr;
    b = y + fb;
    if (flip_v)
      transform = "rotate(180 " + fmt_num((l + r) / 2) + " " + fmt_num((t + b) / 2) + ")";
  }

  // The list styles, then the master's text styles.
  ListStyleChain lists;
  // A source without a list style still adds a null entry, so readers of the list must expect
  // nulls.
  lists.styles.push_back(child(*tx_body, "lstStyle"));
  for (const Node* entry : chain) {
    const Node* body = child(*entry, "txBody");
    lists.styles.push_back(body ? child(*body, "lstStyle") : nullptr);
  }
  // Marks where the shape's own and inherited styles end and the document-wide ones begin: two
  // chain entries give 3.
  lists.local = lists.styles.size();
  const Node* tx_styles =
      ctx.master && ctx.master->tree ? child(ctx.master->tree->root(), "txStyles") : nullptr;
  if (!ph) {
    lists.styles.push_back(ctx.presentation ? child(ctx.presentation->root(), "defaultTextStyle")
                                            : nullptr);
    lists.styles.push_back(tx_styles ? child(*tx_styles, "otherStyle") : nullptr);
  } else {
    const auto type = attr(*ph, "type");
    // A placeholder with no type, or one not named below, takes the body style.
    std::string_view which = "bodyStyle";
    if (type == "title" || type == "ctrTitle") which = "titleStyle";
    if (type == "dt" || type == "ftr" || type == "hdr" || type == "sldNum") which = "otherStyle";
    lists.styles.push_back(tx_styles ? child(*tx_styles, which) : nullptr);
  }
  if (const Node* font_ref = style ? child(*style, "fontRef") : nullptr) {
    // The first child that parses as a colour wins; a failed parse leaves the override empty.
    for (const Node& c : font_ref->children)
      if ((lists.override_style.color = parse_color(ctx.colors(), c, std::nullopt))) break;
    if (auto idx = attr(*font_ref, "idx")) lists.override_style.font_class = std::string(*idx);
  }

  std::vector<const Node*> body_chain;
  // The shape's own properties go in first because body_format lets the nearest body win.
  if (const Node* own = child(*tx_body, "bodyPr")) body_chain.push_back(own);
  for (const Node* entry : chain) {
    const Node* body = child(*entry, "txBody");
    if (const Node* pr = body ? child(*body, "bodyPr") : nullptr) body_chain.push_back(pr);
  }
  const BodyFormat format = body_format(body_chain);

  std::string writing_mode;
  if (format.vert == "vert" || format.vert == "vert270") {
    // Width and height are swapped about the centre, and the quarter turn lays the frame back over
    // its old place. A frame 200 by 100 at the origin becomes l=50, r=150, t=-50, b=150. The turn
    // is appended last, so it applies to the text before the transforms already there.
    const double cx = (l + r) / 2, cy = (t + b) / 2, hw = (r - l) / 2, hh = (b - t) / 2;
    l = cx - hh;
    r = cx + hh;
    t = cy - hw;
    b = cy + hw;
    transform += std::string(" rotate(") + (format.vert == "vert" ? "90" : "-90") + " " +
                 fmt_num(cx) + " " + fmt_num(cy) + ")";
  } else if (format.vert == "eaVert" || format.vert == "wordArtVert" ||
             format.vert == "mongolianVert" || format.vert == "wordArtVertRtl") {
    writing_mode = ";writing-mode:vertical-rl";
  }

  // When the arch drawing returns false, the text falls through to ordinary paragraphs.
  if (format.arch_up &&
      arched_text_svg(ctx, tx_body->children, lists, l, t, r, b, transform, *format.arch_up,
                      format.warp_angle, format.font_scale))
    return;

  std::string html = paragraphs_html(ctx, tx_body->children, lists, format.font_scale,
                                     format.ln_reduction, format.wrap, shape_id, sc.level);
  // column-fill:auto fills one column before the next, which needs the bounded height that flex:1
  // and min-height:0 give. Vertical writing modes get no columns.
  if (format.columns >= 2 && writing_mode.empty())
    html = "<div style=\"flex:1;min-height:0;column-count:" + std::to_string(format.columns) +
           ";column-gap:" + emu_pt(format.column_gap) + "px;column-fill:auto\">" + html + "</div>";

  const std::string justify = format.anchor == "b"     ? "flex-end"
                              : format.anchor == "ctr" ? "center"
                                                       : "flex-start";
  // A collapsed or inverted frame still gets a side of at least 1.
  const std::string w = fmt_num(std::max(r - l, 1.0)), h = fmt_num(std::max(b - t, 1.0));
  // A negative inset would make the whole padding declaration invalid: it counts as 0.
  const auto inset = [](double emu) { return emu_pt(std::max(emu, 0.0)); };
  // The pieces above can leave a space at either end, and a blank transform must not produce an
  // attribute.
  const std::string_view trimmed = trim(transform);
  ctx.out += trimmed.empty() ? "<g>" : "<g transform=\"" + std::string(trimmed) + "\">";
  // border-box counts the padding inside the width and height, so insets narrow the text and not
  // the frame. Text that is too long stays visible outside it.
  ctx.out += "<foreignObject x=\"" + fmt_num(l) + "\" y=\"" + fmt_num(t) + "\" width=\"" + w +
             "\" height=\"" + h + "\" style=\"overflow:visible\"><div xmlns=\"" +
             std::string(kXhtml) + "\" style=\"box-sizing:border-box;width:" + w +
             "px;height:" + h + "px;padding:" + inset(format.t_ins) + "px " +
             inset(format.r_ins) + "px " + inset(format.b_ins) + "px " + inset(format.l_ins) +
             "px;display:flex;flex-direction:column;justify-content:" + justify + writing_mode +
             "\">";
  ctx.out += html;
  ctx.out += "</div></foreignObject></g>";
}

}  // namespace tw::office::slide
