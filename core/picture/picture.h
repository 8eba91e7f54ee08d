#pragma once
// The one decoded form of a picture that every reader hands on, and the size check every decoded
// size passes before pixels are allocated, so that no later step has to guard against absurd
// dimensions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tw::picture {

// Each side at most this many pixels, and at most this many pixels in all. With both sides
// within the side limit the area fits in 32 bits.
inline constexpr std::uint32_t kMaxSide = 30000;
inline constexpr std::uint32_t kMaxPixels = 100'000'000;

inline constexpr std::string_view kZeroSizeText = "圖片尺寸不能是 0";
// The width, the height, kMaxSide and kMaxPixels in millions.
inline constexpr std::string_view kTooLargeTemplate =
    "圖片太大({}×{});上限 {} 像素一邊、{} 百萬像素";
// The kind of every size refusal, so that a caller can put its own text in place.
inline constexpr std::string_view kSizeRefusedKind = "picture-size";

// Nothing when a picture of this size may be decoded, else the refusal text. Zero is tested
// first, then the side limit, then the area limit.
std::optional<std::string> check_image_dimensions(std::uint32_t width, std::uint32_t height);

// The too-large text for a picture of this size.
std::string too_large_text(std::uint32_t width, std::uint32_t height);

// The ten pixel layouts: channels interleaved in the order of the name.
enum class Layout : std::uint8_t {
  Gray8,
  GrayAlpha8,
  Rgb8,
  Rgba8,
  Gray16,
  GrayAlpha16,
  Rgb16,
  Rgba16,
  Rgb32F,
  Rgba32F,
};

// The sample type a layout stores, its depth class.
enum class Depth : std::uint8_t { U8, U16, F32 };

Depth depth_of(Layout layout);
unsigned channels_of(Layout layout);
bool has_alpha(Layout layout);
// Bytes per pixel.
unsigned pixel_bytes(Layout layout);
// "gray8", "rgba16", "rgb32f", ...: for messages and tests.
std::string_view layout_name(Layout layout);

// The samples of one picture, in the type of its depth class.
using Samples =
    std::variant<std::vector<std::uint8_t>, std::vector<std::uint16_t>, std::vector<float>>;

// A decoded picture: width × height pixels, rows top down, tightly packed, channels interleaved,
// straight (not premultiplied) alpha. It owns its samples.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Layout layout = Layout::Rgba8;
  Samples samples;

  // A picture of this size and layout with every sample zero. The caller has checked the size.
  static Picture zeroed(std::uint32_t width, std::uint32_t height, Layout layout);

  // The samples as their type: T must be the layout's sample type.
  template <class T>
  std::span<T> as() {
    return std::get<std::vector<T>>(samples);
  }
  template <class T>
  std::span<const T> as() const {
    return std::get<std::vector<T>>(samples);
  }
  std::size_t pixel_count() const { return std::size_t(width) * height; }
};

// The picture as RGBA of its own depth class: 8-bit layouts become RGBA 8-bit, 16-bit layouts
// RGBA 16-bit, float layouts RGBA float. Gray is copied into red, green and blue; a missing alpha
// is fully opaque. A picture already in that layout comes back as it is.
Picture to_rgba(Picture picture);

// The picture as RGBA 8-bit: besides the rules of to_rgba, 16-bit samples are rounded to the
// nearest 8-bit value (v / 257) and float samples are clamped to 0..1 and rounded (v × 255; NaN
// becomes 0).
Picture to_rgba8(Picture picture);

}  // namespace tw::picture
