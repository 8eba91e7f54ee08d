// The device context of the player: saved states, the object table, stock objects and the
// mapping of logical coordinates to SVG user units.
#include <cmath>

#include "base/utf16.h"
#include "base/utf8.h"
#include "core/office/metafile/player.h"

namespace tw::office::metafile {

// A COLORREF keeps red in its low byte while the result keeps blue there, so the outer bytes trade
// places; the top byte is dropped and alpha is set to opaque. 0x000000FF, red, becomes 0xFFFF0000.
std::uint32_t colorref_argb(std::uint32_t colorref) {
  const std::uint32_t red = colorref & 0xFF, green = (colorref >> 8) & 0xFF,
                      blue = (colorref >> 16) & 0xFF;
  return 0xFF000000 | red << 16 | green << 8 | blue;
}

bool Mapping::usable() const {
  // The determinant test rejects a mapping that flattens the plane to a line or a point; NaN and
  // infinite elements fail before it.
  return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) &&
         std::isfinite(e) && std::isfinite(f) && std::abs(a * d - b * c) > 1e-12;
}

void emf_save_dc(MetaPlayer& p) {
  // A save on a full stack is ignored, which bounds the memory a long run of save records can
  // take.
  if (p.dc_stack.size() >= kMaxSavedStates) return;
  p.dc_stack.push_back(p.dc);
}

void emf_restore_dc(MetaPlayer& p, std::int32_t n) {
  const auto depth = static_cast<std::int64_t>(p.dc_stack.size());
  if (depth == 0) return;
  // k is how many states to go back: -n for a negative n, depth - n for one below the depth, and
  // 1, the latest, otherwise. With ten saved states n = -3 gives k = 3. The 64-bit type lets the
  // most negative n be negated.
  const std::int64_t k = n >= depth ? 1 : n >= 0 ? depth - n : -static_cast<std::int64_t>(n);
  // Drops the k - 1 newer states so that the wanted one is on top. When k exceeds the depth the
  // stack runs empty and the current state stays as it is.
  for (std::int64_t i = 0; i + 1 < k && !p.dc_stack.empty(); ++i) p.dc_stack.pop_back();
  if (p.dc_stack.empty()) return;
  p.dc = std::move(p.dc_stack.back());
  p.dc_stack.pop_back();
}

void emf_select_object(MetaPlayer& p, const GdiObject& object) {
  // The state takes a copy, so deleting the table entry later leaves the selection alone.
  if (const auto* pen = std::get_if<Pen>(&object)) p.dc.pen = *pen;
  if (const auto* brush = std::get_if<Brush>(&object)) p.dc.brush = *brush;
  if (const auto* font = std::get_if<Font>(&object)) p.dc.font = *font;
}

std::optional<GdiObject> emf_stock_object(std::uint32_t index) {
  // The cases count from 0, without the high bit that stock handles carry in EMF records. Numbers
  // with no object here, such as 9 and 20, give nothing.
  switch (index) {
    case 0:
      return Brush{1, 0xFFFFFFFF};
    case 1:
      return Brush{1, 0xFFC0C0C0};
    case 2:
      return Brush{1, 0xFF808080};
    case 3:
      return Brush{1, 0xFF404040};
    case 4:
      return Brush{1, 0xFF000000};
    case 5:
      return Brush{0, 0xFFFFFFFF};
    case 6:
      return Pen{0, 0, 0xFFFFFFFF};
    case 7:
      return Pen{0, 0, 0xFF000000};
    case 8:
      return Pen{0, 5, 0xFF000000};
    case 18:
      // DC_BRUSH is a brush, white until the DC brush colour changes, as GDI keeps it.
      return Brush{1, 0xFFFFFFFF};
    case 19:
      return Pen{0, 0, 0xFF000000};
    default:
      if (index >= 10 && index <= 17) return Font{};
      return std::nullopt;
  }
}

void emf_object_insert(WmfSlots& table, GdiObject object) {
  if (!table.free.empty()) {
    // WMF creation records carry no slot number and later records select by slot, so a new object
    // has to take the first free slot or those selections would hit the wrong one.
    table.slots[*table.free.begin()] = std::move(object);
    table.free.erase(table.free.begin());
    return;
  }
  if (table.slots.size() < kMaxObjects) table.slots.emplace_back(std::move(object));
}

void emf_object_store(MetaPlayer& p, std::uint32_t index, GdiObject object) {
  if (p.emf_objects.size() >= kMaxObjects) return;
  p.emf_objects.insert_or_assign(index, std::move(object));
}

bool emf_xform_valid(const Xform& x) {
  return std::isfinite(x.m11) && std::isfinite(x.m12) && std::isfinite(x.m21) &&
         std::isfinite(x.m22) && std::isfinite(x.dx) && std::isfinite(x.dy) &&
         std::abs(x.m11 * x.m22 - x.m12 * x.m21) > 1e-12;
}

// A point goes through a first and then b. If a moves by 10 and b doubles, dx is 10 * 2 + 0 = 20;
// with the arguments swapped it is 10.
Xform emf_xform_mul(const Xform& a, const Xform& b) {
  return {a.m11 * b.m11 + a.m12 * b.m21,      a.m11 * b.m12 + a.m12 * b.m22,
          a.m21 * b.m11 + a.m22 * b.m21,      a.m21 * b.m12 + a.m22 * b.m22,
          a.dx * b.m11 + a.dy * b.m21 + b.dx, a.dx * b.m12 + a.dy * b.m22 + b.dy};
}

namespace {

Xform record_xform(const Rec& r) {
  return {r.f32(8), r.f32(12), r.f32(16), r.f32(20), r.f32(24), r.f32(28)};
}

}  // namespace

void emf_set_world_transform(MetaPlayer& p, const Rec& r) {
  const Xform candidate = record_xform(r);
  if (emf_xform_valid(candidate)) p.dc.world = candidate;
}

void emf_modify_world_transform(MetaPlayer& p, const Rec& r) {
  const Xform x = record_xform(r), w = p.dc.world;
  Xform candidate = w;
  // The mode word ends at byte 36; a record too short for it keeps the current transform.
  if (r.size() >= 36) {
    switch (r.u32(32)) {
      case 1:
        candidate = Xform{};
        break;
      case 2:
        candidate = emf_xform_mul(x, w);
        break;
      case 3:
        candidate = emf_xform_mul(w, x);
        break;
      case 4:
        candidate = x;
        break;
      default:
        break;
    }
  }
  if (emf_xform_valid(candidate)) p.dc.world = candidate;
}

Mapping emf_page_transform(const MetaPlayer& p) {
  const DcState& dc = p.dc;
  double sx = 1, sy = 1, tx, ty;
  if (p.is_emf) {
    auto fixed = [&](double factor) {
      // The factor is millimetres per logical unit: 0.254 is a hundredth of an inch. y is negated
      // because these modes count upwards and SVG counts downwards.
      sx = p.px_per_mm.x * factor;
      sy = p.px_per_mm.y * -factor;
    };
    const bool extents = dc.window_ext.x != 0 && dc.window_ext.y != 0;
    switch (dc.map_mode) {
      case 2:
        fixed(0.1);
        break;
      case 3:
        fixed(0.01);
        break;
      case 4:
        fixed(0.254);
        break;
      case 5:
        fixed(0.0254);
        break;
      case 6:
        fixed(25.4 / 1440);
        break;
      case 7:
        if (extents) {
          const double rx = dc.viewport_ext.x / dc.window_ext.x;
          const double ry = dc.viewport_ext.y / dc.window_ext.y;
          // Both axes take the smaller magnitude and keep their own sign: ratios of 0.5 and -0.2
          // give scales of 0.2 and -0.2.
          const double m =
              std::isnan(std::abs(ry)) ? std::abs(rx) : std::fmin(std::abs(rx), std::abs(ry));
          sx = std::copysign(m, rx);
          sy = std::copysign(m, ry);
        }
        break;
      case 8:
        if (extents) {
          sx = dc.viewport_ext.x / dc.window_ext.x;
          sy = dc.viewport_ext.y / dc.window_ext.y;
        }
        break;
      default:
        break;
    }
    tx = dc.viewport_org.x - dc.window_org.x * sx;
    ty = dc.viewport_org.y - dc.window_org.y * sy;
  } else {
    sx = dc.window_ext.x < 0 ? -1 : 1;
    sy = dc.window_ext.y < 0 ? -1 : 1;
    tx = -dc.window_org.x * sx;
    ty = -dc.window_org.y * sy;
  }
  const Xform& w = dc.world;
  // The world transform applies first, then the page scale and offset, so sx multiplies what
  // yields x (m11, m21, dx) and sy what yields y.
  return {sx * w.m11, sy * w.m12, sx * w.m21, sy * w.m22, sx * w.dx + tx, sy * w.dy + ty};
}

Pen emf_create_pen(const Rec& r) {
  return {double(r.i32(16)), r.u32(12), colorref_argb(r.u32(24))};
}

Pen emf_ext_create_pen(const Rec& r) {
  Pen pen{double(r.i32(32)), r.u32(28), colorref_argb(r.u32(40))};
  if (r.holds(36, 4) && r.u32(36) == 1) pen.style = 5;  // a hollow brush strokes nothing
  return pen;
}

Pen wmf_create_pen(const Rec& r) {
  return {std::abs(double(r.p(1))), r.pu(0), colorref_argb(r.pu(3) | r.pu(4) << 16)};
}

Brush brush_of_style(bool has_style, std::uint32_t style, std::uint32_t colorref) {
  const std::int32_t kind = !has_style ? 1 : style == 0 ? 1 : style == 2 ? 2 : 0;
  return {kind, colorref_argb(colorref)};
}

Font emf_create_font(const Rec& r) {
  Font font;
  font.height = r.i32(12);
  font.escapement = r.i32(20);
  // A record that ends before the weight gets the normal weight, not zero.
  font.weight = r.size() < 32 ? 400 : r.i32(28);
  font.italic = std::uint8_t(r.u8(32));
  font.underline = std::uint8_t(r.u8(33));
  font.strike_out = std::uint8_t(r.u8(34));
  font.charset = std::uint8_t(r.u8(35));
  if (r.size() >= 104) {
    std::string face = decode_utf16(r.b.substr(40, 64), false);
    if (auto nul = face.find('\0'); nul != face.npos) face.resize(nul);
    font.face = std::string(trim_white_space(face));
  }
  return font;
}

Font wmf_create_font(const Rec& r) {
  Font font;
  font.height = r.p(0);
  font.escapement = r.i16(10);
  font.weight = std::int32_t(r.u16(14));
  font.italic = r.u8(16) != 0;
  font.underline = r.u8(17) != 0;
  font.strike_out = std::uint8_t(r.u8(18));
  font.charset = std::uint8_t(r.u8(19));
  if (r.size() > 24) {
    std::string_view bytes = r.b.substr(24, 32);
    // Bytes after the first zero are leftovers, so they are cut before decoding. The charset picks
    // the code page and must be set by then.
    if (auto nul = bytes.find('\0'); nul != bytes.npos) bytes = bytes.substr(0, nul);
    font.face = std::string(trim_white_space(emf_decode_ansi(font.charset, bytes)));
  }
  return font;
}

void close_group(MetaPlayer& p) {
  if (!p.group) return;
  p.body += "</g>";
  p.group.reset();
}

}  // namespace tw::office::metafile
