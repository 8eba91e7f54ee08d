// Fitting and resampling. One separable triangle filter serves both ways: for reduction its
// support grows with the factor so every source pixel counts (no aliasing on large photos), for
// enlargement it is plain bilinear interpolation.
#include <algorithm>
#include <cmath>

#include "core/thumbs/image.h"

namespace tw::thumbs {

Size fit_box(std::uint32_t w, std::uint32_t h, std::uint32_t edge) {
  if (w == 0 || h == 0) return {1, 1};
  const double ratio = std::min(double(edge) / w, double(edge) / h);
  auto side = [&](std::uint32_t v) {
    return std::max<std::uint32_t>(1, std::uint32_t(std::lround(v * ratio)));
  };
  return {side(w), side(h)};
}

namespace {

struct Taps {
  std::vector<std::uint32_t> first;   // first source index per output index
  std::vector<std::uint32_t> count;   // number of weights per output index
  std::vector<std::uint32_t> offset;  // where its weights start in `weights`
  std::vector<float> weights;
};

Taps make_taps(std::uint32_t from, std::uint32_t to) {
  Taps t;
  const double scale = double(to) / from;
  const double support = scale < 1 ? 1 / scale : 1;
  for (std::uint32_t i = 0; i < to; ++i) {
    const double center = (i + 0.5) / scale - 0.5;
    const auto lo = std::int64_t(std::max(0.0, std::floor(center - support + 1)));
    const auto hi = std::int64_t(std::min(double(from - 1), std::ceil(center + support - 1)));
    t.first.push_back(std::uint32_t(lo));
    t.offset.push_back(std::uint32_t(t.weights.size()));
    double sum = 0;
    std::size_t start = t.weights.size();
    for (std::int64_t s = lo; s <= hi; ++s) {
      const double w = std::max(0.0, 1 - std::abs(double(s) - center) / support);
      t.weights.push_back(float(w));
      sum += w;
    }
    if (sum <= 0) {
      // Every tap fell on the kernel's zero: take the nearest pixel.
      t.weights.resize(start);
      const auto nearest = std::uint32_t(std::clamp<double>(std::lround(center), 0, from - 1));
      t.first.back() = nearest;
      t.weights.push_back(1);
      sum = 1;
    }
    for (std::size_t k = start; k < t.weights.size(); ++k) t.weights[k] = float(t.weights[k] / sum);
    t.count.push_back(std::uint32_t(t.weights.size() - start));
  }
  return t;
}

}  // namespace

Image resize(const Image& image, Size to) {
  const std::uint32_t w = image.width, h = image.height;
  const Taps tx = make_taps(w, to.width), ty = make_taps(h, to.height);

  // Horizontal pass into floats (premultiplied), h rows of to.width pixels.
  std::vector<float> mid(std::size_t(h) * to.width * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* row = image.rgba.data() + std::size_t(y) * w * 4;
    float* out = mid.data() + std::size_t(y) * to.width * 4;
    for (std::uint32_t x = 0; x < to.width; ++x, out += 4) {
      float acc[4] = {0, 0, 0, 0};
      const float* wt = tx.weights.data() + tx.offset[x];
      const std::uint8_t* p = row + std::size_t(tx.first[x]) * 4;
      for (std::uint32_t k = 0; k < tx.count[x]; ++k, p += 4) {
        const float a = p[3] * (1.0f / 255) * wt[k];
        acc[0] += p[0] * a, acc[1] += p[1] * a, acc[2] += p[2] * a, acc[3] += a;
      }
      std::copy(acc, acc + 4, out);
    }
  }

  Image out;
  out.width = to.width;
  out.height = to.height;
  out.source_width = image.source_width;
  out.source_height = image.source_height;
  out.alpha = image.alpha;
  out.rgba.resize(std::size_t(to.width) * to.height * 4);
  for (std::uint32_t y = 0; y < to.height; ++y) {
    const float* wt = ty.weights.data() + ty.offset[y];
    std::uint8_t* dst = out.rgba.data() + std::size_t(y) * to.width * 4;
    for (std::uint32_t x = 0; x < to.width; ++x, dst += 4) {
      float acc[4] = {0, 0, 0, 0};
      for (std::uint32_t k = 0; k < ty.count[y]; ++k) {
        const float* p = mid.data() + (std::size_t(ty.first[y] + k) * to.width + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * wt[k];
      }
      const float a = acc[3];
      for (int c = 0; c < 3; ++c) {
        const float v = a > 0 ? acc[c] / a : 0.0f;
        dst[c] = std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
      }
      dst[3] = std::uint8_t(std::clamp(a * 255 + 0.5f, 0.0f, 255.0f));
    }
  }
  return out;
}

}  // namespace tw::thumbs
