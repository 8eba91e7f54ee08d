// PNM (binary grey and colour maps, 8 or 16 bits) and TGA through stb_image: the header is read
// and the size checked before the library allocates the picture.
#include <stb_image.h>

#include <climits>
#include <cstring>

#include "core/picture/decode.h"
#include "core/picture/own_decode.h"

namespace tw::picture {

namespace {

using Bytes = std::span<const std::uint8_t>;

Layout layout_for(int channels, bool sixteen) {
  switch (channels) {
    case 1: return sixteen ? Layout::Gray16 : Layout::Gray8;
    case 2: return sixteen ? Layout::GrayAlpha16 : Layout::GrayAlpha8;
    case 3: return sixteen ? Layout::Rgb16 : Layout::Rgb8;
    default: return sixteen ? Layout::Rgba16 : Layout::Rgba8;
  }
}

// How many bytes a file of each kind holds at least for its pixels.
enum class Packing { PnmSamples, TgaRaw, TgaRunLength };

Result<Decoded> decode_with_stb(Bytes bytes, const DecodeOptions& options, const char* what,
                                Packing packing) {
  const auto failed = [&] {
    const char* reason = stbi_failure_reason();
    return fail(std::string(what) + ": " + (reason ? reason : "damaged"));
  };
  if (bytes.size() > std::size_t(INT_MAX)) return failed();
  const int n = int(bytes.size());
  int w = 0, h = 0, comp = 0;
  if (!stbi_info_from_memory(bytes.data(), n, &w, &h, &comp) || w <= 0 || h <= 0 || comp < 1 ||
      comp > 4)
    return failed();
  const auto uw = std::uint32_t(w), uh = std::uint32_t(h);
  if (auto refusal = detail::refuse_claimed_size(uw, uh, options)) return fail(std::move(*refusal));
  const bool sixteen = stbi_is_16_bit_from_memory(bytes.data(), n) != 0;
  const unsigned sample = sixteen ? 2 : 1;
  // The pixels must be there before the library allocates the picture: every sample of a PNM
  // file, a byte or more per pixel of a plain TGA, two bytes per 128 pixels of a run-length one.
  const std::uint64_t pixels = std::uint64_t(uw) * uh;
  const std::uint64_t have = bytes.size();
  if ((packing == Packing::PnmSamples && pixels * unsigned(comp) * sample > have) ||
      (packing == Packing::TgaRaw && pixels > have) ||
      (packing == Packing::TgaRunLength && pixels > have * 64))
    return failed();
  // The library's picture and the copy made of it.
  const auto lease = detail::budget_for(options).acquire(
      2 * std::uint64_t(uw) * uh * unsigned(comp) * sample +
      detail::whole_decode_bytes(uw, uh, 0, options));
  int got_w = 0, got_h = 0, channels = 0;
  void* data = sixteen ? static_cast<void*>(stbi_load_16_from_memory(bytes.data(), n, &got_w,
                                                                    &got_h, &channels, 0))
                       : static_cast<void*>(stbi_load_from_memory(bytes.data(), n, &got_w,
                                                                 &got_h, &channels, 0));
  if (!data) return failed();
  struct Freer {
    void* data;
    ~Freer() { stbi_image_free(data); }
  } freer{data};
  if (got_w != w || got_h != h || channels != comp) return failed();
  Picture whole = Picture::zeroed(uw, uh, layout_for(channels, sixteen));
  const std::size_t samples = std::size_t(uw) * uh * unsigned(channels);
  if (sixteen)
    std::memcpy(whole.as<std::uint16_t>().data(), data, samples * 2);
  else
    std::memcpy(whole.as<std::uint8_t>().data(), data, samples);
  return detail::hand_over_whole(std::move(whole), channels == 2 || channels == 4, options);
}

}  // namespace

Result<Decoded> decode_pnm(Bytes bytes, const DecodeOptions& options) {
  return decode_with_stb(bytes, options, "PNM", Packing::PnmSamples);
}

Result<Decoded> decode_tga(Bytes bytes, const DecodeOptions& options) {
  const bool run_length = bytes.size() > 2 && bytes[2] >= 9;
  return decode_with_stb(bytes, options, "TGA", run_length ? Packing::TgaRunLength : Packing::TgaRaw);
}

bool looks_like_pnm(Bytes b) {
  // Only the binary grey and colour maps: the ASCII and bitmap forms are not read.
  return b.size() >= 3 && b[0] == 'P' && (b[1] == '5' || b[1] == '6') &&
         (b[2] == ' ' || b[2] == '\t' || b[2] == '\n' || b[2] == '\r' || b[2] == '#');
}

bool looks_like_tga(Bytes b) {
  // TGA has no signature: a colour-map type of 0 or 1, a known image type, a sane pixel depth
  // and a size the library reads from the header.
  if (b.size() < 18 || b[1] > 1) return false;
  const std::uint8_t type = b[2];
  if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11) return false;
  const std::uint8_t depth = b[16];
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return false;
  int w = 0, h = 0, comp = 0;
  return b.size() <= std::size_t(INT_MAX) &&
         stbi_info_from_memory(b.data(), int(b.size()), &w, &h, &comp) != 0;
}

}  // namespace tw::picture
