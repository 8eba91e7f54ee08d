/*
 * Brackets a decode that holds the whole picture in memory: the claimed size is tested first, the
 * peak is estimated for a lease from the budget, and the result is converted last. `fit_edge`
 * steers both the estimate and the conversion, so the two must stay in step.
 */
#include "core/picture/own_decode.h"

#include "core/picture/scale.h"

namespace tw::picture::detail {

std::optional<Error> refuse_claimed_size(std::uint32_t w, std::uint32_t h,
                                         const DecodeOptions& options) {
  // The fixed limits come first, and a caller's limit of 0 means none, so options can only tighten
  // them.
  std::optional<std::string> text = check_image_dimensions(w, h);
  if (!text && options.max_side != 0 && (w > options.max_side || h > options.max_side))
    text = too_large_text(w, h);
  if (!text && options.max_pixels != 0 && std::uint64_t(w) * h > options.max_pixels)
    text = too_large_text(w, h);
  if (!text) return std::nullopt;
  return Error(std::move(*text), std::string(kSizeRefusedKind));
}

DecodeBudget& budget_for(const DecodeOptions& options) {
  return options.budget ? *options.budget : shared_decode_budget();
}

std::uint64_t whole_decode_bytes(std::uint32_t w, std::uint32_t h, unsigned pixel_bytes,
                                 const DecodeOptions& options) {
  const std::uint64_t pixels = std::uint64_t(w) * h;
  std::uint64_t bytes = pixels * pixel_bytes;
  if (options.fit_edge != 0) {
    // The RGBA copy exists alongside the source: 100 × 50 pixels of 3 bytes need 15000 + 20000
    // bytes, before the scaler's own memory.
    bytes += pixels * 4;
    const Size to = fit_box(w, h, options.fit_edge);
    if (to.width < w || to.height < h) bytes += RowScaler::memory_bytes(w, h, to);
  }
  return bytes;
}

Decoded hand_over_whole(Picture whole, bool alpha, const DecodeOptions& options) {
  // The source size is noted before `whole` is moved from or reduced.
  Decoded out{.source_width = whole.width, .source_height = whole.height, .alpha = alpha};
  if (options.fit_edge == 0) {
    out.picture = std::move(whole);
    return out;
  }
  Picture rgba = to_rgba8(std::move(whole));
  const Size to = fit_box(rgba.width, rgba.height, options.fit_edge);
  out.picture = (to.width < rgba.width || to.height < rgba.height) ? resize_rgba8(rgba, to)
                                                                  : std::move(rgba);
  return out;
}

}  // namespace tw::picture::detail
