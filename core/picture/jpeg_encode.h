#pragma once
// The one JPEG encoder: baseline JPEG through libjpeg-turbo, for the thumbnails, the image
// editor's export and the PDF tools' recompressed pictures.

#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace tw::picture {

// How the 8-bit samples handed to the encoder lie: grey, RGB, or RGB with a fourth byte a pixel
// that is skipped (the alpha of an RGBA picture).
enum class JpegInput : std::uint8_t { Gray, Rgb, Rgbx };

// A baseline JPEG of `width` × `height` pixels, rows top to bottom without padding: libjpeg's
// standard tables scaled for `quality` (clamped to 1..100). `samples` must hold exactly the
// pixels. Failures carry libjpeg's text.
Result<std::string> encode_jpeg(std::span<const std::uint8_t> samples, std::uint32_t width,
                                std::uint32_t height, JpegInput input, int quality);

}  // namespace tw::picture
