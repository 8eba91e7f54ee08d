/*
 * Reads a page of vertical columns by cutting it into glyphs and setting each column out again as
 * horizontal strips, which the engine reads as single lines. ocr_vertical_page drives the work: it
 * greys the picture, marks ink by an Otsu threshold, and has find_text_columns take out rules,
 * estimate the glyph size and split the page into columns, each cut into boxes by
 * segment_column_glyphs. The boxes are then cropped from the grey picture, scaled into 48-pixel
 * cells and passed to ocr_recognize. Masks are row-major bytes holding 0 or 1, and a box's right
 * and bottom lie one past its last pixel.
 */
#include "core/ocr/engine/vertical.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "base/utf8.h"

namespace tw::ocr {

namespace {

using std::int64_t;
using std::uint32_t;

Box unite(const Box& a, const Box& b) {
  const uint32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
  return {x, y, std::max(a.right(), b.right()) - x, std::max(a.bottom(), b.bottom()) - y};
}

// --- resampling ----------------------------------------------------------------------------

double catmull_rom(double x) {
  x = std::fabs(x);
  // The curve is 1 at 0 and falls to 0 at 1 and 2, but dips below 0 between those two (-0.0625 at
  // 1.5). Resampled values can therefore leave the range of their inputs.
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

double triangle(double x) {
  x = std::fabs(x);
  return x < 1 ? 1 - x : 0;
}

// One pass of a separable resampling of a grey picture along one axis. The filter is widened by
// the scale when shrinking, and samples beyond the edges are left out (the weights that remain
// are normalised).
std::vector<double> resample_axis(const std::vector<double>& in, uint32_t w, uint32_t h,
                                  uint32_t out_len, bool vertical, double (*filter)(double),
                                  double support) {
  const uint32_t in_len = vertical ? h : w;
  const uint32_t other = vertical ? w : h;
  std::vector<double> out(static_cast<std::size_t>(out_len) * other);
  // Input samples per output sample. Halving a length gives 2, so a filter with support 2 reaches
  // 4 samples to each side; when enlarging, the scale stays at 1 and the filter keeps its own
  // width.
  const double ratio = static_cast<double>(in_len) / out_len;
  const double scale = std::max(ratio, 1.0);
  const double reach = support * scale;
  std::vector<double> weights;
  for (uint32_t i = 0; i < out_len; ++i) {
    // Pixel centres lie at halves. With a ratio of 2, output 0 is centred at 1.0, midway between
    // input samples 0 (at 0.5) and 1 (at 1.5).
    const double center = (i + 0.5) * ratio;
    const int64_t first = std::max<int64_t>(0, static_cast<int64_t>(std::floor(center - reach)));
    const int64_t last =
        std::min<int64_t>(in_len - 1, static_cast<int64_t>(std::ceil(center + reach)));
    weights.clear();
    double sum = 0;
    for (int64_t j = first; j <= last; ++j) {
      const double wt = filter((j + 0.5 - center) / scale);
      weights.push_back(wt);
      sum += wt;
    }
    // Keeps the division below defined when the weights add up to nothing.
    if (sum == 0) sum = 1;
    for (uint32_t o = 0; o < other; ++o) {
      double acc = 0;
      for (int64_t j = first; j <= last; ++j) {
        const std::size_t src =
            vertical ? static_cast<std::size_t>(j) * w + o : static_cast<std::size_t>(o) * w + j;
        acc += in[src] * weights[static_cast<std::size_t>(j - first)];
      }
      // The horizontal pass changes the row length, so its output rows are out_len apart; the
      // vertical pass keeps rows of w.
      const std::size_t dst = vertical ? static_cast<std::size_t>(i) * w + o
                                       : static_cast<std::size_t>(o) * out_len + i;
      out[dst] = acc / sum;
    }
  }
  return out;
}

// Resamples a grey picture to nw × nh: the vertical pass, then the horizontal one.
std::vector<std::uint8_t> resample(const std::vector<std::uint8_t>& grey, uint32_t w, uint32_t h,
                                   uint32_t nw, uint32_t nh, double (*filter)(double),
                                   double support) {
  std::vector<double> values(grey.begin(), grey.end());
  values = resample_axis(values, w, h, nh, true, filter, support);
  // The first pass has already changed the height, hence nh here. The values stay doubles between
  // the passes, so they are rounded only once, in the loop below, where the clamp catches the
  // overshoot of catmull_rom.
  values = resample_axis(values, w, nh, nw, false, filter, support);
  std::vector<std::uint8_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i)
    out[i] = static_cast<std::uint8_t>(std::clamp(std::lround(values[i]), 0L, 255L));
  return out;
}

// --- rules and components ------------------------------------------------------------------

// Clears from `clean` the long runs of ink along one axis: for every line of pixels, a window of
// five lines around it is walked; a run goes on over gaps of up to six steps and is cleared on
// that line when it is at least `limit` long.
void remove_rules(const std::vector<std::uint8_t>& ink, std::vector<std::uint8_t>& clean,
                  uint32_t W, uint32_t H, bool vertical_pass) {
  const uint32_t lines = vertical_pass ? W : H;  // the lines cleared
  const uint32_t steps = vertical_pass ? H : W;  // the walk along a line
  // A page 1600 wide clears horizontal runs from 200 pixels on, one 800 wide from 120, the
  // minimum. For vertical runs a height of 1600 gives 100.
  const uint32_t limit =
      vertical_pass ? std::max<uint32_t>(60, H / 16) : std::max<uint32_t>(120, W / 8);
  auto at = [&](uint32_t line, uint32_t step) {
    return vertical_pass ? static_cast<std::size_t>(step) * W + line
                         : static_cast<std::size_t>(line) * W + step;
  };
  for (uint32_t c = 0; c < lines; ++c) {
    // The window lets a slightly slanted rule, which moves from one pixel line to the next, still
    // count as one run. It also means that ink up to two lines beside a rule is cleared along with
    // it.
    const uint32_t lo = c >= 2 ? c - 2 : 0, hi = std::min(lines, c + 3);
    int64_t start = -1, last = -1;
    uint32_t gap = 0;
    // Clears from the first to the last inked step, so the gap that ended the run is not part of
    // its length. Runs are measured on `ink` and cleared in `clean`, so what one line clears
    // cannot shorten the run seen from its neighbour.
    auto end_run = [&] {
      if (start >= 0 && static_cast<uint64_t>(last + 1 - start) >= limit)
        for (int64_t s = start; s <= last; ++s) clean[at(c, static_cast<uint32_t>(s))] = 0;
      start = last = -1;
      gap = 0;
    };
    for (uint32_t s = 0; s < steps; ++s) {
      bool inked = false;
      for (uint32_t l = lo; l < hi && !inked; ++l) inked = ink[at(l, s)] != 0;
      if (inked) {
        if (start < 0) start = s;
        last = s;
        gap = 0;
      } else if (start >= 0 && ++gap == 7) {
        end_run();
      }
    }
    // A run that reaches the page edge has no gap after it and is closed here.
    end_run();
  }
}

// `pixels` holds flat indices (y * W + x) in the order the fill reached them; its size is the
// exact ink count that find_text_columns filters by.
struct Component {
  Box box;
  std::vector<uint32_t> pixels;
};

// The 8-connected components of `mask`, in raster order of their first pixel.
std::vector<Component> label_components(const std::vector<std::uint8_t>& mask, uint32_t W,
                                        uint32_t H) {
  std::vector<Component> out;
  std::vector<std::uint8_t> seen(mask.size(), 0);
  std::vector<uint32_t> stack;
  for (uint32_t start = 0; start < mask.size(); ++start) {
    if (!mask[start] || seen[start]) continue;
    Component comp;
    uint32_t min_x = W, min_y = H, max_x = 0, max_y = 0;
    seen[start] = 1;
    stack.push_back(start);
    while (!stack.empty()) {
      const uint32_t p = stack.back();
      stack.pop_back();
      comp.pixels.push_back(p);
      const uint32_t x = p % W, y = p / W;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // Signed, so that a step left of column 0 becomes -1 and is refused instead of wrapping
          // to a huge unsigned value.
          const int64_t nx = static_cast<int64_t>(x) + dx, ny = static_cast<int64_t>(y) + dy;
          if (nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
          const uint32_t q = static_cast<uint32_t>(ny) * W + static_cast<uint32_t>(nx);
          if (mask[q] && !seen[q]) {
            // Marked when pushed, not when popped; otherwise several neighbours could push the
            // same pixel and it would be counted more than once.
            seen[q] = 1;
            stack.push_back(q);
          }
        }
      }
    }
    comp.box = {min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
    out.push_back(std::move(comp));
  }
  return out;
}

// Adds up the mask bytes themselves, so it is a count only for masks of 0 and 1.
std::size_t ink_count(const std::vector<std::uint8_t>& mask, uint32_t W, const Box& b) {
  std::size_t n = 0;
  for (uint32_t y = b.y; y < b.bottom(); ++y)
    for (uint32_t x = b.x; x < b.right(); ++x) n += mask[static_cast<std::size_t>(y) * W + x];
  return n;
}

// `inverted` tells the strip step to flip the grey values, so that light glyphs on a dark ground
// also reach the engine dark on white.
struct GlyphBox {
  Box box;
  bool inverted = false;
};

// A dark block (light glyphs on a dark ground): its glyphs, found in the inverted ink.
void segment_inverted_block(const std::vector<std::uint8_t>& ink, uint32_t W, uint32_t g,
                            const Box& block, std::vector<GlyphBox>& kept) {
  // A margin of at least 3 pixels (6 for a g of 60) leaves out the rim of the block, where light
  // page around the dark ground would turn into ink once inverted.
  uint32_t m = g / 10;
  if (m < 4) m = 3;
  // Leaves room for the margins on both sides; without it the unsigned subtractions below could
  // wrap.
  if (block.width <= 3 * m || block.height <= g) return;
  // The inverted ink of the block alone, with the block's top-left as its origin.
  std::vector<std::uint8_t> inverted(static_cast<std::size_t>(block.width) * block.height);
  for (uint32_t y = 0; y < block.height; ++y)
    for (uint32_t x = 0; x < block.width; ++x)
      inverted[static_cast<std::size_t>(y) * block.width + x] =
          ink[static_cast<std::size_t>(block.y + y) * W + block.x + x] ^ 1;
  for (Box b : segment_column_glyphs(inverted.data(), block.width, m, block.width - m, m,
                                     block.height - m, (3 * g) / 4)) {
    // The boxes come back relative to the block and are moved to page coordinates, which the
    // cropping needs.
    b.x += block.x;
    b.y += block.y;
    kept.push_back({b, true});
  }
}

}  // namespace

// Turns clearly red pixels white before the grey conversion. (200, 40, 40) passes all three tests;
// a pale (255, 220, 215) passes the two differences (35 and 40) but fails the share, 3500 against
// 4080, and stays. The smaller of the two pixel counts keeps a short buffer from being overrun.
void remove_red_marks(RgbaPicture& picture) {
  const std::size_t n = std::min<std::size_t>(
      picture.pixels.size() / 4, static_cast<std::size_t>(picture.width) * picture.height);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t* p = &picture.pixels[i * 4];
    const int r = p[0], g = p[1], b = p[2];
    if (r - g >= 29 && r - b >= 35 && 100 * (r - g) > 16 * r) p[0] = p[1] = p[2] = p[3] = 255;
  }
}

// Picks the grey value that separates the dark and light classes by the largest between-class
// variance. The dark class includes the value itself, so callers must test with <=. On a tie the
// lowest value wins: a page of pure 0 and 255 gives 0. With a single grey value, or no pixels,
// there is nothing to separate and the answer is 128.
std::uint8_t otsu_threshold(const std::vector<std::uint8_t>& grey) {
  std::array<std::uint64_t, 256> hist{};
  for (std::uint8_t v : grey) ++hist[v];
  const double total = static_cast<double>(grey.size());
  double sum_all = 0;
  for (int t = 0; t < 256; ++t) sum_all += static_cast<double>(t) * hist[t];
  double count0 = 0, sum0 = 0, best = 0;
  int best_t = -1;
  for (int t = 0; t < 256; ++t) {
    count0 += hist[t];
    sum0 += static_cast<double>(t) * hist[t];
    const double count1 = total - count0;
    if (count0 == 0 || count1 == 0) continue;
    const double diff = sum0 / count0 - (sum_all - sum0) / count1;
    const double variance = count0 * count1 * diff * diff;
    if (variance > best) {
      best = variance;
      best_t = t;
    }
  }
  return best_t < 0 ? 128 : static_cast<std::uint8_t>(best_t);
}

// The tight box around the set pixels of the half-open range x0..x1, y0..y1, in mask coordinates,
// or none when nothing is set.
std::optional<Box> ink_bounds(const std::uint8_t* mask, std::size_t stride, uint32_t x0,
                              uint32_t x1, uint32_t y0, uint32_t y1) {
  uint32_t min_x = UINT32_MAX, min_y = UINT32_MAX, max_x = 0, max_y = 0;
  bool any = false;
  for (uint32_t y = y0; y < y1; ++y) {
    const std::uint8_t* row = mask + static_cast<std::size_t>(y) * stride;
    for (uint32_t x = x0; x < x1; ++x) {
      if (!row[x]) continue;
      any = true;
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
    }
  }
  if (!any) return std::nullopt;
  return Box{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
}

// Cuts one column into glyph boxes from top to bottom, where `a` is the expected glyph size. Rows
// of ink give the first boxes; their widths refine the size to a cell `v`; stacked parts are then
// merged, tall boxes cut, and specks and flat rules dropped. Merging must come before cutting, so
// that the cuts are made on whole stacks.
std::vector<Box> segment_column_glyphs(const std::uint8_t* mask, std::size_t stride, uint32_t x0,
                                       uint32_t x1, uint32_t y0, uint32_t y1, uint32_t a) {
  std::vector<Box> out;
  if (x0 >= x1 || y0 >= y1) return out;
  auto row_count = [&](uint32_t y) {
    uint32_t n = 0;
    const std::uint8_t* row = mask + static_cast<std::size_t>(y) * stride;
    for (uint32_t x = x0; x < x1; ++x) n += row[x] != 0;
    return n;
  };
  std::vector<uint32_t> profile(y1 - y0);
  for (uint32_t y = y0; y < y1; ++y) profile[y - y0] = row_count(y);

  // Runs of rows with at least two set pixels, bounded by their ink.
  std::vector<Box> boxes;
  for (uint32_t y = y0; y < y1;) {
    // One stray pixel in a row does not bridge the gap between two glyphs.
    if (profile[y - y0] < 2) {
      ++y;
      continue;
    }
    uint32_t end = y;
    while (end < y1 && profile[end - y0] >= 2) ++end;
    if (auto b = ink_bounds(mask, stride, x0, x1, y, end)) boxes.push_back(*b);
    y = end;
  }

  // The cell size: the typical width of the wider boxes.
  std::vector<uint32_t> widths;
  for (const Box& b : boxes)
    if (2 * b.width > a) widths.push_back(b.width);
  std::sort(widths.begin(), widths.end());
  // Of ten sorted widths this takes the seventh, and with none it falls back to `a`. The clamp
  // keeps a few odd boxes from moving the cell too far: for an `a` of 24 it lies between 18 and
  // 72.
  uint32_t v = widths.empty() ? a : widths[(6 * widths.size()) / 10];
  v = std::clamp(v, (3 * a) / 4, 3 * a);
  // The cell size is a divisor below.
  if (v == 0) v = 1;

  // Parts of one glyph stacked with a small gap become one box.
  std::vector<Box> merged;
  for (const Box& b : boxes) {
    if (!merged.empty()) {
      Box& prev = merged.back();
      // For a cell of 40, parts are joined while together they are at most 44 tall and no more
      // than 10 apart. Boxes arrive from top to bottom, so only the last merged one can be a
      // partner.
      const int64_t tall = static_cast<int64_t>(b.bottom()) - prev.y;
      const int64_t gap = std::max<int64_t>(0, static_cast<int64_t>(b.y) - prev.bottom());
      if (tall <= (11 * static_cast<int64_t>(v)) / 10 && gap <= v / 4) {
        prev = unite(prev, b);
        continue;
      }
    }
    merged.push_back(b);
  }

  // Boxes taller than one and a half cells are cut at the faintest rows near their nominal cuts.
  std::vector<Box> split;
  for (const Box& b : merged) {
    if (static_cast<uint64_t>(b.height) * 10 <= 15 * static_cast<uint64_t>(v)) {
      if (auto r = ink_bounds(mask, stride, x0, x1, b.y, b.bottom())) split.push_back(*r);
      continue;
    }
    // Height over cell size, rounded to the nearest count. For a cell of 40, a box 60 tall stays
    // whole above, while one 130 tall becomes (260 + 40) / 80 = 3 pieces with nominal cuts 43 and
    // 86 below its top, each free to move about 10 rows.
    const uint32_t pieces = std::max<uint32_t>(2, (2 * b.height + v) / (2 * v));
    std::vector<uint32_t> cuts{b.y};
    for (uint32_t k = 1; k < pieces; ++k) {
      const uint32_t nominal =
          b.y + static_cast<uint32_t>((static_cast<uint64_t>(k) * b.height) / pieces);
      const uint32_t lo = nominal >= v / 4 ? nominal - v / 4 : 0;
      const uint32_t hi = std::min(nominal + v / 4, b.bottom());
      uint32_t cut = nominal, least = UINT32_MAX;
      for (uint32_t y = lo; y < hi; ++y) {
        const uint32_t n = (y >= y0 && y < y1) ? profile[y - y0] : row_count(y);
        // On a tie the topmost row wins. The cut row itself goes to the lower piece.
        if (n < least) {
          least = n;
          cut = y;
        }
      }
      cuts.push_back(cut);
    }
    cuts.push_back(b.bottom());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i)
      if (cuts[i] < cuts[i + 1])
        if (auto r = ink_bounds(mask, stride, x0, x1, cuts[i], cuts[i + 1])) split.push_back(*r);
  }

  for (const Box& b : split) {
    // For an `a` of 24, a box with both sides under 12 is a speck, and one under 3 tall and over
    // 36 wide is a rule.
    const bool speck = std::max(b.width, b.height) * 2 < a;
    const bool rule = b.height * 8 < a && b.width > (3 * a) / 2;
    if (!speck && !rule) out.push_back(b);
  }
  return out;
}

// Finds the columns from left to right, each as its glyph boxes, together with the glyph mask and
// the glyph size g that later steps measure against. A page without pixels returns early with the
// default size and no columns.
TextColumns find_text_columns(const std::vector<std::uint8_t>& ink, uint32_t W, uint32_t H) {
  TextColumns result;
  result.glyph_mask.assign(ink.size(), 0);
  result.glyph_size = 24;
  if (W == 0 || H == 0) return result;

  std::vector<std::uint8_t> clean = ink;
  // Both passes measure on the untouched ink. If the second read `clean`, a rule crossed by one
  // already removed would be broken up at the crossing.
  remove_rules(ink, clean, W, H, true);
  remove_rules(ink, clean, W, H, false);
  const std::vector<Component> comps = label_components(clean, W, H);

  std::vector<uint32_t> sizes;
  for (const auto& c : comps)
    if (c.pixels.size() > 40 && c.box.width < W / 6 && c.box.height < H / 12)
      sizes.push_back(std::max(c.box.width, c.box.height));
  std::sort(sizes.begin(), sizes.end());
  uint32_t g = 24;
  if (!sizes.empty()) {
    // The upper quartile rather than the middle, because many components are only parts of a glyph
    // and pull the sizes down. With eight sizes it is the seventh. Anything below 9 becomes 8, so
    // that fractions such as g / 4 do not reach 0.
    g = sizes[(3 * sizes.size()) / 4];
    if (g < 9) g = 8;
  }
  result.glyph_size = g;

  std::vector<const Component*> glyphs;
  for (const auto& c : comps) {
    const uint64_t w = c.box.width, h = c.box.height;
    // Too large for a glyph, such as a picture or a frame. The tests below drop leftovers of rules
    // and dirt: for a g of 40, a stroke 4 wide and 30 tall is thin, and one 70 wide and 5 tall is
    // flat.
    if (w > 3ull * g || h > 4ull * g) continue;
    const bool thin = w * 4 < g && w * 5 < h && 4ull * g < 10 * h;
    const bool tiny = c.pixels.size() < 8;
    const bool speck = std::max(w, h) * 8 < g;
    const bool flat = h * 6 < g && w > (3ull * g) / 2;
    if (thin || tiny || speck || flat) continue;
    for (uint32_t p : c.pixels) result.glyph_mask[p] = 1;
    glyphs.push_back(&c);
  }

  std::vector<int64_t> profile(W, 0);
  for (const Component* c : glyphs) {
    // Narrow components such as small punctuation are left out of the profile, so that they do not
    // fill the gap between columns. They stay in the glyph mask and can still be boxed.
    if (static_cast<uint64_t>(c->box.width) * 3 < g) continue;
    for (uint32_t x = c->box.x; x < c->box.right(); ++x)
      for (uint32_t y = c->box.y; y < c->box.bottom(); ++y)
        profile[x] += result.glyph_mask[static_cast<std::size_t>(y) * W + x];
  }
  // For a g of 40 this averages 7 pixel columns; at the page edges the sum is divided by the
  // smaller number actually read.
  const int64_t reach = g / 12;
  std::vector<int64_t> smooth(W, 0);
  for (int64_t x = 0; x < W; ++x) {
    const int64_t lo = std::max<int64_t>(0, x - reach), hi = std::min<int64_t>(W - 1, x + reach);
    int64_t sum = 0;
    for (int64_t i = lo; i <= hi; ++i) sum += profile[i];
    smooth[x] = sum / (hi - lo + 1);
  }

  const int64_t noise = H / 250;
  const int64_t half = g / 2;
  std::vector<int64_t> cuts{0};
  for (int64_t x = 0; x < W; ++x) {
    const int64_t v = smooth[x];
    bool candidate = true;
    // Where columns nearly touch, the gap is never empty. It can still be cut when it is less than
    // half of the lower peak beside it: 9 between peaks of 20 and 30 qualifies, 10 does not.
    if (v > noise) {
      int64_t left = 0, right = 0;
      for (int64_t i = std::max<int64_t>(0, x - 2 * half); i < x; ++i)
        left = std::max(left, smooth[i]);
      for (int64_t i = x; i <= std::min<int64_t>(W - 1, x + 2 * half); ++i)
        right = std::max(right, smooth[i]);
      candidate = 2 * v < std::min(left, right);
    }
    if (!candidate) continue;
    bool lowest = true;
    for (int64_t i = std::max<int64_t>(0, x - half); i <= std::min<int64_t>(W - 1, x + half); ++i)
      if (smooth[i] < v) {
        lowest = false;
        break;
      }
    // In a flat gap every position ties for lowest, so the spacing limits the cuts to one each g /
    // 4 pixels. The empty slices between them are skipped below.
    if (lowest && x - cuts.back() >= static_cast<int64_t>(g / 4)) cuts.push_back(x);
  }
  cuts.push_back(W);

  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    int64_t first = -1, last = -1;
    for (int64_t x = cuts[i]; x < cuts[i + 1]; ++x)
      if (profile[x] > noise) {
        // Trims the slice to its inked part on the unsmoothed profile, because smoothing would
        // spread the edges outwards.
        if (first < 0) first = x;
        last = x;
      }
    if (first < 0) continue;
    const uint32_t x0 = static_cast<uint32_t>(first), x1 = static_cast<uint32_t>(last + 1);
    if (x1 - x0 < g / 2) continue;
    auto boxes = segment_column_glyphs(result.glyph_mask.data(), W, x0, x1, 0, H, g);
    if (!boxes.empty()) result.columns.push_back(std::move(boxes));
  }
  return result;
}

// The inverse of the strip width 48 * count + 48 used below: 3000 gives 61 cells, a strip of 2976.
// At 96 or less the answer is still 1, so the loop over a column always moves on.
std::size_t cells_per_strip(uint32_t max_dimension) {
  return max_dimension > 96 ? (max_dimension - 48) / 48 : 1;
}

OcrResult<std::vector<OcrLine>> ocr_vertical_page(OcrEngine& engine, RgbaPicture picture,
                                                  bool right_to_left, bool remove_red) {
  const uint32_t W = picture.width, H = picture.height;
  std::vector<OcrLine> lines;
  if (W == 0 || H == 0) return lines;
  // Dividing instead of multiplying W * H * 4 keeps a huge size from overflowing past the check.
  if (picture.pixels.size() / 4 / W < H) return std::unexpected(OcrErrorKind::kRecognitionFailed);
  if (remove_red) remove_red_marks(picture);

  std::vector<std::uint8_t> grey(static_cast<std::size_t>(W) * H);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    const std::uint8_t* p = &picture.pixels[i * 4];
    // The weights add up to 5000, so white stays 255 and black 0.
    grey[i] = static_cast<std::uint8_t>((1063 * p[0] + 3576 * p[1] + 361 * p[2]) / 5000);
  }
  // Gives the colour pixels back early; from here on only the grey picture is used.
  picture.pixels = {};
  const std::uint8_t threshold = otsu_threshold(grey);
  std::vector<std::uint8_t> ink(grey.size());
  for (std::size_t i = 0; i < grey.size(); ++i) ink[i] = grey[i] <= threshold;

  TextColumns found = find_text_columns(ink, W, H);
  if (right_to_left) std::reverse(found.columns.begin(), found.columns.end());
  const uint32_t g = found.glyph_size;
  const uint32_t max_dimension = engine.max_dimension();

  // Stretches the contrast around the threshold: at 150, greys up to 120 become black and those
  // from 180 on white. A threshold of 0 would give a span of 0, hence the minimum of 1.
  const float low = 0.8f * threshold;
  const float span = std::max(std::min(1.2f * threshold, 250.0f) - low, 1.0f);

  for (const auto& column : found.columns) {
    std::vector<GlyphBox> kept;
    std::optional<Box> pending;
    for (std::size_t i = 0; i < column.size(); ++i) {
      const Box& b = column[i];
      const std::size_t area =
          std::max<std::size_t>(1, static_cast<std::size_t>(b.width) * b.height);
      const double density = static_cast<double>(ink_count(ink, W, b)) / static_cast<double>(area);
      // More than 47% ink in a box of glyph size suggests light text on a dark ground.
      // Neighbouring boxes of this kind are gathered in `pending`, since the segmentation may have
      // cut one dark block into several.
      if (b.width >= g / 2 && b.height >= g / 3 && density > 0.47) {
        pending = pending ? unite(*pending, b) : b;
        // No later box will close the block, so the last one does it itself.
        if (i + 1 == column.size()) {
          segment_inverted_block(ink, W, g, *pending, kept);
          pending.reset();
        }
        continue;
      }
      // Must come before the current box is added, or the block's glyphs would follow a glyph that
      // stands below them.
      if (pending) {
        segment_inverted_block(ink, W, g, *pending, kept);
        pending.reset();
      }
      // For a g of 40, a narrow box stays only when it is compact: a dot of 8 by 8 is kept, a
      // sliver of 8 by 20 is not. A wide one goes only when it is flat, such as 70 by 5.
      const bool keep = static_cast<uint64_t>(b.width) * 4 >= g
                            ? (static_cast<uint64_t>(b.height) * 6 >= g || b.width <= (3 * g) / 2)
                            : b.height <= 2 * b.width;
      if (keep) kept.push_back({b, false});
    }
    // Flat boxes are trimmed only at the two ends of the column; between other glyphs they stay,
    // as they may be a glyph of one stroke.
    while (!kept.empty() && static_cast<uint64_t>(kept.front().box.height) * 4 < g)
      kept.erase(kept.begin());
    while (!kept.empty() && static_cast<uint64_t>(kept.back().box.height) * 4 < g) kept.pop_back();
    if (kept.empty()) continue;

    Box column_box = kept.front().box;
    std::vector<uint32_t> sizes;
    for (const auto& k : kept) {
      column_box = unite(column_box, k.box);
      sizes.push_back(std::max(k.box.width, k.box.height));
    }
    std::sort(sizes.begin(), sizes.end());
    // A typical large glyph of the column, the eighth of ten by size.
    const uint32_t reference = sizes[(7 * sizes.size()) / 10];

    // A column too long for one strip is read in several: a strip squeezed to fit comes back
    // empty once its cells are a few pixels wide.
    std::string text;
    const std::size_t per_strip = cells_per_strip(max_dimension);
    // A column of 150 glyphs at 61 a strip is read as 61, 61 and 28.
    for (std::size_t first = 0; first < kept.size(); first += per_strip) {
      const std::size_t count = std::min(per_strip, kept.size() - first);
      // 24 white pixels on every side and one cell of 48 for each glyph: ten glyphs make a strip
      // of 528 by 96.
      uint32_t strip_w = static_cast<uint32_t>(48 * count + 48), strip_h = 96;
      std::vector<std::uint8_t> strip(static_cast<std::size_t>(strip_w) * strip_h, 255);
      for (std::size_t k = 0; k < count; ++k) {
        const GlyphBox& glyph = kept[first + k];
        const Box& b = glyph.box;
        std::vector<std::uint8_t> crop(static_cast<std::size_t>(b.width) * b.height);
        for (uint32_t y = 0; y < b.height; ++y)
          for (uint32_t x = 0; x < b.width; ++x) {
            const float v = grey[static_cast<std::size_t>(b.y + y) * W + b.x + x];
            const float mapped = std::clamp((v - low) / span * 255.0f, 0.0f, 255.0f);
            std::uint8_t byte = static_cast<std::uint8_t>(mapped);
            if (glyph.inverted) byte = static_cast<std::uint8_t>(255 - byte);
            crop[static_cast<std::size_t>(y) * b.width + x] = byte;
          }
        // Scaling against the reference keeps small marks small. With a reference of 24, a glyph
        // of 24 by 18 becomes 48 by 36 and a dot of 6 by 6 only 12 by 12. Larger glyphs are scaled
        // by their own longer side, so that they fit the cell.
        const double s = 48.0 / std::max({b.width, b.height, reference});
        const uint32_t nw = std::max<uint32_t>(1, static_cast<uint32_t>(std::floor(s * b.width)));
        const uint32_t nh = std::max<uint32_t>(1, static_cast<uint32_t>(std::floor(s * b.height)));
        if (nw != b.width || nh != b.height)
          crop = resample(crop, b.width, b.height, nw, nh, catmull_rom, 2.0);
        // Centres the glyph in its cell: 36 wide in the third cell (k = 2), it starts at 24 + 96 +
        // 6 = 126.
        const uint32_t left = 24 + 48 * static_cast<uint32_t>(k) + (48 - std::min(nw, 48u)) / 2;
        const uint32_t top = 24 + (48 - std::min(nh, 48u)) / 2;
        for (uint32_t y = 0; y < nh && top + y < strip_h; ++y)
          for (uint32_t x = 0; x < nw && left + x < strip_w; ++x)
            strip[static_cast<std::size_t>(top + y) * strip_w + left + x] =
                crop[static_cast<std::size_t>(y) * nw + x];
      }
      // Reached only when the engine's limit is below 96, since even one cell needs a strip that
      // wide. The height shrinks in proportion.
      if (strip_w > max_dimension) {
        const uint32_t nw = std::max<uint32_t>(1, max_dimension);
        const uint32_t nh = std::max<uint32_t>(
            1, static_cast<uint32_t>((static_cast<uint64_t>(max_dimension) * 96) / strip_w));
        strip = resample(strip, strip_w, strip_h, nw, nh, triangle, 1.0);
        strip_w = nw;
        strip_h = nh;
      }
      RgbaPicture rgba{strip_w, strip_h, std::vector<std::uint8_t>(strip.size() * 4)};
      for (std::size_t i = 0; i < strip.size(); ++i) {
        rgba.pixels[i * 4] = rgba.pixels[i * 4 + 1] = rgba.pixels[i * 4 + 2] = strip[i];
        rgba.pixels[i * 4 + 3] = 255;
      }
      auto read = ocr_recognize(engine, std::move(rgba), false, OcrReading::kSingleLine);
      // One strip that fails gives up the whole page, including the columns already read.
      if (!read) return std::unexpected(OcrErrorKind::kRecognitionFailed);
      // Strips are joined without a separator, so the place where a long column was divided does
      // not show in its text.
      for (const auto& line : *read) text += line.text;
    }
    if (trim_white_space(text).empty()) continue;
    // The box is the column's place on the page, not in the strip, and the word list stays empty
    // because word boxes would be in strip coordinates.
    lines.push_back({text,
                     static_cast<float>(column_box.x),
                     static_cast<float>(column_box.y),
                     static_cast<float>(column_box.width),
                     static_cast<float>(column_box.height),
                     {}});
  }
  return lines;
}

}  // namespace tw::ocr
