// The slide entry: the file through the open gate, the package, the slide and its chain of
// layout, master and theme, the render context, the layers, and the SVG document around them.
#include <algorithm>

#include "base/utf8.h"
#include "core/kinds/gate.h"
#include "core/office/slide/render.h"

namespace tw::office {

namespace {

using namespace slide;

// Turns one slide of a presentation file into a complete SVG document with its notes, transition,
// media and boxes. slide_to_svg checks the name and the file and opens the package;
// slide_package_to_svg follows the relationships from presentation to slide, layout, master and
// theme, and fills one SlideRenderCtx from them. Only then does slide_layers_svg draw into that
// context, and svg_document wraps what it collected. A failed step returns an error instead of a
// partial slide.
constexpr std::string_view kPresentationType =
    "application/vnd.openxmlformats-officedocument.presentationml.presentation";
constexpr std::string_view kRefused = "OPEN_FORMAT_REFUSED";
constexpr std::string_view kLimit = "OFFICE_PREVIEW_LIMIT";
// The slide size is held between 72 and 4032 points on each side.
constexpr std::int64_t kMinSlideEmu = 914'400;
constexpr std::int64_t kMaxSlideEmu = 51'206'400;

// The attributes of the first overrideClrMapping of the part's clrMapOvr replace the map.
void apply_color_map_override(const Node& root, ColorMap& map) {
  const Node* ovr = child(root, "clrMapOvr");
  const Node* mapping = ovr ? child(*ovr, "overrideClrMapping") : nullptr;
  if (!mapping) return;
  // An entry that the override leaves out is lost, not inherited from the earlier map.
  map.clear();
  for (const auto& a : mapping->attributes) map.emplace(std::string(a.key), std::string(a.value));
}

// Runs after the drawing, because the definitions that stand first in the document are collected
// while the body is drawn. The viewBox is in points and the outer size is 4/3 of it: 12192000 EMU
// is 960 points, written as a width of 1280.
std::string svg_document(const SlideRenderCtx& ctx) {
  const double w = ctx.cx / kEmuPerPoint, h = ctx.cy / kEmuPerPoint;
  std::string svg;
  svg.reserve(ctx.out.size() + ctx.defs.size() + 400);
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + fmt_num(w) + " " +
         fmt_num(h) + "\" width=\"" + fmt_num(w * 4 / 3) + "\" height=\"" + fmt_num(h * 4 / 3) +
         "\"><defs>";
  svg += ctx.defs;
  // This id ends in a letter, so it cannot equal one from next_def_id, which ends in its counter.
  svg += "</defs><clipPath id=\"slide\"><rect width=\"" + fmt_num(w) + "\" height=\"" +
         fmt_num(h) + "\"/></clipPath><g clip-path=\"url(#slide)\">";
  svg += ctx.out;
  svg += "</g></svg>";
  return svg;
}

}  // namespace

Result<SlideSvg> slide_package_to_svg(std::shared_ptr<OoxmlPackage> package,
                                      std::uint64_t index) {
  if (index > kMaxSlideIndex) return fail(std::string(kRefused));
  auto main = package->find_main_part(kPresentationType);
  // Only a limit hit in this lookup is reported as one; its other errors count as a refusal.
  if (!main)
    return fail(std::string(main.error() == PackageError::Limit ? kLimit : kRefused));
  const auto presentation = package->package_xml(*main);
  if (!presentation || presentation->root().name != "presentation" ||
      presentation->root().children.empty())
    return fail(std::string(kRefused));
  const Node& pres = presentation->root();

  SlideRenderCtx ctx;
  if (const Node* size = child(pres, "sldSz")) {
    ctx.cx = static_cast<double>(
        std::clamp(xml::xml_attr_i64(size->attributes, "cx", 12192000), kMinSlideEmu, kMaxSlideEmu));
    ctx.cy = static_cast<double>(
        std::clamp(xml::xml_attr_i64(size->attributes, "cy", 6858000), kMinSlideEmu, kMaxSlideEmu));
  }

  const Node* list = child(pres, "sldIdLst");
  if (!list) return fail(std::string(kRefused));
  const Node* slide_id = nullptr;
  std::uint64_t position = 0;
  for (const Node& c : list->children) {
    if (c.name != "sldId") continue;
    // The index counts sldId elements from 0 and passes over anything else in the list.
    if (position++ == index) {
      slide_id = &c;
      break;
    }
  }
  if (!slide_id) return fail(std::string(kRefused));
  // An sldId also has a plain id; the prefixed one names the relationship that leads to the slide
  // part.
  const auto rel = xml::xml_attr_prefixed(slide_id->attributes, "id");
  auto slide_part = rel ? package->rel_target(*main, *rel) : std::nullopt;
  auto slide_tree = slide_part ? package->package_xml(*slide_part) : nullptr;
  if (!slide_tree) return fail(std::string(kRefused));

  auto layout_part = package->rel_target_of_type(*slide_part, "slideLayout");
  auto layout_tree = layout_part ? package->package_xml(*layout_part) : nullptr;
  if (!layout_tree) return fail(std::string(kRefused));
  auto master_part = package->rel_target_of_type(*layout_part, "slideMaster");
  auto master_tree = master_part ? package->package_xml(*master_part) : nullptr;
  if (!master_tree) return fail(std::string(kRefused));
  auto theme_part = package->rel_target_of_type(*master_part, "theme");
  // Unlike the layout and the master, the theme may be missing; read_theme_colors is then given a
  // null tree.
  auto theme_tree = theme_part ? package->package_xml(*theme_part) : nullptr;

  auto master = std::make_shared<MasterInfo>();
  master->part = *master_part;
  if (theme_tree) master->theme_part = *theme_part;
  master->tree = master_tree;
  master->theme = std::make_shared<const OfficeTheme>(read_theme_colors(theme_tree));

  if (const Node* map = child(master_tree->root(), "clrMap"))
    for (const auto& a : map->attributes)
      ctx.color_map.emplace(std::string(a.key), std::string(a.value));
  // The layout goes first so that an override on the slide has the last word.
  apply_color_map_override(layout_tree->root(), ctx.color_map);
  apply_color_map_override(slide_tree->root(), ctx.color_map);

  if (auto styles = package->rel_target_of_type(*main, "tableStyles"))
    ctx.table_styles = package->package_xml(*styles);

  // Copied, not moved, because the notes and the transition are still read through package below.
  ctx.package = package;
  ctx.slide_part = *slide_part;
  ctx.layout_part = *layout_part;
  ctx.slide = slide_tree;
  ctx.layout = layout_tree;
  ctx.presentation = presentation;
  ctx.theme = master->theme;
  ctx.master = std::move(master);
  ctx.animation = slide_animation_state(slide_tree->root().children);
  ctx.slide_number = static_cast<std::uint32_t>(index + 1);

  // The theme, colour map, animation state and slide number have to be in ctx by now, since the
  // layers are drawn from it.
  slide_layers_svg(ctx);
  // A slide cut short would look whole; the page shows the slide's text instead.
  if (ctx.cut || ctx.over_output_limit()) return fail(std::string(kLimit));

  SlideSvg result;
  result.svg = svg_document(ctx);
  result.width = ctx.cx / kEmuPerPoint;
  result.height = ctx.cy / kEmuPerPoint;
  result.notes = slide_notes_text(*package, *slide_part);
  result.hidden = xml::xml_attr_show(slide_tree->root().attributes) == xml::ShowState::Hidden;
  if (const Node* transition = child(slide_tree->root(), "transition")) {
    std::optional<std::string> choice_dur;
    // choice_transition_dur works on the part's bytes, not on the tree, so the part is read again.
    // If that fails, the transition is still reported, with no duration from this source.
    if (auto bytes = package->zip_read_budgeted(*slide_part, kPartEntryBytes))
      choice_dur = choice_transition_dur(*bytes);
    result.transition = slide_transition(transition, choice_dur);
  }
  result.media = std::move(ctx.media);
  result.boxes = std::move(ctx.boxes);
  return result;
}

Result<SlideSvg> slide_to_svg(std::string_view path, std::uint64_t index) {
  // Only the last path component is searched for the extension, so a dot in a directory name does
  // not count. A bare .pptx is refused too, having nothing before its dot.
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == path.npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // The index is tested before any file is opened; slide_package_to_svg tests it again because it
  // can be called on its own.
  if (index > kMaxSlideIndex || dot == name.npos || dot == 0 ||
      !ascii_iequal(name.substr(dot + 1), "pptx"))
    return fail(std::string(kRefused));
  auto checked = TW_TRY(kinds::check_open_format(path, {kinds::ContentKind::Office}));
  auto package = OoxmlPackage::open(std::move(checked.file), checked.size);
  if (!package) return fail(std::string(kRefused));
  return slide_package_to_svg(std::move(*package), index);
}

}  // namespace tw::office
