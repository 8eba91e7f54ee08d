// QOI through the reference decoder of libqoi-dev: the 14-byte header is read and the size
// checked before the decoder allocates the picture.
#include <cstdlib>
#include <cstring>

#define QOI_IMPLEMENTATION
#define QOI_NO_STDIO
#include <qoi.h>

#include <climits>

#include "core/picture/decode.h"
#include "core/picture/own_decode.h"

namespace tw::picture {

Result<Decoded> decode_qoi(std::span<const std::uint8_t> b, const DecodeOptions& options) {
  if (b.size() < 14 + 8 || std::memcmp(b.data(), "qoif", 4) != 0 || b.size() > std::size_t(INT_MAX))
    return fail(std::string("QOI: damaged header"));
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 |
           std::uint32_t(b[at + 2]) << 8 | b[at + 3];
  };
  const std::uint32_t w = be32(4), h = be32(8);
  const unsigned channels = b[12];
  if (channels != 3 && channels != 4) return fail(std::string("QOI: damaged header"));
  if (auto refusal = detail::refuse_claimed_size(w, h, options)) return fail(std::move(*refusal));
  // One byte of the stream gives at most 62 pixels (the longest run): a file too small for its
  // claimed size is refused before the decoder allocates the picture.
  if (std::uint64_t(w) * h > (b.size() - 22) * 62) return fail(std::string("QOI: damaged data"));
  const auto lease = detail::budget_for(options).acquire(
      2 * std::uint64_t(w) * h * channels + detail::whole_decode_bytes(w, h, 0, options));
  qoi_desc desc{};
  void* data = qoi_decode(b.data(), int(b.size()), &desc, int(channels));
  if (!data) return fail(std::string("QOI: damaged data"));
  struct Freer {
    void* data;
    ~Freer() { std::free(data); }
  } freer{data};
  if (desc.width != w || desc.height != h) return fail(std::string("QOI: damaged data"));
  Picture whole = Picture::zeroed(w, h, channels == 4 ? Layout::Rgba8 : Layout::Rgb8);
  std::memcpy(whole.as<std::uint8_t>().data(), data, std::size_t(w) * h * channels);
  return detail::hand_over_whole(std::move(whole), channels == 4, options);
}

}  // namespace tw::picture
