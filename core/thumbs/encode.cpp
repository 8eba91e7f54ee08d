// The two encoders of the thumbnails: baseline JPEG through the picture module's encoder and RGBA
// PNG through libpng's simplified writer.
#include <png.h>

#include "core/picture/jpeg_encode.h"
#include "core/thumbs/image.h"

namespace tw::thumbs {

Result<std::string> encode_jpeg(const Image& image, int quality) {
  return picture::encode_jpeg(image.rgba, image.width, image.height, picture::JpegInput::Rgbx,
                              quality);
}

Result<std::string> encode_png(const Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
    return fail(std::string(png.message));
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
    return fail(std::string(png.message));
  out.resize(size);
  return out;
}

}  // namespace tw::thumbs
