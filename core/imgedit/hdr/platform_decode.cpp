// The HDR still formats decoded by the system's libraries: HEIF through libheif (JPEG XR and DNG
// in jxr_dng.cpp, JPEG XR in a worker process of its own). A HEIF picture whose
// luma has more than 8 bits and whose transfer is PQ or HLG comes back as linear BT.709 floats
// with 1.0 at 203 cd/m² ("scRGB"); every other picture as 8-bit RGBA ("sdr").
#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>
#include <memory>

#include "core/imgedit/hdr/hdr_image.h"
#include "core/imgedit/hdr/jxr_worker.h"
#include "core/kinds/gate.h"

namespace tw::imgedit {

namespace {

constexpr float kReferenceWhiteNits = 203.0f;

// Follows the PQ curve of SMPTE ST 2084, from a code value in 0..1 to absolute cd/m². Code 1 makes
// p equal 1, so the quotient is 0.1640625 / 0.1640625 and the result is 10000; code 0 is held at 0
// by the inner max.
float pq_to_nits(float e) {
  constexpr float m1 = 0.1593017578125f, m2 = 78.84375f;
  constexpr float c1 = 0.8359375f, c2 = 18.8515625f, c3 = 18.6875f;
  const float p = std::pow(std::max(e, 0.0f), 1.0f / m2);
  return 10000.0f * std::pow(std::max(p - c1, 0.0f) / (c2 - c3 * p), 1.0f / m1);
}

// Undoes the HLG curve and gives relative scene light, not cd/m², so the caller still has to apply
// the display gain. The two branches meet at e = 0.5, which gives 0.25 / 3 = 1/12; e = 1 gives
// about 1.
float hlg_to_scene(float e) {
  constexpr float a = 0.17883277f, b = 0.28466892f, c = 0.55991073f;
  e = std::max(e, 0.0f);
  return e <= 0.5f ? e * e / 3.0f : (std::exp((e - c) / a) + b) / 12.0f;
}

// One deleter serves every libheif type used here: the overload is picked by pointer type, so a
// HeifPtr of a further type needs its own overload.
struct HeifDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
  void operator()(heif_image* i) const { heif_image_release(i); }
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
};
template <class T>
using HeifPtr = std::unique_ptr<T, HeifDeleter>;

// The last two bytes of the shared text give way to the detail, so that text has to keep ending in
// exactly two bytes that may be dropped.
std::string read_error(std::string_view detail) {
  std::string out(kHdrReadFailedText.substr(0, kHdrReadFailedText.size() - 2));
  out.append(detail);
  return out;
}

// Turns libheif's status into a Result so that TW_TRY can leave decode_heif early. A null message
// falls back to the library's name.
Result<void> heif_ok(heif_error err) {
  if (err.code == heif_error_Ok) return {};
  return fail(read_error(err.message ? err.message : "libheif"));
}

}  // namespace

Result<HeifPixels> decode_heif(std::span<const std::uint8_t> bytes, HdrSizeCheck size_check) {
  HeifPtr<heif_context> ctx(heif_context_alloc());
  if (!ctx) return fail(read_error("libheif"));
  // The context reads straight from the caller's bytes, which must therefore stay alive and
  // unchanged until the decode is over.
  TW_TRY(heif_ok(heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(),
                                                            nullptr)));
  heif_image_handle* raw_handle = nullptr;
  TW_TRY(heif_ok(heif_context_get_primary_image_handle(ctx.get(), &raw_handle)));
  HeifPtr<heif_image_handle> handle(raw_handle);
  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  // Tested on the handle, before heif_decode_image allocates any pixels. The product is taken in
  // 64 bits because two large ints would overflow an int.
  if (w <= 0 || h <= 0 || std::uint64_t(w) * std::uint64_t(h) > kHdrPlatformMaxPixels)
    return fail(std::string(kHdrSizeInvalidText));
  if (size_check)
    if (auto refused = size_check(std::uint32_t(w), std::uint32_t(h))) return fail(std::move(*refused));
  HeifPixels out;
  out.width = std::uint32_t(w), out.height = std::uint32_t(h);
  const std::size_t pixels = std::size_t(out.width) * out.height;

  // A picture without an nclx profile is no error: transfer stays 0 and the picture takes the
  // 8-bit route.
  heif_color_profile_nclx* raw_nclx = nullptr;
  HeifPtr<heif_color_profile_nclx> nclx;
  if (heif_image_handle_get_nclx_color_profile(handle.get(), &raw_nclx).code == heif_error_Ok)
    nclx.reset(raw_nclx);
  const int luma_bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  const int transfer = nclx ? int(nclx->transfer_characteristics) : 0;
  // 16 is PQ and 18 is HLG. Both conditions count: a 10-bit picture with another transfer, or an
  // 8-bit one marked PQ, is decoded as 8-bit RGBA.
  out.high_range = luma_bits > 8 && (transfer == 16 || transfer == 18);

  heif_image* raw_image = nullptr;
  TW_TRY(heif_ok(heif_decode_image(
      handle.get(), &raw_image, heif_colorspace_RGB,
      out.high_range ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGBA, nullptr)));
  HeifPtr<heif_image> image(raw_image);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The high-range layout has three 16-bit channels and no alpha, so a row 5 pixels wide needs 30
  // bytes. The loops below index by the handle's size, so a decoded plane of another size or with
  // a shorter stride is refused.
  const std::size_t row_bytes = std::size_t(out.width) * (out.high_range ? 6 : 4);
  if (!plane || heif_image_get_width(image.get(), heif_channel_interleaved) != w ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != h || stride < 0 ||
      std::size_t(stride) < row_bytes)
    return fail(read_error("libheif"));

  if (!out.high_range) {
    out.rgba8.resize(pixels * 4);
    // Copied row by row because the stride may include padding, while rgba8 is tightly packed.
    for (std::uint32_t y = 0; y < out.height; ++y)
      std::memcpy(out.rgba8.data() + std::size_t(y) * row_bytes, plane + std::size_t(y) * stride,
                  row_bytes);
    return out;
  }

  const int bits = heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
  // Full scale for the channel's significant bits: 10 bits give 1023. The clamp keeps the shift
  // defined whatever bit count is reported.
  const float max_code = float((1u << std::clamp(bits, 9, 16)) - 1);
  // BT.2020 primaries are carried to BT.709 (values outside its gamut go negative or above 1).
  const bool bt2020 =
      nclx && nclx->color_primaries == heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
  out.linear.resize(pixels * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* row = plane + std::size_t(y) * stride;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      float c[3];
      for (int k = 0; k < 3; ++k) {
        // Byte offset of a two-byte, low-byte-first sample: x = 2, k = 1 gives (6 + 1) * 2 = 14.
        const std::size_t at = (std::size_t(x) * 3 + k) * 2;
        const float e = float(row[at] | (row[at + 1] << 8)) / max_code;
        c[k] = transfer == 16 ? pq_to_nits(e) : hlg_to_scene(e);
      }
      if (transfer == 18) {
        // The reference display's system gamma at 1000 cd/m².
        const float ys = std::max(luminance(c[0], c[1], c[2]), 0.0f);
        // One gain for all three channels keeps their ratios. With ys = 1 it is 1000; with ys =
        // 1/12 it is about 608, which puts a channel of 1/12 near 51 cd/m².
        const float gain = 1000.0f * std::pow(ys, 0.2f);
        for (float& v : c) v *= gain;
      }
      float* o = out.linear.data() + (std::size_t(y) * out.width + x) * 4;
      if (bt2020) {
        // Works on linear light only, so it has to follow the transfer step. Each row sums to
        // about 1, which keeps greys grey; pure BT.2020 green gets a negative red.
        o[0] = 1.6605f * c[0] - 0.5876f * c[1] - 0.0728f * c[2];
        o[1] = -0.1246f * c[0] + 1.1329f * c[1] - 0.0083f * c[2];
        o[2] = -0.0182f * c[0] - 0.1006f * c[1] + 1.1187f * c[2];
      } else {
        o[0] = c[0], o[1] = c[1], o[2] = c[2];
      }
      // Brings cd/m² to the output scale: 203 becomes 1.0 and 1000 about 4.93.
      for (int k = 0; k < 3; ++k) o[k] /= kReferenceWhiteNits;
      o[3] = 1.0f;
    }
  }
  return out;
}

namespace {

picture::Picture rgba8_picture(std::uint32_t width, std::uint32_t height,
                               std::vector<std::uint8_t> rgba) {
  picture::Picture p;
  p.width = width;
  p.height = height;
  p.layout = picture::Layout::Rgba8;
  p.samples = std::move(rgba);
  return p;
}

// The pixels as 8-bit RGBA: as they are, or tone mapped at exposure 1 when they are linear.
Result<HdrRendition> pixels_path(HeifPixels pic, std::optional<std::string_view> raw_path) {
  if (!pic.high_range)
    return HdrRendition{HdrImageInfo{"sdr", pic.width, pic.height, 1.0f},
                        rgba8_picture(pic.width, pic.height, std::move(pic.rgba8))};
  // The raw floats are written before tone mapping, with their full range. An 8-bit picture has
  // returned by now, so it leaves no file at raw_path.
  if (raw_path) TW_TRY(write_rgba_f16(pic.linear, *raw_path));
  auto mapped = tone_map_rgba8(pic.linear, 4, false);
  return HdrRendition{HdrImageInfo{"scRGB", pic.width, pic.height, mapped.peak},
                      rgba8_picture(pic.width, pic.height, std::move(mapped.rgba))};
}

}  // namespace

// The extension is matched exactly, so it must come in lower case and without its dot.
Result<HdrRendition> platform_path(kinds::CheckedFile& checked, std::string_view ext,
                                   std::optional<std::string_view> raw_path,
                                   HdrSizeCheck size_check) {
  const bool heif = ext == "heic" || ext == "heif", dng = ext == "dng";
  const bool jxr = ext == "jxr" || ext == "wdp" || ext == "hdp";
  if (!heif && !dng && !jxr) return fail(std::string(kNotHdrFormatText));
  if (checked.size > kHdrCodecMemoryLimit) return fail(std::string(kHdrSizeInvalidText));
  std::string bytes;
  bytes.reserve(std::size_t(checked.size));
  char buf[65536];
  for (;;) {
    const std::size_t n = TW_TRY(checked.file.read(std::span<char>(buf, sizeof buf)));
    if (n == 0) break;
    // Checked again while reading, since the file can yield more bytes than the size recorded when
    // it was opened.
    if (bytes.size() + n > kHdrCodecMemoryLimit) return fail(std::string(kHdrSizeInvalidText));
    bytes.append(buf, n);
  }
  // The view borrows from `bytes`, which must not change until the decoder has returned.
  const std::span<const std::uint8_t> view{reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size()};
  // JPEG XR is decoded in a worker: its library ends the process on some damaged files.
  HeifPixels pic = TW_TRY(heif  ? decode_heif(view, size_check)
                          : dng ? decode_dng(view, size_check)
                                : decode_jxr_in_worker(view, {.size_check = size_check}));
  return pixels_path(std::move(pic), raw_path);
}

}  // namespace tw::imgedit
