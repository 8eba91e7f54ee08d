#pragma once
// Linear HDR pixels shown on an ordinary display: the one tone mapper of the program, used where
// an HDR still becomes an 8-bit picture (the HDR preview, the editor's rendition, a PDF page).

#include <cstdint>
#include <span>
#include <vector>

namespace tw::picture {

// The luminance of linear RGB values.
inline float luminance(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

struct ToneMapped {
  std::vector<std::uint8_t> rgba;
  float peak = 0.0f;
};

// Linear RGB or RGBA floats (a trailing partial pixel ignored) to sRGB RGBA8, with the highlight
// roll-off above 0.75 and, when asked, an exposure that puts the geometric mean at 0.22.
ToneMapped tone_map_rgba8(std::span<const float> values, unsigned channels, bool auto_exposure);

}  // namespace tw::picture
