// farbfeld: "farbfeld", width and height as big-endian 32-bit numbers, then RGBA 16-bit samples,
// big-endian, rows top down.
#include <cstring>

#include "core/picture/decode.h"
#include "core/picture/own_decode.h"

namespace tw::picture {

Result<Decoded> decode_farbfeld(std::span<const std::uint8_t> b, const DecodeOptions& options) {
  if (b.size() < 16 || std::memcmp(b.data(), "farbfeld", 8) != 0)
    return fail(std::string("farbfeld: damaged header"));
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  const std::uint32_t w = be32(8), h = be32(12);
  if (auto refusal = detail::refuse_claimed_size(w, h, options)) return fail(std::move(*refusal));
  // Widened before multiplying so the product is not taken in 32 bits. A 2x1 picture has 8
  // samples, hence 16 bytes after the header.
  const std::uint64_t samples = std::uint64_t(w) * h * 4;
  // The subtraction cannot wrap, as at least 16 bytes were required above. Extra bytes after the
  // pixels are accepted.
  if (b.size() - 16 < samples * 2) return fail(std::string("farbfeld: the pixels are cut short"));
  const auto lease =
      detail::budget_for(options).acquire(detail::whole_decode_bytes(w, h, 8, options));
  Picture whole = Picture::zeroed(w, h, Layout::Rgba16);
  auto out = whole.as<std::uint16_t>();
  const std::uint8_t* in = b.data() + 16;
  // Joining the bytes by shifts works on any host byte order: 0x12, 0x34 becomes 0x1234.
  for (std::size_t i = 0; i < samples; ++i)
    out[i] = std::uint16_t(in[2 * i] << 8 | in[2 * i + 1]);
  // Alpha is reported as present even when every pixel is opaque.
  return detail::hand_over_whole(std::move(whole), true, options);
}

}  // namespace tw::picture
