// DDS: the 128-byte header, then the first (largest) surface: uncompressed RGB(A) or luminance by
// its bit masks, or the block-compressed DXT1, DXT3 and DXT5 (BC1 to BC3). Mipmaps, cube maps,
// volumes and the DX10 header's formats are not read.
#include <bit>
#include <cstring>

#include "core/picture/decode.h"
#include "core/picture/own_decode.h"

namespace tw::picture {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The 4-byte magic plus the 124-byte structure whose size field looks_like_dds checks; the pixel
// data starts right after.
constexpr std::size_t kDdsHeader = 128;
constexpr std::uint32_t kFourCc = 0x4, kRgb = 0x40, kAlphaPixels = 0x1, kLuminance = 0x20000;

// Built byte by byte, so neither the host's byte order nor alignment matters. There is no bounds
// check: the caller must have b[at + 3] in range, which looks_like_dds ensures for the header.
std::uint32_t le32_at(Bytes b, std::size_t at) {
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

Result<Decoded> damaged(const char* why) { return fail(std::string("DDS: ") + why); }

// A channel of a masked pixel scaled to 8 bits (a missing mask reads as `none`).
std::uint8_t masked(std::uint32_t pixel, std::uint32_t mask, std::uint8_t none) {
  if (mask == 0) return none;
  // The mask's lowest set bit gives the shift, and the shifted mask is the channel's largest
  // value. With mask 0xF800 the shift is 11 and max 31, so a field of 16 becomes (16 * 255 + 15) /
  // 31 = 132.
  const int shift = std::countr_zero(mask);
  const std::uint32_t max = mask >> shift;
  return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
}

void rgb565(std::uint16_t c, std::uint8_t out[3]) {
  // The top bits are repeated in the low ones so the full range is reached: 31 becomes 248 | 7 =
  // 255, where a plain shift would stop at 248.
  const unsigned r = c >> 11 & 31, g = c >> 5 & 63, b = c & 31;
  out[0] = static_cast<std::uint8_t>(r << 3 | r >> 2);
  out[1] = static_cast<std::uint8_t>(g << 2 | g >> 4);
  out[2] = static_cast<std::uint8_t>(b << 3 | b >> 2);
}

// One 4 × 4 colour block into RGBA `px` (16 pixels, alpha left as it is unless `punch`).
void colour_block(const std::uint8_t* block, bool four_always, std::uint8_t px[16][4]) {
  const std::uint16_t c0 = std::uint16_t(block[0] | block[1] << 8),
                      c1 = std::uint16_t(block[2] | block[3] << 8);
  std::uint8_t colours[4][4] = {};
  rgb565(c0, colours[0]);
  rgb565(c1, colours[1]);
  for (auto& c : colours) c[3] = 255;
  // The order of the two raw 565 values selects the palette, so they are compared before
  // expansion. DXT3 and DXT5 colour blocks have four colours whatever the order.
  if (four_always || c0 > c1) {
    for (int k = 0; k < 3; ++k) {
      // Adding 1 rounds the thirds to nearest: ends of 255 and 0 give 170 and 85.
      colours[2][k] = static_cast<std::uint8_t>((2 * colours[0][k] + colours[1][k] + 1) / 3);
      colours[3][k] = static_cast<std::uint8_t>((colours[0][k] + 2 * colours[1][k] + 1) / 3);
    }
  } else {
    for (int k = 0; k < 3; ++k)
      colours[2][k] = static_cast<std::uint8_t>((colours[0][k] + colours[1][k]) / 2);
    // In the three-colour palette, index 3 is transparent black.
    colours[3][0] = colours[3][1] = colours[3][2] = colours[3][3] = 0;
  }
  const std::uint32_t indices = std::uint32_t(block[4]) | std::uint32_t(block[5]) << 8 |
                                std::uint32_t(block[6]) << 16 | std::uint32_t(block[7]) << 24;
  // Two bits a pixel, row by row from the top left, with the first pixel in the lowest bits.
  for (int i = 0; i < 16; ++i) {
    const auto& c = colours[indices >> (2 * i) & 3];
    px[i][0] = c[0], px[i][1] = c[1], px[i][2] = c[2];
    // With `four_always` the alpha belongs to the separate alpha block, so it is not touched here.
    if (!four_always) px[i][3] = c[3];
  }
}

void alpha_block_dxt3(const std::uint8_t* block, std::uint8_t px[16][4]) {
  // Four bits a pixel, low nibble first; times 17 spreads 0 to 15 over 0 to 255, so 8 becomes 136.
  for (int i = 0; i < 16; ++i) px[i][3] = static_cast<std::uint8_t>((block[i / 2] >> (4 * (i % 2)) & 15) * 17);
}

void alpha_block_dxt5(const std::uint8_t* block, std::uint8_t px[16][4]) {
  const unsigned a0 = block[0], a1 = block[1];
  unsigned a[8] = {a0, a1};
  // The order of the ends again picks the table: six steps between them, or four steps plus fixed
  // 0 and 255. Ends of 255 and 0 give a[2] = (6 * 255 + 3) / 7 = 219.
  if (a0 > a1) {
    for (unsigned i = 1; i < 7; ++i) a[i + 1] = ((7 - i) * a0 + i * a1 + 3) / 7;
  } else {
    for (unsigned i = 1; i < 5; ++i) a[i + 1] = ((5 - i) * a0 + i * a1 + 2) / 5;
    a[6] = 0, a[7] = 255;
  }
  // The sixteen 3-bit indices fill 48 bits and cross byte borders (pixel 2 uses bits 6 to 8), so
  // they are gathered into one integer first.
  std::uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= std::uint64_t(block[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) px[i][3] = static_cast<std::uint8_t>(a[bits >> (3 * i) & 7]);
}

}  // namespace

bool looks_like_dds(Bytes b) {
  // The size test must come first, as it keeps the two reads after it inside the data.
  return b.size() >= kDdsHeader && std::memcmp(b.data(), "DDS ", 4) == 0 && le32_at(b, 4) == 124;
}

Result<Decoded> decode_dds(Bytes b, const DecodeOptions& options) {
  if (!looks_like_dds(b)) return damaged("damaged header");
  // The header stores the height before the width.
  const std::uint32_t h = le32_at(b, 12), w = le32_at(b, 16);
  const std::uint32_t pf_flags = le32_at(b, 80), four_cc = le32_at(b, 84), bits = le32_at(b, 88);
  const std::uint32_t masks[4] = {le32_at(b, 92), le32_at(b, 96), le32_at(b, 100),
                                  le32_at(b, 104)};
  if (auto refusal = detail::refuse_claimed_size(w, h, options)) return fail(std::move(*refusal));
  const Bytes data = b.subspan(kDdsHeader);
  const std::uint64_t pixels = std::uint64_t(w) * h;

  if (pf_flags & kFourCc) {
    int kind = 0;
    if (four_cc == 0x31545844) kind = 1;       // "DXT1"
    else if (four_cc == 0x33545844) kind = 3;  // "DXT3"
    else if (four_cc == 0x35545844) kind = 5;  // "DXT5"
    else return damaged("this compression is not read");
    // Partial blocks at the right and bottom are stored whole, so a width of 5 takes 2 blocks.
    // Widening to 64 bits first keeps the + 3 from wrapping.
    const std::uint64_t bw = (std::uint64_t(w) + 3) / 4, bh = (std::uint64_t(h) + 3) / 4;
    const std::uint64_t block = kind == 1 ? 8 : 16;
    if (data.size() < bw * bh * block) return damaged("the pixels are cut short");
    // The lease is held until the function returns, so it also covers the hand-over.
    const auto lease =
        detail::budget_for(options).acquire(detail::whole_decode_bytes(w, h, 4, options));
    Picture whole = Picture::zeroed(w, h, Layout::Rgba8);
    auto out = whole.as<std::uint8_t>();
    for (std::uint64_t by = 0; by < bh; ++by) {
      for (std::uint64_t bx = 0; bx < bw; ++bx) {
        const std::uint8_t* at = data.data() + (by * bw + bx) * block;
        std::uint8_t px[16][4];
        for (auto& p : px) p[3] = 255;
        if (kind == 1) {
          colour_block(at, false, px);
        } else {
          // The 16-byte block holds its alpha half first and its colours in the last 8 bytes.
          colour_block(at + 8, true, px);
          kind == 3 ? alpha_block_dxt3(at, px) : alpha_block_dxt5(at, px);
        }
        for (int i = 0; i < 16; ++i) {
          const std::uint64_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
          // Pixels of an edge block that lie outside the picture are dropped: at width 5 the
          // second block gives only column 4.
          if (x < w && y < h) std::memcpy(&out[(y * w + x) * 4], px[i], 4);
        }
      }
    }
    return detail::hand_over_whole(std::move(whole), true, options);
  }

  const bool luminance = (pf_flags & kLuminance) != 0;
  if (!(pf_flags & kRgb) && !luminance) return damaged("this pixel format is not read");
  // This keeps bytes_per within 1 to 4, so a pixel always fits the 32-bit `v` below.
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return damaged("damaged header");
  const unsigned bytes_per = bits / 8;
  // Rows are read as tightly packed, with no padding between them.
  if (data.size() < pixels * bytes_per) return damaged("the pixels are cut short");
  // Both the flag and a mask are needed, so a file that sets the flag with an empty mask decodes
  // as opaque.
  const bool alpha = (pf_flags & kAlphaPixels) != 0 && masks[3] != 0;
  const unsigned channels = luminance ? (alpha ? 2 : 1) : (alpha ? 4 : 3);
  const auto lease =
      detail::budget_for(options).acquire(detail::whole_decode_bytes(w, h, channels, options));
  Picture whole = Picture::zeroed(
      w, h,
      luminance ? (alpha ? Layout::GrayAlpha8 : Layout::Gray8) : (alpha ? Layout::Rgba8 : Layout::Rgb8));
  auto out = whole.as<std::uint8_t>();
  for (std::uint64_t i = 0; i < pixels; ++i) {
    std::uint32_t v = 0;
    for (unsigned k = 0; k < bytes_per; ++k) v |= std::uint32_t(data[i * bytes_per + k]) << (8 * k);
    std::uint8_t* p = &out[i * channels];
    // Luminance wins when both format flags are set, and its gray comes from the first mask alone.
    if (luminance) {
      p[0] = masked(v, masks[0], 0);
      if (alpha) p[1] = masked(v, masks[3], 255);
    } else {
      for (unsigned c = 0; c < 3; ++c) p[c] = masked(v, masks[c], 0);
      if (alpha) p[3] = masked(v, masks[3], 255);
    }
  }
  return detail::hand_over_whole(std::move(whole), alpha, options);
}

}  // namespace tw::picture
