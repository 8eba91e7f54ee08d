// JPEG XR through jxrlib and DNG through LibRaw, the HDR stills the system's libraries decode
// beside HEIF. A JPEG XR picture in one of the high-range pixel formats (float, half or fixed
// point RGB) comes back as linear floats ("scRGB"); the other JPEG XR formats and every DNG (which
// LibRaw develops to 8-bit sRGB) as 8-bit RGBA ("sdr"). Sizes over kHdrPlatformMaxPixels are
// refused from the header, before the pixels are decoded.
#include <libraw/libraw.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "core/imgedit/hdr/hdr_image.h"

// jxrlib's headers define macros (min and max among them) that would break the standard library's
// headers, so they come last.
// clang-format off
#include <JXRGlue.h>
// clang-format on
#undef min
#undef max

namespace tw::imgedit {

namespace {

std::string read_error(std::string_view detail) {
  std::string out(kHdrReadFailedText.substr(0, kHdrReadFailedText.size() - 2));
  out.append(detail);
  return out;
}

float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = std::uint32_t(h & 0x8000) << 16;
  const std::uint32_t exp = (h >> 10) & 0x1f, mant = h & 0x3ff;
  float v;
  if (exp == 0)
    v = std::ldexp(float(mant), -24);
  else if (exp == 31)
    v = mant ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
  else
    v = std::ldexp(float(mant | 0x400), int(exp) - 25);
  return sign ? -v : v;
}

// How one JPEG XR pixel format's samples are read: the sample kind, how many samples a pixel
// stores, and how many of them are colour (R, G, B in that order unless `bgr`) and alpha.
enum class Sample { U8, U16, Half, Float, Fixed16, Fixed32 };
struct JxrFormat {
  const GUID* guid;
  Sample sample;
  unsigned stored;  // samples a pixel
  unsigned colour;  // 1 (grey) or 3
  bool alpha;
  bool bgr;
  bool high_range;
};

const JxrFormat kJxrFormats[] = {
    // The high-range formats: linear light, shown as HDR.
    {&GUID_PKPixelFormat128bppRGBAFloat, Sample::Float, 4, 3, true, false, true},
    {&GUID_PKPixelFormat128bppPRGBAFloat, Sample::Float, 4, 3, true, false, true},
    {&GUID_PKPixelFormat128bppRGBFloat, Sample::Float, 4, 3, false, false, true},
    {&GUID_PKPixelFormat96bppRGBFloat, Sample::Float, 3, 3, false, false, true},
    {&GUID_PKPixelFormat64bppRGBAHalf, Sample::Half, 4, 3, true, false, true},
    {&GUID_PKPixelFormat64bppRGBHalf, Sample::Half, 4, 3, false, false, true},
    {&GUID_PKPixelFormat48bppRGBHalf, Sample::Half, 3, 3, false, false, true},
    {&GUID_PKPixelFormat64bppRGBAFixedPoint, Sample::Fixed16, 4, 3, true, false, true},
    {&GUID_PKPixelFormat64bppRGBFixedPoint, Sample::Fixed16, 4, 3, false, false, true},
    {&GUID_PKPixelFormat128bppRGBAFixedPoint, Sample::Fixed32, 4, 3, true, false, true},
    {&GUID_PKPixelFormat128bppRGBFixedPoint, Sample::Fixed32, 4, 3, false, false, true},
    // Ordinary pictures, shown as they are.
    {&GUID_PKPixelFormat24bppRGB, Sample::U8, 3, 3, false, false, false},
    {&GUID_PKPixelFormat24bppBGR, Sample::U8, 3, 3, false, true, false},
    {&GUID_PKPixelFormat32bppBGR, Sample::U8, 4, 3, false, true, false},
    {&GUID_PKPixelFormat32bppBGRA, Sample::U8, 4, 3, true, true, false},
    {&GUID_PKPixelFormat32bppRGBA, Sample::U8, 4, 3, true, false, false},
    {&GUID_PKPixelFormat8bppGray, Sample::U8, 1, 1, false, false, false},
    {&GUID_PKPixelFormat16bppGray, Sample::U16, 1, 1, false, false, false},
    {&GUID_PKPixelFormat48bppRGB, Sample::U16, 3, 3, false, false, false},
    {&GUID_PKPixelFormat64bppRGBA, Sample::U16, 4, 3, true, false, false},
};

unsigned sample_bytes(Sample s) {
  switch (s) {
    case Sample::U8: return 1;
    case Sample::U16: case Sample::Half: case Sample::Fixed16: return 2;
    case Sample::Float: case Sample::Fixed32: return 4;
  }
  return 4;
}

// One sample as a float: linear light for the high-range kinds, 0..1 for the others.
float sample_at(const std::uint8_t* p, Sample s) {
  switch (s) {
    case Sample::U8: return float(*p) / 255.0f;
    case Sample::U16: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return float(v) / 65535.0f;
    }
    case Sample::Half: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return half_to_float(v);
    }
    case Sample::Float: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
    case Sample::Fixed16: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return float(v) / 8192.0f;
    }
    case Sample::Fixed32: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return float(double(v) / 16777216.0);
    }
  }
  return 0.0f;
}

struct JxrDecoder {
  PKImageDecode* decoder = nullptr;
  ~JxrDecoder() {
    if (decoder) decoder->Release(&decoder);
  }
};

}  // namespace

Result<HeifPixels> decode_jxr(std::span<const std::uint8_t> bytes) {
  // The library reads its stream in place but wants it writable.
  std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
  WMPStream* stream = nullptr;
  if (copy.empty() || Failed(CreateWS_Memory(&stream, copy.data(), copy.size())))
    return fail(read_error("JPEG XR"));
  JxrDecoder d;
  if (Failed(PKImageDecode_Create_WMP(&d.decoder))) {
    stream->Close(&stream);
    return fail(read_error("JPEG XR"));
  }
  d.decoder->fStreamOwner = TRUE;
  if (Failed(d.decoder->Initialize(d.decoder, stream))) {
    // Initialize failing leaves the stream to us.
    if (d.decoder->pStream == nullptr) stream->Close(&stream);
    return fail(read_error("damaged JPEG XR file"));
  }
  I32 w = 0, h = 0;
  if (Failed(d.decoder->GetSize(d.decoder, &w, &h)) || w <= 0 || h <= 0 ||
      std::uint64_t(w) * std::uint64_t(h) > kHdrPlatformMaxPixels)
    return fail(std::string(kHdrSizeInvalidText));
  PKPixelFormatGUID guid;
  if (Failed(d.decoder->GetPixelFormat(d.decoder, &guid))) return fail(read_error("JPEG XR"));
  const JxrFormat* format = nullptr;
  for (const auto& f : kJxrFormats)
    if (IsEqualGUID(guid, *f.guid)) format = &f;
  if (!format) return fail(read_error("this JPEG XR pixel format is not read"));

  // The decoder writes whole macroblocks of 16 × 16 pixels.
  const std::size_t pixel = std::size_t(format->stored) * sample_bytes(format->sample);
  const std::size_t padded_w = (std::size_t(w) + 15) / 16 * 16;
  const std::size_t padded_h = (std::size_t(h) + 15) / 16 * 16;
  const std::size_t stride = padded_w * pixel;
  std::vector<std::uint8_t> raw(stride * padded_h);
  PKRect rect{0, 0, w, h};
  if (Failed(d.decoder->Copy(d.decoder, &rect, raw.data(), U32(stride))))
    return fail(read_error("damaged JPEG XR file"));

  HeifPixels out;
  out.width = std::uint32_t(w), out.height = std::uint32_t(h);
  out.high_range = format->high_range;
  const std::size_t pixels = std::size_t(out.width) * out.height;
  const unsigned step = sample_bytes(format->sample);
  if (out.high_range)
    out.linear.resize(pixels * 4);
  else
    out.rgba8.resize(pixels * 4);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    const std::uint8_t* row = raw.data() + std::size_t(y) * stride;
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const std::uint8_t* p = row + std::size_t(x) * pixel;
      float c[4];
      if (format->colour == 1) {
        c[0] = c[1] = c[2] = sample_at(p, format->sample);
      } else {
        for (int k = 0; k < 3; ++k) c[k] = sample_at(p + k * step, format->sample);
        if (format->bgr) std::swap(c[0], c[2]);
      }
      c[3] = format->alpha ? sample_at(p + 3 * step, format->sample) : 1.0f;
      const std::size_t at = (std::size_t(y) * out.width + x) * 4;
      if (out.high_range) {
        for (int k = 0; k < 4; ++k) out.linear[at + k] = c[k];
      } else {
        for (int k = 0; k < 4; ++k)
          out.rgba8[at + k] = std::uint8_t(std::clamp(c[k], 0.0f, 1.0f) * 255.0f + 0.5f);
      }
    }
  }
  return out;
}

Result<HeifPixels> decode_dng(std::span<const std::uint8_t> bytes, HdrSizeCheck size_check) {
  std::unique_ptr<libraw_data_t, void (*)(libraw_data_t*)> raw(libraw_init(0), libraw_close);
  if (!raw) return fail(read_error("LibRaw"));
  const auto failed = [](int code) { return fail(read_error(libraw_strerror(code))); };
  if (int e = libraw_open_buffer(raw.get(), const_cast<std::uint8_t*>(bytes.data()), bytes.size()))
    return failed(e);
  const std::uint64_t w = raw->sizes.width, h = raw->sizes.height;
  const std::uint64_t rw = raw->sizes.raw_width, rh = raw->sizes.raw_height;
  if (w == 0 || h == 0 || w * h > kHdrPlatformMaxPixels || rw * rh > kHdrPlatformMaxPixels)
    return fail(std::string(kHdrSizeInvalidText));
  if (size_check)
    if (auto refused = size_check(std::uint32_t(w), std::uint32_t(h))) return fail(std::move(*refused));
  // Developed to 8-bit sRGB, with the camera's white balance where the file has one.
  raw->params.output_bps = 8;
  raw->params.output_color = 1;
  raw->params.use_camera_wb = 1;
  if (int e = libraw_unpack(raw.get())) return failed(e);
  if (int e = libraw_dcraw_process(raw.get())) return failed(e);
  int error = 0;
  std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> image(
      libraw_dcraw_make_mem_image(raw.get(), &error), libraw_dcraw_clear_mem);
  if (!image) return failed(error);
  if (image->type != LIBRAW_IMAGE_BITMAP || image->bits != 8 ||
      (image->colors != 3 && image->colors != 1) || image->width == 0 || image->height == 0 ||
      std::uint64_t(image->width) * image->height > kHdrPlatformMaxPixels ||
      image->data_size != std::uint64_t(image->width) * image->height * image->colors)
    return fail(read_error("LibRaw"));
  HeifPixels out;
  out.width = image->width, out.height = image->height;
  const std::size_t pixels = std::size_t(out.width) * out.height;
  out.rgba8.resize(pixels * 4);
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = image->data + i * image->colors;
    for (int k = 0; k < 3; ++k) out.rgba8[i * 4 + k] = image->colors == 3 ? p[k] : p[0];
    out.rgba8[i * 4 + 3] = 255;
  }
  return out;
}

}  // namespace tw::imgedit
