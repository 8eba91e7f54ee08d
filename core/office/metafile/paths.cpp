// Lines, shapes, arcs and path brackets as SVG paths, stroked with the pen and filled with the
// brush of the device context.
#include <cmath>
#include <numbers>

#include "core/office/markup/markup.h"
#include "core/office/metafile/metafile.h"
#include "core/office/metafile/player.h"

namespace tw::office::metafile {

namespace {

// The command letter goes straight against the first number with no space, which SVG path syntax
// allows, so a move and a line come out as M10 20L30 40.
void put_point(std::string& out, char letter, double x, double y) {
  out += letter;
  out += fmt_num(x);
  out += ' ';
  out += fmt_num(y);
}

// The value is written as it is, without escaping, so callers must pass text that holds no quote
// or markup characters. The leading space lets attributes be appended one after another to an
// element name.
void put_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

// Each result starts with a space and can go straight into the element. The none form must stay
// byte for byte what emf_draw_path compares against.
std::string fill_attributes(const DcState& dc, bool fill) {
  std::string out;
  if (!fill || dc.brush.style == 0) {
    put_attr(out, "fill", "none");
    return out;
  }
  put_attr(out, "fill", css_color(dc.brush.color));
  // A style other than 0 and 1, such as a hatch, is approximated by the plain brush colour at
  // reduced opacity.
  if (dc.brush.style != 1) put_attr(out, "fill-opacity", "0.4");
  // SVG fills by the nonzero rule unless told otherwise, so only the alternate mode needs an
  // attribute.
  if (!dc.winding) put_attr(out, "fill-rule", "evenodd");
  return out;
}

// The pen style is a set of bit fields: the low four bits choose the dash, and higher bits the
// caps, the joins and whether the pen is cosmetic. Dash 5 is the null pen and gives the exact none
// text that emf_draw_path tests for.
std::string stroke_attributes(const DcState& dc, bool stroke) {
  std::string out;
  const Pen& pen = dc.pen;
  const std::uint32_t dash = pen.style & 0xF;
  if (!stroke || dash == 5) {
    put_attr(out, "stroke", "none");
    return out;
  }
  put_attr(out, "stroke", css_color(pen.color));
  const bool cosmetic = (pen.style & 0xF0000) == 0;
  double unit;
  // Thin pens would shrink or grow with the group's matrix, so they get one unit of width that
  // does not scale. Their dashes are measured in units of 2 instead of the pen width.
  if (pen.width <= 0 || (cosmetic && pen.width <= 1)) {
    put_attr(out, "stroke-width", "1");
    put_attr(out, "vector-effect", "non-scaling-stroke");
    unit = 2;
  } else {
    put_attr(out, "stroke-width", fmt_num(pen.width));
    unit = pen.width;
  }
  // Dash lengths are multiples of the unit: dash 1 gives 9 3 for a pen 3 wide and 6 2 for a
  // hairline. An empty pattern means a solid line and writes no attribute.
  std::vector<double> pattern;
  switch (dash) {
    case 1:
      pattern = {3, 1};
      break;
    case 2:
      pattern = {1, 1};
      break;
    case 3:
    case 4:
      pattern = {3, 1, 1, 1};
      break;
    default:
      break;
  }
  if (!pattern.empty()) {
    std::string list;
    for (double n : pattern) {
      if (!list.empty()) list += ' ';
      list += fmt_num(n * unit);
    }
    put_attr(out, "stroke-dasharray", list);
  }
  const std::uint32_t cap = pen.style & 0xF00, join = pen.style & 0xF000;
  put_attr(out, "stroke-linecap", cap == 0x200 ? "butt" : cap == 0x100 ? "square" : "round");
  put_attr(out, "stroke-linejoin", join == 0x1000 ? "bevel" : join == 0x2000 ? "miter" : "round");
  return out;
}

// An open bracket takes the data even while it is still empty. The reference into a bracket is
// valid only until the bracket is reset, so use it at once.
std::string& path_target(MetaPlayer& p) { return p.bracket ? *p.bracket : p.pending; }

}  // namespace

// Path data stays in logical units and the mapping is put on an enclosing group, so the pen width
// is scaled by the same matrix. Colours, pen and mapping are read from the device context at this
// moment, so callers must draw before a later record changes them.
void emf_draw_path(MetaPlayer& p, std::string_view data, bool fill, bool stroke) {
  if (data.empty() || p.stopped) return;
  const Mapping m = emf_page_transform(p);
  if (!m.usable()) return;
  const std::string fills = fill_attributes(p.dc, fill);
  const std::string strokes = stroke_attributes(p.dc, stroke);
  // Neither filled nor stroked: nothing shows, so nothing (not even a group) is written.
  if (fills == R"( fill="none")" && strokes == R"( stroke="none")") return;

  std::string matrix = "matrix(" + fmt_num6(m.a) + ' ' + fmt_num6(m.b) + ' ' + fmt_num6(m.c) + ' ' +
                       fmt_num6(m.d) + ' ' + fmt_num6(m.e) + ' ' + fmt_num6(m.f) + ')';
  // Consecutive paths under the same mapping share one group. The comparison is on the formatted
  // text, so mappings that differ only beyond six decimals also share it.
  if (p.group != matrix) {
    close_group(p);
    p.body += "<g transform=\"" + matrix + "\">";
    p.group = std::move(matrix);
  }
  std::string element = "<path";
  put_attr(element, "d", data);
  element += fills;
  element += strokes;
  element += "/>";
  // append_drawing marks the picture as drawn and checks the size cap, whereas the group tag above
  // does neither.
  p.append_drawing(element);
}

// Waiting lines are drawn first, so that the new shape lands on top of them in record order.
// Inside a bracket the fill flag has no effect: the record that later takes the bracket decides
// about fill and stroke.
void emf_add_path(MetaPlayer& p, std::string_view data, bool fill) {
  emf_flush_path(p);
  if (p.bracket)
    *p.bracket += data;
  else
    emf_draw_path(p, data, fill, true);
}

void emf_flush_path(MetaPlayer& p) {
  if (p.pending.empty()) return;
  // The data is moved out and the member cleared explicitly, because a moved-from string has no
  // guaranteed content and emf_line_to relies on an empty one to start a new path.
  const std::string data = std::move(p.pending);
  p.pending.clear();
  emf_draw_path(p, data, false, true);
}

// Lines gather into one path so that their corners get proper joins. From position 0 0, lines to
// 10 0 and 10 5 leave M0 0L10 0L10 5 waiting; only the first needs the starting move.
void emf_line_to(MetaPlayer& p, double x, double y) {
  std::string& target = path_target(p);
  if (target.empty()) put_point(target, 'M', p.dc.position.x, p.dc.position.y);
  put_point(target, 'L', x, y);
  p.dc.position = {x, y};
}

// With nothing waiting and no bracket, storing the position is enough, since emf_line_to writes
// the move itself. Otherwise a move must be written, or the next line would continue from the old
// end.
void emf_move_to(MetaPlayer& p, double x, double y) {
  p.dc.position = {x, y};
  if (p.bracket)
    put_point(*p.bracket, 'M', x, y);
  else if (!p.pending.empty())
    put_point(p.pending, 'M', x, y);
}

std::string emf_rectangle(double left, double top, double right, double bottom) {
  std::string out;
  put_point(out, 'M', left, top);
  out += 'H' + fmt_num(right) + 'V' + fmt_num(bottom) + 'H' + fmt_num(left) + 'Z';
  return out;
}

// Two half arcs are needed because an SVG arc whose ends coincide draws nothing. Both use the same
// sweep flag, so they take opposite sides: the box 0 0 10 6 runs from 0 3 to 10 3 and back with
// radii 5 and 3.
std::string emf_ellipse(double left, double top, double right, double bottom) {
  const double cy = (top + bottom) / 2, rx = std::abs(right - left) / 2,
               ry = std::abs(bottom - top) / 2;
  const std::string arc = 'A' + fmt_num(rx) + ' ' + fmt_num(ry) + " 0 1 0 ";
  std::string out;
  put_point(out, 'M', left, cy);
  out += arc + fmt_num(right) + ' ' + fmt_num(cy);
  out += arc + fmt_num(left) + ' ' + fmt_num(cy) + 'Z';
  return out;
}

std::string emf_round_rect(double left, double top, double right, double bottom, double cw,
                           double ch) {
  const double w = right - left, h = bottom - top;
  // The corner size is a full ellipse width, so half of it is the inset, capped at half the side.
  // It takes the sign of the side, so the inset points inwards when edges are reversed: left 10,
  // right 0 and corner 4 give -2, and the top edge runs from 8 to 2.
  const double hx = std::copysign(std::fmin(std::abs(w) / 2, std::abs(cw) / 2), w);
  const double hy = std::copysign(std::fmin(std::abs(h) / 2, std::abs(ch) / 2), h);
  if (hx == 0 || hy == 0) return emf_rectangle(left, top, right, bottom);
  // Reversing one axis mirrors the outline and so the direction it is walked in. The sweep flag
  // must turn with it, or the corners would curve inwards.
  const bool same_sign = (w > 0) == (h > 0);
  const std::string r = 'A' + fmt_num(std::abs(hx)) + ' ' + fmt_num(std::abs(hy)) + " 0 0 " +
                        (same_sign ? "1 " : "0 ");
  auto xy = [](double x, double y) { return fmt_num(x) + ' ' + fmt_num(y); };
  std::string out;
  put_point(out, 'M', left + hx, top);
  out += 'H' + fmt_num(right - hx) + r + xy(right, top + hy);
  out += 'V' + fmt_num(bottom - hy) + r + xy(right - hx, bottom);
  out += 'H' + fmt_num(left + hx) + r + xy(left, bottom - hy);
  out += 'V' + fmt_num(top + hy) + r + xy(left + hx, top) + 'Z';
  return out;
}

void emf_polyline(MetaPlayer& p, const std::vector<Point>& points, bool closed) {
  // One point has no segment to draw. The closed flag decides both the closing line and the fill.
  if (points.size() < 2) return;
  std::string data;
  put_point(data, 'M', points[0].x, points[0].y);
  for (std::size_t i = 1; i < points.size(); ++i) put_point(data, 'L', points[i].x, points[i].y);
  if (closed) data += 'Z';
  emf_add_path(p, data, closed);
}

// With from_current the curve starts at the current position, and a bracket that already has data
// simply continues. Otherwise the first point is the start and the triples follow it.
void emf_poly_bezier(MetaPlayer& p, const std::vector<Point>& points, bool from_current) {
  std::string data;
  std::size_t at = 0;
  if (from_current) {
    if (!(p.bracket && !p.bracket->empty())) put_point(data, 'M', p.dc.position.x, p.dc.position.y);
  } else {
    if (points.empty()) return;
    put_point(data, 'M', points[0].x, points[0].y);
    at = 1;
  }
  // Only whole triples of two control points and an end are used: 8 points with their own start
  // make two curves, and the last point is dropped.
  for (; at + 3 <= points.size(); at += 3) {
    data += 'C';
    for (std::size_t k = 0; k < 3; ++k) {
      if (k) data += ' ';
      data += fmt_num(points[at + k].x) + ' ' + fmt_num(points[at + k].y);
    }
    p.dc.position = points[at + 2];
  }
  if (p.bracket) {
    *p.bracket += data;
    return;
  }
  // Lines gathered earlier from the same record must reach the body before the curve does.
  if (from_current) emf_flush_path(p);
  emf_draw_path(p, data, false, true);
}

void emf_arc(MetaPlayer& p, double left, double top, double right, double bottom, Point start,
             Point end, ArcKind kind) {
  double rx = (right - left) / 2, ry = (bottom - top) / 2;
  // A flat box has no ellipse, and the angle calculation below divides by both radii.
  if (rx == 0 || ry == 0) return;
  const double cx = (left + right) / 2, cy = (top + bottom) / 2;
  rx = std::abs(rx);
  ry = std::abs(ry);
  // The start and end points only give directions from the centre and need not lie on the curve.
  // Dividing by the radii turns them into ellipse angles: in the box 0 0 20 10, start 20 5 gives
  // angle 0 and end 10 0 gives minus a quarter turn.
  const double t1 = std::atan2((start.y - cy) / ry, (start.x - cx) / rx);
  const double t2 = std::atan2((end.y - cy) / ry, (end.x - cx) / rx);
  const Point p1{cx + rx * std::cos(t1), cy + ry * std::sin(t1)};
  const Point p2{cx + rx * std::cos(t2), cy + ry * std::sin(t2)};

  const Mapping m = emf_page_transform(p);
  // The drawing direction is meant as seen on the page, but the path is in logical units. A
  // mapping with a negative determinant mirrors it, so the sweep is reversed to compensate.
  // Unmirrored and counterclockwise gives sweep 0.
  const bool flip = m.a * m.d <= m.b * m.c;
  const bool r = flip != p.dc.arc_ccw;
  const int sweep = r ? 0 : 1;
  constexpr double kTwoPi = 2 * std::numbers::pi;
  double extent = std::fmod(r ? t1 - t2 : t2 - t1, kTwoPi);
  if (extent < 0) extent += kTwoPi;
  // Adding a full turn to a tiny negative value can round to exactly a full turn, which must count
  // as zero here.
  if (extent >= kTwoPi) extent -= kTwoPi;

  const std::string head = 'A' + fmt_num(rx) + ' ' + fmt_num(ry) + " 0 ";
  std::string arc;
  // Equal directions mean the whole ellipse. It goes through the point opposite the start, because
  // a single SVG arc back to its own start draws nothing.
  if (extent < 1e-9) {
    const std::string flags = "1 " + std::to_string(sweep) + ' ';
    arc = head + flags + fmt_num(2 * cx - p1.x) + ' ' + fmt_num(2 * cy - p1.y) + head + flags +
          fmt_num(p1.x) + ' ' + fmt_num(p1.y);
  } else {
    arc = head + (extent > std::numbers::pi ? "1 " : "0 ") + std::to_string(sweep) + ' ' +
          fmt_num(p2.x) + ' ' + fmt_num(p2.y);
  }

  std::string data;
  switch (kind) {
    case ArcKind::Arc:
      put_point(data, 'M', p1.x, p1.y);
      emf_add_path(p, data + arc, false);
      break;
    case ArcKind::Chord:
      put_point(data, 'M', p1.x, p1.y);
      emf_add_path(p, data + arc + 'Z', true);
      break;
    case ArcKind::Pie:
      put_point(data, 'M', cx, cy);
      put_point(data, 'L', p1.x, p1.y);
      emf_add_path(p, data + arc + 'Z', true);
      break;
    case ArcKind::ArcTo:
      // A line joins the current position to the start of the arc, and the arc then continues the
      // same path. The position moves to the arc's end so that later lines go on from there.
      emf_line_to(p, p1.x, p1.y);
      path_target(p) += arc;
      p.dc.position = p2;
      break;
  }
}

std::vector<Point> emf_points(const Rec& r, bool small) {
  const std::uint64_t count = r.u32(24), size = small ? 4 : 8;
  const std::uint64_t fits = r.size() > 28 ? (r.size() - 28) / size : 0;
  // The stated count is capped by what the record can hold, which also bounds the reservation: 44
  // bytes of 16-bit pairs hold (44 - 28) / 4 = 4 points, even if 10 are stated.
  const std::uint64_t n = std::min(count, fits);
  std::vector<Point> points;
  points.reserve(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t at = 28 + i * size;
    points.push_back(small ? Point{double(r.i16(at)), double(r.i16(at + 2))}
                           : Point{double(r.i32(at)), double(r.i32(at + 4))});
  }
  return points;
}

void emf_poly_poly(MetaPlayer& p, const Rec& r, bool small, bool polygon) {
  const std::uint64_t figures = r.u32(24), total = r.u32(28);
  // Each figure needs a four-byte count, so a record too short for that table is dropped before
  // the loop relies on the number.
  if (r.size() / 4 < figures) return;
  const std::uint64_t points_at = 32 + 4 * figures, size = small ? 4 : 8;
  const std::uint64_t fits = r.size() > points_at ? (r.size() - points_at) / size : 0;
  const std::uint64_t have = std::min(total, fits);
  auto point = [&](std::uint64_t i) {
    const std::size_t at = points_at + i * size;
    return small ? Point{double(r.i16(at)), double(r.i16(at + 2))}
                 : Point{double(r.i32(at)), double(r.i32(at + 4))};
  };
  std::string data;
  std::uint64_t next = 0;
  for (std::uint64_t f = 0; f < figures; ++f) {
    const std::uint64_t count = r.u32(32 + 4 * f);
    // The points used so far never exceed those present, so this unsigned subtraction cannot wrap.
    // A figure that runs past the end stops the reading, and the figures before it are still drawn
    // together as one path, so the fill rule applies across them.
    if (count > have - next) break;
    if (count == 0) continue;
    for (std::uint64_t i = 0; i < count; ++i) {
      const Point pt = point(next + i);
      put_point(data, i == 0 ? 'M' : 'L', pt.x, pt.y);
    }
    if (polygon) data += 'Z';
    next += count;
  }
  if (!data.empty()) emf_add_path(p, data, polygon);
}

void emf_poly_draw(MetaPlayer& p, const Rec& r) {
  const std::vector<Point> points = emf_points(r, false);
  const std::size_t types_at = 28 + 8 * points.size();
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The type bytes follow the points. A point without one counts as a line, and so does a curve
    // type with fewer than two points after it.
    const std::uint32_t type = r.holds(types_at + i, 1) ? r.u8(types_at + i) : 2;
    if (type == 6 || type == 7) {
      emf_move_to(p, points[i].x, points[i].y);
    } else if ((type == 4 || type == 5) && i + 2 < points.size()) {
      emf_poly_bezier(p, {points[i], points[i + 1], points[i + 2]}, true);
      i += 2;
    } else {
      emf_line_to(p, points[i].x, points[i].y);
    }
    if (type & 1) path_target(p) += 'Z';
  }
}

void wmf_poly(MetaPlayer& p, const Rec& r, bool closed) {
  const std::int64_t words = r.size() > 6 ? std::int64_t(r.size() - 6) / 2 : 0;
  // One parameter word is the count and each point takes two: a 22-byte record has 8 words, room
  // for (8 - 1) / 2 = 3 points. Signed arithmetic makes a negative count yield no points.
  const std::int64_t n = std::min<std::int64_t>(r.p(0), (words - 1) / 2);
  std::vector<Point> points;
  for (std::int64_t i = 0; i < n; ++i)
    points.push_back({double(r.i16(8 + 4 * i)), double(r.i16(10 + 4 * i))});
  emf_polyline(p, points, closed);
}

void wmf_poly_polygon(MetaPlayer& p, const Rec& r) {
  const std::int64_t words = r.size() > 6 ? std::int64_t(r.size() - 6) / 2 : 0;
  const std::int64_t figures = std::min<std::int64_t>(r.p(0), words);
  std::int64_t word = 1 + std::max<std::int64_t>(figures, 0);  // the first point's word
  std::string data;
  for (std::int64_t f = 0; f < figures; ++f) {
    const std::int64_t count = r.p(1 + f);
    // The point words are checked before any is read. With two figures the counts are in words 1
    // and 2 and the points start at word 3, and each figure moves that start on by two words per
    // point.
    if (count < 0 || word + 2 * count > words) break;
    for (std::int64_t i = 0; i < count; ++i)
      put_point(data, i == 0 ? 'M' : 'L', r.p(word + 2 * i), r.p(word + 2 * i + 1));
    if (count > 0) data += 'Z';
    word += 2 * count;
  }
  if (!data.empty()) emf_add_path(p, data, true);
}

void emf_rect_fill(MetaPlayer& p, std::uint32_t rop, double x, double y, double w, double h) {
  // The fill colour is taken from the device context, so the brush is swapped for the one draw and
  // put back. Operations that are not handled return before the brush has changed.
  const Brush kept = p.dc.brush;
  if (rop == 0x00000042)
    p.dc.brush = Brush{1, 0xFF000000};
  else if (rop == 0x00FF0062)
    p.dc.brush = Brush{1, 0xFFFFFFFF};
  else if (rop != 0x00F00021)
    return;
  emf_draw_path(p, emf_rectangle(x, y, x + w, y + h), true, false);
  p.dc.brush = kept;
}

}  // namespace tw::office::metafile
