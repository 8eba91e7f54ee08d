/*
 * Finds a sheet of paper in a grey picture by splitting it into bright and dark masks at several
 * thresholds and flooding each mask into connected regions. Regions that are large enough go to
 * judge_region, which reduces the convex hull to four corners, moves them onto nearby edges when
 * fit_edge_line finds all four, and scores the result by contrast and size. The best score over
 * the masks wins. The floods share the visited map and row extremes, which must be reset per mask
 * and per region.
 */
#include "core/imgedit/corners/corners.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace tw::imgedit {

namespace {

// Twice the signed area of the triangle o, a, b: zero when the points are in line, and the sign
// tells which way the path turns at a.
double cross(Point o, Point a, Point b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The grey value nearest to (x, y): coordinates rounded half away from zero and clamped.
int gray_at(const GrayView& g, double x, double y) {
  // Clamping happens before the cast, so a negative position never becomes a huge index. Samples
  // beyond the border repeat the border pixel.
  const double rx = std::round(x), ry = std::round(y);
  const double cx = std::clamp(rx, 0.0, double(g.width - 1));
  const double cy = std::clamp(ry, 0.0, double(g.height - 1));
  return g.bytes[std::size_t(cy) * g.width + std::size_t(cx)];
}

// Shoelace sum over the vertices in outline order. A vertex repeated in a row adds nothing, so the
// hull's doubled end points do no harm.
double polygon_area(const std::vector<Point>& p) {
  double sum = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point& a = p[i];
    const Point& b = p[(i + 1) % p.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return std::abs(sum) / 2;
}

// Picks the level k whose split, k and below against the rest, has the greatest product of both
// counts and the squared distance of their means. With half the pixels at 20 and half at 200,
// levels 20 to 199 tie and the strict comparison keeps 20. A uniform picture has no split and gets
// 127.
int otsu_threshold(const GrayView& g) {
  std::array<std::uint64_t, 256> hist{};
  for (std::uint8_t v : g.bytes) ++hist[v];
  const double n = double(g.bytes.size());
  double s = 0;
  for (int k = 0; k < 256; ++k) s += double(k) * double(hist[k]);
  double a = 0, sum = 0, best = 0;
  int level = -1;
  for (int k = 0; k < 256; ++k) {
    a += double(hist[k]);
    sum += double(k) * double(hist[k]);
    if (a <= 0 || a >= n) continue;
    const double d = sum / a - (s - sum) / (n - a);
    const double value = (n - a) * a * d * d;
    if (value > best) {
      best = value;
      level = k;
    }
  }
  return level < 0 ? 127 : level;
}

// One 4-connected region of a mask: its size, the extremes of each row it touches and how many
// of its pixels lie on the picture's border.
struct Region {
  std::uint64_t count = 0;
  std::uint64_t border = 0;
  std::vector<std::uint32_t> rows;  // touched rows, in increasing order
  std::vector<std::uint32_t> left, right;  // per touched row
};

// The intersection of two lines, or nothing when they are (nearly) parallel.
std::optional<Point> intersect(const Line& a, const Line& b) {
  const double c = a.direction.x * b.direction.y - a.direction.y * b.direction.x;
  if (std::abs(c) < 1e-6) return std::nullopt;
  const double dx = b.point.x - a.point.x, dy = b.point.y - a.point.y;
  const double s = (dx * b.direction.y - dy * b.direction.x) / c;
  return Point{a.point.x + s * a.direction.x, a.point.y + s * a.direction.y};
}

// The value of one side: the mean contrast across it (each capped at 100), or nothing when
// fewer than 9 of its 16 sample places show an edge.
std::optional<double> side_value(const GrayView& g, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len = std::hypot(dx, dy);
  if (!(len >= 8)) return std::nullopt;
  const double nx = -dy / len, ny = dx / len;
  int strong = 0;
  double total = 0;
  for (int k = 1; k <= 16; ++k) {
    const double px = a.x + dx * k / 17.0, py = a.y + dy * k / 17.0;
    int contrast = 0;
    // The strongest of three distances counts, so a blurred edge or one a few pixels off the side
    // still shows.
    for (double d : {2.0, 4.0, 7.0})
      contrast = std::max(contrast, std::abs(gray_at(g, px + d * nx, py + d * ny) -
                                             gray_at(g, px - d * nx, py - d * ny)));
    if (contrast >= 14) ++strong;
    total += std::min(contrast, 100);
  }
  if (strong < 9) return std::nullopt;
  return total / 16;
}

struct Candidate {
  std::array<Point, 4> corners;
  double score = 0;
};

// Refuses the region at the first test it fails; corners that are returned have passed
// check_document_quad, refined or not.
std::optional<Candidate> judge_region(const GrayView& g, const Region& r) {
  const std::uint64_t n = std::uint64_t(g.width) * g.height;
  // For 640 × 480 the region must hold 15360 to 288768 pixels, and at most 112 of them may lie on
  // the border.
  if (r.count < n / 20 || r.count > n * 47 / 50) return std::nullopt;
  if (r.border > (std::uint64_t(g.width) + g.height) / 10) return std::nullopt;

  std::vector<Point> pts;
  pts.reserve(r.rows.size() * 2);
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    pts.push_back({double(r.left[i]), double(r.rows[i])});
    pts.push_back({double(r.right[i]), double(r.rows[i])});
  }
  std::sort(pts.begin(), pts.end(),
            [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  std::vector<Point> lower, upper;
  for (const Point& p : pts) {
    // Popping at zero as well drops points in line and the double that a row with a single pixel
    // yields. Both chains rely on the sort by x, then y.
    while (lower.size() >= 2 && cross(lower[lower.size() - 2], lower.back(), p) <= 0)
      lower.pop_back();
    lower.push_back(p);
  }
  for (auto it = pts.rbegin(); it != pts.rend(); ++it) {
    while (upper.size() >= 2 && cross(upper[upper.size() - 2], upper.back(), *it) <= 0)
      upper.pop_back();
    upper.push_back(*it);
  }
  std::vector<Point> hull = lower;
  hull.insert(hull.end(), upper.begin(), upper.end());
  const double hull_area = polygon_area(hull);

  // Down to four vertices, the flattest one first (repeated points have no area at all).
  while (hull.size() > 4) {
    std::size_t weakest = 0;
    double least = 0;
    for (std::size_t i = 0; i < hull.size(); ++i) {
      const Point& prev = hull[(i + hull.size() - 1) % hull.size()];
      const Point& next = hull[(i + 1) % hull.size()];
      const double area = std::abs(cross(prev, hull[i], next)) / 2;
      if (i == 0 || area < least) {
        least = area;
        weakest = i;
      }
    }
    hull.erase(hull.begin() + std::ptrdiff_t(weakest));
  }
  if (hull.size() < 4) return std::nullopt;
  const double quad_area = polygon_area(hull);
  // Cutting vertices off a convex outline only loses area, and a shape without four clear corners
  // loses much: a square inside a circle keeps about 64 % of it.
  if (quad_area < 0.86 * hull_area) return std::nullopt;

  // The smallest x + y is taken as the top left. The hull already runs clockwise on screen, so
  // rotating the list keeps the order of the other three.
  std::size_t first = 0;
  for (std::size_t i = 1; i < 4; ++i)
    if (hull[i].x + hull[i].y < hull[first].x + hull[first].y) first = i;
  std::array<Point, 4> q;
  for (std::size_t i = 0; i < 4; ++i) q[i] = hull[(first + i) % 4];
  const double max_x = g.width - 1.0, max_y = g.height - 1.0;
  if (!check_document_quad(q, max_x, max_y)) return std::nullopt;
  // Holes such as dark print are tolerated, but a thin outline fills too little of its
  // quadrilateral.
  if (double(r.count) < 0.48 * quad_area) return std::nullopt;

  // Each side moved onto the edge found near it, when all four are found and agree.
  std::array<std::optional<Line>, 4> lines;
  // Refinement is all or nothing: one side without a line, or one corner that would move over 18
  // pixels, leaves the hull's corners in place.
  bool fitted = true;
  for (std::size_t i = 0; i < 4 && fitted; ++i) {
    lines[i] = fit_edge_line(g, q[i], q[(i + 1) % 4]);
    fitted = lines[i].has_value();
  }
  if (fitted) {
    std::array<Point, 4> refined;
    for (std::size_t i = 0; i < 4 && fitted; ++i) {
      // Corner i joins side i - 1 (into it) and side i (out of it).
      auto at = intersect(*lines[(i + 3) % 4], *lines[i]);
      fitted = at && std::hypot(at->x - q[i].x, at->y - q[i].y) <= 18;
      if (fitted) refined[i] = *at;
    }
    if (fitted && check_document_quad(refined, max_x, max_y)) q = refined;
  }

  double sum = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    auto value = side_value(g, q[i], q[(i + 1) % 4]);
    if (!value) return std::nullopt;
    sum += *value;
  }
  std::vector<Point> quad(q.begin(), q.end());
  // The root of the area share favours larger sheets: sides worth 80 each around a quarter of the
  // picture score 320 × 0.5 = 160.
  return Candidate{q, sum * std::sqrt(polygon_area(quad) / double(n))};
}

}  // namespace

// Looks along the normal at each place for the offset t with the greatest contrast, then fits t =
// alpha + beta · u by least squares, u being the share of the way from a to b. For a side from
// (24, 5) to (24, 55) and a step at x = 20, each place gives t = 4, so the line starts at (20, 5)
// with direction (0, 50).
std::optional<Line> fit_edge_line(const GrayView& g, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double len = std::hypot(dx, dy);
  if (!(len >= 8)) return std::nullopt;
  const double nx = -dy / len, ny = dx / len;
  double su = 0, st = 0, suu = 0, sut = 0;
  int count = 0;
  for (int k = 2; k <= 14; ++k) {
    const double u = k / 16.0;
    const double px = a.x + u * dx, py = a.y + u * dy;
    int best = -1, best_t = 0;
    // Offsets by growing distance, so that a tie keeps the nearer one.
    for (int step = 0; step <= 20; ++step) {
      const int t = (step % 2 == 0) ? step / 2 : -(step + 1) / 2;
      if (t < -10 || t > 10) continue;
      const int contrast = std::abs(gray_at(g, px + (t + 1) * nx, py + (t + 1) * ny) -
                                    gray_at(g, px + (t - 1) * nx, py + (t - 1) * ny));
      if (contrast > best) {
        best = contrast;
        best_t = t;
      }
    }
    if (best > 15) {
      ++count;
      su += u;
      st += best_t;
      suu += u * u;
      sut += u * best_t;
    }
  }
  if (count < 7) return std::nullopt;
  const double denom = count * suu - su * su;
  if (denom < 0.01) return std::nullopt;
  const double beta = (count * sut - su * st) / denom;
  const double alpha = (st - beta * su) / count;
  return Line{{a.x + alpha * nx, a.y + alpha * ny}, {dx + beta * nx, dy + beta * ny}};
}

std::optional<std::array<Point, 4>> detect_document_corners(std::uint32_t width,
                                                            std::uint32_t height,
                                                            std::span<const std::uint8_t> gray) {
  if (width < kDocumentDetectMinSide || width > kDocumentDetectMaxSide ||
      height < kDocumentDetectMinSide || height > kDocumentDetectMaxSide)
    return std::nullopt;
  if (gray.size() != std::size_t(width) * height) return std::nullopt;
  const GrayView g{width, height, gray};

  const int t0 = otsu_threshold(g);
  std::vector<int> thresholds;
  // Clamping can make levels coincide, and a double would repeat two whole passes: a threshold of
  // 240 leaves 240, 222 and 255.
  for (int t : {t0, std::max(t0 - 18, 0), std::min(t0 + 24, 255), std::min(t0 + 52, 255)})
    if (std::find(thresholds.begin(), thresholds.end(), t) == thresholds.end())
      thresholds.push_back(t);

  const std::size_t n = gray.size();
  std::vector<std::uint8_t> visited(n);
  std::vector<std::uint32_t> queue;
  queue.reserve(n);
  // Row extremes of the region being flooded, reset after it for the rows it touched.
  std::vector<std::uint32_t> lo(height, UINT32_MAX), hi(height, 0), touched;
  std::optional<Candidate> kept;
  for (int t : thresholds) {
    for (bool bright : {true, false}) {
      const auto set = [&](std::size_t i) { return bright ? gray[i] > t : gray[i] <= t; };
      std::fill(visited.begin(), visited.end(), 0);
      for (std::size_t start = 0; start < n; ++start) {
        if (visited[start] || !set(start)) continue;
        Region r;
        queue.clear();
        queue.push_back(std::uint32_t(start));
        // Pixels are marked when queued, not when read, so none enters twice and the queue stays
        // within its n reserved places.
        visited[start] = 1;
        touched.clear();
        for (std::size_t head = 0; head < queue.size(); ++head) {
          const std::uint32_t i = queue[head];
          const std::uint32_t x = i % width, y = i / width;
          ++r.count;
          if (x == 0 || y == 0 || x == width - 1 || y == height - 1) ++r.border;
          // UINT32_MAX marks a row not yet touched, so this test must come before lo is lowered.
          if (lo[y] == UINT32_MAX) touched.push_back(y);
          lo[y] = std::min(lo[y], x);
          hi[y] = std::max(hi[y], x);
          const auto visit = [&](std::uint32_t j) {
            if (!visited[j] && set(j)) {
              visited[j] = 1;
              queue.push_back(j);
            }
          };
          if (x > 0) visit(i - 1);
          if (x + 1 < width) visit(i + 1);
          if (y > 0) visit(i - width);
          if (y + 1 < height) visit(i + width);
        }
        // The flood meets rows in any order; the outline is read top down.
        std::sort(touched.begin(), touched.end());
        if (r.count >= n / 20) {
          for (std::uint32_t y : touched) {
            r.rows.push_back(y);
            r.left.push_back(lo[y]);
            r.right.push_back(hi[y]);
          }
        }
        // Must run for small regions too, before the size test skips them, or their extremes would
        // leak into the next region.
        for (std::uint32_t y : touched) {
          lo[y] = UINT32_MAX;
          hi[y] = 0;
        }
        if (r.count < n / 20) continue;
        auto candidate = judge_region(g, r);
        if (candidate && (!kept || candidate->score > kept->score)) kept = candidate;
      }
    }
  }
  if (!kept) return std::nullopt;
  return kept->corners;
}

}  // namespace tw::imgedit
