#pragma once
// A new PDF made of picture files, one page per picture in list order: each page either the
// picture's own size (96 pixels to the inch) or an A4 page, turned for a wide picture, with the
// picture scaled to its margins and centred.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/output/placement.h"
#include "core/pdf/write.h"

namespace tw::pdf {

inline constexpr std::string_view kNoImagesText = "沒有圖片";

enum class ImageFit { Image, A4 };

// The page size (W, H) and the drawn rectangle (dw, dh, x, y) of a w × h pixel picture, in points.
struct ImagePageGeometry {
  float page_w = 0, page_h = 0, draw_w = 0, draw_h = 0, x = 0, y = 0;
};
ImagePageGeometry image_page_geometry(std::uint32_t w, std::uint32_t h, ImageFit fit);

// The content that draws the page's picture Im0 as `g` places it.
std::string image_page_content(const ImagePageGeometry& g);

// Each picture (normalised local paths) through the open check of the picture kind, read,
// decoded and embedded; the document written to `out` in the packed form.
Result<Written> images_to_pdf(const std::vector<std::string>& images, ImageFit fit,
                              std::string_view out, const output::ReplaceArg& replace);

}  // namespace tw::pdf
