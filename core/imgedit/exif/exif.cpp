/*
 * Finds the EXIF block inside JPEG, PNG, WebP or TIFF bytes, decodes its directories into entries,
 * and turns those into labelled text or an orientation number. Control runs from the container
 * scan through the byte-order check to IFD0, whose pointer tags lead to the Exif and GPS
 * directories. The low-level byte readers check no bounds, so the scans compare positions with the
 * data size before reading. Blocks are views into the caller's bytes, which must outlive them,
 * while entries and display items own their text. Damaged data shortens the result, and only
 * reading from a path can report an error.
 */
#include "core/imgedit/exif/exif.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/utf8.h"
#include "core/kinds/gate.h"
#include "core/picture/read_errors.h"

namespace tw::imgedit {

namespace {

constexpr std::uint16_t kExifPointer = 0x8769;
constexpr std::uint16_t kGpsPointer = 0x8825;
// The length is explicit because the header ends in two NULs; a view built from the bare literal
// would stop after four characters.
constexpr std::string_view kExifHeader{"Exif\0\0", 6};

// The cast to unsigned char keeps bytes from 0x80 up from turning negative where char is signed.
// The caller must have checked the position.
unsigned byte_at(std::string_view d, std::uint64_t at) {
  return static_cast<unsigned char>(d[static_cast<std::size_t>(at)]);
}
std::uint16_t be16(std::string_view d, std::uint64_t at) {
  return static_cast<std::uint16_t>(byte_at(d, at) << 8 | byte_at(d, at + 1));
}
// Widening to 32 bits comes before the shift, since a 16-bit value promotes to int and one from
// 0x8000 up would overflow it.
std::uint32_t be32(std::string_view d, std::uint64_t at) {
  return std::uint32_t{be16(d, at)} << 16 | be16(d, at + 2);
}
std::uint32_t le32(std::string_view d, std::uint64_t at) {
  return std::uint32_t{byte_at(d, at + 3)} << 24 | std::uint32_t{byte_at(d, at + 2)} << 16 |
         std::uint32_t{byte_at(d, at + 1)} << 8 | byte_at(d, at);
}

struct Reader {
  std::string_view d;
  bool little;
  std::uint16_t u16(std::uint64_t at) const {
    return little ? static_cast<std::uint16_t>(byte_at(d, at + 1) << 8 | byte_at(d, at))
                  : be16(d, at);
  }
  std::uint32_t u32(std::uint64_t at) const { return little ? le32(d, at) : be32(d, at); }
};

// Bytes per element of the TIFF 6.0 field types 1..10; 0 for any other type.
std::uint64_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: return 4;
    case 5: case 10: return 8;
    default: return 0;
  }
}

// Walks the segments after the two-byte start marker. The search ends at end of image (0xD9) or
// start of scan (0xDA), because compressed data follows the latter and has no segment lengths to
// step by.
std::optional<std::string_view> jpeg_block(std::string_view d) {
  std::size_t pos = 2;
  while (pos + 4 <= d.size()) {
    if (byte_at(d, pos) != 0xFF) return std::nullopt;
    const unsigned marker = byte_at(d, pos + 1);
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
    // The length counts its own two bytes but not the marker: at pos 2 with length 4 the segment
    // ends at 8 and its payload is bytes 6 and 7. Clipping to the data size lets a block cut off
    // by the read window still be parsed in part.
    const std::size_t end = std::min<std::size_t>(pos + 2 + be16(d, pos + 2), d.size());
    // A length below 2 would end the segment inside its own header; stopping here also guarantees
    // that pos moves forward.
    if (end < pos + 4) return std::nullopt;
    const std::string_view payload = d.substr(pos + 4, end - pos - 4);
    if (marker == 0xE1 && payload.size() > 5 && payload.starts_with(kExifHeader))
      return payload.substr(6);
    pos = end;
  }
  return std::nullopt;
}

std::optional<std::string_view> png_block(std::string_view d) {
  std::size_t pos = 8;
  while (pos + 8 <= d.size()) {
    const std::uint64_t length = be32(d, pos);
    if (d.substr(pos + 4, 4) == "eXIf") {
      if (pos + 8 + length > d.size()) return std::nullopt;
      return d.substr(pos + 8, static_cast<std::size_t>(length));
    }
    // A chunk takes its length plus 12 bytes (length, type, checksum), and 8 more are needed for
    // the next chunk's header, hence 20. The subtraction cannot wrap because the loop condition
    // keeps pos within the data.
    if (d.size() - pos < length + 20) return std::nullopt;
    pos += static_cast<std::size_t>(length) + 12;
  }
  return std::nullopt;
}

std::optional<std::string_view> webp_block(std::string_view d) {
  if (d.size() < 20 || d.substr(8, 4) != "WEBP") return std::nullopt;
  std::uint64_t pos = 12;
  while (pos + 8 <= d.size()) {
    const std::uint64_t size = le32(d, pos + 4);
    if (d.substr(static_cast<std::size_t>(pos), 4) == "EXIF") {
      if (pos + 8 + size > d.size()) return std::nullopt;
      std::string_view data = d.substr(static_cast<std::size_t>(pos + 8),
                                       static_cast<std::size_t>(size));
      // The JPEG-style prefix is optional here; it has to go because offsets count from the TIFF
      // header.
      if (data.starts_with(kExifHeader)) data.remove_prefix(6);
      return data;
    }
    // RIFF chunks are padded to even length and the size leaves the pad byte out: a size of 7
    // advances pos by 16.
    pos += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// The first number clamped to 0..4294967295 with the fraction dropped.
std::optional<std::uint32_t> first_u32(const std::vector<IfdEntry>& ifd, std::uint16_t tag) {
  const IfdEntry* e = find_entry(ifd, tag);
  if (!e || e->values.empty()) return std::nullopt;
  const double v = e->values.front();
  // Written as a negated comparison so that zero, negatives and NaN all give 0 before the cast,
  // which is undefined for values out of range.
  if (!(v > 0)) return 0u;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::optional<double> first_number(const std::vector<IfdEntry>& ifd, std::uint16_t tag) {
  const IfdEntry* e = find_entry(ifd, tag);
  if (!e || e->values.empty()) return std::nullopt;
  return e->values.front();
}

std::string text_of(const std::vector<IfdEntry>& ifd, std::uint16_t tag) {
  const IfdEntry* e = find_entry(ifd, tag);
  return e ? e->text : std::string();
}

// The first call only measures and the second writes into a string of exactly that length, its
// terminator landing on the string's own.
std::string fixed(double x, int decimals) {
  const int n = std::snprintf(nullptr, 0, "%.*f", decimals, x);
  std::string s(static_cast<std::size_t>(n), '\0');
  std::snprintf(s.data(), s.size() + 1, "%.*f", decimals, x);
  return s;
}

// A value of one of the small numbered tables (1-based), none outside it.
template <std::size_t N>
std::optional<std::string> from_table(std::optional<std::uint32_t> n,
                                      const std::string_view (&table)[N]) {
  if (!n || *n < 1 || *n > N) return std::nullopt;
  return std::string(table[*n - 1]);
}

constexpr std::string_view kPrograms[] = {"手動", "程式自動", "光圈優先", "快門優先",
                                          "創意", "動態",     "人像",     "風景"};
constexpr std::string_view kMetering[] = {"平均", "中央重點", "點測光",
                                          "多點", "多區段(評價)", "局部"};
constexpr std::string_view kOrientations[] = {"正常",   "水平翻轉",   "旋轉 180°",  "垂直翻轉",
                                              "轉置",   "順時針 90°", "橫向翻轉", "逆時針 90°"};

// Degrees, minutes and seconds as one signed number; none without three numbers.
std::optional<double> gps_coordinate(const std::vector<IfdEntry>& gps, std::uint16_t value_tag,
                                     std::uint16_t ref_tag) {
  const IfdEntry* e = find_entry(gps, value_tag);
  // Quotients that are not finite were dropped while decoding, so a 0/0 among the three numbers
  // also ends here.
  if (!e || e->values.size() < 3) return std::nullopt;
  // For example 25, 2 and 2.27 give 25 + 0.033333 + 0.000631 = 25.033964.
  double v = e->values[0] + e->values[1] / 60 + e->values[2] / 3600;
  const std::string ref = text_of(gps, ref_tag);
  if (ref.starts_with('S') || ref.starts_with('W')) v = -v;
  return v;
}

}  // namespace

std::vector<IfdEntry> read_ifd(std::string_view tiff, ByteOrder order, std::uint64_t offset) {
  std::vector<IfdEntry> out;
  const std::uint64_t size = tiff.size();
  // Testing the size first keeps size - 2 from wrapping, and comparing the offset this way avoids
  // adding to it, which could overflow for huge offsets.
  if (size < 2 || offset > size - 2) return out;
  const Reader r{tiff, order == ByteOrder::Little};
  const std::size_t count = std::min<std::size_t>(r.u16(offset), kMaxIfdEntries);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t at = offset + 2 + 12 * std::uint64_t{i};
    // Later entries lie even further on, so the loop ends here, whereas a bad value further down
    // skips just its own entry.
    if (at + 8 > size) break;
    const std::uint16_t tag = r.u16(at), type = r.u16(at + 2);
    const std::uint32_t n = r.u32(at + 4);
    const std::uint64_t unit = type_size(type);
    if (unit == 0) continue;
    // The product is formed in 64 bits: 4294967295 rationals of 8 bytes come to 34359738360, which
    // 32 bits could not hold. The limit below also bounds the later reserve.
    const std::uint64_t bytes = unit * n;
    if (bytes > kMaxIfdValueBytes) continue;
    std::uint64_t from = at + 8;
    // Up to 4 bytes are stored in the entry itself; a longer value leaves its offset there,
    // counted from the start of the TIFF data. Two shorts fit, three do not.
    if (bytes > 4) {
      if (at + 12 > size) continue;
      from = r.u32(at + 8);
    }
    // The order matters: size - from is meaningful only once from is known not to exceed size.
    if (from > size || bytes > size - from) continue;
    const std::string_view v = tiff.substr(static_cast<std::size_t>(from),
                                           static_cast<std::size_t>(bytes));
    const Reader rv{v, r.little};
    IfdEntry e{tag, {}, {}};
    if (type == 2) {
      // Trailing NULs and white space at both ends go, in any mix (padding of NULs and spaces
      // leaves nothing).
      std::string text = utf8_lossy(v);
      // Starting one above the size forces a first pass; the loop ends when a pass removes
      // nothing.
      for (std::size_t before = text.size() + 1; text.size() != before;) {
        before = text.size();
        while (!text.empty() && text.back() == '\0') text.pop_back();
        text = std::string(trim_white_space(text));
      }
      e.text = std::move(text);
    } else {
      e.values.reserve(n);
      for (std::uint64_t k = 0; k < n; ++k) {
        switch (type) {
          case 1:
          case 7: e.values.push_back(byte_at(v, k)); break;
          case 6: e.values.push_back(static_cast<std::int8_t>(byte_at(v, k))); break;
          case 3: e.values.push_back(rv.u16(2 * k)); break;
          case 8: e.values.push_back(static_cast<std::int16_t>(rv.u16(2 * k))); break;
          case 4: e.values.push_back(rv.u32(4 * k)); break;
          case 9: e.values.push_back(static_cast<std::int32_t>(rv.u32(4 * k))); break;
          case 5:
          case 10: {
            const std::uint32_t num = rv.u32(8 * k), den = rv.u32(8 * k + 4);
            const double q = type == 5 ? double(num) / double(den)
                                       : double(static_cast<std::int32_t>(num)) /
                                             double(static_cast<std::int32_t>(den));
            // A zero denominator gives infinity or NaN, which is left out. Later numbers then move
            // up one place, so positions in values need not match those in the data.
            if (std::isfinite(q)) e.values.push_back(q);
            break;
          }
          default: break;
        }
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::optional<std::string_view> find_exif_block(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8")) return jpeg_block(bytes);
  if (bytes.starts_with("\x89PNG")) return png_block(bytes);
  if (bytes.starts_with("RIFF")) return webp_block(bytes);
  // A TIFF file is its own block, so its offsets count from the start of the file.
  if (tiff_byte_order(bytes)) return bytes;
  return std::nullopt;
}

std::optional<ByteOrder> tiff_byte_order(std::string_view block) {
  if (block.starts_with(std::string_view("II*\0", 4))) return ByteOrder::Little;
  if (block.starts_with(std::string_view("MM\0*", 4))) return ByteOrder::Big;
  return std::nullopt;
}

std::optional<ExifIfd0> read_exif_ifd0(std::string_view bytes) {
  const auto block = find_exif_block(bytes);
  if (!block) return std::nullopt;
  const auto order = tiff_byte_order(*block);
  // Eight bytes cover the header and the first directory's offset at byte 4. A bad offset still
  // gives a result, but one with no entries.
  if (!order || block->size() < 8) return std::nullopt;
  const Reader r{*block, *order == ByteOrder::Little};
  return ExifIfd0{*block, *order, read_ifd(*block, *order, r.u32(4))};
}

// The first of several entries with the same tag wins. The pointer refers into the vector and
// lasts only while that stays unchanged.
const IfdEntry* find_entry(const std::vector<IfdEntry>& ifd, std::uint16_t tag) {
  for (const auto& e : ifd)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::vector<IfdEntry> read_pointed_ifd(const ExifIfd0& ifd0, std::uint16_t pointer_tag) {
  const auto at = first_number(ifd0.entries, pointer_tag);
  if (!at) return {};
  const std::uint64_t offset = *at > 0 ? static_cast<std::uint64_t>(*at) : 0;
  return read_ifd(ifd0.block, ifd0.order, offset);
}

std::string short_decimal(double x) {
  // Two decimals guarantee a point, so stripping zeros stops there: 50 goes from "50.00" through
  // "50." to "50" and never to "5".
  std::string s = fixed(x, 2);
  while (s.ends_with('0')) s.pop_back();
  if (s.ends_with('.')) s.pop_back();
  if (s == "-0") s = "0";  // a small negative value rounds to plain zero
  return s;
}

std::vector<ExifSection> read_exif(std::string_view bytes) {
  const auto ifd0_read = read_exif_ifd0(bytes);
  if (!ifd0_read) return {};
  const auto& ifd0 = ifd0_read->entries;
  const auto exif = read_pointed_ifd(*ifd0_read, kExifPointer);
  const auto gps = read_pointed_ifd(*ifd0_read, kGpsPointer);

  std::vector<ExifSection> out;
  // The returned reference points into out, and the next call may reallocate it. Each section must
  // therefore be filled completely before another is opened.
  auto section = [&](std::string title) -> std::vector<ExifItem>& {
    out.push_back({std::move(title), {}});
    return out.back().items;
  };
  auto add_text = [](std::vector<ExifItem>& items, std::string_view label, std::string text) {
    if (!text.empty()) items.push_back({std::string(label), std::move(text)});
  };

  auto& camera = section("相機");
  {
    const std::string make = text_of(ifd0, 0x010F), model = text_of(ifd0, 0x0110);
    // A model that already begins with the make is shown alone. An empty make counts as such a
    // prefix, so no leading space appears, and if both are empty add_text drops the item.
    add_text(camera, "相機", model.starts_with(make) ? model : make + " " + model);
  }
  add_text(camera, "鏡頭", text_of(exif, 0xA434));
  add_text(camera, "軟體", text_of(ifd0, 0x0131));

  auto& shot = section("拍攝");
  {
    std::string taken = text_of(exif, 0x9003);
    if (taken.empty()) taken = text_of(ifd0, 0x0132);
    taken = std::string(trim_white_space(taken));
    // Only the date's colons change, as in "2024:05:01 10:20:30" to "2024-05-01 10:20:30"; the
    // size test covers both indexes.
    if (taken.size() >= 10 && taken[4] == ':' && taken[7] == ':') taken[4] = taken[7] = '-';
    add_text(shot, "拍攝時間", std::move(taken));
  }
  if (const auto t = first_number(exif, 0x829A)) {
    // Times between 0 and 1 become a rounded reciprocal: 0.004 gives 1/250 s, while 2.5 stays 2.5
    // s.
    shot.push_back({"曝光時間", *t > 0 && *t < 1 ? "1/" + fixed(std::round(1 / *t), 0) + " s"
                                               : short_decimal(*t) + " s"});
  }
  if (const auto f = first_number(exif, 0x829D)) shot.push_back({"光圈", "f/" + short_decimal(*f)});
  if (const auto iso = first_u32(exif, 0x8827)) shot.push_back({"ISO", std::to_string(*iso)});
  if (const auto mm = first_number(exif, 0x920A)) shot.push_back({"焦距", short_decimal(*mm) + " mm"});
  if (const auto mm = first_number(exif, 0xA405); mm && *mm > 0)
    shot.push_back({"等效 35mm 焦距", short_decimal(*mm) + " mm"});
  if (const auto ev = first_number(exif, 0x9204))
    shot.push_back({"曝光補償", (*ev > 0 ? "+" : "") + short_decimal(*ev) + " EV"});
  if (auto v = from_table(first_u32(exif, 0x8822), kPrograms)) shot.push_back({"曝光模式", *v});
  if (auto v = from_table(first_u32(exif, 0x9207), kMetering)) shot.push_back({"測光模式", *v});
  // Bit 0 alone says whether the flash fired: 0x19 has it set, 0x10 does not.
  if (const auto flash = first_u32(exif, 0x9209))
    shot.push_back({"閃光燈", (*flash & 1) ? "有閃光" : "未閃光"});
  if (const auto wb = first_u32(exif, 0xA403); wb && *wb <= 1)
    shot.push_back({"白平衡", *wb == 0 ? "自動" : "手動"});

  auto& image = section("影像");
  {
    const auto w = first_u32(exif, 0xA002), h = first_u32(exif, 0xA003);
    if (w && h) image.push_back({"尺寸", std::to_string(*w) + " × " + std::to_string(*h)});
  }
  if (auto v = from_table(first_u32(ifd0, 0x0112), kOrientations)) image.push_back({"方向", *v});
  if (const auto cs = first_u32(exif, 0xA001)) {
    if (*cs == 1) image.push_back({"色彩空間", "sRGB"});
    if (*cs == 2) image.push_back({"色彩空間", "Adobe RGB"});
    if (*cs == 65535) image.push_back({"色彩空間", "未校正"});
  }
  add_text(image, "描述", text_of(ifd0, 0x010E));
  add_text(image, "作者", text_of(ifd0, 0x013B));
  add_text(image, "版權", text_of(ifd0, 0x8298));

  auto& location = section("位置");
  const auto lat = gps_coordinate(gps, 0x0002, 0x0001);
  const auto lon = gps_coordinate(gps, 0x0004, 0x0003);
  if (lat && lon) {
    location.push_back({"GPS 座標", fixed(*lat, 6) + ", " + fixed(*lon, 6)});
    if (auto alt = first_number(gps, 0x0006)) {
      // Reference 1 means below sea level. A missing reference compares unequal to 1.0 and leaves
      // the altitude positive.
      if (first_number(gps, 0x0005) == 1.0) *alt = -*alt;
      location.push_back({"海拔", short_decimal(*alt) + " m"});
    }
  }

  std::erase_if(out, [](const ExifSection& s) { return s.items.empty(); });
  return out;
}

std::optional<std::uint16_t> exif_orientation(std::string_view bytes) {
  const auto ifd0 = read_exif_ifd0(bytes);
  if (!ifd0) return std::nullopt;
  const auto v = first_number(ifd0->entries, 0x0112);
  if (!v) return std::nullopt;
  // Clamping precedes the cast, so 70000 gives 65535 and -1 gives 0 instead of an undefined
  // conversion; 6.5 is cut to 6.
  if (!(*v > 0)) return 0;
  if (*v >= 65535) return 65535;
  return static_cast<std::uint16_t>(*v);
}

std::size_t exif_read_limit(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".tif" gets the small window. Only the
  // last path part is searched, which keeps dots in folder names out.
  if (dot == std::string_view::npos || dot == 0 || !utf8_valid(name)) return kExifReadBytes;
  const std::string ext = ascii_lowered(name.substr(dot + 1));
  return ext == "tif" || ext == "tiff" ? kTiffExifReadBytes : kExifReadBytes;
}

Result<std::vector<ExifSection>> read_image_exif(std::string_view path) {
  auto checked = kinds::check_open_format(path, {kinds::ContentKind::Image, kinds::ContentKind::Hdr});
  if (!checked) return std::unexpected(checked.error());
  const std::size_t limit = exif_read_limit(path);
  std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(limit, checked->size)), '\0');
  std::size_t have = 0;
  // A read may return fewer bytes than asked for, so it repeats until the buffer is full or the
  // file ends early; the buffer is then cut to what arrived.
  while (have < bytes.size()) {
    auto n = checked->file.read(std::span<char>(bytes.data() + have, bytes.size() - have));
    if (!n) return fail(picture::fmt_read_error(n.error()));
    if (*n == 0) break;
    have += *n;
  }
  bytes.resize(have);
  (void)checked->file.close();
  // The items hold their own strings, so they outlive the local buffer. A picture without EXIF
  // data is a success with an empty list.
  return read_exif(bytes);
}

}  // namespace tw::imgedit
