// Radiance HDR (through stb_image, as 32-bit float RGB) and the ICO container (the largest of its
// pictures; a PNG inside is decoded as PNG, a device-independent bitmap is read here with its
// transparency mask). Both check the header's size before anything is allocated.
#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/picture/decode.h"
#include "core/picture/scale.h"

namespace tw::picture {

namespace {

using Bytes = std::span<const std::uint8_t>;

std::optional<Error> refuse(std::uint32_t w, std::uint32_t h, const DecodeOptions& options) {
  auto refusal = check_image_dimensions(w, h);
  if (!refusal && options.max_side != 0 && (w > options.max_side || h > options.max_side))
    refusal = too_large_text(w, h);
  if (!refusal && options.max_pixels != 0 && std::uint64_t(w) * h > options.max_pixels)
    refusal = too_large_text(w, h);
  if (!refusal) return std::nullopt;
  return Error(std::move(*refusal), std::string(kSizeRefusedKind));
}

DecodeBudget& budget_of(const DecodeOptions& options) {
  return options.budget ? *options.budget : shared_decode_budget();
}

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | p[1] << 8); }

// A picture decoded whole, fitted into the box the options ask for (RGBA 8-bit then).
Decoded fitted(Picture picture, bool alpha, const DecodeOptions& options) {
  Decoded out{.source_width = picture.width, .source_height = picture.height, .alpha = alpha};
  if (options.fit_edge != 0) {
    picture = to_rgba8(std::move(picture));
    const Size to = fit_box(picture.width, picture.height, options.fit_edge);
    if (to.width < picture.width || to.height < picture.height) picture = resize_rgba8(picture, to);
  }
  out.picture = std::move(picture);
  return out;
}

}  // namespace

Result<Decoded> decode_hdr(Bytes bytes, const DecodeOptions& options) {
  if (bytes.size() > std::size_t(INT32_MAX)) return fail(std::string("HDR decoding failed"));
  int w = 0, h = 0, comp = 0;
  if (!stbi_is_hdr_from_memory(bytes.data(), int(bytes.size())) ||
      !stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &comp))
    return fail(std::string(stbi_failure_reason() ? stbi_failure_reason() : "not HDR"));
  const std::uint32_t uw = w > 0 ? std::uint32_t(w) : 0, uh = h > 0 ? std::uint32_t(h) : 0;
  if (auto refusal = refuse(uw, uh, options)) return fail(std::move(*refusal));
  // The library's float picture, the copy handed over, and an RGBA 8-bit one when fitting.
  const std::uint64_t floats = std::uint64_t(uw) * uh * 3 * sizeof(float);
  const auto lease = budget_of(options).acquire(
      floats * 2 + (options.fit_edge ? std::uint64_t(uw) * uh * 4 * 2 : 0));
  int channels = 0;
  float* data = stbi_loadf_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 3);
  if (!data) return fail(std::string(stbi_failure_reason() ? stbi_failure_reason() : "HDR"));
  struct Freer {
    float* data;
    ~Freer() { stbi_image_free(data); }
  } freer{data};
  if (std::uint32_t(w) != uw || std::uint32_t(h) != uh)
    return fail(std::string("HDR decoding failed"));
  Picture picture = Picture::zeroed(uw, uh, Layout::Rgb32F);
  std::memcpy(picture.as<float>().data(), data, floats);
  return fitted(std::move(picture), false, options);
}

namespace {

// One picture of an ICO file: a device-independent bitmap without its file header, its height
// doubled for the AND mask that follows the colour rows.
Result<Decoded> decode_ico_dib(Bytes dib, const DecodeOptions& options) {
  if (dib.size() < 40 || le32(dib.data()) < 40) return fail(std::string("ICO 圖示損壞"));
  const std::uint32_t header = le32(dib.data());
  const auto sw = std::int32_t(le32(dib.data() + 4));
  const auto sh2 = std::int32_t(le32(dib.data() + 8));
  const unsigned bpp = le16(dib.data() + 14);
  const std::uint32_t compression = le32(dib.data() + 16);
  std::uint32_t colours = le32(dib.data() + 32);
  if (sw <= 0 || sh2 == 0 || compression != 0) return fail(std::string("ICO 圖示損壞"));
  const auto w = std::uint32_t(sw);
  const std::uint32_t h = std::uint32_t(sh2 < 0 ? -std::int64_t(sh2) : sh2) / 2;
  if (auto refusal = refuse(w, h, options)) return fail(std::move(*refusal));
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
    return fail(std::string("ICO 圖示損壞"));
  if (bpp <= 8 && (colours == 0 || colours > (1U << bpp))) colours = 1U << bpp;
  if (bpp > 8) colours = 0;
  const std::uint64_t stride = (std::uint64_t(w) * bpp + 31) / 32 * 4;
  const std::uint64_t mask_stride = (std::uint64_t(w) + 31) / 32 * 4;
  const std::uint64_t palette_at = header;
  const std::uint64_t pixels_at = palette_at + std::uint64_t(colours) * 4;
  const std::uint64_t mask_at = pixels_at + stride * h;
  // The colour rows must be there; a missing mask counts as opaque (some writers leave it out of
  // 32-bit pictures).
  if (mask_at > dib.size()) return fail(std::string("ICO 圖示損壞"));
  const bool has_mask = mask_at + mask_stride * h <= dib.size();
  const auto lease = budget_of(options).acquire(std::uint64_t(w) * h * 4 * 3);
  Picture picture = Picture::zeroed(w, h, Layout::Rgba8);
  std::uint8_t* out = picture.as<std::uint8_t>().data();
  bool translucent = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Rows are stored bottom up.
    const std::uint8_t* row = dib.data() + pixels_at + stride * (h - 1 - y);
    const std::uint8_t* mask =
        has_mask ? dib.data() + mask_at + mask_stride * (h - 1 - y) : nullptr;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = out + (std::size_t(y) * w + x) * 4;
      if (bpp == 32 || bpp == 24) {
        const std::uint8_t* s = row + std::size_t(x) * (bpp / 8);
        p[0] = s[2], p[1] = s[1], p[2] = s[0], p[3] = bpp == 32 ? s[3] : 255;
      } else {
        const unsigned per = 8 / bpp;
        const unsigned byte = row[x / per];
        const unsigned shift = (per - 1 - x % per) * bpp;
        const unsigned index = (byte >> shift) & ((1U << bpp) - 1);
        if (index < colours) {
          const std::uint8_t* c = dib.data() + palette_at + std::size_t(index) * 4;
          p[0] = c[2], p[1] = c[1], p[2] = c[0];
        }
        p[3] = 255;
      }
      if (mask && (mask[x / 8] >> (7 - x % 8) & 1) && bpp != 32) p[3] = 0;
      if (p[3] != 255) translucent = true;
    }
  }
  return fitted(std::move(picture), translucent || bpp == 32, options);
}

}  // namespace

Result<Decoded> decode_ico(Bytes bytes, const DecodeOptions& options) {
  if (bytes.size() < 6 || le16(bytes.data()) != 0 || le16(bytes.data() + 2) != 1)
    return fail(std::string("ICO 圖示損壞"));
  const unsigned count = le16(bytes.data() + 4);
  if (count == 0 || 6 + std::size_t(count) * 16 > bytes.size())
    return fail(std::string("ICO 圖示損壞"));
  // The largest picture (a 0 in the directory means 256), the first of equal ones.
  std::size_t best = 0;
  std::uint64_t best_area = 0;
  for (unsigned i = 0; i < count; ++i) {
    const std::uint8_t* e = bytes.data() + 6 + std::size_t(i) * 16;
    const std::uint64_t area = std::uint64_t(e[0] ? e[0] : 256) * (e[1] ? e[1] : 256);
    if (area > best_area) best_area = area, best = i;
  }
  const std::uint8_t* e = bytes.data() + 6 + best * 16;
  const std::uint64_t size = le32(e + 8), at = le32(e + 12);
  if (size == 0 || at > bytes.size() || size > bytes.size() - at)
    return fail(std::string("ICO 圖示損壞"));
  const Bytes inner = bytes.subspan(std::size_t(at), std::size_t(size));
  if (sniff_format(inner) == Format::Png) return decode_png(inner, options);
  return decode_ico_dib(inner, options);
}

}  // namespace tw::picture
