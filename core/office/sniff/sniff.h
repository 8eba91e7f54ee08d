#pragma once
// Which raster picture a run of bytes is, and its pixel size, from the signature and the header
// alone (nothing is decoded). Office pictures are embedded into HTML and SVG as data URIs, so
// the MIME type must be right; the size serves layout.

#include <optional>
#include <string_view>

namespace tw::office {

struct ImageType {
  std::string_view mime;  // "image/png", "image/gif", "image/bmp", "image/webp", "image/jpeg"
  double width = 0;       // pixels; 0 when the header is too short to say
  double height = 0;
};

// None for anything else (TIFF, SVG, ICO and metafiles included).
std::optional<ImageType> sniff_image(std::string_view bytes);

}  // namespace tw::office
