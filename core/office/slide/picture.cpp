// Pictures: a shape whose fill is its image, drawn by the shape writer. On the slide itself a
// picture that stands for audio or video also records where the page puts its player.
#include <algorithm>

#include "core/office/slide/media.h"
#include "core/office/slide/render.h"

namespace tw::office::slide {

namespace {

// Pictures beyond this many recorded players are still drawn, but get no player.
constexpr std::size_t kMaxSlideMedia = 32;
constexpr std::string_view kAudioExtensions[] = {"mp3", "m4a", "wav", "aac", "ogg", "oga", "flac"};

// Adds a player to the slide's media list and draws nothing. A picture without a usable media
// target is silently left as a plain picture.
void record_media(SlideRenderCtx& ctx, const Node* nv_pic_pr, const Box& box) {
  const Node* nv_pr = nv_pic_pr ? child(*nv_pic_pr, "nvPr") : nullptr;
  if (!nv_pr) return;
  const Node* video = child(*nv_pr, "videoFile");
  const Node* audio = child(*nv_pr, "audioFile");
  if (!video && !audio) return;
  const Node& element = video ? *video : *audio;
  std::string kind = video ? "video" : "audio";

  std::optional<std::string> target;
  // The embedded media part is preferred, and the link on the video or audio element is the
  // fallback when it leads nowhere.
  if (const Node* media = xml::xml_find_descendant(*nv_pr, "media"))
    if (const auto id = xml::xml_attr_prefixed(media->attributes, "embed"))
      target = ctx.package->rel_target(ctx.slide_part, *id);
  if (!target)
    if (const auto id = xml::xml_attr_prefixed(element.attributes, "link"))
      target = ctx.package->rel_target(ctx.slide_part, *id);
  if (!target) return;
  const auto extension = media_extension(*target);
  if (!extension) return;
  // An audio extension overrides a video element, but not the reverse: an audio element that
  // points to an "mp4" stays audio.
  if (std::ranges::find(kAudioExtensions, *extension) != std::end(kAudioExtensions)) kind = "audio";

  // Places are fractions of the slide, so the page can show it at any size: x = 240 on a slide 960
  // wide gives 0.25.
  SlideMedia item{kind, *target, box.x / ctx.cx, box.y / ctx.cy, box.w / ctx.cx, box.h / ctx.cy};
  // The same part at the same corner is recorded once, even if the sizes differ.
  for (const SlideMedia& m : ctx.media)
    if (m.part == item.part && m.x == item.x && m.y == item.y) return;
  ctx.media.push_back(std::move(item));
}

}  // namespace

void picture_svg(SlideRenderCtx& ctx, std::span<const Node> pic, const ShapeCtx& sc,
                 const GroupXform& xf, const Node* placement) {
  const Visibility visible = shape_visible_id(ctx, pic, sc.level);
  if (!visible.drawn) return;

  const Node* nv = find_nv_props(pic);
  const Node* nv_pr = nv ? child(*nv, "nvPr") : nullptr;
  const Node* ph = nv_pr ? child(*nv_pr, "ph") : nullptr;
  std::vector<const Node*> chain;
  if (ph && ctx.layout && ctx.master && ctx.master->tree)
    chain = placeholder_chain(*ph, ctx.layout->root().children, ctx.master->tree->root().children);

  // The picture's own properties come first and the placeholder's after them, so the lookups below
  // take the nearest value.
  std::vector<const Node*> props;
  if (const Node* own = xml::xml_find_child(pic, "spPr")) props.push_back(own);
  for (const Node* entry : chain)
    if (const Node* p = child(*entry, "spPr")) props.push_back(p);

  // A placement handed in by the caller beats every transform in the file. Otherwise the first
  // transform with an extent is used, and one without is passed over.
  const Node* xfrm = placement;
  if (!xfrm) {
    for (const Node* p : props) {
      const Node* x = child(*p, "xfrm");
      if (x && child(*x, "ext")) {
        xfrm = x;
        break;
      }
    }
  }
  if (!xfrm) return;
  const std::optional<Box> box = xfrm_rect(xf, xfrm->children);
  if (!box) return;

  // Only pictures of the slide's own part count, not those of its layout or master. This runs
  // before the image is read, so a picture whose image is missing or unreadable still gets its
  // player.
  if (sc.part == ctx.slide_part && ctx.media.size() < kMaxSlideMedia)
    record_media(ctx, xml::xml_find_child(pic, "nvPicPr"), *box);

  const Node* blip_fill = xml::xml_find_child(pic, "blipFill");
  if (!blip_fill) return;
  const std::optional<Paint> image = parse_fill(ctx, *blip_fill, sc.part, std::nullopt);
  if (!image) return;

  const Node* geometry = nullptr;
  // Stays null when no entry has a geometry; within one entry a preset shape goes before a custom
  // one.
  for (const Node* p : props) {
    geometry = child(*p, "prstGeom");
    if (!geometry) geometry = child(*p, "custGeom");
    if (geometry) break;
  }

  const Node* style = xml::xml_find_child(pic, "style");
  const std::optional<LineStyle> outline = resolve_line(ctx, props, style, sc.part);
  const std::string transform = shape_transform_attr(xfrm->attributes, *box, false);
  // No early return may follow this point, or the group would stay open and swallow the shapes
  // after it.
  ctx.out += transform.empty() ? "<g>" : "<g transform=\"" + transform + "\">";
  const Shadow shadow = resolve_effect(ctx, props, style);
  shape_geometry_svg(ctx, sc, *box, xfrm->attributes, geometry, *image, outline, shadow);
  ctx.out += "</g>";
}

}  // namespace tw::office::slide
