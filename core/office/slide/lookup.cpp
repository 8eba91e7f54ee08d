// Element queries every shape renderer runs first: the non-visual properties, whether the shape
// is drawn and its id, its box in slide coordinates, and the layout and master placeholders it
// inherits from.
#include <charconv>

#include "core/office/slide/render.h"

namespace tw::office::slide {

// The view points into the node's own text, so it is valid only as long as the tree is. An empty
// value is still a value, distinct from a missing attribute.
std::optional<std::string_view> attr(const Node& node, std::string_view key) {
  for (const auto& a : node.attributes)
    if (a.key == key) return std::string_view(a.value);
  return std::nullopt;
}

// The comparison is exact: "TRUE" or "1 " does not count as true.
bool flag_true(std::string_view value) {
  return value == "1" || value == "on" || value == "true";
}

const Node* child(const Node& node, std::string_view name) {
  return xml::xml_find_child(node.children, name);
}

// Each kind of element names its non-visual properties differently. Trying the five names lets
// callers handle any of them alike, and null means none is present.
const Node* find_nv_props(std::span<const Node> shape) {
  for (std::string_view name :
       {"nvSpPr", "nvCxnSpPr", "nvPicPr", "nvGrpSpPr", "nvGraphicFramePr"})
    if (const Node* found = xml::xml_find_child(shape, name)) return found;
  return nullptr;
}

namespace {

// The ph element of a shape's non-visual properties.
const Node* placeholder_of(std::span<const Node> shape) {
  const Node* nv = find_nv_props(shape);
  const Node* nv_pr = nv ? child(*nv, "nvPr") : nullptr;
  return nv_pr ? child(*nv_pr, "ph") : nullptr;
}

}  // namespace

// An element without an id gets -1, and one without non-visual properties is still drawn.
Visibility shape_visible_id(const SlideRenderCtx& ctx, std::span<const Node> shape, int level) {
  std::int64_t id = -1;
  if (const Node* nv = find_nv_props(shape)) {
    const Node* c_nv_pr = child(*nv, "cNvPr");
    if (c_nv_pr) {
      const auto hidden = attr(*c_nv_pr, "hidden");
      if (hidden && flag_true(*hidden)) return {false, -1};
    }
    const Node* nv_pr = child(*nv, "nvPr");
    // Placeholders on the master (0) and the layout (1) only lend their position and style to
    // slide shapes. Drawing them would put their prompt text on the slide.
    if (nv_pr && child(*nv_pr, "ph") && (level == 0 || level == 1)) return {false, -1};
    if (c_nv_pr) id = xml::xml_attr_i64(c_nv_pr->attributes, "id", -1);
  }
  // Shapes hidden by the animation state are matched by id on the slide level only, since another
  // part may use the same ids for different shapes.
  if (level == 2 && ctx.animation.hidden_shapes.contains(id)) return {false, id};
  return {true, id};
}

// Maps a transform into slide coordinates: with dx 10 and sx 2, an x of 5 and a width of 20 give a
// box at 20 that is 40 wide. Without an extent there is no box, while a missing offset counts as
// 0.
std::optional<Box> xfrm_rect(const GroupXform& xf, std::span<const Node> xfrm) {
  const Node* ext = xml::xml_find_child(xfrm, "ext");
  if (!ext) return std::nullopt;
  const Node* off = xml::xml_find_child(xfrm, "off");
  const double cx = static_cast<double>(xml::xml_attr_i64(ext->attributes, "cx", 0));
  const double cy = static_cast<double>(xml::xml_attr_i64(ext->attributes, "cy", 0));
  double x = 0, y = 0;
  if (off) {
    x = static_cast<double>(xml::xml_attr_i64(off->attributes, "x", 0));
    y = static_cast<double>(xml::xml_attr_i64(off->attributes, "y", 0));
  }
  return Box{xf.dx + x * xf.sx, xf.dy + y * xf.sy, cx * xf.sx, cy * xf.sy};
}

// Folds types that stand for the same placeholder into one key. On a layout "chart" stays "chart",
// but when searching a master it becomes "body", as do the other content types listed.
std::string_view placeholder_type_key(std::optional<std::string_view> type, bool for_master) {
  if (!type || *type == "obj") return "body";
  if (*type == "ctrTitle") return "title";
  if (for_master) {
    for (std::string_view body_like :
         {"pic", "tbl", "dgm", "chart", "media", "clipArt", "subTitle"})
      if (*type == body_like) return "body";
  }
  return *type;
}

const Node* find_placeholder_shape(const Node& tree, std::optional<std::string_view> type,
                                   std::optional<std::string_view> index, bool for_master) {
  // On a layout the index is the closer match and is tried first, compared as text. The type
  // decides only when no shape has that index, and then the first match in tree order wins.
  if (!for_master && index) {
    for (const Node& shape : tree.children) {
      const Node* ph = placeholder_of(shape.children);
      if (ph && attr(*ph, "idx") == index) return &shape;
    }
  }
  const std::string_view key = placeholder_type_key(type, for_master);
  for (const Node& shape : tree.children) {
    const Node* ph = placeholder_of(shape.children);
    if (ph && placeholder_type_key(attr(*ph, "type"), for_master) == key) return &shape;
  }
  return nullptr;
}

// Gives at most two shapes, the layout's before the master's, so callers that take the first hit
// prefer the layout. The pointers refer into the two trees.
std::vector<const Node*> placeholder_chain(const Node& ph, std::span<const Node> layout_root,
                                           std::span<const Node> master_root) {
  std::vector<const Node*> chain;
  const auto tree_of = [](std::span<const Node> root) -> const Node* {
    const Node* c_sld = xml::xml_find_child(root, "cSld");
    return c_sld ? child(*c_sld, "spTree") : nullptr;
  };
  std::optional<std::string_view> master_type = attr(ph, "type");
  if (const Node* layout_tree = tree_of(layout_root)) {
    if (const Node* found =
            find_placeholder_shape(*layout_tree, attr(ph, "type"), attr(ph, "idx"), false)) {
      chain.push_back(found);
      const Node* own = placeholder_of(found->children);
      // The layout's type replaces the slide's for the master search. A slide placeholder that
      // states only an index can this way reach the master's title through a layout placeholder of
      // type "title".
      if (own && attr(*own, "type")) master_type = attr(*own, "type");
    }
  }
  if (const Node* master_tree = tree_of(master_root)) {
    if (const Node* found = find_placeholder_shape(*master_tree, master_type, std::nullopt, true))
      chain.push_back(found);
  }
  return chain;
}

}  // namespace tw::office::slide
