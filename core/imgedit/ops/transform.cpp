// Turns, mirrors, crops and the Lanczos resize, each for every pixel layout: the samples are moved
// or filtered in their own type, so no layout loses precision on the way.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/imgedit/ops/ops.h"
#include "core/picture/lanczos.h"

namespace tw::imgedit {

using picture::Picture;

namespace {

// Copies every pixel to the place `to` gives it in an out_w × out_h picture.
template <class Map>
Picture remap(const Picture& in, std::uint32_t out_w, std::uint32_t out_h, Map to) {
  // The output starts as zeros and is filled only where `to` points, so `to` has to send each
  // input pixel to a different place inside out_w × out_h.
  Picture out = Picture::zeroed(out_w, out_h, in.layout);
  const unsigned c = picture::channels_of(in.layout);
  std::visit(
      [&](const auto& src) {
        using T = typename std::decay_t<decltype(src)>::value_type;
        auto dst = out.as<T>();
        for (std::uint32_t y = 0; y < in.height; ++y)
          for (std::uint32_t x = 0; x < in.width; ++x) {
            const auto [tx, ty] = to(x, y);
            const T* s = src.data() + (std::size_t(y) * in.width + x) * c;
            std::copy(s, s + c, dst.data() + (std::size_t(ty) * out_w + tx) * c);
          }
      },
      in.samples);
  return out;
}

// The Lanczos filter has negative weights and can overshoot near sharp edges. For 8-bit samples
// -3.2 is stored as 0 and 260 as 255; floating samples keep the overshoot.
template <class T>
T store(float v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v;
  } else {
    const float r = std::round(v);  // halves away from zero
    return static_cast<T>(std::clamp(r, 0.0f, float(std::numeric_limits<T>::max())));
  }
}

// Resizes in two one-dimensional passes. Each tap entry names the first source index and the
// weights from there on, so output x is a weighted sum of neighbouring source pixels, taken
// channel by channel.
template <class T>
std::vector<T> lanczos(std::span<const T> in, std::uint32_t w, std::uint32_t h, unsigned c,
                       std::uint32_t nw, std::uint32_t nh) {
  const auto across = picture::lanczos3_taps(w, nw);
  const auto down = picture::lanczos3_taps(h, nh);
  // Across first, then down; the middle picture is nw × h floats.
  std::vector<float> middle(std::size_t(nw) * h * c);
  for (std::uint32_t y = 0; y < h; ++y) {
    const T* row = in.data() + std::size_t(y) * w * c;
    float* m = middle.data() + std::size_t(y) * nw * c;
    for (std::uint32_t x = 0; x < nw; ++x) {
      const picture::LanczosTap& t = across[x];
      for (unsigned k = 0; k < c; ++k) {
        float sum = 0;
        for (std::size_t j = 0; j < t.weights.size(); ++j)
          sum += t.weights[j] * float(row[(t.first + j) * c + k]);
        m[std::size_t(x) * c + k] = sum;
      }
    }
  }
  std::vector<T> out(std::size_t(nw) * nh * c);
  // Holds one output row. Adding whole rows of the middle picture, weight by weight, reads memory
  // in order instead of jumping down each column.
  std::vector<float> acc(std::size_t(nw) * c);
  for (std::uint32_t y = 0; y < nh; ++y) {
    const picture::LanczosTap& t = down[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (std::size_t j = 0; j < t.weights.size(); ++j) {
      const float wgt = t.weights[j];
      const float* m = middle.data() + (t.first + j) * nw * c;
      for (std::size_t i = 0; i < acc.size(); ++i) acc[i] += wgt * m[i];
    }
    T* o = out.data() + std::size_t(y) * nw * c;
    // Rounding and clamping happen only here; doing it after the first pass as well would lose
    // precision and cut overshoot that the second pass may balance.
    for (std::size_t i = 0; i < acc.size(); ++i) o[i] = store<T>(acc[i]);
  }
  return out;
}

}  // namespace

// Full turns are dropped first, so 450 acts as 90. Other angles are refused, and the message shows
// the reduced one: 405 is reported as 45.
Result<Picture> rotate_picture(Picture in, std::uint16_t deg) {
  const unsigned turn = deg % 360;
  const std::uint32_t w = in.width, h = in.height;
  switch (turn) {
    case 0:
      return in;
    case 90:  // clockwise: the left column becomes the top row
      // Width and height change places. In a picture 3 wide and 2 high, the bottom left pixel
      // (0,1) goes to (0,0) and the top left one to (1,0).
      return remap(in, h, w, [h](std::uint32_t x, std::uint32_t y) {
        return std::pair{h - 1 - y, x};
      });
    case 180:
      return remap(in, w, h, [w, h](std::uint32_t x, std::uint32_t y) {
        return std::pair{w - 1 - x, h - 1 - y};
      });
    case 270:
      // A quarter turn the other way: with width 3, the top right pixel (2,0) goes to (0,0).
      return remap(in, h, w, [w](std::uint32_t x, std::uint32_t y) {
        return std::pair{y, w - 1 - x};
      });
    default:
      return fail(fmt::format(fmt::runtime(kRotateText), turn));
  }
}

// Works in place on the picture it was given by value, swapping mirrored pairs, so no second
// buffer is needed.
Picture flip_picture(Picture in, bool horizontal) {
  const unsigned c = picture::channels_of(in.layout);
  const std::uint32_t w = in.width, h = in.height;
  std::visit(
      [&](auto& s) {
        auto* d = s.data();
        if (horizontal) {
          for (std::uint32_t y = 0; y < h; ++y) {
            auto* row = d + std::size_t(y) * w * c;
            // Stops at half the width, since going on would swap the pairs back. At width 5
            // columns 0 and 4, then 1 and 3, change places and column 2 stays. Whole pixels are
            // swapped, so the channel order is kept.
            for (std::uint32_t x = 0; x < w / 2; ++x)
              std::swap_ranges(row + std::size_t(x) * c, row + std::size_t(x + 1) * c,
                               row + std::size_t(w - 1 - x) * c);
          }
        } else {
          const std::size_t stride = std::size_t(w) * c;
          // The same pairing by rows; the middle row of an odd height stays where it is.
          for (std::uint32_t y = 0; y < h / 2; ++y)
            std::swap_ranges(d + y * stride, d + (y + 1) * stride, d + (h - 1 - y) * stride);
        }
      },
      in.samples);
  return in;
}

Result<Picture> crop_picture(const Picture& in, const Crop& box) {
  // Summed in 64 bits, so a large offset plus size cannot wrap round and pass the check below.
  const std::uint64_t right = std::uint64_t(box.x) + box.w, bottom = std::uint64_t(box.y) + box.h;
  if (box.w == 0 || box.h == 0 || right > in.width || bottom > in.height)
    return fail(fmt::format(fmt::runtime(kCropText), in.width, in.height));
  Picture out = Picture::zeroed(box.w, box.h, in.layout);
  const unsigned c = picture::channels_of(in.layout);
  std::visit(
      [&](const auto& src) {
        using T = typename std::decay_t<decltype(src)>::value_type;
        auto dst = out.as<T>();
        for (std::uint32_t y = 0; y < box.h; ++y) {
          // Start of the box's row y in the source: in a picture 100 wide, a box at x = 10, y = 5
          // begins at pixel 510, times the channel count.
          const T* s = src.data() + ((std::size_t(box.y) + y) * in.width + box.x) * c;
          std::copy(s, s + std::size_t(box.w) * c, dst.data() + std::size_t(y) * box.w * c);
        }
      },
      in.samples);
  return out;
}

Result<Picture> resize_picture(Picture in, std::uint32_t w, std::uint32_t h) {
  // The target size is checked before anything is allocated for it.
  if (auto refused = picture::check_image_dimensions(w, h))
    return fail(std::move(*refused));
  // An unchanged size returns the samples exactly as they were, without filtering or rounding.
  if (w == in.width && h == in.height) return in;
  const unsigned c = picture::channels_of(in.layout);
  Picture out;
  out.width = w;
  out.height = h;
  out.layout = in.layout;
  std::visit(
      [&](const auto& src) {
        using T = typename std::decay_t<decltype(src)>::value_type;
        // The result has the same sample type as the source, which keeps it in step with the
        // layout copied above.
        out.samples = lanczos<T>(std::span<const T>(src), in.width, in.height, c, w, h);
      },
      in.samples);
  return out;
}

}  // namespace tw::imgedit
