#include "core/picture/jpeg_encode.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

// jpeglib.h needs size_t and FILE declared before it.
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "core/picture/jpeg_error.h"

namespace tw::picture {

namespace {

void no_message(j_common_ptr) {}

// The encoder proper, kept free of objects with destructors, since a libjpeg error leaves it
// through longjmp. On success `buffer` holds `size` bytes the caller frees; on failure the text is
// in `err`.
bool encode_into(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height,
                 int components, J_COLOR_SPACE space, int quality, JpegError& err,
                 unsigned char*& buffer, unsigned long& size) {
  jpeg_compress_struct cinfo{};
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.output_message = no_message;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  // Baseline: the standard tables scaled for `quality`, clamped to 8-bit entries.
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(width) * std::size_t(components);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<std::uint8_t*>(samples) + stride * cinfo.next_scanline;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

Result<std::string> encode_jpeg(std::span<const std::uint8_t> samples, std::uint32_t width,
                                std::uint32_t height, JpegInput input, int quality) {
  const int components = input == JpegInput::Gray ? 1 : input == JpegInput::Rgb ? 3 : 4;
  const J_COLOR_SPACE space = input == JpegInput::Gray  ? JCS_GRAYSCALE
                              : input == JpegInput::Rgb ? JCS_RGB
                                                        : JCS_EXT_RGBX;
  if (samples.size() != std::uint64_t(width) * height * unsigned(components))
    return fail("JPEG encoder: the samples do not match the picture's size");
  JpegError err{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = encode_into(samples.data(), width, height, components, space,
                              std::clamp(quality, 1, 100), err, buffer, size);
  if (!ok) {
    std::free(buffer);
    return fail(std::string(err.text));
  }
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace tw::picture
