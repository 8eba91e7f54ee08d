#pragma once
// The picture decoders over the Debian image libraries (libpng, libjpeg-turbo, giflib, libwebp,
// libtiff, stb_image for BMP and Radiance HDR, OpenEXR, our own reader of the ICO container). Each reads the
// size from the header and passes it through check_image_dimensions, then takes its estimated peak
// memory from a decode budget, before it allocates any pixel buffer.

#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "core/picture/budget.h"
#include "core/picture/picture.h"

namespace tw::picture {

inline constexpr std::string_view kUnknownFormatText = "無法辨識的圖片格式";

enum class Format : std::uint8_t {
  Unknown, Png, Jpeg, Gif, Bmp, Webp, Tiff, Ico, Hdr, Exr,
  // Formats the web view cannot draw, read by the decoders of their own files.
  Pnm, Tga, Qoi, Farbfeld, Pcx, Dds, Avif,
};

// The format named by the first bytes of the content (a file's extension plays no part).
Format sniff_format(std::span<const std::uint8_t> bytes);

struct DecodeOptions {
  // When set, the picture comes back as RGBA 8-bit, and a picture larger than the box of this
  // edge comes back reduced to its fitted size (see fit_box). Decoders that can decode at a
  // reduced size (JPEG's DCT scaling, WebP's scaled decode) or row by row (PNG) do so, so the
  // whole picture is never held. When zero, the picture keeps the layout the file decodes to.
  std::uint32_t fit_edge = 0;
  // Where the decode takes its memory from; the process-wide budget when null.
  DecodeBudget* budget = nullptr;
  // When set, a further bound on width × height below the limits every picture passes; its
  // refusal has the size-refusal kind, and the caller gives it its own text.
  std::uint64_t max_pixels = 0;
  // When set, a further bound on each side, refused like max_pixels. With fit_edge of the same
  // value, a picture comes back as RGBA 8-bit at its own size: nothing larger gets past the bound
  // to be reduced.
  std::uint32_t max_side = 0;
};

struct Decoded {
  Picture picture;
  // The size of the picture in the file (larger than the picture when it was reduced).
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  // True when the source has an alpha channel (or a transparent colour), whether or not any pixel
  // is actually transparent.
  bool alpha = false;
};

// Decodes the first picture of the content, the format recognised from its first bytes.
// Failures carry the library's text; a refused size has kind kSizeRefusedKind.
Result<Decoded> decode_picture(std::span<const std::uint8_t> bytes, DecodeOptions options = {});

// The decoders behind decode_picture, one per format, for callers that know the format.
Result<Decoded> decode_png(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_jpeg(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_gif(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_webp(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_tiff(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_bmp(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
// Radiance HDR decodes to RGB float; an ICO file gives its largest picture.
Result<Decoded> decode_hdr(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_ico(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
// OpenEXR decodes to RGB float, or RGBA float when the file has an alpha channel.
Result<Decoded> decode_exr(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_pnm(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_tga(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_qoi(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_farbfeld(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_pcx(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_dds(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
Result<Decoded> decode_avif(std::span<const std::uint8_t> bytes, const DecodeOptions& options);

// The content tests of the formats without a plain signature.
bool looks_like_pnm(std::span<const std::uint8_t> bytes);
bool looks_like_tga(std::span<const std::uint8_t> bytes);
bool looks_like_pcx(std::span<const std::uint8_t> bytes);
bool looks_like_dds(std::span<const std::uint8_t> bytes);
bool looks_like_avif(std::span<const std::uint8_t> bytes);
bool looks_like_exr(std::span<const std::uint8_t> bytes);

}  // namespace tw::picture
