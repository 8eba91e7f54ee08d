#pragma once
// Still images as the thumbnail code sees them: 8-bit RGBA pixels, whether the source carried an
// alpha channel, the picture decoders under the thumbnails' own texts and pixel bound, the
// scaler and the two encoders around them.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/picture/budget.h"
#include "core/picture/decode.h"
#include "core/picture/scale.h"

namespace tw::thumbs {

// No thumbnail is made of a picture with more pixels than this, below the limits every decoded
// picture passes (a guard against small files that claim huge pictures); 64 Mi pixels are
// 256 MiB of RGBA, the whole decode budget.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;
// A size the decoders refuse is reported with this text, whichever limit refused it.
inline constexpr std::string_view kTooManyPixelsText = "圖片的像素太多,無法產生縮圖";
inline constexpr std::string_view kUnknownFormatText = picture::kUnknownFormatText;

using picture::DecodeBudget;
using picture::fit_box;
using picture::Format;
using picture::kDecodeBudgetBytes;
using picture::shared_decode_budget;
using picture::Size;
using picture::sniff_format;

struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The size of the picture in the file; a decoder asked to fit a box hands over a smaller
  // picture, whose proportions are the same.
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  // True when the source has an alpha channel (or a transparent colour), whether or not any
  // pixel is actually transparent.
  bool alpha = false;
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top down, straight alpha
};

struct DecodeOptions {
  // When set, a picture larger than the box of this edge comes back reduced to its fitted size
  // (see fit_box) without the whole picture being held where the format allows it.
  std::uint32_t fit_edge = 0;
  // Where the decode takes its memory from; the process-wide budget when null.
  DecodeBudget* budget = nullptr;
};

// Decodes the first picture of the content as RGBA 8-bit. Failures carry the library's text, a
// refused size kTooManyPixelsText.
Result<Image> decode_image(std::span<const std::uint8_t> bytes, DecodeOptions options = {});

// Resamples to `to` (a triangle filter widened for reduction; alpha premultiplied while
// filtering).
Image resize(const Image& image, Size to);

// Baseline JPEG at `quality` (the alpha channel is dropped) and 8-bit RGBA PNG.
Result<std::string> encode_jpeg(const Image& image, int quality);
Result<std::string> encode_png(const Image& image);

}  // namespace tw::thumbs
