/*
 * Ties each pixel layout to its sample type and channel count, and size-checks, allocates and
 * converts pictures on that basis. Pixel sizes, allocation and conversion derive from `depth_of`
 * and `channels_of`, so a new layout has to be entered in both. The conversions go through
 * `widen`, which reads the samples by the layout's type and fills a new four-channel buffer; a
 * picture already in the wanted layout skips it.
 */
#include "core/picture/picture.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace tw::picture {

std::string too_large_text(std::uint32_t width, std::uint32_t height) {
  // The arguments must follow the order of the template's placeholders; passed as a runtime
  // string, the template is not checked against them at compile time.
  return fmt::format(fmt::runtime(kTooLargeTemplate), width, height, kMaxSide,
                     kMaxPixels / 1'000'000);
}

// The limits are inclusive: 10000 × 10000 is exactly 100,000,000 pixels and passes, 10001 × 10000
// does not. The side test has to precede the product, which could otherwise wrap around in 32
// bits.
std::optional<std::string> check_image_dimensions(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return std::string(kZeroSizeText);
  if (width > kMaxSide || height > kMaxSide) return too_large_text(width, height);
  // Both sides are at most 30000 here, so the product stays within 32 bits.
  if (width * height > kMaxPixels) return too_large_text(width, height);
  return std::nullopt;
}

Depth depth_of(Layout layout) {
  switch (layout) {
    case Layout::Gray8:
    case Layout::GrayAlpha8:
    case Layout::Rgb8:
    case Layout::Rgba8:
      return Depth::U8;
    case Layout::Gray16:
    case Layout::GrayAlpha16:
    case Layout::Rgb16:
    case Layout::Rgba16:
      return Depth::U16;
    case Layout::Rgb32F:
    case Layout::Rgba32F:
      return Depth::F32;
  }
  // Reached only by a value outside the enumeration. With no default label in the switch, a
  // compiler can warn about a layout left out.
  return Depth::U8;
}

unsigned channels_of(Layout layout) {
  switch (layout) {
    case Layout::Gray8:
    case Layout::Gray16:
      return 1;
    case Layout::GrayAlpha8:
    case Layout::GrayAlpha16:
      return 2;
    case Layout::Rgb8:
    case Layout::Rgb16:
    case Layout::Rgb32F:
      return 3;
    case Layout::Rgba8:
    case Layout::Rgba16:
    case Layout::Rgba32F:
      return 4;
  }
  return 4;
}

// Alpha follows one grey or three colour channels, so an even count means it is present.
bool has_alpha(Layout layout) { return channels_of(layout) % 2 == 0; }

// Rgba16 gives 4 × 2 = 8 bytes, Rgb32F 3 × 4 = 12.
unsigned pixel_bytes(Layout layout) {
  const unsigned sample = depth_of(layout) == Depth::U8    ? 1
                          : depth_of(layout) == Depth::U16 ? 2
                                                           : 4;
  return channels_of(layout) * sample;
}

std::string_view layout_name(Layout layout) {
  switch (layout) {
    case Layout::Gray8:
      return "gray8";
    case Layout::GrayAlpha8:
      return "grayalpha8";
    case Layout::Rgb8:
      return "rgb8";
    case Layout::Rgba8:
      return "rgba8";
    case Layout::Gray16:
      return "gray16";
    case Layout::GrayAlpha16:
      return "grayalpha16";
    case Layout::Rgb16:
      return "rgb16";
    case Layout::Rgba16:
      return "rgba16";
    case Layout::Rgb32F:
      return "rgb32f";
    case Layout::Rgba32F:
      return "rgba32f";
  }
  return "?";
}

Picture Picture::zeroed(std::uint32_t width, std::uint32_t height, Layout layout) {
  Picture p;
  p.width = width;
  p.height = height;
  p.layout = layout;
  // Counts samples, not bytes, and widens before multiplying: a 2 × 2 Rgb16 picture gets 12
  // elements.
  const std::size_t n = std::size_t(width) * height * channels_of(layout);
  // The vector type must match the depth, since `as<T>` throws std::bad_variant_access for any
  // other type.
  switch (depth_of(layout)) {
    case Depth::U8:
      p.samples = std::vector<std::uint8_t>(n);
      break;
    case Depth::U16:
      p.samples = std::vector<std::uint16_t>(n);
      break;
    case Depth::F32:
      p.samples = std::vector<float>(n);
      break;
  }
  return p;
}

namespace {

Layout rgba_of(Depth depth) {
  switch (depth) {
    case Depth::U8:
      return Layout::Rgba8;
    case Depth::U16:
      return Layout::Rgba16;
    case Depth::F32:
      return Layout::Rgba32F;
  }
  return Layout::Rgba8;
}

// Full opacity in each sample type: 255, 65535 or 1.0.
template <class T>
constexpr T opaque() {
  if constexpr (std::is_same_v<T, float>)
    return 1.0f;
  else
    return std::numeric_limits<T>::max();
}

// Widens `channels`-channel pixels to RGBA of the same sample type, converting each sample with
// `to` (the identity, or a narrowing to 8 bits). Written front to back into a new buffer.
template <class In, class Out, class Convert>
std::vector<Out> widen(std::span<const In> in, unsigned channels, std::size_t pixels, Convert to) {
  // The loop relies on `in` holding `pixels` × `channels` samples. An existing alpha goes through
  // `to` like the colours, while a missing one is set directly in the output type.
  std::vector<Out> out(pixels * 4);
  const In* s = in.data();
  Out* d = out.data();
  for (std::size_t i = 0; i < pixels; ++i, s += channels, d += 4) {
    switch (channels) {
      case 1:
        d[0] = d[1] = d[2] = to(s[0]);
        d[3] = opaque<Out>();
        break;
      case 2:
        d[0] = d[1] = d[2] = to(s[0]);
        d[3] = to(s[1]);
        break;
      case 3:
        d[0] = to(s[0]), d[1] = to(s[1]), d[2] = to(s[2]);
        d[3] = opaque<Out>();
        break;
      default:
        d[0] = to(s[0]), d[1] = to(s[1]), d[2] = to(s[2]), d[3] = to(s[3]);
        break;
    }
  }
  return out;
}

// The source stays alive while the new buffer is filled, so both count towards peak memory.
template <class T>
Picture widened(const Picture& p, Layout to_layout) {
  Picture out;
  out.width = p.width;
  out.height = p.height;
  out.layout = to_layout;
  out.samples =
      widen<T, T>(p.as<T>(), channels_of(p.layout), p.pixel_count(), [](T v) { return v; });
  return out;
}

// Adding 128, half of 257, rounds to nearest: 128 gives 0, 129 gives 1, and 65535 gives 65663 /
// 257 = 255.
std::uint8_t narrow16(std::uint16_t v) { return std::uint8_t((unsigned(v) + 128) / 257); }

// Values above 1, infinity included, are cut to 255 before the rounding, so the cast stays in
// range. 0.5 becomes 127.5 and rounds to 128.
std::uint8_t narrow_float(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return std::uint8_t(std::lround(v * 255.0f));
}

}  // namespace

Picture to_rgba(Picture picture) {
  const Depth depth = depth_of(picture.layout);
  const Layout want = rgba_of(depth);
  if (picture.layout == want) return picture;
  switch (depth) {
    case Depth::U8:
      return widened<std::uint8_t>(picture, want);
    case Depth::U16:
      return widened<std::uint16_t>(picture, want);
    case Depth::F32:
      return widened<float>(picture, want);
  }
  return picture;
}

Picture to_rgba8(Picture picture) {
  const Depth depth = depth_of(picture.layout);
  // 8-bit samples need no narrowing, so only the channels may change, and an Rgba8 picture is
  // passed through without a new buffer.
  if (depth == Depth::U8) return to_rgba(std::move(picture));
  Picture out;
  out.width = picture.width;
  out.height = picture.height;
  out.layout = Layout::Rgba8;
  const unsigned channels = channels_of(picture.layout);
  // Narrowing and widening happen in one pass, without an intermediate RGBA picture at the source
  // depth.
  if (depth == Depth::U16)
    out.samples = widen<std::uint16_t, std::uint8_t>(picture.as<std::uint16_t>(), channels,
                                                     picture.pixel_count(), narrow16);
  else
    out.samples = widen<float, std::uint8_t>(picture.as<float>(), channels, picture.pixel_count(),
                                             narrow_float);
  return out;
}

}  // namespace tw::picture
