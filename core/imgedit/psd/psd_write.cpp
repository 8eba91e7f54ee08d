// Writing layered documents: every channel PackBits-coded row by row, the layers with their
// ASCII and Unicode names, the merged image, and our payload in a resource of its own.
#include <algorithm>

#include "base/utf8.h"
#include "core/imgedit/psd/psd.h"

namespace tw::imgedit {

namespace {

using picture::Layout;
using picture::Picture;

// Keeps the low byte alone, so callers may pass wider values; the 16- and 32-bit writers rest on
// this and put the most significant byte first, as PSD wants: u16 of 0x0102 appends 01 02.
void u8(std::string& s, unsigned v) { s += static_cast<char>(v & 0xFF); }
void u16(std::string& s, unsigned v) { u8(s, v >> 8), u8(s, v); }
void u32(std::string& s, std::uint32_t v) { u16(s, v >> 16), u16(s, v & 0xFFFF); }
// The distance is measured from `from`, not from the start of the string, so a field can be padded
// on its own terms wherever it lies in the buffer.
void pad_to(std::string& s, std::size_t from, std::size_t multiple) {
  while ((s.size() - from) % multiple != 0) s += '\0';
}

// Each value takes the first "{}" still left, so the order of the values matters; values beyond
// the last "{}" are dropped.
std::string filled(std::string_view text, std::initializer_list<std::string> values) {
  std::string out(text);
  for (const auto& v : values)
    if (const auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, v);
  return out;
}

// The record's extra data: no mask, no blending ranges, the Pascal name, the Unicode name.
std::string extra_data(std::string_view name) {
  std::string e;
  u32(e, 0);
  u32(e, 0);
  std::string ascii;
  std::u16string units;
  // The loop has no step of its own: utf8_next moves `i` past the code point it read.
  for (std::size_t i = 0; i < name.size();) {
    const char32_t cp = utf8_next(name, i);
    // One byte per code point, '_' for what is not printable ASCII. The cap at 255 is what the
    // single length byte below can hold.
    if (ascii.size() < 255) ascii += (cp >= 32 && cp <= 126) ? static_cast<char>(cp) : '_';
    if (cp >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair: U+1F600 leaves 0xF600, giving
      // 0xD83D and 0xDE00.
      units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(cp);
    }
  }
  const std::size_t start = e.size();
  u8(e, static_cast<unsigned>(ascii.size()));
  e += ascii;
  // The length byte counts towards the padding: "Logo" takes 1 + 4 = 5 bytes and is filled up to
  // 8.
  pad_to(e, start, 4);
  if (units.size() > 1000) units.resize(1000);
  std::string block;
  // The count is in UTF-16 units, not bytes. Three units make a block of 4 + 6 = 10 bytes, padded
  // to 12, and the length written after the "luni" key is that padded 12.
  u32(block, static_cast<std::uint32_t>(units.size()));
  for (char16_t u : units) u16(block, u);
  pad_to(block, 0, 4);
  e += "8BIMluni";
  u32(e, static_cast<std::uint32_t>(block.size()));
  e += block;
  return e;
}

// One layer ready to be written, its position in canvas coordinates. `name` is only a view, so the
// text it was taken from must live until the records are built.
struct Placed {
  std::string_view name;
  Picture picture;
  std::int32_t top, left;
};

// The picture cropped to its pixels of alpha above 0; none when it has none.
std::optional<Picture> visible_part(const Picture& p, std::int32_t& dx, std::int32_t& dy) {
  const auto s = p.as<std::uint8_t>();
  // The box is half-open and starts inside out, so the first hit sets every side: a lone pixel at
  // (3, 5) gives x 3..4 and y 5..6, a 1 by 1 picture.
  std::uint32_t x0 = p.width, x1 = 0, y0 = p.height, y1 = 0;
  for (std::uint32_t y = 0; y < p.height; ++y)
    for (std::uint32_t x = 0; x < p.width; ++x)
      if (s[(std::size_t(y) * p.width + x) * 4 + 3] != 0) {
        x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
        y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
      }
  // Any hit makes x1 at least 1, so 0 means no visible pixel; dx and dy are then left as the
  // caller set them.
  if (x1 == 0) return std::nullopt;
  Picture out = Picture::zeroed(x1 - x0, y1 - y0, Layout::Rgba8);
  auto o = out.as<std::uint8_t>();
  for (std::uint32_t y = y0; y < y1; ++y)
    std::copy_n(s.data() + (std::size_t(y) * p.width + x0) * 4, std::size_t(out.width) * 4,
                o.data() + std::size_t(y - y0) * out.width * 4);
  dx = static_cast<std::int32_t>(x0), dy = static_cast<std::int32_t>(y0);
  return out;
}

// One channel as the layer's channel data: compression 1, the row counts, the rows.
std::string channel_data(const Picture& p, unsigned channel) {
  const auto rows = pack_bits_channel(p, channel);
  std::string out;
  u16(out, 1);
  // All the counts come before the first row: a channel of 3 rows has 2 + 6 bytes ahead of its
  // pixels. A count has 16 bits, so a coded row must stay under 65536 bytes.
  for (const auto& r : rows) u16(out, static_cast<unsigned>(r.size()));
  for (const auto& r : rows) out += r;
  return out;
}

}  // namespace

// The rows are returned apart because both callers must write every row's length before any row's
// bytes. `channel` is the byte offset within an RGBA pixel, 0 to 3.
std::vector<std::string> pack_bits_channel(const Picture& rgba, unsigned channel) {
  const auto s = rgba.as<std::uint8_t>();
  std::vector<std::string> rows;
  rows.reserve(rgba.height);
  std::vector<std::uint8_t> row(rgba.width);
  for (std::uint32_t y = 0; y < rgba.height; ++y) {
    for (std::uint32_t x = 0; x < rgba.width; ++x)
      row[x] = s[(std::size_t(y) * rgba.width + x) * 4 + channel];
    std::string out;
    std::size_t i = 0;
    const std::size_t n = row.size();
    // The row 7 7 7 9 5 5 becomes 254 7, then 0 9, then 255 5. Single values between pairs cost
    // the most, 4 bytes for 3 pixels.
    while (i < n) {
      if (i + 1 < n && row[i + 1] == row[i]) {
        std::size_t run = 1;
        while (i + run < n && run < 128 && row[i + run] == row[i]) ++run;
        // Runs of 2 to 128 give the control bytes 255 down to 129; literals below use 0 to 127, so
        // 128 is not produced.
        u8(out, 257 - static_cast<unsigned>(run));
        u8(out, row[i]);
        i += run;
      } else {
        std::size_t len = 1;
        // A literal stops in front of two equal bytes, leaving them to start a run in the next
        // turn.
        while (i + len < n && len < 128 && !(i + len + 1 < n && row[i + len] == row[i + len + 1]))
          ++len;
        u8(out, static_cast<unsigned>(len - 1));
        out.append(reinterpret_cast<const char*>(row.data() + i), len);
        i += len;
      }
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

// Everything that can be refused is checked before the first byte is built. The sections then
// follow in the fixed order of the format: header, colour mode, resources, layers, merged image.
Result<std::string> write_psd(const Picture& base, std::string_view base_name,
                              const std::vector<PsdLayer>& layers, const Picture& merged,
                              std::optional<std::string_view> payload) {
  const std::uint32_t w = base.width, h = base.height;
  if (w < 1 || h < 1 || w > picture::kMaxSide || h > picture::kMaxSide)
    return fail(filled(kPsdMaxSizeText, {std::to_string(picture::kMaxSide),
                                         std::to_string(picture::kMaxSide)}));
  if (merged.width != w || merged.height != h) return fail(std::string(kMergedSizeText));
  if (payload && payload->size() > kMaxPayloadBytes) return fail(std::string(kPayloadTooLargeText));

  const auto m = merged.as<std::uint8_t>();
  bool opaque = true;
  // Looks at the alpha bytes alone and stops at the first that is not 255; the merged image then
  // gets a fourth channel. Layers carry alpha in either case.
  for (std::size_t i = 3; i < m.size() && opaque; i += 4) opaque = m[i] == 255;
  const unsigned channels = opaque ? 3 : 4;

  std::string out = "8BPS";
  u16(out, 1);
  out += std::string(6, '\0');
  u16(out, channels);
  // Height goes before width, then 8 bits per channel and colour mode 3, RGB.
  u32(out, h);
  u32(out, w);
  u16(out, 8);
  u16(out, 3);
  u32(out, 0);  // colour mode data

  std::string resources;
  if (payload) {
    resources = "8BIM";
    u16(resources, kPayloadResourceId);
    u16(resources, 0);  // empty name, padded
    u32(resources, static_cast<std::uint32_t>(kPayloadMark.size() + payload->size()));
    resources += kPayloadMark;
    resources += *payload;
    // Resource data must end on an even offset. The filler byte is not part of the resource's own
    // length, but it does count in the section length written next.
    if ((kPayloadMark.size() + payload->size()) % 2) resources += '\0';
  }
  u32(out, static_cast<std::uint32_t>(resources.size()));
  out += resources;

  std::vector<Placed> placed;
  // The first record is the bottom layer. The base is kept at full size at 0, 0 even where it is
  // transparent, while the layers above it are cropped, or dropped when nothing of them shows.
  placed.push_back({base_name, base, 0, 0});
  for (const auto& layer : layers) {
    // A layer at x 10, y 20 whose visible box starts at column 3, row 5 is placed at left 13, top
    // 25.
    std::int32_t dx = 0, dy = 0;
    if (auto part = visible_part(layer.picture, dx, dy))
      placed.push_back({layer.name, std::move(*part), layer.y + dy, layer.x + dx});
  }
  // Collected apart because all records precede all channel data; both are filled in the same
  // loop, so their order agrees.
  std::string records, data;
  for (const auto& p : placed) {
    // Top, left, bottom, right. The casts keep the bits of negative offsets: -5 is written as
    // FFFFFFFB.
    u32(records, static_cast<std::uint32_t>(p.top));
    u32(records, static_cast<std::uint32_t>(p.left));
    u32(records, static_cast<std::uint32_t>(p.top + static_cast<std::int32_t>(p.picture.height)));
    u32(records, static_cast<std::uint32_t>(p.left + static_cast<std::int32_t>(p.picture.width)));
    u16(records, 4);
    // Id -1 is the transparency channel, taken from byte 3 of the pixel and written as FFFF.
    for (int id : {-1, 0, 1, 2}) {
      const std::string channel = channel_data(p.picture, id < 0 ? 3u : unsigned(id));
      u16(records, static_cast<unsigned>(static_cast<std::uint16_t>(id)));
      u32(records, static_cast<std::uint32_t>(channel.size()));
      data += channel;
    }
    records += "8BIMnorm";
    // Opacity 255, then clipping, flags and filler, all 0.
    u8(records, 255), u8(records, 0), u8(records, 0), u8(records, 0);
    const std::string extra = extra_data(p.name);
    u32(records, static_cast<std::uint32_t>(extra.size()));
    records += extra;
  }
  std::string info;
  u16(info, static_cast<unsigned>(placed.size()));
  info += records;
  info += data;
  // Padded before it is measured, so both lengths below include the filler byte.
  if (info.size() % 2) info += '\0';
  // The outer length also covers the inner length field and the empty global mask field, 4 bytes
  // each.
  u32(out, static_cast<std::uint32_t>(info.size() + 8));
  u32(out, static_cast<std::uint32_t>(info.size()));
  out += info;
  u32(out, 0);  // global layer mask info

  // Unlike a layer's channels, the merged image has one compression code for all planes, then the
  // counts of all planes, then their rows.
  u16(out, 1);
  std::vector<std::vector<std::string>> planes;
  for (unsigned c = 0; c < channels; ++c) planes.push_back(pack_bits_channel(merged, c));
  for (const auto& plane : planes)
    for (const auto& r : plane) u16(out, static_cast<unsigned>(r.size()));
  for (const auto& plane : planes)
    for (const auto& r : plane) out += r;
  return out;
}

}  // namespace tw::imgedit
