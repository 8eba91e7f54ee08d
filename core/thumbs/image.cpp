/*
 * Decodes through the picture module and converts what it hands back to an 8-bit RGBA Image,
 * adding the thumbnails' pixel bound and their text for a refused size. For resizing, such an
 * Image is fed row by row, top down, to the picture scaler, and the result keeps the source size
 * and alpha flag.
 */
#include "core/thumbs/image.h"

namespace tw::thumbs {

Result<Image> decode_image(std::span<const std::uint8_t> bytes, DecodeOptions options) {
  auto decoded = picture::decode_picture(
      bytes, {.fit_edge = options.fit_edge, .budget = options.budget, .max_pixels = kMaxPixels});
  if (!decoded) {
    // The kind travels with the new text, so a caller can still tell a refused size from other
    // failures.
    if (decoded.error().is(picture::kSizeRefusedKind))
      return fail(std::string(kTooManyPixelsText), std::string(picture::kSizeRefusedKind));
    return fail(std::move(decoded).error());
  }
  picture::Picture rgba = picture::to_rgba8(std::move(decoded->picture));
  Image img;
  img.width = rgba.width;
  img.height = rgba.height;
  img.source_width = decoded->source_width;
  img.source_height = decoded->source_height;
  img.alpha = decoded->alpha;
  img.rgba = std::get<std::vector<std::uint8_t>>(std::move(rgba.samples));
  return img;
}

Image resize(const Image& image, Size to) {
  picture::RowScaler scaler(image.width, image.height, to);
  for (std::uint32_t y = 0; y < image.height; ++y)
    scaler.add_row(image.rgba.data() + std::size_t(y) * image.width * 4);
  picture::Picture scaled = scaler.finish();
  Image out;
  out.width = scaled.width;
  out.height = scaled.height;
  out.source_width = image.source_width;
  out.source_height = image.source_height;
  out.alpha = image.alpha;
  out.rgba = std::get<std::vector<std::uint8_t>>(std::move(scaled.samples));
  return out;
}

}  // namespace tw::thumbs
