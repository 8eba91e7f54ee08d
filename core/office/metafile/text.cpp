// Metafile text records as SVG text elements: decoded strings placed, sized and turned by the
// current font and mapping; the browser lays out the glyphs in a family chosen from the face.
#include <cmath>

#include "base/utf16.h"
#include "base/utf8.h"
#include "core/office/fonts/fonts.h"
#include "core/office/markup/markup.h"
#include "core/office/metafile/player.h"
#include "core/textlist/encoding.h"

namespace tw::office::metafile {

namespace {

using textlist::Encoding;

// Charsets without a case, 0 and 2 among them, decode as Windows-1252. wmf_ext_text_out uses the
// same table to count each character's bytes, so a changed case alters both the text and the
// grouping of its advances.
Encoding charset_encoding(std::uint8_t charset) {
  switch (charset) {
    case 128:
      return Encoding::ShiftJis;
    case 129:
      return Encoding::EucKr;
    case 134:
      return Encoding::Gbk;
    case 136:
      return Encoding::Big5;
    case 161:
      return Encoding::Windows1253;
    case 162:
      return Encoding::Windows1254;
    case 177:
      return Encoding::Windows1255;
    case 178:
      return Encoding::Windows1256;
    case 186:
      return Encoding::Windows1257;
    case 204:
      return Encoding::Windows1251;
    case 222:
      return Encoding::Windows874;
    case 238:
      return Encoding::Windows1250;
    default:
      return Encoding::Windows1252;
  }
}

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t at = 0; at < text.size();) out.push_back(utf8_next(text, at));
  return out;
}

void put_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

// A negative height is the character height and is used as it is; a positive one is the cell
// height, leading included, so 0.85 of it approximates the glyph size. -20 gives 20, 20 gives 17
// and 0 falls back to 12.
double logical_font_size(double h) { return h < 0 ? -h : h > 0 ? 0.85 * h : 12; }

// x, y and dx are logical units, mapped to the output here. Advances on an unturned mapping give
// each glyph its own x; otherwise the element has a single x and, where advances exist, a
// textLength.
void emf_text_svg(MetaPlayer& p, double x, double y, const std::string& text,
                  const std::optional<std::vector<double>>& dx, std::uint32_t count, bool symbol) {
  if (trim_white_space(text).empty() || p.stopped) return;
  emf_flush_path(p);
  const Mapping m = emf_page_transform(p);
  if (!m.usable()) return;
  close_group(p);

  const Font& font = p.dc.font;
  const double sx = std::hypot(m.a, m.b), sy = std::hypot(m.c, m.d);
  // A zero height means 12 output units whatever the scale: sy = 0.05 gives 240 * 0.05. The fmax
  // keeps a vanishing scale from dividing by zero.
  const double size =
      font.height == 0 ? 12 / std::fmax(sy, 1e-9) * sy : logical_font_size(font.height) * sy;
  if (!std::isfinite(size) || size <= 0.1) return;

  const double escapement = font.escapement / 10;
  double turned = std::fmod(escapement, 360);
  if (turned < 0) turned += 360;
  // Windows writes columns with an @ face turned by 270 degrees; that becomes a vertical writing
  // mode instead of a rotation. -90 counts too, as it was wrapped to 270 above.
  const bool vertical = font.face.starts_with('@') && std::abs(turned - 270) <= 1;

  double X = m.a * x + m.c * y + m.e;
  const double Y = m.b * x + m.d * y + m.f;
  // A mirroring mapping such as a = 1, d = -1 has a negative determinant and counts as unturned,
  // so text stays upright when the y axis points up.
  double angle = m.a * m.d > m.b * m.c ? std::atan2(m.b, m.a) * 57.29577951308232 : 0;
  if (vertical) {
    X -= size / 2;
    angle = 0;
  } else {
    // Escapement runs counter-clockwise and SVG's rotate clockwise, hence the subtraction: 90
    // degrees becomes rotate(-90).
    angle -= escapement;
  }

  std::string family;
  if (symbol) {
    family = "Cambria Math";
  } else {
    std::string_view face = font.face;
    while (face.starts_with('@')) face.remove_prefix(1);
    family = face;
  }

  const std::uint32_t align = p.dc.text_align & 6;
  const std::size_t chars = code_points(text).size();
  double sum = 0;
  if (dx)
    for (double v : *dx) sum += v;
  // Each code point needs its own advance. A surrogate pair, or a control character dropped by
  // emf_text_out, makes the sizes differ, and the text then falls back to textLength.
  const bool per_glyph = dx && count > 1 && std::abs(m.b) < 1e-9 && std::abs(m.c) < 1e-9 &&
                         std::abs(angle) < 0.01 && !vertical && dx->size() == chars;

  std::string element = "<text";
  if (per_glyph) {
    // The list needs the left edge, so alignment is resolved here and text-anchor left out below.
    // With x = 100 and advances 10 and 20, right alignment starts at 70 and centred at 85.
    double at = align == 2 ? x - sum : align == 6 ? x - sum / 2 : x;
    std::string list;
    for (double advance : *dx) {
      if (!list.empty()) list += ' ';
      list += fmt_num(m.a * at + m.c * y + m.e);
      at += advance;
    }
    put_attr(element, "x", list);
  } else {
    put_attr(element, "x", fmt_num(X));
  }
  put_attr(element, "y", fmt_num(Y));
  put_attr(element, "font-size", fmt_num(size));
  if (!family.empty()) put_attr(element, "font-family", html_escape(css_font_family(family, "")));
  if (vertical) put_attr(element, "writing-mode", "vertical-rl");
  if (font.weight > 599)
    put_attr(element, "font-weight", std::to_string(std::min(font.weight, 900)));
  if (font.italic) put_attr(element, "font-style", "italic");
  if (font.underline && font.strike_out)
    put_attr(element, "text-decoration", "underline line-through");
  else if (font.underline)
    put_attr(element, "text-decoration", "underline");
  else if (font.strike_out)
    put_attr(element, "text-decoration", "line-through");
  if (!per_glyph && align == 2) put_attr(element, "text-anchor", "end");
  if (!per_glyph && align == 6) put_attr(element, "text-anchor", "middle");
  if (!vertical) {
    // 0x18 is baseline alignment, the SVG default; 8 puts the text above the point and 0 below it.
    const std::uint32_t baseline = p.dc.text_align & 0x18;
    if (baseline == 8)
      put_attr(element, "dominant-baseline", "text-after-edge");
    else if (baseline != 0x18)
      put_attr(element, "dominant-baseline", "text-before-edge");
  }
  if (std::abs(angle) > 0.01)
    put_attr(element, "transform",
             "rotate(" + fmt_num(angle) + ' ' + fmt_num(X) + ' ' + fmt_num(Y) + ')');
  // Adjusts the gaps, not the glyphs, to the record's total: advances 10 and 20 at sx = 0.5 give
  // 15. A single character has no gap to adjust.
  if (!per_glyph && !vertical && dx && sum > 0 && count > 1) {
    put_attr(element, "textLength", fmt_num(sx * sum));
    put_attr(element, "lengthAdjust", "spacing");
  }
  put_attr(element, "fill", css_color(p.dc.text_color));
  put_attr(element, "xml:space", "preserve");
  element += '>';
  element += html_escape(text);
  element += "</text>";
  p.append_drawing(element);
}

// The caller must have checked that 4 * stride * n bytes are there.
std::vector<double> i32_array(const Rec& r, std::size_t at, std::size_t stride, std::size_t n) {
  std::vector<double> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = r.i32(at + 4 * stride * i);
  return out;
}

}  // namespace

std::string emf_decode_ansi(std::uint8_t charset, std::string_view bytes) {
  return textlist::decode_without_bom(charset_encoding(charset), bytes);
}

// The EMF and WMF record readers below all end here. count is the record's own length, which may
// exceed the characters left after filtering.
void emf_text_out(MetaPlayer& p, double x, double y, std::string text,
                  const std::optional<std::vector<double>>& dx, std::uint32_t count) {
  const Font& font = p.dc.font;
  const bool symbol_face = is_symbol_font(font.face);
  const bool symbol = symbol_face || font.charset == 2;
  std::string shown;
  double units = 0;  // the text's width in font sizes, for a moving current position
  for (char32_t c : code_points(text)) {
    if (symbol) {
      // An unmapped code in the private-use range becomes a bullet; other unmapped characters stay
      // as they are.
      if (auto mapped = symbol_font_char(symbol_face ? std::string_view(font.face) : "Symbol", c))
        c = *mapped;
      else if (c >= 0xF000 && c <= 0xF0FF)
        c = 0x2022;
    }
    if (c == 0x09) c = ' ';
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    utf8_append(shown, c);
    // A rough guess by character class: "ab c" gives 1.95, or 39 logical units at height -20.
    units += c > 0x2E7F ? 1 : c == ' ' ? 0.3 : 0.55;
  }

  // The record's own point is ignored in this mode. Text starts at the current position, which
  // then moves along the baseline by the advances or, without a positive sum, by the estimate.
  if (p.dc.text_align & 1) {  // TA_UPDATECP
    x = p.dc.position.x;
    y = p.dc.position.y;
    double width = 0;
    if (dx)
      for (double v : *dx) width += v;
    if (!(dx && width > 0)) width = logical_font_size(font.height) * units;
    const double phi = font.escapement / 10 * 3.141592653589793 / 180;
    const Mapping m = emf_page_transform(p);
    // With y pointing down, rising text lowers y: an escapement of 900 and a width of 50 lead to y
    // - 50, on a mirrored mapping to y + 50.
    const double up = m.a * m.d > m.b * m.c ? -1 : 1;
    p.dc.position = {x + width * std::cos(phi), y + up * width * std::sin(phi)};
  }
  emf_text_svg(p, x, y, shown, dx, count, symbol);
}

void emf_ext_text_out(MetaPlayer& p, const Rec& r, bool wide) {
  const double x = r.i32(36), y = r.i32(40);
  const std::uint64_t chars = r.u32(44), at = r.u32(48);
  const std::uint32_t options = r.u32(52), dx_at = r.u32(72);
  // 0x10 marks glyph indices, which can't be decoded as characters.
  if ((options & 0x10) || chars == 0 || chars > 99'999) return;
  const std::uint64_t bytes = wide ? 2 * chars : chars;
  if (!r.holds(at, bytes)) return;
  const std::string_view raw = r.b.substr(at, bytes);
  std::string text = wide ? decode_utf16(raw, false) : emf_decode_ansi(p.dc.font.charset, raw);
  // 0x2000 stores an x and a y advance per character; only x is kept.
  const std::size_t stride = (options & 0x2000) ? 2 : 1;
  std::optional<std::vector<double>> dx;
  if (dx_at != 0 && r.holds(dx_at, 4 * chars * stride)) dx = i32_array(r, dx_at, stride, chars);
  emf_text_out(p, x, y, std::move(text), dx, std::uint32_t(chars));
}

void emf_small_text_out(MetaPlayer& p, const Rec& r) {
  const double x = r.i32(8), y = r.i32(12);
  const std::uint64_t chars = r.u32(16);
  const std::uint32_t options = r.u32(20);
  if ((options & 0x10) || chars == 0 || chars > 99'999) return;
  // 0x100 says that the 16-byte bounds are left out, which moves the string from 52 to 36.
  const std::size_t at = (options & 0x100) ? 36 : 52;
  const bool narrow = options & 0x200;
  const std::uint64_t bytes = narrow ? chars : 2 * chars;
  if (!r.holds(at, bytes)) return;
  const std::string_view raw = r.b.substr(at, bytes);
  emf_text_out(p, x, y, narrow ? emf_decode_ansi(p.dc.font.charset, raw) : decode_utf16(raw, false),
               std::nullopt, std::uint32_t(chars));
}

void wmf_text_out(MetaPlayer& p, const Rec& r) {
  const std::uint32_t length = r.pu(0);
  const std::string_view raw = r.holds(8, length) ? r.b.substr(8, length) : std::string_view();
  // The string is padded to an even length, then y comes before x: length 5 puts y at 14 and x at
  // 16.
  const std::size_t padded = length + (length & 1);
  const double y = r.i16(8 + padded), x = r.i16(10 + padded);
  emf_text_out(p, x, y, emf_decode_ansi(p.dc.font.charset, raw), std::nullopt, length);
}

void wmf_ext_text_out(MetaPlayer& p, const Rec& r) {
  const double y = r.p(0), x = r.p(1);
  const std::uint32_t length = r.pu(2), options = r.pu(3);
  const std::size_t at = r.size() != 12 && (options & (2 | 4)) ? 22 : 14;
  const std::string_view raw = r.holds(at, length) ? r.b.substr(at, length) : std::string_view();
  const std::uint8_t charset = p.dc.font.charset;
  std::string text = emf_decode_ansi(charset, raw);

  std::optional<std::vector<double>> dx;
  const std::size_t dx_at = at + length + (length & 1);
  if (length > 0 && r.holds(dx_at, 2ull * length)) {
    std::vector<double> values(length);
    for (std::size_t i = 0; i < length; ++i) values[i] = r.i16(dx_at + 2 * i);
    const std::vector<char32_t> chars = code_points(text);
    if (chars.size() != values.size()) {
      // One advance per byte of the string: regroup them by each character's byte length in
      // the font's encoding (an unencodable character counts as its numeric reference would).
      const Encoding encoding = charset_encoding(charset);
      std::vector<double> grouped;
      std::size_t next = 0;
      for (char32_t c : chars) {
        std::string one;
        utf8_append(one, c);
        std::size_t n;
        if (auto bytes = textlist::encode_strict(encoding, one))
          n = bytes->size();
        else
          n = 3 + std::to_string(std::uint32_t(c)).size();
        n = std::max<std::size_t>(n, 1);
        double advance = 0;
        // Advances 8, 6, 6 for a one-byte and a two-byte character become 8 and 12. Once the
        // values run out, the remaining characters get 0.
        for (std::size_t k = 0; k < n && next < values.size(); ++k) advance += values[next++];
        grouped.push_back(advance);
      }
      values = std::move(grouped);
    }
    dx = std::move(values);
  }
  emf_text_out(p, x, y, std::move(text), dx, length);
}

}  // namespace tw::office::metafile
