#pragma once
// The state of one metafile run and the record handlers that change it, shared by the files of
// the player: the record loops (player.cpp), the device context, objects and mapping (dc.cpp),
// paths (paths.cpp), text (text.cpp) and bitmaps (bitmaps.cpp).

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tw::office::metafile {

// The bytes of one record; every field past its end reads as 0.
struct Rec {
  std::string_view b;

  std::size_t size() const { return b.size(); }
  bool holds(std::uint64_t at, std::uint64_t n) const { return at + n <= b.size(); }
  std::uint32_t u8(std::size_t at) const {
    return at < b.size() ? static_cast<unsigned char>(b[at]) : 0;
  }
  std::uint32_t u16(std::size_t at) const { return holds(at, 2) ? u8(at) | u8(at + 1) << 8 : 0; }
  std::int32_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
  std::uint32_t u32(std::size_t at) const {
    return holds(at, 4) ? u8(at) | u8(at + 1) << 8 | u8(at + 2) << 16 | u8(at + 3) << 24 : 0;
  }
  std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
  double f32(std::size_t at) const {
    const std::uint32_t bits = u32(at);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  // WMF parameter words: p(0) is the word after the function field.
  std::int32_t p(std::size_t i) const { return i16(6 + 2 * i); }
  std::uint32_t pu(std::size_t i) const { return u16(6 + 2 * i); }
};

struct Font {
  std::string face;
  double height = 0;
  double escapement = 0;
  std::int32_t weight = 400;
  std::uint8_t italic = 0, underline = 0, strike_out = 0, charset = 0;
};
struct Brush {
  std::int32_t style = 1;  // 0 no fill, 1 solid, 2 hatched
  std::uint32_t color = 0xFFFFFFFF;
};
struct Pen {
  double width = 0;
  std::uint32_t style = 0;  // GDI pen style bits
  std::uint32_t color = 0xFF000000;
};
struct OtherObject {};  // a palette or region: holds a slot, does nothing when selected
using GdiObject = std::variant<Pen, Brush, Font, OtherObject>;

// The WMF object table: slots numbered from 0, each an object or free. The free slots are kept
// in order beside them, so that finding the lowest one does not walk the table (a file can
// create a million objects into a full table).
struct WmfSlots {
  std::vector<std::optional<GdiObject>> slots;
  std::set<std::size_t> free;

  const GdiObject* at(std::size_t slot) const {
    return slot < slots.size() && slots[slot] ? &*slots[slot] : nullptr;
  }
  void erase(std::size_t slot) {
    if (slot >= slots.size() || !slots[slot]) return;
    slots[slot].reset();
    free.insert(slot);
  }
};

struct Xform {
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
};
struct Point {
  double x = 0, y = 0;
};
// (a, b, c, d, e, f): a logical (x, y) lands at (a·x + c·y + e, b·x + d·y + f).
struct Mapping {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool usable() const;  // finite and invertible
};

struct DcState {
  Font font;
  Brush brush;
  Pen pen;
  Point window_org, window_ext{1, 1}, viewport_org, viewport_ext{1, 1};
  Xform world;
  Point position;
  std::uint32_t text_color = 0xFF000000;
  std::uint32_t text_align = 0;
  std::int32_t map_mode = 1;
  bool winding = false;
  bool arc_ccw = true;
};

inline constexpr std::size_t kMaxBodyBytes = 25'165'824;
inline constexpr std::uint64_t kMaxImageBytes = 41'943'040;
inline constexpr std::size_t kMaxSavedStates = 64;
inline constexpr std::size_t kMaxObjects = 65'536;
inline constexpr std::uint64_t kMaxRecords = 1'000'000;

struct MetaPlayer {
  bool is_emf = false;
  Point px_per_mm{96 / 25.4, 96 / 25.4};
  DcState dc;
  std::vector<DcState> dc_stack;
  std::unordered_map<std::uint32_t, GdiObject> emf_objects;
  WmfSlots wmf_slots;
  std::string body;
  std::string pending;
  std::optional<std::string> bracket;
  std::optional<std::string> group;
  std::uint64_t image_bytes = 0;
  bool drawn = false;
  bool stopped = false;

  // Every element that draws goes through here, so the body cap is charged by every writer.
  void append_drawing(std::string_view element) {
    body += element;
    drawn = true;
    if (body.size() > kMaxBodyBytes) stopped = true;
  }
};

std::uint32_t colorref_argb(std::uint32_t colorref);

// Device context, objects and mapping (dc.cpp).
void emf_save_dc(MetaPlayer& p);
void emf_restore_dc(MetaPlayer& p, std::int32_t n);
void emf_select_object(MetaPlayer& p, const GdiObject& object);
std::optional<GdiObject> emf_stock_object(std::uint32_t index);
void emf_object_insert(WmfSlots& table, GdiObject object);
void emf_object_store(MetaPlayer& p, std::uint32_t index, GdiObject object);
bool emf_xform_valid(const Xform& x);
Xform emf_xform_mul(const Xform& a, const Xform& b);
Mapping emf_page_transform(const MetaPlayer& p);
void emf_set_world_transform(MetaPlayer& p, const Rec& r);
void emf_modify_world_transform(MetaPlayer& p, const Rec& r);
Pen emf_create_pen(const Rec& r);
Pen emf_ext_create_pen(const Rec& r);
Pen wmf_create_pen(const Rec& r);
Brush brush_of_style(bool has_style, std::uint32_t style, std::uint32_t colorref);
Font emf_create_font(const Rec& r);
Font wmf_create_font(const Rec& r);
// Closes an open transform group; text and images are written outside groups.
void close_group(MetaPlayer& p);

// Paths, pens and brushes (paths.cpp).
void emf_draw_path(MetaPlayer& p, std::string_view data, bool fill, bool stroke);
void emf_add_path(MetaPlayer& p, std::string_view data, bool fill);
void emf_flush_path(MetaPlayer& p);
void emf_line_to(MetaPlayer& p, double x, double y);
void emf_move_to(MetaPlayer& p, double x, double y);
std::string emf_rectangle(double left, double top, double right, double bottom);
std::string emf_round_rect(double left, double top, double right, double bottom, double cw,
                           double ch);
std::string emf_ellipse(double left, double top, double right, double bottom);
void emf_polyline(MetaPlayer& p, const std::vector<Point>& points, bool closed);
void emf_poly_bezier(MetaPlayer& p, const std::vector<Point>& points, bool from_current);
enum class ArcKind { Arc, ArcTo, Chord, Pie };
void emf_arc(MetaPlayer& p, double left, double top, double right, double bottom, Point start,
             Point end, ArcKind kind);
// The point list of an EMF poly record (32-bit pairs, or 16-bit ones for the "16" forms).
std::vector<Point> emf_points(const Rec& r, bool small);
void emf_poly_poly(MetaPlayer& p, const Rec& r, bool small, bool polygon);
void emf_poly_draw(MetaPlayer& p, const Rec& r);
void wmf_poly(MetaPlayer& p, const Rec& r, bool closed);
void wmf_poly_polygon(MetaPlayer& p, const Rec& r);
// A rectangle filled by a raster operation alone: BLACKNESS, WHITENESS or PATCOPY.
void emf_rect_fill(MetaPlayer& p, std::uint32_t rop, double x, double y, double w, double h);

// Text (text.cpp).
std::string emf_decode_ansi(std::uint8_t charset, std::string_view bytes);
void emf_text_out(MetaPlayer& p, double x, double y, std::string text,
                  const std::optional<std::vector<double>>& dx, std::uint32_t count);
void emf_ext_text_out(MetaPlayer& p, const Rec& r, bool wide);
void emf_small_text_out(MetaPlayer& p, const Rec& r);
void wmf_text_out(MetaPlayer& p, const Rec& r);
void wmf_ext_text_out(MetaPlayer& p, const Rec& r);

// Bitmaps (bitmaps.cpp).
struct DibInfoSize {
  bool fits = false;
  std::uint64_t size = 0;
};
DibInfoSize dib_info_size(std::string_view dib);
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};
void emf_bitmap(MetaPlayer& p, std::string_view info, std::string_view pixels, Rect dest,
                Rect source);
void emf_blt(MetaPlayer& p, const Rec& r, std::uint32_t type);
void emf_stretch_dibits(MetaPlayer& p, const Rec& r);
void wmf_dib_blt(MetaPlayer& p, const Rec& r, std::uint32_t function);

}  // namespace tw::office::metafile
