// The renderers of pictures, groups and graphic frames: until one is built its element draws
// nothing, and the shape-tree walk still counts it.
#include "core/office/slide/render.h"

namespace tw::office::slide {

void picture_svg(SlideRenderCtx&, std::span<const Node>, const ShapeCtx&, const GroupXform&) {}

void group_shape_svg(SlideRenderCtx&, const Node&, const ShapeCtx&, const GroupXform&) {}

void graphic_frame_svg(SlideRenderCtx&, const Node&, const ShapeCtx&, const GroupXform&) {}

}  // namespace tw::office::slide
