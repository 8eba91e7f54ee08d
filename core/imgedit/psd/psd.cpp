/*
 * Turns a PSD held in memory into RGBA 8-bit pixels, along with the payload of re-editable objects
 * if it carries one. read_psd checks the header, looks for the payload and locates the sections,
 * then takes one of two routes: the first layer, or the merged image that follows the layer
 * section. The payload decides both whether the first layer may be used and whether a fourth plane
 * counts as transparency, so it is looked up before either. Lengths from the file are held in 64
 * bits so that their sums cannot wrap, and a picture is allocated only after a lower bound on its
 * data has been checked.
 */
#include "core/imgedit/psd/psd.h"

#include <algorithm>
#include <cstring>

#include "core/picture/read_errors.h"

namespace tw::imgedit {

namespace {

using picture::Layout;
using picture::Picture;

// Reads big-endian numbers within the bytes; every read is checked by the caller's bounds.
struct Be {
  std::string_view d;
  std::uint8_t u8(std::size_t at) const { return static_cast<std::uint8_t>(d[at]); }
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(u8(at) << 8 | u8(at + 1));
  }
  std::uint32_t u32(std::size_t at) const { return std::uint32_t{u16(at)} << 16 | u16(at + 2); }
  std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }
  // Compares by subtraction, after `at` is known to be within the data, so a huge `at` or `n`
  // cannot wrap the sum and pass.
  bool has(std::uint64_t at, std::uint64_t n) const { return at <= d.size() && n <= d.size() - at; }
};

Error damaged() { return Error(picture::psd_damaged_error()); }

// The start of the resource section's blocks and its length, after the header and colour data.
struct Sections {
  // Offsets count from the start of the file and point past each section's own length field;
  // `image` points at the compression field of the merged image.
  std::uint64_t resources = 0, resources_length = 0;
  std::uint64_t layers = 0, layers_length = 0;
  std::uint64_t image = 0;
};

// Follows the three length fields that come after the 26-byte header. Each check also covers the
// field read next: the extra 4 is the following length, the extra 2 the compression field. With
// all three sections empty, resources start at 34, and layers and image both at 38.
std::optional<Sections> sections_of(const Be& b) {
  Sections s;
  if (!b.has(26, 4)) return std::nullopt;
  const std::uint64_t m = b.u32(26);
  if (!b.has(30, m + 4)) return std::nullopt;
  s.resources = 34 + m;
  s.resources_length = b.u32(30 + m);
  if (!b.has(s.resources, s.resources_length + 4)) return std::nullopt;
  s.layers = s.resources + s.resources_length + 4;
  s.layers_length = b.u32(s.layers - 4);
  if (!b.has(s.layers, s.layers_length + 2)) return std::nullopt;
  s.image = s.layers + s.layers_length;
  return s;
}

// The packed rows of one channel of a layer into `plane` (width × height bytes).
bool read_layer_channel(const Be& b, std::uint64_t at, std::uint64_t length, std::uint32_t w,
                        std::uint32_t h, std::vector<std::uint8_t>& plane) {
  // `length` includes the two bytes of the compression field, so the raw case below needs pixels +
  // 2.
  if (length < 2 || !b.has(at, length)) return false;
  const std::uint16_t compression = b.u16(at);
  const std::uint64_t pixels = std::uint64_t(w) * h;
  // The caller reuses one buffer for all channels and unpack_bits appends, so the previous channel
  // has to go first.
  plane.clear();
  if (compression == 0) {
    if (length < pixels + 2) return false;
    const auto* from = reinterpret_cast<const std::uint8_t*>(b.d.data() + at + 2);
    plane.assign(from, from + pixels);
    return true;
  }
  if (compression != 1) return false;
  // A table of h 16-bit packed sizes comes first, then the rows back to back; `data` moves on by
  // each row's size.
  std::uint64_t rows = at + 2, data = rows + 2 * std::uint64_t(h);
  const std::uint64_t end = at + length;
  if (data > end) return false;
  plane.reserve(pixels);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint64_t n = b.u16(rows + 2 * std::uint64_t(y));
    if (data + n > end) return false;
    // Each row must unpack to exactly w bytes, otherwise the rows after it would land in the wrong
    // place in the plane.
    if (!unpack_bits(b.d.substr(data, n), w, plane)) return false;
    data += n;
  }
  return true;
}

}  // namespace

// A control byte n below 128 copies the next n + 1 bytes, one above 128 repeats the next byte 257
// - n times (254 gives 3), and 128 does nothing. Unpacking stops once `expected` bytes are made,
// so packed bytes left over are ignored and do not count as an error.
bool unpack_bits(std::string_view packed, std::size_t expected, std::vector<std::uint8_t>& out) {
  std::size_t made = 0, i = 0;
  while (made < expected && i < packed.size()) {
    const std::uint8_t n = static_cast<std::uint8_t>(packed[i++]);
    if (n < 128) {
      const std::size_t count = std::size_t(n) + 1;
      if (count > packed.size() - i) return false;
      out.insert(out.end(), packed.begin() + i, packed.begin() + i + count);
      i += count;
      made += count;
    } else if (n > 128) {
      if (i >= packed.size()) return false;
      const std::size_t count = 257 - std::size_t(n);
      out.insert(out.end(), count, static_cast<std::uint8_t>(packed[i++]));
      made += count;
    }
  }
  // The last run may go past the row. The surplus is cut off, so `out` never grows by more than
  // `expected`, but the row still counts as bad: three literals for an expected 2 leave two bytes
  // and return false.
  if (made > expected) {
    out.resize(out.size() - (made - expected));
    return false;
  }
  return made == expected;
}

// Walks the resource blocks and returns the data after the mark of the first block that fits. A
// block with our id but another mark, or too much data, is passed over and the walk goes on.
std::optional<std::string> find_psd_payload(std::string_view bytes) {
  const Be b{bytes};
  if (!b.has(0, 26) || bytes.substr(0, 4) != "8BPS" || b.u16(4) != 1) return std::nullopt;
  const auto s = sections_of(b);
  if (!s) return std::nullopt;
  std::uint64_t at = s->resources;
  const std::uint64_t end = s->resources + s->resources_length;
  while (end - at >= 12) {
    if (bytes.substr(at, 4) != "8BIM") return std::nullopt;
    const std::uint16_t id = b.u16(at + 4);
    const std::uint64_t name = b.u8(at + 6);
    // The name's length byte and the name together take an even number of bytes: a name of 0 takes
    // 2, of 3 takes 4, of 4 takes 6.
    const std::uint64_t size_at = at + 6 + ((name + 2) & ~std::uint64_t{1});
    if (size_at + 4 > end) return std::nullopt;
    const std::uint64_t size = b.u32(size_at);
    const std::uint64_t data = size_at + 4;
    if (data + size > end) return std::nullopt;
    if (id == kPayloadResourceId && size >= kPayloadMark.size() &&
        size <= kMaxPayloadBytes + kPayloadMark.size() &&
        bytes.substr(data, kPayloadMark.size()) == kPayloadMark)
      return std::string(bytes.substr(data + kPayloadMark.size(), size - kPayloadMark.size()));
    at = data + size + (size & 1);
  }
  return std::nullopt;
}

std::optional<Picture> read_psd_base_layer(std::string_view bytes, std::size_t at,
                                           std::uint32_t width, std::uint32_t height) {
  const Be b{bytes};
  if (!b.has(at, 6)) return std::nullopt;
  // The count may be stored negative; only its magnitude is the number of layers.
  const std::int16_t signed_count = static_cast<std::int16_t>(b.u16(at + 4));
  const unsigned count = static_cast<unsigned>(signed_count < 0 ? -signed_count : signed_count);
  if (count == 0) return std::nullopt;
  // Skips the 4-byte length of the layer info and the 2-byte count.
  std::uint64_t pos = at + 6;
  struct Channel {
    std::int16_t id;
    std::uint64_t length;
  };
  std::vector<Channel> first;
  // All records have to be walked although only the first layer's channels are kept, because the
  // channel data starts after the last record.
  for (unsigned layer = 0; layer < count; ++layer) {
    if (!b.has(pos, 18)) return std::nullopt;
    const std::int32_t top = b.i32(pos), left = b.i32(pos + 4), bottom = b.i32(pos + 8),
                       right = b.i32(pos + 12);
    const unsigned channels = b.u16(pos + 16);
    if (channels > 56) return std::nullopt;
    pos += 18;
    if (!b.has(pos, 6 * std::uint64_t(channels) + 16)) return std::nullopt;
    for (unsigned c = 0; c < channels; ++c) {
      const Channel ch{static_cast<std::int16_t>(b.u16(pos)), b.u32(pos + 2)};
      if (layer == 0) first.push_back(ch);
      pos += 6;
    }
    // Compared in 64 bits, so a height or width above the signed 32-bit range cannot match a
    // negative edge.
    if (layer == 0 && (top != 0 || left != 0 || bottom != std::int64_t(height) ||
                       right != std::int64_t(width)))
      return std::nullopt;
    pos += 12;  // blend signature and key, opacity, clipping, flags, filler
    const std::uint64_t extra = b.u32(pos);
    pos += 4;
    if (!b.has(pos, extra)) return std::nullopt;
    pos += extra;
  }
  // The channel data of the first layer follows the records. Every channel it uses must be
  // there, at least as long as its smallest coding, before the picture is allocated.
  std::uint64_t first_data = pos;
  // The lesser of raw size and smallest PackBits size, plus the compression field. PackBits needs
  // a 2-byte table entry per row and 2 bytes for up to 128 pixels: 20 × 10 gives min(200, 2 × 10 ×
  // 2) + 2 = 42.
  const std::uint64_t least =
      2 + std::min<std::uint64_t>(std::uint64_t(width) * height,
                                  2 * std::uint64_t(height) * (1 + (std::uint64_t(width) + 127) / 128));
  std::uint64_t total = 0;
  for (const auto& ch : first) {
    if (ch.id >= -1 && ch.id <= 2 && ch.length < least) return std::nullopt;
    total += ch.length;
  }
  if (!b.has(first_data, total)) return std::nullopt;
  Picture out = Picture::zeroed(width, height, Layout::Rgba8);
  auto px = out.as<std::uint8_t>();
  std::vector<std::uint8_t> plane;
  for (const auto& ch : first) {
    // Channels 0 to 2 are the colours and -1 is transparency, stored fourth. Others, such as -2,
    // are not decoded, but their length is still added to reach the next channel.
    const int slot = ch.id == -1 ? 3 : (ch.id >= 0 && ch.id <= 2 ? ch.id : -1);
    if (slot >= 0) {
      if (!read_layer_channel(b, first_data, ch.length, width, height, plane)) return std::nullopt;
      for (std::size_t i = 0; i < plane.size(); ++i) px[i * 4 + slot] = plane[i];
    }
    if (!b.has(first_data, ch.length)) return std::nullopt;
    first_data += ch.length;
  }
  return out;
}

Result<PsdImage> read_psd(std::string_view bytes, bool prefer_base_layer) {
  const Be b{bytes};
  if (bytes.size() < 6 || bytes.substr(0, 4) != "8BPS") return std::unexpected(damaged());
  // The version is judged before the full header length, so a large document gets its own message
  // even if it is cut short.
  const std::uint16_t version = b.u16(4);
  if (version == 2) return fail(std::string(kPsbUnsupportedText));
  if (version != 1 || bytes.size() < 26) return std::unexpected(damaged());
  const unsigned channels = b.u16(12);
  const std::uint32_t height = b.u32(14), width = b.u32(18);
  const unsigned depth = b.u16(22), mode = b.u16(24);
  if (auto refusal = picture::check_image_dimensions(width, height)) return fail(*refusal);
  // Colour mode comes before depth, so a file wrong in both is refused for its mode.
  if (mode != 1 && mode != 3) return fail(std::string(kPsdColourModeText));
  if (depth != 8 && depth != 16) return fail(std::string(kPsdDepthText));
  const unsigned own = mode == 3 ? 3 : 1;
  if (channels > 56 || channels < own) return std::unexpected(damaged());
  PsdImage out;
  out.payload = find_psd_payload(bytes);
  const auto s = sections_of(b);
  if (!s) return std::unexpected(damaged());

  // A first layer that cannot be read is no error here; the merged image is used instead.
  if (prefer_base_layer && mode == 3 && depth == 8 && out.payload) {
    if (auto base = read_psd_base_layer(bytes, s->layers, width, height)) {
      out.picture = std::move(*base);
      return out;
    }
  }

  // A fourth plane is taken as transparency only in an RGB document with a payload, since other
  // programs may store any extra channel there.
  const unsigned planes = own + (out.payload && mode == 3 && channels > 3 ? 1 : 0);
  const unsigned sample = depth / 8;
  const std::uint64_t row = std::uint64_t(width) * sample;
  const std::uint16_t compression = b.u16(s->image);
  if (compression > 1) return std::unexpected(damaged());
  std::uint64_t data = s->image + 2;
  // The planes must be there, at least in their smallest coding, before the picture is allocated.
  const std::uint64_t rows = std::uint64_t(planes) * height;
  if (compression == 0 && !b.has(data, rows * row)) return std::unexpected(damaged());
  // The size table lists the rows of all channels, even those not decoded, while the packed
  // minimum of 2 bytes per 128 covers only the planes read.
  if (compression == 1 &&
      !b.has(data, std::uint64_t(channels) * height * 2 + rows * 2 * ((row + 127) / 128)))
    return std::unexpected(damaged());
  out.picture = Picture::zeroed(width, height, Layout::Rgba8);
  auto px = out.picture.as<std::uint8_t>();
  const std::size_t pixels = out.picture.pixel_count();
  if (planes == own)
    for (std::size_t i = 0; i < pixels; ++i) px[i * 4 + 3] = 255;
  std::vector<std::uint8_t> line;
  // Runs on through all planes without a reset, since packed rows can be found only by adding up
  // the sizes before them.
  std::uint64_t packed = 0;
  if (compression == 1) {
    const std::uint64_t table = std::uint64_t(channels) * height * 2;
    if (!b.has(data, table)) return std::unexpected(damaged());
    packed = data + table;
  } else if (compression != 0) {
    return std::unexpected(damaged());
  }
  for (unsigned p = 0; p < planes; ++p) {
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* src = nullptr;
      if (compression == 0) {
        // Planes are stored one after another: with height 6 and rows of 9 bytes, row 2 of plane 1
        // starts at (6 + 2) × 9 = 72.
        const std::uint64_t at = data + (std::uint64_t(p) * height + y) * row;
        if (!b.has(at, row)) return std::unexpected(damaged());
        src = reinterpret_cast<const std::uint8_t*>(bytes.data() + at);
      } else {
        const std::uint64_t n = b.u16(data + (std::uint64_t(p) * height + y) * 2);
        if (!b.has(packed, n)) return std::unexpected(damaged());
        line.clear();
        if (!unpack_bits(bytes.substr(packed, n), row, line)) return std::unexpected(damaged());
        packed += n;
        src = line.data();
      }
      std::uint8_t* to = px.data() + std::size_t(y) * width * 4;
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::uint8_t v = src[std::size_t(x) * sample];  // the high byte of 16 bits
        if (mode == 1) {
          to[x * 4] = to[x * 4 + 1] = to[x * 4 + 2] = v;
        } else {
          to[x * 4 + (p < 3 ? p : 3)] = v;
        }
      }
    }
  }
  return out;
}

}  // namespace tw::imgedit
