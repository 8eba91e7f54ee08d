/*
 * Works out, for one axis of a resize, which source samples each output position reads and how
 * strongly. The weights come from a windowed sinc and are normalised per position.
 */
#include "core/picture/lanczos.h"

#include <algorithm>
#include <cmath>

namespace tw::picture {

double lanczos3(double x) {
  x = std::fabs(x);
  // At zero the formula below would divide 0 by 0; its limit there is 1.
  if (x < 1e-12) return 1;
  if (x >= 3) return 0;
  const double px = M_PI * x;
  return 3 * std::sin(px) * std::sin(px / 3) / (px * px);
}

std::vector<LanczosTap> lanczos3_taps(std::uint32_t from, std::uint32_t to) {
  const double scale = double(to) / from;
  const double stretch = scale < 1 ? 1 / scale : 1;
  const double support = 3 * stretch;
  std::vector<LanczosTap> out(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    // Maps pixel centres, not edges: from 4 samples to 2, output 0 is centred on source 0.5.
    const double centre = (i + 0.5) / scale - 0.5;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support)) + 1;
    const auto hi = static_cast<std::int64_t>(std::floor(centre + support));
    const std::int64_t first = std::max<std::int64_t>(lo, 0);
    const std::int64_t last = std::min<std::int64_t>(hi, std::int64_t{from} - 1);
    LanczosTap& t = out[i];
    t.first = static_cast<std::size_t>(first);
    double sum = 0;
    for (std::int64_t j = first; j <= last; ++j) {
      const double w = lanczos3((j - centre) / stretch);
      t.weights.push_back(static_cast<float>(w));
      sum += w;
    }
    // Makes up for taps cut off at the edges, so a flat area keeps its value.
    if (sum != 0)
      for (auto& w : t.weights) w = static_cast<float>(w / sum);
  }
  return out;
}

}  // namespace tw::picture
