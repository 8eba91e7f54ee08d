// The objects of a worksheet's drawing read from their anchors, and laid over the grid once the
// grid has measured where each anchor lies.
#include <algorithm>
#include <charconv>

#include "base/base64.h"
#include "base/utf8.h"
#include "core/office/images/images.h"
#include "core/office/markup/markup.h"
#include "core/office/sheet/drawings.h"
#include "core/office/slide/slide.h"

namespace tw::office::sheet {

namespace {

using Node = xml::XmlNode;

const Node* child(const Node& node, std::string_view name) {
  return xml::xml_find_child(node.children, name);
}

// The match on the key is exact and the first one wins. The view points into the attribute's own
// value, so it must not outlive the parsed tree.
std::optional<std::string_view> attr(std::span<const xml::XmlAttr> attributes,
                                     std::string_view key) {
  for (const auto& a : attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

// Both collect_sheet_drawings and lay_over_drawings number the anchors with this test. A shape is
// carried from one to the other by that number alone, so the two passes must go on accepting the
// same elements.
bool is_anchor(const Node& node) {
  return node.name == "absoluteAnchor" || node.name == "twoCellAnchor" ||
         node.name == "oneCellAnchor";
}

const Node* find_graphic_data(const Node& frame) {
  const Node* graphic = child(frame, "graphic");
  return graphic ? child(*graphic, "graphicData") : nullptr;
}

// The anchor's own extent, else a picture's own size.
const Node* anchor_extent(const Node* ext, const Node* pic) {
  if (ext) return ext;
  if (!pic) return nullptr;
  const Node* xfrm = xml::xml_find_descendant(*pic, "xfrm");
  return xfrm ? child(*xfrm, "ext") : nullptr;
}

// The picture's data URI, through the package's image cache.
std::shared_ptr<const ImageDataUri> anchor_picture(OoxmlPackage& package,
                                                   std::string_view drawing_part, const Node& pic) {
  // Each step may come up empty: no blip, no embed id, or an id without a relationship. All of
  // these end in a null result, which the caller treats as no picture.
  const Node* blip = xml::xml_find_descendant(pic, "blip");
  const auto embed = blip ? xml::xml_attr_prefixed(blip->attributes, "embed") : std::nullopt;
  const auto target = embed ? package.rel_target(drawing_part, *embed) : std::nullopt;
  if (!target) return nullptr;
  return package_image_uri(package, *target);
}

std::string placement(double x, double y, double w, double h) {
  return "position:absolute;left:" + fmt_num(x) + "px;top:" + fmt_num(y) +
         "px;width:" + fmt_num(w) + "px;height:" + fmt_num(h) + "px;z-index:1";
}

}  // namespace

// std::from_chars takes a leading minus but not a plus, so the plus is cut off by hand. The digits
// are checked before that, which is why "+-1" is refused instead of being read as -1. A number
// outside 64 bits, such as 9223372036854775808, gives none.
std::optional<std::int64_t> parse_i64_text(std::string_view text) {
  text = trim_white_space(text);
  std::string_view digits = text;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Column and row are required, while an offset that is missing or unreadable counts as 0. Offsets
// may be negative.
std::optional<SheetMarker> anchor_marker(const Node* marker) {
  if (!marker) return std::nullopt;
  const auto number = [&](std::string_view name) -> std::optional<std::int64_t> {
    const Node* c = child(*marker, name);
    return c ? parse_i64_text(c->text) : std::nullopt;
  };
  const auto col = number("col"), row = number("row");
  if (!col || !row || *col < 0 || *row < 0) return std::nullopt;
  return SheetMarker{*col, number("colOff").value_or(0), *row, number("rowOff").value_or(0)};
}

// Looks one level down only, at the properties of the anchor's direct children. A hidden member
// inside a group therefore does not hide the group.
bool anchor_hidden(const Node& anchor) {
  static constexpr std::string_view kProps[] = {"nvSpPr", "nvCxnSpPr", "nvPicPr", "nvGrpSpPr",
                                                "nvGraphicFramePr"};
  for (const Node& element : anchor.children) {
    for (std::string_view name : kProps) {
      const Node* props = child(element, name);
      if (!props) continue;
      const Node* c_nv_pr = child(*props, "cNvPr");
      const auto hidden = c_nv_pr ? attr(c_nv_pr->attributes, "hidden") : std::nullopt;
      if (hidden == "true" || hidden == "1") return true;
      break;
    }
  }
  return false;
}

// The first child of a known kind decides. A picture gives null because it is shown through its
// data URI, and a graphic frame counts only when its data holds a chart. Other children, such as
// the markers, are passed over.
const Node* anchor_drawable(const Node& anchor) {
  for (const Node& c : anchor.children) {
    if (c.name == "sp" || c.name == "grpSp" || c.name == "cxnSp") return &c;
    if (c.name == "pic") return nullptr;
    if (c.name == "graphicFrame") {
      const Node* data = find_graphic_data(c);
      return data && child(*data, "chart") ? &c : nullptr;
    }
  }
  return nullptr;
}

SheetDrawings collect_sheet_drawings(OoxmlPackage& package, std::string_view workbook_part,
                                     std::string_view sheet_part, std::string_view drawing_part,
                                     const Node& drawing, const OfficeTheme& theme) {
  SheetDrawings out;
  std::vector<std::shared_ptr<const xml::XmlTree>> slicer_parts;
  for (const std::string& target : rels_targets_by_id(*package.package_rels(sheet_part), "slicer"))
    if (auto tree = package.package_xml(target)) slicer_parts.push_back(std::move(tree));

  std::size_t number = 0;
  for (const Node& anchor : drawing.children) {
    if (!is_anchor(anchor)) continue;
    // The number is taken before anything is left out, so it stays the anchor's place in the
    // drawing. With a hidden anchor, a picture and a shape, the shape is stored as 2 although it
    // is the second entry of the contents.
    const std::size_t index = number++;
    // Tested ahead of the limit, so that a hidden object past it is not counted as left out.
    // Hidden anchors still use up numbers below the limit.
    if (anchor_hidden(anchor)) continue;
    // Past the anchors examined, the objects are left out, and the sheet says so.
    if (index >= kMaxDrawingAnchors) {
      ++out.skipped;
      continue;
    }
    const Node* pic = child(anchor, "pic");
    const Node* frame = child(anchor, "graphicFrame");
    std::optional<std::string_view> slicer_name;
    if (const Node* data = frame ? find_graphic_data(*frame) : nullptr)
      if (const Node* slicer = xml::xml_find_descendant(*data, "slicer"))
        slicer_name = attr(slicer->attributes, "name");

    DrawingContent content;
    // A picture that cannot be loaded leaves this null and falls through to the branches below,
    // where a lone pic element is not drawable and so ends up counted as skipped.
    const auto picture = pic ? anchor_picture(package, drawing_part, *pic) : nullptr;
    if (picture) {
      content = picture->uri;
    } else if (slicer_name) {
      const Node* slicer = find_slicer(slicer_parts, *slicer_name);
      if (!slicer) {
        ++out.skipped;
        continue;
      }
      content = render_slicer(SlicerContext{theme, *slicer_name, package, workbook_part},
                              slicer->attributes);
    } else if (anchor_drawable(anchor)) {
      // Stored as std::size_t, the variant's third alternative, which lay_over_drawings turns back
      // into the element to draw.
      content = index;
    } else {
      ++out.skipped;
      continue;
    }

    SheetAnchor geometry;
    if (const Node* ext = anchor_extent(child(anchor, "ext"), pic)) {
      geometry.cx = xml::xml_attr_i64(ext->attributes, "cx", 0);
      geometry.cy = xml::xml_attr_i64(ext->attributes, "cy", 0);
    }
    // Without a usable from marker, an absolute position becomes the offsets of the starting
    // marker, whose column and row keep their defaults. With neither, the object is dropped even
    // though its content has been read.
    if (const auto from = anchor_marker(child(anchor, "from"))) {
      geometry.from = *from;
    } else if (const Node* pos = child(anchor, "pos")) {
      geometry.from.col_off = xml::xml_attr_i64(pos->attributes, "x", 0);
      geometry.from.row_off = xml::xml_attr_i64(pos->attributes, "y", 0);
    } else {
      ++out.skipped;
      continue;
    }
    geometry.to = anchor_marker(child(anchor, "to"));
    // Anchors and contents grow together, and the exits above come before both. Entry i of one
    // must describe entry i of the other, since the measured positions are matched to the contents
    // by index.
    out.anchors.push_back(geometry);
    out.contents.push_back(std::move(content));
  }
  return out;
}

std::string lay_over_drawings(std::string grid_html, SheetDrawings& drawings,
                              std::span<const AnchorPosition> positions,
                              std::shared_ptr<OoxmlPackage> package,
                              std::string_view workbook_part, std::string_view drawing_part,
                              const Node& drawing) {
  // Rebuilds the numbering of collect_sheet_drawings, so `drawing` has to be the same tree that
  // was collected from.
  std::vector<const Node*> anchors;
  for (const Node& c : drawing.children)
    if (is_anchor(c)) anchors.push_back(&c);

  std::string overlay;
  const std::size_t count = std::min(positions.size(), drawings.contents.size());
  for (std::size_t i = 0; i < count; ++i) {
    const AnchorPosition& p = positions[i];
    // An object the grid gave no place, such as one below the rendered rows, is passed over
    // without being counted.
    if (!p.placed) continue;
    // Objects past the overlay limit are left out, and the sheet says so.
    if (overlay.size() > kMaxOverlayHtml) {
      ++drawings.skipped;
      continue;
    }
    const DrawingContent& content = drawings.contents[i];
    if (const auto* uri = std::get_if<std::string>(&content)) {
      overlay += "<img src=\"" + html_escape(*uri) + "\" alt=\"\" style=\"" +
                 placement(p.x, p.y, p.width, p.height) + "\"/>";
    } else if (const auto* slicer = std::get_if<SlicerModel>(&content)) {
      overlay += "<div style=\"" + placement(p.x, p.y, p.width, p.height) + "\">" +
                 slicer_html(*slicer, p.width, p.height) + "</div>";
    } else {
      const std::size_t number = std::get<std::size_t>(content);
      const Node* element = number < anchors.size() ? anchor_drawable(*anchors[number]) : nullptr;
      const auto svg = element ? drawing_object_svg(package, workbook_part, drawing_part, *element,
                                                    p.width, p.height)
                               : std::nullopt;
      if (!svg) {
        ++drawings.skipped;
        continue;
      }
      // The SVG carries a margin of 4 pixels on each side, so its image starts 4 pixels up and
      // left and is 8 larger both ways: 200 × 100 becomes 208 × 108. Base64 text has no quotes or
      // angle brackets and needs no escaping.
      overlay += "<img src=\"data:image/svg+xml;base64," + base64_encode(*svg) +
                 "\" alt=\"\" style=\"" +
                 placement(p.x - 4, p.y - 4, p.width + 8, p.height + 8) + "\"/>";
    }
  }
  if (overlay.empty()) return grid_html;

  constexpr std::string_view kTable = "<table class=\"sh\">";
  const std::size_t at = grid_html.find(kTable);
  if (at == std::string::npos) return grid_html;
  std::string out;
  // The extra 64 bytes cover the wrapper's opening and closing tags, 55 characters together.
  out.reserve(grid_html.size() + overlay.size() + 64);
  out.append(grid_html, 0, at);
  // The wrapper is the origin for the absolutely placed objects, so it opens right before the
  // table. What precedes the table stays outside, and max-content keeps the wrapper from
  // stretching to the page's width.
  out += "<div style=\"position:relative;width:max-content\">";
  out.append(grid_html, at);
  out += overlay;
  out += "</div>";
  return out;
}

}  // namespace tw::office::sheet
