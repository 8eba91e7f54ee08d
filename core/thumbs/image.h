#pragma once
// Still images as the thumbnail code sees them: 8-bit RGBA pixels, whether the source carried an
// alpha channel, and the decoders, the scaler and the two encoders around them.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "core/thumbs/budget.h"

namespace tw::thumbs {

// No decoder makes an image with more pixels than this (a guard against small files that claim
// huge pictures); 64 Mi pixels are 256 MiB of RGBA.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 26;
inline constexpr std::string_view kTooManyPixelsText = "圖片的像素太多,無法產生縮圖";
inline constexpr std::string_view kUnknownFormatText = "無法辨識的圖片格式";

enum class Format : std::uint8_t { Unknown, Png, Jpeg, Gif, Bmp, Webp, Tiff };

// The format named by the first bytes of the content (the file's extension plays no part).
Format sniff_format(std::span<const std::uint8_t> bytes);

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
  // (see fit_box); smaller pictures come back as they are. Decoders that can decode at a reduced
  // size (JPEG's DCT scaling, WebP's scaled decode) or row by row (PNG) do so, so the whole
  // picture is never held.
  std::uint32_t fit_edge = 0;
  // Where the decode takes its memory from; the process-wide budget when null.
  DecodeBudget* budget = nullptr;
};

// Decodes the first picture of the content. Failures carry the library's text.
Result<Image> decode_image(std::span<const std::uint8_t> bytes, DecodeOptions options = {});

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Size&) const = default;
};

// The size of a w x h picture scaled by one factor to fit a square of `edge` (small pictures
// grow), each side rounded and at least 1.
Size fit_box(std::uint32_t w, std::uint32_t h, std::uint32_t edge);

// Resamples to `to` (a triangle filter widened for reduction; alpha premultiplied while
// filtering).
Image resize(const Image& image, Size to);

// The same resampling fed one source row at a time, top down, so that a picture can be reduced
// while it decodes; only the output (as floats) and one row are held.
class RowScaler {
 public:
  RowScaler(std::uint32_t from_width, std::uint32_t from_height, Size to);
  ~RowScaler();
  RowScaler(const RowScaler&) = delete;
  RowScaler& operator=(const RowScaler&) = delete;

  // The next source row: from_width RGBA pixels, straight alpha. Rows past the last are ignored.
  void add_row(const std::uint8_t* rgba);
  // The resampled picture (rows never added count as transparent); source size and alpha are
  // the caller's to set.
  Image finish();

  // What a scaler of these sizes holds, in bytes.
  static std::uint64_t memory_bytes(std::uint32_t from_width, std::uint32_t from_height, Size to);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Baseline JPEG at `quality` (the alpha channel is dropped) and 8-bit RGBA PNG.
Result<std::string> encode_jpeg(const Image& image, int quality);
Result<std::string> encode_png(const Image& image);

}  // namespace tw::thumbs
