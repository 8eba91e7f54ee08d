#pragma once
// Our colour quantiser for GIF: at most 256 colours by median cut, with one index kept for
// transparency when any pixel is mostly transparent.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/picture/picture.h"

namespace tw::imgedit {

struct Quantised {
  std::vector<std::array<std::uint8_t, 3>> palette;  // 1 to 256 entries
  std::optional<std::uint8_t> transparent;           // the index of transparent pixels
  std::vector<std::uint8_t> indices;                 // one per pixel
};

// A picture of at most 256 colours keeps them exactly; more are reduced by median cut and each
// pixel takes the nearest palette colour. Pixels with alpha below 128 take the transparent index.
Quantised quantise_rgba8(const picture::Picture& rgba8);

}  // namespace tw::imgedit
