// Recognising a metafile, playing its records in order and writing the finished document.
#include "core/office/metafile/player.h"

#include <fmt/format.h>

#include <cmath>

#include "core/office/markup/markup.h"
#include "core/office/metafile/metafile.h"

namespace tw::office {

// Trailing zeros go first and stop at the dot, so 100.000000 becomes 100 and keeps its own zeros.
// A tiny negative value rounds to -0 and is written as 0.
std::string fmt_num6(double value) {
  if (!std::isfinite(value)) return "0";
  std::string out = fmt::format("{:.6f}", value);
  while (!out.empty() && out.back() == '0') out.pop_back();
  while (!out.empty() && out.back() == '.') out.pop_back();
  if (out.empty() || out == "-0") return "0";
  return out;
}

namespace metafile {

namespace {

struct Box {
  double x = 0, y = 0, w = 0, h = 0;
};
// A rectangle as the records write it.
struct Edges {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// Gives nothing when no element was drawn or the view is empty or not finite, so callers never get
// a blank picture.
std::optional<MetafileSvg> emf_finish_svg(MetaPlayer& p, Box view, double width, double height) {
  // The order matters: flushing may open a group, which must be closed before the body is copied.
  emf_flush_path(p);
  close_group(p);
  if (!p.drawn || !std::isfinite(view.x) || !std::isfinite(view.y) || !std::isfinite(view.w) ||
      !std::isfinite(view.h) || view.w <= 0 || view.h <= 0)
    return std::nullopt;
  auto at_least_one = [](double v) { return std::isnan(v) ? 1 : std::fmax(v, 1); };
  MetafileSvg out;
  out.svg.reserve(p.body.size() + 200);
  // The view may have other proportions than the output size, so aspect preservation is turned off
  // and the picture is stretched to fill it.
  out.svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + fmt_num6(view.x) + ' ' +
            fmt_num6(view.y) + ' ' + fmt_num6(view.w) + ' ' + fmt_num6(view.h) + "\" width=\"" +
            fmt_num(at_least_one(width)) + "\" height=\"" + fmt_num(at_least_one(height)) +
            "\" preserveAspectRatio=\"none\" overflow=\"hidden\">";
  out.svg += p.body;
  out.svg += "</svg>";
  // These are the sizes as computed. The minimum of 1 applies only to the attributes in the
  // markup.
  out.width = width;
  out.height = height;
  return out;
}

Edges rect_at(const Rec& r, std::size_t at) {
  return {double(r.i32(at)), double(r.i32(at + 4)), double(r.i32(at + 8)), double(r.i32(at + 12))};
}

// The top bit marks a stock object, with the index in the remaining bits: 0x80000005 is stock
// index 5. An unknown index leaves the current selection as it was.
void select_emf_object(MetaPlayer& p, std::uint32_t index) {
  if (index & 0x80000000u) {
    if (auto stock = emf_stock_object(index & 0x7FFFFFFF)) emf_select_object(p, *stock);
    return;
  }
  if (auto it = p.emf_objects.find(index); it != p.emf_objects.end())
    emf_select_object(p, it->second);
}

// The path is drawn with the pen, brush and mapping current when it is taken, not those in force
// while it was built. Without an open bracket nothing happens.
void take_bracket(MetaPlayer& p, bool fill, bool stroke) {
  if (!p.bracket) return;
  const std::string data = std::move(*p.bracket);
  p.bracket.reset();
  emf_draw_path(p, data, fill, stroke);
}

// Offsets count from the start of the record, so the first field after type and size is at 8.
// Unknown types are ignored.
void play_emf_record(MetaPlayer& p, std::uint32_t type, const Rec& r) {
  switch (type) {
    // Poly records come in pairs that differ only in point size; the higher number holds 16-bit
    // points.
    case 2:
    case 85:
      emf_poly_bezier(p, emf_points(r, type == 85), false);
      break;
    case 3:
    case 86:
      emf_polyline(p, emf_points(r, type == 86), true);
      break;
    case 4:
    case 87:
      emf_polyline(p, emf_points(r, type == 87), false);
      break;
    case 5:
    case 88:
      emf_poly_bezier(p, emf_points(r, type == 88), true);
      break;
    case 6:
    case 89:
      for (const Point& pt : emf_points(r, type == 89)) emf_line_to(p, pt.x, pt.y);
      break;
    case 7:
    case 90:
      emf_poly_poly(p, r, type == 90, false);
      break;
    case 8:
    case 91:
      emf_poly_poly(p, r, type == 91, true);
      break;
    case 9:
      p.dc.window_ext = {double(r.i32(8)), double(r.i32(12))};
      break;
    case 10:
      p.dc.window_org = {double(r.i32(8)), double(r.i32(12))};
      break;
    case 11:
      p.dc.viewport_ext = {double(r.i32(8)), double(r.i32(12))};
      break;
    case 12:
      p.dc.viewport_org = {double(r.i32(8)), double(r.i32(12))};
      break;
    case 17:
      // A missing field would read as 0, so a short record falls back to mode 1, the initial one.
      p.dc.map_mode = r.holds(8, 4) ? r.i32(8) : 1;
      break;
    case 19:
      p.dc.winding = r.u32(8) == 2;
      break;
    case 22:
      p.dc.text_align = r.u32(8);
      break;
    case 24:
      p.dc.text_color = colorref_argb(r.u32(8));
      break;
    case 27:
      emf_move_to(p, r.i32(8), r.i32(12));
      break;
    case 33:
      emf_save_dc(p);
      break;
    case 34:
      emf_restore_dc(p, r.i32(8));
      break;
    case 35:
      emf_set_world_transform(p, r);
      break;
    case 36:
      emf_modify_world_transform(p, r);
      break;
    case 37:
      select_emf_object(p, r.u32(8));
      break;
    case 38:
      // Objects are stored under the index given by the record, and nothing is selected until
      // record 37 names it.
      emf_object_store(p, r.u32(8), emf_create_pen(r));
      break;
    case 39:
      emf_object_store(p, r.u32(8), brush_of_style(r.holds(12, 4), r.u32(12), r.u32(16)));
      break;
    case 40:
      // The device context holds its pen, brush and font by value, so erasing a table entry does
      // not disturb what is selected.
      p.emf_objects.erase(r.u32(8));
      break;
    case 42: {
      const Edges b = rect_at(r, 8);
      emf_add_path(p, emf_ellipse(b.left, b.top, b.right, b.bottom), true);
      break;
    }
    case 43: {
      const Edges b = rect_at(r, 8);
      emf_add_path(p, emf_rectangle(b.left, b.top, b.right, b.bottom), true);
      break;
    }
    case 44: {
      const Edges b = rect_at(r, 8);
      emf_add_path(p, emf_round_rect(b.left, b.top, b.right, b.bottom, r.i32(24), r.i32(28)), true);
      break;
    }
    case 45:
    case 46:
    case 47:
    case 55: {
      const Edges b = rect_at(r, 8);
      const ArcKind kind = type == 45   ? ArcKind::Arc
                           : type == 46 ? ArcKind::Chord
                           : type == 47 ? ArcKind::Pie
                                        : ArcKind::ArcTo;
      emf_arc(p, b.left, b.top, b.right, b.bottom, {double(r.i32(24)), double(r.i32(28))},
              {double(r.i32(32)), double(r.i32(36))}, kind);
      break;
    }
    case 54:
      emf_line_to(p, r.i32(8), r.i32(12));
      break;
    case 56:
      emf_poly_draw(p, r);
      break;
    case 57:
      // Only the value 2 means clockwise; any other value is taken as counterclockwise.
      p.dc.arc_ccw = r.u32(8) != 2;
      break;
    case 59:
      // Starts an empty path and drops one that was still open. It stays open until record 62, 63
      // or 64 draws it or 68 discards it.
      p.bracket.emplace();
      break;
    case 61:
      if (p.bracket) *p.bracket += 'Z';
      break;
    case 62:
      take_bracket(p, true, false);
      break;
    case 63:
      take_bracket(p, true, true);
      break;
    case 64:
      take_bracket(p, false, true);
      break;
    case 68:
      p.bracket.reset();
      break;
    case 76:
    case 77:
    case 114:
      emf_blt(p, r, type);
      break;
    case 81:
      emf_stretch_dibits(p, r);
      break;
    case 82:
      emf_object_store(p, r.u32(8), emf_create_font(r));
      break;
    case 83:
    case 84:
      emf_ext_text_out(p, r, type == 84);
      break;
    case 93:
    case 94:
      // Pattern brushes are stored as a brush without fill, so shapes using them show only their
      // outline, while the index still refers to a valid object.
      emf_object_store(p, r.u32(8), Brush{0, 0xFFFFFFFF});
      break;
    case 95:
      emf_object_store(p, r.u32(8), emf_ext_create_pen(r));
      break;
    case 108:
      emf_small_text_out(p, r);
      break;
    default:
      break;
  }
}

std::optional<MetafileSvg> play_emf(std::string_view bytes) {
  if (bytes.size() < 88) return std::nullopt;
  const Rec header{bytes.substr(0, 88)};
  const Edges bounds = rect_at(header, 8), frame = rect_at(header, 24);
  const double device_x = header.i32(72), device_y = header.i32(76);
  const double mm_x = header.i32(80), mm_y = header.i32(84);

  MetaPlayer p;
  p.is_emf = true;
  // Unless all four device sizes are positive, the default of 96 pixels per inch stays, which also
  // avoids dividing by zero.
  if (device_x > 0 && device_y > 0 && mm_x > 0 && mm_y > 0)
    p.px_per_mm = {device_x / mm_x, device_y / mm_y};

  std::uint64_t offset = 0, records = 0;
  while (offset + 8 <= bytes.size()) {
    const Rec head{bytes.substr(offset, 8)};
    const std::uint32_t type = head.u32(0), size = head.u32(4);
    // A size below 8 could not cover the record's own header, and 0 would never advance. A bad
    // record ends the playing, but what was drawn before it is kept.
    if (size < 8 || size % 4 != 0 || offset + size > bytes.size()) break;
    // Only moves and lines may extend the waiting path. Any other record could change the pen or
    // mapping, so the path is drawn before that record is played, and this must also come before
    // the end record breaks out.
    if (type != 27 && type != 54 && !p.bracket) emf_flush_path(p);
    if (type == 14) break;
    play_emf_record(p, type, Rec{bytes.substr(offset, size)});
    if (++records >= kMaxRecords) break;
    offset += size;
  }

  // Frame is in hundredths of a millimetre; Bounds in device pixels, inclusive.
  if (frame.right > frame.left && frame.bottom > frame.top) {
    // A frame 2540 wide is 25.4 mm, so the output is 96 pixels wide. The view uses the device's
    // own pixel density, because the body's coordinates depend on it rather than on the output
    // size.
    const double mm_w = (frame.right - frame.left) / 100, mm_h = (frame.bottom - frame.top) / 100;
    const Box view{frame.left / 100 * p.px_per_mm.x, frame.top / 100 * p.px_per_mm.y,
                   mm_w * p.px_per_mm.x, mm_h * p.px_per_mm.y};
    return emf_finish_svg(p, view, mm_w / 25.4 * 96, mm_h / 25.4 * 96);
  }
  // Both edges belong to the picture, so bounds from 0 to 99 are 100 pixels wide.
  const Box view{bounds.left, bounds.top, bounds.right - bounds.left + 1,
                 bounds.bottom - bounds.top + 1};
  return emf_finish_svg(p, view, view.w, view.h);
}

// Parameters are read as 16-bit words after the function field, with y before x. The first window
// extent is handed back to play_wmf, which sizes the view from it.
void play_wmf_record(MetaPlayer& p, std::uint32_t function, const Rec& r,
                     std::optional<Point>& first_extent) {
  auto box = [&](std::size_t bottom_word) {
    // (left, top, right, bottom) from words written bottom, right, top, left.
    return Edges{double(r.p(bottom_word + 3)), double(r.p(bottom_word + 2)),
                 double(r.p(bottom_word + 1)), double(r.p(bottom_word))};
  };
  switch (function) {
    case 0x001E:
      emf_save_dc(p);
      break;
    case 0x00F7:
    case 0x06FF:
      // Create records carry no index, so even an object that is not supported must take a slot,
      // or the numbers of all later objects would shift.
      emf_object_insert(p.wmf_slots, OtherObject{});
      break;
    case 0x0106:
      p.dc.winding = r.p(0) == 2;
      break;
    case 0x0127:
      emf_restore_dc(p, r.p(0));
      break;
    case 0x012D: {
      const std::uint32_t slot = r.pu(0);
      // A free or out-of-range slot gives a null pointer, and the current selection stays.
      if (const GdiObject* object = p.wmf_slots.at(slot)) emf_select_object(p, *object);
      break;
    }
    case 0x012E:
      p.dc.text_align = r.pu(0);
      break;
    case 0x0142:
    case 0x01F9:
      emf_object_insert(p.wmf_slots, Brush{0, 0xFFFFFFFF});
      break;
    case 0x01F0: {
      const std::uint32_t slot = r.pu(0);
      p.wmf_slots.erase(slot);
      break;
    }
    case 0x0209:
      // The colour is split into two words, low one first: 0x0201 and 0x0003 join to 0x00030201.
      p.dc.text_color = colorref_argb(r.pu(0) | r.pu(1) << 16);
      break;
    case 0x020B:
      p.dc.window_org = {double(r.p(1)), double(r.p(0))};
      break;
    case 0x020C:
      p.dc.window_ext = {double(r.p(1)), double(r.p(0))};
      // Only the first extent sizes the picture. Later ones still change the mapping.
      if (!first_extent) first_extent = p.dc.window_ext;
      break;
    case 0x0213:
      emf_line_to(p, r.p(1), r.p(0));
      break;
    case 0x0214:
      emf_move_to(p, r.p(1), r.p(0));
      break;
    case 0x02FA:
      emf_object_insert(p.wmf_slots, wmf_create_pen(r));
      break;
    case 0x02FB:
      emf_object_insert(p.wmf_slots, wmf_create_font(r));
      break;
    case 0x02FC:
      emf_object_insert(p.wmf_slots,
                        brush_of_style(r.holds(6, 2), r.pu(0), r.pu(1) | r.pu(2) << 16));
      break;
    case 0x0324:
      wmf_poly(p, r, true);
      break;
    case 0x0325:
      wmf_poly(p, r, false);
      break;
    case 0x0418: {
      const Edges b = box(0);
      emf_add_path(p, emf_ellipse(b.left, b.top, b.right, b.bottom), true);
      break;
    }
    case 0x041B: {
      const Edges b = box(0);
      emf_add_path(p, emf_rectangle(b.left, b.top, b.right, b.bottom), true);
      break;
    }
    case 0x0521:
      wmf_text_out(p, r);
      break;
    case 0x0538:
      wmf_poly_polygon(p, r);
      break;
    case 0x061C: {
      // Words 0 and 1 hold the corner height and width, so the box starts at word 2.
      const Edges b = box(2);
      emf_add_path(p, emf_round_rect(b.left, b.top, b.right, b.bottom, r.p(1), r.p(0)), true);
      break;
    }
    case 0x061D:
      // The operation takes words 0 and 1, followed by height, width, y and x.
      emf_rect_fill(p, r.pu(0) | r.pu(1) << 16, r.p(5), r.p(4), r.p(3), r.p(2));
      break;
    case 0x0817:
    case 0x081A:
    case 0x0830: {
      // Words 0 to 3 hold the end point and then the start point, each with y first, so the box
      // starts at word 4.
      const Edges b = box(4);
      const ArcKind kind = function == 0x0817   ? ArcKind::Arc
                           : function == 0x081A ? ArcKind::Pie
                                                : ArcKind::Chord;
      emf_arc(p, b.left, b.top, b.right, b.bottom, {double(r.p(3)), double(r.p(2))},
              {double(r.p(1)), double(r.p(0))}, kind);
      break;
    }
    case 0x0940:
    case 0x0B41:
    case 0x0F43:
      wmf_dib_blt(p, r, function);
      break;
    case 0x0A32:
      wmf_ext_text_out(p, r);
      break;
    default:
      break;
  }
}

std::optional<MetafileSvg> play_wmf(std::string_view bytes, bool placeable) {
  const Rec file{bytes};
  std::size_t h = 0;
  Edges bbox;
  double units_per_inch = 1440;
  if (placeable) {
    if (bytes.size() < 24) return std::nullopt;
    bbox = {double(file.i16(6)), double(file.i16(8)), double(file.i16(10)), double(file.i16(12))};
    // A zero here would later divide the size, so the default of 1440 units per inch is kept.
    if (const std::uint32_t upi = file.u16(14)) units_per_inch = upi;
    h = 22;
  }
  if (bytes.size() < h + 6) return std::nullopt;
  // Input that matched neither of the other two formats also arrives here, so these header checks
  // are what turn unrelated bytes away.
  const std::uint32_t kind = file.u16(h), header_size = file.u16(h + 2), version = file.u16(h + 4);
  if ((kind != 1 && kind != 2) || header_size != 9 || (version != 0x0100 && version != 0x0300))
    return std::nullopt;

  MetaPlayer p;
  if (placeable) {
    // The bounding box serves as the window until a record sets another, so a file that sets none
    // still has a mapping.
    p.dc.window_org = {bbox.left, bbox.top};
    p.dc.window_ext = {bbox.right - bbox.left, bbox.bottom - bbox.top};
  }
  std::optional<Point> first_extent;
  std::uint64_t offset = h + 18, records = 0;
  while (offset + 6 <= bytes.size()) {
    const Rec head{bytes.substr(offset, 6)};
    // Sizes count 16-bit words and include the three words of the record's header. A smaller value
    // would not cover that header, and 0 would never advance.
    const std::uint64_t words = head.u32(0);
    const std::uint32_t function = head.u16(4);
    if (words < 3 || offset + 2 * words > bytes.size()) break;
    // As in play_emf, only line and move records may leave the path waiting, and it is drawn
    // before the end record stops the loop.
    if (function != 0x0213 && function != 0x0214) emf_flush_path(p);
    if (function == 0) break;
    play_wmf_record(p, function, Rec{bytes.substr(offset, 2 * words)}, first_extent);
    if (++records >= kMaxRecords) break;
    offset += 2 * words;
  }

  const bool extent_usable = first_extent && first_extent->x != 0 && first_extent->y != 0;
  Box view;
  double width, height;
  if (placeable) {
    const double size_x = bbox.right - bbox.left, size_y = bbox.bottom - bbox.top;
    // The first extent is preferred over the bounding box because it gives the units the drawing
    // uses. Extents may be negative to flip an axis, so only their magnitude counts.
    view.w = std::abs(extent_usable ? first_extent->x : size_x);
    view.h = std::abs(extent_usable ? first_extent->y : size_y);
    // The physical size comes from the bounding box: 1440 units at 1440 per inch give 96 pixels.
    width = std::abs(size_x) / units_per_inch * 96;
    height = std::abs(size_y) / units_per_inch * 96;
  } else {
    // Without a placeable header, the extent is the only source for a size.
    if (!extent_usable) return std::nullopt;
    view.w = std::abs(first_extent->x);
    view.h = std::abs(first_extent->y);
    width = height = 0;
  }
  // With no physical size, the view's units serve as pixels, so an extent of 800 by 600 gives an
  // 800 by 600 picture.
  if (!(width > 0) || !(height > 0)) {
    width = view.w;
    height = view.h;
  }
  return emf_finish_svg(p, view, width, height);
}

}  // namespace

}  // namespace metafile

// The formats are tried from most to least specific: first the EMF record type and signature, then
// the placeable key, then plain WMF, whose own header check has the last word.
std::optional<MetafileSvg> emf_to_svg(std::string_view bytes) {
  const metafile::Rec file{bytes};
  if (bytes.size() >= 44 && file.u32(0) == 1 && file.u32(40) == 0x464D4520)
    return metafile::play_emf(bytes);
  if (bytes.size() >= 22 && file.u32(0) == 0x9AC6CDD7) return metafile::play_wmf(bytes, true);
  if (bytes.size() < 2) return std::nullopt;
  return metafile::play_wmf(bytes, false);
}

}  // namespace tw::office
