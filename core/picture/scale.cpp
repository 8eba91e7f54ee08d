// Fitting and resampling. One separable triangle filter serves both ways: for reduction its
// support grows with the factor so every source pixel counts (no aliasing on large photos), for
// enlargement it is plain bilinear interpolation. The vertical pass sums each source row into
// the output rows it reaches as the row arrives, so a decoder can hand rows over one by one.
#include "core/picture/scale.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace tw::picture {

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

struct RowScaler::State {
  std::uint32_t from_width, from_height;
  Size to;
  Taps tx, ty;
  std::vector<float> row;  // one source row after the horizontal pass (premultiplied)
  std::vector<float> acc;  // the output, summed over the source rows seen so far
  std::uint32_t next = 0;  // the index of the next source row
  std::uint32_t low = 0;   // the first output row that later source rows still reach
};

RowScaler::RowScaler(std::uint32_t from_width, std::uint32_t from_height, Size to)
    : state_(std::make_unique<State>()) {
  State& st = *state_;
  st.from_width = from_width;
  st.from_height = from_height;
  st.to = to;
  st.tx = make_taps(from_width, to.width);
  st.ty = make_taps(from_height, to.height);
  st.row.resize(std::size_t(to.width) * 4);
  st.acc.assign(std::size_t(to.width) * to.height * 4, 0.0f);
}

RowScaler::~RowScaler() = default;

std::uint64_t RowScaler::memory_bytes(std::uint32_t from_width, std::uint32_t from_height,
                                      Size to) {
  // The output floats and the row, the taps (about two weights per source pixel on each side,
  // three indices per output pixel), and the finished picture.
  const std::uint64_t out = std::uint64_t(to.width) * to.height;
  return out * 16 + std::uint64_t(to.width) * 16 +
         (std::uint64_t(from_width) + from_height) * 2 * 4 +
         (std::uint64_t(to.width) + to.height) * 12 + out * 4;
}

void RowScaler::add_row(const std::uint8_t* rgba) {
  State& st = *state_;
  if (st.next >= st.from_height) return;
  const std::uint32_t s = st.next++;
  const Taps& tx = st.tx;
  const Taps& ty = st.ty;
  float* out = st.row.data();
  for (std::uint32_t x = 0; x < st.to.width; ++x, out += 4) {
    float acc[4] = {0, 0, 0, 0};
    const float* wt = tx.weights.data() + tx.offset[x];
    const std::uint8_t* p = rgba + std::size_t(tx.first[x]) * 4;
    for (std::uint32_t k = 0; k < tx.count[x]; ++k, p += 4) {
      const float a = p[3] * (1.0f / 255) * wt[k];
      acc[0] += p[0] * a, acc[1] += p[1] * a, acc[2] += p[2] * a, acc[3] += a;
    }
    std::copy(acc, acc + 4, out);
  }
  // Output rows whose taps end before this row are complete; the taps' starts and ends both
  // grow with the output row.
  while (st.low < st.to.height && ty.first[st.low] + ty.count[st.low] <= s) ++st.low;
  for (std::uint32_t y = st.low; y < st.to.height && ty.first[y] <= s; ++y) {
    if (s >= ty.first[y] + ty.count[y]) continue;
    const float w = ty.weights[ty.offset[y] + (s - ty.first[y])];
    float* dst = st.acc.data() + std::size_t(y) * st.to.width * 4;
    const float* src = st.row.data();
    for (std::size_t i = 0, n = std::size_t(st.to.width) * 4; i < n; ++i) dst[i] += src[i] * w;
  }
}

Picture RowScaler::finish() {
  State& st = *state_;
  Picture out = Picture::zeroed(st.to.width, st.to.height, Layout::Rgba8);
  const float* acc = st.acc.data();
  std::uint8_t* dst = out.as<std::uint8_t>().data();
  for (std::size_t i = 0, n = std::size_t(st.to.width) * st.to.height; i < n;
       ++i, acc += 4, dst += 4) {
    const float a = acc[3];
    for (int c = 0; c < 3; ++c) {
      const float v = a > 0 ? acc[c] / a : 0.0f;
      dst[c] = std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
    }
    dst[3] = std::uint8_t(std::clamp(a * 255 + 0.5f, 0.0f, 255.0f));
  }
  return out;
}

Picture resize_rgba8(const Picture& picture, Size to) {
  RowScaler scaler(picture.width, picture.height, to);
  const std::uint8_t* rgba = picture.as<std::uint8_t>().data();
  for (std::uint32_t y = 0; y < picture.height; ++y)
    scaler.add_row(rgba + std::size_t(y) * picture.width * 4);
  return scaler.finish();
}

}  // namespace tw::picture
