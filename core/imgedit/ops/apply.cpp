// The list applied in order, and the drawing layers the page rendered itself.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/base64.h"
#include "core/imgedit/ops/ops.h"
#include "core/picture/decode.h"

namespace tw::imgedit {

using picture::Picture;

// Accepts only a layer of exactly the given size and returns it as RGBA8. Broken base64, an
// undecodable picture and one too large on either side share one text, while a smaller layer gets
// a text naming both sizes.
Result<Picture> decode_base64_image(std::string_view base64, std::uint32_t width,
                                    std::uint32_t height) {
  const auto incomplete = [] { return fail(std::string(kLayerDataText)); };
  const auto bytes = base64_decode(base64);
  if (!bytes) return incomplete();
  picture::DecodeOptions options;
  // Nothing larger than the picture, nor more pixel data than the layer allowance, is decoded;
  // each side is held to the picture's own below.
  options.max_side = std::max(width, height);
  // Widened to 64 bits before multiplying so the product cannot wrap. The allowance is divided by
  // 4 because an RGBA8 pixel takes four bytes.
  options.max_pixels = std::min<std::uint64_t>(std::uint64_t(width) * height, kMaxLayerBytes / 4);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
  auto decoded = picture::decode_picture(std::span(data, bytes->size()), options);
  if (!decoded) return incomplete();
  Picture layer = picture::to_rgba8(std::move(decoded->picture));
  if (layer.width > width || layer.height > height) return incomplete();
  if (layer.width != width || layer.height != height)
    return fail(fmt::format(fmt::runtime(kLayerSizeText), layer.width, layer.height, width, height));
  return layer;
}

namespace {

// Lays the layer over the picture with alpha that is not premultiplied. The layer sets the number
// of pixels, so px must hold at least as many, four samples each.
template <class T>
void compose(std::span<T> px, std::span<const std::uint8_t> layer) {
  constexpr double kMax = std::is_floating_point_v<T> ? 1.0 : double(std::numeric_limits<T>::max());
  const std::size_t n = layer.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* l = layer.data() + i * 4;
    // Skipping clear pixels leaves the samples beneath bit for bit as they were, without a round
    // trip through double.
    if (l[3] == 0) continue;
    T* p = px.data() + i * 4;
    const double al = l[3] / 255.0, ap = double(p[3]) / kMax;
    const double a = al + ap * (1 - al);
    for (unsigned c = 0; c < 3; ++c) {
      const double cl = l[c] / 255.0, cp = double(p[c]) / kMax;
      // White at alpha 0.2 over black at alpha 0.5 gives a = 0.2 + 0.5 * 0.8 = 0.6 and v = 0.2 /
      // 0.6, about 0.33.
      const double v = a == 0 ? 0 : (cl * al + cp * ap * (1 - al)) / a;
      // Float samples may exceed 1.0 and are not clamped, so bright range survives. Integer
      // samples are clamped, and the cast drops the fraction.
      if constexpr (std::is_floating_point_v<T>)
        p[c] = static_cast<T>(v * kMax);
      else
        p[c] = static_cast<T>(std::clamp(v * kMax, 0.0, kMax));
    }
    if constexpr (std::is_floating_point_v<T>)
      p[3] = static_cast<T>(a);
    else
      p[3] = static_cast<T>(std::clamp(a * kMax, 0.0, kMax));
  }
}

}  // namespace

// The layer must be RGBA8 of the picture's size, as decode_base64_image ensures. The visit picks
// the arithmetic for the picture's own sample type.
Picture composite_layer(Picture picture, const Picture& layer) {
  Picture out = picture::to_rgba(std::move(picture));
  const auto l = layer.as<std::uint8_t>();
  std::visit(
      [&](auto& s) {
        using T = typename std::decay_t<decltype(s)>::value_type;
        compose<T>(std::span<T>(s), l);
      },
      out.samples);
  return out;
}

Result<Picture> apply_overlay(Picture picture, std::string_view base64) {
  // The layer is decoded while the picture still holds its size, before the move below.
  const Picture layer = TW_TRY(decode_base64_image(base64, picture.width, picture.height));
  return composite_layer(std::move(picture), layer);
}

namespace {

// Borrows the picture of apply_edit_ops. Several handlers move from it, so it must be assigned
// anew before its next use.
struct Applier {
  Picture& pic;
  Result<Picture> operator()(const Rotate& op) { return rotate_picture(std::move(pic), op.deg); }
  Result<Picture> operator()(const Flip& op) { return flip_picture(std::move(pic), op.horizontal); }
  Result<Picture> operator()(const Crop& op) { return crop_picture(pic, op); }
  Result<Picture> operator()(const Resize& op) { return resize_picture(std::move(pic), op.w, op.h); }
  Result<Picture> operator()(const Document& op) {
    return correct_document(pic, op.points, op.w, op.h);
  }
  Result<Picture> operator()(const RedactBrush& op) {
    return redact_brush(std::move(pic), op.points, op.width, op.kind, op.feather);
  }
  Result<Picture> operator()(const Redact& op) {
    RedactArea area;
    area.x = op.x, area.y = op.y, area.w = op.w, area.h = op.h;
    area.shape = op.shape;
    area.radius = op.radius;
    area.feather = op.feather;
    return redact_area(std::move(pic), area, op.kind);
  }
  Result<Picture> operator()(const Overlay& op) { return apply_overlay(std::move(pic), op.png); }
  Result<Picture> operator()(const Layer& op) { return apply_overlay(std::move(pic), op.png); }
};

}  // namespace

// Each operation sees the result of the one before, so an overlay after a crop must have the
// cropped size. The first failure ends the list with its error, and an empty list returns the
// picture unchanged.
Result<Picture> apply_edit_ops(Picture picture, std::span<const Op> ops) {
  for (const Op& op : ops) picture = TW_TRY(std::visit(Applier{picture}, op));
  return picture;
}

}  // namespace tw::imgedit
