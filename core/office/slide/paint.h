#pragma once
// A DrawingML fill read into one of five paints, before it is painted over a path.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tw::office::slide {

struct NoFill {};
struct SolidPaint {
  std::uint32_t color = 0xFF000000;  // ARGB
};
// Left, top, right, bottom as fractions.
struct RectFractions {
  double l = 0, t = 0, r = 0, b = 0;
};
struct GradientPaint {
  std::optional<RectFractions> fill_to_rect;
  std::vector<std::uint32_t> colors;
  std::vector<double> positions;  // 0..1, ascending, one per colour
  double angle = 90;              // degrees, clockwise from the positive x axis
  bool path = false;              // drawn radially
};
struct ImageTile {
  double tx = 0, ty = 0;  // offsets in EMU
  double sx = 1, sy = 1;  // scale factors
};
struct ImagePaint {
  std::optional<ImageTile> tile;
  std::string part;
  RectFractions source;
  double alpha = 1;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> duotone;
  bool grayscale = false;
};
// The fill of the enclosing group.
struct GroupPaint {};

using Paint = std::variant<NoFill, SolidPaint, GradientPaint, ImagePaint, GroupPaint>;

// An outer shadow, in points.
struct Shadow {
  bool present = false;
  double blur = 0, dx = 0, dy = 0;
  std::uint32_t color = 0x80000000;
};

}  // namespace tw::office::slide
