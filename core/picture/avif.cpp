// AVIF through libheif: the primary image's size is checked before it is decoded, and the
// decoded planes are copied as RGB or RGBA 8-bit.
#include <libheif/heif.h>

#include <cstring>
#include <memory>

#include "core/picture/decode.h"
#include "core/picture/own_decode.h"

namespace tw::picture {

namespace {

using Bytes = std::span<const std::uint8_t>;

// The library's message can be null, and building a string from null is undefined, so a fixed text
// stands in.
Result<Decoded> heif_failure(const heif_error& e) {
  return fail(std::string("AVIF: ") + (e.message ? e.message : "damaged file"));
}

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};

// Reads four bytes, so the caller must make sure that at + 4 lies within b. The casts come before
// the shifts because a byte promoted to int would overflow when shifted by 24.
std::uint32_t be32_at(Bytes b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
         std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

bool looks_like_avif(Bytes b) {
  // An ISO file-type box naming an AVIF brand, as its major brand or a compatible one.
  if (b.size() < 16 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
  // The size is the file's own claim, so it is capped at the bytes present. A box of 32 bytes has
  // its brands read at 8, 16, 20, 24 and 28; a size below 12 leaves none to read.
  const std::uint64_t box = std::min<std::uint64_t>(be32_at(b, 0), b.size());
  for (std::uint64_t at = 8; at + 4 <= box; at += 4) {
    if (at == 12) continue;  // the minor version
    if (std::memcmp(b.data() + at, "avif", 4) == 0 || std::memcmp(b.data() + at, "avis", 4) == 0)
      return true;
  }
  return false;
}

Result<Decoded> decode_avif(Bytes b, const DecodeOptions& options) {
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) return fail(std::string("AVIF: out of memory"));
  // The context refers to b instead of copying it, so b must stay alive and unchanged until ctx is
  // gone.
  if (auto e = heif_context_read_from_memory_without_copy(ctx.get(), b.data(), b.size(), nullptr);
      e.code != heif_error_Ok)
    return heif_failure(e);
  heif_image_handle* raw_handle = nullptr;
  if (auto e = heif_context_get_primary_image_handle(ctx.get(), &raw_handle); e.code != heif_error_Ok)
    return heif_failure(e);
  // Owned from here on, so every later return releases it. Declared after ctx, it is released
  // before it.
  std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);
  const int iw = heif_image_handle_get_width(handle.get()),
            ih = heif_image_handle_get_height(handle.get());
  // Sizes that are not positive become 0, so that a negative int cannot turn into a huge unsigned
  // width.
  const std::uint32_t w = iw > 0 ? std::uint32_t(iw) : 0, h = ih > 0 ? std::uint32_t(ih) : 0;
  if (auto refusal = detail::refuse_claimed_size(w, h, options)) return fail(std::move(*refusal));
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  // Also sets the estimate below: channels * 2 + 3 is 9 bytes a pixel for RGB and 11 for RGBA, on
  // top of what whole_decode_bytes adds. The lease may block until there is room and is held until
  // the function returns.
  const unsigned channels = alpha ? 4 : 3;
  // The library's planes (YUV and the converted RGB) and our copy.
  const auto lease = detail::budget_for(options).acquire(
      std::uint64_t(w) * h * (channels * 2 + 3) + detail::whole_decode_bytes(w, h, 0, options));
  heif_image* raw_image = nullptr;
  if (auto e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                 nullptr);
      e.code != heif_error_Ok)
    return heif_failure(e);
  std::unique_ptr<heif_image, ImageFree> image(raw_image);
  // The copy below is sized by the handle's width and height, so a decoded image of another size
  // would be read out of bounds.
  if (heif_image_get_width(image.get(), heif_channel_interleaved) != iw ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != ih)
    return fail(std::string("AVIF: damaged file"));
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // A stride shorter than a row would make the rows overlap and the last one run past the plane.
  if (!plane || stride < int(w * channels)) return fail(std::string("AVIF: damaged file"));
  Picture whole = Picture::zeroed(w, h, alpha ? Layout::Rgba8 : Layout::Rgb8);
  auto out = whole.as<std::uint8_t>();
  // Copied row by row because the library may pad its rows: 5 RGB pixels take 15 bytes, and with a
  // stride of 16 row 1 moves from offset 16 to 15.
  for (std::uint32_t y = 0; y < h; ++y)
    std::memcpy(out.data() + std::size_t(y) * w * channels, plane + std::size_t(y) * stride,
                std::size_t(w) * channels);
  return detail::hand_over_whole(std::move(whole), alpha, options);
}

}  // namespace tw::picture
