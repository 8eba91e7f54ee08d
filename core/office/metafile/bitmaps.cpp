// Bitmaps inside metafiles: each DIB re-packed as a BMP file (an embedded PNG or JPEG passed
// through) and placed as an SVG image, cropped to its source rectangle. Pixels are never
// decoded here. Every size is computed in 64 bits: the fields are 32-bit and come from the file.
#include <cmath>
#include <cstdlib>

#include "base/base64.h"
#include "core/office/markup/markup.h"
#include "core/office/metafile/player.h"
#include "core/office/sniff/sniff.h"

namespace tw::office::metafile {

namespace {

// The raster operation that ANDs source and destination. The callers drop such records, as this
// code places pictures and doesn't combine them with what lies below.
constexpr std::uint32_t kSrcAnd = 0x008800C6;
constexpr std::int64_t kMaxPixels = 40'000'000;

// Writes the value without escaping. That holds for what is passed here, numbers and base64 data
// URIs, which contain no quote, "&" or "<"; other text would have to be escaped first.
void put_attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  out += value;
  out += '"';
}

void put_le32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

}  // namespace

// Finds where the pixels start in a DIB whose header, masks, colour table and pixels lie in one
// run. Example: a 40-byte header with 8 bits per pixel and no colour count gives 40 + 4 * 256 =
// 1064. `fits` is false when the data is shorter than that, and callers must check it before
// cutting at `size`.
DibInfoSize dib_info_size(std::string_view dib) {
  const Rec r{dib};
  if (dib.size() < 4) return {};
  const std::uint32_t header = r.u32(0);
  std::uint64_t size;
  // The old 12-byte header has 16-bit fields and colours of 3 bytes: 4 bits per pixel give 12 + 3
  // * 16 = 60. Above 8 bits there is no colour table, which also keeps the shift small.
  if (header == 12) {
    if (dib.size() < 12) return {};
    const std::uint32_t bits = r.u16(10);
    size = 12 + (bits <= 8 ? 3ull << bits : 0);
  } else {
    if (dib.size() < 20) return {};
    const std::uint32_t bits = r.u16(14), compression = r.u32(16);
    const std::uint32_t used = r.u32(32);
    std::uint64_t colours;
    if (dib.size() >= 36 && used != 0)
      colours = std::min<std::uint32_t>(used, 256);
    else
      colours = bits <= 8 ? 1ull << bits : 0;
    // Compression 3 puts three 4-byte colour masks after a 40-byte header; longer headers hold the
    // masks inside their own size.
    size = std::uint64_t(header) + (compression == 3 && header == 40 ? 12 : 0) + 4 * colours;
  }
  return {dib.size() >= size, size};
}

// Draws one bitmap given as header and pixels. Whatever can't be shown is left out without an
// error, and the rest of the metafile goes on. `dest` is in the record's own coordinates, `source`
// in bitmap pixels.
void emf_bitmap(MetaPlayer& p, std::string_view info, std::string_view pixels, Rect dest,
                Rect source) {
  const std::uint64_t bytes = std::uint64_t(info.size()) + pixels.size();
  // `image_bytes` adds up the input of the bitmaps encoded so far, so the limit holds for the
  // whole metafile and not for each picture.
  if (p.stopped || bytes + p.image_bytes > kMaxImageBytes || info.size() < 4) return;
  const Rec header{info};
  const std::uint32_t header_size = header.u32(0);
  std::int64_t width, height;
  bool embedded = false;
  if (header_size == 12) {
    if (info.size() < 8) return;
    width = header.u16(4);
    height = header.i16(6);
  } else if (header_size >= 40 && header_size <= 124) {
    if (info.size() < 20) return;
    width = header.i32(4);
    height = header.i32(8);
    const std::uint32_t compression = header.u32(16);
    // 4 means the pixels are a complete JPEG file and 5 a complete PNG file; neither can be
    // wrapped as a BMP.
    embedded = compression == 4 || compression == 5;
  } else {
    return;
  }
  // Only the height may be negative: it marks rows stored from the top down. Zero in either
  // direction leaves nothing to draw.
  if (width <= 0 || height == 0) return;
  const bool top_down = height < 0;
  const std::int64_t rows = std::llabs(height);
  if (width * rows > kMaxPixels) return;

  std::string uri;
  if (embedded) {
    // The type comes from the bytes themselves and not from the compression field, so the URI's
    // type fits its content.
    const auto type = sniff_image(pixels);
    if (!type) return;
    uri = "data:" + std::string(type->mime) + ";base64," + base64_encode(pixels);
  } else {
    std::string file = "BM";
    // The BMP file header is 14 bytes: the mark, the file size, a reserved field and the offset of
    // the pixels, which start after this header and `info`.
    put_le32(file, std::uint32_t(14 + bytes));
    put_le32(file, 0);
    put_le32(file, std::uint32_t(14 + info.size()));
    file += info;
    file += pixels;
    uri = "data:image/bmp;base64," + base64_encode(file);
  }
  p.image_bytes += bytes;

  emf_flush_path(p);
  const Mapping m = emf_page_transform(p);
  if (!m.usable()) return;
  close_group(p);
  // Maps two opposite corners of the destination to the page. A mirrored mapping or a negative
  // width can put the second corner left of or above the first, so the minimum and the absolute
  // difference give the position and size that SVG needs.
  const double px = m.a * dest.x + m.c * dest.y + m.e, py = m.b * dest.x + m.d * dest.y + m.f;
  const double qx_l = dest.x + dest.w, qy_l = dest.y + dest.h;
  const double qx = m.a * qx_l + m.c * qy_l + m.e, qy = m.b * qx_l + m.d * qy_l + m.f;
  if (qx - px == 0 || qy - py == 0) return;
  const double x0 = std::fmin(px, qx), y0 = std::fmin(py, qy);
  const double w = std::abs(qx - px), h = std::abs(qy - py);

  std::string element;
  const bool whole =
      source.x == 0 && source.y == 0 && source.w == double(width) && source.h == double(rows);
  if (source.w > 0 && source.h > 0 && !whole) {
    // SVG counts rows from the top, while the source rectangle of a bottom-up bitmap counts from
    // its last row. With 100 rows, a source at 10 of height 30 starts at 100 - 10 - 30 = 60.
    const double sy = top_down ? source.y : double(rows) - source.y - source.h;
    // Crops through a nested svg element: its viewBox is the source rectangle, the image inside is
    // drawn at one unit per pixel, and what lies outside is clipped.
    element = "<svg";
    put_attr(element, "x", fmt_num(x0));
    put_attr(element, "y", fmt_num(y0));
    put_attr(element, "width", fmt_num(w));
    put_attr(element, "height", fmt_num(h));
    put_attr(
        element, "viewBox",
        fmt_num(source.x) + ' ' + fmt_num(sy) + ' ' + fmt_num(source.w) + ' ' + fmt_num(source.h));
    // Without "none" the picture would keep its proportions and leave part of the destination
    // empty.
    put_attr(element, "preserveAspectRatio", "none");
    element += "><image";
    put_attr(element, "width", fmt_num(double(width)));
    put_attr(element, "height", fmt_num(double(rows)));
    put_attr(element, "href", uri);
    element += "/></svg>";
  } else {
    element = "<image";
    put_attr(element, "x", fmt_num(x0));
    put_attr(element, "y", fmt_num(y0));
    put_attr(element, "width", fmt_num(w));
    put_attr(element, "height", fmt_num(h));
    put_attr(element, "preserveAspectRatio", "none");
    put_attr(element, "href", uri);
    element += "/>";
  }
  p.append_drawing(element);
}

// Handles the EMF block transfer records, which share their layout up to the bitmap offsets. The
// first 44 bytes are enough for a plain fill, so that is the only size required at the start.
void emf_blt(MetaPlayer& p, const Rec& r, std::uint32_t type) {
  if (r.size() < 44) return;
  const Rect dest{double(r.i32(24)), double(r.i32(28)), double(r.i32(32)), double(r.i32(36))};
  const std::uint32_t rop = r.u32(40);
  // A record without a bitmap header has no source picture, and its operation only fills the
  // destination.
  if (r.size() < 92 || r.u32(88) == 0) {
    emf_rect_fill(p, rop, dest.x, dest.y, dest.w, dest.h);
    return;
  }
  const std::uint64_t info_at = r.u32(84), info_size = r.u32(88);
  const std::uint64_t bits_at = r.u32(92), bits_size = r.u32(96);
  if (!r.holds(info_at, info_size) || !r.holds(bits_at, bits_size)) return;
  // Type 114 is an alpha blend, which holds blend settings at offset 40 in place of a raster
  // operation, so the comparison would mean nothing there.
  if (type != 114 && rop == kSrcAnd) return;  // mask passes of a transparent picture
  Rect source{double(r.i32(44)), double(r.i32(48)), dest.w, dest.h};
  // Type 76 copies without scaling and has no source size of its own, so the source keeps the
  // destination's size.
  if (type != 76) {
    source.w = r.i32(100);
    source.h = r.i32(104);
  }
  emf_bitmap(p, r.b.substr(info_at, info_size), r.b.substr(bits_at, bits_size), dest, source);
}

// The destination size stands near the end of this record, apart from its position.
void emf_stretch_dibits(MetaPlayer& p, const Rec& r) {
  const Rect dest{double(r.i32(24)), double(r.i32(28)), double(r.i32(72)), double(r.i32(76))};
  const Rect source{double(r.i32(32)), double(r.i32(36)), double(r.i32(40)), double(r.i32(44))};
  const std::uint64_t info_at = r.u32(48), info_size = r.u32(52);
  const std::uint64_t bits_at = r.u32(56), bits_size = r.u32(60);
  if (r.holds(68, 4) && r.u32(68) == kSrcAnd) return;
  if (!r.holds(info_at, info_size) || !r.holds(bits_at, bits_size)) return;
  emf_bitmap(p, r.b.substr(info_at, info_size), r.b.substr(bits_at, bits_size), dest, source);
}

// Parameters of these WMF records are 16-bit words in reverse order, so height comes before width
// and y before x. The raster operation is first, split into a low and a high word.
void wmf_dib_blt(MetaPlayer& p, const Rec& r, std::uint32_t function) {
  const std::uint32_t rop = r.pu(0) | r.pu(1) << 16;
  Rect dest, source;
  std::size_t dib_at;
  switch (function) {
    case 0x0940:  // META_DIBBITBLT
      source = {double(r.p(3)), double(r.p(2)), double(r.p(5)), double(r.p(4))};
      dest = {double(r.p(7)), double(r.p(6)), source.w, source.h};
      // The bitmap follows the 6-byte record header and 8 parameter words: 6 + 16 = 22. The other
      // two records have 10 and 11 words, which gives 26 and 28.
      dib_at = 22;
      break;
    case 0x0B41:  // META_DIBSTRETCHBLT
      source = {double(r.p(5)), double(r.p(4)), double(r.p(3)), double(r.p(2))};
      dest = {double(r.p(9)), double(r.p(8)), double(r.p(7)), double(r.p(6))};
      dib_at = 26;
      break;
    default:  // META_STRETCHDIB
      source = {double(r.p(6)), double(r.p(5)), double(r.p(4)), double(r.p(3))};
      dest = {double(r.p(10)), double(r.p(9)), double(r.p(8)), double(r.p(7))};
      dib_at = 28;
      break;
  }
  if (rop == kSrcAnd || dib_at >= r.size()) return;
  const std::string_view dib = r.b.substr(dib_at);
  const DibInfoSize info = dib_info_size(dib);
  if (!info.fits) return;
  // The record stores no separate offset for the pixels; they begin right after the header and
  // colour table, so one cut at `info.size` yields both parts.
  emf_bitmap(p, dib.substr(0, info.size), dib.substr(info.size), dest, source);
}

}  // namespace tw::office::metafile
