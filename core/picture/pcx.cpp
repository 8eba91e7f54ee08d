// PCX: the 128-byte header, run-length coded scan lines of one to four planes, and the palette
// (16 colours in the header, 256 at the end of the file). Read: 8 bits in one plane (palette or
// grey), three planes (RGB) or four (RGBA); 1 bit in one plane (black and white) or four planes
// (16 colours); 4 bits in one plane (16 colours).
#include <cstring>

#include "core/picture/decode.h"
#include "core/picture/own_decode.h"

namespace tw::picture {

namespace {

constexpr std::size_t kHeader = 128;

Result<Decoded> damaged() { return fail(std::string("PCX: damaged file")); }

}  // namespace

bool looks_like_pcx(std::span<const std::uint8_t> b) {
  if (b.size() < kHeader || b[0] != 0x0A || b[2] > 1) return false;
  if (b[1] != 0 && b[1] != 2 && b[1] != 3 && b[1] != 4 && b[1] != 5) return false;
  const unsigned bpp = b[3], planes = b[65];
  return (bpp == 8 && (planes == 1 || planes == 3 || planes == 4)) ||
         (bpp == 1 && (planes == 1 || planes == 4)) || (bpp == 4 && planes == 1);
}

Result<Decoded> decode_pcx(std::span<const std::uint8_t> b, const DecodeOptions& options) {
  if (!looks_like_pcx(b)) return damaged();
  const auto le16 = [&](std::size_t at) { return unsigned(b[at] | b[at + 1] << 8); };
  const unsigned xmin = le16(4), ymin = le16(6), xmax = le16(8), ymax = le16(10);
  if (xmax < xmin || ymax < ymin) return damaged();
  const std::uint32_t w = xmax - xmin + 1, h = ymax - ymin + 1;
  const unsigned bpp = b[3], planes = b[65], line = le16(66);
  if (std::uint64_t(line) * 8 < std::uint64_t(w) * bpp) return damaged();
  if (auto refusal = detail::refuse_claimed_size(w, h, options)) return fail(std::move(*refusal));

  const unsigned channels = bpp == 8 && planes == 1 ? 3 : (planes == 4 && bpp == 8 ? 4 : 3);
  const std::uint64_t row_bytes = std::uint64_t(line) * planes;
  // Two bytes of run-length data give at most 63 bytes of scan lines: a file too small for its
  // claimed size is refused before the picture is allocated.
  if (row_bytes * h > std::uint64_t(b.size() - kHeader) * (b[2] == 1 ? 32 : 1) + 63) return damaged();
  const auto lease = detail::budget_for(options).acquire(
      row_bytes + detail::whole_decode_bytes(w, h, channels, options));

  // The 256-colour palette after the pixels, marked by 0x0C; grey without it.
  std::uint8_t palette[256 * 3];
  bool grey = false;
  if (bpp == 8 && planes == 1) {
    if (b.size() >= kHeader + 769 && b[b.size() - 769] == 0x0C) {
      std::memcpy(palette, b.data() + b.size() - 768, 768);
    } else {
      grey = true;
    }
  } else {
    std::memcpy(palette, b.data() + 16, 48);  // the 16 colours of the header
  }
  if (bpp == 1 && planes == 1) {
    const std::uint8_t mono[6] = {0, 0, 0, 255, 255, 255};
    std::memcpy(palette, mono, 6);
  }

  Picture whole = Picture::zeroed(w, h, grey ? Layout::Gray8
                                             : (channels == 4 ? Layout::Rgba8 : Layout::Rgb8));
  auto out = whole.as<std::uint8_t>();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(row_bytes));
  std::size_t at = kHeader;
  const bool rle = b[2] == 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    // One scan line of every plane; a run may carry over into the next line.
    for (std::size_t i = 0; i < row.size();) {
      if (at >= b.size()) return damaged();
      std::uint8_t c = b[at++];
      std::size_t count = 1;
      if (rle && (c & 0xC0) == 0xC0) {
        count = c & 0x3F;
        if (at >= b.size()) return damaged();
        c = b[at++];
      }
      for (; count > 0 && i < row.size(); --count) row[i++] = c;
    }
    std::uint8_t* px = out.data() + std::size_t(y) * w * (grey ? 1 : channels);
    for (std::uint32_t x = 0; x < w; ++x) {
      if (bpp == 8) {
        if (planes == 1) {
          const std::uint8_t v = row[x];
          if (grey) {
            px[x] = v;
          } else {
            std::memcpy(px + 3 * x, palette + 3 * v, 3);
          }
        } else {
          for (unsigned p = 0; p < planes; ++p) px[channels * x + p] = row[p * line + x];
        }
        continue;
      }
      unsigned index = 0;
      if (bpp == 4) {
        index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
      } else {
        for (unsigned p = 0; p < planes; ++p)
          index |= unsigned((row[p * line + x / 8] >> (7 - x % 8)) & 1) << p;
      }
      std::memcpy(px + 3 * x, palette + 3 * index, 3);
    }
  }
  return detail::hand_over_whole(std::move(whole), channels == 4, options);
}

}  // namespace tw::picture
