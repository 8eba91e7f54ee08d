/*
 * Reduces an RGBA picture to a palette of at most 256 colours and one index a pixel. A first pass
 * counts the distinct opaque colours; if they fit, they become the palette unchanged, otherwise
 * median cut groups them and each group gives its average. A second pass maps every pixel,
 * remembering the answer for each colour. Pixels with alpha below 128 share index 0, which is set
 * aside only when there are such pixels.
 */
#include "core/imgedit/encode/quantise.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace tw::imgedit {

namespace {

using Colour = std::array<std::uint8_t, 3>;

// A half-open range. The boxes divide the list without gaps, and sorting inside one leaves the
// others as they are.
struct Box {
  std::size_t begin, end;  // into the sorted colour list
};

// Packs the colour as 0xRRGGBB; alpha is left out, so a colour counts once whatever its opacity.
std::uint32_t key_of(const std::uint8_t* p) { return std::uint32_t(p[0]) << 16 | p[1] << 8 | p[2]; }

}  // namespace

Quantised quantise_rgba8(const picture::Picture& rgba8) {
  const auto s = rgba8.as<std::uint8_t>();
  const std::size_t n = rgba8.pixel_count();
  Quantised q;
  q.indices.resize(n);
  bool any_transparent = false;
  // The distinct opaque colours with their counts.
  std::unordered_map<std::uint32_t, std::uint32_t> counts;
  for (std::size_t i = 0; i < n; ++i) {
    if (s[i * 4 + 3] < 128) {
      any_transparent = true;
      continue;
    }
    ++counts[key_of(&s[i * 4])];
  }
  const std::size_t room = any_transparent ? 255 : 256;
  if (any_transparent) q.transparent = 0;
  const std::uint8_t first = any_transparent ? 1 : 0;
  if (any_transparent) q.palette.push_back({0, 0, 0});

  std::unordered_map<std::uint32_t, std::uint8_t> index_of;
  if (counts.size() <= room) {
    for (const auto& [key, count] : counts) {
      index_of[key] = std::uint8_t(q.palette.size());
      q.palette.push_back({std::uint8_t(key >> 16), std::uint8_t(key >> 8), std::uint8_t(key)});
    }
  } else {
    struct Entry {
      Colour c;
      std::uint32_t count;
    };
    std::vector<Entry> colours;
    colours.reserve(counts.size());
    for (const auto& [key, count] : counts)
      colours.push_back({{std::uint8_t(key >> 16), std::uint8_t(key >> 8), std::uint8_t(key)}, count});
    std::vector<Box> boxes = {{0, colours.size()}};
    // Split the box with the widest channel range (weighted by its pixels) at its median.
    while (boxes.size() < room) {
      // One past the last box means that none has been chosen yet.
      std::size_t best = boxes.size();
      unsigned best_channel = 0;
      double best_score = 0;
      for (std::size_t b = 0; b < boxes.size(); ++b) {
        if (boxes[b].end - boxes[b].begin < 2) continue;
        std::uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
        std::uint64_t pixels = 0;
        for (std::size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
          for (unsigned c = 0; c < 3; ++c)
            lo[c] = std::min(lo[c], colours[i].c[c]), hi[c] = std::max(hi[c], colours[i].c[c]);
          pixels += colours[i].count;
        }
        for (unsigned c = 0; c < 3; ++c) {
          // The root softens the weight of the pixels: a range of 100 over 400 pixels scores 2000
          // and beats a range of 150 over 100 pixels, at 1500.
          const double score = double(hi[c] - lo[c]) * std::sqrt(double(pixels));
          if (score > best_score) best_score = score, best = b, best_channel = c;
        }
      }
      if (best == boxes.size()) break;
      Box& box = boxes[best];
      auto first_it = colours.begin() + std::ptrdiff_t(box.begin);
      auto last_it = colours.begin() + std::ptrdiff_t(box.end);
      std::sort(first_it, last_it, [c = best_channel](const Entry& a, const Entry& b) {
        return a.c[c] < b.c[c];
      });
      std::uint64_t total = 0, half = 0;
      for (auto it = first_it; it != last_it; ++it) total += it->count;
      std::size_t cut = box.begin + 1;
      // Stops before the last colour, so both parts keep at least one. With counts 5, 1, 1, 1 the
      // first colour already holds half of the 8 pixels and is cut off alone.
      for (std::size_t i = box.begin; i < box.end - 1; ++i) {
        half += colours[i].count;
        cut = i + 1;
        if (half * 2 >= total) break;
      }
      const Box upper{cut, box.end};
      // Set before push_back, which may move the boxes and leave the reference dangling.
      box.end = cut;
      boxes.push_back(upper);
    }
    for (const Box& b : boxes) {
      double sum[3] = {0, 0, 0}, weight = 0;
      for (std::size_t i = b.begin; i < b.end; ++i) {
        for (unsigned c = 0; c < 3; ++c) sum[c] += double(colours[i].c[c]) * colours[i].count;
        weight += colours[i].count;
      }
      // Average by pixel count, rounded: 10 three times and 20 once give 12.5, stored as 13.
      q.palette.push_back({std::uint8_t(sum[0] / weight + 0.5), std::uint8_t(sum[1] / weight + 0.5),
                           std::uint8_t(sum[2] / weight + 0.5)});
    }
  }
  const auto nearest = [&](const std::uint8_t* p) {
    std::uint8_t best = first;
    int best_d = 1 << 30;
    // Starts after the transparent slot, or opaque black would match its 0, 0, 0 and vanish.
    for (std::size_t i = first; i < q.palette.size(); ++i) {
      const int dr = p[0] - q.palette[i][0], dg = p[1] - q.palette[i][1], db = p[2] - q.palette[i][2];
      const int d = dr * dr + dg * dg + db * db;
      if (d < best_d) best_d = d, best = std::uint8_t(i);
    }
    return best;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* p = &s[i * 4];
    if (p[3] < 128) {
      q.indices[i] = 0;
      continue;
    }
    const std::uint32_t key = key_of(p);
    auto it = index_of.find(key);
    // Only reached after median cut; each distinct colour is searched for once and then found in
    // the map.
    if (it == index_of.end()) it = index_of.emplace(key, nearest(p)).first;
    q.indices[i] = it->second;
  }
  // A picture without pixels still gets one palette entry.
  if (q.palette.empty()) q.palette.push_back({0, 0, 0});
  return q;
}

}  // namespace tw::imgedit
