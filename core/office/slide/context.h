#pragma once
// The state one drawing shares among its renderers (slide layers, shapes, pictures, tables,
// charts): the markup written so far, the package and the element trees the drawing comes from,
// the colour context, the per-request counters and the few slots one renderer leaves for the
// next. Renderers get it by reference, read it and append to it; it belongs to the one thread
// that serves the request.
//
// Every definition id of a document comes from the one counter here (`next_def_id`), and every
// number written goes through `fmt_num`, in points (`emu_pt` for lengths kept in EMU).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/office/drawing/colors.h"
#include "core/office/markup/markup.h"
#include "core/office/package/package.h"
#include "core/office/slide/paint.h"
#include "core/office/slide/slide.h"
#include "core/xml/tree.h"

namespace tw::office::slide {

using Node = xml::XmlNode;
using ColorMap = std::map<std::string, std::string, std::less<>>;

inline constexpr double kEmuPerPoint = 12700;

// The slide master, shared by every slide drawn from it.
struct MasterInfo {
  std::optional<std::string> part;
  std::optional<std::string> theme_part;
  std::shared_ptr<const xml::XmlTree> tree;
  std::shared_ptr<const OfficeTheme> theme;
};

struct PairHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& p) const {
    return std::hash<std::int64_t>()(p.first) * 31 ^ std::hash<std::int64_t>()(p.second);
  }
};

// A slide as it stands once its animations have run.
struct AnimationState {
  std::unordered_set<std::int64_t> hidden_shapes;
  // (shape id, paragraph index)
  std::unordered_set<std::pair<std::int64_t, std::int64_t>, PairHash> hidden_paragraphs;
  // Shape id to the end of its last motion path, as fractions of the slide's width and height.
  std::unordered_map<std::int64_t, std::pair<double, double>> motion;
};

// What a shape tree hands each of its elements.
struct ShapeCtx {
  std::string part;  // whose relationships the element's references resolve against
  int level = 2;     // 0 master, 1 layout, 2 slide, 3 diagram drawing
  int depth = 0;     // group depth, at most 32
  std::optional<Paint> group_fill;
};
inline constexpr int kMaxGroupDepth = 32;

// Maps an element's own EMU coordinates to slide EMU: (dx + sx·x, dy + sy·y).
struct GroupXform {
  double dx = 0, dy = 0, sx = 1, sy = 1;
};

// A fill laid over the next shape drawn, with its CSS blend mode.
struct FillOverlay {
  Paint paint;
  std::string blend;
};

struct SlideRenderCtx {
  std::string out;
  std::string defs;
  std::vector<SlideMedia> media;  // at most 32
  std::vector<SlideBox> boxes;

  std::shared_ptr<OoxmlPackage> package;
  std::string slide_part, layout_part;
  std::shared_ptr<const xml::XmlTree> slide, layout, presentation;
  std::shared_ptr<const MasterInfo> master;

  // The colour context; a chart swaps in its theme override for as long as it is drawn.
  std::shared_ptr<const OfficeTheme> theme = std::make_shared<OfficeTheme>();
  ColorMap color_map;

  AnimationState animation;
  std::shared_ptr<const xml::XmlTree> table_styles;
  // Table styles by key ("#file" and the style's position in the table-styles part, or a
  // built-in's accent keyword), found or parsed once per rendering; the built-ins' trees kept.
  std::map<std::string, const Node*, std::less<>> table_style_cache;
  std::vector<std::shared_ptr<const xml::XmlTree>> table_style_trees;

  double cx = 12192000, cy = 6858000;  // slide size in EMU
  std::uint32_t slide_number = 1;
  std::uint32_t elements = 0;
  // The walk stopped at a limit with elements left to draw.
  bool cut = false;
  std::uint32_t ids = 0;

  std::optional<FillOverlay> pending_overlay;
  // The shadow of a shape without fill or outline, for the runs of its text.
  std::optional<Shadow> text_shadow;

  // The chart being drawn: whether it has a style part, its style number and series count.
  bool chart_style_present = false;
  std::uint32_t chart_style = 0;
  std::uint32_t chart_series = 0;

  ColorContext colors() const { return {*theme, color_map}; }
  // Body and definitions together are over the request's output limit.
  bool over_output_limit() const { return out.size() + defs.size() > kSlideOutputBytes; }
};

// A fresh definition id: `prefix` ("g" gradient, "p" pattern, "c" clip path, "f" image filter,
// "s" shadow filter, ...) and the counter after it is incremented, unique in the document.
inline std::string next_def_id(SlideRenderCtx& ctx, std::string_view prefix) {
  ++ctx.ids;
  std::string id(prefix);
  id += std::to_string(ctx.ids);
  return id;
}

// A length kept in EMU, written in points.
inline std::string emu_pt(double emu) { return fmt_num(emu / kEmuPerPoint); }

}  // namespace tw::office::slide
