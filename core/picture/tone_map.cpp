/*
 * Maps linear floats to bytes in up to two passes. The optional first pass derives one exposure
 * from the whole picture, so the second cannot start until all pixels are present. The second
 * scales, rolls off highlights and encodes, recording the peak luminance after exposure but before
 * the roll-off.
 */
#include "core/picture/tone_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tw::picture {

namespace {

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

std::uint8_t to_byte(float v) {
  const float scaled = v * 255.0f + 0.5f;
  return std::uint8_t(std::clamp(scaled, 0.0f, 255.0f));
}

float srgb_encode(float c) {
  return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

}  // namespace

ToneMapped tone_map_rgba8(std::span<const float> values, unsigned channels, bool auto_exposure) {
  ToneMapped out;
  if (channels != 3 && channels != 4) return out;
  const std::size_t pixels = values.size() / channels;
  double exposure = 1.0;
  if (auto_exposure) {
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < pixels; ++i) {
      const float* p = values.data() + i * channels;
      const float y = std::max(0.0f, luminance(finite_or_zero(p[0]), finite_or_zero(p[1]),
                                               finite_or_zero(p[2])));
      // Near-black pixels are left out of both sum and count, since the logarithm of 0 would drag
      // the mean to minus infinity.
      if (y > 0.000001f) sum += std::log(double(y)), ++count;
    }
    // Luminances 0.11 and 0.44 have geometric mean 0.22, giving exposure 1.
    if (count > 0) exposure = std::clamp(0.22 / std::exp(sum / double(count)), 0.0001, 10000.0);
  }
  const float e = float(exposure);
  out.rgba.resize(pixels * 4);
  float peak = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < pixels; ++i) {
    const float* p = values.data() + i * channels;
    const float rgb[3] = {finite_or_zero(p[0]) * e, finite_or_zero(p[1]) * e,
                          finite_or_zero(p[2]) * e};
    const float y = luminance(rgb[0], rgb[1], rgb[2]);
    if (!std::isnan(y)) peak = std::max(peak, y);
    float v = 1.0f;
    // The curve meets the straight part at 0.75 with equal slope and approaches 1: y = 1 becomes
    // about 0.908. One factor for all three channels keeps their ratios.
    if (y > 0.75f) v = (0.75f + 0.25f * (1.0f - std::exp(-4.0f * (y - 0.75f)))) / y;
    std::uint8_t* o = out.rgba.data() + i * 4;
    for (int c = 0; c < 3; ++c) o[c] = to_byte(srgb_encode(std::min(1.0f, std::max(0.0f, rgb[c]) * v)));
    // Alpha is coverage, so it skips exposure and the sRGB curve.
    o[3] = channels == 4 ? to_byte(std::clamp(finite_or_zero(p[3]), 0.0f, 1.0f)) : 255;
  }
  // Without pixels the peak is still minus infinity and is reported as 0.
  out.peak = std::isfinite(peak) ? peak : 0.0f;
  return out;
}

}  // namespace tw::picture
