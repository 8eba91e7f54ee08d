#pragma once
// The optimiser's picture step: photographs and scanned pages (8-bit grey or RGB images stored
// as JPEG or Flate) decoded within fixed limits, scaled down with a Lanczos-3 filter and stored
// again as JPEG where that makes them clearly smaller. An image that cannot be handled stays
// as it is.

#include <cstdint>
#include <optional>
#include <qpdf/QPDF.hh>
#include <string>
#include <vector>

namespace tw::pdf {

struct PictureMode;

// 8-bit pixels, rows top to bottom, `channels` bytes each.
struct Pixels {
  std::uint32_t width = 0, height = 0;
  int channels = 1;
  std::vector<std::uint8_t> data;
};

// A JPEG of at most `max_w` x `max_h` pixels and 512 MiB of decoder memory, as 8-bit grey or RGB.
std::optional<Pixels> decode_jpeg(const std::string& bytes, std::uint32_t max_w,
                                  std::uint32_t max_h);
std::optional<std::string> encode_jpeg(const Pixels& pixels, int quality);
// The picture at the new size, filtered with a three-lobed Lanczos kernel.
Pixels lanczos3_resize(const Pixels& in, std::uint32_t width, std::uint32_t height);

// 1, 3, or none for a colour space the step does not take.
std::optional<int> image_components(QPDFObjectHandle colour_space);

void recompress_pictures(QPDF& qpdf, const PictureMode& mode);

}  // namespace tw::pdf
