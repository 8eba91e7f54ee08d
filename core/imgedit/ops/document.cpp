// Straightening a photographed document: the projective map from the unit square onto the four
// corners, and the bilinear resampling through it for every pixel layout.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/imgedit/ops/ops.h"

namespace tw::imgedit {

using picture::Picture;

bool check_document_quad(const std::array<Point, 4>& p, double largest_x, double largest_y) {
  for (const Point& q : p)
    if (!(q.x >= 0 && q.x <= largest_x && q.y >= 0 && q.y <= largest_y)) return false;
  for (int i = 0; i < 4; ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % 4];
    const Point& c = p[(i + 2) % 4];
    const double dx1 = b.x - a.x, dy1 = b.y - a.y, dx2 = c.x - a.x, dy2 = c.y - a.y;
    if (!(dx1 * dy2 - dy1 * dx2 > 0.01)) return false;
  }
  return true;
}

namespace {

template <class T>
T write_back(float v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v;
  } else {
    // Clamped first, so that adding a half and truncating rounds halves away from zero.
    return static_cast<T>(std::clamp(v, 0.0f, float(std::numeric_limits<T>::max())) + 0.5f);
  }
}

// The map's terms that vary along a row, worked out once per column: the sums below are then the
// map's own, term for term.
struct ColumnTerms {
  std::vector<double> au, du, gu;
};

ColumnTerms column_terms(const QuadMap& m, std::uint32_t w) {
  ColumnTerms t;
  t.au.resize(w), t.du.resize(w), t.gu.resize(w);
  for (std::uint32_t x = 0; x < w; ++x) {
    const double u = double(x) / (w - 1);
    t.au[x] = m.a * u, t.du[x] = m.d * u, t.gu[x] = m.g * u;
  }
  return t;
}

// One output row: each pixel's source position by the map (one division a pixel), then the
// bilinear mix of its four neighbours, `C` channels at a time.
template <class T, unsigned C>
void warp_row(const T* src, std::uint32_t sw, std::uint32_t sh, const QuadMap& m,
              const ColumnTerms& t, double v, std::uint32_t w, T* out) {
  const double mx = sw - 1.0, my = sh - 1.0;
  const double bv = m.b * v, ev = m.e * v, hv = m.h * v;
  const std::size_t stride = std::size_t(sw) * C;
  for (std::uint32_t x = 0; x < w; ++x) {
    const double inv = 1 / (t.gu[x] + hv + 1);
    double X = (t.au[x] + bv + m.c) * inv, Y = (t.du[x] + ev + m.f) * inv;
    // A NaN position (never with checked corners) takes the first pixel rather than UB.
    X = std::isnan(X) ? 0 : std::clamp(X, 0.0, mx);
    Y = std::isnan(Y) ? 0 : std::clamp(Y, 0.0, my);
    const auto x0 = std::uint32_t(X), y0 = std::uint32_t(Y);
    const std::size_t dx = x0 + 1 < sw ? C : 0, dy = y0 + 1 < sh ? stride : 0;
    const float fx = float(X - x0), fy = float(Y - y0);
    const float w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy,
                w11 = fx * fy;
    const T* p00 = src + std::size_t(y0) * stride + std::size_t(x0) * C;
    const T* p10 = p00 + dx;
    const T* p01 = p00 + dy;
    const T* p11 = p01 + dx;
    for (unsigned k = 0; k < C; ++k)
      out[std::size_t(x) * C + k] = write_back<T>(w00 * float(p00[k]) + w10 * float(p10[k]) +
                                                  w01 * float(p01[k]) + w11 * float(p11[k]));
  }
}

template <class T, unsigned C>
void warp(std::span<const T> src, std::uint32_t sw, std::uint32_t sh, const QuadMap& m,
          std::uint32_t w, std::uint32_t h, std::span<T> dst) {
  const ColumnTerms terms = column_terms(m, w);
  for (std::uint32_t y = 0; y < h; ++y)
    warp_row<T, C>(src.data(), sw, sh, m, terms, double(y) / (h - 1), w,
                   dst.data() + std::size_t(y) * w * C);
}

template <class T>
void warp(std::span<const T> src, std::uint32_t sw, std::uint32_t sh, unsigned c,
          const QuadMap& m, std::uint32_t w, std::uint32_t h, std::span<T> dst) {
  switch (c) {
    case 1: return warp<T, 1>(src, sw, sh, m, w, h, dst);
    case 2: return warp<T, 2>(src, sw, sh, m, w, h, dst);
    case 3: return warp<T, 3>(src, sw, sh, m, w, h, dst);
    default: return warp<T, 4>(src, sw, sh, m, w, h, dst);
  }
}

}  // namespace

Picture warp_document_quad(const Picture& in, const QuadMap& map, std::uint32_t width,
                           std::uint32_t height) {
  Picture out = Picture::zeroed(width, height, in.layout);
  const unsigned c = picture::channels_of(in.layout);
  std::visit(
      [&](const auto& s) {
        using T = typename std::decay_t<decltype(s)>::value_type;
        warp<T>(std::span<const T>(s), in.width, in.height, c, map, width, height, out.as<T>());
      },
      in.samples);
  return out;
}

Result<Picture> correct_document(const Picture& in, const std::array<Point, 4>& p,
                                 std::uint32_t width, std::uint32_t height) {
  if (auto refused = picture::check_image_dimensions(width, height))
    return fail(std::move(*refused));
  const auto corners_refused = [] { return fail(std::string(kDocumentCornersText)); };
  if (in.width <= 1 || in.height <= 1 || width <= 1 || height <= 1 ||
      !check_document_quad(p, in.width - 1.0, in.height - 1.0))
    return corners_refused();
  const double x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2 = p[2].x, y2 = p[2].y,
               x3 = p[3].x, y3 = p[3].y;
  const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
  const double sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
  const double det = dx1 * dy2 - dx2 * dy1;
  if (std::fabs(det) < 1e-8) return corners_refused();
  QuadMap m;
  m.g = (sx * dy2 - dx2 * sy) / det;
  m.h = (dx1 * sy - sx * dy1) / det;
  if (!(1 + m.g > 1e-8 && 1 + m.h > 1e-8 && 1 + m.g + m.h > 1e-8)) return corners_refused();
  m.a = x1 - x0 + m.g * x1;
  m.b = x3 - x0 + m.h * x3;
  m.c = x0;
  m.d = y1 - y0 + m.g * y1;
  m.e = y3 - y0 + m.h * y3;
  m.f = y0;
  return warp_document_quad(in, m, width, height);
}

}  // namespace tw::imgedit
