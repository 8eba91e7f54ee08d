// Hidden areas: the coverage mask of a rectangle, rounded rectangle, ellipse or brush stroke with
// its soft edge outside the shape, the effect (mosaic, Gaussian blur, flat colour) over the area's
// working rectangle, and the blend of the effect into the picture through the mask. Only the
// working rectangle (and, for a blur, a margin of three radii read around it) is touched.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/imgedit/ops/ops.h"

namespace tw::imgedit {

using picture::Picture;

// Works out e, a distance in pixels from the pixel's centre to the edge of the shape, zero or
// negative inside, and turns it into a weight from 0 to 1. Everything inside gets 1; the feather
// only adds a falling edge outside.
double redaction_coverage(const RedactArea& area, std::uint32_t column, std::uint32_t row) {
  // Pixels are sampled at their centres, so column 0 stands for x = 0.5.
  const double px = column + 0.5, py = row + 0.5;
  double e = 0;
  if (area.stroke) {
    const auto& pts = *area.stroke;
    double best = std::numeric_limits<double>::max();
    // One point has no segment for the loop below to measure, so it is treated as a round dot.
    if (pts.size() == 1) {
      best = std::hypot(px - pts[0].x, py - pts[0].y);
    } else {
      for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
        const double ax = pts[i].x, ay = pts[i].y;
        const double dx = pts[i + 1].x - ax, dy = pts[i + 1].y - ay;
        const double len2 = dx * dx + dy * dy;
        // Two equal points in a row give a length of zero; t = 0 then measures to the point itself
        // instead of dividing by zero.
        double t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
        // Keeps the nearest place on the segment, which gives round ends. For (0,0) to (10,0) and
        // a centre at (12.5,0.5), t is 1.25, becomes 1, and the distance is about 2.55.
        t = std::clamp(t, 0.0, 1.0);
        best = std::min(best, std::hypot(px - ax - t * dx, py - ay - t * dy));
      }
    }
    e = best - area.stroke_width / 2;
  } else {
    const double a = area.w / 2.0, b = area.h / 2.0;
    const double dx = px - (area.x + a), dy = py - (area.y + b);
    if (area.shape == RedactShape::Ellipse) {
      // Exact for a circle, a scaled estimate otherwise. With half axes 10 and 5, a centre 5
      // pixels beyond the long end gives 5 * (1.5 - 1) = 2.5, so the soft edge is wider along the
      // long axis. Neither half axis may be zero.
      e = std::min(a, b) * (std::hypot(dx / a, dy / b) - 1);
    } else {
      // Held to half the shorter side, so an oversized radius gives fully round ends rather than a
      // broken shape.
      const double r = std::min({double(area.radius), a, b});
      // Measured from the corner of the rectangle shrunk by r. In a 10 by 10 area with radius 2,
      // the corner pixel has dx = dy = 4.5, so both are 1.5 and e is 2.12 - 2 = 0.12, just
      // outside.
      const double qx = std::fabs(dx) - a + r, qy = std::fabs(dy) - b + r;
      e = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
    }
  }
  if (e <= 0) return 1;
  const double f = area.feather;
  // A zero feather must leave here, before the division by f.
  if (f == 0 || e >= f) return 0;
  // Smooth fall without a visible kink at either end: with a feather of 4 and e = 1, t is 0.75 and
  // the weight about 0.84.
  const double t = 1 - e / f;
  return t * t * (3 - 2 * t);
}

namespace {

struct Rect {
  std::uint32_t x0, y0, x1, y1;  // exclusive ends
  std::uint32_t w() const { return x1 - x0; }
  std::uint32_t h() const { return y1 - y0; }
};

// The separable Gaussian of one blur. A sigma too small to build a Gaussian from (not a normal
// float) gives the identity kernel rather than weights of NaN.
std::vector<float> gaussian_kernel(float radius) {
  const float sigma = radius / 2;
  if (!std::isnormal(sigma)) return {0.0f, 1.0f, 0.0f};
  // The tap count grows with sigma: a radius of 4 gives sigma 2 and 11 taps. Small sigmas fall
  // below 3, as 0.5 gives 1, and are raised to 3.
  float kf = ((sigma - 0.8f) / 0.3f + 1) * 2 + 1;
  if (!(kf >= 3)) kf = 3;
  auto k = static_cast<std::int64_t>(kf);
  // An odd count gives the kernel a centre tap, so the blur does not shift the picture.
  if (k % 2 == 0) ++k;
  std::vector<float> w(static_cast<std::size_t>(k));
  const std::int64_t half = k / 2;
  const float norm = std::sqrt(2 * float(M_PI)) * sigma;
  float sum = 0;
  for (std::int64_t i = 0; i < k; ++i) {
    const float z = float(i - half) / sigma;
    w[std::size_t(i)] = std::exp(-0.5f * z * z) / norm;
    sum += w[std::size_t(i)];
  }
  if (!(sum > 0) || !std::isfinite(sum)) return {0.0f, 1.0f, 0.0f};
  // The cut tails and the sampling keep the raw weights from adding up to exactly 1; dividing by
  // the sum keeps a flat area at its own value.
  for (float& v : w) v /= sum;
  return w;
}

// Integer samples are clamped before the cast, since casting a float outside the range of T is
// undefined. Floating samples pass unchanged.
template <class T>
T round_sample(float v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v;
  } else {
    const float r = std::round(v);
    return static_cast<T>(std::clamp(r, 0.0f, float(std::numeric_limits<T>::max())));
  }
}

// The effect of a blur over the working rectangle: the picture cropped to it plus the pad,
// blurred in f32 with edge pixels repeated, values rounded in the sample type.
template <class T>
void blur_effect(std::span<const T> src, std::uint32_t pw, std::uint32_t ph, const Rect& work,
                 float radius, std::vector<double>& effect) {
  const float padf = std::ceil(3 * radius);
  // The cap keeps the float within what the integer cast can hold.
  const auto pad = static_cast<std::int64_t>(std::min(padf, 1e9f));
  // Signed 64-bit arithmetic lets the subtraction go below zero before it is clamped to the
  // picture.
  const auto cx0 = std::uint32_t(std::max<std::int64_t>(std::int64_t(work.x0) - pad, 0));
  const auto cy0 = std::uint32_t(std::max<std::int64_t>(std::int64_t(work.y0) - pad, 0));
  const auto cx1 = std::uint32_t(std::min<std::int64_t>(std::int64_t(work.x1) + pad, pw));
  const auto cy1 = std::uint32_t(std::min<std::int64_t>(std::int64_t(work.y1) + pad, ph));
  const std::size_t cw = cx1 - cx0, ch = cy1 - cy0;
  const std::vector<float> k = gaussian_kernel(radius);
  // The kernel reaches no further than the pad: for radius 10 it has 31 taps and reaches 15
  // pixels, against a pad of 30. Pixels of the working rectangle therefore meet repeated edges
  // only at the picture's own border.
  const std::int64_t half = std::int64_t(k.size()) / 2;
  // Along rows over the whole crop.
  std::vector<float> across(cw * ch * 4);
  for (std::size_t y = 0; y < ch; ++y) {
    const T* row = src.data() + ((cy0 + y) * std::size_t(pw) + cx0) * 4;
    for (std::size_t x = 0; x < cw; ++x)
      for (unsigned c = 0; c < 4; ++c) {
        float sum = 0;
        for (std::size_t i = 0; i < k.size(); ++i) {
          const std::int64_t sx = std::clamp<std::int64_t>(std::int64_t(x) + std::int64_t(i) - half,
                                                           0, std::int64_t(cw) - 1);
          sum += k[i] * float(row[std::size_t(sx) * 4 + c]);
        }
        across[(y * cw + x) * 4 + c] = sum;
      }
  }
  // Along columns, only where the working rectangle needs it.
  for (std::uint32_t y = work.y0; y < work.y1; ++y)
    for (std::uint32_t x = work.x0; x < work.x1; ++x) {
      // Three coordinate systems meet here: x and y count in the picture, lx and ly in the padded
      // crop, and the output index in the working rectangle.
      const std::size_t lx = x - cx0;
      const std::int64_t ly = std::int64_t(y) - cy0;
      double* out = effect.data() + ((std::size_t(y - work.y0) * work.w()) + (x - work.x0)) * 4;
      for (unsigned c = 0; c < 4; ++c) {
        float sum = 0;
        for (std::size_t i = 0; i < k.size(); ++i) {
          const std::int64_t sy =
              std::clamp<std::int64_t>(ly + std::int64_t(i) - half, 0, std::int64_t(ch) - 1);
          sum += k[i] * across[(std::size_t(sy) * cw + lx) * 4 + c];
        }
        out[c] = double(round_sample<T>(sum));
      }
    }
}

// Goes in fixed steps: working rectangle, mask, effect, blend. The effect is finished in its own
// buffer before the first write to px, because mosaic and blur must read the untouched picture. px
// has to hold four samples per pixel.
template <class T>
void redact_samples(std::span<T> px, std::uint32_t pw, std::uint32_t ph, const RedactArea& area,
                    const Kind& kind) {
  const std::uint32_t f = area.feather;
  // The area grown by the feather on each side and clipped to the picture. The comparison avoids
  // unsigned wrap, so x = 5 with a feather of 8 starts at 0, and the right and bottom sums are
  // made in 64 bits.
  const Rect work{area.x > f ? area.x - f : 0, area.y > f ? area.y - f : 0,
                  std::uint32_t(std::min<std::uint64_t>(std::uint64_t(area.x) + area.w + f, pw)),
                  std::uint32_t(std::min<std::uint64_t>(std::uint64_t(area.y) + area.h + f, ph))};
  const std::size_t ww = work.w(), wh = work.h();
  std::vector<double> mask(ww * wh);
  for (std::size_t y = 0; y < wh; ++y)
    for (std::size_t x = 0; x < ww; ++x)
      mask[y * ww + x] =
          redaction_coverage(area, std::uint32_t(work.x0 + x), std::uint32_t(work.y0 + y));
  std::vector<double> effect(ww * wh * 4, 0.0);
  auto at = [&](std::size_t x, std::size_t y) -> const T* {
    return px.data() + ((work.y0 + y) * std::size_t(pw) + work.x0 + x) * 4;
  };
  constexpr double kMax = std::is_floating_point_v<T> ? 1.0 : double(std::numeric_limits<T>::max());

  if (const auto* m = std::get_if<Mosaic>(&kind)) {
    // Must be at least 1, as it divides below and steps both loops; redact_area refuses 0.
    const std::int64_t b = m->block;
    // The grid is anchored on the area's own corner and may start left of or above the picture.
    const std::int64_t gx = std::int64_t(area.x) - b * ((std::int64_t(area.x - work.x0) + b - 1) / b);
    // Steps back by whole blocks until the feathered edge is covered. With area.y = 10, work.y0 =
    // 7 and blocks of 4, one step back gives 6, so blocks start at rows 6, 10 and 14.
    const std::int64_t gy = std::int64_t(area.y) - b * ((std::int64_t(area.y - work.y0) + b - 1) / b);
    for (std::int64_t cy = gy; cy < std::int64_t(work.y1); cy += b)
      for (std::int64_t cx = gx; cx < std::int64_t(work.x1); cx += b) {
        const std::size_t x0 = std::size_t(std::max<std::int64_t>(cx, work.x0) - work.x0);
        const std::size_t y0 = std::size_t(std::max<std::int64_t>(cy, work.y0) - work.y0);
        const std::size_t x1 = std::size_t(std::min<std::int64_t>(cx + b, work.x1) - work.x0);
        const std::size_t y1 = std::size_t(std::min<std::int64_t>(cy + b, work.y1) - work.y0);
        double sum[4] = {0, 0, 0, 0};
        std::size_t count = 0;
        for (std::size_t y = y0; y < y1; ++y)
          for (std::size_t x = x0; x < x1; ++x) {
            // Pixels outside the mask stay out of the average, so surroundings that are not being
            // hidden do not colour the block.
            if (!(mask[y * ww + x] > 0)) continue;
            const T* p = at(x, y);
            for (unsigned c = 0; c < 4; ++c) sum[c] += double(p[c]);
            ++count;
          }
        // Avoids dividing by zero; the effect stays 0 there and is not used, since the blend skips
        // pixels with no mask.
        if (count == 0) continue;
        for (std::size_t y = y0; y < y1; ++y)
          for (std::size_t x = x0; x < x1; ++x)
            for (unsigned c = 0; c < 4; ++c) effect[(y * ww + x) * 4 + c] = sum[c] / double(count);
      }
  } else if (const auto* bl = std::get_if<Blur>(&kind)) {
    blur_effect<T>(std::span<const T>(px.data(), px.size()), pw, ph, work, bl->radius, effect);
  } else {
    const auto& rgba = std::get<Fill>(kind).rgba;
    // Colour bytes are scaled to the sample range: 128 becomes 32896 in 16-bit samples and about
    // 0.502 in floating ones.
    for (std::size_t i = 0; i < ww * wh; ++i)
      for (unsigned c = 0; c < 4; ++c) effect[i * 4 + c] = rgba[c] / 255.0 * kMax;
  }

  for (std::size_t y = 0; y < wh; ++y)
    for (std::size_t x = 0; x < ww; ++x) {
      const double m = mask[y * ww + x];
      // Pixels without coverage keep their exact samples.
      if (m == 0) continue;
      T* p = px.data() + ((work.y0 + y) * std::size_t(pw) + work.x0 + x) * 4;
      const double* e = effect.data() + (y * ww + x) * 4;
      for (unsigned c = 0; c < 4; ++c) {
        // Full coverage takes the effect alone, so nothing of the old sample enters the result. In
        // between it mixes: 100 and 200 at a mask of 0.25 give 125.
        const double v = m >= 1 ? e[c] : double(p[c]) * (1 - m) + e[c] * m;
        if constexpr (std::is_floating_point_v<T>)
          p[c] = static_cast<T>(v);
        else
          p[c] = static_cast<T>(std::clamp(v, 0.0, kMax));  // truncated toward zero
      }
    }
}

}  // namespace

// Checks nothing itself: the picture must already have four channels, and area and kind must be
// within the limits that redact_area enforces. The sample type held by the picture selects the
// version that runs.
Picture apply_redaction(Picture rgba, const RedactArea& area, const Kind& kind) {
  std::visit(
      [&](auto& s) {
        using T = typename std::decay_t<decltype(s)>::value_type;
        redact_samples<T>(std::span<T>(s), rgba.width, rgba.height, area, kind);
      },
      rgba.samples);
  return rgba;
}

Result<Picture> redact_area(Picture picture, const RedactArea& area, const Kind& kind) {
  // The sums are made in 64 bits; in 32 bits a large x plus w could wrap to a small number and
  // pass.
  if (area.w == 0 || area.h == 0 || std::uint64_t(area.x) + area.w > picture.width ||
      std::uint64_t(area.y) + area.h > picture.height)
    return fail(fmt::format(fmt::runtime(kRedactAreaText), picture.width, picture.height));
  if (const auto* m = std::get_if<Mosaic>(&kind)) {
    if (m->block < 1 || m->block > kMaxMosaicBlock)
      return fail(fmt::format(fmt::runtime(kMosaicText), kMaxMosaicBlock));
  } else if (const auto* b = std::get_if<Blur>(&kind)) {
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(b->radius > 0 && b->radius <= kMaxBlurRadius))
      return fail(fmt::format(fmt::runtime(kBlurText), kMaxBlurRadius));
  }
  if (area.radius > kMaxCornerRadius || area.feather > kMaxFeather)
    return fail(fmt::format(fmt::runtime(kRadiusFeatherText), kMaxCornerRadius, kMaxFeather));
  // Conversion comes after the checks, so a refused request does not pay for it.
  return apply_redaction(picture::to_rgba(std::move(picture)), area, kind);
}

// Turns the stroke into an area by taking its bounding box, then hands over to redact_area for the
// remaining checks and the drawing.
Result<Picture> redact_brush(Picture picture, std::span<const Point> points, double width,
                             const Kind& kind, std::uint32_t feather) {
  const bool finite = std::all_of(points.begin(), points.end(), [](const Point& p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
  });
  // Comes before points[0] is read and before coordinates are cast to integers, so an empty list
  // or a non-finite point does not get that far.
  if (!(width > 0 && width <= kMaxBrushWidth) || points.empty() ||
      points.size() > kMaxBrushPoints || !finite)
    return fail(fmt::format(fmt::runtime(kBrushText), kMaxBrushPoints, kMaxBrushWidth));
  double lx = points[0].x, hx = lx, ly = points[0].y, hy = ly;
  for (const Point& p : points) {
    lx = std::min(lx, p.x), hx = std::max(hx, p.x);
    ly = std::min(ly, p.y), hy = std::max(hy, p.y);
  }
  const double half = width / 2;
  // The box covers the stroke without its feather, which redact_samples adds later. A single point
  // at x = 10.2 with width 4 spans 8.2 to 12.2 and gives columns 8 up to, but not including, 13.
  const double x0 = std::floor(std::max(lx - half, 0.0)), y0 = std::floor(std::max(ly - half, 0.0));
  const double x1 = std::ceil(std::min(hx + half, double(picture.width)));
  const double y1 = std::ceil(std::min(hy + half, double(picture.height)));
  // Catches a stroke wholly off the picture. At x = -10 with width 4 the box runs from 0 to -8,
  // and casting that negative width to unsigned below would be undefined.
  if (x0 >= x1 || y0 >= y1)
    return fail(fmt::format(fmt::runtime(kRedactAreaText), picture.width, picture.height));
  RedactArea area;
  area.x = std::uint32_t(x0);
  area.y = std::uint32_t(y0);
  area.w = std::uint32_t(x1 - x0);
  area.h = std::uint32_t(y1 - y0);
  // A set stroke makes redaction_coverage ignore the shape and radius of the area; the box then
  // only bounds the work.
  area.stroke = std::vector<Point>(points.begin(), points.end());
  area.stroke_width = width;
  area.feather = feather;
  return redact_area(std::move(picture), area, kind);
}

}  // namespace tw::imgedit
