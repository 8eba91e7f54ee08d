// Graphics in Word runs (DrawingML): pictures as <img> with data URIs (cropped, recoloured for
// duotone), text boxes as inline blocks holding a story of their own, and placeholders of the
// graphic's size for what cannot be shown, so that the page keeps its shape.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.h"
#include "core/office/images/images.h"
#include "core/office/markup/markup.h"
#include "core/office/word/context.h"

namespace tw::office::word {

namespace {

// An inch is 914400 of these units and 72 points, which gives 12700 to the point: an extent of
// 1270000 is 100pt.
constexpr double kEmuPerPoint = 12700;

// The posOffset of positionH or positionV, in points.
std::optional<double> pos_offset(const Node* position) {
  // A null position is accepted and reads as no offset, so callers can pass the result of child()
  // unchecked. Text that does not parse as a number also gives none, not zero.
  const Node* offset = position ? child(*position, "posOffset") : nullptr;
  if (!offset) return std::nullopt;
  const auto emu = decimal(trim_white_space(offset->text));
  if (!emu) return std::nullopt;
  return *emu / kEmuPerPoint;
}

// A missing position or attribute comes back as an empty string, which matches none of the frame
// names the callers compare against. The view points into the node, so it must not outlive the
// tree.
std::string_view relative_from(const Node* position) {
  return position ? attr(*position, "relativeFrom").value_or("") : "";
}

// The align child's text, trimmed; none without one.
std::optional<std::string_view> align_of(const Node* position) {
  const Node* align = position ? child(*position, "align") : nullptr;
  if (!align) return std::nullopt;
  return trim_white_space(align->text);
}

// A distance is held to 0 to 72pt, so 114300 gives 9pt. An absent attribute stays none, which lets
// the caller choose its own default.
std::optional<double> dist(const Node& anchor, std::string_view name) {
  const auto value = xml::xml_attr_f64(anchor.attributes, name);
  if (!value) return std::nullopt;
  return std::clamp(*value / kEmuPerPoint, 0.0, 72.0);
}

// The offset that aligns a graphic of `width` in `room`.
double align_offset(std::optional<std::string_view> align, double room, double width) {
  // Any other value, a missing align included, counts as left. With 400pt of room and a width of
  // 100pt, right gives 300 and center 150; a graphic wider than the room gets a negative offset.
  if (align == std::optional<std::string_view>("right")) return room - width;
  if (align == std::optional<std::string_view>("center")) return (room - width) * 0.5;
  return 0;
}

// CSS for an anchor that stays in the flow: a float when text wraps beside it, a centred block
// when text stops above and below, otherwise empty. The result starts with a semicolon because it
// is appended to declarations already written.
std::string wrap_css(const WordRenderContext& ctx, const Node& anchor, double height) {
  const Node* h = child(anchor, "positionH");
  const Node* v = child(anchor, "positionV");
  if (child(anchor, "wrapSquare") || child(anchor, "wrapTight") || child(anchor, "wrapThrough")) {
    const auto h_offset = pos_offset(h);
    const auto h_align = align_of(h);
    // A graphic without an align floats right once its offset passes 200pt, whatever frame that
    // offset is measured from.
    const bool right = (h_align && *h_align == "right") || (h_offset && *h_offset > 200);
    double top = 0;
    const std::string_view v_from = relative_from(v);
    // Only an offset from the line or paragraph can serve as a margin; other frames leave the top
    // at 0. A graphic may rise by no more than its own height: an offset of -80 with a height of
    // 50 gives -50.
    if (const auto v_offset = pos_offset(v);
        v_offset && (v_from == "line" || v_from == "paragraph"))
      // With a negative height the bounds would cross; the upper one then wins.
      top = std::min(std::max(*v_offset, -std::min(height, 200.0)), 200.0);
    const double bottom = dist(anchor, "distB").value_or(6);
    if (right)
      return ";float:right;margin:" + fmt_num(top) + "pt 0 " + fmt_num(bottom) + "pt " +
             fmt_num(dist(anchor, "distL").value_or(9)) + "pt";
    double left = 0;
    const std::string_view h_from = relative_from(h);
    // A page offset includes the left margin, which the float already stands clear of: 100pt from
    // the page with a margin of 72 leaves 28. An h_offset implies that h is not null, so it can be
    // dereferenced here.
    if (h_offset && !child(*h, "align") &&
        (h_from == "page" || h_from == "column" || h_from == "margin"))
      left = h_from == "page" ? *h_offset - ctx.margin_left : *h_offset;
    // The lower bound stops the float at the left edge of the page.
    left = std::clamp(left, -ctx.margin_left, 200.0);
    return ";float:left;margin:" + fmt_num(top) + "pt " +
           fmt_num(dist(anchor, "distR").value_or(9)) + "pt " + fmt_num(bottom) + "pt " +
           fmt_num(left) + "pt";
  }
  if (child(anchor, "wrapTopAndBottom")) return ";display:block;margin:6pt auto";
  return {};
}

// A null blip gives no relationship id, and word_picture_html then draws its placeholder.
std::optional<std::string_view> blip_embed(const Node* blip) {
  return blip ? xml::xml_attr_prefixed(blip->attributes, "embed") : std::nullopt;
}

// Pins a header's logo below the header top, in a block as tall as the logo reaches; false when
// the anchor is not such a logo.
bool pinned_header_picture(WordRenderContext& ctx, std::string_view part, const Node& anchor,
                           const Node& graphic_data, const Node& blip, double width, double height,
                           std::string& out) {
  // Each refusal returns before anything is written to out or a filter is added, so the caller can
  // go on to another placement without leaving traces.
  const Node* h = child(anchor, "positionH");
  const Node* v = child(anchor, "positionV");
  const std::string_view v_from = relative_from(v);
  // The header's starting height on the page. Below, top is measured from the page top, and
  // header_top is taken off when the CSS is written.
  const double header_top = std::min(ctx.margin_top, ctx.header_distance);
  double top = 0;
  if (v_from == "paragraph") {
    const auto offset = pos_offset(v);
    if (!offset) return false;
    // A paragraph offset is taken as if the paragraph stood at header_top, and one that would
    // reach above the page is cut to 0.
    top = std::max(0.0, *offset + header_top);
  } else {
    const auto offset = pos_offset(v);
    if (offset)
      top = *offset;
    else if (align_of(v) == std::optional<std::string_view>("top"))
      top = 0;
    else
      return false;
  }
  // The cut above rules out negatives for paragraph anchors, so a negative top can only come from
  // another frame.
  if (top < 0 || top > 400) return false;
  const std::string_view h_from = relative_from(h);
  // An offset wins over an align. Alignment is worked out for the page frame alone: centring 112pt
  // on a 612pt page gives 250, and a left margin of 72 makes that 178. Other frames without an
  // offset start at 0.
  double left = 0;
  if (const auto offset = pos_offset(h))
    left = *offset;
  else if (h_from == "page")
    left = align_offset(align_of(h), ctx.page_w, width);
  if (h_from == "page") left -= ctx.margin_left;
  const double dist_b = xml::xml_attr_f64(anchor.attributes, "distB").value_or(0) / kEmuPerPoint;
  // An absolutely positioned picture takes up no room, so the block must reserve it. With a height
  // of 60, a top of 50, no distB and a header_top of 36, the picture sits at 14 and the block is
  // 74pt tall.
  out += "<span style=\"display:block;position:relative;height:" +
         fmt_num(std::max(0.0, height + top + dist_b - header_top)) + "pt\">";
  // The picture's own CSS already has max-width:100%; these declarations come after it and win.
  const std::string css = ";position:absolute;left:" + fmt_num(left) +
                          "pt;top:" + fmt_num(top - header_top) + "pt;margin:0;max-width:none" +
                          duotone_filter_css(ctx, &blip);
  word_picture_html(ctx, part, blip_embed(&blip), width, height, css,
                    xml::xml_find_descendant(graphic_data, "srcRect"), out);
  out += "</span>";
  return true;
}

}  // namespace

// Returns a copy, which may outlive the text it was trimmed from, unlike the view from
// trim_white_space.
std::string trim_owned(std::string_view text) { return std::string(trim_white_space(text)); }

// Finds the anchor's place as x from the left text edge and y from the spot the caller's zero-size
// span marks, or none when the frame is one it cannot resolve. It changes nothing in ctx, so a
// caller may discard the result.
std::optional<std::pair<double, double>> anchor_absolute_position(const WordRenderContext& ctx,
                                                                  const Node& anchor, double width,
                                                                  double height) {
  const Node* v = child(anchor, "positionV");
  const Node* h = child(anchor, "positionH");
  if (!v || !h) return std::nullopt;
  const double header_top = std::min(ctx.margin_top, ctx.header_distance);
  const std::string_view v_from = relative_from(v);
  const auto v_offset = pos_offset(v);
  const auto v_align = align_of(v);
  double y = 0;
  if (v_from == "line" || v_from == "paragraph") {
    // An align relative to a line or paragraph is not resolved, so without an offset the anchor
    // has no position here.
    if (!v_offset) return std::nullopt;
    y = *v_offset;
  } else if (v_from == "page" && ctx.is_header) {
    // Heights on the page are resolved for headers alone, because their start on the page is
    // known. At the bottom of a 792pt page, a graphic 92pt tall has y 700, and a header_top of 36
    // turns that into 664.
    if (v_offset)
      y = *v_offset;
    else if (v_align == std::optional<std::string_view>("bottom"))
      y = ctx.page_h - height;
    else if (v_align == std::optional<std::string_view>("center"))
      y = (ctx.page_h - height) * 0.5;
    else if (v_align == std::optional<std::string_view>("top"))
      y = 0;
    else
      return std::nullopt;
    y -= header_top;
  } else if ((v_from == "margin" || v_from == "topMargin") && ctx.is_header) {
    // Unlike the page frame, a missing align counts as top here.
    if (v_offset)
      y = *v_offset;
    else if (!v_align || *v_align == "top")
      y = 0;
    else
      return std::nullopt;
    // Both frames share this branch, but topMargin starts at the page top while margin starts
    // below the top margin.
    if (v_from == "margin") y += ctx.margin_top;
    y -= header_top;
  } else {
    return std::nullopt;
  }

  const std::string_view h_from = relative_from(h);
  // Tells an absent attribute from an unknown value: the first is treated like a column, the
  // second ends in none unless there is an offset.
  const bool has_from = attr(*h, "relativeFrom").has_value();
  double x = 0;
  // An explicit offset is accepted from any frame, but only the page frame is shifted by the left
  // margin afterwards.
  if (const auto offset = pos_offset(h)) {
    x = *offset;
  } else if (h_from == "page") {
    x = align_offset(align_of(h), ctx.page_w, width);
  } else if (!has_from || h_from == "column" || h_from == "margin" || h_from == "character") {
    x = align_offset(align_of(h), ctx.content_w, width);
  } else {
    return std::nullopt;
  }
  if (h_from == "page") x -= ctx.margin_left;

  // Written as a negated comparison so that a height that is not a number is refused along with
  // zero and negatives.
  if (!std::isfinite(x) || !std::isfinite(y) || !(height > 0)) return std::nullopt;
  // An x at or beyond the right page edge is left unclamped, because word_drawing_html tests for
  // exactly that and keeps such a graphic in the flow. Clamping it would hide the case. With a
  // 612pt page and a margin of 72 the edge is at 540.
  if (x < ctx.page_w - ctx.margin_left) x = std::clamp(x, -ctx.margin_left, ctx.content_w + 72);
  y = std::clamp(y, -720.0, 1440.0);
  return std::pair(x, y);
}

// Adds an SVG filter to ctx.svg_defs and returns the CSS that refers to it. Without two readable
// colours it returns an empty string and adds nothing, so the picture keeps its own colours.
std::string duotone_filter_css(WordRenderContext& ctx, const Node* blip) {
  const Node* duotone = blip ? child(*blip, "duotone") : nullptr;
  if (!duotone) return {};
  std::vector<std::uint32_t> colors;
  for (const Node& c : duotone->children) {
    // Children that are not colours are skipped, and the first two that parse become the dark and
    // the light end.
    if (const auto color = parse_color(ctx.colors(), c, std::nullopt)) colors.push_back(*color);
    if (colors.size() == 2) break;
  }
  if (colors.size() < 2) return {};
  // Count what other writers added since the last count.
  for (std::size_t at = ctx.svg_defs.find("<filter", ctx.svg_defs_counted); at != std::string::npos;
       at = ctx.svg_defs.find("<filter", at + 1))
    ++ctx.svg_filters;
  // The number follows the count of all filters, including those written elsewhere: after two
  // filters the id is wd3.
  const std::string id = "wd" + std::to_string(ctx.svg_filters + 1);
  std::string values;
  // One matrix row for red, green and blue in turn. The weights sum to 1 and measure brightness,
  // so black maps to the first colour and white to the second: for a channel going from 0 to 255
  // the row is 0.299 0.587 0.114 0 0. The final row, added below, keeps the alpha.
  for (const int shift : {16, 8, 0}) {
    const double from = (colors[0] >> shift) & 0xFF, to = (colors[1] >> shift) & 0xFF;
    const double a = from / 255, d = (to - from) / 255;
    values += fmt_num(0.299 * d) + " " + fmt_num(0.587 * d) + " " + fmt_num(0.114 * d) + " 0 " +
              fmt_num(a) + " ";
  }
  const std::string filter = "<filter id=\"" + id +
                             "\" color-interpolation-filters=\"sRGB\"><feColorMatrix "
                             "type=\"matrix\" values=\"" +
                             values + "0 0 0 1 0\"/></filter>";
  // On refusal neither the definitions nor the counters change, and no CSS points to a filter that
  // is not there.
  if (!charge_output(ctx, filter.size())) return {};
  ctx.svg_defs += filter;
  // Moves the mark past the filter just added, since the next line counts it. Otherwise the next
  // scan would count it twice.
  ctx.svg_defs_counted = ctx.svg_defs.size();
  ++ctx.svg_filters;
  return ";filter:url(#" + id + ")";
}

// Picture and placeholder share the same sizing CSS, so a picture that cannot be loaded still
// takes the same space. The crop is optional.
void word_picture_html(WordRenderContext& ctx, std::string_view part,
                       std::optional<std::string_view> rel_id, double width, double height,
                       std::string_view extra_css, const Node* crop, std::string& out) {
  // A missing extent arrives as 0 by 0 and becomes 1 by 1, which keeps the aspect ratio valid.
  const double w = std::clamp(width, 1.0, 2000.0), h = std::clamp(height, 1.0, 4000.0);
  // The aspect ratio with an automatic height lets the box shrink in proportion on a narrow page.
  // extra_css goes last so that its declarations override these.
  const std::string base = "width:" + fmt_num(w) + "pt;max-width:100%;aspect-ratio:" + fmt_num(w) +
                           " / " + fmt_num(h) + ";height:auto" + std::string(extra_css);
  // Stays null when there is no id, no package, no target or no usable image, and each of these
  // leads to the placeholder.
  std::shared_ptr<const ImageDataUri> image;
  if (rel_id && ctx.package)
    if (const auto target = ctx.package->rel_target(part, *rel_id))
      image = package_image_uri(*ctx.package, *target);
  if (!image) {
    out += "<span class=\"ph\"";
    push_style_attr(out, "display:inline-block;vertical-align:bottom;" + base);
    out += "></span>";
    return;
  }
  // The picture's bytes go through the meter before they are copied into the story.
  if (!charge_output(ctx, image->uri.size())) return;

  double l = 0, t = 0, r = 0, b = 0;
  if (crop) {
    // Crop edges are in thousandths of a percent, so 25000 is a quarter of the picture.
    l = xml::xml_attr_f64(crop->attributes, "l").value_or(0) / 100000;
    t = xml::xml_attr_f64(crop->attributes, "t").value_or(0) / 100000;
    r = xml::xml_attr_f64(crop->attributes, "r").value_or(0) / 100000;
    b = xml::xml_attr_f64(crop->attributes, "b").value_or(0) / 100000;
  }
  // The visible share of each side. The image is enlarged inside a clipping box: cropping a
  // quarter off left and right leaves 0.5, so the image is 200% wide and shifted by -50%. When 1%
  // or less would remain, the crop is ignored, which also avoids dividing by zero.
  const double vw = 1 - l - r, vh = 1 - t - b;
  if ((l != 0 || t != 0 || r != 0 || b != 0) && vw > 0.01 && vh > 0.01) {
    out += "<span";
    push_style_attr(
        out,
        "display:inline-block;position:relative;overflow:hidden;vertical-align:bottom;" + base);
    out += "><img src=\"" + image->uri + "\" alt=\"\"";
    push_style_attr(out, "position:absolute;max-width:none;width:" + fmt_num(100 / vw) +
                             "%;height:" + fmt_num(100 / vh) + "%;left:" + fmt_num(-l / vw * 100) +
                             "%;top:" + fmt_num(-t / vh * 100) + "%");
    out += "/></span>";
    return;
  }
  out += "<img src=\"" + image->uri + "\" alt=\"\"";
  push_style_attr(out, "vertical-align:bottom;" + base);
  out += "/>";
}

// Renders content to a string of its own by lending ctx.out to the block renderer, then puts back
// the output and the previous-paragraph state, so the paragraph around the box goes on as if the
// box had not been there.
std::string render_nested_story(WordRenderContext& ctx, std::string_view part,
                                const Node& content) {
  std::string saved_out = std::exchange(ctx.out, std::string());
  const double saved_after = ctx.prev_after;
  const bool saved_auto = ctx.prev_after_auto, saved_numbered = ctx.prev_numbered;
  auto saved_style = std::move(ctx.prev_style);
  // Must follow the saves above; it keeps the box's first paragraph from being treated as the
  // successor of the outer one.
  reset_previous_paragraph(ctx);
  // A nesting above zero keeps page breaks inside the box from becoming page rules and keeps its
  // anchors in the flow.
  ++ctx.nesting;
  render_word_blocks(ctx, part, content, {}, 10);
  --ctx.nesting;
  std::string html = std::exchange(ctx.out, std::move(saved_out));
  ctx.prev_after = saved_after;
  ctx.prev_after_auto = saved_auto;
  ctx.prev_numbered = saved_numbered;
  ctx.prev_style = std::move(saved_style);
  return html;
}

// The box has the given height as a minimum, so longer text makes it grow instead of being cut
// off.
void word_textbox_html(WordRenderContext& ctx, std::string_view part, const Node& graphic_data,
                       const Node& content, double width, double height, std::string_view extra_css,
                       std::string& out) {
  const double w = width <= 10 ? 10 : width;
  std::string css =
      "display:inline-block;vertical-align:top;box-sizing:border-box;width:" + fmt_num(w) +
      "pt;max-width:100%;min-height:" + fmt_num(height) + "pt;padding:3.6pt 7.2pt;text-indent:0" +
      std::string(extra_css);
  const Node* sp_pr = xml::xml_find_descendant(graphic_data, "spPr");
  // Only a fill given as an RGB value is used; any other kind leaves the box without a background.
  if (const Node* rgb = sp_pr ? xml::xml_find_path(*sp_pr, {"solidFill", "srgbClr"}) : nullptr) {
    std::string_view value = attr(*rgb, "val").value_or("");
    if (value.size() == 6) {
      // from_chars takes no plus sign, so one is removed first. The check on end then rejects a
      // value with trailing characters, such as 12345G.
      if (value.starts_with('+')) value.remove_prefix(1);
      std::uint32_t color = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), color, 16);
      if (ec == std::errc() && end == value.data() + value.size())
        css += ";background-color:" + css_color(0xFF000000 | color);
    }
  }
  bool border = false;
  // A line element on the shape settles the border by itself, and the style's line reference is
  // asked only when there is none. An idx of 0 there means no border.
  if (const Node* ln = sp_pr ? child(*sp_pr, "ln") : nullptr) {
    border = !child(*ln, "noFill");
  } else if (const Node* style = xml::xml_find_descendant(graphic_data, "style")) {
    const Node* ref = child(*style, "lnRef");
    border = ref && xml::xml_attr_i64(ref->attributes, "idx", 0) > 0;
  }
  if (border) css += ";border:0.75pt solid #000";
  // These declarations come after the earlier max-width:100% and replace it, so unwrapped text is
  // not held to the page width.
  if (const Node* body = xml::xml_find_descendant(graphic_data, "bodyPr");
      body && exact_attr(*body, "wrap") == std::optional<std::string_view>("none"))
    css += ";white-space:nowrap;max-width:none";
  const std::string inner = render_nested_story(ctx, part, content);
  out += "<span";
  push_style_attr(out, css);
  out += '>' + inner + "</span>";
}

// Tries the placements from the most specific to the most general: pinned header picture, absolute
// position, then the flow. Each of the first two returns once it has written, so a graphic appears
// once.
void word_drawing_html(WordRenderContext& ctx, std::string_view part, const Node& drawing,
                       std::string& out) {
  double width = 0, height = 0;
  if (const Node* extent = child(drawing, "extent")) {
    width = static_cast<double>(xml::xml_attr_i64(extent->attributes, "cx", 0)) / kEmuPerPoint;
    height = static_cast<double>(xml::xml_attr_i64(extent->attributes, "cy", 0)) / kEmuPerPoint;
  }
  const bool anchor = drawing.name == "anchor";
  const std::string wrap = anchor ? wrap_css(ctx, drawing, height) : std::string();

  const Node* graphic_data = xml::xml_find_path(drawing, {"graphic", "graphicData"});
  // Without graphic data nothing is written. With data but neither a text box nor a blip, the last
  // branch still draws a placeholder of the graphic's size.
  if (!graphic_data) return;
  const Node* textbox = xml::xml_find_descendant(*graphic_data, "txbx");
  const Node* textbox_content = textbox ? child(*textbox, "txbxContent") : nullptr;
  const Node* blip = xml::xml_find_descendant(*graphic_data, "blip");
  const Node* crop = xml::xml_find_descendant(*graphic_data, "srcRect");
  const std::string_view v_from = relative_from(child(drawing, "positionV"));

  // The order of the tests matters: blip is checked before it is dereferenced, and the pinning
  // call stands last because it writes output when it succeeds.
  if (anchor && ctx.is_header && ctx.nesting == 0 && child(drawing, "wrapTopAndBottom") &&
      (v_from == "paragraph" || v_from == "page") && blip && !textbox_content && height > 0 &&
      attr(drawing, "behindDoc") != std::optional<std::string_view>("1") &&
      pinned_header_picture(ctx, part, drawing, *graphic_data, *blip, width, height, out))
    return;

  // Inside a text box or a table cell an offset from the page or column means nothing: such an
  // anchor stays in the flow.
  if (anchor && ctx.nesting == 0 && ctx.table_depth == 0 &&
      (child(drawing, "wrapNone") ||
       (ctx.is_header && (v_from == "topMargin" || v_from == "margin" || v_from == "page")))) {
    const auto at = anchor_absolute_position(ctx, drawing, width, height);
    // A graphic that would start beyond the right page edge falls through to the flow, where it
    // stays visible.
    if (at && at->first < ctx.page_w - ctx.margin_left) {
      // This span takes no room in the line and serves as the origin for the absolute offsets.
      out +=
          "<span style=\"position:relative;display:inline-block;width:0;height:0;"
          "vertical-align:top\">";
      // max-width:none is needed because the containing span has zero width, and the default of
      // 100% would shrink the graphic to nothing. A behindDoc of 1 puts it beneath the text.
      const std::string css =
          ";position:absolute;left:" + fmt_num(at->first) + "pt;top:" + fmt_num(at->second) +
          "pt;margin:0;max-width:none;" +
          (attr(drawing, "behindDoc") == std::optional<std::string_view>("1") ? "z-index:-1"
                                                                              : "z-index:1");
      if (textbox_content)
        word_textbox_html(ctx, part, *graphic_data, *textbox_content, width, height, css, out);
      else
        word_picture_html(ctx, part, blip_embed(blip), width, height,
                          css + duotone_filter_css(ctx, blip), crop, out);
      out += "</span>";
      return;
    }
  }

  if (textbox_content)
    word_textbox_html(ctx, part, *graphic_data, *textbox_content, width, height, wrap, out);
  else
    word_picture_html(ctx, part, blip_embed(blip), width, height,
                      wrap + duotone_filter_css(ctx, blip), crop, out);
}

}  // namespace tw::office::word
