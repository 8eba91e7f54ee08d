#pragma once
// Icons that a theme ships as SVG, drawn to a square of pixels through librsvg.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "core/thumbs/image.h"

namespace tw::file_icons {

// The SVG document `svg` drawn to fit an `edge` x `edge` square (1..512), centred, with straight
// alpha; an error for a document librsvg refuses or one that draws nothing.
Result<thumbs::Image> render_svg_icon(std::string_view svg, std::uint32_t edge);

}  // namespace tw::file_icons
